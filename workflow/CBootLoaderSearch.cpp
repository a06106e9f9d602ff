/*
 * Turns the version a boot loader reports into an automatic rewrite of the Handset or a notice
 * that no firmware exists for it. Found takes the record out of the receive buffer and runs Step
 * at once; while the server operation is pending, Step has to be called again, as IsUnderWay
 * tells. One lookup covers the folder in m_Session.m_iVersionDir, and a miss moves that index on
 * for the next record. The first folder and the names searched outlast a record, so that NotFound
 * can tell when the round is complete.
 */
#include "workflow/CBootLoaderSearch.h"

#include "output/COperatorView.h"
#include "workflow/CHelpTexts.h"
#include "workflow/CWorkflowParts.h"
#include "workflow/ControlConstants.h"

#include <cstdlib>
#include <string>

CBootLoaderSearch::CBootLoaderSearch(CWorkflowParts* pParts)
    : m_pParts(pParts)
    , m_iFirstDir(-1)
{
}

CBootLoaderSearch::~CBootLoaderSearch() = default;

bool CBootLoaderSearch::IsUnderWay() const
{
    return m_pParts->m_Session.m_eServerOp == CUnitSession::ServerOp::BOOT_CATALOGUE;
}

PhaseStep CBootLoaderSearch::Found(WorkflowPhase ePhase, int* piInterval, int iPos)
{
    CWorkflowParts& p = *m_pParts;
    // "A" or "B", 8 characters of the boot loader's Handset version in
    // hundredths, a line feed.
    char acRecord[BOOT_RECORD_LENGTH];
    // The line feed is not copied; its place takes the terminating zero. "A00000123" gives the
    // letter "A" and the version "00000123".
    for (int i = 0; i < BOOT_RECORD_LENGTH - 1; ++i)
        acRecord[i] = p.m_Port.PeekRx(static_cast<unsigned short>(iPos + i));
    acRecord[BOOT_RECORD_LENGTH - 1] = '\0';
    const std::string strLetter(acRecord, 1);
    const std::string strVersion(acRecord + 1, BOOT_RECORD_LENGTH - 2);
    p.m_Port.ClearRx();

    p.m_pView->AppendLog("Bootloader " + strLetter + strVersion + " (looking in: " +
                         p.m_Server.GetVersionDirName(p.m_bRelease, static_cast<unsigned short>(p.m_Session.m_iVersionDir)) +
                         ")\n");
    // Only the boot loader answers: nothing tells which unit this is.
    p.m_strUnitSerial.clear();
    if (p.m_Written.m_bConfirmDue)
    {
        // Cleared so that the boot loader's next record does not report the same stop again.
        p.m_Written.m_bConfirmDue = false;
        p.m_pView->AppendLog("*** The update just reported complete is not confirmed: the Handset answers from its boot "
                             "loader ***\n");
        p.m_Record.Stopped("the Handset answers from its boot loader", false, p.m_Plan);
    }
    p.m_Countdown.Set(VERSIONS_TIMEOUT_MS, *piInterval);
    // Set before the call: Step reads the version from here, also in later steps that bring no
    // record.
    m_strVersion = strVersion;
    return Step(ePhase, piInterval);
}

PhaseStep CBootLoaderSearch::Step(WorkflowPhase ePhase, int* piInterval)
{
    CWorkflowParts& p = *m_pParts;
    const std::string strVersion = m_strVersion;
    // Base 10 is given because of the leading zeros, which base 0 would take as octal: "00000123"
    // becomes 123.
    const unsigned short usBootVersion = static_cast<unsigned short>(std::strtol(strVersion.c_str(), nullptr, 10));
    const int iResult = p.ServerStep(CUnitSession::ServerOp::BOOT_CATALOGUE, [&p, usBootVersion] {
        return p.m_Server.StartCheckForUpdates(p.m_bRelease, static_cast<unsigned short>(p.m_Session.m_iVersionDir), nullptr,
                                             usBootVersion);
    });
    if (iResult == CFirmwareServer::OP_PENDING)
        return p.WaitOnServer(ePhase, piInterval);
    CWorkflowParts::CatalogueAnswer answer;
    // A refusal halts the workflow; any other failed answer stays in ePhase.
    if (!p.TakeCatalogueAnswer(iResult, nullptr, &answer))
        return p.EndStep(answer.bRefused ? WorkflowPhase::HALTED : ePhase, piInterval);
    if (answer.abOffered[MODULE_HANDSET])
    {
        // A previous reprogramming of the Handset did not finish: it is
        // written again at once, without page request or link test.
        p.m_pView->HideVersions();
        p.m_pView->SetHandsetHeading("... previous handset reflash attempt detected. Programming continues automatically.");
        p.m_pView->SetProgress(PROGRESS_FULL);
        p.m_Reflash.ResetProgress();
        p.m_Reflash.AddHandsetShare();
        p.m_Plan.m_abWrite[MODULE_HANDSET] = true;
        // The boot loader tells neither serial nor module versions, so the visit is opened without
        // them. Its offered version is filled in only if the record is kept.
        p.m_Record.Visit(std::string(), nullptr, usBootVersion, p.CableName());
        if (p.m_Record.IsKept())
            p.m_Record.GetVisit().m_aiOffered[MODULE_HANDSET] = p.m_Server.GetCatalogue().GetRelease(MODULE_HANDSET).m_sVersion;
        p.m_Session.m_bContinuePressed = true;
        p.m_pView->SetActivity("Recovering");
        const std::string strOffer = p.OfferLines(nullptr, usBootVersion);
        p.m_pView->AppendLog(strOffer);
        p.m_Screens.UpdateOffer(strOffer + "\n" + answer.strChanges);
        p.m_Countdown.Set(VERSIONS_TIMEOUT_MS, *piInterval);
        return p.EndStep(WorkflowPhase::PROGRAMMING, piInterval);
    }
    // A message in the answer ends the search at this folder, even when others are still
    // unsearched.
    if (!answer.strMessage.empty())
    {
        p.m_pView->ShowMessage(answer.strMessage);
        p.m_Screens.NoUpdate();
        return p.EndStep(WorkflowPhase::HALTED, piInterval);
    }
    // Held before the session moves on: NotFound needs the folder just tried for its name and the
    // next one to see whether the round is over.
    const int iSearched = p.m_Session.m_iVersionDir;
    p.m_Session.m_iVersionDir = static_cast<short>(p.m_Server.NextVersionDir(p.m_bRelease, static_cast<short>(iSearched)));
    if (NotFound(iSearched, strVersion))
        return p.EndStep(WorkflowPhase::HALTED, piInterval);
    return p.EndStep(ePhase, piInterval);
}

// Ends the search when the next folder is the first one again or has not moved. If folders 3, 2
// and 1 are tried in that order, 3 follows 1 and equals m_iFirstDir, so all three are named as
// searched. With a single folder the next equals iSearched after the first miss.
bool CBootLoaderSearch::NotFound(int iSearched, const std::string& strVersion)
{
    CWorkflowParts& p = *m_pParts;
    const std::string strName = p.m_Server.GetVersionDirName(p.m_bRelease, static_cast<unsigned short>(iSearched));
    if (m_iFirstDir < 0)
    {
        m_iFirstDir = iSearched;
        m_strSearched = strName;
    }
    else
    {
        m_strSearched += ", " + strName;
    }
    // Trying the next directory at the next record would go round for ever.
    if (p.m_Session.m_iVersionDir != m_iFirstDir && p.m_Session.m_iVersionDir != iSearched)
        return false;

    const std::string strVersionText = HundredthsText(std::strtol(strVersion.c_str(), nullptr, 10));
    p.m_pView->AppendLog("*** Handset boot loader version " + strVersionText +
                         ": no firmware for it on the server (searched: " + m_strSearched + ") ***\n");
    p.m_pView->SetInstruction("The Handset is in its boot loader (version " + strVersionText +
                              ").\nNo firmware for it was found on the server.\nCall " + CHelpTexts::SupportContact(p.m_strSupportUrl) +
                              ".\nExit to finish.");
    p.m_pView->SetActivity("No firmware found");
    p.m_pView->HideProgress();
    p.m_pView->HideVersions();
    p.m_pView->SetHandsetHeading("");
    p.m_pView->SetChanges("");
    p.m_bExitAllowed = true;
    // Forgets this round, so that a later miss starts a new list.
    m_iFirstDir = -1;
    m_strSearched.clear();
    // A later catalogue check starts from "Latest" again.
    p.m_Session.m_iVersionDir = static_cast<short>(p.m_Server.FindVersionDir(p.m_bRelease, "Latest"));
    return true;
}

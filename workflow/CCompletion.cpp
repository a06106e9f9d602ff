#include "workflow/CCompletion.h"

#include "output/COperatorView.h"
#include "workflow/CWorkflowParts.h"
#include "workflow/ControlConstants.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

CCompletion::CCompletion(CWorkflowParts* pParts)
    : m_pParts(pParts)
    , m_bLeavePageDue(false)
{
}

CCompletion::~CCompletion() = default;

void CCompletion::NoteWritten(int iModule)
{
    CWorkflowParts& p = *m_pParts;
    p.m_Written.m_aiVersion[iModule] = p.m_Server.GetCatalogue().GetRelease(iModule).m_sVersion;
    p.m_Record.GetVisit().m_abWrittenToEnd[iModule] = true;
}

bool CCompletion::Confirm(const UnitVersions& versions)
{
    CWorkflowParts& p = *m_pParts;
    const CWrittenVersions written = p.m_Written;
    p.m_Written = CWrittenVersions();
    const int* aiWritten = written.m_aiVersion;
    // The operator may already have connected the next unit: its versions
    // say nothing about the update.
    const std::string strSerial = SerialText(versions.aModule[MODULE_HANDSET]);
    if (!written.m_strSerial.empty() && strSerial != written.m_strSerial)
    {
        p.m_pView->AppendLog("Versions of unit " + written.m_strSerial + " not confirmed: another unit is connected\n");
        p.m_pView->ShowCause("The update of unit " + written.m_strSerial +
                             " was written but not confirmed: another unit was connected before its versions were read.");
        p.m_Record.Stopped("another unit was connected", false, p.m_Plan);
        return true;
    }
    std::string strFailed;
    for (int iModule = MODULE_HANDSET; iModule <= MODULE_SENSOR; ++iModule)
    {
        if (aiWritten[iModule] < 0)
            continue;
        std::string strNow = SoftwareText(versions.aModule[iModule]);
        if (CCatalogue::LeadingHundredths(strNow) == aiWritten[iModule])
        {
            p.m_pView->AppendLog(std::string(CWorkflowParts::ModuleName(iModule)) + " now " + strNow + "\n");
            p.m_Record.Part(iModule, CPartOutcome::UPDATED, std::string());
            continue;
        }
        if (strNow.empty())
            strNow = "?";
        strFailed += std::string(CWorkflowParts::ModuleName(iModule)) + " update failed: it reports " + strNow + ", " +
                     HundredthsText(aiWritten[iModule]) + " was written\n";
        p.m_Record.Part(iModule, CPartOutcome::FAILED,
                    "it reports " + strNow + ", " + HundredthsText(aiWritten[iModule]) + " was written");
        const std::string strHeading = std::string(CWorkflowParts::ModuleName(iModule)) + " ... update failed (reports " + strNow + ")";
        if (iModule == MODULE_HANDSET)
            p.m_pView->SetHandsetHeading(strHeading);
        else if (iModule == MODULE_LSS)
            p.m_pView->SetLssHeading(strHeading);
        else
            p.m_pView->SetSensorHeading(strHeading);
    }
    if (strFailed.empty())
    {
        // Only now is the update complete, and only now may the unit go.
        ShowComplete(written.m_strSkipped);
        p.m_Written.m_bConfirmed = true;
        return true;
    }
    p.ShowUpdateNotDone(strFailed, "Update failed");
    p.m_bExitAllowed = true;
    return false;
}

void CCompletion::SendClock()
{
    // Seconds since 1970 UTC as a signed 32-bit value, most significant byte first.
    const int32_t lNow = static_cast<int32_t>(std::time(nullptr));
    const uint32_t ulNow = static_cast<uint32_t>(lNow);
    char acCommand[16];
    std::snprintf(acCommand, sizeof(acCommand), "**t%02X%02X%02X%02X\r\n", unsigned((ulNow >> 24) & 0xFF),
                  unsigned((ulNow >> 16) & 0xFF), unsigned((ulNow >> 8) & 0xFF), unsigned(ulNow & 0xFF));
    m_pParts->m_Port.Send(acCommand);
    // The unit takes a second to set its clock before the next command. The
    // step does not wait for it (the window would freeze): every caller ends
    // its step with an interval of at least NORMAL_INTERVAL_MS and sends
    // nothing more in it.
}

void CCompletion::NotConfirmed(const std::string& strCause)
{
    CWorkflowParts& p = *m_pParts;
    if (!p.m_Written.m_bConfirmDue)
        return;
    p.m_Written = CWrittenVersions();
    p.m_pView->AppendLog("*** The update is not confirmed: " + strCause + " ***\n");
    p.m_pView->ShowCause("The update was written but not confirmed: " + strCause + ".");
    p.m_Record.Stopped(strCause, false, p.m_Plan);
}

void CCompletion::ShowComplete(const std::string& strSkipped)
{
    CWorkflowParts& p = *m_pParts;
    p.m_pView->SetHelp(CHelpTexts::ConfirmedHelp());
    p.m_pView->SetActivity("Connecting");
    if (strSkipped.empty())
    {
        p.m_pView->SetInstruction(COMPLETE_INSTRUCTION);
        return;
    }
    p.LogStarred(strSkipped);
    p.m_pView->SetInstruction(std::string(COMPLETE_INSTRUCTION) + "\n" + strSkipped.substr(0, strSkipped.size() - 1));
}

WorkflowPhase CCompletion::Complete()
{
    CWorkflowParts& p = *m_pParts;
    SendClock();
    // The unit's next version reply must show what was written; until then
    // nothing is complete and the unit must stay.
    p.m_Written.m_bConfirmDue = p.m_Written.Any();
    p.m_Written.m_bConfirmed = false;
    p.m_Written.m_strSerial = p.m_strUnitSerial;
    p.m_Written.m_strSkipped = p.m_Plan.m_strSkipped;
    if (p.m_Written.m_bConfirmDue)
    {
        p.m_pView->SetActivity("Checking the update");
        p.m_pView->SetInstruction(CHECKING_INSTRUCTION);
        p.m_pView->SetHelp(CHelpTexts::WrittenHelp());
    }
    else
        ShowComplete(p.m_Plan.m_strSkipped);
    // The versions are read straight away, the server's folders taken as
    // the check before the update found them: a server that failed now would
    // keep the unit waiting on a new check. The next unit begins with the
    // server check.
    p.ResetUpdate();
    const int iLatest = p.m_Server.FindVersionDir(p.m_bRelease, "Latest");
    if (!p.m_Written.m_bConfirmDue || iLatest < 0)
        return WorkflowPhase::SERVER_CHECK;
    p.m_Session.m_iVersionDir = iLatest;
    return WorkflowPhase::HANDSHAKE;
}

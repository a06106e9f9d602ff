#include "workflow/CReflashControl.h"

#include "link/CClock.h"
#include "output/COperatorView.h"
#include "workflow/CHelpTexts.h"
#include "workflow/ControlConstants.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>

// ---------------------------------------------------------------------------
// Checks that keep the operator from being told a falsehood or being left in
// a screen that cannot end

const char* CReflashControl::ModuleName(int iModule)
{
    if (iModule == MODULE_SENSOR)
        return "Sensor Module";
    if (iModule == MODULE_LSS)
        return "LSS Module";
    // Any index other than the Sensor Module's or the LSS Module's gets this name, so an invalid
    // index such as -1 would read as the Handset too.
    return "Handset";
}

bool CReflashControl::LoadModuleImage(int iModule)
{
    return m_Reflash.LoadImage(iModule, m_Server.GetImage(iModule), m_Server.GetDownload(iModule).m_iLoadedSize);
}

bool CReflashControl::CheckImage(int iModule)
{
    if (m_Module.m_iCheckedModule == iModule)
        return true;
    if (LoadModuleImage(iModule))
    {
        m_Module.m_iCheckedModule = iModule;
        // Data the module never takes is left out of the image: said once.
        const std::string& strLeftOut = m_Reflash.GetImage().DescribeLeftOut();
        if (!strLeftOut.empty())
            m_pView->AppendLog(m_Server.GetUpdateFile(iModule) + ": " + strLeftOut + "\n");
        return true;
    }
    // An empty, foreign or cut-short file would be "written" in no time and
    // reported complete: it is refused with its cause instead.
    const std::string strModule = ModuleName(iModule);
    m_pView->AppendLog("*** " + strModule + " firmware file " + m_Server.GetUpdateFile(iModule) +
                         " could not be used (" + m_Reflash.GetImage().DescribeProblem() + ") ***\n");
    m_pView->SetInstruction(strModule + " firmware file\ncould not be used.\nExit to finish.");
    HistoryStopped(strModule + " firmware file " + m_Server.GetUpdateFile(iModule) + " could not be used (" +
                       m_Reflash.GetImage().DescribeProblem() + ")",
                   true);
    ShowServerProblem();
    // The file and its cause where the operator looks; no network is at
    // fault, and a module written before it is no longer being written.
    EndTimeLeft();
    m_pView->ShowCause(m_Server.GetUpdateFile(iModule) + ": " + m_Reflash.GetImage().DescribeProblem());
    m_pView->SetHelp(CHelpTexts::FileHelp(strModule, m_Server.GetUpdateFile(iModule),
                                          m_Reflash.GetImage().DescribeProblem(), m_strSupportUrl));
    return false;
}

void CReflashControl::NoteSkipped(int iModule, const char* pszCause)
{
    // The text is appended while the cause below is overwritten, so a second call for the same
    // module would list it twice. The closing newline is needed by LogStarred and by
    // ReportSkippedOnCompletion, which cuts off exactly one character.
    m_Plan.m_strSkipped += std::string(ModuleName(iModule)) + " not updated (" + pszCause + ")\n";
    m_Visit.m_astrSkipCause[iModule] = pszCause;
}

void CReflashControl::LogStarred(const std::string& strLines)
{
    // Only text closed by a newline is logged: "A\nB\n" gives two starred lines, "A\nB" gives just
    // the first, and an empty string gives none.
    size_t uStart = 0;
    for (size_t uEnd = strLines.find('\n'); uEnd != std::string::npos; uEnd = strLines.find('\n', uStart))
    {
        m_pView->AppendLog("*** " + strLines.substr(uStart, uEnd - uStart) + " ***\n");
        uStart = uEnd + 1;
    }
}

void CReflashControl::ReportSkippedOnCompletion()
{
    const std::string& strSkipped = m_Plan.m_strSkipped;
    if (strSkipped.empty())
        return;
    LogStarred(strSkipped);
    m_pView->SetInstruction("Programming complete.\nIt is now safe to disconnect.\nConnect further units, or Exit\n" +
                              strSkipped.substr(0, strSkipped.size() - 1));
}

// Must run when a transfer begins, because IsStalled measures from the time and block count stored
// here.
void CReflashControl::StartProgressWatch()
{
    m_Module.m_llProgressMs = CClock::NowMs();
    m_Module.m_iProgressBlocks = m_Reflash.GetBlocksDone();
}

bool CReflashControl::IsStalled()
{
    const long long llNow = CClock::NowMs();
    const int iBlocks = m_Reflash.GetBlocksDone();
    // Any change counts as progress, even a lower count after a restart. The silence is thus timed
    // from the last step that saw the count move, not from the start of the transfer.
    if (iBlocks != m_Module.m_iProgressBlocks)
    {
        m_Module.m_iProgressBlocks = iBlocks;
        m_Module.m_llProgressMs = llNow;
        return false;
    }
    return llNow - m_Module.m_llProgressMs >= NO_PROGRESS_MS;
}

bool CReflashControl::CatalogueFailed()
{
    // Every version reply retries the fetch and would re-arm the countdown:
    // the bound is counted from the first failure instead.
    const long long llNow = CClock::NowMs();
    // A reference into the session, so the writes below persist between calls. A negative value
    // means no failure is being timed; the first failure stores the present time, and reaching the
    // limit sets it back to -1 for a fresh count.
    long long& llFirstMs = m_Session.m_llCatalogueFailMs;
    if (llFirstMs < 0)
        llFirstMs = llNow;
    if (llNow - llFirstMs < VERSIONS_TIMEOUT_MS)
        return false;
    llFirstMs = -1;
    m_pView->SetInstruction("Server Connection Problem.\nTry Again Later.\nExit to finish.");
    ShowNoInternet();
    return true;
}

// Expects m_iVersionDir to hold the directory to be tried next, already moved on from iSearched.
// If the search starts at 2 and goes on to 1 and 0, the calls for 2 and 1 return false; after 0
// the next is 2 again, equal to the first, and the search ends. With a single directory the next
// equals iSearched, which ends it at the first call.
bool CReflashControl::BootVersionNotFound(int iSearched, const std::string& strVersion)
{
    const std::string strName = m_Server.GetVersionDirName(m_bRelease, static_cast<unsigned short>(iSearched));
    if (m_Session.m_iBootFirstDir < 0)
    {
        m_Session.m_iBootFirstDir = iSearched;
        m_Session.m_strBootSearched = strName;
    }
    else
    {
        m_Session.m_strBootSearched += ", " + strName;
    }
    // Trying the next directory at the next record would go round for ever.
    if (m_Session.m_iVersionDir != m_Session.m_iBootFirstDir && m_Session.m_iVersionDir != iSearched)
        return false;

    const std::string strVersionText = HundredthsText(std::strtol(strVersion.c_str(), nullptr, 10));
    m_pView->AppendLog("*** Handset boot loader version " + strVersionText +
                         ": no firmware for it on the server (searched: " + m_Session.m_strBootSearched + ") ***\n");
    m_pView->SetInstruction("The Handset is in its boot loader (version " + strVersionText +
                              ").\nNo firmware for it was found on the server.\nCall " + CHelpTexts::SupportContact(m_strSupportUrl) +
                              ".\nExit to finish.");
    m_pView->SetActivity("No firmware found");
    m_pView->HideProgress();
    m_pView->HideVersions();
    m_pView->SetHandsetHeading("");
    m_pView->SetChanges("");
    m_bExitAllowed = true;
    // Cleared only now, as the log line above still needs the list of names; a later search then
    // starts with its own first directory.
    m_Session.m_iBootFirstDir = -1;
    m_Session.m_strBootSearched.clear();
    // A later catalogue check starts from "Latest" again.
    m_Session.m_iVersionDir = static_cast<short>(m_Server.FindVersionDir(m_bRelease, "Latest"));
    return true;
}

void CReflashControl::NoteWritten(int iModule)
{
    // The number comes from the catalogue, not from the unit, so it is what the unit ought to
    // report once it has restarted.
    m_Written.m_aiVersion[iModule] = m_Server.GetCatalogue().GetRelease(iModule).m_sVersion;
    m_Visit.m_abWrittenToEnd[iModule] = true;
}

bool CReflashControl::ConfirmWrittenVersions(const UnitVersions& versions)
{
    // The record is copied and then cleared, so one version reply settles it whatever the outcome,
    // and later replies find nothing left to confirm. The pointer below points into the copy and
    // stays valid.
    const CWrittenVersions written = m_Written;
    m_Written = CWrittenVersions();
    const int* aiWritten = written.m_aiVersion;
    // The operator may already have connected the next unit: its versions
    // say nothing about the update.
    const std::string strSerial = SerialText(versions.aModule[MODULE_HANDSET]);
    // Without a noted serial the units cannot be told apart here, and the versions are compared
    // all the same.
    if (!written.m_strSerial.empty() && strSerial != written.m_strSerial)
    {
        m_pView->AppendLog("Versions of unit " + written.m_strSerial + " not confirmed: another unit is connected\n");
        HistoryStopped("another unit was connected", false);
        return true;
    }
    std::string strFailed;
    for (int iModule = MODULE_HANDSET; iModule <= MODULE_SENSOR; ++iModule)
    {
        if (aiWritten[iModule] < 0)
            continue;
        std::string strNow = SoftwareText(versions.aModule[iModule]);
        // Only equality confirms: with 200 noted, a reply of 150 fails, and so would 210. The
        // comparison comes before an empty text is replaced by "?", which serves the messages
        // alone.
        if (CCatalogue::LeadingHundredths(strNow) == aiWritten[iModule])
        {
            m_pView->AppendLog(std::string(ModuleName(iModule)) + " now " + strNow + "\n");
            HistoryPart(iModule, CPartOutcome::UPDATED, std::string());
            continue;
        }
        if (strNow.empty())
            strNow = "?";
        strFailed += std::string(ModuleName(iModule)) + " update failed: it reports " + strNow + ", " +
                     HundredthsText(aiWritten[iModule]) + " was written\n";
        HistoryPart(iModule, CPartOutcome::FAILED,
                    "it reports " + strNow + ", " + HundredthsText(aiWritten[iModule]) + " was written");
        const std::string strHeading = std::string(ModuleName(iModule)) + " ... update failed (reports " + strNow + ")";
        if (iModule == MODULE_HANDSET)
            m_pView->SetHandsetHeading(strHeading);
        else if (iModule == MODULE_LSS)
            m_pView->SetLssHeading(strHeading);
        else
            m_pView->SetSensorHeading(strHeading);
    }
    // Every written module has been judged by now, so one screen names all the failures while
    // those that succeeded are already in the history as updated.
    if (strFailed.empty())
        return true;
    ShowUpdateNotDone(strFailed, "Update failed");
    return false;
}

void CReflashControl::ShowUpdateNotDone(const std::string& strLines, const char* pszActivity)
{
    // "Up to date" or "complete" would be false: an update the catalogue
    // offers was not done, or the unit does not report what was written.
    const std::string strAdvice = "Switch the unit off and on and try again,\nor call " + CHelpTexts::SupportContact(m_strSupportUrl) + ".\n";
    LogStarred(strLines);
    m_pView->AppendLog(strAdvice);
    m_pView->SetInstruction(strLines + strAdvice + "Exit to finish.");
    m_pView->SetHelp(CHelpTexts::NotDoneHelp(m_strSupportUrl));
    m_pView->SetActivity(pszActivity);
    m_pView->HideProgress();
    m_bExitAllowed = true;
}

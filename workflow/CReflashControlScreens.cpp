#include "workflow/CReflashControl.h"

#include "output/COperatorView.h"
#include "records/CReplyDecoder.h"
#include "workflow/ControlConstants.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

// ---------------------------------------------------------------------------
// Guidance screens

std::string CReflashControl::ConnectHelp() const
{
    return m_HelpTexts.ConnectHelp();
}

void CReflashControl::ShowConnecting(bool bNewSearch)
{
    m_pView->SetProgress(m_Port.GetSearchProgress());
    m_pView->SetActivity("Connecting");
    // Instruction and help are written once per search.
    if (bNewSearch)
    {
        m_pView->SetInstruction(COMMON_INSTRUCTION);
        // Settings that need mending are a blocker too, found unit or not.
        m_pView->SetHelp(m_strSettingsProblem.empty() ? ConnectHelp() : m_HelpTexts.SettingsHelp() + ConnectHelp());
    }
}

void CReflashControl::ShowCheckingForUpdates(int* piInterval)
{
    m_pView->SetHandsetHeading("Please wait...");
    m_pView->SetChanges("");
    m_pView->SetProgress(0);
    m_Countdown.Set(SERVER_TIMEOUT_MS, *piInterval);
    m_pView->SetInstruction(COMMON_INSTRUCTION);
    m_pView->SetActivity("Checking for updates");
    m_pView->SetHelp(VERSIONS_HELP);
}

void CReflashControl::ShowUpdateOffer(int* piInterval, const std::string& strChanges)
{
    m_pView->SetProgress(0);
    m_Countdown.Set(OFFER_TIMEOUT_MS, *piInterval);
    m_pView->SetHelp("");
    m_pView->SetChanges(strChanges);
}

void CReflashControl::ShowNewSoftware(int* piInterval)
{
    m_pView->SetInstruction("New software available. Review\nchanges, then press CONTINUE\non Handset or Exit...");
    m_pView->AppendLog("Waiting for CONTINUE...\n");
    m_pView->SetProgress(0);
    m_Countdown.Set(CONTINUE_TIMEOUT_MS, *piInterval);
    m_pView->SetHelp(CONTINUE_HELP);
}

void CReflashControl::ShowNoInternet()
{
    m_pView->SetHelp(SettingsFailedLogin() ? m_HelpTexts.SettingsHelp() : m_HelpTexts.InternetHelp());
    m_pView->HideProgress();
    m_pView->HideVersions();
    m_pView->SetHandsetHeading("");
    m_pView->SetChanges("");
}

void CReflashControl::ShowNoUpdate()
{
    m_pView->SetInstruction("Exit to finish");
    m_pView->SetHelp(NO_UPDATE_HELP);
    m_pView->HideProgress();
    m_pView->HideVersions();
    m_pView->SetHandsetHeading("");
    m_pView->SetChanges("");
}

void CReflashControl::ShowServerProblem()
{
    m_pView->SetHelp(SERVER_HELP);
    m_pView->HideProgress();
    m_pView->HideVersions();
    m_pView->SetHandsetHeading("");
    m_pView->SetChanges("");
    m_bExitAllowed = true;
}

void CReflashControl::ShowLinkTestFailed(const std::string& strReason)
{
    // "> Beamlink test failed. Too many communication errors.\n" in the history: without its mark and line end.
    std::string strCause = strReason.compare(0, 2, "> ") == 0 ? strReason.substr(2) : strReason;
    while (!strCause.empty() && (strCause.back() == '\n' || strCause.back() == '.'))
        strCause.pop_back();
    HistoryStopped(strCause, true);
    m_pView->SetInstruction("Beamlink Test FAILED. Exit to finish");
    m_pView->SetHelp(strReason + LIGHT_HELP);
    m_pView->HideProgress();
    m_pView->HideVersions();
    m_pView->SetHandsetHeading("");
    m_pView->SetChanges("");
}

void CReflashControl::SendClock()
{
    // Seconds since 1970 UTC as a signed 32-bit value, most significant byte first.
    const int32_t lNow = static_cast<int32_t>(std::time(nullptr));
    const uint32_t ulNow = static_cast<uint32_t>(lNow);
    char acCommand[16];
    std::snprintf(acCommand, sizeof(acCommand), "**t%02X%02X%02X%02X\r\n", unsigned((ulNow >> 24) & 0xFF),
                  unsigned((ulNow >> 16) & 0xFF), unsigned((ulNow >> 8) & 0xFF), unsigned(ulNow & 0xFF));
    m_Port.Send(acCommand);
    // The unit takes a second to set its clock before the next command. The
    // step does not wait for it (the window would freeze): every caller ends
    // its step with an interval of at least NORMAL_INTERVAL_MS and sends
    // nothing more in it.
}

void CReflashControl::ResetWorkflow()
{
    DropServerOp();
    m_Session = CUnitSession();
    m_Plan = CUpdatePlan();
    m_Module = CModuleInProgress();
    m_bExitAllowed = true;
    m_bExitRequested = false;
    m_Countdown.Stop();
    EndTimeLeft();
}

void CReflashControl::ShowProgrammingComplete()
{
    SendClock();
    // The unit's next version reply must show what was written.
    m_Written.m_bConfirmDue = m_Written.Any();
    m_Written.m_strSerial = m_strUnitSerial;
    m_pView->SetInstruction("Programming complete.\nIt is now safe to disconnect.\nConnect further units, or Exit");
    m_pView->SetHelp(CHelpTexts::WrittenHelp());
    m_pView->SetActivity("Connecting");
    ReportSkippedOnCompletion();
    // The next step starts again with the server phase, for the next unit.
    ResetWorkflow();
}

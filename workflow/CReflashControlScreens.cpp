#include "workflow/CReflashControl.h"

#include "output/COutput.h"
#include "records/CDiveData.h"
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

void CReflashControl::ShowConnecting()
{
    m_pOutput->SetProgress(m_Port.GetSearchProgress());
    m_pOutput->SetActivity("Connecting");
    // Instruction and help are written once per search.
    if (m_iState != STATE_SEARCHING)
    {
        m_pOutput->SetInstruction(COMMON_INSTRUCTION);
        m_iState = STATE_SEARCHING;
        m_pOutput->SetHelp(ConnectHelp());
    }
}

void CReflashControl::ShowCheckingForUpdates(int* piInterval)
{
    m_pOutput->SetHandsetHeading("Please wait...");
    m_pOutput->SetChanges("");
    m_pOutput->SetProgress(0);
    m_iCountdown = SERVER_TIMEOUT_MS / *piInterval;
    m_iState = STATE_CHECKING;
    m_pOutput->SetInstruction(COMMON_INSTRUCTION);
    m_pOutput->SetActivity("Checking for updates");
    m_pOutput->SetHelp(VERSIONS_HELP);
}

void CReflashControl::ShowUpdateOffer(int* piInterval, const std::string& strChanges)
{
    m_bUpdateOffered = true;
    m_pOutput->SetProgress(0);
    m_iCountdown = OFFER_TIMEOUT_MS / *piInterval;
    m_iState = STATE_OFFERED;
    m_pOutput->SetHelp("");
    m_pOutput->SetChanges(strChanges);
}

void CReflashControl::ShowNewSoftware(int* piInterval)
{
    m_pOutput->SetInstruction("New software available. Review\nchanges, then press CONTINUE\non Handset or Exit...");
    m_pOutput->AppendLog("Waiting for CONTINUE...\n");
    m_pOutput->SetProgress(0);
    m_iCountdown = CONTINUE_TIMEOUT_MS / *piInterval;
    m_pOutput->SetHelp(CONTINUE_HELP);
}

void CReflashControl::ShowNoInternet()
{
    m_pOutput->SetHelp(m_HelpTexts.InternetHelp());
    m_pOutput->HideProgress();
    m_pOutput->HideVersions();
    m_pOutput->SetHandsetHeading("");
    m_pOutput->SetChanges("");
}

void CReflashControl::ShowNoUpdate()
{
    m_pOutput->SetInstruction("Exit to finish");
    m_pOutput->SetHelp(NO_UPDATE_HELP);
    m_pOutput->HideProgress();
    m_pOutput->HideVersions();
    m_pOutput->SetHandsetHeading("");
    m_pOutput->SetChanges("");
}

void CReflashControl::ShowServerProblem()
{
    m_pOutput->SetHelp(SERVER_HELP);
    m_pOutput->HideProgress();
    m_pOutput->HideVersions();
    m_pOutput->SetHandsetHeading("");
    m_pOutput->SetChanges("");
    m_bExitAllowed = true;
}

void CReflashControl::ShowLinkTestFailed(const std::string& strReason)
{
    m_pOutput->SetInstruction("Beamlink Test FAILED. Exit to finish");
    m_pOutput->SetHelp(strReason + LIGHT_HELP);
    m_pOutput->HideProgress();
    m_pOutput->HideVersions();
    m_pOutput->SetHandsetHeading("");
    m_pOutput->SetChanges("");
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
    m_bUpdateOffered = false;
    m_bUpdateHandset = false;
    m_bUpdateLss = false;
    m_bUpdateSensor = false;
    m_bServerInfo = false;
    m_bReflashPage = false;
    m_bPageRequested = false;
    m_bEvaluated = false;
    m_bBootAnswered = false;
    m_bTransferStarted = false;
    m_bImageLoaded = false;
    m_bTransferDone = false;
    m_bResume = false;
    m_bLinkTested = false;
    m_bLssPhaseDone = false;
    m_bLssReflash = false;
    m_bExitAllowed = true;
    m_iCountdown = -1;
    EndTimeLeft();
    m_iCheckedModule = -1;
    m_llCatalogueFailMs = -1;
    m_iBootFirstDir = -1;
    m_strBootSearched.clear();
}

void CReflashControl::ShowProgrammingComplete()
{
    SendClock();
    // The unit's next version reply must show what was written.
    m_bConfirmDue = std::any_of(std::begin(m_aiWritten), std::end(m_aiWritten), [](int i) { return i >= 0; });
    m_strConfirmSerial = m_strUnitSerial;
    m_pOutput->SetInstruction("Programming complete.\nIt is now safe to disconnect.\nConnect further units, or Exit");
    m_pOutput->SetActivity("Connecting");
    ReportSkippedOnCompletion();
    // The next step starts again with the server phase, for the next unit.
    ResetWorkflow();
}

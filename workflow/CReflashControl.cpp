#include "workflow/CReflashControl.h"

#include "output/COutput.h"
#include "records/CDiveData.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace
{
// Time-outs in milliseconds; the countdown holds them as steps of the
// interval in force when they are set.
const int SERVER_TIMEOUT_MS = 10000;
const int OFFER_TIMEOUT_MS = 30000;
const int VERSIONS_TIMEOUT_MS = 60000;
const int HANDSHAKE_GIVEN_UP_TIMEOUT_MS = 120000;
const int CONTINUE_TIMEOUT_MS = 120000;
const int AFTER_LINK_TEST_TIMEOUT_MS = 30000;
const int SENSOR_TRANSFER_TIMEOUT_MS = 300000;
// These are counted in steps whatever the interval.
const int LINK_TEST_STEPS = 2000;
const int LSS_TRANSFER_STEPS = 18000;
const int HANDSET_TRANSFER_STEPS = 45000;
const int COMPLETION_WAIT_STEPS = 30;

const int NORMAL_INTERVAL_MS = 1000;
const int FAST_INTERVAL_MS = 100;
// The LSS Module reboots the unit; with the Handset still to do, the first
// wait for its report is one long step.
const int LSS_REBOOT_INTERVAL_MS = 10000;

const int HANDSHAKE_ATTEMPTS = 30;
// s_iAttempts runs 8, 9, 10, 11: a version request every fourth step.
const int VERSION_REQUEST_AT = 11;
const int VERSION_REQUEST_RESTART = 8;
const int PAGE_REQUEST_AT = 10;
const int LOWEST_BAD_BATTERY = 9;
const int LINK_TEST_PACKETS = 99;   // the test ends above this many answers
const int LINK_TEST_MIN_GOOD = 15;  // and fails with this many good ones or fewer
const int PING_EVERY_STEPS = 4;
const int PING_ROUNDS_DONE = 3;
// A version reply that brings no byte for this long is given up.
const int REPLY_IDLE_MS = 3000;
const int BOOT_RECORD_LENGTH = 10;

const int PROGRESS_SERVER = 20;
const int PROGRESS_EVALUATED = 40;
const int PROGRESS_LSS_REFLASH = 60;
const int PROGRESS_FULL = 100;

const char* const COMMON_INSTRUCTION = "Switch on VANTORIX and connect\nto PC via Beamlink/USB cable...";

const char* const INTERNET_HELP =
    "> Ensure your PC has internet access.\n"
    "> Check that your Windows firewall is not blocking internet access for\n"
    "      the application (on first use a prompt should have been given to\n"
    "      unblock automatically). Use the Windows Firewall control panel to check\n"
    "      for an Exception.\n";
const char* const SERVER_HELP =
    "> Ensure your PC still has internet access?\n"
    "> If your PC is OK, there may be a problem with the firmware server\n"
    "      (contact dealer)";
const char* const NO_UPDATE_HELP =
    "> No software update available - unsupported version or\n"
    "    reprogramming software out-of-date.";
const char* const LIGHT_HELP =
    "> Check that there is no bright light shining on the LSS Module Beamlink port\n"
    "    (any direct light can interfere with the technology)\n"
    "> Try again or return to dealer.";
const char* const VERSIONS_HELP =
    "Check the 'Versions' tab for details of your VANTORIX software. An indication is given for Handset, LSS "
    "Module and Sensor Module whether an update is available. ";
const char* const CONTINUE_HELP =
    "New software is available for your VANTORIX. Review the changes in the 'Changes' tab and press CONTINUE on "
    "the Handset or Exit this application. If Exit, exit first then select DON'T UPDATE on the Handset.";
const char* const DO_NOT_DISCONNECT = "***DO NOT DISCONNECT***";

// Unit commands of the workflow itself.
const char* const CMD_LSS_REFLASH = "**F";
const char* const CMD_VERSION_SHORT = "**V";
const char* const CMD_VERSION_LONG = "#VERNOA\n";
const char* const CMD_REFLASH_PAGE = "**R";
const char* const CMD_HANDSET_BOOT = "**H";
const char* const CMD_PING = "#PING\n";
const char* const CMD_DONE = "**S";

// True when pPattern occurs in the bytes from the first cFirst on.
bool FindFrom(const char* pBytes, int iLength, char cFirst, const char* pPattern)
{
    if (iLength <= 0)
        return false;
    const char* pEnd = pBytes + iLength;
    const char* pFirst = static_cast<const char*>(std::memchr(pBytes, cFirst, size_t(iLength)));
    if (!pFirst)
        return false;
    const char* pPatternEnd = pPattern + std::strlen(pPattern);
    return std::search(pFirst, pEnd, pPattern, pPatternEnd) != pEnd;
}
}

CReflashControl::CReflashControl()
    : m_iState(STATE_START),
      m_bHalted(false),
      m_iCountdown(-1),
      m_pOutput(nullptr),
      m_bExitAllowed(true),
      m_bLinkTested(false),
      m_bUpdateHandset(false),
      m_bUpdateLss(false),
      m_bUpdateSensor(false),
      m_bPageRequested(false),
      m_bReflashPage(false),
      m_bBootAnswered(false),
      m_bTransferStarted(false),
      m_bImageLoaded(false),
      m_bTransferDone(false),
      m_bResume(false),
      m_bUpdateOffered(false),
      m_bServerInfo(false),
      m_bEvaluated(false),
      m_bLssPhaseDone(false),
      m_bLssReflash(false),
      m_bRelease(1),
      m_iVersionDir(-1),
      m_bPortOpen(false),
      m_iPageRequestCount(PAGE_REQUEST_AT),
      m_iAttempts(0),
      m_iVersionToggle(0),
      m_iPingSteps(0),
      m_iPingRounds(0),
      m_bLeavePageDue(false),
      m_bReplyEvaluated(false),
      m_iReplyIdleSteps(0)
{
}

CReflashControl::~CReflashControl() = default;

void CReflashControl::Init(COutput* pOutput)
{
    m_iState = STATE_START;
    m_bHalted = false;
    m_iCountdown = -1;
    m_pOutput = pOutput;
    m_bLeavePageDue = false;
    m_bExitAllowed = true;
    m_bLinkTested = false;
    m_bUpdateHandset = false;
    m_bUpdateLss = false;
    m_bUpdateSensor = false;
    m_bPageRequested = false;
    m_bReflashPage = false;
    m_bBootAnswered = false;
    m_bTransferStarted = false;
    m_bImageLoaded = false;
    m_bTransferDone = false;
    m_bResume = false;
    m_bUpdateOffered = false;
    m_bServerInfo = false;
    m_bEvaluated = false;
    m_bLssPhaseDone = false;
    m_bLssReflash = false;
    m_bRelease = 1;
    m_iVersionDir = -1;
    m_bPortOpen = false;
}

void CReflashControl::SetLinks(const std::string& strDriverUrl, const std::string& strSupportUrl)
{
    m_strDriverUrl = strDriverUrl;
    m_strSupportUrl = strSupportUrl;
    m_Versions.SetSupportAddress(strSupportUrl);
}

void CReflashControl::EndStep(const int* piInterval)
{
    m_pOutput->Tick(1000.0f / float(*piInterval));
}

// ---------------------------------------------------------------------------
// The frame of a step

void CReflashControl::Step(int* piInterval)
{
    // A final failure screen stays until the operator exits; the dots stop.
    if (m_bHalted)
        return;

    if (!m_Port.FindUnit())
    {
        ShowConnecting();
        EndStep(piInterval);
        return;
    }

    if (m_iCountdown > 0)
        --m_iCountdown;

    if (!m_bPortOpen)
    {
        // The search closes the port it found; it is opened again for the work.
        if (m_Port.Reopen())
        {
            m_pOutput->AppendLog("Port ");
            m_pOutput->AppendLog(std::to_string(m_Port.GetComNumber()));
            m_pOutput->AppendLog(" opened\n");
            m_bPortOpen = true;
            ShowCheckingForUpdates(piInterval);
            return;
        }
        // Reopen marked the unit lost: the next step searches again.
        m_pOutput->AppendLog("Error - Port connection failed.\n");
    }

    if (m_bLeavePageDue)
    {
        m_bLeavePageDue = false;
        if (m_bPortOpen)
            m_Port.Send(CMD_DONE);
    }

    if (PageRequestPhase(piInterval) == STEP_ENDED)
        return;
    if (PageAcknowledgePhase(piInterval) == STEP_ENDED)
        return;
    if (ProgrammingPhase(piInterval) == STEP_ENDED)
        return;
    if (UpToDatePhase(piInterval) == STEP_ENDED)
        return;

    if (!m_bPortOpen || m_bReflashPage)
    {
        EndStep(piInterval);
        return;
    }

    if (ServerPhase(piInterval) == STEP_ENDED)
        return;
    if (HandshakePhase(piInterval) == STEP_ENDED)
        return;
    SilentHandsetCheck();
    VersionPhase(piInterval);
}

// ---------------------------------------------------------------------------
// Reflash page and programming dispatch

CReflashControl::StepResult CReflashControl::PageRequestPhase(int* piInterval)
{
    if (m_iState != STATE_OFFERED || m_bReflashPage)
        return STEP_GO_ON;
    if (m_iCountdown == 0)
    {
        ShowCheckingForUpdates(piInterval);
        m_pOutput->HideVersions();
        return STEP_ENDED;
    }
    // The first request goes out at once, later ones every eleventh step.
    const int iTaken = m_iPageRequestCount++;
    if (iTaken == PAGE_REQUEST_AT)
    {
        m_pOutput->AppendLog("Requesting reflash page\n");
        m_Port.Send(CMD_REFLASH_PAGE);
        m_iPageRequestCount = 0;
    }
    m_bPageRequested = true;
    m_Reflash.ResetProgress();
    return STEP_GO_ON;
}

CReflashControl::StepResult CReflashControl::PageAcknowledgePhase(int* piInterval)
{
    if (!m_bPageRequested || m_bReflashPage)
        return STEP_GO_ON;
    if (m_iCountdown == 0)
    {
        ShowCheckingForUpdates(piInterval);
        m_pOutput->HideVersions();
        return STEP_ENDED;
    }
    char acReply[20];
    const int iRead = m_Port.Read(acReply, sizeof(acReply));
    if (iRead == -1)
    {
        m_bPortOpen = false;
        return STEP_GO_ON;
    }
    if (iRead <= 0)
        return STEP_GO_ON;

    // Only the first "r" of what was read is examined.
    const char* pR = static_cast<const char*>(std::memchr(acReply, 'r', size_t(iRead)));
    if (!pR)
        return STEP_GO_ON;
    const int iRest = iRead - int(pR - acReply);
    bool bAccepted = false;
    if (iRest > 4 && std::memcmp(pR + 1, "^^\r\n", 4) == 0)
    {
        // The operator already pressed CONTINUE on the Handset.
        m_pOutput->AppendLog("Resuming...\n");
        m_bResume = true;
        bAccepted = true;
    }
    else if ((iRest > 3 && std::memcmp(pR + 1, "^\r\n", 3) == 0) || (iRest > 2 && std::memcmp(pR + 1, "\r\n", 2) == 0))
    {
        ShowNewSoftware(piInterval);
        bAccepted = true;
    }
    if (bAccepted)
    {
        m_bReflashPage = true;
        if (m_bUpdateLss)
            m_Reflash.AddLssShare();
        if (m_bUpdateSensor)
            m_Reflash.AddSensorShare();
        if (m_bUpdateHandset)
            m_Reflash.AddHandsetShare();
    }
    return STEP_GO_ON;
}

CReflashControl::StepResult CReflashControl::ProgrammingPhase(int* piInterval)
{
    if (!m_bUpdateHandset && !m_bUpdateLss && !m_bUpdateSensor)
        return STEP_GO_ON;
    if (!m_bReflashPage)
        return STEP_GO_ON;
    if (!m_bLinkTested)
    {
        TestLink(piInterval, true);
        EndStep(piInterval);
        return STEP_ENDED;
    }

    int iModule = MODULE_HANDSET;
    const char* pszCantDownload = "Can't download Handset firmware.\nTry Again Later.\nExit to finish.";
    if (m_bUpdateSensor)
    {
        iModule = MODULE_SENSOR;
        pszCantDownload = "Can't download Sensor Module\nfirmware. Try Again Later.\nExit to finish.";
    }
    else if (m_bUpdateLss)
    {
        iModule = MODULE_LSS;
        pszCantDownload = "Can't download LSS Module\nfirmware. Try Again Later.\nExit to finish.";
    }

    if (m_Versions.IsBusy())
    {
        m_pOutput->AppendLog("Waiting for connection...\n");
        EndStep(piInterval);
        return STEP_ENDED;
    }
    // The file is fetched just before its module; a held file answers at once.
    if (m_Versions.DownloadFirmware(m_bRelease != 0, iModule, static_cast<unsigned short>(m_iVersionDir)))
    {
        if (iModule == MODULE_SENSOR)
            ProgramSensorModule(piInterval);
        else if (iModule == MODULE_LSS)
            ProgramLssModule(piInterval);
        else
            ProgramHandset(piInterval);
        EndStep(piInterval);
        return STEP_ENDED;
    }
    if (m_iCountdown != 0)
    {
        EndStep(piInterval);
        return STEP_ENDED;
    }
    m_pOutput->SetInstruction(pszCantDownload);
    ShowServerProblem();
    m_bHalted = true;
    EndStep(piInterval);
    return STEP_ENDED;
}

CReflashControl::StepResult CReflashControl::UpToDatePhase(int* piInterval)
{
    if (m_bUpdateHandset || m_bUpdateLss || m_bUpdateSensor || !m_bEvaluated)
        return STEP_GO_ON;
    m_pOutput->SetInstruction("Your software is up to date.\nIt is safe to disconnect.\nConnect further units, or Exit");
    // The handshake and the version check run again, for the next unit.
    m_bEvaluated = false;
    m_bLssReflash = false;
    m_bLssPhaseDone = false;
    EndStep(piInterval);
    return STEP_ENDED;
}

// ---------------------------------------------------------------------------
// Server check, unit interrogation and update decision

CReflashControl::StepResult CReflashControl::ServerPhase(int* piInterval)
{
    if (m_bServerInfo || m_bUpdateOffered)
        return STEP_GO_ON;
    if (m_iCountdown == 0)
    {
        m_pOutput->SetInstruction("No Server Connection.\nTry Again Later.\nExit to finish.");
        ShowNoInternet();
        m_bHalted = true;
    }
    if (m_Versions.IsBusy())
    {
        m_pOutput->AppendLog("Waiting for connection...\n");
        EndStep(piInterval);
        return STEP_ENDED;
    }
    if (!m_Versions.ReadVersionDirs())
    {
        m_pOutput->AppendLog("Error - Server version info request connection failed. Code: " +
                             std::to_string(m_Versions.GetError()) + "\n");
        EndStep(piInterval);
        return STEP_ENDED;
    }
    m_iVersionDir = static_cast<short>(m_Versions.FindVersionDir(m_bRelease != 0, "Latest"));
    if (m_iVersionDir == -1)
    {
        // The code is whatever an earlier failure left.
        m_pOutput->AppendLog("Error - Server latest version info request failed. Code: " +
                             std::to_string(m_Versions.GetError()) + "\n");
        EndStep(piInterval);
        return STEP_ENDED;
    }
    m_pOutput->AppendLog("Version info available\n");
    m_pOutput->SetProgress(PROGRESS_SERVER);
    m_bServerInfo = true;
    EndStep(piInterval);
    return STEP_ENDED;
}

CReflashControl::StepResult CReflashControl::HandshakePhase(int* piInterval)
{
    if (m_bLssPhaseDone)
        return STEP_GO_ON;
    char acReply[5];
    const int iRead = m_Port.Read(acReply, sizeof(acReply));
    if (iRead == -1)
        m_bPortOpen = false;
    bool bReflashMode = false;
    if (iRead > 0)
    {
        const char* pF = static_cast<const char*>(std::memchr(acReply, 'f', size_t(iRead)));
        if (pF && iRead - int(pF - acReply) > 2)
            bReflashMode = FindFrom(acReply, iRead, 'f', "f\r\n");
    }
    if (bReflashMode)
    {
        m_pOutput->AppendLog("*LSS Module in reflash mode*\n");
        m_pOutput->SetProgress(PROGRESS_LSS_REFLASH);
        m_bLssReflash = true;
        m_bLssPhaseDone = true;
        m_iCountdown = VERSIONS_TIMEOUT_MS / *piInterval;
        m_iAttempts = 1;
    }
    else if (++m_iAttempts == HANDSHAKE_ATTEMPTS)
    {
        m_iAttempts = 0;
        m_pOutput->AppendLog("***failed to put LSS Module into reflash mode (LSS/SM flash disabled)***\n");
        m_bLssPhaseDone = true;
        m_iCountdown = HANDSHAKE_GIVEN_UP_TIMEOUT_MS / *piInterval;
    }
    m_Port.Send(CMD_LSS_REFLASH);
    EndStep(piInterval);
    return STEP_ENDED;
}

void CReflashControl::SilentHandsetCheck()
{
    if (m_iCountdown != 0)
        return;
    m_pOutput->SetInstruction(m_bLssReflash ? "No response from handset.\nCable problem?\nExit to finish."
                                            : "No response from handset.\nTry again or contact dealer.\nExit to finish.");
    m_pOutput->SetHelp("Check that there is no bright light shining on the LSS Module Beamlink port (any direct light "
                       "can interfere with the technology).");
    m_pOutput->HideProgress();
    m_pOutput->HideVersions();
    m_pOutput->SetHandsetHeading("");
    m_pOutput->SetChanges("");
    m_bHalted = true;
}

void CReflashControl::VersionPhase(int* piInterval)
{
    // While a reply is coming in, a new request would empty the receive
    // buffer under it, so none is sent.
    if (!m_pReply)
    {
        const int iTaken = m_iAttempts++;
        if (iTaken == VERSION_REQUEST_AT)
        {
            m_pOutput->AppendLog("Requesting VANTORIX versions...\n");
            m_iVersionToggle = m_iVersionToggle ? 0 : 1;
            m_Port.Send(m_iVersionToggle == 1 ? CMD_VERSION_SHORT : CMD_VERSION_LONG);
            m_iAttempts = VERSION_REQUEST_RESTART;
        }
    }

    const int iBefore = m_Port.GetRxLength();
    if (!m_Port.Poll())
    {
        m_bPortOpen = false;
        CloseVersionReply();
        EndStep(piInterval);
        return;
    }
    const bool bBytesArrived = m_Port.GetRxLength() > iBefore;

    if (m_pReply)
    {
        ContinueVersionReply(piInterval, bBytesArrived);
        return;
    }

    const int iLength = m_Port.GetRxLength();
    int iPos = 0;
    char cFound = 0;
    for (; iPos < iLength; ++iPos)
    {
        const char c = m_Port.PeekRx(static_cast<unsigned short>(iPos));
        if (c == 'v' || c == 'A' || c == 'B')
        {
            cFound = c;
            break;
        }
    }
    if (cFound == 'v')
    {
        // Bytes before the "v" go with it; the packets follow.
        m_Port.TakeRx(nullptr, static_cast<unsigned short>(iPos + 1));
        m_pReply.reset(new CDiveData());
        m_bReplyEvaluated = false;
        m_iReplyIdleSteps = 0;
        ContinueVersionReply(piInterval, true);
        return;
    }
    if (cFound == 'A' || cFound == 'B')
    {
        for (int j = iPos; iLength - j > BOOT_RECORD_LENGTH - 1; ++j)
        {
            const char c = m_Port.PeekRx(static_cast<unsigned short>(j));
            if ((c == 'A' || c == 'B') && m_Port.PeekRx(static_cast<unsigned short>(j + BOOT_RECORD_LENGTH - 1)) == '\n')
            {
                HandleBootRecord(piInterval, j);
                return;
            }
        }
    }
    EndStep(piInterval);
}

void CReflashControl::ContinueVersionReply(int* piInterval, bool bBytesArrived)
{
    const int iBefore = m_Port.GetRxLength();
    m_pReply->Decode(m_Port);
    const bool bProgress = bBytesArrived || m_Port.GetRxLength() < iBefore;
    m_iReplyIdleSteps = bProgress ? 0 : m_iReplyIdleSteps + 1;

    if (m_pReply->IsComplete() && !m_bReplyEvaluated)
    {
        m_bReplyEvaluated = true;
        const UnitVersions versions = *m_pReply->GetUnitVersions();
        // The rest of the reply is still decoded and dropped, so that no byte
        // of it is taken for the start of a new reply.
        if (m_Port.GetRxLength() == 0)
            CloseVersionReply();
        EvaluateVersions(piInterval, versions);
        return;
    }
    // A reply that stops bringing bytes is given up; the requests go on.
    if ((m_bReplyEvaluated && m_Port.GetRxLength() == 0) || m_iReplyIdleSteps * *piInterval >= REPLY_IDLE_MS)
        CloseVersionReply();
    EndStep(piInterval);
}

void CReflashControl::CloseVersionReply()
{
    m_pReply.reset();
    m_bReplyEvaluated = false;
    m_iReplyIdleSteps = 0;
}

void CReflashControl::EvaluateVersions(int* piInterval, const UnitVersions& versions)
{
    if (versions.ucBattery <= LOWEST_BAD_BATTERY)
    {
        m_pOutput->HideVersions();
        m_pOutput->SetHandsetHeading("... VANTORIX battery charge too low.");
        m_pOutput->SetHelp("The VANTORIX is connected, but is showing a low battery charge.\nPlease wait (or Exit).\n");
        m_iCountdown = VERSIONS_TIMEOUT_MS / *piInterval;
        EndStep(piInterval);
        return;
    }
    m_pOutput->ShowVersions(&versions);
    if (m_bUpdateOffered)
    {
        m_iCountdown = VERSIONS_TIMEOUT_MS / *piInterval;
        EndStep(piInterval);
        return;
    }
    if (m_iCountdown == 0)
    {
        m_pOutput->SetInstruction("Server Connection Problem.\nTry Again Later.\nExit to finish.");
        ShowNoInternet();
        m_bHalted = true;
    }
    if (m_Versions.IsBusy())
    {
        m_pOutput->AppendLog("Waiting for connection...\n");
        m_iCountdown = VERSIONS_TIMEOUT_MS / *piInterval;
        EndStep(piInterval);
        return;
    }
    std::string strChanges;
    std::string strMessage;
    bool bHandset = false;
    bool bLss = false;
    bool bSensor = false;
    if (!m_Versions.CheckForUpdates(m_bRelease != 0, static_cast<unsigned short>(m_iVersionDir), &versions, 0,
                                    strChanges, strMessage, &bHandset, &bLss, &bSensor))
    {
        m_pOutput->AppendLog("Error - Server latest version request connection failed. Code: " +
                             std::to_string(m_Versions.GetError()) + "\n");
        m_iCountdown = VERSIONS_TIMEOUT_MS / *piInterval;
        EndStep(piInterval);
        return;
    }
    m_pOutput->SetProgress(PROGRESS_EVALUATED);
    ApplyModuleDecision(versions, bHandset, bLss, bSensor);
    m_pOutput->AppendLog("\n");
    m_bEvaluated = true;
    if (m_bUpdateHandset || m_bUpdateLss || m_bUpdateSensor)
    {
        m_pOutput->SetActivity("Waiting for response");
        ShowUpdateOffer(piInterval, strChanges);
    }
    else
    {
        if (!strMessage.empty())
        {
            m_pOutput->ShowMessage(strMessage);
            ShowNoUpdate();
            m_bHalted = true;
        }
        m_pOutput->SetProgress(PROGRESS_SERVER);
    }
    m_iCountdown = VERSIONS_TIMEOUT_MS / *piInterval;
    EndStep(piInterval);
}

void CReflashControl::ApplyModuleDecision(const UnitVersions& versions, bool bHandset, bool bLss, bool bSensor)
{
    if (bHandset)
    {
        m_pOutput->SetHandsetHeading("Handset ... new version available");
        m_bUpdateHandset = true;
    }
    // The LSS Module and the Sensor Module can be written only with the LSS
    // Module in reflash mode.
    if (bLss)
    {
        m_pOutput->SetLssHeading("LSS Module ... new version available");
        if (m_bLssReflash)
            m_bUpdateLss = true;
        else
            m_pOutput->SetLssHeading("LSS Module ... new version available (reflash disabled)");
    }
    if (bSensor)
    {
        if (SensorCommsLoss(versions) != 0)
        {
            m_pOutput->SetSensorHeading("Sensor Module ... no update due to comms loss");
        }
        else
        {
            m_pOutput->SetSensorHeading("Sensor Module ... new version available");
            if (m_bLssReflash)
                m_bUpdateSensor = true;
            else
                m_pOutput->SetSensorHeading("Sensor Module ... new version available (reflash disabled)");
        }
    }
}

void CReflashControl::HandleBootRecord(int* piInterval, int iPos)
{
    // "A" or "B", 8 characters of the boot loader's Handset version in
    // hundredths, a line feed.
    char acRecord[BOOT_RECORD_LENGTH];
    for (int i = 0; i < BOOT_RECORD_LENGTH - 1; ++i)
        acRecord[i] = m_Port.PeekRx(static_cast<unsigned short>(iPos + i));
    acRecord[BOOT_RECORD_LENGTH - 1] = '\0';
    const std::string strLetter(acRecord, 1);
    const std::string strVersion(acRecord + 1, BOOT_RECORD_LENGTH - 2);

    m_pOutput->AppendLog("Bootloader " + strLetter + strVersion + " (looking in: " +
                         m_Versions.GetVersionDirName(m_bRelease != 0, static_cast<unsigned short>(m_iVersionDir)) +
                         ")\n");
    if (m_Versions.IsBusy())
    {
        m_pOutput->AppendLog("Waiting for connection...\n");
    }
    else
    {
        std::string strChanges;
        std::string strMessage;
        bool bHandset = false;
        bool bLss = false;
        bool bSensor = false;
        const unsigned short usBootVersion = static_cast<unsigned short>(std::strtol(strVersion.c_str(), nullptr, 10));
        if (!m_Versions.CheckForUpdates(m_bRelease != 0, static_cast<unsigned short>(m_iVersionDir), nullptr,
                                        usBootVersion, strChanges, strMessage, &bHandset, &bLss, &bSensor))
        {
            m_pOutput->AppendLog("Error - Server latest version request connection failed. Code: " +
                                 std::to_string(m_Versions.GetError()) + "\n");
        }
        else if (bHandset)
        {
            // A previous reprogramming of the Handset did not finish: it is
            // written again at once, without page request or link test.
            m_pOutput->HideVersions();
            m_pOutput->SetHandsetHeading(
                "... previous handset reflash attempt detected. Programming continues automatically.");
            m_pOutput->SetProgress(PROGRESS_FULL);
            m_Reflash.ResetProgress();
            m_Reflash.AddHandsetShare();
            m_bUpdateHandset = true;
            m_bReflashPage = true;
            m_bResume = true;
            m_bLinkTested = true;
            m_pOutput->SetActivity("Recovering");
            ShowUpdateOffer(piInterval, strChanges);
        }
        else if (strMessage.empty())
        {
            m_iVersionDir = static_cast<short>(
                m_Versions.NextVersionDir(m_bRelease != 0, static_cast<short>(m_iVersionDir)));
        }
        else
        {
            m_pOutput->ShowMessage(strMessage);
            ShowNoUpdate();
            m_bHalted = true;
        }
    }
    m_iCountdown = VERSIONS_TIMEOUT_MS / *piInterval;
    m_Port.ClearRx();
    EndStep(piInterval);
}

// ---------------------------------------------------------------------------
// Guidance screens

std::string CReflashControl::ConnectHelp() const
{
    // Curly quotes are the Windows-1252 bytes the window shows.
    return "> Ensure virtual COM-port software has been installed\n   (download drivers from\n    " + m_strDriverUrl +
           ",\n    following the link to \x93"
           "Download VCP\x94 for Windows XP/Server 2003/Vista/7/8. Open\n"
           "    the downloaded zip file and run CP210xVCPInstaller_x64.exe on a 64-bit machine\n"
           "    or CP210xVCPInstaller_x86.exe on a 32-bit machine, accept the license\n"
           "    agreement, click \x93"
           "Next >\x94 and \x93"
           "Finish\x94)\n"
           "> Ensure the VANTORIX is connected to the PC via the Beamlink/USB cable\n"
           "> Ensure the VANTORIX is switched on (not in PC link page, e.g., the 'declaration'\n"
           "    page)\n"
           "> Look for red flashes from the end of the Beamlink/USB cable at approximately\n"
           "    15 second intervals\n"
           "    . If no flashes are seen, reboot the PC and try again (this indicates a driver\n"
           "       problem)\n"
           "    . Check in My Computer/Properties/Hardware/Device Manager/Ports (COM & LPT)\n"
           "       [Windows XP] or Computer/Properties/Device Manager/Ports (COM & LPT)\n"
           "       [Windows 7], whether you have \x91Silicon Labs CP210x USB to UART Bridge\n"
           "       (COMn) as en entry. If not, try re-installing the virtual COM-port drivers.\n"
           "    . If after a reboot and re-installing drivers no red flashes are seen, replace\n"
           "       the Beamlink/USB cable\n"
           "> If red flashes are seen but you still see a \x93"
           "Connecting...\x94 state (and this Help\n"
           "    text), there could be other software connected to the VANTORIX\n"
           "    (this would 'block' the COM port). This may not be obvious.\n"
           "    Using the CONTROL+ALT+DELETE combination, invoke a Task Manager and look\n"
           "    for Marisk software (this application, or anything that may connect to\n"
           "    Marisk products). Kill it with 'End Task' or 'End Process'.\n"
           "> Check that there is no bright light shining on the LSS Module Beamlink port\n"
           "    (any direct light can interfere with the technology).\n"
           "> If all the above is OK, your VANTORIX may not be operating correctly - return\n"
           "    to dealer.\n";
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
    m_pOutput->SetHelp(INTERNET_HELP);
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
}

void CReflashControl::ShowProgrammingComplete()
{
    SendClock();
    m_pOutput->SetInstruction("Programming complete.\nIt is now safe to disconnect.\nConnect further units, or Exit");
    m_pOutput->SetActivity("Connecting");
    // The next step starts again with the server phase, for the next unit.
    ResetWorkflow();
}

// ---------------------------------------------------------------------------
// Module programming and link test

bool CReflashControl::AwaitResume(int* piInterval, const char* pszPattern)
{
    if (m_iCountdown == 0)
    {
        Abandon(piInterval);
        return false;
    }
    char acReply[20];
    const int iRead = m_Port.Read(acReply, sizeof(acReply));
    if (iRead == -1)
        m_bPortOpen = false;
    else if (FindFrom(acReply, iRead, 'r', pszPattern))
        m_bResume = true;
    // The unit answers "r^^" once the operator has pressed CONTINUE.
    m_Port.Send(CMD_REFLASH_PAGE);
    return false;
}

void CReflashControl::Abandon(int* piInterval)
{
    ShowCheckingForUpdates(piInterval);
    m_pOutput->HideVersions();
    ResetWorkflow();
    CloseVersionReply();
    // A later Handset programming must start with "**H" again, or it would
    // ping a Handset that runs its application for ever.
    m_iPingSteps = 0;
    m_iPingRounds = 0;
}

bool CReflashControl::TestLink(int* piInterval, bool bShowProgress)
{
    if (!m_bResume)
        return AwaitResume(piInterval, "r^^");

    if (!m_bImageLoaded)
    {
        m_pOutput->SetInstruction("Beamlink testing in progress");
        m_bImageLoaded = true;
        m_Reflash.StartLinkTest(m_Port, m_pOutput);
        m_pOutput->SetProgress(0);
        *piInterval = FAST_INTERVAL_MS;
        m_iCountdown = LINK_TEST_STEPS;
        m_iState = STATE_LINK_TEST;
        m_pOutput->SetActivity("Testing");
        m_pOutput->SetHelp("Please wait while the Beamlink connection is tested.\nSoftware updates will follow if "
                           "successful.\n***DO NOT DISCONNECT***");
        return false;
    }

    if (!m_bTransferDone)
    {
        if (m_iCountdown == 0)
        {
            m_pOutput->AppendLog("*** Beamlink test failed (timeout) ***\n");
            ShowLinkTestFailed("> Beamlink test failed through lack of activity.\n");
            m_bHalted = true;
            return false;
        }
        *piInterval = FAST_INTERVAL_MS;
        int iGood = 0;
        int iBad = 0;
        m_Reflash.GetLinkTestCounts(&iGood, &iBad);
        if (bShowProgress)
            m_pOutput->SetProgress(iGood + iBad);
        m_Reflash.TransferStep(m_Port, m_pOutput, &m_bPortOpen);
        if (iGood + iBad > LINK_TEST_PACKETS)
        {
            m_bTransferDone = true;
            if (iGood <= LINK_TEST_MIN_GOOD)
            {
                m_pOutput->AppendLog("*** Beamlink test failed (too many errors) ***\n");
                ShowLinkTestFailed("> Beamlink test failed. Too many communication errors.\n");
                m_bHalted = true;
            }
            else
            {
                m_pOutput->AppendLog("Beamlink test passed - ");
                m_pOutput->AppendLog(std::to_string(iGood * 100 / (iGood + iBad)));
                m_pOutput->AppendLog("%\n");
            }
        }
        return false;
    }

    m_bTransferDone = false;
    m_bImageLoaded = false;
    m_bLinkTested = true;
    m_pOutput->SetActivity("(finishing)");
    m_pOutput->SetProgress(PROGRESS_FULL);
    m_iCountdown = AFTER_LINK_TEST_TIMEOUT_MS / *piInterval;
    return true;
}

bool CReflashControl::ProgramSensorModule(int* piInterval)
{
    return ProgramModule(piInterval, MODULE_SENSOR);
}

bool CReflashControl::ProgramLssModule(int* piInterval)
{
    return ProgramModule(piInterval, MODULE_LSS);
}

bool CReflashControl::ProgramModule(int* piInterval, int iModule)
{
    const bool bSensor = iModule == MODULE_SENSOR;
    if (!m_bResume)
        return AwaitResume(piInterval, bSensor ? "r^^\r" : "r^^");

    if (!m_bImageLoaded)
    {
        m_pOutput->SetInstruction(bSensor ? "Sensor Module reprogramming in\nprogress" : "LSS Module reprogramming in\nprogress");
        // Closing the tool now would leave the module half written.
        m_bExitAllowed = false;
        m_Reflash.LoadImage(iModule, m_Versions);
        m_bImageLoaded = true;
        if (bSensor)
            m_Reflash.StartSensorModule(m_Port, m_pOutput);
        else
            m_Reflash.StartLssModule(m_Port, m_pOutput);
        *piInterval = FAST_INTERVAL_MS;
        m_pOutput->SetProgress(0);
        m_iCountdown = bSensor ? SENSOR_TRANSFER_TIMEOUT_MS / *piInterval : LSS_TRANSFER_STEPS;
        m_iState = bSensor ? STATE_SENSOR : STATE_LSS;
        m_pOutput->SetActivity("Programming");
        m_pOutput->SetHelp(DO_NOT_DISCONNECT);
        return false;
    }

    if (!m_bTransferDone)
    {
        if (m_iCountdown == 0)
        {
            m_pOutput->AppendLog(bSensor ? "*** Sensor Module reprogramming failed (timeout) ***\n"
                                         : "*** LSS Module reprogramming failed (timeout) ***\n");
            Abandon(piInterval);
            return false;
        }
        *piInterval = FAST_INTERVAL_MS;
        if (m_Reflash.TransferStep(m_Port, m_pOutput, &m_bPortOpen))
        {
            m_bTransferDone = true;
            m_pOutput->SetActivity("(finishing)");
            m_pOutput->SetProgress(PROGRESS_FULL);
            *piInterval = NORMAL_INTERVAL_MS;
            m_iCountdown = COMPLETION_WAIT_STEPS;
            if (!bSensor && m_bUpdateHandset)
                *piInterval = LSS_REBOOT_INTERVAL_MS;
        }
        return false;
    }

    if (m_iCountdown == 0)
    {
        m_pOutput->AppendLog(bSensor ? "*** Sensor Module reprogramming failed (lost comms) ***\n"
                                     : "*** LSS Module reprogramming failed (lost comms) ***\n");
        Abandon(piInterval);
        return false;
    }
    *piInterval = NORMAL_INTERVAL_MS;
    char acReply[20];
    const int iRead = m_Port.Read(acReply, sizeof(acReply));
    if (iRead == -1)
    {
        m_bPortOpen = false;
        return false;
    }
    // The module reports its end with "l\r" (Sensor Module) or "b\r" (LSS Module).
    if (!FindFrom(acReply, iRead, bSensor ? 'l' : 'b', bSensor ? "l\r" : "b\r"))
        return false;

    if (bSensor)
    {
        m_bTransferDone = false;
        m_bImageLoaded = false;
        m_bUpdateSensor = false;
        m_pOutput->SetSensorHeading("Sensor Module ... reprogramming complete");
        if (!m_bUpdateHandset && !m_bUpdateLss)
        {
            ShowProgrammingComplete();
            m_bLeavePageDue = true;
        }
    }
    else
    {
        m_bUpdateLss = false;
        m_pOutput->SetLssHeading("LSS Module ... reprogramming complete");
        if (m_bUpdateHandset)
        {
            m_bTransferDone = false;
            m_bImageLoaded = false;
        }
        else
        {
            ShowProgrammingComplete();
            m_bLeavePageDue = true;
        }
    }
    return true;
}

bool CReflashControl::ProgramHandset(int* piInterval)
{
    if (!m_bResume)
        return AwaitResume(piInterval, "r^^");

    if (!m_bBootAnswered)
    {
        // Before the transfer the boot loader is awaited; after it, the
        // Handset is done once it stops answering pings.
        if (m_iPingSteps == 0)
        {
            m_Port.Send(CMD_HANDSET_BOOT);
            m_pOutput->AppendLog("Reboot handset into bootloader...\n");
        }
        char acReply[20];
        const int iRead = m_Port.Read(acReply, sizeof(acReply));
        if (iRead > 0)
        {
            const std::string strReply(acReply, size_t(iRead));
            m_pOutput->AppendLog(strReply);
            if (strReply.find("PING OK\n") != std::string::npos)
            {
                m_bBootAnswered = true;
                m_iPingRounds = 0;
                m_iPingSteps = 1;
                return false;
            }
        }
        else if (iRead == -1)
        {
            m_bPortOpen = false;
        }
        const int iSteps = m_iPingSteps++;
        if (iSteps == PING_EVERY_STEPS)
        {
            m_Port.Send(CMD_PING);
            m_iPingSteps = 1;
            if (m_bTransferDone)
            {
                const int iRounds = m_iPingRounds++;
                if (iRounds == PING_ROUNDS_DONE)
                {
                    m_iPingSteps = 0;
                    m_iPingRounds = 0;
                    m_bUpdateHandset = false;
                    m_pOutput->SetHandsetHeading("Handset ... reprogramming complete");
                    ShowProgrammingComplete();
                    return true;
                }
            }
        }
        return false;
    }

    if (!m_bTransferStarted)
    {
        if (!m_bImageLoaded)
        {
            m_pOutput->SetInstruction("Handset reprogramming in\nprogress");
            m_bExitAllowed = false;
            m_Reflash.LoadImage(MODULE_HANDSET, m_Versions);
            m_bImageLoaded = true;
        }
        // The boot loader's answer to the version request picks the area to write.
        m_Reflash.RequestVersion(m_Port, m_pOutput);
        m_bTransferStarted = true;
        m_pOutput->SetProgress(0);
        *piInterval = FAST_INTERVAL_MS;
        m_iCountdown = HANDSET_TRANSFER_STEPS;
        m_iState = STATE_HANDSET;
        m_pOutput->SetActivity("Programming");
        m_pOutput->SetHelp(DO_NOT_DISCONNECT);
        return false;
    }

    if (m_iCountdown == 0)
    {
        m_pOutput->AppendLog("*** Handset reprogramming failed (timeout) ***\n");
        Abandon(piInterval);
        return false;
    }
    *piInterval = FAST_INTERVAL_MS;
    if (m_Reflash.TransferStep(m_Port, m_pOutput, &m_bPortOpen))
    {
        m_bTransferDone = true;
        m_bTransferStarted = false;
        m_bBootAnswered = false;
    }
    return false;
}

#include "workflow/CReflashControl.h"

#include "link/CClock.h"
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
      m_iUnfinishedModule(-1),
      m_iPageRequestCount(PAGE_REQUEST_AT),
      m_iAttempts(0),
      m_iVersionToggle(0),
      m_iPingSteps(0),
      m_iPingRounds(0),
      m_bLeavePageDue(false),
      m_bTransferPace(false),
      m_llCountedMs(0),
      m_bReplyEvaluated(false),
      m_iReplyIdleSteps(0),
      m_llProgressMs(0),
      m_iProgressBlocks(0),
      m_llCatalogueFailMs(-1),
      m_iBootFirstDir(-1),
      m_bUnitLost(false),
      m_iCheckedModule(-1)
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
    m_iCheckedModule = -1;
    m_iUnfinishedModule = -1;
}

void CReflashControl::SetLinks(const std::string& strDriverUrl, const std::string& strSupportUrl)
{
    m_strDriverUrl = strDriverUrl;
    m_strSupportUrl = strSupportUrl;
    m_Versions.SetSupportAddress(strSupportUrl);
}

int CReflashControl::ReadUnit(char* pBuffer, unsigned short usSize)
{
    const int iRead = m_Port.Read(pBuffer, usSize);
    if (iRead == -1)
        m_bPortOpen = false;
    return iRead;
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
        m_bUnitLost = true;
        // A unit known only by its boot loader cannot be told from the next
        // one once the cable was pulled: its versions go unconfirmed.
        if (m_bConfirmDue && m_strConfirmSerial.empty())
        {
            m_bConfirmDue = false;
            m_pOutput->AppendLog("Versions of the updated unit not confirmed: the unit was disconnected\n");
        }
        // However the port was lost (a failed read, or closed from outside, as
        // the window's watchdog does), the port the search finds is closed
        // again and must be reopened before the phases use it.
        m_bPortOpen = false;
        // Each cable the search sees come or go is named in the log.
        const std::string strPortNews = m_Port.TakePortNews();
        if (!strPortNews.empty())
            m_pOutput->AppendLog(strPortNews);
        ShowConnecting();
        ReportPortFailure();
        EndStep(piInterval);
        return;
    }
    m_bUnitLost = false;

    CountDown();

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
            m_pOutput->ClearCause();
            return;
        }
        // Reopen marked the unit lost: the next step searches again.
        m_pOutput->AppendLog("Error - Port connection failed.\n");
        ReportPortFailure();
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

void CReflashControl::CountDown()
{
    const long long llNow = CClock::NowMs();
    const bool bTransferPace = m_bTransferPace;
    m_bTransferPace = false;
    // Reads every few milliseconds would reach the lost-link limit in 1.5 s.
    m_Port.SetIdleReadSpacing(bTransferPace ? FAST_INTERVAL_MS : 0);
    long long llSteps = 1;
    if (bTransferPace)
    {
        llSteps = (llNow - m_llCountedMs) / FAST_INTERVAL_MS;
        m_llCountedMs += llSteps * FAST_INTERVAL_MS;
    }
    else
    {
        m_llCountedMs = llNow;
    }
    if (m_iCountdown > 0)
        m_iCountdown = static_cast<int>(std::max(0LL, m_iCountdown - llSteps));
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
    const int iRead = ReadUnit(acReply, sizeof(acReply));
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
    // An LSS Module whose end was never reported goes before the Sensor
    // Module, so that the pages still waiting for it are taken by its own end.
    const bool bLssFirst = m_bUpdateLss && m_iUnfinishedModule == MODULE_LSS;
    if (m_bUpdateSensor && !bLssFirst)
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
        // A file that must not be written is refused before its module hears a command.
        if (!CheckImage(iModule))
        {
            EndStep(piInterval);
            return STEP_ENDED;
        }
        if (iModule == MODULE_SENSOR)
            ProgramSensorModule(piInterval);
        else if (iModule == MODULE_LSS)
            ProgramLssModule(piInterval);
        else
            ProgramHandset(piInterval);
        EndStep(piInterval);
        return STEP_ENDED;
    }
    ShowServerCause();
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
    if (!m_strSkipped.empty())
    {
        ShowUpdateNotDone(m_strSkipped, "Update not done");
        EndStep(piInterval);
        return STEP_ENDED;
    }
    m_pOutput->SetInstruction("Your software is up to date.\nIt is safe to disconnect.\nConnect further units, or Exit");
    // The handshake and the version check run again, for the next unit.
    m_bEvaluated = false;
    m_bLssReflash = false;
    m_bLssPhaseDone = false;
    EndStep(piInterval);
    return STEP_ENDED;
}

#include "workflow/CReflashControl.h"

#include "link/CClock.h"
#include "output/COperatorView.h"
#include "workflow/ControlConstants.h"

CReflashControl::CReflashControl() = default;

CReflashControl::~CReflashControl() = default;

void CReflashControl::Init(COperatorView* pView)
{
    m_pView = pView;
    m_ePhase = Phase::SERVER_CHECK;
    m_eFoundPhase = Phase::SERVER_CHECK;
    m_Countdown.Stop();
    m_bExitAllowed = true;
    m_bPortOpen = false;
    m_bExitRequested = false;
    m_bLeavePageDue = false;
    m_iUnfinishedModule = -1;
    DropServerOp();
    m_Session = CUnitSession();
    m_Plan = CUpdatePlan();
    m_Module = CModuleInProgress();
}

void CReflashControl::SetLinks(const std::string& strDriverUrl, const std::string& strSupportUrl)
{
    m_HelpTexts.SetDriverUrl(strDriverUrl);
    m_strSupportUrl = strSupportUrl;
    m_Server.SetSupportAddress(strSupportUrl);
}

int CReflashControl::GetModuleWritten() const
{
    if (m_ePhase != Phase::PROGRAMMING)
        return -1;
    const int iModule = m_Plan.NextModule(m_iUnfinishedModule);
    if (iModule == MODULE_HANDSET)
        return m_Module.m_bHandsetTransferBegun || m_Module.m_bTransferDone ? iModule : -1;
    return m_Module.m_bStarted ? iModule : -1;
}

int CReflashControl::ReadUnit(char* pBuffer, unsigned short usSize)
{
    const int iRead = m_Port.Read(pBuffer, usSize);
    if (iRead == -1)
        m_bPortOpen = false;
    return iRead;
}

int CReflashControl::ServerStep(CUnitSession::ServerOp eOp, const std::function<bool()>& start)
{
    if (m_Session.m_eServerOp != eOp)
    {
        DropServerOp();
        m_Session.m_eServerOp = eOp;
    }
    if (!m_Session.m_bServerOpStarted)
    {
        if (!start())
        {
            // Refused outright: a failure like any other.
            if (!m_Server.IsBusy())
            {
                DropServerOp();
                return CFirmwareServer::OP_FAILED;
            }
            // Busy with the window's kept logs: this operation follows their
            // end, which the window bounds.
            if (!m_Session.m_bServerBusyTold)
                m_pView->AppendLog("Waiting for connection...\n");
            m_Session.m_bServerBusyTold = true;
            return CFirmwareServer::OP_PENDING;
        }
        m_Session.m_bServerOpStarted = true;
    }
    const int iResult = m_Server.Advance();
    if (iResult != CFirmwareServer::OP_PENDING)
    {
        m_Session.m_eServerOp = CUnitSession::ServerOp::NONE;
        m_Session.m_bServerOpStarted = false;
        m_Session.m_bServerBusyTold = false;
    }
    return iResult;
}

CReflashControl::Next CReflashControl::WaitOnServer(Phase ePhase, int* piInterval)
{
    *piInterval = SERVER_POLL_INTERVAL_MS;
    m_Session.m_bServerWaitStep = true;
    return EndStep(ePhase, piInterval);
}

void CReflashControl::DropServerOp()
{
    if (m_Session.m_bServerOpStarted)
        m_Server.Abort();
    m_Session.m_eServerOp = CUnitSession::ServerOp::NONE;
    m_Session.m_bServerOpStarted = false;
    m_Session.m_bServerBusyTold = false;
    m_Session.m_bServerWaitStep = false;
}

CReflashControl::Next CReflashControl::EndStep(Phase ePhase, const int* piInterval)
{
    m_pView->Tick(1000.0f / float(*piInterval));
    return Next{ePhase, false};
}

// ---------------------------------------------------------------------------
// The frame of a step

void CReflashControl::Step(int* piInterval)
{
    // A final failure screen stays until the operator exits; the dots stop.
    if (m_ePhase == Phase::HALTED)
        return;

    // Every step first makes sure the unit is still there.
    if (!m_Port.FindUnit())
    {
        Searching(piInterval);
        return;
    }

    CountDown();

    if (!m_bPortOpen)
    {
        OpenFoundPort(piInterval);
        return;
    }

    if (m_bLeavePageDue)
    {
        m_bLeavePageDue = false;
        m_Port.Send(CMD_DONE);
    }

    // Each handler names the phase that follows; one that goes on at once
    // hands it the rest of this step.
    for (;;)
    {
        const Next next = Dispatch(piInterval);
        m_ePhase = next.ePhase;
        if (!next.bNow || m_ePhase == Phase::HALTED)
            return;
    }
}

CReflashControl::Next CReflashControl::Dispatch(int* piInterval)
{
    switch (m_ePhase)
    {
    case Phase::SERVER_CHECK:
        return ServerCheckPhase(piInterval);
    case Phase::HANDSHAKE:
        return HandshakePhase(piInterval);
    case Phase::READING_VERSIONS:
        return ReadingVersionsPhase(piInterval);
    case Phase::UP_TO_DATE:
        return UpToDatePhase(piInterval);
    case Phase::OFFERED:
    case Phase::OFFER_LAPSED:
        return OfferedPhase(piInterval);
    case Phase::WAITING_FOR_CONTINUE:
        return WaitingForContinuePhase(piInterval);
    case Phase::LINK_TEST:
        return LinkTestPhase(piInterval);
    case Phase::PROGRAMMING:
        return ProgrammingPhase(piInterval);
    case Phase::SEARCHING:
    case Phase::HALTED:
        break;
    }
    // The frame leaves these phases before the dispatch: reaching one here
    // is a fault of the controller, said in the log, never a silent hang.
    m_pView->AppendLog("*** Internal error: step in phase " + std::to_string(static_cast<int>(m_ePhase)) + " ***\n");
    return EndStep(Phase::SERVER_CHECK, piInterval);
}

void CReflashControl::Searching(int* piInterval)
{
    const bool bNewSearch = m_ePhase != Phase::SEARCHING;
    // A cable pulled during a write is seen at once when the port vanishes;
    // a silence already told is not told twice.
    const int iInterrupted = bNewSearch ? GetModuleWritten() : -1;
    if (iInterrupted >= 0 && !m_Module.m_bUnitSilent)
        TellInterrupted(iInterrupted);
    if (bNewSearch)
    {
        // What the server was asked for this unit may not fit the unit found
        // next: the phase asks again once it is back.
        DropServerOp();
        m_eFoundPhase = PhaseOnceFound(iInterrupted);
        m_ePhase = Phase::SEARCHING;
        m_Visit.m_bLost = true;
        // Nothing is written while the unit is searched for; once found,
        // its update starts again from the server check, not where the
        // silence was told.
        EndTimeLeft();
        m_Module.m_bUnitSilent = false;
    }
    // A unit known only by its boot loader cannot be told from the next
    // one once the cable was pulled: its versions go unconfirmed.
    if (m_Written.m_bConfirmDue && m_Written.m_strSerial.empty())
    {
        m_Written.m_bConfirmDue = false;
        m_pView->AppendLog("Versions of the updated unit not confirmed: the unit was disconnected\n");
        HistoryStopped("the unit was disconnected", false);
    }
    // However the port was lost (a failed read, or closed from outside, as
    // the window's watchdog does), the port the search finds is closed
    // again and must be reopened before the phases use it.
    m_bPortOpen = false;
    // Each cable the search sees come or go is named in the log.
    const std::string strPortNews = m_Port.TakePortNews();
    if (!strPortNews.empty())
        m_pView->AppendLog(strPortNews);
    ShowConnecting(bNewSearch);
    ReportPortFailure();
    EndStep(m_ePhase, piInterval);
}

CReflashControl::Phase CReflashControl::PhaseOnceFound(int iInterrupted)
{
    // The server check and the handshake go on where they were. The Handset's
    // boot loader, once asked for, takes only its own commands: its writing
    // goes on too.
    if (m_ePhase == Phase::SERVER_CHECK || m_ePhase == Phase::HANDSHAKE ||
        (m_ePhase == Phase::PROGRAMMING && m_Plan.NextModule(m_iUnfinishedModule) == MODULE_HANDSET))
        return m_ePhase;
    // Any later phase starts clean: the unit may have been switched off or
    // changed while it was away, its LSS Module out of reflash mode, and its
    // application would take a module's sub-blocks for commands. Nothing but
    // the search's pings, the server check and the handshake reaches it
    // before the LSS Module is in reflash mode again.
    if (iInterrupted >= 0)
        m_pView->AppendLog(std::string("*** ") + ModuleName(iInterrupted) + " reprogramming failed (lost comms) ***\n");
    HistoryStopped("writing did not complete: the unit stopped answering", false);
    ResetWorkflow();
    CloseVersionReply();
    m_Pacing.m_iPingSteps = 0;
    m_Pacing.m_iPingRounds = 0;
    return Phase::SERVER_CHECK;
}

void CReflashControl::OpenFoundPort(int* piInterval)
{
    // The search closes the port it found; it is opened again for the work.
    if (m_Port.Reopen())
    {
        m_pView->AppendLog("Port ");
        m_pView->AppendLog(std::to_string(m_Port.GetComNumber()));
        m_pView->AppendLog(" opened\n");
        m_bPortOpen = true;
        if (m_ePhase == Phase::SEARCHING)
            m_ePhase = m_eFoundPhase;
        else if (m_ePhase == Phase::OFFERED)
            m_ePhase = Phase::OFFER_LAPSED;
        ShowCheckingForUpdates(piInterval);
        m_pView->ClearCause();
        return;
    }
    // Reopen marked the unit lost: the next step searches again.
    m_pView->AppendLog("Error - Port connection failed.\n");
    ReportPortFailure();
    EndStep(m_ePhase, piInterval);
}

void CReflashControl::CountDown()
{
    // A step that only moved the server on is not counted: the phase's
    // countdown bounds the phase as its attempts go, each attempt is bounded
    // by the server's own deadlines.
    if (m_Session.m_bServerWaitStep)
    {
        m_Session.m_bServerWaitStep = false;
        m_Port.SetIdleReadSpacing(0);
        return;
    }
    // Reads every few milliseconds would reach the lost-link limit in 1.5 s.
    const bool bTransferPace = m_Countdown.CountStep(CClock::NowMs(), FAST_INTERVAL_MS);
    m_Port.SetIdleReadSpacing(bTransferPace ? FAST_INTERVAL_MS : 0);
}

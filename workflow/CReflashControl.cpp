#include "workflow/CReflashControl.h"

#include "link/CClock.h"
#include "output/COperatorView.h"
#include "workflow/ControlConstants.h"

CReflashControl::CReflashControl()
    : m_Completion(&m_Parts)
    , m_ServerCheck(&m_Parts)
{
}

CReflashControl::~CReflashControl() = default;

void CReflashControl::Init(COperatorView* pView)
{
    CWorkflowParts& p = m_Parts;
    p.m_pView = pView;
    p.m_Screens.Init(pView, &p.m_HelpTexts);
    m_ePhase = Phase::SERVER_CHECK;
    m_eFoundPhase = Phase::SERVER_CHECK;
    p.m_Countdown.Stop();
    p.m_bExitAllowed = true;
    p.m_bPortOpen = false;
    p.m_bExitRequested = false;
    m_Completion = CCompletion(&p);
    p.m_iUnfinishedModule = -1;
    p.DropServerOp();
    p.m_Session = CUnitSession();
    p.m_Plan = CUpdatePlan();
    DropPhases();
}

void CReflashControl::SetLinks(const std::string& strDriverUrl, const std::string& strSupportUrl)
{
    m_Parts.m_HelpTexts.SetDriverUrl(strDriverUrl);
    m_Parts.m_strSupportUrl = strSupportUrl;
    m_Parts.m_Server.SetSupportAddress(strSupportUrl);
}

bool CReflashControl::SetCable(int iNumber, const std::string& strPath)
{
    if (iNumber < 1 || iNumber > CPortTable::MAX_NUMBER)
        return false;
    CWorkflowParts& p = m_Parts;
    p.m_Port.Close();
    p.m_Port.GetPorts().Clear();
    p.m_Port.GetPorts().SetFixed(iNumber, strPath);
    // The machine's other devices are other workflows' cables.
    p.m_Port.SetDeviceRoot(std::string());
    p.m_strCable = "COM" + std::to_string(iNumber);
    p.m_Server.SetLogCable(p.m_strCable);
    return true;
}

int CReflashControl::GetModuleWritten() const
{
    if (m_ePhase != Phase::PROGRAMMING)
        return -1;
    const int iModule = m_Parts.m_Plan.NextModule(m_Parts.m_iUnfinishedModule);
    if (iModule == MODULE_HANDSET)
        return m_pHandset && m_pHandset->IsWriting() ? iModule : -1;
    return m_pModule && m_pModule->GetModule() == iModule && m_pModule->IsWriting() ? iModule : -1;
}

void CReflashControl::RequestExit()
{
    if (IsExitAllowed() || !m_Parts.m_pView)
        return;
    m_Parts.m_bExitRequested = true;
    const int iModule = m_Parts.m_Plan.NextModule(m_Parts.m_iUnfinishedModule);
    m_Parts.m_pView->ShowCause(std::string("Exit will follow when the ") + CWorkflowParts::ModuleName(iModule) +
                               " is written.");
}

void CReflashControl::Closing()
{
    CWorkflowParts& p = m_Parts;
    const char* const pszNotRead = "Exit before the unit reported its versions";
    m_Completion.NotConfirmed(pszNotRead);
    // A part written to its end before an Exit asked for during the update.
    p.m_Record.Stopped(pszNotRead, false, p.m_Plan);
    const bool bOffer = m_ePhase == Phase::OFFERED || m_ePhase == Phase::OFFER_LAPSED ||
                        m_ePhase == Phase::WAITING_FOR_CONTINUE;
    p.m_Record.Stopped(bOffer ? OFFER_NOT_TAKEN : "Exit before it was written", true, p.m_Plan);
}

// ---------------------------------------------------------------------------
// The frame of a step

void CReflashControl::Step(int* piInterval)
{
    // A final failure screen stays until the operator exits; the dots stop.
    if (m_ePhase == Phase::HALTED)
        return;

    // Every step first makes sure the unit is still there.
    if (!m_Parts.m_Port.FindUnit())
    {
        Searching(piInterval);
        return;
    }

    CountDown();

    if (!m_Parts.m_bPortOpen)
    {
        OpenFoundPort(piInterval);
        return;
    }

    if (m_Completion.TakeLeavePage())
        m_Parts.m_Port.Send(CMD_DONE);

    // Each phase names the phase that follows; one that goes on at once
    // hands it the rest of this step.
    for (;;)
    {
        const PhaseStep next = Dispatch(piInterval);
        if (next.ePhase != m_ePhase)
            Enter(m_ePhase, next.ePhase);
        m_ePhase = next.ePhase;
        if (!next.bNow || m_ePhase == Phase::HALTED)
            return;
    }
}

PhaseStep CReflashControl::Dispatch(int* piInterval)
{
    switch (m_ePhase)
    {
    case Phase::SERVER_CHECK:
        return m_ServerCheck.Step(piInterval);
    case Phase::HANDSHAKE:
    case Phase::READING_VERSIONS:
    case Phase::UP_TO_DATE:
        if (!m_pVersions)
            m_pVersions.reset(new CVersionsPhase(&m_Parts, &m_Completion));
        return m_pVersions->Step(m_ePhase, piInterval);
    case Phase::OFFERED:
    case Phase::OFFER_LAPSED:
    case Phase::WAITING_FOR_CONTINUE:
        if (!m_pVersions)
            m_pVersions.reset(new CVersionsPhase(&m_Parts, &m_Completion));
        if (!m_pOffer)
            m_pOffer.reset(new COfferPhase(&m_Parts, m_pVersions.get()));
        return m_pOffer->Step(m_ePhase, piInterval);
    case Phase::LINK_TEST:
        if (!m_pLinkTest)
            m_pLinkTest.reset(new CLinkTestPhase(&m_Parts));
        return m_pLinkTest->Step(piInterval);
    case Phase::PROGRAMMING:
        return Programming(piInterval);
    case Phase::SEARCHING:
    case Phase::HALTED:
        break;
    }
    // The frame leaves these phases before the dispatch: reaching one here
    // is a fault of the controller, said in the log, never a silent hang.
    m_Parts.m_pView->AppendLog("*** Internal error: step in phase " + std::to_string(static_cast<int>(m_ePhase)) +
                               " ***\n");
    return m_Parts.EndStep(Phase::SERVER_CHECK, piInterval);
}

PhaseStep CReflashControl::Programming(int* piInterval)
{
    // Sensor Module, LSS Module, Handset: each module its own writer.
    const int iModule = m_Parts.m_Plan.NextModule(m_Parts.m_iUnfinishedModule);
    if (iModule == MODULE_HANDSET)
    {
        if (!m_pHandset)
            m_pHandset.reset(new CHandsetWritePhase(&m_Parts, &m_Completion));
        return m_pHandset->Step(piInterval);
    }
    if (!m_pModule || m_pModule->GetModule() != iModule)
        m_pModule.reset(new CModuleWritePhase(&m_Parts, &m_Completion, iModule));
    return m_pModule->Step(piInterval);
}

void CReflashControl::Enter(Phase eFrom, Phase eTo)
{
    switch (eTo)
    {
    case Phase::SERVER_CHECK:
        DropPhases();
        break;
    case Phase::HANDSHAKE:
        // A new handshake counts its attempts afresh; after "up to date" a
        // version reply still coming in goes on being decoded.
        m_pOffer.reset();
        m_pVersions.reset(new CVersionsPhase(&m_Parts, &m_Completion,
                                             eFrom == Phase::UP_TO_DATE && m_pVersions ? m_pVersions->TakeReply()
                                                                                      : CVersionReply()));
        break;
    case Phase::OFFERED:
        m_pOffer.reset();
        break;
    case Phase::LINK_TEST:
        m_pLinkTest.reset();
        break;
    case Phase::PROGRAMMING:
        m_pModule.reset();
        m_pHandset.reset();
        break;
    default:
        break;
    }
}

void CReflashControl::DropPhases()
{
    m_pOffer.reset();
    m_pVersions.reset();
    m_pLinkTest.reset();
    m_pModule.reset();
    m_pHandset.reset();
}

void CReflashControl::Searching(int* piInterval)
{
    CWorkflowParts& p = m_Parts;
    const bool bNewSearch = m_ePhase != Phase::SEARCHING;
    // A cable pulled during a write is seen at once when the port vanishes;
    // a silence already told is not told twice.
    const int iInterrupted = bNewSearch ? GetModuleWritten() : -1;
    const bool bToldSilent = iInterrupted == MODULE_HANDSET ? m_pHandset->IsUnitSilent()
                             : iInterrupted >= 0            ? m_pModule->IsUnitSilent()
                                                            : false;
    if (iInterrupted >= 0 && !bToldSilent)
        p.TellInterrupted(iInterrupted);
    if (bNewSearch)
    {
        // What the server was asked for this unit may not fit the unit found
        // next: the phase asks again once it is back.
        p.DropServerOp();
        m_eFoundPhase = PhaseOnceFound(iInterrupted);
        m_ePhase = Phase::SEARCHING;
        p.m_Record.GetVisit().m_bLost = true;
        p.m_Written.m_bConfirmed = false;
        // Nothing is written while the unit is searched for; once found,
        // its update starts again from the server check, not where the
        // silence was told.
        p.EndTimeLeft();
        if (m_pHandset)
            m_pHandset->ForgetSilence();
    }
    // A unit known only by its boot loader cannot be told from the next
    // one once the cable was pulled: its versions go unconfirmed.
    if (p.m_Written.m_bConfirmDue && p.m_Written.m_strSerial.empty())
        m_Completion.NotConfirmed("the unit was disconnected");
    // However the port was lost (a failed read, or closed from outside, as
    // the window's watchdog does), the port the search finds is closed
    // again and must be reopened before the phases use it.
    p.m_bPortOpen = false;
    // Each cable the search sees come or go is named in the log.
    const std::string strPortNews = p.m_Port.TakePortNews();
    if (!strPortNews.empty())
        p.m_pView->AppendLog(strPortNews);
    p.m_Screens.Connecting(p.m_Port.GetSearchProgress(), bNewSearch, !p.m_strSettingsProblem.empty());
    ReportPortFailure();
    p.EndStep(m_ePhase, piInterval);
}

CReflashControl::Phase CReflashControl::PhaseOnceFound(int iInterrupted)
{
    CWorkflowParts& p = m_Parts;
    // The server check and the handshake go on where they were. The Handset's
    // boot loader, once asked for, takes only its own commands: its writing
    // goes on too.
    if (m_ePhase == Phase::SERVER_CHECK || m_ePhase == Phase::HANDSHAKE ||
        (m_ePhase == Phase::PROGRAMMING && p.m_Plan.NextModule(p.m_iUnfinishedModule) == MODULE_HANDSET))
        return m_ePhase;
    // Any later phase starts clean: the unit may have been switched off or
    // changed while it was away, its LSS Module out of reflash mode, and its
    // application would take a module's sub-blocks for commands. Nothing but
    // the search's pings, the server check and the handshake reaches it
    // before the LSS Module is in reflash mode again.
    if (iInterrupted >= 0)
        p.m_pView->AppendLog(std::string("*** ") + CWorkflowParts::ModuleName(iInterrupted) +
                             " reprogramming failed (lost comms) ***\n");
    p.m_Record.Stopped("writing did not complete: the unit stopped answering", false, p.m_Plan);
    p.ResetUpdate();
    DropPhases();
    return Phase::SERVER_CHECK;
}

void CReflashControl::OpenFoundPort(int* piInterval)
{
    CWorkflowParts& p = m_Parts;
    // The search closes the port it found; it is opened again for the work.
    if (p.m_Port.Reopen())
    {
        p.m_pView->AppendLog("Port ");
        p.m_pView->AppendLog(std::to_string(p.m_Port.GetComNumber()));
        p.m_pView->AppendLog(" opened\n");
        p.m_bPortOpen = true;
        if (m_ePhase == Phase::SEARCHING)
            m_ePhase = m_eFoundPhase;
        else if (m_ePhase == Phase::OFFERED)
            m_ePhase = Phase::OFFER_LAPSED;
        p.m_Screens.CheckingForUpdates();
        p.m_Countdown.Set(SERVER_TIMEOUT_MS, *piInterval);
        p.m_pView->ClearCause();
        return;
    }
    // Reopen marked the unit lost: the next step searches again.
    p.m_pView->AppendLog("Error - Port connection failed.\n");
    ReportPortFailure();
    p.EndStep(m_ePhase, piInterval);
}

void CReflashControl::ReportPortFailure()
{
    const std::string strFailure = m_Parts.m_Port.TakeOpenFailure();
    if (!strFailure.empty())
        m_Parts.m_pView->ShowCause("Port " + strFailure);
}

void CReflashControl::CountDown()
{
    CWorkflowParts& p = m_Parts;
    // A step that only moved the server on is not counted: the phase's
    // countdown bounds the phase as its attempts go, each attempt is bounded
    // by the server's own deadlines.
    if (p.m_Session.m_bServerWaitStep)
    {
        p.m_Session.m_bServerWaitStep = false;
        p.m_Port.SetIdleReadSpacing(0);
        return;
    }
    // Reads every few milliseconds would reach the lost-link limit in 1.5 s.
    const bool bTransferPace = p.m_Countdown.CountStep(CClock::NowMs(), FAST_INTERVAL_MS);
    p.m_Port.SetIdleReadSpacing(bTransferPace ? FAST_INTERVAL_MS : 0);
}

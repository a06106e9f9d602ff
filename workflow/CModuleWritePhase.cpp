#include "workflow/CModuleWritePhase.h"

#include "output/COperatorView.h"
#include "workflow/CCompletion.h"
#include "workflow/CWorkflowParts.h"
#include "workflow/ControlConstants.h"

CModuleWritePhase::CModuleWritePhase(CWorkflowParts* pParts, CCompletion* pCompletion, int iModule)
    : m_pParts(pParts)
    , m_pCompletion(pCompletion)
    , m_iModule(iModule)
    , m_eState(State::DOWNLOAD)
    , m_bUnitSilent(false)
    , m_Download(pParts, iModule)
{
}

CModuleWritePhase::~CModuleWritePhase() = default;

PhaseStep CModuleWritePhase::Step(int* piInterval)
{
    switch (m_eState)
    {
    case State::DOWNLOAD:
        return Download(piInterval);
    case State::TRANSFER:
        return Transfer(piInterval);
    case State::END_WAIT:
        break;
    }
    return EndWait(piInterval);
}

PhaseStep CModuleWritePhase::Download(int* piInterval)
{
    PhaseStep step{WorkflowPhase::PROGRAMMING, false};
    // The operator asked to exit while the module before was written: this
    // one is not begun, and the window closes now.
    if (m_pParts->ExitBeforeModule(piInterval, &step))
        return step;
    if (!m_Download.Fetch(piInterval, &step))
        return step;
    Start(piInterval);
    return m_pParts->EndStep(WorkflowPhase::PROGRAMMING, piInterval);
}

void CModuleWritePhase::Start(int* piInterval)
{
    CWorkflowParts& p = *m_pParts;
    const bool bSensor = m_iModule == MODULE_SENSOR;
    p.m_pView->SetInstruction(CWorkflowParts::WritingInstruction(m_iModule));
    // Closing the tool now would leave the module half written.
    p.m_bExitAllowed = false;
    p.ShowTimeLeft();
    m_Download.LoadImage();
    m_eState = State::TRANSFER;
    p.m_iUnfinishedModule = m_iModule;
    p.m_Record.Part(m_iModule, CPartOutcome::WRITING, std::string());
    if (bSensor)
        p.m_Reflash.StartSensorModule(p.m_Port, p.m_pView);
    else
        p.m_Reflash.StartLssModule(p.m_Port, p.m_pView);
    m_Progress.Start(p.m_Reflash.GetBlocksDone());
    p.SetTransferPace(piInterval);
    p.m_pView->SetProgress(0);
    if (bSensor)
        p.m_Countdown.Set(SENSOR_TRANSFER_TIMEOUT_MS, FAST_INTERVAL_MS);
    else
        p.m_Countdown.SetSteps(LSS_TRANSFER_STEPS);
    p.m_pView->SetActivity("Programming");
    p.m_pView->SetHelp(DO_NOT_DISCONNECT);
}

PhaseStep CModuleWritePhase::Transfer(int* piInterval)
{
    CWorkflowParts& p = *m_pParts;
    const bool bSensor = m_iModule == MODULE_SENSOR;
    if (p.m_Countdown.IsOver() || m_Progress.IsStalled(p.m_Reflash.GetBlocksDone(), NO_PROGRESS_MS))
    {
        p.m_pView->AppendLog(bSensor ? "*** Sensor Module reprogramming failed (timeout) ***\n"
                                     : "*** LSS Module reprogramming failed (timeout) ***\n");
        return p.EndStep(p.Abandon(), piInterval);
    }
    m_bUnitSilent = p.WatchSilence(m_iModule, m_bUnitSilent);
    if (!m_bUnitSilent)
        p.ShowTimeLeft();
    if (!p.m_Reflash.TransferStep(p.m_Port, p.m_pView, &p.m_bPortOpen))
    {
        p.SetTransferPace(piInterval);
        return p.EndStep(WorkflowPhase::PROGRAMMING, piInterval);
    }
    m_eState = State::END_WAIT;
    p.m_pView->SetActivity("(finishing)");
    p.m_pView->SetProgress(PROGRESS_FULL);
    *piInterval = NORMAL_INTERVAL_MS;
    p.m_Countdown.SetSteps(COMPLETION_WAIT_STEPS);
    // The LSS Module reboots the unit; the Handset's wait begins with one long step.
    if (!bSensor && p.m_Plan.m_abWrite[MODULE_HANDSET])
        *piInterval = LSS_REBOOT_INTERVAL_MS;
    return p.EndStep(WorkflowPhase::PROGRAMMING, piInterval);
}

PhaseStep CModuleWritePhase::EndWait(int* piInterval)
{
    CWorkflowParts& p = *m_pParts;
    const bool bSensor = m_iModule == MODULE_SENSOR;
    if (p.m_Countdown.IsOver())
    {
        p.m_pView->AppendLog(bSensor ? "*** Sensor Module reprogramming failed (lost comms) ***\n"
                                     : "*** LSS Module reprogramming failed (lost comms) ***\n");
        return p.EndStep(p.Abandon(), piInterval);
    }
    *piInterval = NORMAL_INTERVAL_MS;
    char acReply[20];
    const int iRead = p.ReadUnit(acReply, sizeof(acReply));
    // The module reports its end with "l\r" (Sensor Module) or "b\r" (LSS Module).
    if (!FindFrom(acReply, iRead, bSensor ? 'l' : 'b', bSensor ? "l\r" : "b\r"))
        return p.EndStep(WorkflowPhase::PROGRAMMING, piInterval);
    p.m_iUnfinishedModule = -1;
    p.m_Plan.m_abWrite[m_iModule] = false;
    m_pCompletion->NoteWritten(m_iModule);
    if (bSensor)
        p.m_pView->SetSensorHeading("Sensor Module ... reprogramming complete");
    else
        p.m_pView->SetLssHeading("LSS Module ... reprogramming complete");

    if (!bSensor && p.m_Plan.m_abWrite[MODULE_SENSOR])
    {
        // The LSS Module was programmed again first. Its end restarts it out
        // of reflash mode, which the Sensor Module needs: the Sensor Module
        // follows in a new cycle that puts the LSS Module back ("**F").
        p.m_pView->AppendLog("LSS Module programmed again first; the Sensor Module follows after a new check\n");
        return p.EndStep(p.Abandon(), piInterval);
    }
    // The next module, if any, is the next writer's.
    if (p.m_Plan.Any())
        return p.EndStep(WorkflowPhase::PROGRAMMING, piInterval);
    const WorkflowPhase eNext = m_pCompletion->Complete();
    m_pCompletion->LeavePageAtNextStep();
    return p.EndStep(eNext, piInterval);
}

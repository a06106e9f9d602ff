#include "workflow/CLinkTestPhase.h"

#include "output/COperatorView.h"
#include "workflow/CWorkflowParts.h"
#include "workflow/ControlConstants.h"

#include <string>

CLinkTestPhase::CLinkTestPhase(CWorkflowParts* pParts)
    : m_pParts(pParts)
    , m_eState(State::START)
{
}

CLinkTestPhase::~CLinkTestPhase() = default;

PhaseStep CLinkTestPhase::Step(int* piInterval)
{
    switch (m_eState)
    {
    case State::START:
        return Start(piInterval);
    case State::RUNNING:
        return Run(piInterval);
    case State::PASSED:
        break;
    }
    return Passed(piInterval);
}

PhaseStep CLinkTestPhase::Start(int* piInterval)
{
    CWorkflowParts& p = *m_pParts;
    p.m_pView->SetInstruction("Beamlink testing in progress");
    m_eState = State::RUNNING;
    p.m_Reflash.StartLinkTest(p.m_Port, p.m_pView);
    p.m_pView->SetProgress(0);
    p.SetTransferPace(piInterval);
    p.m_Countdown.SetSteps(LINK_TEST_STEPS);
    p.m_pView->SetActivity("Testing");
    p.m_pView->SetHelp("Please wait while the Beamlink connection is tested.\nSoftware updates will follow if "
                       "successful.\n***DO NOT DISCONNECT***");
    return p.EndStep(WorkflowPhase::LINK_TEST, piInterval);
}

PhaseStep CLinkTestPhase::Run(int* piInterval)
{
    CWorkflowParts& p = *m_pParts;
    if (p.m_Countdown.IsOver())
    {
        p.m_pView->AppendLog("*** Beamlink test failed (timeout) ***\n");
        const std::string strReason = "> Beamlink test failed through lack of activity.\n";
        p.m_Record.Stopped("Beamlink test failed through lack of activity", true, p.m_Plan);
        p.m_Screens.LinkTestFailed(strReason);
        return p.EndStep(WorkflowPhase::HALTED, piInterval);
    }
    int iGood = 0;
    int iBad = 0;
    p.m_Reflash.GetLinkTestCounts(&iGood, &iBad);
    p.m_pView->SetProgress(iGood + iBad);
    p.m_Reflash.TransferStep(p.m_Port, p.m_pView, &p.m_bPortOpen);
    p.SetTransferPace(piInterval);
    if (iGood + iBad <= LINK_TEST_PACKETS)
        return p.EndStep(WorkflowPhase::LINK_TEST, piInterval);
    m_eState = State::PASSED;
    if (iGood <= LINK_TEST_MIN_GOOD)
    {
        p.m_pView->AppendLog("*** Beamlink test failed (too many errors) ***\n");
        p.m_Record.Stopped("Beamlink test failed. Too many communication errors", true, p.m_Plan);
        p.m_Screens.LinkTestFailed("> Beamlink test failed. Too many communication errors.\n");
        return p.EndStep(WorkflowPhase::HALTED, piInterval);
    }
    p.m_pView->AppendLog("Beamlink test passed - " + std::to_string(iGood * 100 / (iGood + iBad)) + "%\n");
    return p.EndStep(WorkflowPhase::LINK_TEST, piInterval);
}

PhaseStep CLinkTestPhase::Passed(int* piInterval)
{
    CWorkflowParts& p = *m_pParts;
    p.m_pView->SetActivity("(finishing)");
    p.m_pView->SetProgress(PROGRESS_FULL);
    p.m_Countdown.Set(AFTER_LINK_TEST_TIMEOUT_MS, *piInterval);
    return p.EndStep(WorkflowPhase::PROGRAMMING, piInterval);
}

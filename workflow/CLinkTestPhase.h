#ifndef VANTORIX_WORKFLOW_CLINKTESTPHASE_H
#define VANTORIX_WORKFLOW_CLINKTESTPHASE_H

#include "workflow/WorkflowPhase.h"

struct CWorkflowParts;

// The Beamlink test before the first module: 100 test packets, which pass
// with more than 15 good answers. Made afresh for each test.
class CLinkTestPhase
{
public:
    explicit CLinkTestPhase(CWorkflowParts* pParts = nullptr);
    virtual ~CLinkTestPhase();

    PhaseStep Step(int* piInterval);

private:
    enum class State
    {
        START,    // the test is begun at the next step
        RUNNING,  // packets go out and their answers are counted
        PASSED,   // the result is in: the programming follows
    };

    PhaseStep Start(int* piInterval);
    PhaseStep Run(int* piInterval);
    PhaseStep Passed(int* piInterval);

    CWorkflowParts* m_pParts;
    State m_eState;
};

#endif

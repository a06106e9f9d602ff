#ifndef VANTORIX_WORKFLOW_CSERVERCHECKPHASE_H
#define VANTORIX_WORKFLOW_CSERVERCHECKPHASE_H

#include "workflow/WorkflowPhase.h"

struct CWorkflowParts;

// The first phase of each unit: log in to the firmware server and find the
// version folder "Latest", within the time-out the port's announcement set.
class CServerCheckPhase
{
public:
    explicit CServerCheckPhase(CWorkflowParts* pParts = nullptr);
    virtual ~CServerCheckPhase();

    PhaseStep Step(int* piInterval);

private:
    // The server refused the login: the settings are to be mended, the workflow ends.
    PhaseStep LoginRefused(int* piInterval);

    CWorkflowParts* m_pParts;
};

#endif

#ifndef VANTORIX_WORKFLOW_CMODULEDOWNLOAD_H
#define VANTORIX_WORKFLOW_CMODULEDOWNLOAD_H

#include "workflow/WorkflowPhase.h"

struct CWorkflowParts;

// The file of the module about to be written: fetched from the server just
// before its module (a held file answers at once), checked, and its image
// given to the block transfer engine. The first part of each writer's phase.
class CModuleDownload
{
public:
    CModuleDownload(CWorkflowParts* pParts, int iModule);
    virtual ~CModuleDownload();

    // True once the file is in and can be written; otherwise *pStep is how
    // the step ends (waiting on the server, trying again, halted).
    bool Fetch(int* piInterval, PhaseStep* pStep);
    // The engine's image from the downloaded file.
    bool LoadImage();

private:
    CWorkflowParts* m_pParts;
    int m_iModule;
};

#endif

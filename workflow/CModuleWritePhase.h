#ifndef VANTORIX_WORKFLOW_CMODULEWRITEPHASE_H
#define VANTORIX_WORKFLOW_CMODULEWRITEPHASE_H

#include "workflow/CModuleDownload.h"
#include "workflow/CProgressWatch.h"
#include "workflow/WorkflowPhase.h"

class CCompletion;
struct CWorkflowParts;

// The writing of the Sensor Module or the LSS Module through the LSS
// Module's block path: its file downloaded, the transfer started, every
// block sent, then the module's own end report awaited. Made afresh for
// each module.
class CModuleWritePhase
{
public:
    CModuleWritePhase(CWorkflowParts* pParts, CCompletion* pCompletion, int iModule);
    virtual ~CModuleWritePhase();

    PhaseStep Step(int* piInterval);

    int GetModule() const { return m_iModule; }
    // Its transfer has begun and its end is not yet reported.
    bool IsWriting() const { return m_eState == State::TRANSFER || m_eState == State::END_WAIT; }
    // The operator was told that the unit went silent.
    bool IsUnitSilent() const { return m_bUnitSilent; }

private:
    enum class State
    {
        DOWNLOAD,  // the module's file fetched and checked, then the transfer started
        TRANSFER,  // blocks sent until the last is written
        END_WAIT,  // the module's end report ("l\r" or "b\r") awaited
    };

    PhaseStep Download(int* piInterval);
    void Start(int* piInterval);
    PhaseStep Transfer(int* piInterval);
    PhaseStep EndWait(int* piInterval);

    CWorkflowParts* m_pParts;
    CCompletion* m_pCompletion;
    int m_iModule;
    State m_eState;
    bool m_bUnitSilent;
    CModuleDownload m_Download;
    CProgressWatch m_Progress;
};

#endif

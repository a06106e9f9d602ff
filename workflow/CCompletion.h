#ifndef VANTORIX_WORKFLOW_CCOMPLETION_H
#define VANTORIX_WORKFLOW_CCOMPLETION_H

#include "records/UnitVersions.h"
#include "workflow/WorkflowPhase.h"

#include <string>

struct CWorkflowParts;

// The end of an update: the unit's clock set, the unit's versions read back
// while the screen says they are being checked, and "Programming complete"
// only once every part written reports its new version; then the workflow is
// ready for the next unit.
class CCompletion
{
public:
    explicit CCompletion(CWorkflowParts* pParts = nullptr);
    virtual ~CCompletion();

    // A module reported its end: the version written to it is remembered.
    void NoteWritten(int iModule);
    // The last module is done: the phase that reads the versions back.
    WorkflowPhase Complete();
    // The unit is told to leave its reflash page at the step after the clock,
    // which comes a second later, instead of the step sleeping for that second.
    void LeavePageAtNextStep() { m_bLeavePageDue = true; }
    // True once when that step has come.
    bool TakeLeavePage()
    {
        const bool bDue = m_bLeavePageDue;
        m_bLeavePageDue = false;
        return bDue;
    }
    // The versions of the reply after the update; false when a module still
    // reports another version (the workflow then ends with it named).
    bool Confirm(const UnitVersions& versions);
    // The versions were not read back (strCause says why): nothing is
    // confirmed, the screen and the history say so.
    void NotConfirmed(const std::string& strCause);

private:
    void SendClock();
    // "Programming complete", with what was skipped named on it and in the log.
    void ShowComplete(const std::string& strSkipped);

    CWorkflowParts* m_pParts;
    bool m_bLeavePageDue;
};

#endif

#ifndef VANTORIX_WORKFLOW_CCOMPLETION_H
#define VANTORIX_WORKFLOW_CCOMPLETION_H

#include "records/UnitVersions.h"

struct CWorkflowParts;

// The end of an update: the unit's clock set, "Programming complete", the
// workflow ready for the next unit; and, at the next version reply of the
// same unit, the versions written compared with what it reports.
class CCompletion
{
public:
    explicit CCompletion(CWorkflowParts* pParts = nullptr);
    virtual ~CCompletion();

    // A module reported its end: the version written to it is remembered.
    void NoteWritten(int iModule);
    // The last module is done.
    void Complete();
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

private:
    void SendClock();
    // The completion screen and log name what was skipped.
    void ReportSkipped();

    CWorkflowParts* m_pParts;
    bool m_bLeavePageDue;
};

#endif

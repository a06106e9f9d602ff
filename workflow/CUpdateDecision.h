#ifndef VANTORIX_WORKFLOW_CUPDATEDECISION_H
#define VANTORIX_WORKFLOW_CUPDATEDECISION_H

#include "records/UnitVersions.h"
#include "workflow/WorkflowPhase.h"

struct CWorkflowParts;

// The decision on a version reply: the server's catalogue fetched for the
// unit's versions (over as many steps as it takes), what to write set in the
// plan with the headings and the parts that cannot be written, and the offer,
// "up to date" or the catalogue's refusal shown.
class CUpdateDecision
{
public:
    explicit CUpdateDecision(CWorkflowParts* pParts);
    virtual ~CUpdateDecision();

    // A version reply to decide on: its catalogue is fetched from now on.
    PhaseStep Decide(WorkflowPhase ePhase, int* piInterval, const UnitVersions& versions);
    // The catalogue for the versions of the last reply, moved on in ePhase.
    PhaseStep Step(WorkflowPhase ePhase, int* piInterval);

private:
    // abOffered: the catalogue's offer for each module.
    void ApplyDecision(const UnitVersions& versions, const bool* abOffered);
    // An offered update that cannot be done is remembered with its cause.
    void NoteSkipped(int iModule, const char* pszCause);
    // A catalogue fetch that has kept failing for VERSIONS_TIMEOUT_MS since
    // its first failure ends on the server problem screen (true).
    bool CatalogueFailed();

    CWorkflowParts* m_pParts;
    // What the catalogue is asked about.
    UnitVersions m_Versions;
    // Clock time of the first of the catalogue fetches failing in a row; -1 none.
    long long m_llFailMs;
};

#endif

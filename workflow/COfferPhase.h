#ifndef VANTORIX_WORKFLOW_COFFERPHASE_H
#define VANTORIX_WORKFLOW_COFFERPHASE_H

#include "workflow/WorkflowPhase.h"

#include <string>

class CVersionsPhase;
struct CWorkflowParts;

// The update offered: the reflash page requested until the unit shows it
// (its answer taken from the one receive buffer, while the unit's versions
// are still read there), then CONTINUE on the Handset awaited. Made afresh
// for each offer.
class COfferPhase
{
public:
    COfferPhase(CWorkflowParts* pParts, CVersionsPhase* pVersions);
    virtual ~COfferPhase();

    // A step of OFFERED, OFFER_LAPSED or WAITING_FOR_CONTINUE.
    PhaseStep Step(WorkflowPhase ePhase, int* piInterval);

    // The time left of a wait, "1 min 58 s" or "40 s".
    static std::string CountdownText(int iMs);

private:
    PhaseStep PageWait(WorkflowPhase ePhase, int* piInterval);
    PhaseStep ContinueWait(int* piInterval);
    // The reflash page's answer; true when it shows the page.
    bool AcknowledgePage(int* piInterval);

    CWorkflowParts* m_pParts;
    CVersionsPhase* m_pVersions;
};

#endif

#ifndef VANTORIX_WORKFLOW_CVERSIONSPHASE_H
#define VANTORIX_WORKFLOW_CVERSIONSPHASE_H

#include "records/UnitVersions.h"
#include "workflow/CBootLoaderSearch.h"
#include "workflow/CUpdateDecision.h"
#include "workflow/CVersionReply.h"
#include "workflow/WorkflowPhase.h"

#include <string>
#include <utility>

class CCompletion;
struct CWorkflowParts;

// The unit's versions: the handshake that puts the LSS Module into reflash
// mode, the version requests, the replies decoded as they arrive from the
// one receive buffer, then the update decision on the server's catalogue, or
// the search of the server's folders for a Handset that answers from its
// boot loader. Made afresh for each handshake; while an offer waits for the
// reflash page it goes on reading the versions for the offer.
class CVersionsPhase
{
public:
    // A version reply still coming in from the cycle before (the unit was up
    // to date) goes on being decoded, so that none of its bytes starts a reply.
    CVersionsPhase(CWorkflowParts* pParts, CCompletion* pCompletion, CVersionReply reply = CVersionReply());
    virtual ~CVersionsPhase();

    // A step of HANDSHAKE, READING_VERSIONS or UP_TO_DATE.
    PhaseStep Step(WorkflowPhase ePhase, int* piInterval);

    // For the phases after the offer (ePhase): a version request when one is
    // due, the reading of the replies (each shows the versions and restarts
    // the time-out), and the boot loader's version being looked up.
    void RequestVersions();
    PhaseStep ReadVersions(WorkflowPhase ePhase, int* piInterval);
    bool IsLookingUpBootLoader() const { return m_BootLoader.IsUnderWay(); }
    PhaseStep LookUpBootLoader(WorkflowPhase ePhase, int* piInterval) { return m_BootLoader.Step(ePhase, piInterval); }
    bool IsReplyOpen() const { return m_Reply.IsOpen(); }
    void CloseReply() { m_Reply = CVersionReply(); }
    CVersionReply TakeReply() { return std::move(m_Reply); }

private:
    PhaseStep Handshake(int* piInterval);
    PhaseStep UpToDate(int* piInterval);
    PhaseStep Reading(int* piInterval);
    PhaseStep ContinueReply(WorkflowPhase ePhase, int* piInterval, bool bBytesArrived);
    PhaseStep Evaluate(WorkflowPhase ePhase, int* piInterval, const UnitVersions& versions);

    CWorkflowParts* m_pParts;
    CCompletion* m_pCompletion;
    // Handshake attempts of this handshake.
    int m_iHandshakeAttempts;
    // Steps toward the next version request: one every fourth step once the
    // first has gone out.
    int m_iRequestSteps;
    CVersionReply m_Reply;
    CUpdateDecision m_Decision;
    CBootLoaderSearch m_BootLoader;
};

#endif

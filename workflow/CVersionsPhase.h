#ifndef VANTORIX_WORKFLOW_CVERSIONSPHASE_H
#define VANTORIX_WORKFLOW_CVERSIONSPHASE_H

#include "records/UnitVersions.h"
#include "workflow/CVersionReply.h"
#include "workflow/WorkflowPhase.h"

#include <string>
#include <utility>

class CCompletion;
struct CWorkflowParts;

// The unit's versions: the handshake that puts the LSS Module into reflash
// mode, the version requests, the replies decoded as they arrive, the update
// decision on the server's catalogue, and the search of the server's folders
// for a Handset that answers from its boot loader. Made afresh for each
// handshake; while an offer waits for the reflash page it goes on reading
// the versions for the offer.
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
    bool IsLookingUpBootLoader() const;
    PhaseStep LookUpBootLoader(WorkflowPhase ePhase, int* piInterval);
    bool IsReplyOpen() const { return m_Reply.IsOpen(); }
    void CloseReply() { m_Reply = CVersionReply(); }
    CVersionReply TakeReply() { return std::move(m_Reply); }

private:
    PhaseStep Handshake(int* piInterval);
    PhaseStep UpToDate(int* piInterval);
    PhaseStep Reading(int* piInterval);
    PhaseStep ContinueReply(WorkflowPhase ePhase, int* piInterval, bool bBytesArrived);
    PhaseStep Evaluate(WorkflowPhase ePhase, int* piInterval, const UnitVersions& versions);
    PhaseStep CatalogueStep(WorkflowPhase ePhase, int* piInterval);
    void ApplyDecision(const UnitVersions& versions, bool bHandset, bool bLss, bool bSensor);
    // An offered update that cannot be done is remembered with its cause.
    void NoteSkipped(int iModule, const char* pszCause);
    PhaseStep HandleBootRecord(WorkflowPhase ePhase, int* piInterval, int iPos);
    // A catalogue fetch that has kept failing for VERSIONS_TIMEOUT_MS since
    // its first failure ends on the server problem screen (true).
    bool CatalogueFailed();
    // The boot loader's version was not found in directory iSearched; once
    // every directory has been searched the operator is told and the
    // workflow ends (true).
    bool BootVersionNotFound(int iSearched, const std::string& strVersion);

    CWorkflowParts* m_pParts;
    CCompletion* m_pCompletion;
    // Handshake attempts of this handshake.
    int m_iHandshakeAttempts;
    // Steps toward the next version request: one every fourth step once the
    // first has gone out.
    int m_iRequestSteps;
    CVersionReply m_Reply;
};

#endif

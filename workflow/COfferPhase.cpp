#include "workflow/COfferPhase.h"

#include "output/COperatorView.h"
#include "workflow/CVersionsPhase.h"
#include "workflow/CWorkflowParts.h"
#include "workflow/ControlConstants.h"

#include <algorithm>
#include <cstring>
#include <string>

COfferPhase::COfferPhase(CWorkflowParts* pParts, CVersionsPhase* pVersions)
    : m_pParts(pParts)
    , m_pVersions(pVersions)
{
}

COfferPhase::~COfferPhase() = default;

std::string COfferPhase::CountdownText(int iMs)
{
    const int iSeconds = std::max(0, iMs) / 1000;
    if (iSeconds < 60)
        return std::to_string(iSeconds) + " s";
    return std::to_string(iSeconds / 60) + " min " + std::to_string(iSeconds % 60) + " s";
}

PhaseStep COfferPhase::Step(WorkflowPhase ePhase, int* piInterval)
{
    if (ePhase == WorkflowPhase::WAITING_FOR_CONTINUE)
        return ContinueWait(piInterval);
    return PageWait(ePhase, piInterval);
}

PhaseStep COfferPhase::PageWait(WorkflowPhase ePhase, int* piInterval)
{
    CWorkflowParts& p = *m_pParts;
    // A boot loader's record seen meanwhile is being looked up on the server.
    if (m_pVersions->IsLookingUpBootLoader())
        return m_pVersions->LookUpBootLoader(ePhase, piInterval);
    // The page not shown in time: "Checking for updates", where the page's
    // answer is still taken but no more requests go out.
    if (p.m_Countdown.IsOver())
    {
        p.m_Screens.CheckingForUpdates();
        p.m_Countdown.Set(SERVER_TIMEOUT_MS, *piInterval);
        p.m_pView->HideVersions();
        return CWorkflowParts::Return(WorkflowPhase::OFFER_LAPSED);
    }
    // What the unit sent is read first, the page's answer and the version
    // replies from the one receive buffer; only then do requests go out,
    // whose sending throws away what is still waiting.
    if (AcknowledgePage(piInterval))
    {
        // The versions are no longer read: a reply under way is left.
        m_pVersions->CloseReply();
        return CWorkflowParts::GoOn(p.m_Session.m_bContinuePressed ? WorkflowPhase::LINK_TEST
                                                                  : WorkflowPhase::WAITING_FOR_CONTINUE);
    }
    if (!p.m_bPortOpen)
        return p.EndStep(ePhase, piInterval);
    // The unit's versions are still read: every reply restarts the time-out.
    const PhaseStep next = m_pVersions->ReadVersions(ePhase, piInterval);
    if (next.ePhase != ePhase || !p.m_bPortOpen || p.m_Session.m_eServerOp != CUnitSession::ServerOp::NONE)
        return next;
    if (ePhase == WorkflowPhase::OFFERED)
    {
        // The first request goes out at once, later ones every eleventh step;
        // none while a version reply is coming in, which it would throw away.
        if (p.m_Pacing.m_iPageRequestSteps >= PAGE_REQUEST_AT && !m_pVersions->IsReplyOpen())
        {
            p.m_pView->AppendLog("Requesting reflash page\n");
            p.m_Port.Send(CMD_REFLASH_PAGE);
            p.m_Pacing.m_iPageRequestSteps = 0;
        }
        else
        {
            ++p.m_Pacing.m_iPageRequestSteps;
        }
        p.m_Reflash.ResetProgress();
    }
    m_pVersions->RequestVersions();
    return next;
}

bool COfferPhase::AcknowledgePage(int* piInterval)
{
    CWorkflowParts& p = *m_pParts;
    // The page's answer is taken out of the one receive buffer; a version
    // reply there stays for the version reading that follows in this step.
    if (!p.m_Port.Poll())
    {
        p.m_bPortOpen = false;
        return false;
    }
    static const char* const ANSWERS[] = {"r^^\r\n", "r^\r\n", "r\r\n"};
    size_t uFirst = std::string::npos;
    size_t uLength = 0;
    bool bContinue = false;
    for (const char* pszAnswer : ANSWERS)
    {
        const size_t uAt = p.m_Port.FindRx(pszAnswer);
        if (uAt < uFirst)
        {
            uFirst = uAt;
            uLength = std::strlen(pszAnswer);
            bContinue = pszAnswer == ANSWERS[0];
        }
    }
    if (uFirst == std::string::npos)
        return false;
    p.m_Port.DropRx(uFirst, uLength);
    if (bContinue)
    {
        // The operator already pressed CONTINUE on the Handset.
        p.m_pView->AppendLog("Resuming...\n");
        p.m_Session.m_bContinuePressed = true;
    }
    else
    {
        p.m_Screens.NewSoftware();
        p.m_Countdown.Set(CONTINUE_TIMEOUT_MS, *piInterval);
    }
    if (p.m_Plan.m_abWrite[MODULE_LSS])
        p.m_Reflash.AddLssShare();
    if (p.m_Plan.m_abWrite[MODULE_SENSOR])
        p.m_Reflash.AddSensorShare();
    if (p.m_Plan.m_abWrite[MODULE_HANDSET])
        p.m_Reflash.AddHandsetShare();
    return true;
}

PhaseStep COfferPhase::ContinueWait(int* piInterval)
{
    CWorkflowParts& p = *m_pParts;
    if (p.m_Countdown.IsOver())
    {
        // Nobody pressed CONTINUE (or DON'T UPDATE was chosen): nothing was
        // written, and the parts offered are not updated.
        p.m_pView->AppendLog("No CONTINUE within " + std::to_string(CONTINUE_TIMEOUT_MS / 1000) +
                             " s: the update was not started\n");
        p.m_Record.Stopped(OFFER_NOT_TAKEN, true, p.m_Plan);
        return p.EndStep(p.Abandon(), piInterval);
    }
    char acReply[20];
    const int iRead = p.ReadUnit(acReply, sizeof(acReply));
    // The unit answers "r^^" once the operator has pressed CONTINUE.
    if (FindFrom(acReply, iRead, 'r', "r^^"))
        p.m_Session.m_bContinuePressed = true;
    p.m_Port.Send(CMD_REFLASH_PAGE);
    if (p.m_Session.m_bContinuePressed)
        p.m_pView->SetWritingNote("");
    else
        p.m_pView->SetWritingNote("CONTINUE awaited: " + CountdownText(p.m_Countdown.GetSteps() * *piInterval) +
                                  " left, then the update is not started.");
    return p.EndStep(p.m_Session.m_bContinuePressed ? WorkflowPhase::LINK_TEST : WorkflowPhase::WAITING_FOR_CONTINUE,
                     piInterval);
}

#include "workflow/CReflashControl.h"

#include "output/COperatorView.h"
#include "workflow/ControlConstants.h"

#include <cstring>

// ---------------------------------------------------------------------------
// The offer, the reflash page and CONTINUE

CReflashControl::Next CReflashControl::OfferedPhase(int* piInterval)
{
    // A boot loader's record seen meanwhile is being looked up on the server.
    if (m_Session.m_eServerOp == CUnitSession::ServerOp::BOOT_CATALOGUE)
        return BootCatalogueStep(piInterval);
    // The page not shown in time: "Checking for updates", where the page's
    // answer is still taken but no more requests go out.
    if (m_Countdown.IsOver())
    {
        ShowCheckingForUpdates(piInterval);
        m_pView->HideVersions();
        return Return(Phase::OFFER_LAPSED);
    }
    // What the unit sent is read first, the page's answer and the version
    // replies from the one receive buffer; only then do requests go out,
    // whose sending throws away what is still waiting.
    if (AcknowledgePage(piInterval))
    {
        // The versions are no longer read: a reply under way is left.
        CloseVersionReply();
        return GoOn(m_Session.m_bContinuePressed ? Phase::LINK_TEST : Phase::WAITING_FOR_CONTINUE);
    }
    if (!m_bPortOpen)
        return EndStep(m_ePhase, piInterval);
    // The unit's versions are still read: every reply restarts the time-out.
    const Phase eOffer = m_ePhase;
    const Next next = ReadVersions(piInterval);
    if (next.ePhase != eOffer || !m_bPortOpen || m_Session.m_eServerOp != CUnitSession::ServerOp::NONE)
        return next;
    if (eOffer == Phase::OFFERED)
    {
        // The first request goes out at once, later ones every eleventh step;
        // none while a version reply is coming in, which it would throw away.
        if (m_Pacing.m_iPageRequestSteps >= PAGE_REQUEST_AT && !m_Reply.IsOpen())
        {
            m_pView->AppendLog("Requesting reflash page\n");
            m_Port.Send(CMD_REFLASH_PAGE);
            m_Pacing.m_iPageRequestSteps = 0;
        }
        else
        {
            ++m_Pacing.m_iPageRequestSteps;
        }
        m_Reflash.ResetProgress();
    }
    RequestVersions();
    return next;
}

bool CReflashControl::AcknowledgePage(int* piInterval)
{
    // The page's answer is taken out of the one receive buffer; a version
    // reply there stays for the version reading that follows in this step.
    if (!m_Port.Poll())
    {
        m_bPortOpen = false;
        return false;
    }
    static const char* const ANSWERS[] = {"r^^\r\n", "r^\r\n", "r\r\n"};
    size_t uFirst = std::string::npos;
    size_t uLength = 0;
    bool bContinue = false;
    for (const char* pszAnswer : ANSWERS)
    {
        const size_t uAt = m_Port.FindRx(pszAnswer);
        if (uAt < uFirst)
        {
            uFirst = uAt;
            uLength = std::strlen(pszAnswer);
            bContinue = pszAnswer == ANSWERS[0];
        }
    }
    if (uFirst == std::string::npos)
        return false;
    m_Port.DropRx(uFirst, uLength);
    if (bContinue)
    {
        // The operator already pressed CONTINUE on the Handset.
        m_pView->AppendLog("Resuming...\n");
        m_Session.m_bContinuePressed = true;
    }
    else
    {
        ShowNewSoftware(piInterval);
    }
    if (m_Plan.m_abWrite[MODULE_LSS])
        m_Reflash.AddLssShare();
    if (m_Plan.m_abWrite[MODULE_SENSOR])
        m_Reflash.AddSensorShare();
    if (m_Plan.m_abWrite[MODULE_HANDSET])
        m_Reflash.AddHandsetShare();
    return true;
}

CReflashControl::Next CReflashControl::WaitingForContinuePhase(int* piInterval)
{
    if (m_Countdown.IsOver())
        return EndStep(Abandon(piInterval), piInterval);
    char acReply[20];
    const int iRead = ReadUnit(acReply, sizeof(acReply));
    // The unit answers "r^^" once the operator has pressed CONTINUE.
    if (FindFrom(acReply, iRead, 'r', "r^^"))
        m_Session.m_bContinuePressed = true;
    m_Port.Send(CMD_REFLASH_PAGE);
    return EndStep(m_Session.m_bContinuePressed ? Phase::LINK_TEST : Phase::WAITING_FOR_CONTINUE, piInterval);
}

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
    if (m_ePhase == Phase::OFFERED)
    {
        // The first request goes out at once, later ones every eleventh step.
        const int iTaken = m_Pacing.m_iPageRequestSteps++;
        if (iTaken == PAGE_REQUEST_AT)
        {
            m_pView->AppendLog("Requesting reflash page\n");
            m_Port.Send(CMD_REFLASH_PAGE);
            m_Pacing.m_iPageRequestSteps = 0;
        }
        m_Reflash.ResetProgress();
    }
    if (AcknowledgePage(piInterval))
        return GoOn(m_Session.m_bContinuePressed ? Phase::LINK_TEST : Phase::WAITING_FOR_CONTINUE);
    if (!m_bPortOpen)
        return EndStep(m_ePhase, piInterval);
    // The unit's versions are still read: every reply restarts the time-out.
    return PollVersions(piInterval);
}

bool CReflashControl::AcknowledgePage(int* piInterval)
{
    char acReply[20];
    const int iRead = ReadUnit(acReply, sizeof(acReply));
    if (iRead <= 0)
        return false;

    // Only the first "r" of what was read is examined.
    const char* pR = static_cast<const char*>(std::memchr(acReply, 'r', size_t(iRead)));
    if (!pR)
        return false;
    const int iRest = iRead - int(pR - acReply);
    if (iRest > 4 && std::memcmp(pR + 1, "^^\r\n", 4) == 0)
    {
        // The operator already pressed CONTINUE on the Handset.
        m_pView->AppendLog("Resuming...\n");
        m_Session.m_bContinuePressed = true;
    }
    else if ((iRest > 3 && std::memcmp(pR + 1, "^\r\n", 3) == 0) || (iRest > 2 && std::memcmp(pR + 1, "\r\n", 2) == 0))
    {
        ShowNewSoftware(piInterval);
    }
    else
    {
        return false;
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

#include "workflow/CVersionsPhase.h"

#include "output/COperatorView.h"
#include "records/CReplyDecoder.h"
#include "workflow/CCompletion.h"
#include "workflow/CWorkflowParts.h"
#include "workflow/ControlConstants.h"

#include <cstring>

CVersionsPhase::CVersionsPhase(CWorkflowParts* pParts, CCompletion* pCompletion, CVersionReply reply)
    : m_pParts(pParts)
    , m_pCompletion(pCompletion)
    , m_iHandshakeAttempts(0)
    , m_iRequestSteps(0)
    , m_Reply(std::move(reply))
    , m_Decision(pParts)
    , m_BootLoader(pParts)
{
}

CVersionsPhase::~CVersionsPhase() = default;

PhaseStep CVersionsPhase::Step(WorkflowPhase ePhase, int* piInterval)
{
    if (ePhase == WorkflowPhase::HANDSHAKE)
        return Handshake(piInterval);
    if (ePhase == WorkflowPhase::UP_TO_DATE)
        return UpToDate(piInterval);
    return Reading(piInterval);
}

PhaseStep CVersionsPhase::Handshake(int* piInterval)
{
    CWorkflowParts& p = *m_pParts;
    char acReply[5];
    const int iRead = p.ReadUnit(acReply, sizeof(acReply));
    bool bReflashMode = false;
    if (iRead > 0)
    {
        const char* pF = static_cast<const char*>(std::memchr(acReply, 'f', size_t(iRead)));
        if (pF && iRead - int(pF - acReply) > 2)
            bReflashMode = FindFrom(acReply, iRead, 'f', "f\r\n");
    }
    WorkflowPhase eNext = WorkflowPhase::HANDSHAKE;
    if (bReflashMode)
    {
        p.m_pView->AppendLog("*LSS Module in reflash mode*\n");
        p.m_pView->SetProgress(PROGRESS_LSS_REFLASH);
        p.m_Session.m_bLssInReflashMode = true;
        p.m_Countdown.Set(VERSIONS_TIMEOUT_MS, *piInterval);
        m_iRequestSteps = 1;
        eNext = WorkflowPhase::READING_VERSIONS;
    }
    else if (++m_iHandshakeAttempts == HANDSHAKE_ATTEMPTS)
    {
        p.m_pView->AppendLog("***failed to put LSS Module into reflash mode (LSS/SM flash disabled)***\n");
        p.m_Countdown.Set(HANDSHAKE_GIVEN_UP_TIMEOUT_MS, *piInterval);
        m_iRequestSteps = 0;
        eNext = WorkflowPhase::READING_VERSIONS;
    }
    p.m_Port.Send(CMD_LSS_REFLASH);
    return p.EndStep(eNext, piInterval);
}

PhaseStep CVersionsPhase::Reading(int* piInterval)
{
    CWorkflowParts& p = *m_pParts;
    const WorkflowPhase ePhase = WorkflowPhase::READING_VERSIONS;
    // A version reply is being decided on: nothing else until the catalogue is in.
    if (p.m_Session.m_eServerOp == CUnitSession::ServerOp::CATALOGUE)
        return m_Decision.Step(ePhase, piInterval);
    if (p.m_Session.m_eServerOp == CUnitSession::ServerOp::BOOT_CATALOGUE)
        return m_BootLoader.Step(ePhase, piInterval);
    // A Handset that stops answering ends the workflow at once.
    if (p.m_Countdown.IsOver())
    {
        m_pCompletion->NotConfirmed("the unit did not report its versions");
        p.m_pView->SetInstruction(p.m_Session.m_bLssInReflashMode
                                      ? "No response from handset.\nCable problem?\nExit to finish."
                                      : "No response from handset.\nTry again or contact dealer.\nExit to finish.");
        p.m_pView->SetHelp("Check that there is no bright light shining on the LSS Module Beamlink port (any direct "
                           "light can interfere with the technology).");
        p.m_pView->HideProgress();
        p.m_pView->HideVersions();
        p.m_pView->SetHandsetHeading("");
        p.m_pView->SetChanges("");
        return p.EndStep(WorkflowPhase::HALTED, piInterval);
    }
    RequestVersions();
    return ReadVersions(ePhase, piInterval);
}

PhaseStep CVersionsPhase::UpToDate(int* piInterval)
{
    CWorkflowParts& p = *m_pParts;
    // A unit that has confirmed its update keeps "Programming complete",
    // which names what was skipped, while it stays on the cable.
    if (!p.m_Plan.m_strSkipped.empty() && !p.m_Written.m_bConfirmed)
    {
        p.ShowUpdateNotDone(p.m_Plan.m_strSkipped, "Update not done");
        p.m_bExitAllowed = true;
        return p.EndStep(WorkflowPhase::HALTED, piInterval);
    }
    if (!p.m_Written.m_bConfirmed)
    {
        p.m_pView->SetInstruction("Your software is up to date.\nIt is safe to disconnect.\nConnect further units, or Exit");
        p.m_pView->SetHelp(CHelpTexts::UpToDateHelp());
    }
    // The handshake and the version check run again, for the next unit.
    p.m_Session.m_bLssInReflashMode = false;
    return p.EndStep(WorkflowPhase::HANDSHAKE, piInterval);
}

void CVersionsPhase::RequestVersions()
{
    CWorkflowParts& p = *m_pParts;
    // While a reply is coming in, a new request would empty the receive
    // buffer under it, so none is sent.
    if (m_Reply.IsOpen())
        return;
    const int iTaken = m_iRequestSteps++;
    if (iTaken == VERSION_REQUEST_AT)
    {
        p.m_pView->AppendLog("Requesting VANTORIX versions...\n");
        p.m_Port.Send(p.m_Pacing.m_bShortVersionRequestNext ? CMD_VERSION_SHORT : CMD_VERSION_LONG);
        p.m_Pacing.m_bShortVersionRequestNext = !p.m_Pacing.m_bShortVersionRequestNext;
        m_iRequestSteps = VERSION_REQUEST_RESTART;
    }
}

PhaseStep CVersionsPhase::ReadVersions(WorkflowPhase ePhase, int* piInterval)
{
    CWorkflowParts& p = *m_pParts;
    const int iBefore = p.m_Port.GetRxLength();
    if (!p.m_Port.Poll())
    {
        p.m_bPortOpen = false;
        CloseReply();
        return p.EndStep(ePhase, piInterval);
    }
    const bool bBytesArrived = p.m_Port.GetRxLength() > iBefore;

    if (m_Reply.IsOpen())
        return ContinueReply(ePhase, piInterval, bBytesArrived);

    const int iLength = p.m_Port.GetRxLength();
    int iPos = 0;
    char cFound = 0;
    for (; iPos < iLength; ++iPos)
    {
        const char c = p.m_Port.PeekRx(static_cast<unsigned short>(iPos));
        if (c == 'v' || c == 'A' || c == 'B')
        {
            cFound = c;
            break;
        }
    }
    if (cFound == 'v')
    {
        // Bytes before the "v" go with it; the packets follow.
        p.m_Port.TakeRx(nullptr, static_cast<unsigned short>(iPos + 1));
        m_Reply = CVersionReply();
        m_Reply.m_pDecoder.reset(new CReplyDecoder());
        return ContinueReply(ePhase, piInterval, true);
    }
    if (cFound == 'A' || cFound == 'B')
    {
        for (int j = iPos; iLength - j > BOOT_RECORD_LENGTH - 1; ++j)
        {
            const char c = p.m_Port.PeekRx(static_cast<unsigned short>(j));
            if ((c == 'A' || c == 'B') && p.m_Port.PeekRx(static_cast<unsigned short>(j + BOOT_RECORD_LENGTH - 1)) == '\n')
                return m_BootLoader.Found(ePhase, piInterval, j);
        }
    }
    return p.EndStep(ePhase, piInterval);
}

PhaseStep CVersionsPhase::ContinueReply(WorkflowPhase ePhase, int* piInterval, bool bBytesArrived)
{
    CWorkflowParts& p = *m_pParts;
    const int iBefore = p.m_Port.GetRxLength();
    m_Reply.m_pDecoder->Decode(p.m_Port.RxBytes());
    const bool bProgress = bBytesArrived || p.m_Port.GetRxLength() < iBefore;
    m_Reply.m_iIdleSteps = bProgress ? 0 : m_Reply.m_iIdleSteps + 1;

    if (m_Reply.m_pDecoder->IsComplete() && !m_Reply.m_bEvaluated)
    {
        m_Reply.m_bEvaluated = true;
        const UnitVersions versions = *m_Reply.m_pDecoder->GetUnitVersions();
        if (p.m_Port.GetRxLength() == 0)
            CloseReply();
        return Evaluate(ePhase, piInterval, versions);
    }
    // A reply that stops bringing bytes is given up; the requests go on.
    if ((m_Reply.m_bEvaluated && p.m_Port.GetRxLength() == 0) || m_Reply.m_iIdleSteps * *piInterval >= REPLY_IDLE_MS)
        CloseReply();
    return p.EndStep(ePhase, piInterval);
}

PhaseStep CVersionsPhase::Evaluate(WorkflowPhase ePhase, int* piInterval, const UnitVersions& versions)
{
    CWorkflowParts& p = *m_pParts;
    const std::string strSerial = SerialText(versions.aModule[MODULE_HANDSET]);
    if (p.m_Written.m_bConfirmDue)
    {
        if (!m_pCompletion->Confirm(versions))
        {
            p.m_pView->ShowVersions(&versions);
            return p.EndStep(WorkflowPhase::HALTED, piInterval);
        }
    }
    else if (strSerial != p.m_strUnitSerial)
    {
        // Another unit: what was written to the last one is not its concern.
        p.m_Written = CWrittenVersions();
    }
    p.m_strUnitSerial = strSerial;
    if (versions.ucBattery <= LOWEST_BAD_BATTERY)
    {
        p.m_pView->HideVersions();
        p.m_pView->SetHandsetHeading("... VANTORIX battery charge too low.");
        p.m_pView->SetHelp("The VANTORIX is connected, but is showing a low battery charge.\nPlease wait (or Exit).\n");
        p.m_Countdown.Set(VERSIONS_TIMEOUT_MS, *piInterval);
        return p.EndStep(ePhase, piInterval);
    }
    p.m_pView->ShowVersions(&versions);
    // An offer already made stands; the reply only shows the unit is there.
    if (ePhase != WorkflowPhase::READING_VERSIONS)
    {
        p.m_Countdown.Set(VERSIONS_TIMEOUT_MS, *piInterval);
        return p.EndStep(ePhase, piInterval);
    }
    return m_Decision.Decide(ePhase, piInterval, versions);
}

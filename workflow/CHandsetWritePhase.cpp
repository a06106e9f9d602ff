/*
 * Writes the Handset's image as a chain of short steps, with m_eState telling where the next step
 * resumes. After the download the unit is sent into its boot loader and pinged until it answers;
 * then the area is requested and the blocks are transferred. After the transfer the meaning of a
 * ping turns round: silence means the new software has started, while an answer leads back to the
 * area request and another transfer. Success goes on to CCompletion, and a stall or time-out to
 * Abandon.
 */
#include "workflow/CHandsetWritePhase.h"

#include "output/COperatorView.h"
#include "workflow/CCompletion.h"
#include "workflow/CWorkflowParts.h"
#include "workflow/ControlConstants.h"

#include <string>

CHandsetWritePhase::CHandsetWritePhase(CWorkflowParts* pParts, CCompletion* pCompletion)
    : m_pParts(pParts)
    , m_pCompletion(pCompletion)
    , m_eState(State::DOWNLOAD)
    , m_bUnitSilent(false)
    , m_iPingSteps(0)
    , m_iPingRounds(0)
    , m_Download(pParts, MODULE_HANDSET)
{
}

CHandsetWritePhase::~CHandsetWritePhase() = default;

PhaseStep CHandsetWritePhase::Step(int* piInterval)
{
    // The operator asked to exit while the module before was written: the
    // Handset is not begun, and the window closes now.
    PhaseStep step{WorkflowPhase::PROGRAMMING, false};
    if (IsBeforeWriting() && m_pParts->ExitBeforeModule(piInterval, &step))
        return step;
    switch (m_eState)
    {
    case State::DOWNLOAD:
        return Download(piInterval);
    case State::BOOT_WAIT:
    case State::RESTART:
        return BootWait(piInterval);
    case State::START:
    case State::AREA:
        return Begin(piInterval);
    case State::TRANSFER:
        break;
    }
    return Transfer(piInterval);
}

PhaseStep CHandsetWritePhase::Download(int* piInterval)
{
    CWorkflowParts& p = *m_pParts;
    PhaseStep step{WorkflowPhase::PROGRAMMING, false};
    // Fetch is called again at each step until it returns true; until then it has filled in the
    // step to return.
    if (!m_Download.Fetch(piInterval, &step))
        return step;
    p.m_Port.Send(CMD_HANDSET_BOOT);
    p.m_pView->AppendLog("Reboot handset into bootloader...\n");
    p.m_Record.Part(MODULE_HANDSET, CPartOutcome::WRITING, std::string());
    m_Progress.Start(p.m_Reflash.GetBlocksDone());
    m_eState = State::BOOT_WAIT;
    return Ping(piInterval);
}

PhaseStep CHandsetWritePhase::BootWait(int* piInterval)
{
    CWorkflowParts& p = *m_pParts;
    // The stall check applies to BOOT_WAIT alone, because after the transfer silence is the
    // expected end.
    if (m_eState == State::BOOT_WAIT && m_Progress.IsStalled(p.m_Reflash.GetBlocksDone(), NO_PROGRESS_MS))
    {
        // The boot loader never answered its pings.
        p.m_pView->AppendLog("*** Handset reprogramming failed (timeout) ***\n");
        return p.EndStep(p.Abandon(), piInterval);
    }
    return Ping(piInterval);
}

PhaseStep CHandsetWritePhase::Ping(int* piInterval)
{
    CWorkflowParts& p = *m_pParts;
    char acReply[20];
    const int iRead = p.ReadUnit(acReply, sizeof(acReply));
    if (iRead > 0)
    {
        const std::string strReply(acReply, size_t(iRead));
        p.m_pView->AppendLog(strReply);
        if (strReply.find("PING OK\n") != std::string::npos)
        {
            // Before the transfer the boot loader now takes the image; after
            // it, a boot loader still there is asked for its area again.
            m_eState = m_eState == State::BOOT_WAIT ? State::START : State::AREA;
            m_iPingRounds = 0;
            m_iPingSteps = 1;
            return p.EndStep(WorkflowPhase::PROGRAMMING, piInterval);
        }
    }
    // The count is compared before it goes up and restarts at 1. With PING_EVERY_STEPS at 4, the
    // steps after a ping see 1, 2, 3 and 4, and the fourth sends the next one.
    if (m_iPingSteps++ != PING_EVERY_STEPS)
        return p.EndStep(WorkflowPhase::PROGRAMMING, piInterval);
    p.m_Port.Send(CMD_PING);
    m_iPingSteps = 1;
    // Rounds count only in RESTART, and an answer sets them back to 0. With PING_ROUNDS_DONE at 3,
    // the fourth ping in a row without an answer before it ends the phase, in the step that sends
    // it.
    if (m_eState != State::RESTART || m_iPingRounds++ != PING_ROUNDS_DONE)
        return p.EndStep(WorkflowPhase::PROGRAMMING, piInterval);
    return Done(piInterval);
}

PhaseStep CHandsetWritePhase::Begin(int* piInterval)
{
    CWorkflowParts& p = *m_pParts;
    // A return from AREA skips this block, as the image is already loaded; the stall watch,
    // progress bar and countdown below start afresh.
    if (m_eState == State::START)
    {
        p.m_pView->SetInstruction(CWorkflowParts::WritingInstruction(MODULE_HANDSET));
        // Closing the tool now would leave the Handset half written.
        p.m_bExitAllowed = false;
        p.ShowTimeLeft();
        m_Download.LoadImage();
    }
    // The boot loader's answer to the version request picks the area to write.
    p.m_Reflash.RequestVersion(p.m_Port, p.m_pView);
    m_Progress.Start(p.m_Reflash.GetBlocksDone());
    m_eState = State::TRANSFER;
    p.m_pView->SetProgress(0);
    p.SetTransferPace(piInterval);
    // Given in steps, not milliseconds: at the transfer pace the countdown falls by one for every
    // FAST_INTERVAL_MS passed, so late steps do not stretch it.
    p.m_Countdown.SetSteps(HANDSET_TRANSFER_STEPS);
    p.m_pView->SetActivity("Programming");
    p.m_pView->SetHelp(DO_NOT_DISCONNECT);
    return p.EndStep(WorkflowPhase::PROGRAMMING, piInterval);
}

PhaseStep CHandsetWritePhase::Transfer(int* piInterval)
{
    CWorkflowParts& p = *m_pParts;
    // Two limits apply: the countdown bounds the whole transfer, the stall check the time without
    // a new block.
    if (p.m_Countdown.IsOver() || m_Progress.IsStalled(p.m_Reflash.GetBlocksDone(), NO_PROGRESS_MS))
    {
        p.m_pView->AppendLog("*** Handset reprogramming failed (timeout) ***\n");
        return p.EndStep(p.Abandon(), piInterval);
    }
    m_bUnitSilent = p.WatchSilence(MODULE_HANDSET, m_bUnitSilent);
    if (!m_bUnitSilent)
        p.ShowTimeLeft();
    const bool bWritten = p.m_Reflash.TransferStep(p.m_Port, p.m_pView, &p.m_bPortOpen);
    // Asked for again at each step, because CCountdown drops the pace whenever it counts.
    p.SetTransferPace(piInterval);
    // The Handset restarts into its new software; it is done once it stops
    // answering pings.
    if (bWritten)
        m_eState = State::RESTART;
    return p.EndStep(WorkflowPhase::PROGRAMMING, piInterval);
}

PhaseStep CHandsetWritePhase::Done(int* piInterval)
{
    CWorkflowParts& p = *m_pParts;
    p.m_Plan.m_abWrite[MODULE_HANDSET] = false;
    p.m_pView->SetHandsetHeading("Handset ... reprogramming complete");
    // Has to come before Complete, which decides from the versions noted as written whether they
    // must be read back.
    m_pCompletion->NoteWritten(MODULE_HANDSET);
    return p.EndStep(m_pCompletion->Complete(), piInterval);
}

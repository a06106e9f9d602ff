#include "workflow/CReflashControl.h"

#include "output/COperatorView.h"
#include "workflow/ControlConstants.h"

#include <algorithm>
#include <string>

// ---------------------------------------------------------------------------
// The link test and the modules

void CReflashControl::SetTransferPace(int* piInterval)
{
    // No sooner than the awaited reply can be there, then every few
    // milliseconds until it is; never slower than the 100 ms step.
    *piInterval = std::min(std::max(m_Reflash.GetReplyWaitMs(), TRANSFER_INTERVAL_MS), FAST_INTERVAL_MS);
    m_Countdown.SetTransferPace();
}

CReflashControl::Phase CReflashControl::Abandon(int* piInterval)
{
    // The parts still to be written are offered again by themselves.
    HistoryStopped("writing did not complete: the unit stopped answering", false);
    ShowCheckingForUpdates(piInterval);
    m_pView->HideVersions();
    ResetWorkflow();
    CloseVersionReply();
    // A later Handset programming must start with "**H" again, or it would
    // ping a Handset that runs its application for ever.
    m_Pacing.m_iPingSteps = 0;
    m_Pacing.m_iPingRounds = 0;
    return Phase::SERVER_CHECK;
}

CReflashControl::Next CReflashControl::LinkTestPhase(int* piInterval)
{
    if (!m_Module.m_bStarted)
    {
        m_pView->SetInstruction("Beamlink testing in progress");
        m_Module.m_bStarted = true;
        m_Reflash.StartLinkTest(m_Port, m_pView);
        m_pView->SetProgress(0);
        SetTransferPace(piInterval);
        m_Countdown.SetSteps(LINK_TEST_STEPS);
        m_pView->SetActivity("Testing");
        m_pView->SetHelp("Please wait while the Beamlink connection is tested.\nSoftware updates will follow if "
                           "successful.\n***DO NOT DISCONNECT***");
        return EndStep(Phase::LINK_TEST, piInterval);
    }

    if (m_Module.m_bTransferDone)
    {
        m_Module = CModuleInProgress();
        m_Session.m_bLinkTested = true;
        m_pView->SetActivity("(finishing)");
        m_pView->SetProgress(PROGRESS_FULL);
        m_Countdown.Set(AFTER_LINK_TEST_TIMEOUT_MS, *piInterval);
        return EndStep(Phase::PROGRAMMING, piInterval);
    }

    if (m_Countdown.IsOver())
    {
        m_pView->AppendLog("*** Beamlink test failed (timeout) ***\n");
        ShowLinkTestFailed("> Beamlink test failed through lack of activity.\n");
        return EndStep(Phase::HALTED, piInterval);
    }
    int iGood = 0;
    int iBad = 0;
    m_Reflash.GetLinkTestCounts(&iGood, &iBad);
    m_pView->SetProgress(iGood + iBad);
    m_Reflash.TransferStep(m_Port, m_pView, &m_bPortOpen);
    SetTransferPace(piInterval);
    if (iGood + iBad <= LINK_TEST_PACKETS)
        return EndStep(Phase::LINK_TEST, piInterval);
    m_Module.m_bTransferDone = true;
    if (iGood <= LINK_TEST_MIN_GOOD)
    {
        m_pView->AppendLog("*** Beamlink test failed (too many errors) ***\n");
        ShowLinkTestFailed("> Beamlink test failed. Too many communication errors.\n");
        return EndStep(Phase::HALTED, piInterval);
    }
    m_pView->AppendLog("Beamlink test passed - " + std::to_string(iGood * 100 / (iGood + iBad)) + "%\n");
    return EndStep(Phase::LINK_TEST, piInterval);
}

CReflashControl::Next CReflashControl::ProgrammingPhase(int* piInterval)
{
    const int iModule = m_Plan.NextModule(m_iUnfinishedModule);
    // The operator asked to exit while the module before was written: the
    // next one is not begun, and the window closes now.
    if (m_bExitRequested && !m_Module.m_bStarted && m_iUnfinishedModule < 0)
    {
        m_bExitAllowed = true;
        return EndStep(Phase::PROGRAMMING, piInterval);
    }
    // The file is fetched just before its module; a held file answers at once.
    const int iResult = ServerStep(CUnitSession::ServerOp::FIRMWARE, [this, iModule] {
        return m_Server.StartDownloadFirmware(m_bRelease, iModule, static_cast<unsigned short>(m_Session.m_iVersionDir));
    });
    if (iResult == CFirmwareServer::OP_PENDING)
        return WaitOnServer(Phase::PROGRAMMING, piInterval);
    if (iResult == CFirmwareServer::OP_DONE)
    {
        // A file that must not be written is refused before its module hears a command.
        if (!CheckImage(iModule))
            return EndStep(Phase::HALTED, piInterval);
        const Phase eNext = iModule == MODULE_HANDSET ? ProgramHandset(piInterval) : ProgramModule(piInterval, iModule);
        return EndStep(eNext, piInterval);
    }
    if (FirmwareRefused(nullptr))
        return EndStep(Phase::HALTED, piInterval);
    ShowServerCause();
    if (!m_Countdown.IsOver())
        return EndStep(Phase::PROGRAMMING, piInterval);
    if (iModule == MODULE_SENSOR)
        m_pView->SetInstruction("Can't download Sensor Module\nfirmware. Try Again Later.\nExit to finish.");
    else if (iModule == MODULE_LSS)
        m_pView->SetInstruction("Can't download LSS Module\nfirmware. Try Again Later.\nExit to finish.");
    else
        m_pView->SetInstruction("Can't download Handset firmware.\nTry Again Later.\nExit to finish.");
    HistoryStopped(std::string(ModuleName(iModule)) + " firmware could not be downloaded", true);
    ShowServerProblem();
    return EndStep(Phase::HALTED, piInterval);
}

CReflashControl::Phase CReflashControl::ProgramModule(int* piInterval, int iModule)
{
    const bool bSensor = iModule == MODULE_SENSOR;
    if (!m_Module.m_bStarted)
    {
        m_pView->SetInstruction(WritingInstruction(iModule));
        // Closing the tool now would leave the module half written.
        m_bExitAllowed = false;
        ShowTimeLeft();
        LoadModuleImage(iModule);
        m_Module.m_bStarted = true;
        m_iUnfinishedModule = iModule;
        HistoryPart(iModule, CPartOutcome::WRITING, std::string());
        if (bSensor)
            m_Reflash.StartSensorModule(m_Port, m_pView);
        else
            m_Reflash.StartLssModule(m_Port, m_pView);
        StartProgressWatch();
        SetTransferPace(piInterval);
        m_pView->SetProgress(0);
        if (bSensor)
            m_Countdown.Set(SENSOR_TRANSFER_TIMEOUT_MS, FAST_INTERVAL_MS);
        else
            m_Countdown.SetSteps(LSS_TRANSFER_STEPS);
        m_pView->SetActivity("Programming");
        m_pView->SetHelp(DO_NOT_DISCONNECT);
        return Phase::PROGRAMMING;
    }

    if (!m_Module.m_bTransferDone)
    {
        if (m_Countdown.IsOver() || IsStalled())
        {
            m_pView->AppendLog(bSensor ? "*** Sensor Module reprogramming failed (timeout) ***\n"
                                         : "*** LSS Module reprogramming failed (timeout) ***\n");
            return Abandon(piInterval);
        }
        WatchSilence(iModule);
        if (!m_Module.m_bUnitSilent)
            ShowTimeLeft();
        if (!m_Reflash.TransferStep(m_Port, m_pView, &m_bPortOpen))
        {
            SetTransferPace(piInterval);
            return Phase::PROGRAMMING;
        }
        m_Module.m_bTransferDone = true;
        m_pView->SetActivity("(finishing)");
        m_pView->SetProgress(PROGRESS_FULL);
        *piInterval = NORMAL_INTERVAL_MS;
        m_Countdown.SetSteps(COMPLETION_WAIT_STEPS);
        // The LSS Module reboots the unit; the Handset's wait begins with one long step.
        if (!bSensor && m_Plan.m_abWrite[MODULE_HANDSET])
            *piInterval = LSS_REBOOT_INTERVAL_MS;
        return Phase::PROGRAMMING;
    }

    if (m_Countdown.IsOver())
    {
        m_pView->AppendLog(bSensor ? "*** Sensor Module reprogramming failed (lost comms) ***\n"
                                     : "*** LSS Module reprogramming failed (lost comms) ***\n");
        return Abandon(piInterval);
    }
    *piInterval = NORMAL_INTERVAL_MS;
    char acReply[20];
    const int iRead = ReadUnit(acReply, sizeof(acReply));
    // The module reports its end with "l\r" (Sensor Module) or "b\r" (LSS Module).
    if (!FindFrom(acReply, iRead, bSensor ? 'l' : 'b', bSensor ? "l\r" : "b\r"))
        return Phase::PROGRAMMING;
    m_iUnfinishedModule = -1;
    m_Plan.m_abWrite[iModule] = false;
    NoteWritten(iModule);
    if (bSensor)
        m_pView->SetSensorHeading("Sensor Module ... reprogramming complete");
    else
        m_pView->SetLssHeading("LSS Module ... reprogramming complete");

    if (!bSensor && m_Plan.m_abWrite[MODULE_SENSOR])
    {
        // The LSS Module was programmed again first. Its end restarts it out
        // of reflash mode, which the Sensor Module needs: the Sensor Module
        // follows in a new cycle that puts the LSS Module back ("**F").
        m_pView->AppendLog("LSS Module programmed again first; the Sensor Module follows after a new check\n");
        return Abandon(piInterval);
    }
    if (m_Plan.Any())
    {
        m_Module = CModuleInProgress();
        return Phase::PROGRAMMING;
    }
    ShowProgrammingComplete();
    m_bLeavePageDue = true;
    return Phase::SERVER_CHECK;
}

CReflashControl::Phase CReflashControl::ProgramHandset(int* piInterval)
{
    if (!m_Module.m_bBootAnswered)
    {
        // Before the transfer the boot loader is awaited; after it, the
        // Handset is done once it stops answering pings.
        if (m_Pacing.m_iPingSteps == 0)
        {
            m_Port.Send(CMD_HANDSET_BOOT);
            m_pView->AppendLog("Reboot handset into bootloader...\n");
            HistoryPart(MODULE_HANDSET, CPartOutcome::WRITING, std::string());
            StartProgressWatch();
        }
        else if (!m_Module.m_bTransferDone && IsStalled())
        {
            // The boot loader never answered its pings.
            m_pView->AppendLog("*** Handset reprogramming failed (timeout) ***\n");
            return Abandon(piInterval);
        }
        char acReply[20];
        const int iRead = ReadUnit(acReply, sizeof(acReply));
        if (iRead > 0)
        {
            const std::string strReply(acReply, size_t(iRead));
            m_pView->AppendLog(strReply);
            if (strReply.find("PING OK\n") != std::string::npos)
            {
                m_Module.m_bBootAnswered = true;
                m_Pacing.m_iPingRounds = 0;
                m_Pacing.m_iPingSteps = 1;
                return Phase::PROGRAMMING;
            }
        }
        const int iSteps = m_Pacing.m_iPingSteps++;
        if (iSteps != PING_EVERY_STEPS)
            return Phase::PROGRAMMING;
        m_Port.Send(CMD_PING);
        m_Pacing.m_iPingSteps = 1;
        if (!m_Module.m_bTransferDone)
            return Phase::PROGRAMMING;
        const int iRounds = m_Pacing.m_iPingRounds++;
        if (iRounds != PING_ROUNDS_DONE)
            return Phase::PROGRAMMING;
        m_Pacing.m_iPingSteps = 0;
        m_Pacing.m_iPingRounds = 0;
        m_Plan.m_abWrite[MODULE_HANDSET] = false;
        m_pView->SetHandsetHeading("Handset ... reprogramming complete");
        NoteWritten(MODULE_HANDSET);
        ShowProgrammingComplete();
        return Phase::SERVER_CHECK;
    }

    if (!m_Module.m_bHandsetTransferBegun)
    {
        if (!m_Module.m_bStarted)
        {
            m_pView->SetInstruction(WritingInstruction(MODULE_HANDSET));
            m_bExitAllowed = false;
            ShowTimeLeft();
            LoadModuleImage(MODULE_HANDSET);
            m_Module.m_bStarted = true;
        }
        // The boot loader's answer to the version request picks the area to write.
        m_Reflash.RequestVersion(m_Port, m_pView);
        StartProgressWatch();
        m_Module.m_bHandsetTransferBegun = true;
        m_pView->SetProgress(0);
        SetTransferPace(piInterval);
        m_Countdown.SetSteps(HANDSET_TRANSFER_STEPS);
        m_pView->SetActivity("Programming");
        m_pView->SetHelp(DO_NOT_DISCONNECT);
        return Phase::PROGRAMMING;
    }

    if (m_Countdown.IsOver() || IsStalled())
    {
        m_pView->AppendLog("*** Handset reprogramming failed (timeout) ***\n");
        return Abandon(piInterval);
    }
    WatchSilence(MODULE_HANDSET);
    if (!m_Module.m_bUnitSilent)
        ShowTimeLeft();
    const bool bWritten = m_Reflash.TransferStep(m_Port, m_pView, &m_bPortOpen);
    SetTransferPace(piInterval);
    if (bWritten)
    {
        m_Module.m_bTransferDone = true;
        m_Module.m_bHandsetTransferBegun = false;
        m_Module.m_bBootAnswered = false;
    }
    return Phase::PROGRAMMING;
}

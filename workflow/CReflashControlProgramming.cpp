#include "workflow/CReflashControl.h"

#include "output/COutput.h"
#include "records/CReplyDecoder.h"
#include "workflow/ControlConstants.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// ---------------------------------------------------------------------------
// Module programming and link test

bool CReflashControl::AwaitResume(int* piInterval, const char* pszPattern)
{
    if (m_iCountdown == 0)
    {
        Abandon(piInterval);
        return false;
    }
    char acReply[20];
    const int iRead = ReadUnit(acReply, sizeof(acReply));
    if (FindFrom(acReply, iRead, 'r', pszPattern))
        m_bResume = true;
    // The unit answers "r^^" once the operator has pressed CONTINUE.
    m_Port.Send(CMD_REFLASH_PAGE);
    return false;
}

void CReflashControl::SetTransferPace(int* piInterval)
{
    // No sooner than the awaited reply can be there, then every few
    // milliseconds until it is; never slower than the 100 ms step.
    *piInterval = std::min(std::max(m_Reflash.GetReplyWaitMs(), TRANSFER_INTERVAL_MS), FAST_INTERVAL_MS);
    m_bTransferPace = true;
}

void CReflashControl::Abandon(int* piInterval)
{
    ShowCheckingForUpdates(piInterval);
    m_pOutput->HideVersions();
    ResetWorkflow();
    CloseVersionReply();
    // A later Handset programming must start with "**H" again, or it would
    // ping a Handset that runs its application for ever.
    m_iPingSteps = 0;
    m_iPingRounds = 0;
}

bool CReflashControl::TestLink(int* piInterval, bool bShowProgress)
{
    if (!m_bResume)
        return AwaitResume(piInterval, "r^^");

    if (!m_bImageLoaded)
    {
        m_pOutput->SetInstruction("Beamlink testing in progress");
        m_bImageLoaded = true;
        m_Reflash.StartLinkTest(m_Port, m_pOutput);
        m_pOutput->SetProgress(0);
        SetTransferPace(piInterval);
        m_iCountdown = LINK_TEST_STEPS;
        m_iState = STATE_LINK_TEST;
        m_pOutput->SetActivity("Testing");
        m_pOutput->SetHelp("Please wait while the Beamlink connection is tested.\nSoftware updates will follow if "
                           "successful.\n***DO NOT DISCONNECT***");
        return false;
    }

    if (!m_bTransferDone)
    {
        if (m_iCountdown == 0)
        {
            m_pOutput->AppendLog("*** Beamlink test failed (timeout) ***\n");
            ShowLinkTestFailed("> Beamlink test failed through lack of activity.\n");
            m_bHalted = true;
            return false;
        }
        int iGood = 0;
        int iBad = 0;
        m_Reflash.GetLinkTestCounts(&iGood, &iBad);
        if (bShowProgress)
            m_pOutput->SetProgress(iGood + iBad);
        m_Reflash.TransferStep(m_Port, m_pOutput, &m_bPortOpen);
        SetTransferPace(piInterval);
        if (iGood + iBad > LINK_TEST_PACKETS)
        {
            m_bTransferDone = true;
            if (iGood <= LINK_TEST_MIN_GOOD)
            {
                m_pOutput->AppendLog("*** Beamlink test failed (too many errors) ***\n");
                ShowLinkTestFailed("> Beamlink test failed. Too many communication errors.\n");
                m_bHalted = true;
            }
            else
            {
                m_pOutput->AppendLog("Beamlink test passed - ");
                m_pOutput->AppendLog(std::to_string(iGood * 100 / (iGood + iBad)));
                m_pOutput->AppendLog("%\n");
            }
        }
        return false;
    }

    m_bTransferDone = false;
    m_bImageLoaded = false;
    m_bLinkTested = true;
    m_pOutput->SetActivity("(finishing)");
    m_pOutput->SetProgress(PROGRESS_FULL);
    m_iCountdown = AFTER_LINK_TEST_TIMEOUT_MS / *piInterval;
    return true;
}

bool CReflashControl::ProgramSensorModule(int* piInterval)
{
    return ProgramModule(piInterval, MODULE_SENSOR);
}

bool CReflashControl::ProgramLssModule(int* piInterval)
{
    return ProgramModule(piInterval, MODULE_LSS);
}

bool CReflashControl::ProgramModule(int* piInterval, int iModule)
{
    const bool bSensor = iModule == MODULE_SENSOR;
    if (!m_bResume)
        return AwaitResume(piInterval, bSensor ? "r^^\r" : "r^^");

    if (!m_bImageLoaded)
    {
        m_pOutput->SetInstruction(bSensor ? "Sensor Module reprogramming in\nprogress" : "LSS Module reprogramming in\nprogress");
        // Closing the tool now would leave the module half written.
        m_bExitAllowed = false;
        ShowTimeLeft();
        m_Reflash.LoadImage(iModule, m_Versions.GetImage(iModule), m_Versions.GetDownload(iModule).m_iLoadedSize);
        m_bImageLoaded = true;
        m_iUnfinishedModule = iModule;
        if (bSensor)
            m_Reflash.StartSensorModule(m_Port, m_pOutput);
        else
            m_Reflash.StartLssModule(m_Port, m_pOutput);
        StartProgressWatch();
        SetTransferPace(piInterval);
        m_pOutput->SetProgress(0);
        m_iCountdown = bSensor ? SENSOR_TRANSFER_TIMEOUT_MS / FAST_INTERVAL_MS : LSS_TRANSFER_STEPS;
        m_iState = bSensor ? STATE_SENSOR : STATE_LSS;
        m_pOutput->SetActivity("Programming");
        m_pOutput->SetHelp(DO_NOT_DISCONNECT);
        return false;
    }

    if (!m_bTransferDone)
    {
        if (m_iCountdown == 0 || IsStalled())
        {
            m_pOutput->AppendLog(bSensor ? "*** Sensor Module reprogramming failed (timeout) ***\n"
                                         : "*** LSS Module reprogramming failed (timeout) ***\n");
            Abandon(piInterval);
            return false;
        }
        ShowTimeLeft();
        if (m_Reflash.TransferStep(m_Port, m_pOutput, &m_bPortOpen))
        {
            m_bTransferDone = true;
            m_pOutput->SetActivity("(finishing)");
            m_pOutput->SetProgress(PROGRESS_FULL);
            *piInterval = NORMAL_INTERVAL_MS;
            m_iCountdown = COMPLETION_WAIT_STEPS;
            if (!bSensor && m_bUpdateHandset)
                *piInterval = LSS_REBOOT_INTERVAL_MS;
        }
        else
        {
            SetTransferPace(piInterval);
        }
        return false;
    }

    if (m_iCountdown == 0)
    {
        m_pOutput->AppendLog(bSensor ? "*** Sensor Module reprogramming failed (lost comms) ***\n"
                                     : "*** LSS Module reprogramming failed (lost comms) ***\n");
        Abandon(piInterval);
        return false;
    }
    *piInterval = NORMAL_INTERVAL_MS;
    char acReply[20];
    const int iRead = ReadUnit(acReply, sizeof(acReply));
    // The module reports its end with "l\r" (Sensor Module) or "b\r" (LSS Module).
    if (!FindFrom(acReply, iRead, bSensor ? 'l' : 'b', bSensor ? "l\r" : "b\r"))
        return false;
    m_iUnfinishedModule = -1;

    if (bSensor)
    {
        m_bTransferDone = false;
        m_bImageLoaded = false;
        m_bUpdateSensor = false;
        m_pOutput->SetSensorHeading("Sensor Module ... reprogramming complete");
        NoteWritten(MODULE_SENSOR);
        if (!m_bUpdateHandset && !m_bUpdateLss)
        {
            ShowProgrammingComplete();
            m_bLeavePageDue = true;
        }
    }
    else
    {
        m_bUpdateLss = false;
        m_pOutput->SetLssHeading("LSS Module ... reprogramming complete");
        NoteWritten(MODULE_LSS);
        if (m_bUpdateSensor)
        {
            // The LSS Module was programmed again first. Its end restarts it out
            // of reflash mode, which the Sensor Module needs: the Sensor Module
            // follows in a new cycle that puts the LSS Module back ("**F").
            m_pOutput->AppendLog("LSS Module programmed again first; the Sensor Module follows after a new check\n");
            Abandon(piInterval);
        }
        else if (m_bUpdateHandset)
        {
            m_bTransferDone = false;
            m_bImageLoaded = false;
        }
        else
        {
            ShowProgrammingComplete();
            m_bLeavePageDue = true;
        }
    }
    return true;
}

bool CReflashControl::ProgramHandset(int* piInterval)
{
    if (!m_bResume)
        return AwaitResume(piInterval, "r^^");

    if (!m_bBootAnswered)
    {
        // Before the transfer the boot loader is awaited; after it, the
        // Handset is done once it stops answering pings.
        if (m_iPingSteps == 0)
        {
            m_Port.Send(CMD_HANDSET_BOOT);
            m_pOutput->AppendLog("Reboot handset into bootloader...\n");
            StartProgressWatch();
        }
        else if (!m_bTransferDone && IsStalled())
        {
            // The boot loader never answered its pings.
            m_pOutput->AppendLog("*** Handset reprogramming failed (timeout) ***\n");
            Abandon(piInterval);
            return false;
        }
        char acReply[20];
        const int iRead = ReadUnit(acReply, sizeof(acReply));
        if (iRead > 0)
        {
            const std::string strReply(acReply, size_t(iRead));
            m_pOutput->AppendLog(strReply);
            if (strReply.find("PING OK\n") != std::string::npos)
            {
                m_bBootAnswered = true;
                m_iPingRounds = 0;
                m_iPingSteps = 1;
                return false;
            }
        }
        const int iSteps = m_iPingSteps++;
        if (iSteps == PING_EVERY_STEPS)
        {
            m_Port.Send(CMD_PING);
            m_iPingSteps = 1;
            if (m_bTransferDone)
            {
                const int iRounds = m_iPingRounds++;
                if (iRounds == PING_ROUNDS_DONE)
                {
                    m_iPingSteps = 0;
                    m_iPingRounds = 0;
                    m_bUpdateHandset = false;
                    m_pOutput->SetHandsetHeading("Handset ... reprogramming complete");
                    NoteWritten(MODULE_HANDSET);
                    ShowProgrammingComplete();
                    return true;
                }
            }
        }
        return false;
    }

    if (!m_bTransferStarted)
    {
        if (!m_bImageLoaded)
        {
            m_pOutput->SetInstruction("Handset reprogramming in\nprogress");
            m_bExitAllowed = false;
            ShowTimeLeft();
            m_Reflash.LoadImage(MODULE_HANDSET, m_Versions.GetImage(MODULE_HANDSET), m_Versions.GetDownload(MODULE_HANDSET).m_iLoadedSize);
            m_bImageLoaded = true;
        }
        // The boot loader's answer to the version request picks the area to write.
        m_Reflash.RequestVersion(m_Port, m_pOutput);
        StartProgressWatch();
        m_bTransferStarted = true;
        m_pOutput->SetProgress(0);
        SetTransferPace(piInterval);
        m_iCountdown = HANDSET_TRANSFER_STEPS;
        m_iState = STATE_HANDSET;
        m_pOutput->SetActivity("Programming");
        m_pOutput->SetHelp(DO_NOT_DISCONNECT);
        return false;
    }

    if (m_iCountdown == 0 || IsStalled())
    {
        m_pOutput->AppendLog("*** Handset reprogramming failed (timeout) ***\n");
        Abandon(piInterval);
        return false;
    }
    ShowTimeLeft();
    const bool bWritten = m_Reflash.TransferStep(m_Port, m_pOutput, &m_bPortOpen);
    SetTransferPace(piInterval);
    if (bWritten)
    {
        m_bTransferDone = true;
        m_bTransferStarted = false;
        m_bBootAnswered = false;
    }
    return false;
}

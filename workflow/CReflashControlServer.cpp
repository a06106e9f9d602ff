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
#include <iterator>

// ---------------------------------------------------------------------------
// Server check, unit interrogation and update decision

CReflashControl::StepResult CReflashControl::ServerPhase(int* piInterval)
{
    if (m_bServerInfo || m_bUpdateOffered)
        return STEP_GO_ON;
    if (m_iCountdown == 0)
    {
        m_pOutput->SetInstruction("No Server Connection.\nTry Again Later.\nExit to finish.");
        ShowNoInternet();
        m_bHalted = true;
    }
    if (m_Versions.IsBusy())
    {
        m_pOutput->AppendLog("Waiting for connection...\n");
        EndStep(piInterval);
        return STEP_ENDED;
    }
    if (!m_Versions.ReadVersionDirs())
    {
        m_pOutput->AppendLog("Error - Server version info request connection failed. Code: " +
                             std::to_string(m_Versions.GetError()) + "\n");
        ShowServerCause();
        EndStep(piInterval);
        return STEP_ENDED;
    }
    m_iVersionDir = static_cast<short>(m_Versions.FindVersionDir(m_bRelease != 0, "Latest"));
    if (m_iVersionDir == -1)
    {
        // The code is whatever an earlier failure left.
        m_pOutput->AppendLog("Error - Server latest version info request failed. Code: " +
                             std::to_string(m_Versions.GetError()) + "\n");
        m_pOutput->ShowCause("Server: no version folder \"Latest\" in \"" + std::string(m_bRelease ? "Release" : "Dev") +
                             "\"");
        EndStep(piInterval);
        return STEP_ENDED;
    }
    m_pOutput->AppendLog("Version info available\n");
    m_pOutput->ClearCause();
    m_pOutput->SetProgress(PROGRESS_SERVER);
    m_bServerInfo = true;
    EndStep(piInterval);
    return STEP_ENDED;
}

CReflashControl::StepResult CReflashControl::HandshakePhase(int* piInterval)
{
    if (m_bLssPhaseDone)
        return STEP_GO_ON;
    char acReply[5];
    const int iRead = ReadUnit(acReply, sizeof(acReply));
    bool bReflashMode = false;
    if (iRead > 0)
    {
        const char* pF = static_cast<const char*>(std::memchr(acReply, 'f', size_t(iRead)));
        if (pF && iRead - int(pF - acReply) > 2)
            bReflashMode = FindFrom(acReply, iRead, 'f', "f\r\n");
    }
    if (bReflashMode)
    {
        m_pOutput->AppendLog("*LSS Module in reflash mode*\n");
        m_pOutput->SetProgress(PROGRESS_LSS_REFLASH);
        m_bLssReflash = true;
        m_bLssPhaseDone = true;
        m_iCountdown = VERSIONS_TIMEOUT_MS / *piInterval;
        m_iAttempts = 1;
    }
    else if (++m_iAttempts == HANDSHAKE_ATTEMPTS)
    {
        m_iAttempts = 0;
        m_pOutput->AppendLog("***failed to put LSS Module into reflash mode (LSS/SM flash disabled)***\n");
        m_bLssPhaseDone = true;
        m_iCountdown = HANDSHAKE_GIVEN_UP_TIMEOUT_MS / *piInterval;
    }
    m_Port.Send(CMD_LSS_REFLASH);
    EndStep(piInterval);
    return STEP_ENDED;
}

void CReflashControl::SilentHandsetCheck()
{
    if (m_iCountdown != 0)
        return;
    m_pOutput->SetInstruction(m_bLssReflash ? "No response from handset.\nCable problem?\nExit to finish."
                                            : "No response from handset.\nTry again or contact dealer.\nExit to finish.");
    m_pOutput->SetHelp("Check that there is no bright light shining on the LSS Module Beamlink port (any direct light "
                       "can interfere with the technology).");
    m_pOutput->HideProgress();
    m_pOutput->HideVersions();
    m_pOutput->SetHandsetHeading("");
    m_pOutput->SetChanges("");
    m_bHalted = true;
}

void CReflashControl::VersionPhase(int* piInterval)
{
    // While a reply is coming in, a new request would empty the receive
    // buffer under it, so none is sent.
    if (!m_pReply)
    {
        const int iTaken = m_iAttempts++;
        if (iTaken == VERSION_REQUEST_AT)
        {
            m_pOutput->AppendLog("Requesting VANTORIX versions...\n");
            m_iVersionToggle = m_iVersionToggle ? 0 : 1;
            m_Port.Send(m_iVersionToggle == 1 ? CMD_VERSION_SHORT : CMD_VERSION_LONG);
            m_iAttempts = VERSION_REQUEST_RESTART;
        }
    }

    const int iBefore = m_Port.GetRxLength();
    if (!m_Port.Poll())
    {
        m_bPortOpen = false;
        CloseVersionReply();
        EndStep(piInterval);
        return;
    }
    const bool bBytesArrived = m_Port.GetRxLength() > iBefore;

    if (m_pReply)
    {
        ContinueVersionReply(piInterval, bBytesArrived);
        return;
    }

    const int iLength = m_Port.GetRxLength();
    int iPos = 0;
    char cFound = 0;
    for (; iPos < iLength; ++iPos)
    {
        const char c = m_Port.PeekRx(static_cast<unsigned short>(iPos));
        if (c == 'v' || c == 'A' || c == 'B')
        {
            cFound = c;
            break;
        }
    }
    if (cFound == 'v')
    {
        // Bytes before the "v" go with it; the packets follow.
        m_Port.TakeRx(nullptr, static_cast<unsigned short>(iPos + 1));
        m_pReply.reset(new CReplyDecoder());
        m_bReplyEvaluated = false;
        m_iReplyIdleSteps = 0;
        ContinueVersionReply(piInterval, true);
        return;
    }
    if (cFound == 'A' || cFound == 'B')
    {
        for (int j = iPos; iLength - j > BOOT_RECORD_LENGTH - 1; ++j)
        {
            const char c = m_Port.PeekRx(static_cast<unsigned short>(j));
            if ((c == 'A' || c == 'B') && m_Port.PeekRx(static_cast<unsigned short>(j + BOOT_RECORD_LENGTH - 1)) == '\n')
            {
                HandleBootRecord(piInterval, j);
                return;
            }
        }
    }
    EndStep(piInterval);
}

void CReflashControl::ContinueVersionReply(int* piInterval, bool bBytesArrived)
{
    const int iBefore = m_Port.GetRxLength();
    m_pReply->Decode(m_Port.RxBytes());
    const bool bProgress = bBytesArrived || m_Port.GetRxLength() < iBefore;
    m_iReplyIdleSteps = bProgress ? 0 : m_iReplyIdleSteps + 1;

    if (m_pReply->IsComplete() && !m_bReplyEvaluated)
    {
        m_bReplyEvaluated = true;
        const UnitVersions versions = *m_pReply->GetUnitVersions();
        // The rest of the reply is still decoded and dropped, so that no byte
        // of it is taken for the start of a new reply.
        if (m_Port.GetRxLength() == 0)
            CloseVersionReply();
        EvaluateVersions(piInterval, versions);
        return;
    }
    // A reply that stops bringing bytes is given up; the requests go on.
    if ((m_bReplyEvaluated && m_Port.GetRxLength() == 0) || m_iReplyIdleSteps * *piInterval >= REPLY_IDLE_MS)
        CloseVersionReply();
    EndStep(piInterval);
}

void CReflashControl::CloseVersionReply()
{
    m_pReply.reset();
    m_bReplyEvaluated = false;
    m_iReplyIdleSteps = 0;
}

void CReflashControl::EvaluateVersions(int* piInterval, const UnitVersions& versions)
{
    const std::string strSerial = SerialText(versions.aModule[MODULE_HANDSET]);
    if (m_bConfirmDue)
    {
        if (!ConfirmWrittenVersions(versions))
        {
            m_pOutput->ShowVersions(&versions);
            EndStep(piInterval);
            return;
        }
    }
    else if (strSerial != m_strUnitSerial)
    {
        // Another unit: what was written to the last one is not its concern.
        std::fill(std::begin(m_aiWritten), std::end(m_aiWritten), -1);
    }
    m_strUnitSerial = strSerial;
    if (versions.ucBattery <= LOWEST_BAD_BATTERY)
    {
        m_pOutput->HideVersions();
        m_pOutput->SetHandsetHeading("... VANTORIX battery charge too low.");
        m_pOutput->SetHelp("The VANTORIX is connected, but is showing a low battery charge.\nPlease wait (or Exit).\n");
        m_iCountdown = VERSIONS_TIMEOUT_MS / *piInterval;
        EndStep(piInterval);
        return;
    }
    m_pOutput->ShowVersions(&versions);
    if (m_bUpdateOffered)
    {
        m_iCountdown = VERSIONS_TIMEOUT_MS / *piInterval;
        EndStep(piInterval);
        return;
    }
    if (m_iCountdown == 0)
    {
        m_pOutput->SetInstruction("Server Connection Problem.\nTry Again Later.\nExit to finish.");
        ShowNoInternet();
        m_bHalted = true;
    }
    if (m_Versions.IsBusy())
    {
        m_pOutput->AppendLog("Waiting for connection...\n");
        m_iCountdown = VERSIONS_TIMEOUT_MS / *piInterval;
        EndStep(piInterval);
        return;
    }
    std::string strChanges;
    std::string strMessage;
    bool bHandset = false;
    bool bLss = false;
    bool bSensor = false;
    if (!m_Versions.CheckForUpdates(m_bRelease != 0, static_cast<unsigned short>(m_iVersionDir), &versions, 0,
                                    strChanges, strMessage, &bHandset, &bLss, &bSensor))
    {
        m_pOutput->AppendLog("Error - Server latest version request connection failed. Code: " +
                             std::to_string(m_Versions.GetError()) + "\n");
        ShowServerCause();
        m_iCountdown = VERSIONS_TIMEOUT_MS / *piInterval;
        CatalogueFailed();
        EndStep(piInterval);
        return;
    }
    m_llCatalogueFailMs = -1;
    m_pOutput->SetProgress(PROGRESS_EVALUATED);
    ApplyModuleDecision(versions, bHandset, bLss, bSensor);
    m_pOutput->AppendLog("\n");
    m_bEvaluated = true;
    if (m_bUpdateHandset || m_bUpdateLss || m_bUpdateSensor)
    {
        m_pOutput->SetActivity("Waiting for response");
        // Old and new version of each part, above the notes and in the log.
        const std::string strOffer = OfferLines(&versions, 0);
        m_pOutput->AppendLog(strOffer);
        ShowUpdateOffer(piInterval, strOffer + "\n" + strChanges);
    }
    else
    {
        if (!strMessage.empty())
        {
            m_pOutput->ShowMessage(strMessage);
            ShowNoUpdate();
            m_bHalted = true;
        }
        m_pOutput->SetProgress(PROGRESS_SERVER);
    }
    m_iCountdown = VERSIONS_TIMEOUT_MS / *piInterval;
    EndStep(piInterval);
}

void CReflashControl::ApplyModuleDecision(const UnitVersions& versions, bool bHandset, bool bLss, bool bSensor)
{
    m_strSkipped.clear();
    if (bHandset)
    {
        m_pOutput->SetHandsetHeading("Handset ... new version available");
        m_bUpdateHandset = true;
    }
    // The LSS Module and the Sensor Module can be written only with the LSS
    // Module in reflash mode.
    if (bLss)
    {
        m_pOutput->SetLssHeading("LSS Module ... new version available");
        if (m_bLssReflash)
        {
            m_bUpdateLss = true;
        }
        else
        {
            m_pOutput->SetLssHeading("LSS Module ... new version available (reflash disabled)");
            NoteSkipped(MODULE_LSS, "LSS Module not in reflash mode");
        }
    }
    if (bSensor)
    {
        if (SensorCommsLoss(versions) != 0)
        {
            m_pOutput->SetSensorHeading("Sensor Module ... no update due to comms loss");
            NoteSkipped(MODULE_SENSOR, "the unit reports a comms loss to it");
        }
        else
        {
            m_pOutput->SetSensorHeading("Sensor Module ... new version available");
            if (m_bLssReflash)
            {
                m_bUpdateSensor = true;
            }
            else
            {
                m_pOutput->SetSensorHeading("Sensor Module ... new version available (reflash disabled)");
                NoteSkipped(MODULE_SENSOR, "LSS Module not in reflash mode");
            }
        }
    }
}

void CReflashControl::HandleBootRecord(int* piInterval, int iPos)
{
    // "A" or "B", 8 characters of the boot loader's Handset version in
    // hundredths, a line feed.
    char acRecord[BOOT_RECORD_LENGTH];
    for (int i = 0; i < BOOT_RECORD_LENGTH - 1; ++i)
        acRecord[i] = m_Port.PeekRx(static_cast<unsigned short>(iPos + i));
    acRecord[BOOT_RECORD_LENGTH - 1] = '\0';
    const std::string strLetter(acRecord, 1);
    const std::string strVersion(acRecord + 1, BOOT_RECORD_LENGTH - 2);

    m_pOutput->AppendLog("Bootloader " + strLetter + strVersion + " (looking in: " +
                         m_Versions.GetVersionDirName(m_bRelease != 0, static_cast<unsigned short>(m_iVersionDir)) +
                         ")\n");
    // Only the boot loader answers: nothing tells which unit this is.
    m_strUnitSerial.clear();
    if (m_bConfirmDue)
    {
        m_bConfirmDue = false;
        m_pOutput->AppendLog("*** The update just reported complete is not confirmed: the Handset answers from its boot "
                             "loader ***\n");
    }
    if (m_Versions.IsBusy())
    {
        m_pOutput->AppendLog("Waiting for connection...\n");
    }
    else
    {
        std::string strChanges;
        std::string strMessage;
        bool bHandset = false;
        bool bLss = false;
        bool bSensor = false;
        const unsigned short usBootVersion = static_cast<unsigned short>(std::strtol(strVersion.c_str(), nullptr, 10));
        if (!m_Versions.CheckForUpdates(m_bRelease != 0, static_cast<unsigned short>(m_iVersionDir), nullptr,
                                        usBootVersion, strChanges, strMessage, &bHandset, &bLss, &bSensor))
        {
            m_pOutput->AppendLog("Error - Server latest version request connection failed. Code: " +
                                 std::to_string(m_Versions.GetError()) + "\n");
            ShowServerCause();
        }
        else if (bHandset)
        {
            // A previous reprogramming of the Handset did not finish: it is
            // written again at once, without page request or link test.
            m_pOutput->HideVersions();
            m_pOutput->SetHandsetHeading(
                "... previous handset reflash attempt detected. Programming continues automatically.");
            m_pOutput->SetProgress(PROGRESS_FULL);
            m_Reflash.ResetProgress();
            m_Reflash.AddHandsetShare();
            m_bUpdateHandset = true;
            m_bReflashPage = true;
            m_bResume = true;
            m_bLinkTested = true;
            m_pOutput->SetActivity("Recovering");
            const std::string strOffer = OfferLines(nullptr, usBootVersion);
            m_pOutput->AppendLog(strOffer);
            ShowUpdateOffer(piInterval, strOffer + "\n" + strChanges);
        }
        else if (strMessage.empty())
        {
            const int iSearched = m_iVersionDir;
            m_iVersionDir = static_cast<short>(
                m_Versions.NextVersionDir(m_bRelease != 0, static_cast<short>(m_iVersionDir)));
            BootVersionNotFound(iSearched, strVersion);
        }
        else
        {
            m_pOutput->ShowMessage(strMessage);
            ShowNoUpdate();
            m_bHalted = true;
        }
    }
    m_iCountdown = VERSIONS_TIMEOUT_MS / *piInterval;
    m_Port.ClearRx();
    EndStep(piInterval);
}

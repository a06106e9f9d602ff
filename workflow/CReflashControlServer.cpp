#include "workflow/CReflashControl.h"

#include "output/COperatorView.h"
#include "records/CReplyDecoder.h"
#include "workflow/ControlConstants.h"

#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// Server check, handshake, the unit's versions and the update decision

CReflashControl::Next CReflashControl::ServerCheckPhase(int* piInterval)
{
    // The countdown is counted in the steps between attempts; an attempt
    // under way is bounded by the server's own deadlines.
    if (!m_Session.m_bServerOpStarted && m_Countdown.IsOver())
    {
        DropServerOp();
        m_pView->SetInstruction(NoServerInstruction());
        ShowNoInternet();
        return EndStep(Phase::HALTED, piInterval);
    }
    // The same call serves the step that starts the operation and those that wait for it, so the
    // phase is simply entered again while the result is OP_PENDING.
    const int iResult = ServerStep(CUnitSession::ServerOp::VERSION_DIRS, [this] { return m_Server.StartReadVersionDirs(); });
    if (iResult == CFirmwareServer::OP_PENDING)
        return WaitOnServer(Phase::SERVER_CHECK, piInterval);
    if (iResult != CFirmwareServer::OP_DONE)
    {
        // A refused login is not tried again: waiting will not mend the
        // user name or password, and a server may lock the account out.
        if (m_Server.WasLoginRefused())
            return LoginRefused(piInterval);
        m_pView->AppendLog("Error - Server version info request connection failed. Code: " +
                             std::to_string(m_Server.GetError()) + "\n");
        ShowServerCause();
        // The phase stays the same, so the directories are asked for again until the countdown
        // checked at the top runs out.
        return EndStep(Phase::SERVER_CHECK, piInterval);
    }
    // The index is kept for the whole session: both catalogue requests use it, and -1 means that
    // no directory was found.
    m_Session.m_iVersionDir = static_cast<short>(m_Server.FindVersionDir(m_bRelease, "Latest"));
    if (m_Session.m_iVersionDir == -1)
    {
        // The code is whatever an earlier failure left.
        m_pView->AppendLog("Error - Server latest version info request failed. Code: " +
                             std::to_string(m_Server.GetError()) + "\n");
        m_pView->ShowCause("Server: no version folder \"Latest\" in \"" + std::string(m_bRelease ? "Release" : "Dev") +
                             "\"");
        return EndStep(Phase::SERVER_CHECK, piInterval);
    }
    m_pView->AppendLog("Version info available\n");
    m_pView->ClearCause();
    m_pView->SetProgress(PROGRESS_SERVER);
    // m_Pacing outlives a single unit, so the count must be cleared here or attempts from an
    // earlier handshake would count towards the limit.
    m_Pacing.m_iHandshakeAttempts = 0;
    return EndStep(Phase::HANDSHAKE, piInterval);
}

CReflashControl::Next CReflashControl::LoginRefused(int* piInterval)
{
    m_pView->AppendLog("Error - Server login refused. Code: " + std::to_string(m_Server.GetError()) + "\n");
    ShowServerCause();
    const std::string strFile = m_strSettingsPath.empty() ? std::string("the settings file") : m_strSettingsPath;
    m_pView->SetInstruction("The server refused the login.\nCheck the user name and password\nin " + strFile +
                            ".\nExit to finish.");
    ShowServerProblem();
    // The password is the cause, not the network.
    m_pView->SetHelp(m_HelpTexts.LoginHelp(SettingsFailedLogin()));
    return EndStep(Phase::HALTED, piInterval);
}

// Reads first and sends last, so the reply to a request is looked for in a later step. Both
// outcomes lead to READING_VERSIONS: without reflash mode the Handset can still be updated, and
// only the LSS Module and the Sensor Module are held back.
CReflashControl::Next CReflashControl::HandshakePhase(int* piInterval)
{
    char acReply[5];
    const int iRead = ReadUnit(acReply, sizeof(acReply));
    bool bReflashMode = false;
    if (iRead > 0)
    {
        // The bytes are not a terminated string, so the search is bounded by iRead. "f\r\n" needs
        // three bytes from the "f" on: of 5 bytes read, an "f" at index 2 leaves 3 and is
        // examined, one at index 3 leaves 2 and is not.
        const char* pF = static_cast<const char*>(std::memchr(acReply, 'f', size_t(iRead)));
        if (pF && iRead - int(pF - acReply) > 2)
            bReflashMode = FindFrom(acReply, iRead, 'f', "f\r\n");
    }
    Phase eNext = Phase::HANDSHAKE;
    if (bReflashMode)
    {
        m_pView->AppendLog("*LSS Module in reflash mode*\n");
        m_pView->SetProgress(PROGRESS_LSS_REFLASH);
        // ApplyModuleDecision relies on this flag to plan the LSS Module and the Sensor Module.
        m_Session.m_bLssInReflashMode = true;
        m_Countdown.Set(VERSIONS_TIMEOUT_MS, *piInterval);
        m_Pacing.m_iVersionRequestSteps = 1;
        eNext = Phase::READING_VERSIONS;
    }
    else if (++m_Pacing.m_iHandshakeAttempts == HANDSHAKE_ATTEMPTS)
    {
        m_pView->AppendLog("***failed to put LSS Module into reflash mode (LSS/SM flash disabled)***\n");
        m_Countdown.Set(HANDSHAKE_GIVEN_UP_TIMEOUT_MS, *piInterval);
        m_Pacing.m_iVersionRequestSteps = 0;
        eNext = Phase::READING_VERSIONS;
    }
    // Sent in each step of the phase, also in the one that leaves it.
    m_Port.Send(CMD_LSS_REFLASH);
    return EndStep(eNext, piInterval);
}

// A catalogue request under way is served before the countdown is looked at, so a slow server is
// not mistaken for a silent Handset.
CReflashControl::Next CReflashControl::ReadingVersionsPhase(int* piInterval)
{
    // A version reply is being decided on: nothing else until the catalogue is in.
    if (m_Session.m_eServerOp == CUnitSession::ServerOp::CATALOGUE)
        return CatalogueStep(piInterval);
    if (m_Session.m_eServerOp == CUnitSession::ServerOp::BOOT_CATALOGUE)
        return BootCatalogueStep(piInterval);
    // A Handset that stops answering ends the workflow at once.
    if (m_Countdown.IsOver())
    {
        m_pView->SetInstruction(m_Session.m_bLssInReflashMode
                                      ? "No response from handset.\nCable problem?\nExit to finish."
                                      : "No response from handset.\nTry again or contact dealer.\nExit to finish.");
        m_pView->SetHelp("Check that there is no bright light shining on the LSS Module Beamlink port (any direct "
                           "light can interfere with the technology).");
        m_pView->HideProgress();
        m_pView->HideVersions();
        m_pView->SetHandsetHeading("");
        m_pView->SetChanges("");
        return EndStep(Phase::HALTED, piInterval);
    }
    return PollVersions(piInterval);
}

CReflashControl::Next CReflashControl::UpToDatePhase(int* piInterval)
{
    if (!m_Plan.m_strSkipped.empty())
    {
        ShowUpdateNotDone(m_Plan.m_strSkipped, "Update not done");
        return EndStep(Phase::HALTED, piInterval);
    }
    m_pView->SetInstruction("Your software is up to date.\nIt is safe to disconnect.\nConnect further units, or Exit");
    m_pView->SetHelp(CHelpTexts::UpToDateHelp());
    // The handshake and the version check run again, for the next unit.
    m_Session.m_bLssInReflashMode = false;
    m_Pacing.m_iHandshakeAttempts = 0;
    return EndStep(Phase::HANDSHAKE, piInterval);
}

CReflashControl::Next CReflashControl::PollVersions(int* piInterval)
{
    RequestVersions();
    return ReadVersions(piInterval);
}

void CReflashControl::RequestVersions()
{
    // While a reply is coming in, a new request would empty the receive
    // buffer under it, so none is sent.
    if (m_Reply.IsOpen())
        return;
    const int iTaken = m_Pacing.m_iVersionRequestSteps++;
    if (iTaken == VERSION_REQUEST_AT)
    {
        m_pView->AppendLog("Requesting VANTORIX versions...\n");
        m_Port.Send(m_Pacing.m_bShortVersionRequestNext ? CMD_VERSION_SHORT : CMD_VERSION_LONG);
        m_Pacing.m_bShortVersionRequestNext = !m_Pacing.m_bShortVersionRequestNext;
        m_Pacing.m_iVersionRequestSteps = VERSION_REQUEST_RESTART;
    }
}

CReflashControl::Next CReflashControl::ReadVersions(int* piInterval)
{
    const int iBefore = m_Port.GetRxLength();
    if (!m_Port.Poll())
    {
        m_bPortOpen = false;
        CloseVersionReply();
        return EndStep(m_ePhase, piInterval);
    }
    const bool bBytesArrived = m_Port.GetRxLength() > iBefore;

    if (m_Reply.IsOpen())
        return ContinueVersionReply(piInterval, bBytesArrived);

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
        m_Reply = CVersionReply();
        m_Reply.m_pDecoder.reset(new CReplyDecoder());
        return ContinueVersionReply(piInterval, true);
    }
    if (cFound == 'A' || cFound == 'B')
    {
        for (int j = iPos; iLength - j > BOOT_RECORD_LENGTH - 1; ++j)
        {
            const char c = m_Port.PeekRx(static_cast<unsigned short>(j));
            if ((c == 'A' || c == 'B') && m_Port.PeekRx(static_cast<unsigned short>(j + BOOT_RECORD_LENGTH - 1)) == '\n')
                return HandleBootRecord(piInterval, j);
        }
    }
    return EndStep(m_ePhase, piInterval);
}

// Feeds the buffer to the decoder, which keeps its state between steps, and evaluates the reply
// once when it is complete.
CReflashControl::Next CReflashControl::ContinueVersionReply(int* piInterval, bool bBytesArrived)
{
    const int iBefore = m_Port.GetRxLength();
    m_Reply.m_pDecoder->Decode(m_Port.RxBytes());
    // Bytes taken by the decoder count as progress too, even when none arrived in this step.
    const bool bProgress = bBytesArrived || m_Port.GetRxLength() < iBefore;
    // Idle time is steps times interval: 5 idle steps at 100 ms count as 500 ms against
    // REPLY_IDLE_MS. A single step with progress starts the count again.
    m_Reply.m_iIdleSteps = bProgress ? 0 : m_Reply.m_iIdleSteps + 1;

    if (m_Reply.m_pDecoder->IsComplete() && !m_Reply.m_bEvaluated)
    {
        // A complete reply stays open while bytes are left in the buffer; this mark keeps it from
        // being evaluated again in the steps that drain them.
        m_Reply.m_bEvaluated = true;
        // A copy, because closing the reply below destroys the decoder that holds the original.
        const UnitVersions versions = *m_Reply.m_pDecoder->GetUnitVersions();
        if (m_Port.GetRxLength() == 0)
            CloseVersionReply();
        return EvaluateVersions(piInterval, versions);
    }
    // A reply that stops bringing bytes is given up; the requests go on.
    if ((m_Reply.m_bEvaluated && m_Port.GetRxLength() == 0) || m_Reply.m_iIdleSteps * *piInterval >= REPLY_IDLE_MS)
        CloseVersionReply();
    return EndStep(m_ePhase, piInterval);
}

// Replacing the whole struct drops the decoder together with the idle count and the evaluated
// mark, so nothing of this reply reaches the next one.
void CReflashControl::CloseVersionReply()
{
    m_Reply = CVersionReply();
}

// Checks a finished update first, then the battery, and only then asks for a decision. The serial
// number is compared before it is stored, since m_strUnitSerial still names the previous unit
// until then.
CReflashControl::Next CReflashControl::EvaluateVersions(int* piInterval, const UnitVersions& versions)
{
    const std::string strSerial = SerialText(versions.aModule[MODULE_HANDSET]);
    if (m_Written.m_bConfirmDue)
    {
        if (!ConfirmWrittenVersions(versions))
        {
            m_pView->ShowVersions(&versions);
            return EndStep(Phase::HALTED, piInterval);
        }
    }
    else if (strSerial != m_strUnitSerial)
    {
        // Another unit: what was written to the last one is not its concern.
        m_Written = CWrittenVersions();
    }
    m_strUnitSerial = strSerial;
    // The limit itself still counts as too low. The phase stays and the countdown starts afresh
    // with each such reply, so the wait lasts as long as the unit keeps answering.
    if (versions.ucBattery <= LOWEST_BAD_BATTERY)
    {
        m_pView->HideVersions();
        m_pView->SetHandsetHeading("... VANTORIX battery charge too low.");
        m_pView->SetHelp("The VANTORIX is connected, but is showing a low battery charge.\nPlease wait (or Exit).\n");
        m_Countdown.Set(VERSIONS_TIMEOUT_MS, *piInterval);
        return EndStep(m_ePhase, piInterval);
    }
    m_pView->ShowVersions(&versions);
    // An offer already made stands; the reply only shows the unit is there.
    if (m_ePhase != Phase::READING_VERSIONS)
    {
        m_Countdown.Set(VERSIONS_TIMEOUT_MS, *piInterval);
        return EndStep(m_ePhase, piInterval);
    }
    // The catalogue request runs over several steps, by which time the reply may be closed, so the
    // versions are kept in the session.
    m_Session.m_CheckedVersions = versions;
    return CatalogueStep(piInterval);
}

CReflashControl::Next CReflashControl::CatalogueStep(int* piInterval)
{
    const UnitVersions& versions = m_Session.m_CheckedVersions;
    const int iResult = ServerStep(CUnitSession::ServerOp::CATALOGUE, [this, &versions] {
        return m_Server.StartCheckForUpdates(m_bRelease, static_cast<unsigned short>(m_Session.m_iVersionDir),
                                             &versions, 0);
    });
    if (iResult == CFirmwareServer::OP_PENDING)
        return WaitOnServer(m_ePhase, piInterval);
    std::string strChanges;
    std::string strMessage;
    bool bHandset = false;
    bool bLss = false;
    bool bSensor = false;
    m_Server.GetCheckResult(strChanges, strMessage, &bHandset, &bLss, &bSensor);
    if (iResult != CFirmwareServer::OP_DONE)
    {
        m_pView->AppendLog("Error - Server latest version request connection failed. Code: " +
                             std::to_string(m_Server.GetError()) + "\n");
        if (FirmwareRefused(&versions))
            return EndStep(Phase::HALTED, piInterval);
        ShowServerCause();
        m_Countdown.Set(VERSIONS_TIMEOUT_MS, *piInterval);
        if (CatalogueFailed())
            return EndStep(Phase::HALTED, piInterval);
        return EndStep(m_ePhase, piInterval);
    }
    m_Session.m_llCatalogueFailMs = -1;
    m_pView->SetProgress(PROGRESS_EVALUATED);
    HistoryVisit(SerialText(versions.aModule[MODULE_HANDSET]), &versions, 0);
    ApplyModuleDecision(versions, bHandset, bLss, bSensor);
    // A catalogue that refuses this tool decided nothing about the parts.
    if (strMessage.empty() || m_Plan.Any())
        HistoryDecision(bHandset, bLss, bSensor);
    m_pView->AppendLog("\n");
    m_Countdown.Set(VERSIONS_TIMEOUT_MS, *piInterval);
    if (m_Plan.Any())
    {
        m_pView->SetActivity("Waiting for response");
        // Old and new version of each part, above the notes and in the log.
        const std::string strOffer = OfferLines(&versions, 0);
        m_pView->AppendLog(strOffer);
        ShowUpdateOffer(piInterval, strOffer + "\n" + strChanges);
        m_Countdown.Set(VERSIONS_TIMEOUT_MS, *piInterval);
        return EndStep(Phase::OFFERED, piInterval);
    }
    if (!strMessage.empty())
    {
        m_pView->ShowMessage(strMessage);
        ShowNoUpdate();
        m_pView->SetProgress(PROGRESS_SERVER);
        return EndStep(Phase::HALTED, piInterval);
    }
    m_pView->SetProgress(PROGRESS_SERVER);
    return EndStep(Phase::UP_TO_DATE, piInterval);
}

// Turns the catalogue's answer into a fresh plan. A part with a new version is either marked for
// writing or noted as skipped with its reason, which UpToDatePhase shows if nothing is left to
// write.
void CReflashControl::ApplyModuleDecision(const UnitVersions& versions, bool bHandset, bool bLss, bool bSensor)
{
    m_Plan = CUpdatePlan();
    if (bHandset)
    {
        m_pView->SetHandsetHeading("Handset ... new version available");
        m_Plan.m_abWrite[MODULE_HANDSET] = true;
    }
    // The LSS Module and the Sensor Module can be written only with the LSS
    // Module in reflash mode.
    if (bLss)
    {
        m_pView->SetLssHeading("LSS Module ... new version available");
        if (m_Session.m_bLssInReflashMode)
        {
            m_Plan.m_abWrite[MODULE_LSS] = true;
        }
        else
        {
            m_pView->SetLssHeading("LSS Module ... new version available (reflash disabled)");
            NoteSkipped(MODULE_LSS, "LSS Module not in reflash mode");
        }
    }
    if (bSensor)
    {
        // Comms loss is tested before reflash mode, so when both apply only the comms loss is
        // given as the reason.
        if (SensorCommsLoss(versions) != 0)
        {
            m_pView->SetSensorHeading("Sensor Module ... no update due to comms loss");
            NoteSkipped(MODULE_SENSOR, "the unit reports a comms loss to it");
        }
        else
        {
            m_pView->SetSensorHeading("Sensor Module ... new version available");
            if (m_Session.m_bLssInReflashMode)
            {
                m_Plan.m_abWrite[MODULE_SENSOR] = true;
            }
            else
            {
                m_pView->SetSensorHeading("Sensor Module ... new version available (reflash disabled)");
                NoteSkipped(MODULE_SENSOR, "LSS Module not in reflash mode");
            }
        }
    }
}

CReflashControl::Next CReflashControl::HandleBootRecord(int* piInterval, int iPos)
{
    // "A" or "B", 8 characters of the boot loader's Handset version in
    // hundredths, a line feed.
    char acRecord[BOOT_RECORD_LENGTH];
    // The line feed is left out and its place taken by the terminator: "A00000123\n" gives the
    // letter "A" and the version "00000123".
    for (int i = 0; i < BOOT_RECORD_LENGTH - 1; ++i)
        acRecord[i] = m_Port.PeekRx(static_cast<unsigned short>(iPos + i));
    acRecord[BOOT_RECORD_LENGTH - 1] = '\0';
    const std::string strLetter(acRecord, 1);
    const std::string strVersion(acRecord + 1, BOOT_RECORD_LENGTH - 2);
    // Only after the record is copied, since this discards the whole buffer with whatever follows
    // the record.
    m_Port.ClearRx();

    m_pView->AppendLog("Bootloader " + strLetter + strVersion + " (looking in: " +
                         m_Server.GetVersionDirName(m_bRelease, static_cast<unsigned short>(m_Session.m_iVersionDir)) +
                         ")\n");
    // Only the boot loader answers: nothing tells which unit this is.
    m_strUnitSerial.clear();
    if (m_Written.m_bConfirmDue)
    {
        m_Written.m_bConfirmDue = false;
        m_pView->AppendLog("*** The update just reported complete is not confirmed: the Handset answers from its boot "
                             "loader ***\n");
        HistoryStopped("the Handset answers from its boot loader", false);
    }
    m_Countdown.Set(VERSIONS_TIMEOUT_MS, *piInterval);
    m_Session.m_strBootVersion = strVersion;
    return BootCatalogueStep(piInterval);
}

CReflashControl::Next CReflashControl::BootCatalogueStep(int* piInterval)
{
    const std::string strVersion = m_Session.m_strBootVersion;
    const unsigned short usBootVersion = static_cast<unsigned short>(std::strtol(strVersion.c_str(), nullptr, 10));
    const int iResult = ServerStep(CUnitSession::ServerOp::BOOT_CATALOGUE, [this, usBootVersion] {
        return m_Server.StartCheckForUpdates(m_bRelease, static_cast<unsigned short>(m_Session.m_iVersionDir), nullptr,
                                             usBootVersion);
    });
    if (iResult == CFirmwareServer::OP_PENDING)
        return WaitOnServer(m_ePhase, piInterval);
    std::string strChanges;
    std::string strMessage;
    bool bHandset = false;
    bool bLss = false;
    bool bSensor = false;
    m_Server.GetCheckResult(strChanges, strMessage, &bHandset, &bLss, &bSensor);
    if (iResult != CFirmwareServer::OP_DONE)
    {
        m_pView->AppendLog("Error - Server latest version request connection failed. Code: " +
                             std::to_string(m_Server.GetError()) + "\n");
        if (FirmwareRefused(nullptr))
            return EndStep(Phase::HALTED, piInterval);
        ShowServerCause();
        return EndStep(m_ePhase, piInterval);
    }
    if (bHandset)
    {
        // A previous reprogramming of the Handset did not finish: it is
        // written again at once, without page request or link test.
        m_pView->HideVersions();
        m_pView->SetHandsetHeading("... previous handset reflash attempt detected. Programming continues automatically.");
        m_pView->SetProgress(PROGRESS_FULL);
        m_Reflash.ResetProgress();
        m_Reflash.AddHandsetShare();
        m_Plan.m_abWrite[MODULE_HANDSET] = true;
        HistoryVisit(std::string(), nullptr, usBootVersion);
        if (m_pHistory)
            m_Visit.m_aiOffered[MODULE_HANDSET] = m_Server.GetCatalogue().GetRelease(MODULE_HANDSET).m_sVersion;
        m_Session.m_bContinuePressed = true;
        m_Session.m_bLinkTested = true;
        m_pView->SetActivity("Recovering");
        const std::string strOffer = OfferLines(nullptr, usBootVersion);
        m_pView->AppendLog(strOffer);
        ShowUpdateOffer(piInterval, strOffer + "\n" + strChanges);
        m_Countdown.Set(VERSIONS_TIMEOUT_MS, *piInterval);
        return EndStep(Phase::PROGRAMMING, piInterval);
    }
    if (!strMessage.empty())
    {
        m_pView->ShowMessage(strMessage);
        ShowNoUpdate();
        return EndStep(Phase::HALTED, piInterval);
    }
    const int iSearched = m_Session.m_iVersionDir;
    m_Session.m_iVersionDir = static_cast<short>(m_Server.NextVersionDir(m_bRelease, static_cast<short>(iSearched)));
    if (BootVersionNotFound(iSearched, strVersion))
        return EndStep(Phase::HALTED, piInterval);
    return EndStep(m_ePhase, piInterval);
}

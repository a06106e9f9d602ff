#include "workflow/CVersionsPhase.h"

#include "output/COperatorView.h"
#include "records/CReplyDecoder.h"
#include "workflow/CCompletion.h"
#include "workflow/CHelpTexts.h"
#include "workflow/CWorkflowParts.h"
#include "workflow/ControlConstants.h"
#include "link/CClock.h"

#include <cstdlib>
#include <cstring>

CVersionsPhase::CVersionsPhase(CWorkflowParts* pParts, CCompletion* pCompletion, CVersionReply reply)
    : m_pParts(pParts)
    , m_pCompletion(pCompletion)
    , m_iHandshakeAttempts(0)
    , m_iRequestSteps(0)
    , m_Reply(std::move(reply))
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

bool CVersionsPhase::IsLookingUpBootLoader() const
{
    return m_pParts->m_Session.m_eServerOp == CUnitSession::ServerOp::BOOT_CATALOGUE;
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
        return CatalogueStep(ePhase, piInterval);
    if (p.m_Session.m_eServerOp == CUnitSession::ServerOp::BOOT_CATALOGUE)
        return LookUpBootLoader(ePhase, piInterval);
    // A Handset that stops answering ends the workflow at once.
    if (p.m_Countdown.IsOver())
    {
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
    if (!p.m_Plan.m_strSkipped.empty())
    {
        p.ShowUpdateNotDone(p.m_Plan.m_strSkipped, "Update not done");
        return p.EndStep(WorkflowPhase::HALTED, piInterval);
    }
    p.m_pView->SetInstruction("Your software is up to date.\nIt is safe to disconnect.\nConnect further units, or Exit");
    p.m_pView->SetHelp(CHelpTexts::UpToDateHelp());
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
                return HandleBootRecord(ePhase, piInterval, j);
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
    p.m_Session.m_CheckedVersions = versions;
    return CatalogueStep(ePhase, piInterval);
}

PhaseStep CVersionsPhase::CatalogueStep(WorkflowPhase ePhase, int* piInterval)
{
    CWorkflowParts& p = *m_pParts;
    const UnitVersions& versions = p.m_Session.m_CheckedVersions;
    const int iResult = p.ServerStep(CUnitSession::ServerOp::CATALOGUE, [&p, &versions] {
        return p.m_Server.StartCheckForUpdates(p.m_bRelease, static_cast<unsigned short>(p.m_Session.m_iVersionDir),
                                             &versions, 0);
    });
    if (iResult == CFirmwareServer::OP_PENDING)
        return p.WaitOnServer(ePhase, piInterval);
    std::string strChanges;
    std::string strMessage;
    bool bHandset = false;
    bool bLss = false;
    bool bSensor = false;
    p.m_Server.GetCheckResult(strChanges, strMessage, &bHandset, &bLss, &bSensor);
    if (iResult != CFirmwareServer::OP_DONE)
    {
        p.m_pView->AppendLog("Error - Server latest version request connection failed. Code: " +
                             std::to_string(p.m_Server.GetError()) + "\n");
        if (p.FirmwareRefused(&versions))
            return p.EndStep(WorkflowPhase::HALTED, piInterval);
        p.ShowServerCause();
        p.m_Countdown.Set(VERSIONS_TIMEOUT_MS, *piInterval);
        if (CatalogueFailed())
            return p.EndStep(WorkflowPhase::HALTED, piInterval);
        return p.EndStep(ePhase, piInterval);
    }
    p.m_Session.m_llCatalogueFailMs = -1;
    p.m_pView->SetProgress(PROGRESS_EVALUATED);
    p.m_Record.Visit(SerialText(versions.aModule[MODULE_HANDSET]), &versions, 0, p.CableName());
    ApplyDecision(versions, bHandset, bLss, bSensor);
    // A catalogue that refuses this tool decided nothing about the parts.
    if (strMessage.empty() || p.m_Plan.Any())
    {
        const bool abOffered[3] = {bHandset, bLss, bSensor};
        p.m_Record.Decision(abOffered, p.m_Server.GetCatalogue(), p.m_Plan);
    }
    p.m_pView->AppendLog("\n");
    p.m_Countdown.Set(VERSIONS_TIMEOUT_MS, *piInterval);
    if (p.m_Plan.Any())
    {
        p.m_pView->SetActivity("Waiting for response");
        // Old and new version of each part, above the notes and in the log.
        const std::string strOffer = p.OfferLines(&versions, 0);
        p.m_pView->AppendLog(strOffer);
        p.m_Screens.UpdateOffer(strOffer + "\n" + strChanges);
        return p.EndStep(WorkflowPhase::OFFERED, piInterval);
    }
    if (!strMessage.empty())
    {
        p.m_pView->ShowMessage(strMessage);
        p.m_Screens.NoUpdate();
        p.m_pView->SetProgress(PROGRESS_SERVER);
        return p.EndStep(WorkflowPhase::HALTED, piInterval);
    }
    p.m_pView->SetProgress(PROGRESS_SERVER);
    return p.EndStep(WorkflowPhase::UP_TO_DATE, piInterval);
}

void CVersionsPhase::ApplyDecision(const UnitVersions& versions, bool bHandset, bool bLss, bool bSensor)
{
    CWorkflowParts& p = *m_pParts;
    p.m_Plan = CUpdatePlan();
    if (bHandset)
    {
        p.m_pView->SetHandsetHeading("Handset ... new version available");
        p.m_Plan.m_abWrite[MODULE_HANDSET] = true;
    }
    // The LSS Module and the Sensor Module can be written only with the LSS
    // Module in reflash mode.
    if (bLss)
    {
        p.m_pView->SetLssHeading("LSS Module ... new version available");
        if (p.m_Session.m_bLssInReflashMode)
        {
            p.m_Plan.m_abWrite[MODULE_LSS] = true;
        }
        else
        {
            p.m_pView->SetLssHeading("LSS Module ... new version available (reflash disabled)");
            NoteSkipped(MODULE_LSS, "LSS Module not in reflash mode");
        }
    }
    if (bSensor)
    {
        if (SensorCommsLoss(versions) != 0)
        {
            p.m_pView->SetSensorHeading("Sensor Module ... no update due to comms loss");
            NoteSkipped(MODULE_SENSOR, "the unit reports a comms loss to it");
        }
        else
        {
            p.m_pView->SetSensorHeading("Sensor Module ... new version available");
            if (p.m_Session.m_bLssInReflashMode)
            {
                p.m_Plan.m_abWrite[MODULE_SENSOR] = true;
            }
            else
            {
                p.m_pView->SetSensorHeading("Sensor Module ... new version available (reflash disabled)");
                NoteSkipped(MODULE_SENSOR, "LSS Module not in reflash mode");
            }
        }
    }
}

PhaseStep CVersionsPhase::HandleBootRecord(WorkflowPhase ePhase, int* piInterval, int iPos)
{
    CWorkflowParts& p = *m_pParts;
    // "A" or "B", 8 characters of the boot loader's Handset version in
    // hundredths, a line feed.
    char acRecord[BOOT_RECORD_LENGTH];
    for (int i = 0; i < BOOT_RECORD_LENGTH - 1; ++i)
        acRecord[i] = p.m_Port.PeekRx(static_cast<unsigned short>(iPos + i));
    acRecord[BOOT_RECORD_LENGTH - 1] = '\0';
    const std::string strLetter(acRecord, 1);
    const std::string strVersion(acRecord + 1, BOOT_RECORD_LENGTH - 2);
    p.m_Port.ClearRx();

    p.m_pView->AppendLog("Bootloader " + strLetter + strVersion + " (looking in: " +
                         p.m_Server.GetVersionDirName(p.m_bRelease, static_cast<unsigned short>(p.m_Session.m_iVersionDir)) +
                         ")\n");
    // Only the boot loader answers: nothing tells which unit this is.
    p.m_strUnitSerial.clear();
    if (p.m_Written.m_bConfirmDue)
    {
        p.m_Written.m_bConfirmDue = false;
        p.m_pView->AppendLog("*** The update just reported complete is not confirmed: the Handset answers from its boot "
                             "loader ***\n");
        p.m_Record.Stopped("the Handset answers from its boot loader", false, p.m_Plan);
    }
    p.m_Countdown.Set(VERSIONS_TIMEOUT_MS, *piInterval);
    p.m_Session.m_strBootVersion = strVersion;
    return LookUpBootLoader(ePhase, piInterval);
}

PhaseStep CVersionsPhase::LookUpBootLoader(WorkflowPhase ePhase, int* piInterval)
{
    CWorkflowParts& p = *m_pParts;
    const std::string strVersion = p.m_Session.m_strBootVersion;
    const unsigned short usBootVersion = static_cast<unsigned short>(std::strtol(strVersion.c_str(), nullptr, 10));
    const int iResult = p.ServerStep(CUnitSession::ServerOp::BOOT_CATALOGUE, [&p, usBootVersion] {
        return p.m_Server.StartCheckForUpdates(p.m_bRelease, static_cast<unsigned short>(p.m_Session.m_iVersionDir), nullptr,
                                             usBootVersion);
    });
    if (iResult == CFirmwareServer::OP_PENDING)
        return p.WaitOnServer(ePhase, piInterval);
    std::string strChanges;
    std::string strMessage;
    bool bHandset = false;
    bool bLss = false;
    bool bSensor = false;
    p.m_Server.GetCheckResult(strChanges, strMessage, &bHandset, &bLss, &bSensor);
    if (iResult != CFirmwareServer::OP_DONE)
    {
        p.m_pView->AppendLog("Error - Server latest version request connection failed. Code: " +
                             std::to_string(p.m_Server.GetError()) + "\n");
        if (p.FirmwareRefused(nullptr))
            return p.EndStep(WorkflowPhase::HALTED, piInterval);
        p.ShowServerCause();
        return p.EndStep(ePhase, piInterval);
    }
    if (bHandset)
    {
        // A previous reprogramming of the Handset did not finish: it is
        // written again at once, without page request or link test.
        p.m_pView->HideVersions();
        p.m_pView->SetHandsetHeading("... previous handset reflash attempt detected. Programming continues automatically.");
        p.m_pView->SetProgress(PROGRESS_FULL);
        p.m_Reflash.ResetProgress();
        p.m_Reflash.AddHandsetShare();
        p.m_Plan.m_abWrite[MODULE_HANDSET] = true;
        p.m_Record.Visit(std::string(), nullptr, usBootVersion, p.CableName());
        if (p.m_Record.IsKept())
            p.m_Record.GetVisit().m_aiOffered[MODULE_HANDSET] = p.m_Server.GetCatalogue().GetRelease(MODULE_HANDSET).m_sVersion;
        p.m_Session.m_bContinuePressed = true;
        p.m_Session.m_bLinkTested = true;
        p.m_pView->SetActivity("Recovering");
        const std::string strOffer = p.OfferLines(nullptr, usBootVersion);
        p.m_pView->AppendLog(strOffer);
        p.m_Screens.UpdateOffer(strOffer + "\n" + strChanges);
        p.m_Countdown.Set(VERSIONS_TIMEOUT_MS, *piInterval);
        return p.EndStep(WorkflowPhase::PROGRAMMING, piInterval);
    }
    if (!strMessage.empty())
    {
        p.m_pView->ShowMessage(strMessage);
        p.m_Screens.NoUpdate();
        return p.EndStep(WorkflowPhase::HALTED, piInterval);
    }
    const int iSearched = p.m_Session.m_iVersionDir;
    p.m_Session.m_iVersionDir = static_cast<short>(p.m_Server.NextVersionDir(p.m_bRelease, static_cast<short>(iSearched)));
    if (BootVersionNotFound(iSearched, strVersion))
        return p.EndStep(WorkflowPhase::HALTED, piInterval);
    return p.EndStep(ePhase, piInterval);
}

void CVersionsPhase::NoteSkipped(int iModule, const char* pszCause)
{
    CWorkflowParts& p = *m_pParts;
    p.m_Plan.m_strSkipped += std::string(CWorkflowParts::ModuleName(iModule)) + " not updated (" + pszCause + ")\n";
    p.m_Record.GetVisit().m_astrSkipCause[iModule] = pszCause;
}

bool CVersionsPhase::CatalogueFailed()
{
    CWorkflowParts& p = *m_pParts;
    // Every version reply retries the fetch and would re-arm the countdown:
    // the bound is counted from the first failure instead.
    const long long llNow = CClock::NowMs();
    long long& llFirstMs = p.m_Session.m_llCatalogueFailMs;
    if (llFirstMs < 0)
        llFirstMs = llNow;
    if (llNow - llFirstMs < VERSIONS_TIMEOUT_MS)
        return false;
    llFirstMs = -1;
    p.m_pView->SetInstruction("Server Connection Problem.\nTry Again Later.\nExit to finish.");
    p.m_Screens.NoInternet(p.SettingsFailedLogin());
    return true;
}

bool CVersionsPhase::BootVersionNotFound(int iSearched, const std::string& strVersion)
{
    CWorkflowParts& p = *m_pParts;
    const std::string strName = p.m_Server.GetVersionDirName(p.m_bRelease, static_cast<unsigned short>(iSearched));
    if (p.m_Session.m_iBootFirstDir < 0)
    {
        p.m_Session.m_iBootFirstDir = iSearched;
        p.m_Session.m_strBootSearched = strName;
    }
    else
    {
        p.m_Session.m_strBootSearched += ", " + strName;
    }
    // Trying the next directory at the next record would go round for ever.
    if (p.m_Session.m_iVersionDir != p.m_Session.m_iBootFirstDir && p.m_Session.m_iVersionDir != iSearched)
        return false;

    const std::string strVersionText = HundredthsText(std::strtol(strVersion.c_str(), nullptr, 10));
    p.m_pView->AppendLog("*** Handset boot loader version " + strVersionText +
                         ": no firmware for it on the server (searched: " + p.m_Session.m_strBootSearched + ") ***\n");
    p.m_pView->SetInstruction("The Handset is in its boot loader (version " + strVersionText +
                              ").\nNo firmware for it was found on the server.\nCall " + CHelpTexts::SupportContact(p.m_strSupportUrl) +
                              ".\nExit to finish.");
    p.m_pView->SetActivity("No firmware found");
    p.m_pView->HideProgress();
    p.m_pView->HideVersions();
    p.m_pView->SetHandsetHeading("");
    p.m_pView->SetChanges("");
    p.m_bExitAllowed = true;
    p.m_Session.m_iBootFirstDir = -1;
    p.m_Session.m_strBootSearched.clear();
    // A later catalogue check starts from "Latest" again.
    p.m_Session.m_iVersionDir = static_cast<short>(p.m_Server.FindVersionDir(p.m_bRelease, "Latest"));
    return true;
}

#include "workflow/CWorkflowParts.h"

#include "output/COperatorView.h"
#include "server/CFirmwareSignatures.h"
#include "server/ServerErrors.h"
#include "workflow/ControlConstants.h"

#include <algorithm>

namespace
{
const int CONNECT_FAILED = 10;  // the server part's code for a failed connect or login
const double HANDSET_START_WAIT_S = 30.0;
const double END_WAIT_S = 30.0;
const char* const WRITING_NOTE = "DO NOT DISCONNECT - a module is being written.";
const char* const MODULE_NAMES[] = {"Handset", "LSS Module", "Sensor Module"};
// Every reply of a transfer comes within 3 s (a page being programmed takes
// the longest): a unit silent for longer has lost its cable or its power.
const long long UNIT_SILENT_MS = 4000;
}

PhaseStep CWorkflowParts::EndStep(WorkflowPhase ePhase, const int* piInterval)
{
    m_pView->Tick(1000.0f / float(*piInterval));
    return PhaseStep{ePhase, false};
}

int CWorkflowParts::ReadUnit(char* pBuffer, unsigned short usSize)
{
    const int iRead = m_Port.Read(pBuffer, usSize);
    if (iRead == -1)
        m_bPortOpen = false;
    return iRead;
}

int CWorkflowParts::ServerStep(CUnitSession::ServerOp eOp, const std::function<bool()>& start)
{
    if (m_Session.m_eServerOp != eOp)
    {
        DropServerOp();
        m_Session.m_eServerOp = eOp;
    }
    if (!m_Session.m_bServerOpStarted)
    {
        if (!start())
        {
            // Refused outright: a failure like any other.
            if (!m_Server.IsBusy())
            {
                DropServerOp();
                return CFirmwareServer::OP_FAILED;
            }
            // Busy with the window's kept logs: this operation follows their
            // end, which the window bounds.
            if (!m_Session.m_bServerBusyTold)
                m_pView->AppendLog("Waiting for connection...\n");
            m_Session.m_bServerBusyTold = true;
            return CFirmwareServer::OP_PENDING;
        }
        m_Session.m_bServerOpStarted = true;
    }
    const int iResult = m_Server.Advance();
    if (iResult != CFirmwareServer::OP_PENDING)
    {
        m_Session.m_eServerOp = CUnitSession::ServerOp::NONE;
        m_Session.m_bServerOpStarted = false;
        m_Session.m_bServerBusyTold = false;
    }
    return iResult;
}

PhaseStep CWorkflowParts::WaitOnServer(WorkflowPhase ePhase, int* piInterval)
{
    *piInterval = SERVER_POLL_INTERVAL_MS;
    m_Session.m_bServerWaitStep = true;
    return EndStep(ePhase, piInterval);
}

void CWorkflowParts::DropServerOp()
{
    if (m_Session.m_bServerOpStarted)
        m_Server.Abort();
    m_Session.m_eServerOp = CUnitSession::ServerOp::NONE;
    m_Session.m_bServerOpStarted = false;
    m_Session.m_bServerBusyTold = false;
    m_Session.m_bServerWaitStep = false;
}

bool CWorkflowParts::TakeCatalogueAnswer(int iResult, const UnitVersions* pVersions, CatalogueAnswer* pAnswer)
{
    bool* abOffered = pAnswer->abOffered;
    m_Server.GetCheckResult(pAnswer->strChanges, pAnswer->strMessage, &abOffered[MODULE_HANDSET], &abOffered[MODULE_LSS],
                            &abOffered[MODULE_SENSOR]);
    if (iResult == CFirmwareServer::OP_DONE)
        return true;
    m_pView->AppendLog("Error - Server latest version request connection failed. Code: " +
                       std::to_string(m_Server.GetError()) + "\n");
    pAnswer->bRefused = FirmwareRefused(pVersions);
    if (!pAnswer->bRefused)
        ShowServerCause();
    return false;
}

void CWorkflowParts::SetTransferPace(int* piInterval)
{
    // Never slower than the 100 ms step.
    *piInterval = std::min(std::max(m_Reflash.GetReplyWaitMs(), TRANSFER_INTERVAL_MS), FAST_INTERVAL_MS);
    m_Countdown.SetTransferPace();
}

void CWorkflowParts::ResetUpdate()
{
    DropServerOp();
    m_Session = CUnitSession();
    m_Plan = CUpdatePlan();
    m_bExitAllowed = true;
    m_bExitRequested = false;
    m_Countdown.Stop();
    EndTimeLeft();
}

WorkflowPhase CWorkflowParts::Abandon()
{
    // The parts still to be written are offered again by themselves.
    m_Record.Stopped("writing did not complete: the unit stopped answering", false, m_Plan);
    m_Screens.CheckingForUpdates();
    m_pView->HideVersions();
    // No time-out: the server check is tried until it answers.
    ResetUpdate();
    return WorkflowPhase::SERVER_CHECK;
}

bool CWorkflowParts::SettingsFailedLogin() const
{
    return m_Server.GetError() == CONNECT_FAILED && !m_strSettingsProblem.empty();
}

void CWorkflowParts::ShowServerCause()
{
    std::string strCause = "Server: " + m_Server.GetErrorText();
    // Passwords refused from a readable file or no host at all: the settings
    // are the cause to mend first.
    if (SettingsFailedLogin())
    {
        strCause = m_strSettingsProblem + "\n" + strCause;
        m_pView->SetHelp(m_HelpTexts.SettingsHelp());
    }
    m_pView->ShowCause(strCause);
}

bool CWorkflowParts::FirmwareRefused(const UnitVersions* pVersions)
{
    // Waiting does not mend it, and nothing of it reached the unit.
    const int iError = m_Server.GetError();
    if (iError != ServerErrors::SIGNATURE && iError != ServerErrors::CATALOGUE_OLDER)
        return false;
    // Refused after parts of the unit were written in this update (or one
    // was cut off while written): "nothing was written" would not be true.
    std::string strWritten;
    int iWritten = 0;
    for (int iModule : {MODULE_SENSOR, MODULE_LSS, MODULE_HANDSET})
    {
        const bool bPartly = iModule == m_iUnfinishedModule;
        if (!bPartly && m_Written.m_aiVersion[iModule] < 0)
            continue;
        strWritten += std::string(iWritten++ ? " and the " : "the ") + ModuleName(iModule) + (bPartly ? " (in part)" : "");
    }
    if (iWritten)
        strWritten += iWritten > 1 ? " were written" : " was written";
    const std::string strRefusal = CFirmwareSignatures::AfterWritten(m_Server.GetErrorText(), strWritten);
    m_pView->ShowCause(strRefusal);
    const char* const pWritten = iWritten ? "Nothing of it was written." : "Nothing was written.";
    m_pView->SetInstruction(std::string(iError == ServerErrors::SIGNATURE ? "Firmware not signed by the maker.\n"
                                                                          : "Firmware catalogue refused.\n") +
                            pWritten + "\nExit to finish.");
    const std::string strCause = CFirmwareSignatures::CauseOf(strRefusal);
    if (pVersions)
    {
        // The catalogue decided nothing: every part of the unit stays as it is.
        m_Record.Visit(SerialText(pVersions->aModule[MODULE_HANDSET]), pVersions, 0, CableName());
        for (int iModule = MODULE_HANDSET; iModule <= MODULE_SENSOR; ++iModule)
            m_Record.Part(iModule, CPartOutcome::NOT_UPDATED, strCause);
    }
    else
        m_Record.Stopped(strCause, true, m_Plan);
    m_Screens.ServerProblem();
    m_bExitAllowed = true;
    // No network matter: the Help page says what does mend it.
    m_pView->SetHelp(CHelpTexts::RefusedFirmwareHelp(iError == ServerErrors::CATALOGUE_OLDER, m_strSupportUrl));
    return true;
}

std::string CWorkflowParts::NoServerInstruction() const
{
    // Waiting does not mend the settings: the server is not at fault.
    if (SettingsFailedLogin())
        return "No Server Connection.\nMend the settings file, then\nstart the tool again.\nExit to finish.";
    return "No Server Connection.\nTry Again Later.\nExit to finish.";
}

void CWorkflowParts::ShowUpdateNotDone(const std::string& strLines, const char* pszActivity)
{
    // "Up to date" or "complete" would be false: an update the catalogue
    // offers was not done, or the unit does not report what was written.
    const std::string strAdvice =
        "Switch the unit off and on and try again,\nor call " + CHelpTexts::SupportContact(m_strSupportUrl) + ".\n";
    LogStarred(strLines);
    m_pView->AppendLog(strAdvice);
    m_pView->SetInstruction(strLines + strAdvice + "Exit to finish.");
    m_pView->SetHelp(CHelpTexts::NotDoneHelp(m_strSupportUrl));
    m_pView->SetActivity(pszActivity);
    m_pView->HideProgress();
}

void CWorkflowParts::LogStarred(const std::string& strLines)
{
    size_t uStart = 0;
    for (size_t uEnd = strLines.find('\n'); uEnd != std::string::npos; uEnd = strLines.find('\n', uStart))
    {
        m_pView->AppendLog("*** " + strLines.substr(uStart, uEnd - uStart) + " ***\n");
        uStart = uEnd + 1;
    }
}

std::string CWorkflowParts::OfferLines(const UnitVersions* pVersions, unsigned short usBootVersion) const
{
    const bool* abUpdate = m_Plan.m_abWrite;
    std::string strLines;
    for (int iModule = MODULE_HANDSET; iModule <= MODULE_SENSOR; ++iModule)
    {
        if (!abUpdate[iModule])
            continue;
        std::string strOld = pVersions ? SoftwareText(pVersions->aModule[iModule]) : HundredthsText(usBootVersion);
        if (strOld.empty())
            strOld = "?";
        // "->": the texts are Windows-1252, which has no arrow.
        strLines += std::string(MODULE_NAMES[iModule]) + " " + strOld + " -> " +
                    HundredthsText(m_Server.GetCatalogue().GetRelease(iModule).m_sVersion) + "\n";
    }
    return strLines;
}

void CWorkflowParts::ShowTimeLeft()
{
    double dDone = 0.0;
    double dTotal = 0.0;
    m_Reflash.GetProgressUnits(&dDone, &dTotal);
    if (!m_TimeLeft.IsRunning())
    {
        m_TimeLeft.Start(dDone);
        m_pView->SetWritingNote(WRITING_NOTE);
        return;
    }
    // Waits without progress still to come: the Handset's start (the LSS
    // Module's reboot, the boot loader's answer and download) and the end
    // (the Handset's restart, the completion checks), each about half a
    // minute on the simulated unit.
    double dWaitsS = END_WAIT_S;
    if (m_Plan.m_abWrite[MODULE_HANDSET] && m_Plan.NextModule(m_iUnfinishedModule) != MODULE_HANDSET)
        dWaitsS += HANDSET_START_WAIT_S;
    if (m_TimeLeft.Update(dDone, dTotal, dWaitsS))
        m_pView->SetWritingNote(std::string(WRITING_NOTE) + "\nWhole update: " + m_TimeLeft.GetText() + ".");
}

void CWorkflowParts::EndTimeLeft()
{
    m_TimeLeft.Stop();
    if (m_pView)
        m_pView->SetWritingNote("");
}

void CWorkflowParts::TellInterrupted(int iModule)
{
    // The engine may have left a command's line open in the log.
    const std::string strLog = m_pView->GetLogText();
    const std::string strLineStart = !strLog.empty() && strLog.back() != '\n' ? "\n" : "";
    const std::string strModule = ModuleName(iModule);
    m_pView->AppendLog(strLineStart + strModule + " update interrupted: the unit stopped answering\n");
    EndTimeLeft();
    m_pView->ShowCause("The unit stopped answering while the " + strModule +
                       " was written. Reconnect it and switch it on: the update continues.");
}

const char* CWorkflowParts::ModuleName(int iModule)
{
    if (iModule == MODULE_SENSOR)
        return "Sensor Module";
    if (iModule == MODULE_LSS)
        return "LSS Module";
    return "Handset";
}

bool CWorkflowParts::WatchSilence(int iModule, bool bWasSilent)
{
    const bool bSilent = m_Port.GetSilenceMs() >= UNIT_SILENT_MS;
    if (bSilent == bWasSilent)
        return bSilent;
    if (bSilent)
    {
        // The engine goes on resending (its time-out lines stay in the log);
        // the operator is told at once, and no time left runs meanwhile.
        TellInterrupted(iModule);
        m_pView->SetInstruction("Reconnect the VANTORIX\nand switch it on...");
        m_pView->SetActivity("Waiting for the unit");
        m_pView->SetHelp(CHelpTexts::SilentHelp(ModuleName(iModule)));
        return bSilent;
    }
    const std::string strLog = m_pView->GetLogText();
    const std::string strLineStart = !strLog.empty() && strLog.back() != '\n' ? "\n" : "";
    m_pView->AppendLog(strLineStart + ModuleName(iModule) + " update continues: the unit answers again\n");
    m_pView->ClearCause();
    m_pView->SetInstruction(WritingInstruction(iModule));
    m_pView->SetActivity("Programming");
    m_pView->SetHelp(DO_NOT_DISCONNECT);
    ShowTimeLeft();
    return bSilent;
}

std::string CWorkflowParts::WritingInstruction(int iModule)
{
    if (iModule == MODULE_SENSOR)
        return "Sensor Module reprogramming in\nprogress";
    if (iModule == MODULE_LSS)
        return "LSS Module reprogramming in\nprogress";
    return "Handset reprogramming in\nprogress";
}

bool CWorkflowParts::ExitBeforeModule(const int* piInterval, PhaseStep* pStep)
{
    if (!m_bExitRequested || m_iUnfinishedModule >= 0)
        return false;
    m_bExitAllowed = true;
    *pStep = EndStep(WorkflowPhase::PROGRAMMING, piInterval);
    return true;
}

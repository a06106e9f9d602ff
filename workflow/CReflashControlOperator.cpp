#include "workflow/CReflashControl.h"

#include "output/COperatorView.h"
#include "workflow/ControlConstants.h"

#include <cstdio>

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

bool CReflashControl::SettingsFailedLogin() const
{
    return m_Server.GetError() == CONNECT_FAILED && !m_strSettingsProblem.empty();
}

void CReflashControl::ShowServerCause()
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

std::string CReflashControl::NoServerInstruction() const
{
    // Waiting does not mend the settings: the server is not at fault.
    if (SettingsFailedLogin())
        return "No Server Connection.\nMend the settings file, then\nstart the tool again.\nExit to finish.";
    return "No Server Connection.\nTry Again Later.\nExit to finish.";
}

void CReflashControl::ReportPortFailure()
{
    const std::string strFailure = m_Port.TakeOpenFailure();
    if (!strFailure.empty())
        m_pView->ShowCause("Port " + strFailure);
}

void CReflashControl::ShowTimeLeft()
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

void CReflashControl::EndTimeLeft()
{
    m_TimeLeft.Stop();
    if (m_pView)
        m_pView->SetWritingNote("");
}

std::string CReflashControl::WritingInstruction(int iModule)
{
    if (iModule == MODULE_SENSOR)
        return "Sensor Module reprogramming in\nprogress";
    if (iModule == MODULE_LSS)
        return "LSS Module reprogramming in\nprogress";
    return "Handset reprogramming in\nprogress";
}

void CReflashControl::TellInterrupted(int iModule)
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

void CReflashControl::WatchSilence(int iModule)
{
    const bool bSilent = m_Port.GetSilenceMs() >= UNIT_SILENT_MS;
    if (bSilent == m_Module.m_bUnitSilent)
        return;
    m_Module.m_bUnitSilent = bSilent;
    if (bSilent)
    {
        // The engine goes on resending (its time-out lines stay in the log);
        // the operator is told at once, and no time left runs meanwhile.
        TellInterrupted(iModule);
        m_pView->SetInstruction("Reconnect the VANTORIX\nand switch it on...");
        m_pView->SetActivity("Waiting for the unit");
        m_pView->SetHelp(CHelpTexts::SilentHelp(ModuleName(iModule)));
        return;
    }
    const std::string strLog = m_pView->GetLogText();
    const std::string strLineStart = !strLog.empty() && strLog.back() != '\n' ? "\n" : "";
    m_pView->AppendLog(strLineStart + ModuleName(iModule) + " update continues: the unit answers again\n");
    m_pView->ClearCause();
    m_pView->SetInstruction(WritingInstruction(iModule));
    m_pView->SetActivity("Programming");
    m_pView->SetHelp(DO_NOT_DISCONNECT);
    ShowTimeLeft();
}

void CReflashControl::RequestExit()
{
    if (IsExitAllowed() || !m_pView)
        return;
    m_bExitRequested = true;
    const int iModule = m_Plan.NextModule(m_iUnfinishedModule);
    m_pView->ShowCause(std::string("Exit will follow when the ") + ModuleName(iModule) + " is written.");
}

std::string CReflashControl::OfferLines(const UnitVersions* pVersions, unsigned short usBootVersion) const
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

#include "workflow/CServerCheckPhase.h"

#include "output/COperatorView.h"
#include "workflow/CWorkflowParts.h"
#include "workflow/ControlConstants.h"

CServerCheckPhase::CServerCheckPhase(CWorkflowParts* pParts)
    : m_pParts(pParts)
{
}

CServerCheckPhase::~CServerCheckPhase() = default;

PhaseStep CServerCheckPhase::Step(int* piInterval)
{
    CWorkflowParts& p = *m_pParts;
    // The countdown is counted in the steps between attempts; an attempt
    // under way is bounded by the server's own deadlines.
    if (!p.m_Session.m_bServerOpStarted && p.m_Countdown.IsOver())
    {
        p.DropServerOp();
        p.m_pView->SetInstruction(p.NoServerInstruction());
        p.m_Screens.NoInternet(p.SettingsFailedLogin());
        return p.EndStep(WorkflowPhase::HALTED, piInterval);
    }
    const int iResult =
        p.ServerStep(CUnitSession::ServerOp::VERSION_DIRS, [&p] { return p.m_Server.StartReadVersionDirs(); });
    if (iResult == CFirmwareServer::OP_PENDING)
        return p.WaitOnServer(WorkflowPhase::SERVER_CHECK, piInterval);
    if (iResult != CFirmwareServer::OP_DONE)
    {
        // A refused login is not tried again: waiting will not mend the
        // user name or password, and a server may lock the account out.
        if (p.m_Server.WasLoginRefused())
            return LoginRefused(piInterval);
        p.m_pView->AppendLog("Error - Server version info request connection failed. Code: " +
                             std::to_string(p.m_Server.GetError()) + "\n");
        p.ShowServerCause();
        return p.EndStep(WorkflowPhase::SERVER_CHECK, piInterval);
    }
    p.m_Session.m_iVersionDir = static_cast<short>(p.m_Server.FindVersionDir(p.m_bRelease, "Latest"));
    if (p.m_Session.m_iVersionDir == -1)
    {
        // The code is whatever an earlier failure left.
        p.m_pView->AppendLog("Error - Server latest version info request failed. Code: " +
                             std::to_string(p.m_Server.GetError()) + "\n");
        p.m_pView->ShowCause("Server: no version folder \"Latest\" in \"" +
                             std::string(p.m_bRelease ? "Release" : "Dev") + "\"");
        return p.EndStep(WorkflowPhase::SERVER_CHECK, piInterval);
    }
    p.m_pView->AppendLog("Version info available\n");
    p.m_pView->ClearCause();
    p.m_pView->SetProgress(PROGRESS_SERVER);
    return p.EndStep(WorkflowPhase::HANDSHAKE, piInterval);
}

PhaseStep CServerCheckPhase::LoginRefused(int* piInterval)
{
    CWorkflowParts& p = *m_pParts;
    p.m_pView->AppendLog("Error - Server login refused. Code: " + std::to_string(p.m_Server.GetError()) + "\n");
    p.ShowServerCause();
    const std::string strFile = p.m_strSettingsPath.empty() ? std::string("the settings file") : p.m_strSettingsPath;
    p.m_pView->SetInstruction("The server refused the login.\nCheck the user name and password\nin " + strFile +
                              ".\nExit to finish.");
    p.m_Screens.ServerProblem();
    p.m_bExitAllowed = true;
    // The password is the cause, not the network.
    p.m_pView->SetHelp(p.m_HelpTexts.LoginHelp(p.SettingsFailedLogin()));
    return p.EndStep(WorkflowPhase::HALTED, piInterval);
}

#include "workflow/CModuleDownload.h"

#include "output/COperatorView.h"
#include "workflow/CWorkflowParts.h"
#include "workflow/ControlConstants.h"

#include <string>

CModuleDownload::CModuleDownload(CWorkflowParts* pParts, int iModule)
    : m_pParts(pParts)
    , m_iModule(iModule)
{
}

CModuleDownload::~CModuleDownload() = default;

bool CModuleDownload::LoadImage()
{
    CWorkflowParts& p = *m_pParts;
    return p.m_Reflash.LoadImage(m_iModule, p.m_Server.GetImage(m_iModule),
                                 p.m_Server.GetDownload(m_iModule).m_iLoadedSize);
}

bool CModuleDownload::Fetch(int* piInterval, PhaseStep* pStep)
{
    CWorkflowParts& p = *m_pParts;
    const int iModule = m_iModule;
    const int iResult = p.ServerStep(CUnitSession::ServerOp::FIRMWARE, [&p, iModule] {
        return p.m_Server.StartDownloadFirmware(p.m_bRelease, iModule,
                                               static_cast<unsigned short>(p.m_Session.m_iVersionDir));
    });
    if (iResult == CFirmwareServer::OP_PENDING)
    {
        *pStep = p.WaitOnServer(WorkflowPhase::PROGRAMMING, piInterval);
        return false;
    }
    if (iResult == CFirmwareServer::OP_DONE)
    {
        if (LoadImage())
        {
            // Data the module never takes is left out of the image: said once.
            const std::string& strLeftOut = p.m_Reflash.GetImage().DescribeLeftOut();
            if (!strLeftOut.empty())
                p.m_pView->AppendLog(p.m_Server.GetUpdateFile(iModule) + ": " + strLeftOut + "\n");
            return true;
        }
        // An empty, foreign or cut-short file would be "written" in no time
        // and reported complete: it is refused, before its module hears a
        // command, with its cause.
        const std::string strModule = CWorkflowParts::ModuleName(iModule);
        const std::string strProblem = p.m_Reflash.GetImage().DescribeProblem();
        p.m_pView->AppendLog("*** " + strModule + " firmware file " + p.m_Server.GetUpdateFile(iModule) +
                             " could not be used (" + strProblem + ") ***\n");
        p.m_pView->SetInstruction(strModule + " firmware file\ncould not be used.\nExit to finish.");
        p.m_Record.Stopped(strModule + " firmware file " + p.m_Server.GetUpdateFile(iModule) + " could not be used (" +
                               strProblem + ")",
                           true, p.m_Plan);
        p.m_Screens.ServerProblem();
        p.m_bExitAllowed = true;
        // The file and its cause where the operator looks; no network is at
        // fault, and a module written before it is no longer being written.
        p.EndTimeLeft();
        p.m_pView->ShowCause(p.m_Server.GetUpdateFile(iModule) + ": " + strProblem);
        p.m_pView->SetHelp(
            CHelpTexts::FileHelp(strModule, p.m_Server.GetUpdateFile(iModule), strProblem, p.m_strSupportUrl));
        *pStep = p.EndStep(WorkflowPhase::HALTED, piInterval);
        return false;
    }
    if (p.FirmwareRefused(nullptr))
    {
        *pStep = p.EndStep(WorkflowPhase::HALTED, piInterval);
        return false;
    }
    p.ShowServerCause();
    if (!p.m_Countdown.IsOver())
    {
        *pStep = p.EndStep(WorkflowPhase::PROGRAMMING, piInterval);
        return false;
    }
    if (iModule == MODULE_SENSOR)
        p.m_pView->SetInstruction("Can't download Sensor Module\nfirmware. Try Again Later.\nExit to finish.");
    else if (iModule == MODULE_LSS)
        p.m_pView->SetInstruction("Can't download LSS Module\nfirmware. Try Again Later.\nExit to finish.");
    else
        p.m_pView->SetInstruction("Can't download Handset firmware.\nTry Again Later.\nExit to finish.");
    p.m_Record.Stopped(std::string(CWorkflowParts::ModuleName(iModule)) + " firmware could not be downloaded", true,
                       p.m_Plan);
    p.m_Screens.ServerProblem();
    p.m_bExitAllowed = true;
    *pStep = p.EndStep(WorkflowPhase::HALTED, piInterval);
    return false;
}

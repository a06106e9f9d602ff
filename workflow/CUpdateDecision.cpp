#include "workflow/CUpdateDecision.h"

#include "link/CClock.h"
#include "output/COperatorView.h"
#include "workflow/CWorkflowParts.h"
#include "workflow/ControlConstants.h"

#include <string>

CUpdateDecision::CUpdateDecision(CWorkflowParts* pParts)
    : m_pParts(pParts)
    , m_Versions()
    , m_llFailMs(-1)
{
}

CUpdateDecision::~CUpdateDecision() = default;

PhaseStep CUpdateDecision::Decide(WorkflowPhase ePhase, int* piInterval, const UnitVersions& versions)
{
    m_Versions = versions;
    return Step(ePhase, piInterval);
}

PhaseStep CUpdateDecision::Step(WorkflowPhase ePhase, int* piInterval)
{
    CWorkflowParts& p = *m_pParts;
    const UnitVersions& versions = m_Versions;
    const int iResult = p.ServerStep(CUnitSession::ServerOp::CATALOGUE, [&p, &versions] {
        return p.m_Server.StartCheckForUpdates(p.m_bRelease, static_cast<unsigned short>(p.m_Session.m_iVersionDir),
                                             &versions, 0);
    });
    if (iResult == CFirmwareServer::OP_PENDING)
        return p.WaitOnServer(ePhase, piInterval);
    CWorkflowParts::CatalogueAnswer answer;
    if (!p.TakeCatalogueAnswer(iResult, &versions, &answer))
    {
        if (answer.bRefused)
            return p.EndStep(WorkflowPhase::HALTED, piInterval);
        p.m_Countdown.Set(VERSIONS_TIMEOUT_MS, *piInterval);
        if (CatalogueFailed())
            return p.EndStep(WorkflowPhase::HALTED, piInterval);
        return p.EndStep(ePhase, piInterval);
    }
    m_llFailMs = -1;
    p.m_pView->SetProgress(PROGRESS_EVALUATED);
    p.m_Record.Visit(SerialText(versions.aModule[MODULE_HANDSET]), &versions, 0, p.CableName());
    ApplyDecision(versions, answer.abOffered);
    // A catalogue that refuses this tool decided nothing about the parts.
    if (answer.strMessage.empty() || p.m_Plan.Any())
        p.m_Record.Decision(answer.abOffered, p.m_Server.GetCatalogue(), p.m_Plan);
    p.m_pView->AppendLog("\n");
    p.m_Countdown.Set(VERSIONS_TIMEOUT_MS, *piInterval);
    if (p.m_Plan.Any())
    {
        p.m_pView->SetActivity("Waiting for response");
        // Old and new version of each part, above the notes and in the log.
        const std::string strOffer = p.OfferLines(&versions, 0);
        p.m_pView->AppendLog(strOffer);
        p.m_Screens.UpdateOffer(strOffer + "\n" + answer.strChanges);
        return p.EndStep(WorkflowPhase::OFFERED, piInterval);
    }
    if (!answer.strMessage.empty())
    {
        p.m_pView->ShowMessage(answer.strMessage);
        p.m_Screens.NoUpdate();
        p.m_pView->SetProgress(PROGRESS_SERVER);
        return p.EndStep(WorkflowPhase::HALTED, piInterval);
    }
    p.m_pView->SetProgress(PROGRESS_SERVER);
    return p.EndStep(WorkflowPhase::UP_TO_DATE, piInterval);
}

void CUpdateDecision::ApplyDecision(const UnitVersions& versions, const bool* abOffered)
{
    CWorkflowParts& p = *m_pParts;
    const bool bHandset = abOffered[MODULE_HANDSET];
    const bool bLss = abOffered[MODULE_LSS];
    const bool bSensor = abOffered[MODULE_SENSOR];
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

void CUpdateDecision::NoteSkipped(int iModule, const char* pszCause)
{
    CWorkflowParts& p = *m_pParts;
    p.m_Plan.m_strSkipped += std::string(CWorkflowParts::ModuleName(iModule)) + " not updated (" + pszCause + ")\n";
    p.m_Record.GetVisit().m_astrSkipCause[iModule] = pszCause;
}

bool CUpdateDecision::CatalogueFailed()
{
    CWorkflowParts& p = *m_pParts;
    // Every version reply retries the fetch and would re-arm the countdown:
    // the bound is counted from the first failure instead.
    const long long llNow = CClock::NowMs();
    if (m_llFailMs < 0)
        m_llFailMs = llNow;
    if (llNow - m_llFailMs < VERSIONS_TIMEOUT_MS)
        return false;
    m_llFailMs = -1;
    p.m_pView->SetInstruction("Server Connection Problem.\nTry Again Later.\nExit to finish.");
    p.m_Screens.NoInternet(p.SettingsFailedLogin());
    return true;
}

#include "workflow/CScreens.h"

#include "output/COperatorView.h"
#include "workflow/CHelpTexts.h"
#include "workflow/ControlConstants.h"

CScreens::CScreens()
    : m_pView(nullptr)
    , m_pHelpTexts(nullptr)
{
}

CScreens::~CScreens() = default;

void CScreens::Init(COperatorView* pView, const CHelpTexts* pHelpTexts)
{
    m_pView = pView;
    m_pHelpTexts = pHelpTexts;
}

void CScreens::Connecting(short sSearchProgress, bool bNewSearch, bool bSettingsToMend)
{
    m_pView->SetProgress(sSearchProgress);
    m_pView->SetActivity("Connecting");
    // Instruction and help are written once per search.
    if (bNewSearch)
    {
        m_pView->SetInstruction(COMMON_INSTRUCTION);
        // Settings that need mending are a blocker too, found unit or not.
        m_pView->SetHelp(bSettingsToMend ? m_pHelpTexts->SettingsHelp() + m_pHelpTexts->ConnectHelp()
                                         : m_pHelpTexts->ConnectHelp());
    }
}

void CScreens::CheckingForUpdates()
{
    m_pView->SetHandsetHeading("Please wait...");
    m_pView->SetChanges("");
    m_pView->SetProgress(0);
    m_pView->SetInstruction(COMMON_INSTRUCTION);
    m_pView->SetActivity("Checking for updates");
    m_pView->SetHelp(VERSIONS_HELP);
}

void CScreens::UpdateOffer(const std::string& strChanges)
{
    m_pView->SetProgress(0);
    m_pView->SetHelp("");
    m_pView->SetChanges(strChanges);
}

void CScreens::NewSoftware()
{
    m_pView->SetInstruction("New software available. Review\nchanges, then press CONTINUE\non Handset or Exit...");
    m_pView->AppendLog("Waiting for CONTINUE...\n");
    m_pView->SetProgress(0);
    m_pView->SetHelp(CONTINUE_HELP);
}

void CScreens::NoInternet(bool bSettingsFailedLogin)
{
    m_pView->SetHelp(bSettingsFailedLogin ? m_pHelpTexts->SettingsHelp() : m_pHelpTexts->InternetHelp());
    m_pView->HideProgress();
    m_pView->HideVersions();
    m_pView->SetHandsetHeading("");
    m_pView->SetChanges("");
}

void CScreens::NoUpdate()
{
    m_pView->SetInstruction("Exit to finish");
    m_pView->SetHelp(NO_UPDATE_HELP);
    m_pView->HideProgress();
    m_pView->HideVersions();
    m_pView->SetHandsetHeading("");
    m_pView->SetChanges("");
}

void CScreens::ServerProblem()
{
    m_pView->SetHelp(SERVER_HELP);
    m_pView->HideProgress();
    m_pView->HideVersions();
    m_pView->SetHandsetHeading("");
    m_pView->SetChanges("");
}

void CScreens::LinkTestFailed(const std::string& strReason)
{
    m_pView->SetInstruction("Beamlink Test FAILED. Exit to finish");
    m_pView->SetHelp(strReason + LIGHT_HELP);
    m_pView->HideProgress();
    m_pView->HideVersions();
    m_pView->SetHandsetHeading("");
    m_pView->SetChanges("");
}

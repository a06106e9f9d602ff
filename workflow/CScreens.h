#ifndef VANTORIX_WORKFLOW_CSCREENS_H
#define VANTORIX_WORKFLOW_CSCREENS_H

#include <string>

class CHelpTexts;
class COperatorView;

// The fixed screens of the workflow: the texts each puts in the window's
// places (instruction, activity, progress, Help page, Versions and Changes
// pages) and nothing else. Whoever shows a screen sets its time-out and the
// workflow's flags.
class CScreens
{
public:
    CScreens();
    virtual ~CScreens();

    void Init(COperatorView* pView, const CHelpTexts* pHelpTexts);

    // The search: progress and activity every step, instruction and help
    // once per search (bNewSearch), the settings' help first when they are
    // to be mended.
    void Connecting(short sSearchProgress, bool bNewSearch, bool bSettingsToMend);
    void CheckingForUpdates();
    void UpdateOffer(const std::string& strChanges);
    void NewSoftware();
    // The final failure screens; the caller has set the instruction of the
    // first and the third.
    // bSettingsFailedLogin: the settings, not the network, kept the login from working.
    void NoInternet(bool bSettingsFailedLogin);
    void NoUpdate();
    void ServerProblem();
    void LinkTestFailed(const std::string& strReason);

private:
    COperatorView* m_pView;
    const CHelpTexts* m_pHelpTexts;
};

#endif

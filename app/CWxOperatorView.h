#ifndef VANTORIX_APP_CWXOPERATORVIEW_H
#define VANTORIX_APP_CWXOPERATORVIEW_H

#include "app/COperatorControls.h"
#include "output/COperatorViewBase.h"

// The operator view on the window's controls. It owns no control and never
// creates, destroys or lays one out.
class CWxOperatorView : public COperatorViewBase
{
public:
    explicit CWxOperatorView(const COperatorControls& controls);
    virtual ~CWxOperatorView();

    void SetInstruction(const std::string& strText) override;
    // A percentage is scaled by ten: 45 sets the gauge to 450, so its range must be 1000 for 100
    // to fill it.
    void SetProgress(int iPercent) override;
    void HideProgress() override;
    void HideVersions() override;
    void SetChanges(const std::string& strText) override;
    void SetHelp(const std::string& strText) override;

    const COperatorControls& GetControls() const { return m_Controls; }

protected:
    void AddToLogPage(const std::string& strText) override;
    void ShowActivityText(const std::string& strText) override;
    void ShowDetailText(const std::string& strText) override;
    void ShowExitNoteText(const std::string& strText) override;
    void ShowHeadingText(int iModule, const std::string& strText) override;
    void ShowModuleVersions(int iModule, const std::string& strTitle, const std::string& strSoftware,
                            const std::string& strHardware, const std::string& strSerial) override;
    void ShowMessageBox(const std::string& strText) override;

private:
    COperatorControls m_Controls;
    // The type the window gave the instruction and the cause line: the
    // largest they are shown in.
    int m_iInstructionPoints;
    int m_iDetailPoints;
    int m_iExitNotePoints;
    std::string m_strDetailText;  // fitted again when the exit note takes its room
    int m_iActivityPoints;
    std::string m_strActivityFitted;  // the activity whose type was chosen last
};

#endif

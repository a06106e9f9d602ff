/*
 * Keeps the latest state handed to the view in plain members and gives it back through const
 * getters, so nothing is drawn. A new value replaces the one before it, except for message boxes,
 * which add up in call order. The log text is not held here but read from the base class.
 */
#ifndef VANTORIX_TESTS_CRECORDINGVIEW_H
#define VANTORIX_TESTS_CRECORDINGVIEW_H

// The operator view for tests that need no window: it keeps what a window
// would show, so a test reads the instruction, the activity, the cause or
// the versions as texts. Message boxes are kept, not shown.
#include "output/COperatorViewBase.h"
#include "records/UnitVersions.h"

#include <string>
#include <vector>

class CRecordingView : public COperatorViewBase
{
public:
    // What the Versions page shows of one module.
    struct Module
    {
        std::string strHeading;
        bool bShown = false;
        std::string strSoftware;
        std::string strHardware;
        std::string strSerial;
    };

    void SetInstruction(const std::string& strText) override { m_strInstruction = strText; }
    // Stored as given, with no clamping and no change to the shown flag: after HideProgress() and
    // SetProgress(40), GetProgress() returns 40 and IsProgressShown() is still false.
    void SetProgress(int iPercent) override { m_iProgress = iPercent; }
    void HideProgress() override { m_bProgressShown = false; }
    void HideVersions() override
    {
        // Just the flag is cleared. The heading and version texts stay, so check bShown before
        // taking them as visible.
        for (Module& module : m_aModules)
            module.bShown = false;
    }
    void SetChanges(const std::string& strText) override { m_strChanges = strText; }
    void SetHelp(const std::string& strText) override { m_strHelp = strText; }

    std::string GetLog() const { return GetLogText(); }
    const std::string& GetInstruction() const { return m_strInstruction; }
    const std::string& GetActivity() const { return m_strActivity; }  // with its dots
    const std::string& GetDetail() const { return m_strDetail; }
    const std::string& GetHelp() const { return m_strHelp; }
    const std::string& GetChanges() const { return m_strChanges; }
    int GetProgress() const { return m_iProgress; }  // percent
    bool IsProgressShown() const { return m_bProgressShown; }
    // iModule must lie between 0 and NUM_VERSION_MODULES - 1, as nothing checks it. The reference
    // follows later updates, so copy the Module to compare before and after.
    const Module& GetModule(int iModule) const { return m_aModules[iModule]; }
    const std::string& GetHandsetHeading() const { return m_aModules[MODULE_HANDSET].strHeading; }
    const std::vector<std::string>& GetMessages() const { return m_astrMessages; }

protected:
    // Nothing to keep, because GetLog() asks the base class for the text.
    void AddToLogPage(const std::string&) override {}
    void ShowActivityText(const std::string& strText) override { m_strActivity = strText; }
    void ShowDetailText(const std::string& strText) override { m_strDetail = strText; }
    // Leaves bShown alone, so a module can have a heading while its versions are hidden.
    void ShowHeadingText(int iModule, const std::string& strText) override { m_aModules[iModule].strHeading = strText; }
    void ShowModuleVersions(int iModule, const std::string& strTitle, const std::string& strSoftware,
                            const std::string& strHardware, const std::string& strSerial) override
    {
        Module& module = m_aModules[iModule];
        module.strHeading = strTitle;
        module.bShown = true;
        module.strSoftware = strSoftware;
        module.strHardware = strHardware;
        module.strSerial = strSerial;
    }
    void ShowMessageBox(const std::string& strText) override { m_astrMessages.push_back(strText); }

private:
    std::string m_strInstruction;
    std::string m_strActivity;
    std::string m_strDetail;
    std::string m_strHelp;
    std::string m_strChanges;
    int m_iProgress = 0;
    bool m_bProgressShown = true;
    Module m_aModules[NUM_VERSION_MODULES];
    std::vector<std::string> m_astrMessages;
};

#endif

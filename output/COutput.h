#ifndef VANTORIX_OUTPUT_COUTPUT_H
#define VANTORIX_OUTPUT_COUTPUT_H

#include <string>

class wxTextCtrl;
class wxGauge;
class wxStaticText;
class wxPanel;
class CLogFile;
struct UnitVersions;

// The one way from the workflow and the protocol to the window. It owns no
// control; every text it writes carries its own line ends.
class COutput
{
public:
    COutput(wxTextCtrl* pLogText, wxTextCtrl* pHelpText, wxTextCtrl* pChangesText,
            wxGauge* pGauge, wxStaticText* pInstruction, wxStaticText* pActivity,
            wxPanel* pHandsetPanel, wxStaticText* pHandsetHeading, wxStaticText* pHandsetSoftware,
            wxStaticText* pHandsetHardware, wxStaticText* pHandsetSerial,
            wxPanel* pLssPanel, wxStaticText* pLssHeading, wxStaticText* pLssSoftware,
            wxStaticText* pLssHardware, wxStaticText* pLssSerial,
            wxPanel* pSensorPanel, wxStaticText* pSensorHeading, wxStaticText* pSensorSoftware,
            wxStaticText* pSensorHardware, wxStaticText* pSensorSerial,
            wxPanel* pCo2Panel, wxStaticText* pCo2Heading, wxStaticText* pCo2Software,
            wxStaticText* pCo2Hardware, wxStaticText* pCo2Serial);
    virtual ~COutput();

    void AppendLog(const std::string& strText);
    void ShowMessage(const std::string& strText);
    void HideProgress();
    void SetInstruction(const std::string& strText);
    void SetActivity(const std::string& strText);
    void RefreshActivity();
    void SetHelp(const std::string& strText);
    void SetChanges(const std::string& strText);
    void SetProgress(int iPercent);
    void Tick(float fStepsPerSecond);
    void SetHandsetHeading(const std::string& strText);
    void SetLssHeading(const std::string& strText);
    void SetSensorHeading(const std::string& strText);
    void HideVersions();
    void ShowVersions(const UnitVersions* pVersions);

    // The whole Log page as the bytes that were appended.
    std::string GetLogText() const;
    // A file (not owned) that every text for the Log page is appended to as
    // well, so that the log survives a killed tool; null for none.
    void SetLogFile(CLogFile* pLogFile) { m_pLogFile = pLogFile; }

    // The line under the activity line: the cause of the latest failure, or
    // while a module is written, the warning and the time left. Optional.
    void SetDetailLabel(wxStaticText* pDetail);
    // Shows the cause and writes it into the log, once while it stays the same.
    void ShowCause(const std::string& strCause);
    void ClearCause();
    const std::string& GetCause() const { return m_strCause; }
    // The writing note; shown while no cause is, and empty when none.
    void SetWritingNote(const std::string& strNote);

private:
    struct ModuleControls
    {
        wxStaticText* pHeading;
        wxPanel* pPanel;
        wxStaticText* pSoftware;
        wxStaticText* pHardware;
        wxStaticText* pSerial;
    };

    void SetHeading(wxStaticText* pHeading, const std::string& strText);
    void RefreshDetail();

    unsigned short m_usTicks;
    std::string m_strActivity;
    wxTextCtrl* m_pLogText;
    wxTextCtrl* m_pHelpText;
    wxTextCtrl* m_pChangesText;
    wxGauge* m_pGauge;
    wxStaticText* m_pInstruction;
    wxStaticText* m_pActivity;
    unsigned char m_ucDots;
    ModuleControls m_aModules[4];
    CLogFile* m_pLogFile;
    wxStaticText* m_pDetail = nullptr;
    std::string m_strCause;
    std::string m_strWritingNote;
    std::string m_strLog;  // every text appended to the Log page, byte for byte
};

#endif

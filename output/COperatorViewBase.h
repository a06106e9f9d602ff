#ifndef VANTORIX_OUTPUT_COPERATORVIEWBASE_H
#define VANTORIX_OUTPUT_COPERATORVIEWBASE_H

#include "output/COperatorView.h"

#include <string>

// What every operator view does the same way, whatever shows it: the run log
// kept as bytes and copied to the log file, a cause logged once while it
// stays, the activity's dots, and the log lines of the headings, the versions
// and the messages. An implementation only puts the results on its controls.
class COperatorViewBase : public COperatorView
{
public:
    COperatorViewBase();
    virtual ~COperatorViewBase();

    void SetActivity(const std::string& strText) override;
    void RefreshActivity() override;
    void Tick(float fStepsPerSecond) override;

    void ShowCause(const std::string& strCause) override;
    void ClearCause() override;
    const std::string& GetCause() const override { return m_strCause; }
    void SetWritingNote(const std::string& strNote) override;
    void SetExitNote(const std::string& strText) override;
    const std::string& GetExitNote() const override { return m_strExitNote; }
    void SetStandingCause(const std::string& strCause) override;

    void SetHandsetHeading(const std::string& strText) override;
    void SetLssHeading(const std::string& strText) override;
    void SetSensorHeading(const std::string& strText) override;
    void ShowVersions(const UnitVersions* pVersions) override;

    void AppendLog(const std::string& strText) override;
    void ShowMessage(const std::string& strText) override;
    std::string GetLogText() const override { return m_strLog; }
    void SetLogFile(CLogFile* pLogFile) override { m_pLogFile = pLogFile; }

protected:
    // Text appended to the run log, to be shown at the end of the Log page.
    virtual void AddToLogPage(const std::string& strText) = 0;
    // The activity line as it reads now, dots included.
    virtual void ShowActivityText(const std::string& strText) = 0;
    // The line under the activity: the cause, else the writing note, else empty.
    virtual void ShowDetailText(const std::string& strText) = 0;
    // The exit note's new text; a view without such a place ignores it.
    virtual void ShowExitNoteText(const std::string& strText) { (void)strText; }
    // A module heading's new text (module numbers as in UnitVersions).
    virtual void ShowHeadingText(int iModule, const std::string& strText) = 0;
    // One module of the unit's versions: its title and three values, shown.
    virtual void ShowModuleVersions(int iModule, const std::string& strTitle, const std::string& strSoftware,
                                    const std::string& strHardware, const std::string& strSerial) = 0;
    // A message that waits for the operator's OK (already logged).
    virtual void ShowMessageBox(const std::string& strText) = 0;

private:
    void SetHeading(int iModule, const std::string& strText);
    void RefreshDetail();

    unsigned short m_usTicks;  // steps since the dots last advanced
    unsigned char m_ucDots;    // 0..3
    std::string m_strActivity;  // without dots
    std::string m_strCause;
    std::string m_strWritingNote;
    std::string m_strExitNote;
    std::string m_strStandingCause;
    std::string m_strLog;
    CLogFile* m_pLogFile;
};

#endif

#ifndef VANTORIX_OUTPUT_COPERATORVIEW_H
#define VANTORIX_OUTPUT_COPERATORVIEW_H

#include <string>

class CLogFile;
struct UnitVersions;

// What the workflow and the protocol show the operator, and the run log.
// The window implements it over its controls; the tests record it. Every
// text written carries its own line ends; nothing adds one.
class COperatorView
{
public:
    virtual ~COperatorView() {}

    // Instruction: the large text at the top, what the operator does now.
    virtual void SetInstruction(const std::string& strText) = 0;

    // Activity: the line under it with its dots, which advance about once a
    // second as the steps call Tick with 1000 / the step interval in ms.
    virtual void SetActivity(const std::string& strText) = 0;
    virtual void RefreshActivity() = 0;
    virtual void Tick(float fStepsPerSecond) = 0;

    // Cause: the latest failure's cause under the activity, logged once while
    // it stays the same; the writing note shows while there is no cause.
    virtual void ShowCause(const std::string& strCause) = 0;
    virtual void ClearCause() = 0;
    virtual const std::string& GetCause() const = 0;
    virtual void SetWritingNote(const std::string& strNote) = 0;
    // A cause that stays for the rest of the run (the server offers no
    // encryption): shown whenever no other cause is, logged once.
    virtual void SetStandingCause(const std::string& strCause) = 0;

    // Exit note: beside the greyed Exit button, why Exit is off and for how
    // long; empty for none. The window drops it whenever Exit is on again.
    virtual void SetExitNote(const std::string& strText) = 0;
    virtual const std::string& GetExitNote() const = 0;

    // Progress: the bar, 0 to 100 percent; hiding it hides the activity too.
    virtual void SetProgress(int iPercent) = 0;
    virtual void HideProgress() = 0;

    // Versions: the module headings (each also logged as a line), and the
    // unit's versions shown and logged, or hidden but for the Handset heading.
    virtual void SetHandsetHeading(const std::string& strText) = 0;
    virtual void SetLssHeading(const std::string& strText) = 0;
    virtual void SetSensorHeading(const std::string& strText) = 0;
    virtual void ShowVersions(const UnitVersions* pVersions) = 0;
    virtual void HideVersions() = 0;

    // Offer: the release notes and what the update changes (Changes page).
    virtual void SetChanges(const std::string& strText) = 0;

    // Log line: text appended to the run log unchanged; a message is logged
    // and then shown in a box that the operator closes.
    virtual void AppendLog(const std::string& strText) = 0;
    virtual void ShowMessage(const std::string& strText) = 0;
    // The whole run log as the bytes that were appended.
    virtual std::string GetLogText() const = 0;
    // A file (not owned) that every log text is appended to as well, so that
    // the log survives a killed tool; null for none.
    virtual void SetLogFile(CLogFile* pLogFile) = 0;

    // Help: the whole text of the Help page.
    virtual void SetHelp(const std::string& strText) = 0;
};

#endif

#ifndef VANTORIX_APP_REFLASHDIALOG_H
#define VANTORIX_APP_REFLASHDIALOG_H

#include "app/COperatorControls.h"
#include "app/CStepTiming.h"
#include "app/CWindowServerWork.h"
#include "history/CServiceHistory.h"
#include "output/CLogFile.h"
#include "workflow/CReflashControl.h"

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/string.h>
#include <wx/timer.h>

class HistoryPage;
class wxBookCtrlEvent;
class wxButton;
class wxNotebook;
class wxPanel;
class wxTextCtrl;
class COperatorView;
class CWxOperatorView;
class CSettings;

// The tool's one window: instruction and activity texts, progress bar, About
// and Exit, the Versions / Changes / Help / Log pages, and the picture.
class ReflashDialog : public wxDialog
{
public:
    ReflashDialog(wxWindow* pParent, wxWindowID id, const CSettings& settings);
    virtual ~ReflashDialog();

    COperatorView* GetView() const;
    // The controls the operator view writes to, for the window's tests.
    const COperatorControls& GetOperatorControls() const;
    CReflashControl& GetControl() { return m_Control; }
    bool IsExitButtonEnabled() const;
    // One tick of the step timer, as the timer gives it.
    void RunStep();
    // A close asked for from outside the window (SIGTERM, SIGINT): tried at
    // once (a server operation under way is ended), and if refused (a module
    // is being written) tried again after every step until it is granted.
    void RequestClose();
    // Writes the Log page to a private local file from now on (a log the
    // server cannot take at exit stays there) and, once the window's loop
    // runs, sends the logs that earlier runs could not upload.
    void StartLocalLog();
    // Starts sending the logs of earlier runs kept on this PC; once the send
    // is over the Log page says how many went and under which names.
    void SendKeptLogs();
    // The kept logs at start or the log at exit are being sent.
    bool IsServerWorkRunning() const { return m_ServerWork.IsRunning(); }
    // The window shown again after the close because the log could not be
    // uploaded: the program ends when the operator closes it.
    bool IsShowingLogNotUploaded() const { return m_bShowingLogNotUploaded; }
    const CLogFile& GetLocalLog() const { return m_ServerWork.GetLocalLog(); }
    CServiceHistory& GetHistory() { return m_History; }
    HistoryPage* GetHistoryPage() const { return m_pHistoryPage; }
    const wxBitmap& GetPicture() const { return m_Picture; }

    static const long ID_INSTRUCTION_TEXT;
    static const long ID_ACTIVITY_TEXT;
    static const long ID_PROGRESS_GAUGE;
    static const long ID_ABOUT_BUTTON;
    static const long ID_EXIT_BUTTON;
    static const long ID_HANDSET_HEADING;
    static const long ID_LSS_HEADING;
    static const long ID_SENSOR_HEADING;
    static const long ID_CO2_HEADING;
    static const long ID_HANDSET_SOFTWARE_CAPTION;
    static const long ID_HANDSET_SERIAL_CAPTION;
    static const long ID_HANDSET_HARDWARE_CAPTION;
    static const long ID_HANDSET_SOFTWARE;
    static const long ID_HANDSET_HARDWARE;
    static const long ID_HANDSET_SERIAL;
    static const long ID_HANDSET_PANEL;
    static const long ID_LSS_SOFTWARE_CAPTION;
    static const long ID_LSS_SERIAL_CAPTION;
    static const long ID_LSS_HARDWARE_CAPTION;
    static const long ID_LSS_SOFTWARE;
    static const long ID_LSS_HARDWARE;
    static const long ID_LSS_SERIAL;
    static const long ID_LSS_PANEL;
    static const long ID_SENSOR_SOFTWARE_CAPTION;
    static const long ID_SENSOR_SERIAL_CAPTION;
    static const long ID_SENSOR_HARDWARE_CAPTION;
    static const long ID_SENSOR_SOFTWARE;
    static const long ID_SENSOR_HARDWARE;
    static const long ID_SENSOR_SERIAL;
    static const long ID_SENSOR_PANEL;
    static const long ID_CO2_SOFTWARE_CAPTION;
    static const long ID_CO2_SERIAL_CAPTION;
    static const long ID_CO2_HARDWARE_CAPTION;
    static const long ID_CO2_SOFTWARE;
    static const long ID_CO2_HARDWARE;
    static const long ID_CO2_SERIAL;
    static const long ID_CO2_PANEL;
    static const long ID_VERSIONS_PAGE;
    static const long ID_CHANGES_TEXT;
    static const long ID_CHANGES_PAGE;
    static const long ID_HELP_TEXT;
    static const long ID_HELP_PAGE;
    static const long ID_LOG_TEXT;
    static const long ID_PAGES_NOTEBOOK;
    static const long ID_PICTURE_PANEL;
    static const long ID_STEP_TIMER;
    static const long ID_WATCHDOG_TIMER;
    static const long ID_SERVER_TIMER;
    static const long ID_DETAIL_TEXT;
    static const long ID_EXIT_NOTE_TEXT;

private:
    // The picture file to paint; empty when there is none.
    static wxString PicturePath();
    void OnPicturePaint(wxPaintEvent& event);
    void OnAboutClick(wxCommandEvent& event);
    void OnExitClick(wxCommandEvent& event);
    void OnStepTimer(wxTimerEvent& event);
    void OnWatchdogTimer(wxTimerEvent& event);
    // Moves the window's own server work on (kept logs, log at exit).
    void OnServerTimer(wxTimerEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnPageChanged(wxBookCtrlEvent& event);
    // The settings' problems: the one that stops the tool as the cause, the
    // others on the Log page.
    void ReportSettings(const CSettings& settings);
    // The serial ports the search will try, on the Log page.
    void ReportPorts();
    // Opens the service history and says on the Log page what was found.
    void OpenHistory();
    // A problem the history met since it was last said goes to the Log page.
    void ReportHistoryProblem();
    // The log did not reach the server: said on the Log page, on the red
    // line and in the instruction, with where it is kept, in the window
    // shown again (unless the close came from outside).
    void ShowLogNotUploaded();
    void OnCloseAfterLogNotUploaded(wxCloseEvent& event);

    CReflashControl m_Control;
    wxTimer m_WatchdogTimer;
    wxTimer m_StepTimer;
    // Set once the close is granted: a step suspended in a message box must
    // not start the step timer again when it returns.
    bool m_bClosing;
    bool m_bCloseWanted;  // a refused close waits for Exit to be allowed
    bool m_bShowingLogNotUploaded;
    CStepTiming m_StepTiming;  // only with VANTORIX_STEP_TIMING set
    CWxOperatorView* m_pView;
    wxButton* m_pExitButton;
    wxNotebook* m_pNotebook;
    wxTextCtrl* m_pLogText;
    wxPanel* m_pPicturePanel;
    wxBitmap m_Picture;  // read and scaled once, at start
    // Every unit visit, kept on this PC; the controller records outcomes in it.
    CServiceHistory m_History;
    HistoryPage* m_pHistoryPage;
    std::string m_strHistoryProblemShown;
    // The window's own use of the server; the controller's operations wait
    // while it runs.
    CWindowServerWork m_ServerWork;
};

#endif

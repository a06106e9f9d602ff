#ifndef VANTORIX_APP_REFLASHDIALOG_H
#define VANTORIX_APP_REFLASHDIALOG_H

#include "app/COperatorControls.h"
#include "app/CStepTiming.h"
#include "history/CServiceHistory.h"
#include "output/CLogFile.h"
#include "workflow/CReflashControl.h"

#include <wx/dialog.h>
#include <wx/string.h>
#include <wx/timer.h>

class HistoryPage;
class wxBoxSizer;
class wxBookCtrlEvent;
class wxButton;
class wxGauge;
class wxNotebook;
class wxPanel;
class wxStaticText;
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
    // once, and if refused (a module is being written, a server operation
    // runs) tried again after every step until it is granted.
    void RequestClose();
    // Writes the Log page to a private local file from now on (a log the
    // server cannot take at exit stays there) and, once the window's loop
    // runs, sends the logs that earlier runs could not upload.
    void StartLocalLog();
    // Sends the logs of earlier runs kept on this PC and says on the Log page
    // how many went and under which names.
    void SendKeptLogs();
    const CLogFile& GetLocalLog() const { return m_LocalLog; }
    CServiceHistory& GetHistory() { return m_History; }
    HistoryPage* GetHistoryPage() const { return m_pHistoryPage; }

    static const long ID_STATICTEXT1;
    static const long ID_STATICTEXT2;
    static const long ID_GAUGE1;
    static const long ID_BUTTON1;
    static const long ID_BUTTON2;
    static const long ID_STATICTEXT3;
    static const long ID_STATICTEXT5;
    static const long ID_STATICTEXT6;
    static const long ID_STATICTEXT4;
    static const long ID_STATICTEXT13;
    static const long ID_STATICTEXT14;
    static const long ID_STATICTEXT15;
    static const long ID_STATICTEXT16;
    static const long ID_STATICTEXT17;
    static const long ID_STATICTEXT18;
    static const long ID_PANEL4;
    static const long ID_STATICTEXT19;
    static const long ID_STATICTEXT20;
    static const long ID_STATICTEXT21;
    static const long ID_STATICTEXT22;
    static const long ID_STATICTEXT23;
    static const long ID_STATICTEXT24;
    static const long ID_PANEL5;
    static const long ID_STATICTEXT25;
    static const long ID_STATICTEXT26;
    static const long ID_STATICTEXT27;
    static const long ID_STATICTEXT28;
    static const long ID_STATICTEXT29;
    static const long ID_STATICTEXT30;
    static const long ID_PANEL6;
    static const long ID_STATICTEXT10;
    static const long ID_STATICTEXT11;
    static const long ID_STATICTEXT12;
    static const long ID_STATICTEXT8;
    static const long ID_STATICTEXT9;
    static const long ID_STATICTEXT7;
    static const long ID_PANEL8;
    static const long ID_PANEL3;
    static const long ID_TEXTCTRL2;
    static const long ID_PANEL1;
    static const long ID_TEXTCTRL3;
    static const long ID_PANEL7;
    static const long ID_TEXTCTRL1;
    static const long ID_NOTEBOOK1;
    static const long ID_PANEL2;
    static const long ID_TIMER1;
    static const long ID_TIMER2;
    static const long ID_DETAIL_TEXT;

private:
    // One module panel of the Versions page: captions and the three value labels.
    struct ModulePanel
    {
        wxPanel* pPanel;
        wxStaticText* pSoftware;
        wxStaticText* pHardware;
        wxStaticText* pSerial;
    };
    struct ControlId
    {
        long lId;
        const char* pName;
    };
    ModulePanel CreateModulePanel(wxWindow* pPage, const ControlId& idPanel, const wxPoint& position,
                                  const ControlId& idSoftwareCaption, const ControlId& idSerialCaption,
                                  const ControlId& idHardwareCaption, const ControlId& idSoftware,
                                  const ControlId& idHardware, const ControlId& idSerial,
                                  const wxString& strSoftware, const wxString& strHardware);

    // Lets the page's one control fill the page below a small top margin.
    static void FillPage(wxPanel* pPage, wxWindow* pContent);

    // The picture file to paint; empty when there is none.
    static wxString PicturePath();
    void OnPicturePaint(wxPaintEvent& event);
    void OnAboutClick(wxCommandEvent& event);
    void OnExitClick(wxCommandEvent& event);
    void OnStepTimer(wxTimerEvent& event);
    void OnWatchdogTimer(wxTimerEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnPageChanged(wxBookCtrlEvent& event);
    // Opens the service history and says on the Log page what was found.
    void OpenHistory();
    // A problem the history met since it was last said goes to the Log page.
    void ReportHistoryProblem();

    CReflashControl m_Control;
    wxTimer m_WatchdogTimer;
    wxTimer m_StepTimer;
    // Set once the close is granted: a step suspended in a message box must
    // not start the step timer again when it returns.
    bool m_bClosing;
    bool m_bCloseWanted;  // a refused close waits for Exit to be allowed
    CStepTiming m_StepTiming;  // only with VANTORIX_STEP_TIMING set
    CWxOperatorView* m_pView;
    wxBoxSizer* m_pTopSizer;
    wxStaticText* m_pInstruction;
    wxStaticText* m_pActivity;
    wxStaticText* m_pDetail;  // the cause of a failure, or the warning while writing
    wxGauge* m_pGauge;
    wxButton* m_pAboutButton;
    wxButton* m_pExitButton;
    wxNotebook* m_pNotebook;
    wxPanel* m_pVersionsPage;
    wxStaticText* m_pHandsetHeading;
    wxStaticText* m_pLssHeading;
    wxStaticText* m_pSensorHeading;
    wxStaticText* m_pCo2Heading;
    ModulePanel m_aModulePanels[4];
    wxPanel* m_pChangesPage;
    wxTextCtrl* m_pChangesText;
    wxPanel* m_pHelpPage;
    wxTextCtrl* m_pHelpText;
    wxTextCtrl* m_pLogText;
    wxPanel* m_pPicturePanel;
    CLogFile m_LocalLog;
    // Every unit visit, kept on this PC; the controller records outcomes in it.
    CServiceHistory m_History;
    HistoryPage* m_pHistoryPage;
    std::string m_strHistoryProblemShown;
};

#endif

#include "app/ReflashDialog.h"

#include "app/CCodePage.h"
#include "app/CPicture.h"
#include "app/CSettings.h"
#include "app/CSettingsWiring.h"
#include "app/CWindowLayout.h"
#include "app/CWxOperatorView.h"
#include "app/HistoryPage.h"
#include "history/CCatalogueStamps.h"
#include "history/CHistoryPath.h"
#include "link/CPort.h"
#include "output/CFilePath.h"
#include "server/COperationRunner.h"
#include "server/CTlsHostMemory.h"

#include <memory>
#include <string>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/filename.h>
#include <wx/icon.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/stdpaths.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

// Taken once at program start, in this order, from the id generator.
const long ReflashDialog::ID_INSTRUCTION_TEXT = wxNewId();
const long ReflashDialog::ID_ACTIVITY_TEXT = wxNewId();
const long ReflashDialog::ID_PROGRESS_GAUGE = wxNewId();
const long ReflashDialog::ID_ABOUT_BUTTON = wxNewId();
const long ReflashDialog::ID_EXIT_BUTTON = wxNewId();
const long ReflashDialog::ID_HANDSET_HEADING = wxNewId();
const long ReflashDialog::ID_LSS_HEADING = wxNewId();
const long ReflashDialog::ID_SENSOR_HEADING = wxNewId();
const long ReflashDialog::ID_CO2_HEADING = wxNewId();
const long ReflashDialog::ID_HANDSET_SOFTWARE_CAPTION = wxNewId();
const long ReflashDialog::ID_HANDSET_SERIAL_CAPTION = wxNewId();
const long ReflashDialog::ID_HANDSET_HARDWARE_CAPTION = wxNewId();
const long ReflashDialog::ID_HANDSET_SOFTWARE = wxNewId();
const long ReflashDialog::ID_HANDSET_HARDWARE = wxNewId();
const long ReflashDialog::ID_HANDSET_SERIAL = wxNewId();
const long ReflashDialog::ID_HANDSET_PANEL = wxNewId();
const long ReflashDialog::ID_LSS_SOFTWARE_CAPTION = wxNewId();
const long ReflashDialog::ID_LSS_SERIAL_CAPTION = wxNewId();
const long ReflashDialog::ID_LSS_HARDWARE_CAPTION = wxNewId();
const long ReflashDialog::ID_LSS_SOFTWARE = wxNewId();
const long ReflashDialog::ID_LSS_HARDWARE = wxNewId();
const long ReflashDialog::ID_LSS_SERIAL = wxNewId();
const long ReflashDialog::ID_LSS_PANEL = wxNewId();
const long ReflashDialog::ID_SENSOR_SOFTWARE_CAPTION = wxNewId();
const long ReflashDialog::ID_SENSOR_SERIAL_CAPTION = wxNewId();
const long ReflashDialog::ID_SENSOR_HARDWARE_CAPTION = wxNewId();
const long ReflashDialog::ID_SENSOR_SOFTWARE = wxNewId();
const long ReflashDialog::ID_SENSOR_HARDWARE = wxNewId();
const long ReflashDialog::ID_SENSOR_SERIAL = wxNewId();
const long ReflashDialog::ID_SENSOR_PANEL = wxNewId();
const long ReflashDialog::ID_CO2_SOFTWARE_CAPTION = wxNewId();
const long ReflashDialog::ID_CO2_SERIAL_CAPTION = wxNewId();
const long ReflashDialog::ID_CO2_HARDWARE_CAPTION = wxNewId();
const long ReflashDialog::ID_CO2_SOFTWARE = wxNewId();
const long ReflashDialog::ID_CO2_HARDWARE = wxNewId();
const long ReflashDialog::ID_CO2_SERIAL = wxNewId();
const long ReflashDialog::ID_CO2_PANEL = wxNewId();
const long ReflashDialog::ID_VERSIONS_PAGE = wxNewId();
const long ReflashDialog::ID_CHANGES_TEXT = wxNewId();
const long ReflashDialog::ID_CHANGES_PAGE = wxNewId();
const long ReflashDialog::ID_HELP_TEXT = wxNewId();
const long ReflashDialog::ID_HELP_PAGE = wxNewId();
const long ReflashDialog::ID_LOG_TEXT = wxNewId();
const long ReflashDialog::ID_PAGES_NOTEBOOK = wxNewId();
const long ReflashDialog::ID_PICTURE_PANEL = wxNewId();
const long ReflashDialog::ID_STEP_TIMER = wxNewId();
const long ReflashDialog::ID_WATCHDOG_TIMER = wxNewId();
const long ReflashDialog::ID_SERVER_TIMER = wxNewId();
const long ReflashDialog::ID_DETAIL_TEXT = wxNewId();
const long ReflashDialog::ID_EXIT_NOTE_TEXT = wxNewId();

namespace
{
const char* const PICTURE_FILE = "./Vantorix.jpg";
const int FIRST_STEP_MS = 1000;
const int WATCHDOG_MS = 120000;
// Beside the greyed Exit: the close box still asks for the close, which
// follows once the part being written is done.
const char* const EXIT_OFF_NOTE =
    "Exit is off while a part is written. Closing the window now ends the tool once that part is done.";
// The About box shows its own version text.
const char* const ABOUT_VERSION = "1.1";
}

ReflashDialog::ReflashDialog(wxWindow* pParent, wxWindowID id, const CSettings& settings)
    : m_bClosing(false),
      m_bCloseWanted(false),
      m_bShowingLogNotUploaded(false),
      m_pView(nullptr),
      m_pExitButton(nullptr),
      m_pNotebook(nullptr),
      m_pLogText(nullptr),
      m_pPicturePanel(nullptr),
      m_pHistoryPage(nullptr),
      m_ServerWork(this, ID_SERVER_TIMER, m_Control.GetServer(), m_History)
{
    (void)id;
    // Wide from the system, so that a path in a user's folder names it.
    wxString strTimingPath;
    if (wxGetEnv("VANTORIX_STEP_TIMING", &strTimingPath))
        m_StepTiming.SetPath(std::string(strTimingPath.utf8_str()));
    Create(pParent, wxID_ANY, _("Marisk VANTORIX Reprogramming Application"), wxDefaultPosition, wxDefaultSize,
           wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX, _T("wxID_ANY"));
    SetClientSize(FromDIP(wxSize(426, 463)));
#ifdef __WXMSW__
    // The program's icon (its resource file) in the title bar and task bar too.
    SetIcon(wxICON(appicon));
#endif
    const CWindowLayout::Controls controls = CWindowLayout::Build(this, &m_History);
    m_pExitButton = controls.pExitButton;
    m_pNotebook = controls.pNotebook;
    m_pLogText = controls.view.pLog;
    m_pPicturePanel = controls.pPicturePanel;
    m_pHistoryPage = controls.pHistoryPage;

    m_StepTimer.SetOwner(this, ID_STEP_TIMER);
    m_StepTimer.Start(FIRST_STEP_MS, wxTIMER_CONTINUOUS);
    m_WatchdogTimer.SetOwner(this, ID_WATCHDOG_TIMER);
    Bind(wxEVT_BUTTON, &ReflashDialog::OnAboutClick, this, ID_ABOUT_BUTTON);
    Bind(wxEVT_BUTTON, &ReflashDialog::OnExitClick, this, ID_EXIT_BUTTON);
    m_pPicturePanel->Bind(wxEVT_PAINT, &ReflashDialog::OnPicturePaint, this);
    Bind(wxEVT_TIMER, &ReflashDialog::OnStepTimer, this, ID_STEP_TIMER);
    Bind(wxEVT_TIMER, &ReflashDialog::OnWatchdogTimer, this, ID_WATCHDOG_TIMER);
    Bind(wxEVT_TIMER, &ReflashDialog::OnServerTimer, this, ID_SERVER_TIMER);
    Bind(wxEVT_CLOSE_WINDOW, &ReflashDialog::OnClose, this);
    m_pNotebook->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &ReflashDialog::OnPageChanged, this);

    m_pView = new CWxOperatorView(controls.view);
    m_Control.Init(m_pView);
    m_ServerWork.SetView(m_pView);
    // The picture is read and scaled to its place once; a paint only draws it.
    const wxString strPicture = PicturePath();
    std::string strPictureProblem;
    if (!strPicture.empty() && !CPicture::Load(strPicture, m_pPicturePanel->GetSize(), &m_Picture, &strPictureProblem))
        m_pView->AppendLog(strPictureProblem + "\n");
    CSettingsWiring::Apply(settings, m_Control);
    ReportSettings(settings);
    ReportPorts();
    OpenHistory();

    CFirmwareServer& server = m_Control.GetServer();
    server.SetLocalLogDirectory(std::string(wxStandardPaths::Get().GetUserDataDir().utf8_str()));
    // The passwords crossed in clear: on the red line, not only the Log page.
    server.SetNoticeSink([this](const std::string& strLine) {
        if (strLine == COperationRunner::PLAIN_NOTICE)
            m_pView->SetStandingCause(strLine);
        else
            m_pView->AppendLog(strLine);
    });
    // The PC's memory of the newest catalogue accepted per server and folder,
    // beside the history (the maker's keys came with the settings).
    static_assert(int(CCatalogueStamps::STAMP_NEWER) == int(CFirmwareSignatures::STAMP_NEWER) &&
                      int(CCatalogueStamps::STAMP_SAME) == int(CFirmwareSignatures::STAMP_SAME) &&
                      int(CCatalogueStamps::STAMP_OLDER) == int(CFirmwareSignatures::STAMP_OLDER) &&
                      int(CCatalogueStamps::STAMP_ERROR) == int(CFirmwareSignatures::STAMP_ERROR),
                  "one meaning for the memory's answers");
    const auto pStamps = std::make_shared<CCatalogueStamps>();
    server.SetCatalogueStamps(
        [pStamps](const std::string& strHost, const std::string& strFolder, long long llTime, long long* pllSeen,
                  std::string* pstrCause) { return pStamps->Check(strHost, strFolder, llTime, pllSeen, pstrCause); },
        [pStamps](const std::string& strHost, const std::string& strFolder, long long llTime, std::string* pstrCause) {
            return pStamps->Accept(strHost, strFolder, llTime, pstrCause);
        });
    const std::string strUnchecked = server.TakeUncheckedNotice();
    if (!strUnchecked.empty())
        m_pView->AppendLog(strUnchecked);
    const std::string strHosts = server.UseTlsHostMemory(CTlsHostMemory::DefaultPath());
    if (!strHosts.empty())
        m_pView->AppendLog("The list of hosts that use TLS is not believed (" + strHosts +
                           "): every server must offer TLS.\n");
}

ReflashDialog::~ReflashDialog()
{
    m_StepTimer.Stop();
    m_WatchdogTimer.Stop();
    m_ServerWork.Detach();
    m_StepTiming.Write();
}

void ReflashDialog::ReportSettings(const CSettings& settings)
{
    // The settings path is only shown (in the code page of the texts); the
    // settings' own lines carry it too.
    m_Control.SetSettingsPath(CFilePath::Shown(settings.GetPath()));
    // The problem that stops the tool is shown as the cause (and logged so);
    // the others go to the log.
    const std::string strCause = CFilePath::Shown(settings.GetCause());
    for (const std::string& strProblem : settings.GetProblems())
    {
        const std::string strShown = CFilePath::Shown(strProblem);
        if (strShown.compare(0, strCause.size(), strCause) != 0 || strCause.empty())
            m_pView->AppendLog(strShown);
    }
    m_Control.SetSettingsProblem(strCause);
    m_pView->ShowCause(strCause);
}

void ReflashDialog::ReportPorts()
{
    // The settings' ports, then the machine's serial devices as they are now;
    // the search lists them again at each of its rounds.
    CPort& port = m_Control.GetPort();
    if (port.GetPorts().GetCount() > 0)
        m_pView->AppendLog("Serial ports set: " + port.GetPorts().Describe() + "\n");
    port.SetDeviceRoot("/dev");
    port.RefreshPorts();
    const std::string strFound = port.TakePortNews();
    m_pView->AppendLog(strFound.empty() && port.GetPorts().GetCount() == 0 ? "Serial ports: none\n" : strFound);
}

COperatorView* ReflashDialog::GetView() const
{
    return m_pView;
}

const COperatorControls& ReflashDialog::GetOperatorControls() const
{
    return m_pView->GetControls();
}

bool ReflashDialog::IsExitButtonEnabled() const
{
    return m_pExitButton->IsEnabled();
}

void ReflashDialog::RunStep()
{
    int iInterval = 1000;
    m_StepTimer.Stop();
    // Only a message box can hold a step this long (no step waits on the
    // server or the unit).
    m_WatchdogTimer.Start(WATCHDOG_MS, wxTIMER_CONTINUOUS);
    const long lLogBefore = m_StepTiming.IsOn() ? m_pLogText->GetLastPosition() : 0;
    if (m_StepTiming.IsOn())
        m_StepTiming.Begin();
    m_Control.Step(&iInterval);
    // The lines of the last second reach the disk (the cost counts as the step's).
    m_ServerWork.SyncLocalLog();
    if (m_StepTiming.IsOn())
    {
        // What the step logged tells a server call from the rest.
        const wxString strNew = m_pLogText->GetRange(lLogBefore, m_pLogText->GetLastPosition());
        m_StepTiming.End(static_cast<int>(m_Control.GetPhase()), iInterval, std::string(strNew.utf8_str()));
    }
    m_WatchdogTimer.Stop();
    if (!m_bClosing)
        m_StepTimer.Start(iInterval, wxTIMER_CONTINUOUS);
    ReportHistoryProblem();
    if (m_pNotebook->GetCurrentPage() == m_pHistoryPage)
        m_pHistoryPage->Reload(false);
    const bool bExitWasOn = m_pExitButton->IsEnabled();
    m_pExitButton->Enable(m_Control.IsExitAllowed());
    // A reason for Exit being off is no longer true once it is on again.
    if (m_Control.IsExitAllowed() && !bExitWasOn)
        m_pView->SetExitNote("");
    // Exit goes off only while a part is written; a step that says more
    // (how long) has set its own note already.
    if (!m_Control.IsExitAllowed() && bExitWasOn && m_pView->GetExitNote().empty())
        m_pView->SetExitNote(EXIT_OFF_NOTE);
    if (m_bCloseWanted && !m_bClosing && m_Control.IsExitAllowed())
        Close(false);
}

void ReflashDialog::RequestClose()
{
    m_bCloseWanted = true;
    Close(false);
}

void ReflashDialog::OnStepTimer(wxTimerEvent& event)
{
    (void)event;
    RunStep();
}

void ReflashDialog::OnWatchdogTimer(wxTimerEvent& event)
{
    (void)event;
    m_WatchdogTimer.Stop();
    wxMessageBox("FTP connection too slow. Application will exit. Try again later.",
                 _("VANTORIX Reprogramming Application: Network Error"), wxOK | wxCENTRE, nullptr);
    m_Control.GetPort().Close();
    Close(false);
}

void ReflashDialog::OnAboutClick(wxCommandEvent& event)
{
    (void)event;
    wxMessageBox(wxString("Marisk VANTORIX Reprogramming Application v") + ABOUT_VERSION,
                 _("VANTORIX Reprogramming Application: About..."), wxOK | wxCENTRE, nullptr);
}

void ReflashDialog::OnExitClick(wxCommandEvent& event)
{
    (void)event;
    Close(false);
}

void ReflashDialog::OnClose(wxCloseEvent& event)
{
    // A module is being written: the close is kept for when Exit is
    // allowed again, and the red line says so at once. The refusal is told
    // to whoever asked (a log-off waits on it); the step timer runs on.
    if (!m_Control.IsExitAllowed())
    {
        m_bCloseWanted = true;
        m_Control.RequestExit();
        if (event.CanVeto())
            event.Veto();
        return;
    }
    // The history keeps what the update leaves undone.
    m_Control.Closing();
    // A server operation is ended at once: no step comes to wait on it.
    CFirmwareServer& server = m_Control.GetServer();
    if (server.IsBusy())
    {
        server.Abort();
        m_pView->AppendLog("Exit: the server operation under way was ended.\n");
    }
    m_ServerWork.EndKeptLogs();
    Unbind(wxEVT_CLOSE_WINDOW, &ReflashDialog::OnClose, this);
    m_bClosing = true;
    m_StepTimer.Stop();
    m_WatchdogTimer.Stop();
    // The log goes within a few seconds or is kept on the PC.
    const bool bUploading = m_ServerWork.StartExitUpload();
    // With this handler gone the dialog's own close ends the modal loop and
    // hides the window; the log goes up while it is gone from the screen,
    // moved on by the server timer (the program runs its main loop for it).
    Close(false);
    // A log that could not even start to go is said once the close is over.
    if (!bUploading && !m_ServerWork.GetLogNotUploaded().empty())
    {
        m_bShowingLogNotUploaded = !m_bCloseWanted;
        CallAfter(&ReflashDialog::ShowLogNotUploaded);
    }
}

void ReflashDialog::OnServerTimer(wxTimerEvent& event)
{
    (void)event;
    if (!m_ServerWork.OnTimer())
        return;
    if (!m_ServerWork.GetLogNotUploaded().empty())
        ShowLogNotUploaded();
    // The program's main loop ran only for the upload at exit.
    if (!m_bShowingLogNotUploaded && wxTheApp)
        wxTheApp->ExitMainLoop();
}

void ReflashDialog::ShowLogNotUploaded()
{
    const std::string strSaid = m_ServerWork.GetLogNotUploaded();
    // A close from outside (a log-off, taskkill, a signal) is not held up:
    // the log is kept and the next start sends it.
    if (m_bCloseWanted)
    {
        m_pView->AppendLog(strSaid + "\n");
        if (m_bShowingLogNotUploaded && wxTheApp)
            wxTheApp->ExitMainLoop();
        m_bShowingLogNotUploaded = false;
        return;
    }
    // The red line's cause goes to the Log page too.
    m_pView->ShowCause(strSaid);
    m_pView->SetInstruction(m_Control.GetServer().GetLocalLogPath().empty()
                                ? "The log could not be sent\nto the server, nor kept.\nExit to finish."
                                : "The log could not be sent\nto the server. It is kept on\nthis PC and "
                                  "sent at the next\nstart. Exit to finish.");
    m_pView->HideProgress();
    m_pNotebook->SetSelection(m_pNotebook->FindPage(m_pLogText));
    m_pExitButton->Enable();
    m_bShowingLogNotUploaded = true;
    Bind(wxEVT_CLOSE_WINDOW, &ReflashDialog::OnCloseAfterLogNotUploaded, this);
    Show();
    Raise();
}

void ReflashDialog::OnCloseAfterLogNotUploaded(wxCloseEvent& event)
{
    (void)event;
    Unbind(wxEVT_CLOSE_WINDOW, &ReflashDialog::OnCloseAfterLogNotUploaded, this);
    m_bShowingLogNotUploaded = false;
    Hide();
    if (wxTheApp)
        wxTheApp->ExitMainLoop();
}

void ReflashDialog::StartLocalLog()
{
    m_ServerWork.StartLocalLog();
    CallAfter(&ReflashDialog::SendKeptLogs);
}

void ReflashDialog::SendKeptLogs()
{
    if (!m_bClosing)
        m_ServerWork.SendKeptLogs();
}

void ReflashDialog::OpenHistory()
{
    m_History.Open(CHistoryPath::DefaultPath(), CServiceHistory::MODE_TOOL);
    m_Control.SetHistory(&m_History);
    // All well: nothing to say; the README and --help say where the file is.
    ReportHistoryProblem();
    if (m_History.GetInterruptedCount() > 0)
        m_pView->AppendLog("Service history: " + std::to_string(m_History.GetInterruptedCount()) +
                             (m_History.GetInterruptedCount() == 1 ? " part was" : " parts were") +
                             " being written when the tool last ended; recorded as failed (interrupted).\n");
    m_pHistoryPage->Reload(true);
}

void ReflashDialog::ReportHistoryProblem()
{
    // The history's texts are UTF-8 (its path may hold any character); the
    // Log page takes the tool's code page.
    if (m_History.GetProblem() == m_strHistoryProblemShown)
        return;
    m_strHistoryProblemShown = m_History.GetProblem();
    if (!m_strHistoryProblemShown.empty())
        m_pView->AppendLog(CCodePage::FromWx(wxString::FromUTF8(m_strHistoryProblemShown.c_str())));
}

void ReflashDialog::OnPageChanged(wxBookCtrlEvent& event)
{
    event.Skip();
    if (m_pNotebook->GetCurrentPage() == m_pHistoryPage)
        m_pHistoryPage->Reload(false);
}

wxString ReflashDialog::PicturePath()
{
    // The working folder's picture first, then the one beside the program,
    // then the installed one (bin/../share/vantorix-reflash).
    if (wxFileExists(PICTURE_FILE))
        return PICTURE_FILE;
    const wxFileName program(wxStandardPaths::Get().GetExecutablePath());
    wxFileName beside(program.GetPath(), "Vantorix.jpg");
    if (beside.FileExists())
        return beside.GetFullPath();
    wxFileName installed(program.GetPath(), "Vantorix.jpg");
    installed.RemoveLastDir();
    installed.AppendDir("share");
    installed.AppendDir("vantorix-reflash");
    if (installed.FileExists())
        return installed.GetFullPath();
    return wxString();
}

void ReflashDialog::OnPicturePaint(wxPaintEvent& event)
{
    (void)event;
    wxPaintDC dc(m_pPicturePanel);
    // A missing, unreadable or refused picture leaves the panel blank.
    if (m_Picture.IsOk())
        dc.DrawBitmap(m_Picture, 0, 0, false);
}

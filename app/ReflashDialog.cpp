#include "app/ReflashDialog.h"

#include "records/UnitVersions.h"

#include "app/CPicture.h"
#include "app/CSettings.h"
#include "app/CWxOperatorView.h"
#include "app/HistoryPage.h"
#include "history/CHistoryPath.h"
#include "link/CPort.h"
#include "output/CFilePath.h"
#include "app/CCodePage.h"

#include "vantorix_version.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/time.h>
#include <wx/utils.h>
#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/font.h>
#include <wx/gauge.h>
#include <wx/icon.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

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

namespace
{
const char* const PICTURE_FILE = "./Vantorix.jpg";
// Columns of a module panel of the Versions page.
const int CAPTION_COLUMN = 8;
const int VALUE_COLUMN = 112;
// A row of the Versions page at least, its panels' width, the height its four
// modules may take within the notebook's page, and the smallest type it takes.
const int VERSIONS_LINE = 16;
const int VERSIONS_PANEL_WIDTH = 400;
const int VERSIONS_PAGE_HEIGHT = 296;
const int VERSIONS_SMALLEST_POINTS = 6;
const int VERSIONS_READABLE_POINTS = 7;
// The rightmost the values may start: a serial number's 20 characters still fit.
const int VALUE_COLUMN_LAST = 200;
const int FIRST_STEP_MS = 1000;
// Room for three lines of the instruction's largest type; longer ones take
// smaller type.
const int INSTRUCTION_HEIGHT = 110;
const int INSTRUCTION_SMALLEST_POINTS = 10;
// The smallest size of a page's text, well inside the notebook's 438 x 330
// with its tabs; the page's sizer then gives it the whole page. A text that
// asks for less than its scroll bar needs upsets GTK as much as one that asks
// for more than the page has.
const wxSize PAGE_TEXT_SIZE(400, 240);
const int WATCHDOG_MS = 120000;
// The log upload at exit, after the window is gone, and how often it is
// moved on.
const int EXIT_UPLOAD_MS = 8000;
const int EXIT_POLL_MS = 20;
// The kept logs sent at start: how often the send is moved on, and how long
// it may hold the server before the unit's server check (the logs not sent
// stay kept for the next start).
const int KEPT_LOGS_POLL_MS = 100;
const int KEPT_LOGS_MS = 30000;
// The application version the catalogue and the log header see; the About
// box shows its own version text.
const float APP_VERSION = VANTORIX_VERSION_NUMBER;
const char* const ABOUT_VERSION = "1.1";
const char* const FIRMWARE_DIRECTORY = "firmware";
const char* const FIRMWARE_USER = "firmware";
const char* const LOG_DIRECTORY = "usr/log";

// The bounds of the window's server work hold whatever the wall clock does.
long long SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}

ReflashDialog::ReflashDialog(wxWindow* pParent, wxWindowID id, const CSettings& settings)
    : m_bClosing(false),
      m_bCloseWanted(false),
      m_eServerWork(ServerWork::NONE),
      m_llServerWorkEndMs(0),
      m_pView(nullptr),
      m_pHistoryPage(nullptr)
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

    // The instruction runs across the whole window, over the two columns:
    // the picture gives way to it, so that an instruction of five or six
    // lines (an update not done, with its advice) shows whole. Below it the
    // left column and the picture.
    m_pTopSizer = new wxBoxSizer(wxVERTICAL);
    wxBoxSizer* pColumns = new wxBoxSizer(wxHORIZONTAL);
    wxBoxSizer* pLeftColumn = new wxBoxSizer(wxVERTICAL);
    // A static text grows to its text's one-line width at each new text and
    // would run over the picture; kept at its box, the text is wrapped there
    // and takes smaller type where it must (COutput). On Windows a little
    // smaller type from the start keeps the usual instructions' lines whole.
    const long INSTRUCTION_STYLE = wxST_NO_AUTORESIZE;
#ifdef __WXMSW__
    const int INSTRUCTION_POINTS = 18;
#else
    const int INSTRUCTION_POINTS = 20;
#endif
    m_pInstruction = new wxStaticText(this, ID_INSTRUCTION_TEXT, wxEmptyString, wxDefaultPosition, FromDIP(wxSize(420, INSTRUCTION_HEIGHT)),
                                      INSTRUCTION_STYLE, _T("ID_INSTRUCTION_TEXT"));
    wxFont instructionFont = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    if (!instructionFont.IsOk())
        instructionFont = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    instructionFont.SetPointSize(INSTRUCTION_POINTS);
    m_pInstruction->SetFont(instructionFont);
    // Tall enough for six lines in the smallest type an instruction takes
    // (the status output's 10 points), whatever the display's text scaling.
    wxFont smallestFont = instructionFont;
    smallestFont.SetPointSize(INSTRUCTION_SMALLEST_POINTS);
    int iLineWidth = 0;
    int iLineHeight = 0;
    m_pInstruction->GetTextExtent("Ag", &iLineWidth, &iLineHeight, nullptr, nullptr, &smallestFont);
    const int iSixLines = 6 * iLineHeight;
    m_pInstruction->SetMinSize(wxSize(FromDIP(420), std::max(FromDIP(INSTRUCTION_HEIGHT), iSixLines)));
    m_pTopSizer->Add(m_pInstruction, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);

    wxBoxSizer* pActivityRow = new wxBoxSizer(wxHORIZONTAL);
    m_pActivity = new wxStaticText(this, ID_ACTIVITY_TEXT, _("Starting Up"), wxDefaultPosition, FromDIP(wxSize(194, 25)), 0,
                                   _T("ID_ACTIVITY_TEXT"));
    m_pActivity->SetFont(wxFont(14, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, _T("Tahoma"),
                                wxFONTENCODING_DEFAULT));
    // As high as its type needs at the display's text scaling.
    m_pActivity->SetMinSize(wxSize(FromDIP(194), std::max(FromDIP(25), m_pActivity->GetTextExtent("Ag").GetHeight() + 4)));
    pActivityRow->Add(m_pActivity, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    m_pGauge = new wxGauge(this, ID_PROGRESS_GAUGE, 1000, wxDefaultPosition, FromDIP(wxSize(229, 23)), 0, wxDefaultValidator,
                           _T("ID_PROGRESS_GAUGE"));
    pActivityRow->Add(m_pGauge, 0, wxRIGHT | wxALIGN_CENTER_VERTICAL, 5);
    pLeftColumn->Add(pActivityRow, 0, wxEXPAND | wxALL, 5);
    // Under the activity line, left of the buttons: what went wrong, or what
    // to mind while a module is written.
    wxBoxSizer* pDetailRow = new wxBoxSizer(wxHORIZONTAL);
    m_pDetail = new wxStaticText(this, ID_DETAIL_TEXT, wxEmptyString, wxDefaultPosition, FromDIP(wxSize(300, 66)),
                                 wxST_NO_AUTORESIZE, _T("ID_DETAIL_TEXT"));
    m_pDetail->SetForegroundColour(wxColour(176, 0, 0));
    pDetailRow->Add(m_pDetail, 1, wxEXPAND | wxLEFT | wxRIGHT, 5);
    wxBoxSizer* pButtonColumn = new wxBoxSizer(wxVERTICAL);

    m_pAboutButton = new wxButton(this, ID_ABOUT_BUTTON, _("About"), wxDefaultPosition, wxDefaultSize, 0,
                                  wxDefaultValidator, _T("ID_ABOUT_BUTTON"));
    pButtonColumn->Add(m_pAboutButton, 0, wxLEFT | wxRIGHT | wxBOTTOM | wxALIGN_RIGHT, 9);
    m_pExitButton = new wxButton(this, ID_EXIT_BUTTON, _("Exit"), wxDefaultPosition, wxDefaultSize, 0,
                                 wxDefaultValidator, _T("ID_EXIT_BUTTON"));
    pButtonColumn->Add(m_pExitButton, 0, wxLEFT | wxRIGHT | wxBOTTOM | wxALIGN_RIGHT, 9);
    pDetailRow->Add(pButtonColumn, 0, 0, 0);
    // The cause line takes what the picture's height leaves in the column.
    pLeftColumn->Add(pDetailRow, 1, wxEXPAND, 0);

    m_pNotebook = new wxNotebook(this, ID_PAGES_NOTEBOOK, wxDefaultPosition, FromDIP(wxSize(438, 330)), 0, _T("ID_PAGES_NOTEBOOK"));
    m_pVersionsPage = new wxPanel(m_pNotebook, ID_VERSIONS_PAGE, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL,
                                  _T("ID_VERSIONS_PAGE"));
    // The four modules' headings and panels stacked down the page, in one
    // type small enough that every caption stays left of its value and all
    // four fit the page's height at the display's text scaling.
    const VersionsLayout layout = PlanVersionsPage(m_pVersionsPage);
    auto heading = [&](long lId, const wxString& strText, int iModule, const char* pName) {
        wxStaticText* pHeading = new wxStaticText(m_pVersionsPage, lId, strText, FromDIP(wxPoint(8, layout.HeadingTop(iModule))),
                                                  FromDIP(wxSize(416, layout.iLine)), wxST_NO_AUTORESIZE, pName);
        pHeading->SetFont(layout.font);
        return pHeading;
    };
    m_pHandsetHeading = heading(ID_HANDSET_HEADING, _("Please wait..."), 0, "ID_HANDSET_HEADING");
    m_pLssHeading = heading(ID_LSS_HEADING, _("LSS Module"), 1, "ID_LSS_HEADING");
    m_pLssHeading->Hide();
    m_pSensorHeading = heading(ID_SENSOR_HEADING, _("Sensor Module"), 2, "ID_SENSOR_HEADING");
    m_pSensorHeading->Hide();
    m_pCo2Heading = heading(ID_CO2_HEADING, _("CO2 Sensor"), 3, "ID_CO2_HEADING");
    m_pCo2Heading->Hide();
    m_aModulePanels[0] = CreateModulePanel(m_pVersionsPage, layout, 0, {ID_HANDSET_PANEL, "ID_HANDSET_PANEL"}, {ID_HANDSET_SOFTWARE_CAPTION, "ID_HANDSET_SOFTWARE_CAPTION"}, {ID_HANDSET_SERIAL_CAPTION, "ID_HANDSET_SERIAL_CAPTION"}, {ID_HANDSET_HARDWARE_CAPTION, "ID_HANDSET_HARDWARE_CAPTION"}, {ID_HANDSET_SOFTWARE, "ID_HANDSET_SOFTWARE"}, {ID_HANDSET_HARDWARE, "ID_HANDSET_HARDWARE"}, {ID_HANDSET_SERIAL, "ID_HANDSET_SERIAL"}, _("?"), _("?"));
    m_aModulePanels[1] = CreateModulePanel(m_pVersionsPage, layout, 1, {ID_LSS_PANEL, "ID_LSS_PANEL"}, {ID_LSS_SOFTWARE_CAPTION, "ID_LSS_SOFTWARE_CAPTION"}, {ID_LSS_SERIAL_CAPTION, "ID_LSS_SERIAL_CAPTION"}, {ID_LSS_HARDWARE_CAPTION, "ID_LSS_HARDWARE_CAPTION"}, {ID_LSS_SOFTWARE, "ID_LSS_SOFTWARE"}, {ID_LSS_HARDWARE, "ID_LSS_HARDWARE"}, {ID_LSS_SERIAL, "ID_LSS_SERIAL"}, _("?"), _("?"));
    m_aModulePanels[2] = CreateModulePanel(m_pVersionsPage, layout, 2, {ID_SENSOR_PANEL, "ID_SENSOR_PANEL"}, {ID_SENSOR_SOFTWARE_CAPTION, "ID_SENSOR_SOFTWARE_CAPTION"}, {ID_SENSOR_SERIAL_CAPTION, "ID_SENSOR_SERIAL_CAPTION"}, {ID_SENSOR_HARDWARE_CAPTION, "ID_SENSOR_HARDWARE_CAPTION"}, {ID_SENSOR_SOFTWARE, "ID_SENSOR_SOFTWARE"}, {ID_SENSOR_HARDWARE, "ID_SENSOR_HARDWARE"}, {ID_SENSOR_SERIAL, "ID_SENSOR_SERIAL"}, _("?"), _("?"));
    m_aModulePanels[3] = CreateModulePanel(m_pVersionsPage, layout, 3, {ID_CO2_PANEL, "ID_CO2_PANEL"}, {ID_CO2_SOFTWARE_CAPTION, "ID_CO2_SOFTWARE_CAPTION"}, {ID_CO2_SERIAL_CAPTION, "ID_CO2_SERIAL_CAPTION"}, {ID_CO2_HARDWARE_CAPTION, "ID_CO2_HARDWARE_CAPTION"}, {ID_CO2_SOFTWARE, "ID_CO2_SOFTWARE"}, {ID_CO2_HARDWARE, "ID_CO2_HARDWARE"}, {ID_CO2_SERIAL, "ID_CO2_SERIAL"}, _("N/A"), _("N/A"));

    m_pChangesPage = new wxPanel(m_pNotebook, ID_CHANGES_PAGE, wxDefaultPosition, wxDefaultSize, wxNO_BORDER,
                                 _T("ID_CHANGES_PAGE"));
    // The pages' texts fill the page that the notebook gives them. Fixed sizes
    // asked GTK for more than the notebook has (it draws tabs and a border
    // around the pages), which it reported as a critical error at every layout.
    m_pChangesText = new wxTextCtrl(m_pChangesPage, ID_CHANGES_TEXT, wxEmptyString, wxDefaultPosition, FromDIP(PAGE_TEXT_SIZE),
                                    wxTE_MULTILINE | wxNO_BORDER, wxDefaultValidator, _T("ID_CHANGES_TEXT"));
    FillPage(m_pChangesPage, m_pChangesText);
    m_pHelpPage = new wxPanel(m_pNotebook, ID_HELP_PAGE, wxDefaultPosition, wxDefaultSize, wxNO_BORDER,
                              _T("ID_HELP_PAGE"));
    m_pHelpText = new wxTextCtrl(m_pHelpPage, ID_HELP_TEXT, _("<not implemented>"), wxDefaultPosition,
                                 FromDIP(PAGE_TEXT_SIZE), wxTE_MULTILINE | wxNO_BORDER, wxDefaultValidator,
                                 _T("ID_HELP_TEXT"));
    FillPage(m_pHelpPage, m_pHelpText);
    // Read-only: the page is the run log that goes to the server at exit,
    // and nothing typed into it may travel with it.
    m_pLogText = new wxTextCtrl(m_pNotebook, ID_LOG_TEXT, wxEmptyString, wxDefaultPosition, FromDIP(PAGE_TEXT_SIZE),
                                wxTE_MULTILINE | wxTE_READONLY | wxNO_BORDER, wxDefaultValidator, _T("ID_LOG_TEXT"));
    m_pNotebook->AddPage(m_pVersionsPage, _("Versions"), false);
    m_pNotebook->AddPage(m_pChangesPage, _("Changes"), false);
    m_pNotebook->AddPage(m_pHelpPage, _("Help"), false);
    m_pNotebook->AddPage(m_pLogText, _("Log"), false);
    m_pHistoryPage = new HistoryPage(m_pNotebook, &m_History);
    m_pNotebook->AddPage(m_pHistoryPage, _("History"), false);
    pLeftColumn->Add(m_pNotebook, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);
    pColumns->Add(pLeftColumn, 1, wxALL | wxEXPAND, 5);

    m_pPicturePanel = new wxPanel(this, ID_PICTURE_PANEL, wxDefaultPosition, FromDIP(wxSize(336, 538)), wxTAB_TRAVERSAL,
                                  _T("ID_PICTURE_PANEL"));
    pColumns->Add(m_pPicturePanel, 0, wxRIGHT | wxALIGN_CENTER_VERTICAL, 10);
    m_pTopSizer->Add(pColumns, 1, wxEXPAND, 0);
    SetSizer(m_pTopSizer);

    m_StepTimer.SetOwner(this, ID_STEP_TIMER);
    m_StepTimer.Start(FIRST_STEP_MS, wxTIMER_CONTINUOUS);
    m_WatchdogTimer.SetOwner(this, ID_WATCHDOG_TIMER);
    m_ServerTimer.SetOwner(this, ID_SERVER_TIMER);

    m_pTopSizer->Fit(this);
    m_pTopSizer->SetSizeHints(this);
    Center();

    Bind(wxEVT_BUTTON, &ReflashDialog::OnAboutClick, this, ID_ABOUT_BUTTON);
    Bind(wxEVT_BUTTON, &ReflashDialog::OnExitClick, this, ID_EXIT_BUTTON);
    m_pPicturePanel->Bind(wxEVT_PAINT, &ReflashDialog::OnPicturePaint, this);
    Bind(wxEVT_TIMER, &ReflashDialog::OnStepTimer, this, ID_STEP_TIMER);
    Bind(wxEVT_TIMER, &ReflashDialog::OnWatchdogTimer, this, ID_WATCHDOG_TIMER);
    Bind(wxEVT_TIMER, &ReflashDialog::OnServerTimer, this, ID_SERVER_TIMER);
    Bind(wxEVT_CLOSE_WINDOW, &ReflashDialog::OnClose, this);
    m_pNotebook->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &ReflashDialog::OnPageChanged, this);

    COperatorControls controls;
    controls.pInstruction = m_pInstruction;
    controls.pActivity = m_pActivity;
    controls.pDetail = m_pDetail;
    controls.pGauge = m_pGauge;
    controls.pLog = m_pLogText;
    controls.pHelp = m_pHelpText;
    controls.pChanges = m_pChangesText;
    wxStaticText* apHeadings[4] = {m_pHandsetHeading, m_pLssHeading, m_pSensorHeading, m_pCo2Heading};
    for (int i = 0; i < 4; ++i)
    {
        controls.aModules[i].pHeading = apHeadings[i];
        controls.aModules[i].pPanel = m_aModulePanels[i].pPanel;
        controls.aModules[i].pSoftware = m_aModulePanels[i].pSoftware;
        controls.aModules[i].pHardware = m_aModulePanels[i].pHardware;
        controls.aModules[i].pSerial = m_aModulePanels[i].pSerial;
    }
    // The CO2 Sensor reports no hardware version: its label keeps "N/A".
    controls.aModules[3].pHardware = nullptr;
    m_pView = new CWxOperatorView(controls);
    m_Control.Init(m_pView);
    // The picture is read and scaled to its place once; a paint only draws it.
    const wxString strPicture = PicturePath();
    std::string strPictureProblem;
    if (!strPicture.empty() && !CPicture::Load(strPicture, m_pPicturePanel->GetSize(), &m_Picture, &strPictureProblem))
        m_pView->AppendLog(strPictureProblem + "\n");
    m_Control.SetLinks(settings.GetDriverDownloadUrl(), settings.GetSupportUrl());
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
    // The settings' ports, then the machine's serial devices as they are now;
    // the search lists them again at each of its rounds.
    CPort& port = m_Control.GetPort();
    for (int i = 0; i < CSettings::NUM_PORTS; ++i)
        port.GetPorts().SetFixed(i + 1, settings.GetPortPath(i));
    if (port.GetPorts().GetCount() > 0)
        m_pView->AppendLog("Serial ports set: " + port.GetPorts().Describe() + "\n");
    port.SetDeviceRoot("/dev");
    port.RefreshPorts();
    const std::string strFound = port.TakePortNews();
    m_pView->AppendLog(strFound.empty() && port.GetPorts().GetCount() == 0 ? "Serial ports: none\n" : strFound);
    OpenHistory();

    CFirmwareServer& versions = m_Control.GetServer();
    versions.SetAppVersion(APP_VERSION);
    ServerAccount firmware;
    firmware.m_strHost = settings.GetHost();
    firmware.m_strDirectory = FIRMWARE_DIRECTORY;
    firmware.m_strUser = FIRMWARE_USER;
    firmware.m_strPassword = settings.GetFirmwarePassword();
    versions.SetFirmwareAccount(firmware);
    ServerAccount log;
    log.m_strHost = settings.GetHost();
    log.m_strDirectory = LOG_DIRECTORY;
    log.m_strUser = settings.GetLogUser();
    log.m_strPassword = settings.GetLogPassword();
    versions.SetLogAccount(log);
    versions.SetTls(settings.GetTls() == "off"      ? CFtpTransfer::TLS_OFF
                    : settings.GetTls() == "auto" ? CFtpTransfer::TLS_AUTO
                                                  : CFtpTransfer::TLS_REQUIRED);
    versions.SetCaFile(settings.GetCaFile());
    versions.SetLocalLogDirectory(std::string(wxStandardPaths::Get().GetUserDataDir().utf8_str()));
    versions.SetNoticeSink([this](const std::string& strLine) { m_pView->AppendLog(strLine); });
}

ReflashDialog::~ReflashDialog()
{
    m_StepTimer.Stop();
    m_WatchdogTimer.Stop();
    m_ServerTimer.Stop();
    // The file goes with the dialog; nothing may write to it afterwards.
    m_pView->SetLogFile(nullptr);
    m_Control.GetServer().SetLiveLog(nullptr);
    m_StepTiming.Write();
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
    m_LocalLog.SyncIfDue();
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
    m_pExitButton->Enable(m_Control.IsExitAllowed());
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
    // A server operation is ended at once: no step comes to wait on it.
    CFirmwareServer& server = m_Control.GetServer();
    if (server.IsBusy())
    {
        server.Abort();
        m_pView->AppendLog("Exit: the server operation under way was ended.\n");
    }
    if (m_eServerWork == ServerWork::KEPT_LOGS)
        EndKeptLogs();
    Unbind(wxEVT_CLOSE_WINDOW, &ReflashDialog::OnClose, this);
    m_bClosing = true;
    m_StepTimer.Stop();
    m_WatchdogTimer.Stop();
    StartExitUpload();
    // With this handler gone the dialog's own close ends the modal loop and
    // hides the window; the log goes up while it is gone from the screen,
    // moved on by the server timer (the program runs its main loop for it).
    Close(false);
}

void ReflashDialog::StartExitUpload()
{
    // The bytes logged, not the control's text: a Windows text control gives
    // every line end back as a bare line feed.
    if (!m_Control.GetServer().StartUploadLog(m_pView->GetLogText()))
    {
        NameRunLog();
        return;
    }
    // The window is gone: the process must not outlive it by more than a few
    // seconds, whatever the log server does. A log not sent by then is kept
    // on the PC for the next start.
    m_eServerWork = ServerWork::EXIT_UPLOAD;
    m_llServerWorkEndMs = SteadyMs() + EXIT_UPLOAD_MS;
    m_ServerTimer.Start(EXIT_POLL_MS, wxTIMER_CONTINUOUS);
}

void ReflashDialog::OnServerTimer(wxTimerEvent& event)
{
    (void)event;
    if (m_eServerWork == ServerWork::NONE)
    {
        m_ServerTimer.Stop();
        return;
    }
    CFirmwareServer& server = m_Control.GetServer();
    if (server.Advance() == CFirmwareServer::OP_PENDING)
    {
        if (SteadyMs() < m_llServerWorkEndMs)
            return;
        server.Abort();
    }
    m_ServerTimer.Stop();
    if (m_eServerWork == ServerWork::KEPT_LOGS)
    {
        EndKeptLogs();
        return;
    }
    m_eServerWork = ServerWork::NONE;
    NameRunLog();
    // The program's main loop ran only for this upload.
    if (wxTheApp)
        wxTheApp->ExitMainLoop();
}

void ReflashDialog::NameRunLog()
{
    // The run's rows name the log where it went: on the server, or kept here.
    CFirmwareServer& server = m_Control.GetServer();
    if (server.WasLogStored())
        m_History.SetLogName(server.GetUploadedLogName());
    else if (!server.GetLocalLogPath().empty())
        m_History.SetLogName(server.GetLocalLogPath().substr(server.GetLocalLogPath().find_last_of("/\\") + 1));
    // The window is gone: a terminal that started the tool still hears where the log is.
    if (!server.WasLogStored() && !server.GetLocalLogPath().empty())
        std::fprintf(stderr, "The log could not be uploaded; it is kept in %s\n", server.GetLocalLogPath().c_str());
    else if (!server.WasLogStored() && !server.GetLocalLogProblem().empty())
        std::fprintf(stderr, "The log could not be uploaded nor kept: %s\n", server.GetLocalLogProblem().c_str());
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

void ReflashDialog::StartLocalLog()
{
    CFirmwareServer& versions = m_Control.GetServer();
    const std::string strDirectory = versions.GetLocalLogDirectory();
    // Starts with the log file's header and what the page holds already.
    if (m_LocalLog.Create(strDirectory, versions.LogHeader(std::time(nullptr)) + m_pView->GetLogText()))
    {
        // Until the log reaches the server, the run's rows name the file kept here.
        m_History.SetLogName(m_LocalLog.GetPath().substr(m_LocalLog.GetPath().find_last_of("/\\") + 1));
        m_pView->SetLogFile(&m_LocalLog);
        versions.SetLiveLog(&m_LocalLog);
    }
    else
    {
        m_pView->AppendLog("The log cannot be kept on this PC as it is written: " + m_LocalLog.GetProblem() + "\n");
    }
    CallAfter(&ReflashDialog::SendKeptLogs);
}

void ReflashDialog::SendKeptLogs()
{
    if (m_bClosing || m_eServerWork != ServerWork::NONE)
        return;
    // The unit's server check waits for the end of the send, which this
    // bounds: the first step comes FIRST_STEP_MS after the start.
    if (!m_Control.GetServer().StartUploadKeptLogs())
        return;
    m_eServerWork = ServerWork::KEPT_LOGS;
    m_llServerWorkEndMs = SteadyMs() + KEPT_LOGS_MS;
    m_ServerTimer.Start(KEPT_LOGS_POLL_MS, wxTIMER_CONTINUOUS);
}

void ReflashDialog::EndKeptLogs()
{
    m_eServerWork = ServerWork::NONE;
    m_ServerTimer.Stop();
    CFirmwareServer& server = m_Control.GetServer();
    server.Abort();
    const std::vector<std::string>& astrSent = server.GetSentLogs();
    if (!astrSent.empty())
    {
        std::string strNames;
        for (const std::string& strName : astrSent)
            strNames += (strNames.empty() ? "" : ", ") + strName;
        m_pView->AppendLog(std::to_string(astrSent.size()) +
                             (astrSent.size() == 1 ? " earlier log was" : " earlier logs were") +
                             " sent to the server: " + strNames + "\n");
    }
    if (server.Advance() != CFirmwareServer::OP_DONE || !server.AllKeptLogsSent())
        m_pView->AppendLog("Earlier logs kept on this PC could not all be sent; they stay in " +
                             CFilePath::Shown(server.GetLocalLogDirectory()) + " for the next start.\n");
}

void ReflashDialog::FillPage(wxPanel* pPage, wxWindow* pContent)
{
    wxBoxSizer* pSizer = new wxBoxSizer(wxVERTICAL);
    pSizer->Add(pContent, 1, wxEXPAND | wxTOP, 8);
    pPage->SetSizer(pSizer);
}

ReflashDialog::VersionsLayout ReflashDialog::PlanVersionsPage(wxWindow* pPage)
{
    // The captions and values sit in fixed columns made for a small default
    // font; where the platform's font is wider or taller (a display's text
    // scaling), the page takes a smaller size of it. Sizes are in the
    // display's independent pixels: FromDIP turns them into the screen's.
    VersionsLayout layout;
    layout.font = pPage->GetFont();
    for (;;)
    {
        int iWidth = 0;
        int iHeight = 0;
        pPage->GetTextExtent("Ag", &iWidth, &iHeight, nullptr, nullptr, &layout.font);
        layout.iLine = std::max(VERSIONS_LINE, pPage->ToDIP(iHeight) + 1);
        // Below a readable type the values move right instead, as far as
        // the captions need; the panel has room for it.
        pPage->GetTextExtent(_("Hardware Version:"), &iWidth, nullptr, nullptr, nullptr, &layout.font);
        layout.iValueColumn = std::max(VALUE_COLUMN, CAPTION_COLUMN + pPage->ToDIP(iWidth) + 6);
        const bool bHeightFits = layout.PanelTop(NUM_VERSION_MODULES - 1) + 3 * layout.iLine + 2 <= VERSIONS_PAGE_HEIGHT;
        const bool bWidthFits = layout.iValueColumn == VALUE_COLUMN ||
                                (layout.iValueColumn <= VALUE_COLUMN_LAST && layout.font.GetPointSize() <= VERSIONS_READABLE_POINTS);
        if ((bHeightFits && bWidthFits) || !layout.font.IsOk() || layout.font.GetPointSize() <= VERSIONS_SMALLEST_POINTS)
            break;
        layout.font.SetPointSize(layout.font.GetPointSize() - 1);
    }
    return layout;
}

ReflashDialog::ModulePanel ReflashDialog::CreateModulePanel(wxWindow* pPage, const VersionsLayout& layout, int iModule,
                                                            const ControlId& idPanel, const ControlId& idSoftwareCaption,
                                                            const ControlId& idSerialCaption,
                                                            const ControlId& idHardwareCaption, const ControlId& idSoftware,
                                                            const ControlId& idHardware, const ControlId& idSerial,
                                                            const wxString& strSoftware,
                                                            const wxString& strHardware)
{
    ModulePanel panel;
    const int iRow = layout.iLine;
    panel.pPanel = new wxPanel(pPage, idPanel.lId, pPage->FromDIP(wxPoint(16, layout.PanelTop(iModule))),
                               pPage->FromDIP(wxSize(VERSIONS_PANEL_WIDTH, 3 * iRow + 2)),
                               wxSIMPLE_BORDER | wxTAB_TRAVERSAL, idPanel.pName);
    panel.pPanel->SetFont(layout.font);
    // A value has the rest of the panel's width: a serial number fills its 20 characters.
    const int iValueColumn = layout.iValueColumn;
    const wxSize value = pPage->FromDIP(wxSize(VERSIONS_PANEL_WIDTH - iValueColumn - 4, iRow - 1));
    auto at = [pPage, iRow](int iColumn, int iLine) { return pPage->FromDIP(wxPoint(iColumn, iLine * iRow)); };
    // Captions keep to their column and row, as the values do.
    const wxSize caption = pPage->FromDIP(wxSize(iValueColumn - CAPTION_COLUMN - 2, iRow - 1));
    new wxStaticText(panel.pPanel, idSoftwareCaption.lId, _("Software Version:"), at(CAPTION_COLUMN, 0), caption, wxST_NO_AUTORESIZE, idSoftwareCaption.pName);
    new wxStaticText(panel.pPanel, idHardwareCaption.lId, _("Hardware Version:"), at(CAPTION_COLUMN, 1), caption, wxST_NO_AUTORESIZE, idHardwareCaption.pName);
    new wxStaticText(panel.pPanel, idSerialCaption.lId, _("Serial Number:"), at(CAPTION_COLUMN, 2), caption, wxST_NO_AUTORESIZE, idSerialCaption.pName);
    // Kept at their box: a value never grows over the panel's border.
    panel.pSoftware = new wxStaticText(panel.pPanel, idSoftware.lId, strSoftware, at(iValueColumn, 0), value, wxST_NO_AUTORESIZE, idSoftware.pName);
    panel.pHardware = new wxStaticText(panel.pPanel, idHardware.lId, strHardware, at(iValueColumn, 1), value, wxST_NO_AUTORESIZE, idHardware.pName);
    panel.pSerial = new wxStaticText(panel.pPanel, idSerial.lId, _("?"), at(iValueColumn, 2), value, wxST_NO_AUTORESIZE, idSerial.pName);
    panel.pPanel->Hide();
    return panel;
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

#include "app/CWindowLayout.h"

#include "app/HistoryPage.h"
#include "app/ReflashDialog.h"
#include "records/UnitVersions.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace
{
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
// Room for three lines of the instruction's largest type; longer ones take
// smaller type.
const int INSTRUCTION_HEIGHT = 110;
const int INSTRUCTION_SMALLEST_POINTS = 10;
// On Windows a little smaller type from the start keeps the usual
// instructions' lines whole.
#ifdef __WXMSW__
const int INSTRUCTION_POINTS = 18;
#else
const int INSTRUCTION_POINTS = 20;
#endif
// The smallest size of a page's text, well inside the notebook's 438 x 330
// with its tabs; the page's sizer then gives it the whole page. A text that
// asks for less than its scroll bar needs upsets GTK as much as one that asks
// for more than the page has.
const wxSize PAGE_TEXT_SIZE(400, 240);
}

CWindowLayout::Controls CWindowLayout::Build(wxDialog* pWindow, CServiceHistory* pHistory)
{
    Controls controls;
    // The instruction runs across the whole window, over the two columns:
    // the picture gives way to it, so that an instruction of five or six
    // lines (an update not done, with its advice) shows whole. Below it the
    // left column and the picture.
    wxBoxSizer* pTop = new wxBoxSizer(wxVERTICAL);
    wxBoxSizer* pColumns = new wxBoxSizer(wxHORIZONTAL);
    wxBoxSizer* pLeftColumn = new wxBoxSizer(wxVERTICAL);
    AddInstruction(pWindow, pTop, controls);
    AddActivityRow(pWindow, pLeftColumn, controls);
    AddDetailRow(pWindow, pLeftColumn, controls);
    AddPages(pWindow, pHistory, pLeftColumn, controls);
    pColumns->Add(pLeftColumn, 1, wxALL | wxEXPAND, 5);

    controls.pPicturePanel = new wxPanel(pWindow, ReflashDialog::ID_PICTURE_PANEL, wxDefaultPosition,
                                         pWindow->FromDIP(wxSize(336, 538)), wxTAB_TRAVERSAL, _T("ID_PICTURE_PANEL"));
    pColumns->Add(controls.pPicturePanel, 0, wxRIGHT | wxALIGN_CENTER_VERTICAL, 10);
    pTop->Add(pColumns, 1, wxEXPAND, 0);
    pWindow->SetSizer(pTop);
    pTop->Fit(pWindow);
    pTop->SetSizeHints(pWindow);
    pWindow->Center();
    return controls;
}

void CWindowLayout::AddInstruction(wxDialog* pWindow, wxBoxSizer* pTop, Controls& controls)
{
    // A static text grows to its text's one-line width at each new text and
    // would run over the picture; kept at its box, the text is wrapped there
    // and takes smaller type where it must (the operator view).
    wxStaticText* pInstruction =
        new wxStaticText(pWindow, ReflashDialog::ID_INSTRUCTION_TEXT, wxEmptyString, wxDefaultPosition,
                         pWindow->FromDIP(wxSize(420, INSTRUCTION_HEIGHT)), wxST_NO_AUTORESIZE, _T("ID_INSTRUCTION_TEXT"));
    wxFont instructionFont = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    instructionFont.SetPointSize(INSTRUCTION_POINTS);
    pInstruction->SetFont(instructionFont);
    // Tall enough for six lines in the smallest type an instruction takes
    // (the operator view's 10 points), whatever the display's text scaling.
    wxFont smallestFont = instructionFont;
    smallestFont.SetPointSize(INSTRUCTION_SMALLEST_POINTS);
    int iLineWidth = 0;
    int iLineHeight = 0;
    pInstruction->GetTextExtent("Ag", &iLineWidth, &iLineHeight, nullptr, nullptr, &smallestFont);
    const int iSixLines = 6 * iLineHeight;
    pInstruction->SetMinSize(wxSize(pWindow->FromDIP(420), std::max(pWindow->FromDIP(INSTRUCTION_HEIGHT), iSixLines)));
    pTop->Add(pInstruction, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    controls.view.pInstruction = pInstruction;
}

void CWindowLayout::AddActivityRow(wxDialog* pWindow, wxBoxSizer* pColumn, Controls& controls)
{
    wxBoxSizer* pRow = new wxBoxSizer(wxHORIZONTAL);
    // Its box is the sizer's, beside the progress bar: a Windows label that
    // grew to each new text ran under the bar.
    wxStaticText* pActivity = new wxStaticText(pWindow, ReflashDialog::ID_ACTIVITY_TEXT, _("Starting Up"), wxDefaultPosition,
                                               pWindow->FromDIP(wxSize(194, 25)), wxST_NO_AUTORESIZE, _T("ID_ACTIVITY_TEXT"));
    pActivity->SetFont(wxFont(14, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, _T("Tahoma"),
                              wxFONTENCODING_DEFAULT));
    // As high as its type needs at the display's text scaling.
    pActivity->SetMinSize(
        wxSize(pWindow->FromDIP(194), std::max(pWindow->FromDIP(25), pActivity->GetTextExtent("Ag").GetHeight() + 4)));
    pRow->Add(pActivity, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    wxGauge* pGauge = new wxGauge(pWindow, ReflashDialog::ID_PROGRESS_GAUGE, 1000, wxDefaultPosition,
                                  pWindow->FromDIP(wxSize(229, 23)), 0, wxDefaultValidator, _T("ID_PROGRESS_GAUGE"));
    pRow->Add(pGauge, 0, wxRIGHT | wxALIGN_CENTER_VERTICAL, 5);
    pColumn->Add(pRow, 0, wxEXPAND | wxALL, 5);
    controls.view.pActivity = pActivity;
    controls.view.pGauge = pGauge;
}

void CWindowLayout::AddDetailRow(wxDialog* pWindow, wxBoxSizer* pColumn, Controls& controls)
{
    // Under the activity line, left of the buttons: what went wrong, or what
    // to mind while a module is written.
    wxBoxSizer* pRow = new wxBoxSizer(wxHORIZONTAL);
    wxStaticText* pDetail = new wxStaticText(pWindow, ReflashDialog::ID_DETAIL_TEXT, wxEmptyString, wxDefaultPosition,
                                             pWindow->FromDIP(wxSize(300, 66)), wxST_NO_AUTORESIZE, _T("ID_DETAIL_TEXT"));
    pDetail->SetForegroundColour(wxColour(176, 0, 0));
    // Below it, level with Exit: why Exit is off while it is greyed (two
    // lines, shown only then).
    wxStaticText* pExitNote = new wxStaticText(pWindow, ReflashDialog::ID_EXIT_NOTE_TEXT, wxEmptyString,
                                               wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE | wxALIGN_RIGHT,
                                               _T("ID_EXIT_NOTE_TEXT"));
    pExitNote->SetMinSize(wxSize(pWindow->FromDIP(300), 2 * pExitNote->GetCharHeight() + 2));
    pExitNote->Hide();
    wxBoxSizer* pTexts = new wxBoxSizer(wxVERTICAL);
    pTexts->Add(pDetail, 1, wxEXPAND, 0);
    pTexts->Add(pExitNote, 0, wxEXPAND | wxBOTTOM, 9);
    pRow->Add(pTexts, 1, wxEXPAND | wxLEFT | wxRIGHT, 5);
    wxBoxSizer* pButtons = new wxBoxSizer(wxVERTICAL);
    wxButton* pAbout = new wxButton(pWindow, ReflashDialog::ID_ABOUT_BUTTON, _("About"), wxDefaultPosition, wxDefaultSize,
                                    0, wxDefaultValidator, _T("ID_ABOUT_BUTTON"));
    pButtons->Add(pAbout, 0, wxLEFT | wxRIGHT | wxBOTTOM | wxALIGN_RIGHT, 9);
    // Exit at the foot of the cause line, where its note shows.
    pButtons->AddStretchSpacer(1);
    wxButton* pExit = new wxButton(pWindow, ReflashDialog::ID_EXIT_BUTTON, _("Exit"), wxDefaultPosition, wxDefaultSize, 0,
                                   wxDefaultValidator, _T("ID_EXIT_BUTTON"));
    pButtons->Add(pExit, 0, wxLEFT | wxRIGHT | wxBOTTOM | wxALIGN_RIGHT, 9);
    pRow->Add(pButtons, 0, wxEXPAND, 0);
    // The cause line takes what the picture's height leaves in the column.
    pColumn->Add(pRow, 1, wxEXPAND, 0);
    controls.view.pDetail = pDetail;
    controls.view.pExitNote = pExitNote;
    controls.pExitButton = pExit;
}

void CWindowLayout::AddPages(wxDialog* pWindow, CServiceHistory* pHistory, wxBoxSizer* pColumn, Controls& controls)
{
    wxNotebook* pNotebook = new wxNotebook(pWindow, ReflashDialog::ID_PAGES_NOTEBOOK, wxDefaultPosition,
                                           pWindow->FromDIP(wxSize(438, 330)), 0, _T("ID_PAGES_NOTEBOOK"));
    wxPanel* pVersionsPage = MakeVersionsPage(pNotebook, controls);
    // The pages' texts fill the page that the notebook gives them. Fixed sizes
    // asked GTK for more than the notebook has (it draws tabs and a border
    // around the pages), which it reported as a critical error at every layout.
    wxPanel* pChangesPage = nullptr;
    controls.view.pChanges = MakeTextPage(pNotebook, ReflashDialog::ID_CHANGES_PAGE, "ID_CHANGES_PAGE",
                                          ReflashDialog::ID_CHANGES_TEXT, "ID_CHANGES_TEXT", wxEmptyString, 0,
                                          &pChangesPage);
    wxPanel* pHelpPage = nullptr;
    // Help: read-only, and wrapped at the page's width (its texts hold one
    // line per point).
    controls.view.pHelp = MakeTextPage(pNotebook, ReflashDialog::ID_HELP_PAGE, "ID_HELP_PAGE", ReflashDialog::ID_HELP_TEXT,
                                       "ID_HELP_TEXT", _("<not implemented>"), wxTE_READONLY | wxTE_WORDWRAP,
                                       &pHelpPage);
    // Read-only: the page is the run log that goes to the server at exit,
    // and nothing typed into it may travel with it.
    controls.view.pLog = new wxTextCtrl(pNotebook, ReflashDialog::ID_LOG_TEXT, wxEmptyString, wxDefaultPosition,
                                        pWindow->FromDIP(PAGE_TEXT_SIZE), wxTE_MULTILINE | wxTE_READONLY | wxNO_BORDER,
                                        wxDefaultValidator, _T("ID_LOG_TEXT"));
    struct Page
    {
        wxWindow* pPage;
        const char* pTitle;
    };
    const Page PAGES[] = {
        {pVersionsPage, "Versions"}, {pChangesPage, "Changes"}, {pHelpPage, "Help"}, {controls.view.pLog, "Log"}};
    for (const Page& page : PAGES)
        pNotebook->AddPage(page.pPage, wxGetTranslation(page.pTitle), false);
    controls.pHistoryPage = new HistoryPage(pNotebook, pHistory);
    pNotebook->AddPage(controls.pHistoryPage, _("History"), false);
    pColumn->Add(pNotebook, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);
    controls.pNotebook = pNotebook;
}

wxTextCtrl* CWindowLayout::MakeTextPage(wxWindow* pNotebook, long lPage, const char* pPageName, long lText,
                                        const char* pTextName, const wxString& strText, long lStyle, wxPanel** ppPage)
{
    wxPanel* pPage = new wxPanel(pNotebook, lPage, wxDefaultPosition, wxDefaultSize, wxNO_BORDER, pPageName);
    wxTextCtrl* pText = new wxTextCtrl(pPage, lText, strText, wxDefaultPosition, pNotebook->FromDIP(PAGE_TEXT_SIZE),
                                       wxTE_MULTILINE | wxNO_BORDER | lStyle, wxDefaultValidator, pTextName);
    wxBoxSizer* pSizer = new wxBoxSizer(wxVERTICAL);
    pSizer->Add(pText, 1, wxEXPAND | wxTOP, 8);
    pPage->SetSizer(pSizer);
    *ppPage = pPage;
    return pText;
}

wxPanel* CWindowLayout::MakeVersionsPage(wxWindow* pNotebook, Controls& controls)
{
    wxPanel* pPage = new wxPanel(pNotebook, ReflashDialog::ID_VERSIONS_PAGE, wxDefaultPosition, wxDefaultSize,
                                 wxTAB_TRAVERSAL, _T("ID_VERSIONS_PAGE"));
    // Module numbers as in UnitVersions; only the first heading shows at start.
    const ModuleRow ROWS[NUM_VERSION_MODULES] = {
        {"ID_HANDSET", ReflashDialog::ID_HANDSET_HEADING, "Please wait...", ReflashDialog::ID_HANDSET_PANEL,
         ReflashDialog::ID_HANDSET_SOFTWARE_CAPTION, ReflashDialog::ID_HANDSET_SERIAL_CAPTION,
         ReflashDialog::ID_HANDSET_HARDWARE_CAPTION, ReflashDialog::ID_HANDSET_SOFTWARE,
         ReflashDialog::ID_HANDSET_HARDWARE, ReflashDialog::ID_HANDSET_SERIAL, "?"},
        {"ID_LSS", ReflashDialog::ID_LSS_HEADING, "LSS Module", ReflashDialog::ID_LSS_PANEL,
         ReflashDialog::ID_LSS_SOFTWARE_CAPTION, ReflashDialog::ID_LSS_SERIAL_CAPTION,
         ReflashDialog::ID_LSS_HARDWARE_CAPTION, ReflashDialog::ID_LSS_SOFTWARE, ReflashDialog::ID_LSS_HARDWARE,
         ReflashDialog::ID_LSS_SERIAL, "?"},
        {"ID_SENSOR", ReflashDialog::ID_SENSOR_HEADING, "Sensor Module", ReflashDialog::ID_SENSOR_PANEL,
         ReflashDialog::ID_SENSOR_SOFTWARE_CAPTION, ReflashDialog::ID_SENSOR_SERIAL_CAPTION,
         ReflashDialog::ID_SENSOR_HARDWARE_CAPTION, ReflashDialog::ID_SENSOR_SOFTWARE,
         ReflashDialog::ID_SENSOR_HARDWARE, ReflashDialog::ID_SENSOR_SERIAL, "?"},
        // The CO2 Sensor reports no hardware version: its label keeps "N/A".
        {"ID_CO2", ReflashDialog::ID_CO2_HEADING, "CO2 Sensor", ReflashDialog::ID_CO2_PANEL,
         ReflashDialog::ID_CO2_SOFTWARE_CAPTION, ReflashDialog::ID_CO2_SERIAL_CAPTION,
         ReflashDialog::ID_CO2_HARDWARE_CAPTION, ReflashDialog::ID_CO2_SOFTWARE, ReflashDialog::ID_CO2_HARDWARE,
         ReflashDialog::ID_CO2_SERIAL, "N/A"},
    };
    // The four modules' headings and panels stacked down the page, in one
    // type small enough that every caption stays left of its value and all
    // four fit the page's height at the display's text scaling.
    const VersionsLayout layout = PlanVersionsPage(pPage);
    for (int iModule = 0; iModule < NUM_VERSION_MODULES; ++iModule)
    {
        const ModuleRow& row = ROWS[iModule];
        wxStaticText* pHeading = new wxStaticText(
            pPage, row.lHeading, wxGetTranslation(row.pHeading), pPage->FromDIP(wxPoint(8, layout.HeadingTop(iModule))),
            pPage->FromDIP(wxSize(416, layout.iLine)), wxST_NO_AUTORESIZE, wxString(row.pName) + "_HEADING");
        pHeading->SetFont(layout.font);
        if (iModule > 0)
            pHeading->Hide();
        controls.view.aModules[iModule].pHeading = pHeading;
    }
    for (int iModule = 0; iModule < NUM_VERSION_MODULES; ++iModule)
        MakeModulePanel(pPage, layout, iModule, ROWS[iModule], controls.view.aModules[iModule]);
    controls.view.aModules[MODULE_CO2].pHardware = nullptr;
    return pPage;
}

CWindowLayout::VersionsLayout CWindowLayout::PlanVersionsPage(wxWindow* pPage)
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

void CWindowLayout::MakeModulePanel(wxWindow* pPage, const VersionsLayout& layout, int iModule, const ModuleRow& row,
                                    COperatorControls::Module& module)
{
    const wxString strName(row.pName);
    const int iRow = layout.iLine;
    wxPanel* pPanel = new wxPanel(pPage, row.lPanel, pPage->FromDIP(wxPoint(16, layout.PanelTop(iModule))),
                                  pPage->FromDIP(wxSize(VERSIONS_PANEL_WIDTH, 3 * iRow + 2)),
                                  wxSIMPLE_BORDER | wxTAB_TRAVERSAL, strName + "_PANEL");
    pPanel->SetFont(layout.font);
    // A value has the rest of the panel's width: a serial number fills its 20 characters.
    const int iValueColumn = layout.iValueColumn;
    const wxSize value = pPage->FromDIP(wxSize(VERSIONS_PANEL_WIDTH - iValueColumn - 4, iRow - 1));
    auto at = [pPage, iRow](int iColumn, int iLine) { return pPage->FromDIP(wxPoint(iColumn, iLine * iRow)); };
    // Captions keep to their column and row, as the values do.
    const wxSize caption = pPage->FromDIP(wxSize(iValueColumn - CAPTION_COLUMN - 2, iRow - 1));
    struct Label
    {
        long lId;
        const char* pPart;
        wxString strText;
        int iColumn;
        int iLine;
        wxSize size;
        wxStaticText** ppValue;
    };
    // Kept at their box: a value never grows over the panel's border.
    const Label LABELS[] = {
        {row.lSoftwareCaption, "_SOFTWARE_CAPTION", _("Software Version:"), CAPTION_COLUMN, 0, caption, nullptr},
        {row.lHardwareCaption, "_HARDWARE_CAPTION", _("Hardware Version:"), CAPTION_COLUMN, 1, caption, nullptr},
        {row.lSerialCaption, "_SERIAL_CAPTION", _("Serial Number:"), CAPTION_COLUMN, 2, caption, nullptr},
        {row.lSoftware, "_SOFTWARE", wxGetTranslation(row.pVersion), iValueColumn, 0, value, &module.pSoftware},
        {row.lHardware, "_HARDWARE", wxGetTranslation(row.pVersion), iValueColumn, 1, value, &module.pHardware},
        {row.lSerial, "_SERIAL", _("?"), iValueColumn, 2, value, &module.pSerial},
    };
    for (const Label& label : LABELS)
    {
        wxStaticText* pLabel = new wxStaticText(pPanel, label.lId, label.strText, at(label.iColumn, label.iLine), label.size,
                                                wxST_NO_AUTORESIZE, strName + label.pPart);
        if (label.ppValue)
            *label.ppValue = pLabel;
    }
    pPanel->Hide();
    module.pPanel = pPanel;
}

#ifndef VANTORIX_APP_CWINDOWLAYOUT_H
#define VANTORIX_APP_CWINDOWLAYOUT_H

#include "app/COperatorControls.h"

#include <wx/font.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

class CServiceHistory;
class HistoryPage;
class wxBoxSizer;
class wxButton;
class wxDialog;
class wxNotebook;
class wxPanel;
class wxTextCtrl;
class wxWindow;

// The main window's controls, made and laid out once in the window: the
// instruction across the top; below it on the left the activity line with
// the progress bar, the cause line with About and Exit, and the pages
// (Versions, Changes, Help, Log, History); on the right the picture. The
// controls are the window's children; the window owns them.
class CWindowLayout
{
public:
    // What the window itself needs of its controls.
    struct Controls
    {
        COperatorControls view;  // what the operator view writes to
        wxButton* pExitButton = nullptr;
        wxNotebook* pNotebook = nullptr;
        wxPanel* pPicturePanel = nullptr;
        HistoryPage* pHistoryPage = nullptr;
    };

    // Makes every control in pWindow (ids and names as ReflashDialog gives
    // them), sizes the window to them and centres it.
    static Controls Build(wxDialog* pWindow, CServiceHistory* pHistory);

private:
    // The ids and names of one module's controls on the Versions page, and
    // its first texts.
    struct ModuleRow
    {
        const char* pName;  // "ID_HANDSET": each control's name adds its part ("_PANEL", ...)
        long lHeading;
        const char* pHeading;
        long lPanel;
        long lSoftwareCaption;
        long lSerialCaption;
        long lHardwareCaption;
        long lSoftware;
        long lHardware;
        long lSerial;
        const char* pVersion;  // the software and hardware values until the unit tells them
    };
    // The Versions page's type and row height; each module's heading and
    // panel below the one before, in independent pixels.
    struct VersionsLayout
    {
        wxFont font;
        int iLine = 16;
        int iValueColumn = 112;
        int HeadingTop(int iModule) const { return 8 + iModule * (iLine + 1 + 3 * iLine + 2 + 4); }
        int PanelTop(int iModule) const { return HeadingTop(iModule) + iLine + 1; }
    };

    static void AddInstruction(wxDialog* pWindow, wxBoxSizer* pTop, Controls& controls);
    static void AddActivityRow(wxDialog* pWindow, wxBoxSizer* pColumn, Controls& controls);
    static void AddDetailRow(wxDialog* pWindow, wxBoxSizer* pColumn, Controls& controls);
    static void AddPages(wxDialog* pWindow, CServiceHistory* pHistory, wxBoxSizer* pColumn, Controls& controls);
    static wxPanel* MakeVersionsPage(wxWindow* pNotebook, Controls& controls);
    static VersionsLayout PlanVersionsPage(wxWindow* pPage);
    static void MakeModulePanel(wxWindow* pPage, const VersionsLayout& layout, int iModule, const ModuleRow& row,
                                COperatorControls::Module& module);
    // A page holding one text that fills it below a small top margin;
    // lStyle: the text's styles beyond multi-line and borderless.
    static wxTextCtrl* MakeTextPage(wxWindow* pNotebook, long lPage, const char* pPageName, long lText,
                                    const char* pTextName, const wxString& strText, long lStyle, wxPanel** ppPage);
};

#endif

// The window right after start: the texts, visible controls and fixed size the
// operator sees before the first step.
#include "app/CSettings.h"
#include "app/ReflashDialog.h"
#include "app/CCodePage.h"

#include "server/CFirmwareServer.h"

#include "MinisignTool.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/gauge.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
// Builds the dialog from default settings and checks the state its constructor leaves behind,
// before any step runs. Each test gets a fresh dialog, and the tests only read from it. Controls
// are found by their window name through Control(), and Label() and Text() build on that to return
// the content as a std::string. The names are therefore a contract with the dialog: renaming a
// control there breaks the tests here.
class ReflashDialogStart : public ::testing::Test
{
protected:
    void SetUp() override { m_pDialog = new ReflashDialog(nullptr, wxID_ANY, m_settings); }
    // wxWidgets top-level windows are ended with Destroy(), not delete, because events may still
    // be pending for them; wx frees the window later.
    void TearDown() override { m_pDialog->Destroy(); }

    // Searches the dialog's children at every depth, so controls inside notebook pages and panels
    // are found too. A gtest ASSERT cannot be used in a function that returns a value, hence
    // EXPECT, which records the missing name.
    wxWindow* Control(const char* pName)
    {
        wxWindow* pWindow = m_pDialog->FindWindow(pName);
        EXPECT_NE(pWindow, nullptr) << pName;
        return pWindow;
    }
    // The cast is unchecked, so the name must belong to a wxStaticText. GetLabelText() drops
    // mnemonic ampersands, which GetLabel() would keep.
    std::string Label(const char* pName)
    {
        return CCodePage::FromWx(static_cast<wxStaticText*>(Control(pName))->GetLabelText());
    }
    std::string Text(const char* pName)
    {
        return CCodePage::FromWx(static_cast<wxTextCtrl*>(Control(pName))->GetValue());
    }

    CSettings m_settings;
    ReflashDialog* m_pDialog = nullptr;
};
}

TEST_F(ReflashDialogStart, ShowsTheInitialTexts)
{
    EXPECT_EQ(CCodePage::FromWx(m_pDialog->GetTitle()), "Marisk VANTORIX Reprogramming Application");
    EXPECT_EQ(Label("ID_INSTRUCTION_TEXT"), "");
    EXPECT_EQ(Label("ID_ACTIVITY_TEXT"), "Starting Up");
    EXPECT_EQ(static_cast<wxGauge*>(Control("ID_PROGRESS_GAUGE"))->GetValue(), 0);
    EXPECT_EQ(static_cast<wxGauge*>(Control("ID_PROGRESS_GAUGE"))->GetRange(), 1000);
    EXPECT_EQ(Label("ID_HANDSET_HEADING"), "Please wait...");
    EXPECT_EQ(Text("ID_CHANGES_TEXT"), "");
    EXPECT_EQ(Text("ID_HELP_TEXT"), "<not implemented>");
    // The log names the ports the search will try, once, and that the
    // settings give no maker's key; nothing else yet.
    EXPECT_EQ(Text("ID_LOG_TEXT"),
              "Serial ports: none\nFirmware signatures are not checked: no PublicKey in the settings.\n");
    EXPECT_EQ(Label("ID_DETAIL_TEXT"), "") << "no cause while the settings are sound";
    // The run log is read-only: nothing typed goes to the server with it.
    EXPECT_FALSE(static_cast<wxTextCtrl*>(Control("ID_LOG_TEXT"))->IsEditable());
    struct ValueLabel
    {
        const char* pName;
        const char* pText;
    };
    const ValueLabel VALUES[] = {
        {"ID_HANDSET_SOFTWARE", "?"},   {"ID_HANDSET_HARDWARE", "?"},   {"ID_HANDSET_SERIAL", "?"},
        {"ID_LSS_SOFTWARE", "?"},   {"ID_LSS_HARDWARE", "?"},   {"ID_LSS_SERIAL", "?"},
        {"ID_SENSOR_SOFTWARE", "?"},   {"ID_SENSOR_HARDWARE", "?"},   {"ID_SENSOR_SERIAL", "?"},
        {"ID_CO2_SOFTWARE", "N/A"},  {"ID_CO2_HARDWARE", "N/A"},  {"ID_CO2_SERIAL", "?"},
        {"ID_HANDSET_SOFTWARE_CAPTION", "Software Version:"}, {"ID_HANDSET_HARDWARE_CAPTION", "Hardware Version:"},
        {"ID_HANDSET_SERIAL_CAPTION", "Serial Number:"},
    };
    for (const ValueLabel& value : VALUES)
        EXPECT_EQ(Label(value.pName), value.pText) << value.pName;

    wxNotebook* pNotebook = static_cast<wxNotebook*>(Control("ID_PAGES_NOTEBOOK"));
    ASSERT_EQ(pNotebook->GetPageCount(), 5u);
    const char* const PAGES[5] = {"Versions", "Changes", "Help", "Log", "History"};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(CCodePage::FromWx(pNotebook->GetPageText(i)), PAGES[i]);
}

TEST_F(ReflashDialogStart, ShowsOnlyPleaseWaitOnTheVersionsPage)
{
    // IsShown() reports the control's own flag, not whether its parents are visible.
    EXPECT_TRUE(Control("ID_HANDSET_HEADING")->IsShown());
    for (const char* pName : {"ID_HANDSET_PANEL", "ID_LSS_PANEL", "ID_SENSOR_PANEL", "ID_CO2_PANEL", "ID_LSS_HEADING",
                              "ID_SENSOR_HEADING", "ID_CO2_HEADING"})
        EXPECT_FALSE(Control(pName)->IsShown()) << pName;
    for (const char* pName : {"ID_ABOUT_BUTTON", "ID_EXIT_BUTTON", "ID_PROGRESS_GAUGE", "ID_ACTIVITY_TEXT", "ID_PICTURE_PANEL"})
    {
        EXPECT_TRUE(Control(pName)->IsShown()) << pName;
        EXPECT_TRUE(Control(pName)->IsEnabled()) << pName;
    }
}

TEST_F(ReflashDialogStart, CannotBeResizedOrMaximised)
{
    const long lStyle = m_pDialog->GetWindowStyleFlag();
    EXPECT_FALSE(lStyle & wxRESIZE_BORDER);
    EXPECT_FALSE(lStyle & wxMAXIMIZE_BOX);
    EXPECT_TRUE(lStyle & wxMINIMIZE_BOX);
    EXPECT_TRUE(lStyle & wxCLOSE_BOX);
    // The picture sits right of the left column.
    EXPECT_GT(Control("ID_PICTURE_PANEL")->GetPosition().x, Control("ID_PAGES_NOTEBOOK")->GetPosition().x);
    EXPECT_EQ(Control("ID_PICTURE_PANEL")->GetSize(), wxSize(336, 538));
}

TEST_F(ReflashDialogStart, CaptionsDoNotRunIntoTheirValues)
{
    const char* const CAPTIONS[] = {"ID_HANDSET_SOFTWARE_CAPTION", "ID_HANDSET_SERIAL_CAPTION", "ID_HANDSET_HARDWARE_CAPTION", "ID_LSS_SOFTWARE_CAPTION",
                                    "ID_LSS_SERIAL_CAPTION", "ID_LSS_HARDWARE_CAPTION", "ID_SENSOR_SOFTWARE_CAPTION", "ID_SENSOR_SERIAL_CAPTION",
                                    "ID_SENSOR_HARDWARE_CAPTION", "ID_CO2_SOFTWARE_CAPTION", "ID_CO2_SERIAL_CAPTION", "ID_CO2_HARDWARE_CAPTION"};
    // Positions are relative to the parent, so the Handset value's x serves as the limit for the
    // captions of all four groups.
    const int iValueColumn = Control("ID_HANDSET_SOFTWARE")->GetPosition().x;
    EXPECT_EQ(iValueColumn, 112);
    for (const char* pName : CAPTIONS)
    {
        wxWindow* pCaption = Control(pName);
        // The width the caption's own font draws its text in.
        const int iTextWidth = pCaption->GetTextExtent(pCaption->GetLabel()).GetWidth();
        // A caption at x 10 with text 102 wide ends at 112 and passes; one pixel more fails.
        EXPECT_LE(pCaption->GetPosition().x + iTextWidth, iValueColumn) << pName;
    }
}

// No server is set: the log cannot go at exit. It stays in the run's own
// file, and the terminal that started the tool is told where (the server
// part itself says nothing).
TEST_F(ReflashDialogStart, LogTheServerCannotTakeAtExitIsKeptAndItsPlaceTold)
{
    char acTemplate[] = "/tmp/vantorix-dialog-XXXXXX";
    ASSERT_NE(mkdtemp(acTemplate), nullptr);
    const std::string strKept = std::string(acTemplate) + "/kept";
    m_pDialog->GetControl().GetServer().SetLocalLogDirectory(strKept);
    m_pDialog->StartLocalLog();
    const std::string strLive = m_pDialog->GetLocalLog().GetPath();
    ASSERT_EQ(0u, strLive.find(strKept + "/Log_unsent_")) << strLive;

    ::testing::internal::CaptureStderr();
    m_pDialog->Close(false);
    const auto start = std::chrono::steady_clock::now();
    while (m_pDialog->IsServerWorkRunning() &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(15))
    {
        wxTheApp->Yield(true);
        usleep(1000);
    }
    const std::string strStderr = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(m_pDialog->IsServerWorkRunning());
    EXPECT_EQ("The log could not be uploaded; it is kept in " + strLive + "\n", strStderr);
    std::ifstream file(strLive, std::ios::binary);
    const std::string strContent((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(0u, strContent.find("VANTORIX Reprogramming Application v")) << strContent;
    EXPECT_NE(std::string::npos, strContent.find("Serial ports: none\r\n")) << strContent;
    std::system(("rm -rf '" + std::string(acTemplate) + "'").c_str());
}

// A workflow bound to one cable of a bench writes its Log page to a file
// named after that cable, so that a bench's kept logs tell their cables apart.
TEST_F(ReflashDialogStart, LiveLogOfACablesWorkflowIsNamedAfterTheCable)
{
    char acTemplate[] = "/tmp/vantorix-dialog-XXXXXX";
    ASSERT_NE(mkdtemp(acTemplate), nullptr);
    const std::string strKept = std::string(acTemplate) + "/kept";
    m_pDialog->GetControl().GetServer().SetLocalLogDirectory(strKept);
    ASSERT_TRUE(m_pDialog->GetControl().SetCable(4, std::string(acTemplate) + "/no-such-port"));
    m_pDialog->StartLocalLog();
    const std::string strLive = m_pDialog->GetLocalLog().GetPath();
    ASSERT_EQ(0u, strLive.find(strKept + "/Log_unsent_")) << strLive;
    ASSERT_GT(strLive.size(), 9u);
    EXPECT_EQ("-COM4.txt", strLive.substr(strLive.size() - 9)) << strLive;
    EXPECT_NE("", CLogFile::KeptNameKey(strLive.substr(strKept.size() + 1))) << strLive;
    std::system(("rm -rf '" + std::string(acTemplate) + "'").c_str());
}

// The maker's key in the settings reaches the server part: signatures are
// required, and the Log page does not say they are unchecked.
TEST(ReflashDialogKeys, TheSettingsKeyMakesSignaturesRequired)
{
    CMinisignTool tool;
    const std::string strKey = tool.MakeKey("maker");
    ASSERT_FALSE(strKey.empty());
    const std::string strPath = tool.Write("settings.ini", "[Firmware]\nPublicKey=" + strKey + "\n");
    ASSERT_EQ(0, chmod(strPath.c_str(), 0600));
    CSettings settings;
    settings.LoadFile(strPath);
    ASSERT_TRUE(settings.RequiresSignatures());
    ReflashDialog* pDialog = new ReflashDialog(nullptr, wxID_ANY, settings);
    EXPECT_TRUE(pDialog->GetControl().GetServer().SignaturesRequired());
    const std::string strLog =
        CCodePage::FromWx(static_cast<wxTextCtrl*>(pDialog->FindWindow("ID_LOG_TEXT"))->GetValue());
    EXPECT_EQ(std::string::npos, strLog.find("not checked")) << strLog;
    pDialog->Destroy();
}

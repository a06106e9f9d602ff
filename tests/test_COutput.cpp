// The status output as the operator sees it: dots, progress, headings, the
// version display and its log block, message boxes that log first.
#include "OutputFixture.h"
#include "app/CSettings.h"
#include "app/ReflashDialog.h"
#include "output/CCodePage.h"
#include "records/UnitVersions.h"

#include <gtest/gtest.h>
#include <wx/gauge.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstring>
#include <memory>

namespace
{
// Returns the label as code page bytes, so tests can compare it with the strings they passed in.
// The cast is unchecked: pWindow must be an existing wxStaticText, so a wrong name given to
// Label() ends in a null dereference, not in a failed expectation.
std::string LabelOf(wxWindow* pWindow)
{
    return CCodePage::FromWx(static_cast<wxStaticText*>(pWindow)->GetLabelText());
}

// The real dialog, not shown: its controls are the ones the output writes to.
class DialogOutput : public ::testing::Test
{
protected:
    // gtest builds a new fixture for each test, so each one starts with its own settings and
    // dialog, and no label text or log carries over.
    void SetUp() override
    {
        m_pDialog = new ReflashDialog(nullptr, wxID_ANY, m_settings);
        m_pOutput = m_pDialog->GetOutput();
    }
    // Destroy() instead of delete: wxWidgets puts a top-level window on a pending list and deletes
    // it at idle time, after its outstanding events. The output pointer came from the dialog and
    // is not deleted here.
    void TearDown() override { m_pDialog->Destroy(); }

    // Looks a control up by its window name, not its numeric id. The result is null if no child
    // has that name.
    wxWindow* Control(const char* pName) { return m_pDialog->FindWindow(pName); }
    std::string Label(const char* pName) { return LabelOf(Control(pName)); }

    CSettings m_settings;
    ReflashDialog* m_pDialog = nullptr;
    COutput* m_pOutput = nullptr;
};

// Fills a fixed-size record field: zeros first, then at most uSize bytes of text. "4.16" in a
// field of 12 leaves eight zeros behind it, but a text of uSize bytes or more leaves no
// terminating zero. uSize must be the field's real size, as nothing checks it.
void SetField(char* pField, size_t uSize, const std::string& strText)
{
    std::memset(pField, 0, uSize);
    std::memcpy(pField, strText.data(), std::min(uSize, strText.size()));
}
}

// The rows fit a dot being added when the summed step time exceeds 1000 ms, not when it reaches
// it: at 4 steps per second the fourth call makes 1000 ms and adds nothing, the fifth makes 1250
// ms and adds one.
TEST(COutputDots, AdvanceAboutOnceASecondWhateverTheInterval)
{
    struct Case
    {
        float fStepsPerSecond;
        int iCalls;
        std::string strExpected;
    };
    const Case CASES[] = {
        {4.0f, 4, "Searching"},    // a 250 ms step: not yet a second
        {4.0f, 5, "Searching."},   // the fifth call advances
        {4.0f, 10, "Searching.."}, // and the tenth
        {0.5f, 3, "Searching..."}, // slower than a second: every call
        {0.5f, 4, "Searching"},    // after three dots, none again
        {1.0f, 2, "Searching."},   // 1000 ms: every second call
    };
    for (const Case& c : CASES)
    {
        // A new output for each row, since both the dots and the time already summed would
        // otherwise run on into the next case.
        COutputFixture output;
        output.Get()->SetActivity("Searching");
        for (int i = 0; i < c.iCalls; ++i)
            output.Get()->Tick(c.fStepsPerSecond);
        EXPECT_EQ(output.GetActivity(), c.strExpected) << c.fStepsPerSecond << " x " << c.iCalls;
    }
}

// The dots are kept apart from the activity text: two steps of 2000 ms give two dots, and the new
// text appears in front of the same two.
TEST(COutputDots, NewActivityKeepsTheDots)
{
    COutputFixture output;
    output.Get()->SetActivity("Searching");
    output.Get()->Tick(0.5f);
    output.Get()->Tick(0.5f);
    output.Get()->SetActivity("Programming");
    EXPECT_EQ(output.GetActivity(), "Programming..");
    EXPECT_EQ(output.GetLog(), "") << "activity never reaches the log";
}

TEST(COutputText, ProgressHeadingsAndPagesReachTheirControls)
{
    COutputFixture output;
    output.Get()->SetProgress(100);
    // The gauge counts in tenths of a percent, so 37 percent is position 370.
    EXPECT_EQ(output.GetGauge(), 1000);
    output.Get()->SetProgress(37);
    EXPECT_EQ(output.GetGauge(), 370);

    output.Get()->SetHandsetHeading("Handset ... new version available");
    EXPECT_EQ(output.GetHandsetHeading(), "Handset ... new version available");
    output.Get()->SetLssHeading("LSS Module ... new version available (reflash disabled)");
    output.Get()->SetInstruction("Press CONTINUE");
    output.Get()->SetHelp("help text");
    output.Get()->SetChanges("release notes");
    EXPECT_EQ(output.GetInstruction(), "Press CONTINUE");
    EXPECT_EQ(output.GetHelp(), "help text");
    EXPECT_EQ(output.GetChanges(), "release notes");
    // Headings log their text with a line end, even without a control to show it.
    EXPECT_EQ(output.GetLog(), "Handset ... new version available\n"
                               "LSS Module ... new version available (reflash disabled)\n");
}

// The loop leaves out zero, the control characters except tab and line feed, 0x7F and five bytes
// from 0x81 to 0x9D. Carriage return is among those left out.
TEST(COutputText, LogKeepsEveryByteOfTheCodePage)
{
    COutputFixture output;
    std::string strAll;
    // Every byte that is a character of the code page (the others are shown
    // as escapes, see CSafeText).
    for (int i = 1; i < 256; ++i)
        if (i == '\t' || i == '\n' || (i >= 0x20 && i != 0x7F && i != 0x81 && i != 0x8D && i != 0x8F && i != 0x90 && i != 0x9D))
            strAll += static_cast<char>(i);
    output.Get()->AppendLog(strAll);
    // A second append must add to the text and not replace it. The space after \x80 also ends the
    // hex escape; without it the 5 would be read as another hex digit.
    output.Get()->AppendLog("\x93quoted\x94 \x80 5\n");
    EXPECT_EQ(output.GetLog(), strAll + "\x93quoted\x94 \x80 5\n");
}

// Text that came in as Latin-1 (U+0080..U+009F) goes back to the same bytes,
// as does the code page's own mapping of those bytes.
TEST(COutputText, HighControlRangeSurvivesBothWays)
{
    for (unsigned u = 0x80; u <= 0x9F; ++u)
    {
        // Names the byte in a failure message, as neither expectation below shows the loop value.
        SCOPED_TRACE(u);
        const std::string strByte(1, static_cast<char>(u));
        // Two different characters can lead to one byte: the control character with the byte's own
        // number, and the character the code page gives that byte. FromWx has to accept both.
        EXPECT_EQ(strByte, CCodePage::FromWx(wxString(wxUniChar(u))));
        EXPECT_EQ(strByte, CCodePage::FromWx(CCodePage::ToWx(strByte)));
    }
    // A character with no place in the code page becomes a question mark instead of being dropped.
    EXPECT_EQ("?", CCodePage::FromWx(wxString(wxUniChar(0x4E2D))));
}

// The hook runs inside ShowMessage, at the moment the box would open, and copies the log as it
// stands then. If the box came before the logging, the copy would still be empty.
TEST(COutputText, MessageIsLoggedBeforeTheBoxOpens)
{
    COutputFixture output;
    std::string strLogWhenShown;
    wxModalDialogHook* pHook = nullptr;
    class CHook : public wxModalDialogHook
    {
    public:
        CHook(COutputFixture& output, std::string& strLog) : m_output(output), m_strLog(strLog) {}
        int Enter(wxDialog* pDialog) override
        {
            m_strLog = m_output.GetLog();
            // The cast holds because the one dialog opened while the hook is registered is
            // expected to be a message box.
            m_strMessage = CCodePage::FromWx(static_cast<wxMessageDialog*>(pDialog)->GetMessage());
            // Anything other than wxID_NONE makes ShowModal return that value without showing the
            // dialog, so the test does not wait for a click.
            return wxID_OK;
        }
        // Pure virtual in wxModalDialogHook, so it needs a body even though there is nothing to
        // do.
        void Exit(wxDialog*) override {}
        // Both references point to locals declared before the hook, which therefore outlive it.
        COutputFixture& m_output;
        std::string& m_strLog;
        std::string m_strMessage;
    } hook(output, strLogWhenShown);
    pHook = &hook;
    pHook->Register();
    output.Get()->ShowMessage("Please update this program");
    // A registered hook sees the modal dialogs of the whole process, so it is taken out before
    // later tests can open one.
    hook.Unregister();
    EXPECT_EQ(strLogWhenShown, "Please update this program");
    EXPECT_EQ(hook.m_strMessage, "Please update this program");
}

TEST_F(DialogOutput, ShowVersionsFillsLabelsAndWritesTheLogBlock)
{
    UnitVersions versions;
    // Zeroed first, so a field the test does not fill reads as empty text and not as stack
    // garbage.
    std::memset(&versions, 0, sizeof(versions));
    const char* const SOFTWARE[4] = {"4.16", "2.05", "1.10", "3.00"};
    const char* const HARDWARE[4] = {"HS-C", "LSS-B", "SM-A", "CO2-X"};
    // The index order is Handset, LSS Module, Sensor Module, CO2 Sensor, the same order as the
    // blocks in the log.
    for (int i = 0; i < 4; ++i)
    {
        SetField(versions.aModule[i].acSoftware, 12, SOFTWARE[i]);
        SetField(versions.aModule[i].acHardware, 20, HARDWARE[i]);
    }
    // A serial number filling its whole field runs into nothing after it.
    std::memcpy(versions.aModule[0].acSerial, "ABCDEFGHIJKLMNOPQRST", 20);
    // The identification is filled in but is absent from the expected log block, so the exact
    // comparison below fails if it is ever written there.
    std::memcpy(versions.aModule[1].acIdentification, "IDENT", 5);
    SetField(versions.aModule[1].acSerial, 20, "12345");
    SetField(versions.aModule[2].acSerial, 20, "S-7");
    SetField(versions.aModule[3].acSerial, 20, "C-9");

    // Hidden first, so that the IsShown checks below prove ShowVersions itself brings the panels
    // back.
    m_pOutput->HideVersions();
    // The window logs its port list at start; the block follows it.
    const size_t uBefore = m_pOutput->GetLogText().size();
    m_pOutput->ShowVersions(&versions);

    EXPECT_EQ(Label("ID_STATICTEXT3"), "Handset");
    EXPECT_EQ(Label("ID_STATICTEXT16"), "4.16");
    EXPECT_EQ(Label("ID_STATICTEXT17"), "HS-C");
    EXPECT_EQ(Label("ID_STATICTEXT18"), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(Label("ID_STATICTEXT24"), "12345");
    EXPECT_EQ(Label("ID_STATICTEXT28"), "1.10");
    EXPECT_EQ(Label("ID_STATICTEXT8"), "3.00");
    // Label and log differ here: the log block below does carry this module's hardware version,
    // CO2-X.
    EXPECT_EQ(Label("ID_STATICTEXT9"), "N/A") << "the CO2 Sensor's hardware value is never set";
    EXPECT_EQ(Label("ID_STATICTEXT7"), "C-9");
    EXPECT_EQ(Label("ID_STATICTEXT4"), "CO2 Sensor");
    // IsShown gives a control's own flag, whatever its parents do, so it works although the dialog
    // is never shown.
    for (const char* pName : {"ID_PANEL4", "ID_PANEL5", "ID_PANEL6", "ID_PANEL8", "ID_STATICTEXT5",
                              "ID_STATICTEXT6", "ID_STATICTEXT4"})
        EXPECT_TRUE(Control(pName)->IsShown()) << pName;

    // Compares everything logged since uBefore, so an extra line after the block fails too.
    EXPECT_EQ(m_pOutput->GetLogText().substr(uBefore),
              "Handset\n-------\nSoftware Version: 4.16\nHardware Version: HS-C\n"
              "Serial Number: ABCDEFGHIJKLMNOPQRST\n"
              "LSS Module\n----------\nSoftware Version: 2.05\nHardware Version: LSS-B\nSerial Number: 12345\n"
              "Sensor Module\n-------------\nSoftware Version: 1.10\nHardware Version: SM-A\nSerial Number: S-7\n"
              "CO2 Sensor\n----------\nSoftware Version: 3.00\nHardware Version: CO2-X\nSerial Number: C-9\n");
}

TEST_F(DialogOutput, HideVersionsLeavesOnlyTheHandsetHeading)
{
    UnitVersions versions;
    std::memset(&versions, 0, sizeof(versions));
    // Shown first, so the hiding has something to undo. An all-zero record is enough, as the test
    // looks at visibility and not at text.
    m_pOutput->ShowVersions(&versions);
    m_pOutput->HideVersions();
    EXPECT_TRUE(Control("ID_STATICTEXT3")->IsShown());
    for (const char* pName : {"ID_PANEL4", "ID_PANEL5", "ID_PANEL6", "ID_PANEL8", "ID_STATICTEXT5",
                              "ID_STATICTEXT6", "ID_STATICTEXT4"})
        EXPECT_FALSE(Control(pName)->IsShown()) << pName;
}

// The gauge and the text that goes with it must disappear together.
TEST_F(DialogOutput, ProgressCanBeHidden)
{
    m_pOutput->HideProgress();
    EXPECT_FALSE(Control("ID_STATICTEXT2")->IsShown());
    EXPECT_FALSE(Control("ID_GAUGE1")->IsShown());
}

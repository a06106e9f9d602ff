// The operator view on the window's controls: activity, progress, headings,
// pages, the cause's line, the version display, message boxes that log first.
#include "app/COperatorControls.h"
#include "app/CSettings.h"
#include "app/CWxOperatorView.h"
#include "app/ReflashDialog.h"
#include "app/CCodePage.h"
#include "output/CSafeText.h"
#include "records/UnitVersions.h"

#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

namespace
{
// Drives the operator view through its public calls and checks what real wx controls then hold.
// Some tests build the controls in a frame of their own and hand them to a view; others create a
// ReflashDialog, not shown, and use the view and controls it already has. Control text is mostly
// read back through CCodePage::FromWx, so expected values are code page bytes, not Unicode. The
// log is read in two ways that can differ: the text the view keeps, and the text its Log page
// shows.
std::string LabelOf(const wxStaticText* pLabel)
{
    return CCodePage::FromWx(pLabel->GetLabelText());
}

// The view over real, hidden controls of its own frame: a Handset heading and
// no module panels.
class CWxViewFixture
{
public:
    // The view is built last because it is handed the control pointers filled in above it. Every
    // control is a child of the frame, so wx deletes them together with it.
    CWxViewFixture()
    {
        m_pFrame = new wxFrame(nullptr, wxID_ANY, "test");
        m_Controls.pLog = new wxTextCtrl(m_pFrame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE);
        m_Controls.pHelp = new wxTextCtrl(m_pFrame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE);
        m_Controls.pChanges = new wxTextCtrl(m_pFrame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE);
        // With a range of 1000, one percent of progress is ten steps of the gauge: 37 percent is
        // read back as 370.
        m_Controls.pGauge = new wxGauge(m_pFrame, wxID_ANY, 1000);
        // The instruction's area as the window gives it: text is wrapped there.
        m_Controls.pInstruction = new wxStaticText(m_pFrame, wxID_ANY, "", wxDefaultPosition, wxSize(420, 110),
                                                   wxST_NO_AUTORESIZE);
        m_Controls.pActivity = new wxStaticText(m_pFrame, wxID_ANY, "");
        m_Controls.pDetail = new wxStaticText(m_pFrame, wxID_ANY, "", wxDefaultPosition, wxSize(300, 66),
                                              wxST_NO_AUTORESIZE);
        m_Controls.aModules[MODULE_HANDSET].pHeading = new wxStaticText(m_pFrame, wxID_ANY, "Please wait...");
        m_pView.reset(new CWxOperatorView(m_Controls));
    }
    ~CWxViewFixture()
    {
        // The view goes before the frame, since it works on controls that end with the frame.
        m_pView.reset();
        // A top-level window is released with Destroy(), not delete, so that wx can finish with
        // its pending events first.
        m_pFrame->Destroy();
    }

    CWxOperatorView* Get() { return m_pView.get(); }
    // The Log page as the control holds it.
    std::string GetLogPage() const { return CCodePage::FromWx(m_Controls.pLog->GetValue()); }
    // These are the bytes the view keeps, not the control's text. A "\r" is found unchanged here,
    // so tests of exact bytes use this one.
    std::string GetLog() const { return m_pView->GetLogText(); }
    std::string GetInstruction() const { return LabelOf(m_Controls.pInstruction); }
    std::string GetActivity() const { return LabelOf(m_Controls.pActivity); }
    std::string GetHelp() const { return CCodePage::FromWx(m_Controls.pHelp->GetValue()); }
    std::string GetChanges() const { return CCodePage::FromWx(m_Controls.pChanges->GetValue()); }
    std::string GetHandsetHeading() const { return LabelOf(m_Controls.aModules[MODULE_HANDSET].pHeading); }
    std::string GetDetail() const { return LabelOf(m_Controls.pDetail); }
    int GetGauge() const { return m_Controls.pGauge->GetValue(); }

private:
    wxFrame* m_pFrame;
    COperatorControls m_Controls;
    std::unique_ptr<CWxOperatorView> m_pView;
};

// The real dialog, not shown: its controls are the ones the view writes to.
class DialogView : public ::testing::Test
{
protected:
    // Googletest makes a new fixture object for each test, so no log text or label carries over.
    // The view belongs to the dialog and must not be deleted here.
    void SetUp() override
    {
        m_pDialog = new ReflashDialog(nullptr, wxID_ANY, m_settings);
        m_pView = m_pDialog->GetView();
    }
    void TearDown() override { m_pDialog->Destroy(); }

    const COperatorControls& Controls() const { return m_pDialog->GetOperatorControls(); }
    const COperatorControls::Module& Module(int iModule) const { return Controls().aModules[iModule]; }

    CSettings m_settings;
    ReflashDialog* m_pDialog = nullptr;
    COperatorView* m_pView = nullptr;
};

// Fills a fixed-width field: zeros first, then the text, cut at uSize. "4.16" in 12 bytes leaves
// eight zeros, while a text as long as the field leaves no terminator. uSize must not exceed the
// real field.
void SetField(char* pField, size_t uSize, const std::string& strText)
{
    std::memset(pField, 0, uSize);
    std::memcpy(pField, strText.data(), std::min(uSize, strText.size()));
}
}

// Each of the two ticks of half a second adds one dot. The dots are counted apart from the text,
// so replacing "Searching" after two ticks gives "Programming..", not a bare "Programming".
TEST(WxViewDots, NewActivityKeepsTheDots)
{
    CWxViewFixture output;
    output.Get()->SetActivity("Searching");
    output.Get()->Tick(0.5f);
    output.Get()->Tick(0.5f);
    output.Get()->SetActivity("Programming");
    EXPECT_EQ(output.GetActivity(), "Programming..");
    EXPECT_EQ(output.GetLog(), "") << "activity never reaches the log";
}

TEST(WxViewText, ProgressHeadingsAndPagesReachTheirControls)
{
    CWxViewFixture output;
    output.Get()->SetProgress(100);
    EXPECT_EQ(output.GetGauge(), 1000);
    output.Get()->SetProgress(37);
    EXPECT_EQ(output.GetGauge(), 370);

    output.Get()->SetHandsetHeading("Handset ... new version available");
    EXPECT_EQ(output.GetHandsetHeading(), "Handset ... new version available");
    // The fixture supplies no LSS heading control, so this call can be seen only in the log,
    // checked at the end of the test.
    output.Get()->SetLssHeading("LSS Module ... new version available (reflash disabled)");
    output.Get()->SetInstruction("Press CONTINUE");
    // The literal is split after \x93 because a hex escape takes every hex digit that follows, and
    // the D of "Download" is one.
    output.Get()->SetHelp("help text, \x93" "Download VCP\x94");
    output.Get()->SetChanges("release notes");
    EXPECT_EQ(output.GetInstruction(), "Press CONTINUE");
    // The code page's curly quotes show as Unicode on the page.
    EXPECT_EQ(std::string(output.Get()->GetControls().pHelp->GetValue().utf8_str()),
              "help text, \xE2\x80\x9C" "Download VCP\xE2\x80\x9D");
    EXPECT_EQ(output.GetChanges(), "release notes");
    // Headings log their text with a line end, even without a control to show it.
    EXPECT_EQ(output.GetLog(), "Handset ... new version available\n"
                               "LSS Module ... new version available (reflash disabled)\n");
}

TEST(WxViewText, LogKeepsEveryByteOfTheCodePage)
{
    CWxViewFixture output;
    // Every byte that is a character of the code page (the others are shown
    // as escapes, see CSafeText).
    std::string strAll;
    // Takes tab, line feed and everything from 0x20 up except the six values named, which makes
    // 220 characters. The carriage return is left out here and tried separately below.
    for (int i = 1; i < 256; ++i)
        if (i == '\t' || i == '\n' || (i >= 0x20 && i != 0x7F && i != 0x81 && i != 0x8D && i != 0x8F && i != 0x90 && i != 0x9D))
            strAll += static_cast<char>(i);
    output.Get()->AppendLog(strAll);
    // strAll has no line end of its own, and the page is expected to run straight on into this
    // text: AppendLog adds nothing between two calls.
    output.Get()->AppendLog("\x93quoted\x94 \x80 5\n");
    EXPECT_EQ(output.GetLogPage(), strAll + "\x93quoted\x94 \x80 5\n");
    // Added only after the page was compared, because the check that follows is on the kept bytes
    // alone.
    output.Get()->AppendLog("b\r");
    EXPECT_EQ(output.GetLog(), strAll + "\x93quoted\x94 \x80 5\nb\r") << "the log as bytes keeps even \"\\r\"";
}

// Text that came in as Latin-1 (U+0080..U+009F) goes back to the same bytes,
// as does the code page's own mapping of those bytes.
TEST(WxViewText, CauseWrapsInItsLineAndGivesWayToTheWritingNote)
{
    CWxViewFixture output;
    // The note and the cause share the detail label. The view has to remember the note while a
    // cause covers it, or ClearCause() would have nothing to put back.
    output.Get()->SetWritingNote("Do not disconnect the unit.");
    EXPECT_EQ(output.GetDetail(), "Do not disconnect the unit.");
    const std::string strCause = "Log file: cannot write /home/operator/.local/share/vantorix-reflash/logs/"
                                 "Log_20261215.txt: No space left on device. Fix: free some space";
    output.Get()->ShowCause(strCause);
    // Broken within the label's width (at blanks, or after a "/" of a path
    // too long for the line), nothing lost.
    std::string strShown = output.GetDetail();
    EXPECT_NE(strShown.find('\n'), std::string::npos) << strShown;
    // Wrapping may put a line break at a blank or add one inside a path, so both texts are
    // compared without blanks and breaks. remove_if only moves the kept characters forward; erase
    // then cuts off the tail.
    auto bare = [](std::string str) {
        str.erase(std::remove_if(str.begin(), str.end(), [](char c) { return c == ' ' || c == '\n'; }), str.end());
        return str;
    };
    EXPECT_EQ(bare(strShown), bare(strCause)) << strShown;
    output.Get()->ClearCause();
    EXPECT_EQ(output.GetDetail(), "Do not disconnect the unit.");
    // The log gets the cause in one unwrapped line with its prefix, and clearing the cause adds
    // nothing to it.
    EXPECT_EQ(output.GetLogPage(), "Cause: " + strCause + "\n");
}

TEST(WxViewText, HighControlRangeSurvivesBothWays)
{
    for (unsigned u = 0x80; u <= 0x9F; ++u)
    {
        SCOPED_TRACE(u);
        const std::string strByte(1, static_cast<char>(u));
        // Two ways lead to the same byte. For 0x93, this line starts from the character U+0093
        // itself, and the next one from the curly quote that ToWx makes of the byte.
        EXPECT_EQ(strByte, CCodePage::FromWx(wxString(wxUniChar(u))));
        EXPECT_EQ(strByte, CCodePage::FromWx(CCodePage::ToWx(strByte)));
    }
    // A character the code page does not have becomes a question mark rather than vanishing.
    EXPECT_EQ("?", CCodePage::FromWx(wxString(wxUniChar(0x4E2D))));
}

TEST(WxViewText, MessageIsLoggedBeforeTheBoxOpens)
{
    CWxViewFixture output;
    std::string strLogWhenShown;
    wxModalDialogHook* pHook = nullptr;
    class CHook : public wxModalDialogHook
    {
    public:
        CHook(CWxViewFixture& output, std::string& strLog) : m_output(output), m_strLog(strLog) {}
        // wx calls Enter() just before a modal dialog would open. Any result but wxID_NONE is
        // taken as the dialog's answer and no box appears, so the test does not wait for an
        // operator. The log is copied at this moment, which is what proves the order.
        int Enter(wxDialog* pDialog) override
        {
            m_strLog = m_output.GetLog();
            // The cast holds only as long as ShowMessage() opens a wxMessageDialog and no other
            // dialog is shown while the hook is registered.
            m_strMessage = CCodePage::FromWx(static_cast<wxMessageDialog*>(pDialog)->GetMessage());
            return wxID_OK;
        }
        void Exit(wxDialog*) override {}
        CWxViewFixture& m_output;
        std::string& m_strLog;
        std::string m_strMessage;
    } hook(output, strLogWhenShown);
    pHook = &hook;
    pHook->Register();
    output.Get()->ShowMessage("Please update this program");
    // Hooks are global to wx and this one is a local object, so it must be taken out before the
    // test ends.
    hook.Unregister();
    EXPECT_EQ(strLogWhenShown, "Please update this program");
    EXPECT_EQ(hook.m_strMessage, "Please update this program");
}

TEST_F(DialogView, ShowVersionsFillsLabelsAndWritesTheLogBlock)
{
    UnitVersions versions;
    // Fields not set below stay empty, and the short memcpy of "IDENT" is ended by a zero already
    // there.
    std::memset(&versions, 0, sizeof(versions));
    const char* const SOFTWARE[4] = {"4.16", "2.05", "1.10", "3.00"};
    const char* const HARDWARE[4] = {"HS-C", "LSS-B", "SM-A", "CO2-X"};
    for (int i = 0; i < 4; ++i)
    {
        SetField(versions.aModule[i].acSoftware, 12, SOFTWARE[i]);
        SetField(versions.aModule[i].acHardware, 20, HARDWARE[i]);
    }
    // A serial number filling its whole field runs into nothing after it.
    std::memcpy(versions.aModule[0].acSerial, "ABCDEFGHIJKLMNOPQRST", 20);
    std::memcpy(versions.aModule[1].acIdentification, "IDENT", 5);
    SetField(versions.aModule[1].acSerial, 20, "12345");
    SetField(versions.aModule[2].acSerial, 20, "S-7");
    SetField(versions.aModule[3].acSerial, 20, "C-9");

    // Hidden first, so that the IsShown() checks further down can pass only through
    // ShowVersions().
    m_pView->HideVersions();
    // The window logs its port list at start; the block follows it.
    const size_t uBefore = m_pView->GetLogText().size();
    m_pView->ShowVersions(&versions);

    EXPECT_EQ(LabelOf(Module(MODULE_HANDSET).pHeading), "Handset");
    EXPECT_EQ(LabelOf(Module(MODULE_HANDSET).pSoftware), "4.16");
    EXPECT_EQ(LabelOf(Module(MODULE_HANDSET).pHardware), "HS-C");
    EXPECT_EQ(LabelOf(Module(MODULE_HANDSET).pSerial), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(LabelOf(Module(MODULE_LSS).pSerial), "12345");
    EXPECT_EQ(LabelOf(Module(MODULE_SENSOR).pSoftware), "1.10");
    EXPECT_EQ(LabelOf(Module(MODULE_CO2).pSoftware), "3.00");
    EXPECT_EQ(Module(MODULE_CO2).pHardware, nullptr) << "the CO2 Sensor's hardware value is never set";
    // Its panel's labels: the captions, the values shown, and "N/A" as created.
    std::multiset<std::string> setCo2Labels;
    // Children that are not static texts are skipped by the cast. A multiset ignores their order
    // but counts repeats, so a second "N/A" would fail the comparison.
    for (const wxWindow* pChild : Module(MODULE_CO2).pPanel->GetChildren())
        if (const wxStaticText* pLabel = dynamic_cast<const wxStaticText*>(pChild))
            setCo2Labels.insert(LabelOf(pLabel));
    EXPECT_EQ(setCo2Labels, (std::multiset<std::string>{"Software Version:", "Hardware Version:", "Serial Number:",
                                                        "3.00", "N/A", "C-9"}));
    EXPECT_EQ(LabelOf(Module(MODULE_CO2).pSerial), "C-9");
    EXPECT_EQ(LabelOf(Module(MODULE_CO2).pHeading), "CO2 Sensor");
    for (int iModule = 0; iModule < NUM_VERSION_MODULES; ++iModule)
    {
        // IsShown() tells a window's own state, not whether its parents are visible, so it works
        // although the dialog itself is never shown.
        EXPECT_TRUE(Module(iModule).pPanel->IsShown()) << iModule;
        EXPECT_TRUE(Module(iModule).pHeading->IsShown()) << iModule;
    }

    // Each heading is underlined with as many dashes as it has characters, seven for "Handset".
    // The CO2 Sensor's hardware version does appear here, although its panel has no label for it.
    EXPECT_EQ(m_pView->GetLogText().substr(uBefore),
              "Handset\n-------\nSoftware Version: 4.16\nHardware Version: HS-C\n"
              "Serial Number: ABCDEFGHIJKLMNOPQRST\n"
              "LSS Module\n----------\nSoftware Version: 2.05\nHardware Version: LSS-B\nSerial Number: 12345\n"
              "Sensor Module\n-------------\nSoftware Version: 1.10\nHardware Version: SM-A\nSerial Number: S-7\n"
              "CO2 Sensor\n----------\nSoftware Version: 3.00\nHardware Version: CO2-X\nSerial Number: C-9\n");
}

TEST_F(DialogView, HideVersionsLeavesOnlyTheHandsetHeading)
{
    UnitVersions versions;
    std::memset(&versions, 0, sizeof(versions));
    // Shown first, even with an empty record, so that HideVersions() has something to take away.
    m_pView->ShowVersions(&versions);
    m_pView->HideVersions();
    EXPECT_TRUE(Module(MODULE_HANDSET).pHeading->IsShown());
    for (int iModule = 0; iModule < NUM_VERSION_MODULES; ++iModule)
    {
        EXPECT_FALSE(Module(iModule).pPanel->IsShown()) << iModule;
        if (iModule != MODULE_HANDSET)
        {
            EXPECT_FALSE(Module(iModule).pHeading->IsShown()) << iModule;
        }
    }
}

TEST_F(DialogView, ProgressCanBeHidden)
{
    m_pView->HideProgress();
    EXPECT_FALSE(Controls().pActivity->IsShown());
    EXPECT_FALSE(Controls().pGauge->IsShown());
}

// A NUL in a reply no longer drops the line from the Log page: GTK refused a
// text with one ("g_utf8_validate failed").
TEST(WxViewText, LogPageShowsLinesWithNulAndControlBytes)
{
    // Made before the capture starts, so that anything printed while the controls are created is
    // not searched.
    CWxViewFixture output;
    ::testing::internal::CaptureStderr();
    // The length is given because a plain C string would end at the NUL: 17 characters, the NUL,
    // five more and the line feed make 24.
    output.Get()->AppendLog(std::string("Server: 220 hello\0there\n", 24));
    output.Get()->AppendLog("Unit: v\x01\x02 4.20\n");
    output.Get()->SetInstruction(std::string("Handset\0 ready", 14));
    const std::string strErrors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ("Server: 220 hello\\x00there\nUnit: v\\x01\\x02 4.20\n", output.GetLogPage());
    EXPECT_EQ("Handset\\x00 ready", output.GetInstruction());
    EXPECT_EQ(std::string::npos, strErrors.find("g_utf8_validate")) << strErrors;
}

// A 4 MB note line took the tool from 95 to 510 MB and froze it for 20 s:
// the Changes page now shows about the first 64 KiB, each line to 1 KiB, and
// says what was left out.
TEST(WxViewText, ReleaseNotesAreBounded)
{
    struct Case
    {
        const char* pcName;
        std::string strNotes;
    };
    // Lines of 100 bytes each stay far below the limit for one line, so this text tests the limit
    // for the whole page, while the single long line tests the other.
    std::string strManyLines;
    while (strManyLines.size() < 4 * 1024 * 1024)
        strManyLines += std::string(99, 'l') + "\n";
    const Case aCases[] = {
        {"one 4 MB line", "Handset (4.20)\n\n" + std::string(4 * 1024 * 1024, 'n') + "\n"},
        {"4 MB of lines", "Handset (4.20)\n\n" + strManyLines},
    };
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.pcName);
        CWxViewFixture output;
        const auto tStart = std::chrono::steady_clock::now();
        output.Get()->SetChanges(c.strNotes);
        const long long llMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart).count();
        const std::string strShown = output.GetChanges();
        // The extra 100 bytes leave room for the words that say what was left out; the 60 bytes in
        // the line check below do the same for a shortened line.
        EXPECT_LE(strShown.size(), CSafeText::MAX_NOTES_BYTES + 100);
        EXPECT_EQ(0u, strShown.find("Handset (4.20)\n\n"));
        EXPECT_NE(std::string::npos, strShown.find(" left out"));
        size_t uLongest = 0;
        // Finds the longest line shown. A last line without a line feed ends at the text's size,
        // which puts the next start beyond it and stops the loop.
        for (size_t uStart = 0, uEnd; uStart < strShown.size(); uStart = uEnd + 1)
        {
            uEnd = strShown.find('\n', uStart);
            uEnd = uEnd == std::string::npos ? strShown.size() : uEnd;
            uLongest = std::max(uLongest, uEnd - uStart);
        }
        EXPECT_LE(uLongest, CSafeText::MAX_NOTES_LINE_BYTES + 60);
        EXPECT_LT(llMs, 2000);
        std::printf("SetChanges, %s: %lld ms, %zu bytes shown\n", c.pcName, llMs, strShown.size());
    }
}

// Every instruction and cause the tool gives is shown whole in the window:
// wrapped in its own area, under no other control, at the display scaling
// the test runs with (ctest runs it at 100 %, 125 % and 150 % text scaling,
// GDK_DPI_SCALE). A screenshot of each screen is kept for a look.
#include "app/CSettings.h"
#include "app/ReflashDialog.h"
#include "output/COperatorView.h"
#include "app/CTextFit.h"
#include "app/HistoryList.h"
#include "app/HistoryPage.h"
#include "history/CServiceHistory.h"
#include "workflow/CHelpTexts.h"
#include "tests/WindowFitCheck.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace
{
std::string ScaleName()
{
    const char* pScale = std::getenv("GDK_DPI_SCALE");
    return pScale && *pScale ? pScale : "1";
}
}

class WindowFit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A service history of this test's own: the windows of the tests
        // before it in the same program keep theirs in the run's folder.
        char acData[] = "/tmp/vantorix-window-fit-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(acData));
        m_strData = acData;
        const char* pszData = std::getenv("XDG_DATA_HOME");
        m_strOldData = pszData ? pszData : "";
        setenv("XDG_DATA_HOME", m_strData.c_str(), 1);
        m_pDialog = new ReflashDialog(nullptr, wxID_ANY, m_settings);
        m_pDialog->Show();
        m_pInstruction = static_cast<wxStaticText*>(m_pDialog->FindWindow("ID_INSTRUCTION_TEXT"));
        m_pDetail = static_cast<wxStaticText*>(m_pDialog->FindWindow("ID_DETAIL_TEXT"));
        ASSERT_NE(m_pInstruction, nullptr);
        ASSERT_NE(m_pDetail, nullptr);
        // The first step puts up the connect screen, once: later steps
        // (the search goes on, no port exists) leave the instruction alone.
        for (int i = 0; i < 40 && m_pInstruction->GetLabelText().empty(); ++i)
        {
            wxMilliSleep(50);
            wxTheApp->Yield(true);
        }
        m_strShots = std::string(VANTORIX_BINARY_DIR) + "/window-fit";
        mkdir(m_strShots.c_str(), 0755);
    }
    void TearDown() override
    {
        if (m_pDialog)
            m_pDialog->Destroy();
        setenv("XDG_DATA_HOME", m_strOldData.c_str(), 1);
        if (!m_strData.empty())
        {
            EXPECT_EQ(0, std::system(("rm -rf '" + m_strData + "'").c_str()));
        }
    }

    void Settle()
    {
        for (int i = 0; i < 5; ++i)
        {
            m_pDialog->Update();
            wxTheApp->Yield(true);
        }
    }
    // A label whose whole text shows: not cut, inside its area, under nothing.
    void ExpectWhole(wxStaticText* pLabel, const std::string& strText)
    {
        for (const std::string& strProblem : window_fit::WholeProblems(m_pDialog, pLabel, strText))
            ADD_FAILURE() << strProblem;
    }
    void Shot(const std::string& strName)
    {
        const std::string strCommand = "import -window root '" + m_strShots + "/" + strName + "-scale-" + ScaleName() +
                                       ".png' 2>/dev/null";
        if (std::system(strCommand.c_str()) != 0)
            std::printf("no screenshot (ImageMagick's import missing?)\n");
    }

    CSettings m_settings;
    ReflashDialog* m_pDialog = nullptr;
    wxStaticText* m_pInstruction = nullptr;
    wxStaticText* m_pDetail = nullptr;
    std::string m_strShots;
    std::string m_strData;
    std::string m_strOldData;
};

TEST_F(WindowFit, EveryInstructionAndCauseShowsWhole)
{
    std::printf("text scaling %s, screenshots in %s\n", ScaleName().c_str(), m_strShots.c_str());
    int iShot = 0;
    for (const char* pInstruction : window_fit::INSTRUCTIONS)
    {
        SCOPED_TRACE(pInstruction);
        m_pDialog->GetView()->SetInstruction(pInstruction);
        Settle();
        ExpectWhole(m_pInstruction, pInstruction);
        Shot("instruction-" + std::to_string(++iShot));
    }
    iShot = 0;
    for (const char* pCause : window_fit::CAUSES)
    {
        SCOPED_TRACE(pCause);
        m_pDialog->GetView()->ShowCause(pCause);
        Settle();
        ExpectWhole(m_pDetail, pCause);
        Shot("cause-" + std::to_string(++iShot));
    }
}

// Every activity with each of its dots beside the progress bar: the text
// within its own box, which never runs into the bar's.
TEST_F(WindowFit, ActivityNeverRunsIntoTheProgressBar)
{
    COperatorView* pView = m_pDialog->GetView();
    // The window's own steps would move the activity on between the
    // screens: its events, the step timer's among them, wait meanwhile.
    m_pDialog->SetEvtHandlerEnabled(false);
    pView->SetProgress(50);
    for (const char* pActivity : window_fit::ACTIVITIES)
    {
        pView->SetActivity(pActivity);
        // The dots go on from the last activity's: from none.
        for (int i = 0; i < 4 && window_fit::ShownActivity(m_pDialog) != pActivity; ++i)
            pView->Tick(0.0f);
        for (int iDots = 0; iDots < 4; ++iDots)
        {
            SCOPED_TRACE(std::string(pActivity) + std::string(iDots, '.'));
            Settle();
            for (const std::string& strProblem : window_fit::ActivityProblems(m_pDialog, pActivity + std::string(iDots, '.')))
                ADD_FAILURE() << strProblem;
            pView->Tick(0.0f);
        }
    }
    Shot("activity");
    m_pDialog->SetEvtHandlerEnabled(true);
}

// The Versions page with the longest values a unit sends: every caption
// left of its value, every value within its panel, all four modules on the
// page.
TEST_F(WindowFit, VersionsPageShowsEveryValueWhole)
{
    const UnitVersions versions = window_fit::LongestVersions();
    m_pDialog->GetView()->ShowVersions(&versions);
    Settle();
    for (const std::string& strProblem : window_fit::VersionsProblems(m_pDialog))
        ADD_FAILURE() << strProblem;
    Shot("versions");
}

// The History page in the window: each entry's result and cause within the
// list's width, nothing of the row left out.
TEST_F(WindowFit, HistoryPageShowsResultAndCauseWhole)
{
    CServiceHistory& history = m_pDialog->GetHistory();
    ASSERT_TRUE(history.IsOpen()) << history.GetProblem();
    ASSERT_TRUE(history.BeginVisit(window_fit::HISTORY_SERIAL, 1797367203));
    for (const window_fit::HistoryEntry& entry : window_fit::HISTORY)
    {
        CPartOutcome outcome;
        outcome.m_iPart = entry.iPart;
        outcome.m_strFromVersion = entry.pszFrom;
        outcome.m_strToVersion = entry.pszTo;
        outcome.m_eResult = entry.eResult;
        outcome.m_strCause = entry.pszCause;
        ASSERT_TRUE(history.Record(outcome));
    }
    wxNotebook* pNotebook = static_cast<wxNotebook*>(m_pDialog->FindWindow("ID_PAGES_NOTEBOOK"));
    ASSERT_NE(nullptr, pNotebook);
    pNotebook->SetSelection(4);
    m_pDialog->GetHistoryPage()->Reload(true);
    Settle();
    HistoryList* pList = m_pDialog->GetHistoryPage()->GetList();
    ASSERT_EQ(sizeof(window_fit::HISTORY) / sizeof(window_fit::HISTORY[0]), pList->GetItemCount());
    for (const std::string& strProblem : window_fit::HistoryProblems(pList))
        ADD_FAILURE() << strProblem;
    // The list lies inside the window: nothing of it is off the right edge.
    EXPECT_TRUE(m_pDialog->GetScreenRect().Contains(pList->GetScreenRect()));
    Shot("history");
}

// The Help page with the real control: read-only, and each point wrapped by
// the control within the page's width (no line runs out of view sideways),
// for every platform's help texts.
TEST_F(WindowFit, HelpPageIsReadOnlyAndWrapsEachPointWithinThePage)
{
    wxTextCtrl* pHelp = static_cast<wxTextCtrl*>(m_pDialog->FindWindow("ID_HELP_TEXT"));
    ASSERT_NE(nullptr, pHelp);
    EXPECT_FALSE(pHelp->IsEditable());
    wxNotebook* pNotebook = static_cast<wxNotebook*>(m_pDialog->FindWindow("ID_PAGES_NOTEBOOK"));
    ASSERT_NE(nullptr, pNotebook);
    pNotebook->SetSelection(2);
    CHelpTexts texts;
    texts.SetDriverUrl("https://www.silabs.example/developers/usb-to-uart-bridge-vcp-drivers");
    texts.SetSettingsPath("/home/operator-with-a-long-name/.config/vantorix-reflash/settings.ini");
    texts.SetGuidePlace("/usr/share/doc/vantorix-reflash/README.md");
    const std::string astrTexts[] = {texts.ConnectHelp(CHelpTexts::PLATFORM_WINDOWS),
                                     texts.InternetHelp(CHelpTexts::PLATFORM_WINDOWS),
                                     texts.ConnectHelp(CHelpTexts::PLATFORM_LINUX),
                                     texts.InternetHelp(CHelpTexts::PLATFORM_LINUX),
                                     texts.SettingsHelp(CHelpTexts::PLATFORM_LINUX) +
                                         texts.ConnectHelp(CHelpTexts::PLATFORM_LINUX),
                                     texts.SettingsHelp(CHelpTexts::PLATFORM_WINDOWS),
                                     texts.LoginHelp(false),
                                     CHelpTexts::FileHelp("Sensor Module", "VX_SB_200.hex",
                                                          "line 386: checksum wrong", ""),
                                     CHelpTexts::NotDoneHelp(""),
                                     CHelpTexts::SilentHelp("Sensor Module")};
    int iShot = 0;
    for (const std::string& strText : astrTexts)
    {
        SCOPED_TRACE(strText);
        m_pDialog->GetView()->SetHelp(strText);
        Settle();
        const int iWidth = pHelp->GetClientSize().GetWidth();
        int iWrapped = 0;
        int iLastY = -1;
        long lLineStart = 0;
        for (long lPos = 0; lPos < pHelp->GetLastPosition(); ++lPos)
        {
            const wxPoint point = pHelp->PositionToCoords(lPos);
            if (point.x < 0 || point.x >= iWidth)
            {
                ADD_FAILURE() << "character " << lPos << " at x " << point.x << ", the page is " << iWidth << " wide";
                break;
            }
            // A point that goes on below its first line: the control wrapped it.
            if (pHelp->GetRange(lPos, lPos + 1) == "\n")
                lLineStart = lPos + 1;
            else if (lPos > lLineStart && point.y > iLastY && iLastY >= 0)
                ++iWrapped;
            iLastY = pHelp->GetRange(lPos, lPos + 1) == "\n" ? -1 : point.y;
        }
        EXPECT_GT(iWrapped, 0) << "no point was wrapped by the control";
        Shot("help-" + std::to_string(++iShot));
    }
}

// The greyed Exit's reason: whole in its box level with the button, clear of
// the cause line above it; and gone once Exit is on again.
TEST_F(WindowFit, ExitNoteShowsWholeBesideTheExitButton)
{
    wxStaticText* pNote = static_cast<wxStaticText*>(m_pDialog->FindWindow("ID_EXIT_NOTE_TEXT"));
    wxWindow* pExit = m_pDialog->FindWindow("ID_EXIT_BUTTON");
    ASSERT_NE(nullptr, pNote);
    ASSERT_NE(nullptr, pExit);
    int iShot = 0;
    for (const char* pNoteText : window_fit::EXIT_NOTES)
    {
        // Exit is off only while a part is written: the line above then
        // holds the writing note, the silent unit's cause or the exit that
        // is to follow.
        for (const char* pAbove : window_fit::WHILE_WRITTEN)
        {
            SCOPED_TRACE(std::string(pNoteText) + " / " + pAbove);
            // Exit is on while the unit is searched for, and stays on: the
            // note stays until Exit comes on again.
            m_pDialog->GetView()->ShowCause(pAbove);
            m_pDialog->GetView()->SetExitNote(pNoteText);
            Settle();
            ExpectWhole(pNote, pNoteText);
            ExpectWhole(m_pDetail, pAbove);
            EXPECT_FALSE(window_fit::Overlap(pNote, m_pDetail));
            const wxRect rectNote = pNote->GetScreenRect();
            const wxRect rectExit = pExit->GetScreenRect();
            EXPECT_LE(rectNote.GetRight(), rectExit.GetLeft());
            EXPECT_TRUE(rectNote.GetTop() <= rectExit.GetBottom() && rectExit.GetTop() <= rectNote.GetBottom())
                << "the note is not level with Exit";
        }
        Shot("exit-note-" + std::to_string(++iShot));
    }
    m_pDialog->GetView()->ShowCause(window_fit::CAUSES[0]);
    // Exit turned on again by a step drops the note, and the cause line
    // gets its room back.
    ASSERT_TRUE(m_pDialog->GetControl().IsExitAllowed());
    pExit->Disable();
    m_pDialog->RunStep();
    Settle();
    EXPECT_TRUE(m_pDialog->IsExitButtonEnabled());
    EXPECT_EQ("", m_pDialog->GetView()->GetExitNote());
    EXPECT_FALSE(pNote->IsShown());
    ExpectWhole(m_pDetail, window_fit::CAUSES[0]);
}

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
#include "tests/WindowFitCheck.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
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
    void TearDown() override { m_pDialog->Destroy(); }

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

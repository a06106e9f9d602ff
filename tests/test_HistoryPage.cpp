// The History page with real wx controls (under xvfb-run -a) over a real
// history file: newest first, the serial filter, the export, and a history
// that could not be opened.
#include "HistoryFiles.h"
#include "MessageBoxCatcher.h"

#include "app/HistoryList.h"
#include "app/HistoryPage.h"
#include "history/CHistoryCsv.h"
#include "history/CServiceHistory.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <sstream>

namespace
{
// Builds one row's outcome. An empty pszTo stands for a part that was not to be changed, and the
// cause is left out where the result needs none.
CPartOutcome Part(int iPart, const char* pszFrom, const char* pszTo, CPartOutcome::Result eResult, const char* pszCause = "")
{
    CPartOutcome outcome;
    outcome.m_iPart = iPart;
    outcome.m_strFromVersion = pszFrom;
    outcome.m_strToVersion = pszTo;
    outcome.m_eResult = eResult;
    outcome.m_strCause = pszCause;
    return outcome;
}
}

class HistoryPageTest : public CHistoryFiles
{
protected:
    void SetUp() override
    {
        // The base is set up first and taken down last, so the window lives wholly within the
        // base's set-up.
        CHistoryFiles::SetUp();
        m_pFrame = new wxFrame(nullptr, wxID_ANY, "history", wxDefaultPosition, wxSize(900, 500));
    }

    void TearDown() override
    {
        // Destroy() on a frame only queues the deletion. No event loop runs in these tests, so the
        // pending work has to be processed by hand, or the frame would linger into the next test.
        m_pFrame->Destroy();
        wxTheApp->ProcessPendingEvents();
        CHistoryFiles::TearDown();
    }

    // The line of the list as the operator reads it, cells joined by " | ".
    static std::string Line(HistoryList* pList, long lItem)
    {
        std::string strLine;
        // The separator goes before each cell but the first, so an empty last cell still shows: a
        // row without a cause ends in "updated | ". The text is taken as UTF-8 whatever the
        // locale.
        for (long lColumn = 0; lColumn < HistoryList::NUM_COLUMNS; ++lColumn)
            strLine += (lColumn ? " | " : "") + pList->GetItemText(lItem, static_cast<int>(lColumn)).utf8_string();
        return strLine;
    }

    // The note under the filter, its wrapping undone.
    static std::string Note(HistoryPage* pPage)
    {
        std::string strNote = pPage->GetNote()->GetLabel().utf8_string();
        std::replace(strNote.begin(), strNote.end(), '\n', ' ');
        return strNote;
    }

    wxFrame* m_pFrame = nullptr;
};

TEST_F(HistoryPageTest, NewestFirstFilteredBySerialOrCableAndExportedAsTheCommandLineDoes)
{
    CServiceHistory history;
    ASSERT_TRUE(history.Open(m_strPath, CServiceHistory::MODE_TOOL));
    ASSERT_TRUE(history.BeginVisit("HS-100", "COM3", 1782900000));  // 2026-07-01 12:00:00 +02:00
    ASSERT_TRUE(history.Record(Part(0, "1.50", "", CPartOutcome::UP_TO_DATE)));
    ASSERT_TRUE(history.BeginVisit("HS-2\xE9", "COM14", 1797367203));  // 2026-12-15 21:40:03 +01:00, a Windows-1252 serial
    ASSERT_TRUE(history.Record(Part(0, "1.50", "2.00", CPartOutcome::UPDATED)));
    ASSERT_TRUE(history.Record(Part(1, "3.00", "3.10", CPartOutcome::NOT_UPDATED, "LSS Module refused reflash mode")));

    HistoryPage* pPage = new HistoryPage(m_pFrame, &history);
    m_pFrame->Show();
    wxTheApp->ProcessPendingEvents();
    HistoryList* pList = pPage->GetList();
    ASSERT_EQ(3u, pList->GetItemCount());
    EXPECT_EQ("2026-12-15 21:40:03 | HS-2\xC3\xA9 | COM14 | Handset | 1.50 \xE2\x86\x92 2.00 | updated | ", Line(pList, 0));
    EXPECT_EQ("2026-12-15 21:40:03 | HS-2\xC3\xA9 | COM14 | LSS Module | 3.00 \xE2\x86\x92 3.10 | not updated | "
              "LSS Module refused reflash mode",
              Line(pList, 1));
    EXPECT_EQ("2026-07-01 12:00:00 | HS-100 | COM3 | Handset | 1.50 | up to date | ", Line(pList, 2));
    EXPECT_TRUE(pPage->GetExportButton()->IsEnabled());
    EXPECT_EQ("Export CSV...", pPage->GetExportButton()->GetLabel());

    // Typing in the filter narrows the list; clearing it brings all back.
    pPage->GetFilter()->SetValue("hs-1");
    EXPECT_EQ(1u, pList->GetItemCount());
    EXPECT_EQ("2026-07-01 12:00:00 | HS-100 | COM3 | Handset | 1.50 | up to date | ", Line(pList, 0));
    // ... by cable as well: every row of the unit on COM14.
    pPage->GetFilter()->SetValue("com14");
    EXPECT_EQ(2u, pList->GetItemCount());
    EXPECT_EQ("2026-12-15 21:40:03 | HS-2\xC3\xA9 | COM14 | Handset | 1.50 \xE2\x86\x92 2.00 | updated | ", Line(pList, 0));
    pPage->GetFilter()->SetValue("");
    EXPECT_EQ(3u, pList->GetItemCount());

    // A row written while the page is up shows at the next reload, on top.
    ASSERT_TRUE(history.BeginVisit("HS-300", 1797367300));
    ASSERT_TRUE(history.Record(Part(2, "1.10", "1.20", CPartOutcome::WRITING)));
    pPage->Reload(false);
    ASSERT_EQ(4u, pList->GetItemCount());
    EXPECT_EQ("2026-12-15 21:41:40 | HS-300 |  | Sensor Module | 1.10 \xE2\x86\x92 1.20 | writing | ", Line(pList, 0));

    // The button writes what --export-history writes.
    EXPECT_EQ("", pPage->ExportTo(m_strDir + "/page.csv"));
    std::ostringstream expected;
    ASSERT_TRUE(CHistoryCsv::Write(history, expected));
    EXPECT_EQ(expected.str(), ReadFile(m_strDir + "/page.csv"));
    EXPECT_NE(std::string::npos, pPage->ExportTo(m_strDir + "/no-folder/page.csv").find("could not be made"));

    // As the button does once its file is chosen: the page says how many
    // rows went where; a failure says why and takes that word back.
    const std::string strFile = m_strDir + "/button.csv";
    pPage->ExportAndSay(strFile);
    EXPECT_EQ(expected.str(), ReadFile(strFile));
    EXPECT_EQ("Exported 4 rows to " + strFile, Note(pPage));
    CMessageBoxCatcher boxes;
    pPage->ExportAndSay(m_strDir + "/no-folder/x.csv");
    ASSERT_EQ(1u, boxes.GetMessages().size());
    EXPECT_EQ("Service history not exported: " + m_strDir + "/no-folder/x.csv could not be made (No such file or "
              "directory). Choose a file name of your own in a folder you may write to.",
              boxes.GetMessages()[0]);
    EXPECT_EQ("", Note(pPage));
}

TEST_F(HistoryPageTest, HistoryThatCouldNotBeOpenedIsNamedOnThePage)
{
    ASSERT_EQ(0, system(("mkdir -p '" + m_strDir + "/data/vantorix-reflash'").c_str()));
    ASSERT_TRUE(StartChild([this] {
        CServiceHistory* pHistory = new CServiceHistory();
        return pHistory->Open(m_strPath, CServiceHistory::MODE_TOOL);
    }));
    CServiceHistory history;
    ASSERT_FALSE(history.Open(m_strPath, CServiceHistory::MODE_TOOL));

    HistoryPage* pPage = new HistoryPage(m_pFrame, &history);
    m_pFrame->Show();
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(0u, pPage->GetList()->GetItemCount());
    EXPECT_FALSE(pPage->GetExportButton()->IsEnabled());
    // The note wraps to the page's width.
    std::string strNote = pPage->GetNote()->GetLabel().utf8_string();
    std::replace(strNote.begin(), strNote.end(), '\n', ' ');
    EXPECT_NE(std::string::npos, strNote.find("in use by another running copy of the tool")) << strNote;
}

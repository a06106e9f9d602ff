// The window with its History page (real wx controls under xvfb-run -a): the
// fifth page, and a history file another running tool holds, named on the
// Log page while the tool goes on.
#include "HistoryFiles.h"

#include "app/CSettings.h"
#include "app/HistoryList.h"
#include "app/HistoryPage.h"
#include "app/ReflashDialog.h"
#include "history/CServiceHistory.h"
#include "app/CCodePage.h"

#include <wx/button.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>

// Runs the dialog against a data folder of its own: the fixture points XDG_DATA_HOME into the
// test's directory before a dialog is built and puts the old value back afterwards. One test fills
// the history first and expects the dialog to open and list it. The other lets a child hold the
// same file and expects the dialog to run without a history, with the reason in its log text.
class HistoryWindow : public CHistoryFiles
{
protected:
    void SetUp() override
    {
        CHistoryFiles::SetUp();
        const char* pszData = std::getenv("XDG_DATA_HOME");
        // getenv gives null for an unset variable, which a std::string must not be built from.
        m_strOldData = pszData ? pszData : "";
        setenv("XDG_DATA_HOME", (m_strDir + "/data").c_str(), 1);
    }

    void TearDown() override
    {
        // Still null when an assertion ends the test before the dialog is built, as TearDown runs
        // even then.
        if (m_pDialog)
            m_pDialog->Destroy();
        setenv("XDG_DATA_HOME", m_strOldData.c_str(), 1);
        CHistoryFiles::TearDown();
    }

    std::string LogText() const
    {
        return CCodePage::FromWx(static_cast<wxTextCtrl*>(m_pDialog->FindWindow("ID_LOG_TEXT"))->GetValue());
    }

    CSettings m_Settings;
    ReflashDialog* m_pDialog = nullptr;
    std::string m_strOldData;
};

TEST_F(HistoryWindow, FifthPageListsTheHistoryKeptInTheUsersDataFolder)
{
    {
        // The inner scope ends this object before the dialog opens the same path as a tool itself.
        CServiceHistory history;
        ASSERT_TRUE(history.Open(m_strPath, CServiceHistory::MODE_TOOL));
        ASSERT_TRUE(history.BeginVisit("HS-1", 1797367203));
        CPartOutcome outcome;
        outcome.m_iPart = CPartOutcome::PART_LSS;
        outcome.m_strFromVersion = "3.00";
        outcome.m_eResult = CPartOutcome::UP_TO_DATE;
        ASSERT_TRUE(history.Record(outcome));
    }
    m_pDialog = new ReflashDialog(nullptr, wxID_ANY, m_Settings);
    wxNotebook* pNotebook = static_cast<wxNotebook*>(m_pDialog->FindWindow("ID_PAGES_NOTEBOOK"));
    ASSERT_NE(nullptr, pNotebook);
    ASSERT_EQ(5u, pNotebook->GetPageCount());
    EXPECT_EQ("History", pNotebook->GetPageText(4));
    EXPECT_EQ(m_pDialog->GetHistoryPage(), pNotebook->GetPage(4));
    EXPECT_TRUE(m_pDialog->GetHistory().IsOpen());
    EXPECT_EQ(m_strPath, m_pDialog->GetHistory().GetPath());

    pNotebook->SetSelection(4);
    HistoryList* pList = m_pDialog->GetHistoryPage()->GetList();
    ASSERT_EQ(1u, pList->GetItemCount());
    EXPECT_EQ("LSS Module", pList->GetItemText(0, HistoryList::COLUMN_PART));
    EXPECT_TRUE(m_pDialog->GetHistoryPage()->GetExportButton()->IsEnabled());
    // All well: the Log page says nothing about the history.
    EXPECT_EQ(std::string::npos, LogText().find("ervice history")) << LogText();
}

TEST_F(HistoryWindow, HistoryHeldByAnotherRunningToolIsNamedOnTheLogPage)
{
    ASSERT_TRUE(StartChild([this] {
        // Not deleted, so returning from the lambda does not end the object that opened the
        // history.
        CServiceHistory* pHistory = new CServiceHistory();
        return pHistory->Open(m_strPath, CServiceHistory::MODE_TOOL);
    }));
    m_pDialog = new ReflashDialog(nullptr, wxID_ANY, m_Settings);
    EXPECT_FALSE(m_pDialog->GetHistory().IsOpen());
    const std::string strLog = LogText();
    EXPECT_NE(std::string::npos,
              strLog.find("Service history not kept in this run: " + m_strPath +
                          " is in use by another running copy of the tool. Close that copy, then start this one again.\n"))
        << strLog;
    // Said once, not after every step.
    m_pDialog->RunStep();
    m_pDialog->RunStep();
    // The first match in the earlier text and the last match in the later one share a position
    // only if the two further steps added no second message.
    EXPECT_EQ(strLog.find("Service history not kept"), LogText().rfind("Service history not kept"));
    EXPECT_FALSE(m_pDialog->GetHistoryPage()->GetExportButton()->IsEnabled());
}

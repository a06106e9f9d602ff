// Benchmark, not a test: the History page over 10 000 unit visits (30 000
// part rows), and the processor time that writing one row costs a step.
// Disabled in the normal run; scripts/bench-history.sh runs it.
// VANTORIX_BENCH_DIR sets the folder of the file (default /var/tmp: a disk,
// so that every commit's sync is real).
#include "app/HistoryList.h"
#include "app/HistoryPage.h"
#include "history/CServiceHistory.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/textctrl.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
const int VISITS = 10000;
const int WRITES = 300;

double CpuMs()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

double WallMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Percentile(std::vector<double> ad, double dAt)
{
    std::sort(ad.begin(), ad.end());
    return ad[std::min(ad.size() - 1, static_cast<size_t>(dAt * static_cast<double>(ad.size())))];
}
}

TEST(HistoryBench, DISABLED_PageOverTenThousandVisitsAndTheCostOfARow)
{
    const char* pszDir = std::getenv("VANTORIX_BENCH_DIR");
    const std::string strDir = std::string(pszDir ? pszDir : "/var/tmp") + "/vantorix-history-bench-" + std::to_string(getpid());
    const std::string strPath = strDir + "/history.sqlite3";
    {
        // The visits go in through the store's own schema, then in one
        // transaction by SQL: what a year of a busy bench leaves.
        CServiceHistory history;
        ASSERT_TRUE(history.Open(strPath, CServiceHistory::MODE_TOOL)) << history.GetProblem();
        ASSERT_TRUE(history.BeginVisit("HS-0"));
        history.Close();
        sqlite3* pDb = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(strPath.c_str(), &pDb));
        const std::string strFill =
            "BEGIN;"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(VISITS - 1) + ")"
            " INSERT INTO visit(run_id, started, started_utc, unit_serial, cable)"
            " SELECT 1, '2026-12-15T21:40:03+01:00', 1797367203 + i * 600, printf('HS-%05d', i),"
            " printf('COM%d', 3 + i % 8) FROM n;"
            "INSERT INTO part(visit_id, part, from_version, to_version, result, cause, write_ms)"
            " SELECT id, 0, '1.50', '2.00', 'updated', '', 905000 FROM visit;"
            "INSERT INTO part(visit_id, part, from_version, to_version, result, cause, write_ms)"
            " SELECT id, 1, '3.00', '3.10', 'not updated', 'LSS Module refused reflash mode', 0 FROM visit;"
            "INSERT INTO part(visit_id, part, from_version, to_version, result, cause, write_ms)"
            " SELECT id, 2, '1.10', '1.10', 'up to date', '', 0 FROM visit;"
            "COMMIT;";
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(pDb, strFill.c_str(), nullptr, nullptr, nullptr)) << sqlite3_errmsg(pDb);
        sqlite3_close(pDb);
    }

    // What the tool does at start, then what the page does when it opens.
    CServiceHistory history;
    double dStart = WallMs();
    ASSERT_TRUE(history.Open(strPath, CServiceHistory::MODE_TOOL));
    const double dOpenMs = WallMs() - dStart;

    // The whole history read row by row (what the export does), then only
    // the ids (what the page reads before it shows the lines in view).
    dStart = WallMs();
    double dCpuRead = CpuMs();
    size_t uRows = 0;
    history.ForEachRow("", true, [&uRows](CHistoryRow&) { ++uRows; });
    const double dReadMs = WallMs() - dStart;
    dCpuRead = CpuMs() - dCpuRead;
    ASSERT_EQ(3u * VISITS, uRows);
    dStart = WallMs();
    double dCpuIds = CpuMs();
    std::vector<long long> allIds;
    ASSERT_TRUE(history.ReadRowIds("", true, &allIds));
    const double dIdsMs = WallMs() - dStart;
    dCpuIds = CpuMs() - dCpuIds;

    wxFrame* pFrame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(1000, 600));
    pFrame->Show();
    wxTheApp->ProcessPendingEvents();
    dStart = WallMs();
    const double dCpuStart = CpuMs();
    HistoryPage* pPage = new HistoryPage(pFrame, &history);
    pFrame->Layout();
    pFrame->Update();
    pPage->Update();
    const double dPageMs = WallMs() - dStart;
    const double dPageCpuMs = CpuMs() - dCpuStart;
    ASSERT_EQ(static_cast<size_t>(3 * VISITS), pPage->GetList()->GetItemCount());

    dStart = WallMs();
    pPage->GetFilter()->SetValue("HS-0999");
    const double dFilterMs = WallMs() - dStart;
    EXPECT_EQ(30u, pPage->GetList()->GetItemCount());
    // A bench's cable: one visit in eight.
    dStart = WallMs();
    pPage->GetFilter()->SetValue("COM7");
    const double dCableFilterMs = WallMs() - dStart;
    EXPECT_EQ(static_cast<size_t>(3 * (VISITS / 8)), pPage->GetList()->GetItemCount());
    pFrame->Destroy();
    wxTheApp->ProcessPendingEvents();

    // Writing rows as the controller does: a part being written, then its
    // result, each in its own transaction.
    std::vector<double> adCpu;
    std::vector<double> adWall;
    for (int i = 0; i < WRITES / 3; ++i)
    {
        ASSERT_TRUE(history.BeginVisit("HS-B" + std::to_string(i)));
        for (int iPart = 0; iPart < 2; ++iPart)
        {
            CPartOutcome outcome;
            outcome.m_iPart = iPart;
            outcome.m_strFromVersion = "1.50";
            outcome.m_strToVersion = "2.00";
            outcome.m_eResult = iPart == 0 ? CPartOutcome::WRITING : CPartOutcome::UP_TO_DATE;
            const double dCpu0 = CpuMs();
            const double dWall0 = WallMs();
            ASSERT_TRUE(history.Record(outcome));
            adCpu.push_back(CpuMs() - dCpu0);
            adWall.push_back(WallMs() - dWall0);
        }
    }
    // The same file as the version before cables left it: the column taken
    // away again, the schema's number one back. The next start adds it.
    history.Close();
    {
        sqlite3* pDb = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(strPath.c_str(), &pDb));
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(pDb, "ALTER TABLE visit DROP COLUMN cable; PRAGMA user_version=1;", nullptr,
                                          nullptr, nullptr))
            << sqlite3_errmsg(pDb);
        sqlite3_close(pDb);
    }
    dStart = WallMs();
    ASSERT_TRUE(history.Open(strPath, CServiceHistory::MODE_TOOL)) << history.GetProblem();
    const double dMigrateMs = WallMs() - dStart;
    size_t uOldRows = 0;
    history.ForEachRow("", false, [&uOldRows](CHistoryRow& row) { uOldRows += row.m_strCable.empty() ? 1 : 0; });
    EXPECT_EQ(3u * VISITS + WRITES / 3 * 2, uOldRows);
    history.Close();
    std::system(("rm -rf '" + strDir + "'").c_str());

    std::printf("history bench: %d visits, %d part rows\n", VISITS, 3 * VISITS);
    std::printf("  store open at start (check, lock, interrupted marking): %.1f ms\n", dOpenMs);
    std::printf("  every row read: %.1f ms wall, %.1f ms processor; the ids alone: %.1f ms wall, %.1f ms processor\n",
                dReadMs, dCpuRead, dIdsMs, dCpuIds);
    std::printf("  page open (read, list, layout, paint): %.1f ms wall, %.1f ms processor\n", dPageMs, dPageCpuMs);
    std::printf("  filter typed (\"HS-0999\"): %.1f ms; by cable (\"COM7\", %d lines): %.1f ms\n", dFilterMs,
                3 * (VISITS / 8), dCableFilterMs);
    std::printf("  store open at start with the schema brought up from the version before cables: %.1f ms\n",
                dMigrateMs);
    std::printf("  one row written (%zu): processor median %.3f ms, 99th %.3f ms, max %.3f ms;"
                " wall median %.2f ms, max %.2f ms\n",
                adCpu.size(), Percentile(adCpu, 0.5), Percentile(adCpu, 0.99), Percentile(adCpu, 1.0),
                Percentile(adWall, 0.5), Percentile(adWall, 1.0));
}

// The service history against the real SQLite: the file's place and rights,
// its rows, a tool killed while a part is written, and the files a tool must
// leave alone (held by another running tool, from a newer tool, damaged).
#include "HistoryFiles.h"

#include "history/CHistoryCsv.h"
#include "history/CHistoryPath.h"
#include "history/CServiceHistory.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <sstream>
#include <vector>

namespace
{
// The two times lie on either side of the change from summer time, so the exported local times
// carry different offsets: 10:00:00 UTC becomes 12:00:00+02:00 and 20:40:03 UTC becomes
// 21:40:03+01:00. The expected CSV therefore holds just in a time zone with these offsets.
const std::time_t WINTER_EVENING = 1797367203;  // 2026-12-15 20:40:03 UTC
const std::time_t SUMMER_NOON = 1782900000;     // 2026-07-01 10:00:00 UTC

// Builds the argument for Record. A part with nothing to write passes an empty pszTo, which shows
// up as "1.50->" in Rows and as an empty to_version cell in the CSV.
CPartOutcome Outcome(int iPart, const char* pszFrom, const char* pszTo, CPartOutcome::Result eResult,
                     const char* pszCause = "", long long llWriteMs = 0)
{
    CPartOutcome outcome;
    outcome.m_iPart = iPart;
    outcome.m_strFromVersion = pszFrom;
    outcome.m_strToVersion = pszTo;
    outcome.m_eResult = eResult;
    outcome.m_strCause = pszCause;
    outcome.m_llWriteMs = llWriteMs;
    return outcome;
}

// "serial part from->to result cause" per row, in the order given.
std::vector<std::string> Rows(const CServiceHistory& history, const std::string& strFilter = std::string(),
                              bool bNewestFirst = false)
{
    std::vector<std::string> astrRows;
    // Rows returns a value, so a failed read is reported with EXPECT_TRUE; the ASSERT macros
    // return without a value and compile just in void functions. An empty cause leaves a trailing
    // space, as in "HS-1 Handset 1.50-> up to date ", and the expected strings must keep it.
    EXPECT_TRUE(history.ForEachRow(strFilter, bNewestFirst, [&astrRows](CHistoryRow& row) {
        astrRows.push_back(row.m_strSerial + " " + CPartOutcome::PartName(row.m_iPart) + " " + row.m_strFromVersion +
                           "->" + row.m_strToVersion + " " + row.m_strResult + " " + row.m_strCause);
    }));
    return astrRows;
}

int UserVersion(const std::string& strPath, std::string* pstrJournal)
{
    sqlite3* pDb = nullptr;
    int iVersion = -1;
    if (sqlite3_open_v2(strPath.c_str(), &pDb, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
    {
        // sqlite3_exec calls the lambda once per result row and hands it &iVersion as its first
        // argument. A return value other than 0 would abort the query.
        sqlite3_exec(pDb, "PRAGMA user_version", [](void* p, int, char** ppszValues, char**) {
            *static_cast<int*>(p) = std::atoi(ppszValues[0]);
            return 0;
        }, &iVersion, nullptr);
        sqlite3_exec(pDb, "PRAGMA journal_mode", [](void* p, int, char** ppszValues, char**) {
            *static_cast<std::string*>(p) = ppszValues[0];
            return 0;
        }, pstrJournal, nullptr);
    }
    // SQLite usually hands out a handle even when opening fails, so the close stands outside the
    // if. Closing a null handle does nothing.
    sqlite3_close(pDb);
    return iVersion;
}

// Collects the directory entries that start with strPrefix, in the order readdir gives them, which
// is not sorted. A folder that cannot be opened gives an empty list, the same as a folder without
// a match.
std::vector<std::string> NamesIn(const std::string& strDir, const std::string& strPrefix)
{
    std::vector<std::string> astrNames;
    if (DIR* pDir = opendir(strDir.c_str()))
    {
        while (dirent* pEntry = readdir(pDir))
            if (std::string(pEntry->d_name).compare(0, strPrefix.size(), strPrefix) == 0)
                astrNames.push_back(pEntry->d_name);
        closedir(pDir);
    }
    return astrNames;
}
}

// Gives the tests below a suite name of their own. The paths m_strDir and m_strPath come from
// CHistoryFiles; m_strPath is history.sqlite3 in data/vantorix-reflash below m_strDir.
class ServiceHistory : public CHistoryFiles
{
};

TEST_F(ServiceHistory, PathFollowsTheDataFolderRule)
{
    // The values are copied into strings because setenv and unsetenv may invalidate what getenv
    // returned. The pointers are used later just to tell an unset variable from an empty one, so
    // that the restore can unset it again.
    const char* pszHome = std::getenv("HOME");
    const std::string strHome = pszHome ? pszHome : "";
    const char* pszData = std::getenv("XDG_DATA_HOME");
    const std::string strData = pszData ? pszData : "";
    struct Case
    {
        const char* pszXdg;  // null: unset
        const char* pszHome;
        const char* pszExpected;
    } aCases[] = {
        {"/srv/bench", "/home/tech", "/srv/bench/vantorix-reflash/history.sqlite3"},
        {nullptr, "/home/tech", "/home/tech/.local/share/vantorix-reflash/history.sqlite3"},
        // A relative data folder is ignored, as the rule says.
        {"data", "/home/tech", "/home/tech/.local/share/vantorix-reflash/history.sqlite3"},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : aCases)
    {
        // Both variables are set or unset for every case, so nothing carries over from the case
        // before. With neither of them present DefaultPath gives an empty string.
        c.pszXdg ? setenv("XDG_DATA_HOME", c.pszXdg, 1) : unsetenv("XDG_DATA_HOME");
        c.pszHome ? setenv("HOME", c.pszHome, 1) : unsetenv("HOME");
        EXPECT_EQ(c.pszExpected, CHistoryPath::DefaultPath()) << (c.pszXdg ? c.pszXdg : "(unset)");
    }
    pszHome ? setenv("HOME", strHome.c_str(), 1) : unsetenv("HOME");
    pszData ? setenv("XDG_DATA_HOME", strData.c_str(), 1) : unsetenv("XDG_DATA_HOME");

    // Nothing to keep it in: the tool goes on and says why.
    CServiceHistory history;
    // The empty path is what DefaultPath gives when no folder can be found. Open must turn it into
    // a status and a text naming the variable to set, and BeginVisit must then fail without harm
    // to the caller.
    EXPECT_FALSE(history.Open("", CServiceHistory::MODE_TOOL));
    EXPECT_EQ(CServiceHistory::STATUS_UNUSABLE, history.GetStatus());
    EXPECT_NE(std::string::npos, history.GetProblem().find("XDG_DATA_HOME"));
    EXPECT_FALSE(history.BeginVisit("HS-1"));
}

TEST_F(ServiceHistory, PrivateFileInAPrivateFolderWithWriteAheadLogAndSchemaVersion)
{
    // With this umask a plain mkdir would give 0755 and a plainly created file 0644. The 0700 and
    // 0600 checked below must therefore come from the history code and not from a strict umask in
    // the shell that runs the tests.
    const mode_t uOldMask = umask(022);
    {
        // The inner block destroys the history, and so releases the file, before UserVersion opens
        // it with its own connection.
        CServiceHistory history;
        ASSERT_TRUE(history.Open(m_strPath, CServiceHistory::MODE_TOOL)) << history.GetProblem();
        EXPECT_EQ(CServiceHistory::STATUS_OPEN, history.GetStatus());
        EXPECT_EQ("", history.GetProblem());
        ASSERT_TRUE(history.BeginVisit("HS-1", WINTER_EVENING));
        ASSERT_TRUE(history.Record(Outcome(0, "1.50", "", CPartOutcome::UP_TO_DATE)));
    }
    umask(uOldMask);
    struct stat st;
    ASSERT_EQ(0, stat((m_strDir + "/data/vantorix-reflash").c_str(), &st));
    // The mask drops the file type bits of st_mode and leaves the nine permission bits.
    EXPECT_EQ(0700u, st.st_mode & 0777);
    ASSERT_EQ(0, stat(m_strPath.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    std::string strJournal;
    EXPECT_EQ(CServiceHistory::SCHEMA_VERSION, UserVersion(m_strPath, &strJournal));
    EXPECT_EQ("wal", strJournal);

    // A file someone opened up is made private again; its rows stay.
    ASSERT_EQ(0, chmod(m_strPath.c_str(), 0644));
    CServiceHistory history;
    ASSERT_TRUE(history.Open(m_strPath, CServiceHistory::MODE_TOOL));
    ASSERT_EQ(0, stat(m_strPath.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ(std::vector<std::string>{"HS-1 Handset 1.50-> up to date "}, Rows(history));
}

TEST_F(ServiceHistory, FolderOrFileThatIsNotTheToolsOwnIsRefused)
{
    // A link in the file's place: the file it points at is never touched.
    ASSERT_EQ(0, system(("mkdir -p '" + m_strDir + "/data/vantorix-reflash'").c_str()));
    WriteFile(m_strDir + "/elsewhere", "someone else's");
    ASSERT_EQ(0, symlink((m_strDir + "/elsewhere").c_str(), m_strPath.c_str()));
    CServiceHistory history;
    EXPECT_FALSE(history.Open(m_strPath, CServiceHistory::MODE_TOOL));
    EXPECT_EQ(CServiceHistory::STATUS_UNUSABLE, history.GetStatus());
    EXPECT_NE(std::string::npos, history.GetProblem().find(m_strPath)) << history.GetProblem();
    EXPECT_EQ("someone else's", ReadFile(m_strDir + "/elsewhere"));
    // Removes the link so that the refusal below can come just from the folder's owner.
    unlink(m_strPath.c_str());

    // The link checks above have run by now for any user; the skip leaves out just the ownership
    // part. Without root, chown to another user fails.
    if (geteuid() != 0)
        GTEST_SKIP() << "a folder of another user needs root to be made";
    // Root can write into the folder whoever owns it, so no permission error would stop Open here.
    // The refusal has to come from a check of the owner, and the last line shows that no file was
    // made before that check.
    ASSERT_EQ(0, chown((m_strDir + "/data/vantorix-reflash").c_str(), 65534, 65534));
    EXPECT_FALSE(history.Open(m_strPath, CServiceHistory::MODE_TOOL));
    EXPECT_NE(std::string::npos, history.GetProblem().find("belongs to another user")) << history.GetProblem();
    EXPECT_FALSE(CHistoryPath::Exists(m_strPath));
}

TEST_F(ServiceHistory, OneRowPerPartWrittenAsTheResultsComeAndTheRunsLogNameLater)
{
    CServiceHistory history;
    ASSERT_TRUE(history.Open(m_strPath, CServiceHistory::MODE_TOOL));
    // Recording needs a visit first.
    EXPECT_FALSE(history.Record(Outcome(0, "1.50", "2.00", CPartOutcome::UPDATED)));
    // Called before any visit and with its result ignored. The name must not stay on the rows: at
    // the end every row is expected to carry Log_42.txt.
    history.SetLogName("Log_unsent_20261215-214000.txt");

    ASSERT_TRUE(history.BeginVisit("HS-100", SUMMER_NOON));
    // A part gets its row as WRITING before its outcome is known. The next Record for the same
    // part of this visit fills in that row, which is why the Sensor Module appears once in the
    // lists below, as updated.
    ASSERT_TRUE(history.Record(Outcome(2, "1.10", "1.20", CPartOutcome::WRITING)));
    EXPECT_EQ(std::vector<std::string>{"HS-100 Sensor Module 1.10->1.20 writing "}, Rows(history));
    ASSERT_TRUE(history.Record(Outcome(2, "1.10", "1.20", CPartOutcome::UPDATED, "", 61000)));
    // A part that is never written gets its row straight from its final result. The parts are
    // recorded here in the order 2, 1, 0 but are listed as 0, 1, 2, so the listing follows the
    // part number and not the order of the Record calls.
    ASSERT_TRUE(history.Record(Outcome(1, "3.00", "3.10", CPartOutcome::NOT_UPDATED, "LSS Module refused reflash mode")));
    ASSERT_TRUE(history.Record(Outcome(0, "1.50", "", CPartOutcome::UP_TO_DATE)));

    // A second unit; its Handset is written twice (the first try failed).
    ASSERT_TRUE(history.BeginVisit("hs-200%", WINTER_EVENING));
    ASSERT_TRUE(history.Record(Outcome(0, "1.50", "2.00", CPartOutcome::WRITING)));
    ASSERT_TRUE(history.Record(Outcome(0, "1.50", "2.00", CPartOutcome::FAILED, "link lost")));
    // The row of the first try is already final as FAILED, so this WRITING starts a second row
    // instead of changing the old one. The visit ends with two Handset rows, failed and updated.
    ASSERT_TRUE(history.Record(Outcome(0, "1.50", "2.00", CPartOutcome::WRITING)));
    ASSERT_TRUE(history.Record(Outcome(0, "1.50", "2.00", CPartOutcome::UPDATED)));
    // The log's name comes at exit, for every row of the run.
    ASSERT_TRUE(history.SetLogName("Log_42.txt"));

    const std::vector<std::string> astrOldestFirst = {
        "HS-100 Handset 1.50-> up to date ",
        "HS-100 LSS Module 3.00->3.10 not updated LSS Module refused reflash mode",
        "HS-100 Sensor Module 1.10->1.20 updated ",
        "hs-200% Handset 1.50->2.00 failed link lost",
        "hs-200% Handset 1.50->2.00 updated ",
    };
    EXPECT_EQ(astrOldestFirst, Rows(history));
    // Newest first turns round the visits but not the rows inside a visit: the winter visit comes
    // first, still with its failed try before the updated one, and the summer parts stay in the
    // order 0, 1, 2.
    const std::vector<std::string> astrNewestFirst = {astrOldestFirst[3], astrOldestFirst[4], astrOldestFirst[0],
                                                      astrOldestFirst[1], astrOldestFirst[2]};
    EXPECT_EQ(astrNewestFirst, Rows(history, "", true));
    // The filter: any part of the serial, any case, its characters as they are.
    EXPECT_EQ(5u, Rows(history, "hs-").size());
    EXPECT_EQ(2u, Rows(history, "200%").size());
    // In an SQL LIKE pattern % and _ are wildcards. Taken that way, "1%" would match the three
    // HS-100 rows and "_S" all five rows; as plain characters they match none. "200%" finds the
    // second unit because its serial really ends in a percent sign.
    EXPECT_EQ(0u, Rows(history, "1%").size());
    EXPECT_EQ(0u, Rows(history, "_S").size());
    // Rows leaves out the log name, so it is checked here row by row. Rows of both visits must
    // have it, since the name belongs to the run and not to a visit.
    history.ForEachRow("", false, [](CHistoryRow& row) { EXPECT_EQ("Log_42.txt", row.m_strLogName); });

    // The next start finds them all, nothing interrupted.
    history.Close();
    ASSERT_TRUE(history.Open(m_strPath, CServiceHistory::MODE_TOOL));
    EXPECT_EQ(0, history.GetInterruptedCount());
    EXPECT_EQ(astrOldestFirst, Rows(history));
}

// A history the tool kept before visits named their cable: its schema and
// rows as that tool wrote them, with the tool killed while a part was written
// (its last rows still in the write-ahead log). The next start brings the file
// up to date and keeps every row; new visits name their cable, and the filter
// finds them by it.
TEST_F(ServiceHistory, FileOfTheVersionBeforeCablesOpensWithItsRowsAndNewVisitsNameTheirCable)
{
    ASSERT_EQ(0, system(("mkdir -p '" + m_strDir + "/data/vantorix-reflash'").c_str()));
    // The visit table has no cable column here, and user_version is 1. The second part row still
    // says 'writing', so one Open has both to upgrade the schema and to mark an interrupted part.
    // This text stands for files already on disk and must not follow later schema changes.
    const char* const pszVersionOne =
        "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL;"
        "CREATE TABLE run(id INTEGER PRIMARY KEY, started TEXT NOT NULL, log_name TEXT NOT NULL DEFAULT '');"
        "CREATE TABLE visit(id INTEGER PRIMARY KEY, run_id INTEGER NOT NULL REFERENCES run(id),"
        " started TEXT NOT NULL, started_utc INTEGER NOT NULL, unit_serial TEXT NOT NULL);"
        "CREATE INDEX visit_serial ON visit(unit_serial);"
        "CREATE TABLE part(id INTEGER PRIMARY KEY, visit_id INTEGER NOT NULL REFERENCES visit(id),"
        " part INTEGER NOT NULL, from_version TEXT NOT NULL, to_version TEXT NOT NULL, result TEXT NOT NULL,"
        " cause TEXT NOT NULL, write_ms INTEGER NOT NULL);"
        "CREATE INDEX part_order ON part(visit_id DESC, part);"
        "PRAGMA user_version=1;"
        "INSERT INTO run VALUES(1, '2026-12-15T21:40:00+01:00', 'Log_7.txt');"
        "INSERT INTO visit VALUES(1, 1, '2026-12-15T21:40:03+01:00', 1797367203, 'VXH-0815');"
        "INSERT INTO part VALUES(1, 1, 2, '1.10', '1.20', 'updated', '', 61000);"
        "INSERT INTO part VALUES(2, 1, 1, '3.00', '3.10', 'writing', '', 0);";
    // The database is written in a child process that ends without closing it. Closing the last
    // connection normally copies the write-ahead log into the main file and deletes it; the check
    // for the -wal file below makes sure that this did not happen.
    ASSERT_TRUE(StartChild([&]() {
        sqlite3* pDb = nullptr;
        return sqlite3_open(m_strPath.c_str(), &pDb) == SQLITE_OK &&
               sqlite3_exec(pDb, pszVersionOne, nullptr, nullptr, nullptr) == SQLITE_OK;
    }));
    StopChild();
    ASSERT_TRUE(CHistoryPath::Exists(m_strPath + "-wal"));
    std::string strJournal;
    ASSERT_EQ(1, UserVersion(m_strPath, &strJournal));

    CServiceHistory history;
    ASSERT_TRUE(history.Open(m_strPath, CServiceHistory::MODE_TOOL)) << history.GetProblem();
    EXPECT_EQ(CServiceHistory::STATUS_OPEN, history.GetStatus());
    // Counts the LSS Module row that was left as 'writing'. The Sensor Module row was already
    // 'updated' and must stay as it is.
    EXPECT_EQ(1, history.GetInterruptedCount());
    // 180 days after 1 July 2026 is 28 December, later than the old visit of 15 December. The new
    // visits therefore sort behind the old rows in the expected list.
    ASSERT_TRUE(history.BeginVisit("VXH-0816", "COM4", SUMMER_NOON + 86400 * 180));
    ASSERT_TRUE(history.Record(Outcome(0, "1.50", "2.00", CPartOutcome::UPDATED)));
    ASSERT_TRUE(history.BeginVisit("VXH-0817", "COM14", SUMMER_NOON + 86400 * 181));
    ASSERT_TRUE(history.Record(Outcome(0, "1.50", "", CPartOutcome::UP_TO_DATE)));

    std::vector<std::string> astrRows;
    // Reads the rows directly because Rows shows neither the cable nor the log name, the two
    // values that matter after the upgrade.
    history.ForEachRow("", false, [&astrRows](CHistoryRow& row) {
        astrRows.push_back(row.m_strSerial + " [" + row.m_strCable + "] " + CPartOutcome::PartName(row.m_iPart) + " " +
                           row.m_strResult + " " + row.m_strCause + " " + row.m_strLogName);
    });
    // The old visit has an empty cable, and its rows keep the log name of their own run. The new
    // run never calls SetLogName, so its rows end in two spaces, one before the empty cause and
    // one before the empty log name.
    const std::vector<std::string> astrExpected = {
        "VXH-0815 [] LSS Module failed interrupted Log_7.txt",
        "VXH-0815 [] Sensor Module updated  Log_7.txt",
        "VXH-0816 [COM4] Handset updated  ",
        "VXH-0817 [COM14] Handset up to date  ",
    };
    EXPECT_EQ(astrExpected, astrRows);
    // By cable as by serial: any part of it, any case.
    EXPECT_EQ(std::vector<std::string>{"VXH-0816 Handset 1.50->2.00 updated "}, Rows(history, "com4"));
    // "COM1" is part of COM14 but not of COM4, so just one of the two new visits matches.
    EXPECT_EQ(std::vector<std::string>{"VXH-0817 Handset 1.50-> up to date "}, Rows(history, "COM1"));
    EXPECT_EQ(std::vector<std::string>{"VXH-0816 Handset 1.50->2.00 updated "}, Rows(history, "0816"));
    // Two and not four rows: the old visit has no cable, and "com" is not part of its serial.
    EXPECT_EQ(2u, Rows(history, "com").size());
    EXPECT_EQ(4u, Rows(history, "VXH").size());

    // The page's way reads the same rows by id.
    std::vector<long long> allIds;
    // Fetches the ids first and then a single row by its id, with the same filter on the cable as
    // ForEachRow.
    ASSERT_TRUE(history.ReadRowIds("COM14", true, &allIds));
    ASSERT_EQ(1u, allIds.size());
    CHistoryRow row;
    ASSERT_TRUE(history.ReadRow(allIds[0], &row));
    EXPECT_EQ("COM14", row.m_strCable);

    history.Close();
    // The history is closed first so that this connection can read the file. The number is written
    // out, so it has to change with SCHEMA_VERSION once Open upgrades old files further. The
    // reopening after it shows that an upgraded file opens again with all its rows.
    EXPECT_EQ(2, UserVersion(m_strPath, &strJournal));
    ASSERT_TRUE(history.Open(m_strPath, CServiceHistory::MODE_TOOL));
    EXPECT_EQ(4u, Rows(history).size());
}

TEST_F(ServiceHistory, PartBeingWrittenWhenTheToolIsKilledIsFailedInterruptedAtTheNextStart)
{
    ASSERT_TRUE(StartChild([this] {
        CServiceHistory* pHistory = new CServiceHistory();  // never closed: the process is killed
        return pHistory->Open(m_strPath, CServiceHistory::MODE_TOOL) && pHistory->BeginVisit("HS-7", WINTER_EVENING) &&
               pHistory->Record(Outcome(2, "1.10", "1.20", CPartOutcome::UPDATED)) &&
               pHistory->Record(Outcome(0, "1.50", "2.00", CPartOutcome::WRITING));
    }));
    StopChild();

    CServiceHistory history;
    ASSERT_TRUE(history.Open(m_strPath, CServiceHistory::MODE_TOOL)) << history.GetProblem();
    // Turning the row from writing to failed, with the cause "interrupted", is the work of Open.
    // The caller learns of it through this count, which covers the latest Open: it is 0 again
    // after the reopening below.
    EXPECT_EQ(1, history.GetInterruptedCount());
    const std::vector<std::string> astrRows = {"HS-7 Handset 1.50->2.00 failed interrupted",
                                               "HS-7 Sensor Module 1.10->1.20 updated "};
    EXPECT_EQ(astrRows, Rows(history));
    // Marked once: the start after that finds nothing more.
    history.Close();
    ASSERT_TRUE(history.Open(m_strPath, CServiceHistory::MODE_TOOL));
    EXPECT_EQ(0, history.GetInterruptedCount());
    EXPECT_EQ(astrRows, Rows(history));
}

TEST_F(ServiceHistory, FileHeldByAnotherRunningToolIsLeftAloneAndItsPartsAreNotCalledInterrupted)
{
    ASSERT_TRUE(StartChild([this] {
        CServiceHistory* pHistory = new CServiceHistory();
        return pHistory->Open(m_strPath, CServiceHistory::MODE_TOOL) && pHistory->BeginVisit("HS-8", WINTER_EVENING) &&
               pHistory->Record(Outcome(0, "1.50", "2.00", CPartOutcome::WRITING));
    }));
    // Both files are kept byte for byte while the child still holds them. The log matters as much
    // as the main file, because recent rows may stand in it alone. The comparison further down
    // shows that neither the refused Open nor the export wrote to them.
    const std::string strFile = ReadFile(m_strPath);
    const std::string strLog = ReadFile(m_strPath + "-wal");

    CServiceHistory history;
    EXPECT_FALSE(history.Open(m_strPath, CServiceHistory::MODE_TOOL));
    EXPECT_EQ(CServiceHistory::STATUS_LOCKED, history.GetStatus());
    EXPECT_NE(std::string::npos, history.GetProblem().find(m_strPath + " is in use by another running copy of the tool"))
        << history.GetProblem();
    EXPECT_FALSE(history.BeginVisit("HS-9"));
    std::ostringstream out;
    std::string strError;
    // Export returns 1 when the history cannot be read and 2 when the target cannot be written.
    // The stream stays empty here, without even the header, so a refused export cannot be mistaken
    // for an empty history.
    EXPECT_EQ(1, CHistoryCsv::Export(m_strPath, "-", out, &strError));
    EXPECT_EQ("", out.str());
    EXPECT_NE(std::string::npos, strError.find("in use by another running copy")) << strError;
    EXPECT_EQ(strFile, ReadFile(m_strPath));
    EXPECT_EQ(strLog, ReadFile(m_strPath + "-wal"));

    // Once that tool has ended, its part is the interrupted one.
    StopChild();
    // The same object is opened again after its refusal: a failed Open leaves it usable for
    // another try.
    ASSERT_TRUE(history.Open(m_strPath, CServiceHistory::MODE_TOOL)) << history.GetProblem();
    EXPECT_EQ(std::vector<std::string>{"HS-8 Handset 1.50->2.00 failed interrupted"}, Rows(history));
}

TEST_F(ServiceHistory, FileOfANewerToolIsLeftAlone)
{
    ASSERT_EQ(0, system(("mkdir -p '" + m_strDir + "/data/vantorix-reflash'").c_str()));
    sqlite3* pDb = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(m_strPath.c_str(), &pDb));
    // The version is one above SCHEMA_VERSION, so the test stays valid when the schema moves on.
    // The table is not one the tool knows, so Open has to decide by the version number alone.
    const std::string strNewer = "CREATE TABLE unit(serial TEXT); INSERT INTO unit VALUES('HS-1');"
                                 "PRAGMA user_version=" + std::to_string(CServiceHistory::SCHEMA_VERSION + 1) + ";";
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(pDb, strNewer.c_str(), nullptr, nullptr, nullptr));
    sqlite3_close(pDb);
    // Taken after the raw connection is closed, so that the file is complete and at rest before it
    // is compared.
    const std::string strFile = ReadFile(m_strPath);

    CServiceHistory history;
    EXPECT_FALSE(history.Open(m_strPath, CServiceHistory::MODE_TOOL));
    EXPECT_EQ(CServiceHistory::STATUS_NEWER, history.GetStatus());
    EXPECT_NE(std::string::npos, history.GetProblem().find(m_strPath + " was written by a newer version of the tool"))
        << history.GetProblem();
    EXPECT_FALSE(history.BeginVisit("HS-9"));
    std::ostringstream out;
    std::string strError;
    EXPECT_EQ(1, CHistoryCsv::Export(m_strPath, "-", out, &strError));
    EXPECT_NE(std::string::npos, strError.find("newer version")) << strError;
    EXPECT_EQ(strFile, ReadFile(m_strPath));
    // A file from a newer tool must not pass for a damaged one, which would be moved aside and
    // replaced by a new history.
    EXPECT_TRUE(NamesIn(m_strDir + "/data/vantorix-reflash", "history.sqlite3.damaged").empty());
}

TEST_F(ServiceHistory, DamagedFileIsMovedAsideWithItsDateAndANewHistoryStarted)
{
    const std::string strFolder = m_strDir + "/data/vantorix-reflash";
    // A history whose second page is overwritten: it opens, but its check fails.
    std::string strBadPage;
    {
        // The block closes the history before the file is read, so that the rows have moved from
        // the write-ahead log into the main file. The 200 visits make it grow past three pages.
        CServiceHistory history;
        ASSERT_TRUE(history.Open(m_strPath, CServiceHistory::MODE_TOOL));
        for (int i = 0; i < 200; ++i)
        {
            ASSERT_TRUE(history.BeginVisit("HS-" + std::to_string(i), WINTER_EVENING));
            ASSERT_TRUE(history.Record(Outcome(0, "1.50", "2.00", CPartOutcome::UPDATED, "a cause long enough to fill pages")));
        }
    }
    strBadPage = ReadFile(m_strPath);
    ASSERT_GT(strBadPage.size(), 3 * 4096u);
    // With pages of 4096 bytes this overwrites bytes 4096 to 8191, the second page. The first page
    // with the SQLite header stays intact, so the file is still taken for a database and the
    // damage shows just when its content is checked.
    for (size_t u = 4096; u < 2 * 4096; ++u)
        strBadPage[u] = '\x55';

    struct Case
    {
        const char* pszName;
        std::string strContent;
    } aCases[] = {
        {"not a database", std::string("Handset 1.50 -> 2.00 updated\n") + std::string(5000, 'x')},
        {"a damaged page", strBadPage},
    };
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.pszName);
        // Starts each case with an empty folder. Otherwise the file set aside in the first case
        // would still be there and the count of one below would fail in the second.
        ASSERT_EQ(0, system(("rm -rf '" + strFolder + "' && mkdir -p '" + strFolder + "'").c_str()));
        WriteFile(m_strPath, c.strContent);
        chmod(m_strPath.c_str(), 0600);

        // The export reads it as it is, says what it found and moves nothing.
        std::ostringstream out;
        std::string strError;
        EXPECT_EQ(1, CHistoryCsv::Export(m_strPath, "-", out, &strError));
        EXPECT_NE(std::string::npos, strError.find(m_strPath + " is damaged")) << strError;
        EXPECT_EQ(c.strContent, ReadFile(m_strPath));

        CServiceHistory history;
        // Open succeeds although the status is STATUS_DAMAGED, because a new history stands ready
        // in place of the old one. With STATUS_LOCKED, STATUS_NEWER and STATUS_UNUSABLE it returns
        // false. A caller that looks at the return value alone would miss the message about the
        // file moved aside.
        ASSERT_TRUE(history.Open(m_strPath, CServiceHistory::MODE_TOOL)) << history.GetProblem();
        EXPECT_EQ(CServiceHistory::STATUS_DAMAGED, history.GetStatus());
        const std::vector<std::string> astrAside = NamesIn(strFolder, "history.sqlite3.damaged-");
        ASSERT_EQ(1u, astrAside.size());
        // history.sqlite3.damaged-20261215T214003: the date it was found.
        EXPECT_EQ(std::string("history.sqlite3.damaged-").size() + 15, astrAside[0].size()) << astrAside[0];
        // Moving aside must keep the damaged file byte for byte, so that its rows are not lost for
        // a later rescue.
        EXPECT_EQ(c.strContent, ReadFile(strFolder + "/" + astrAside[0]));
        EXPECT_NE(std::string::npos, history.GetProblem().find("The service history " + m_strPath + " was damaged"))
            << history.GetProblem();
        EXPECT_NE(std::string::npos, history.GetProblem().find(strFolder + "/" + astrAside[0] + " and a new history was started"))
            << history.GetProblem();
        // The new one works.
        ASSERT_TRUE(history.BeginVisit("HS-1", WINTER_EVENING));
        ASSERT_TRUE(history.Record(Outcome(1, "3.00", "3.10", CPartOutcome::UPDATED)));
        EXPECT_EQ(std::vector<std::string>{"HS-1 LSS Module 3.00->3.10 updated "}, Rows(history));
    }
}

class HistoryExport : public CHistoryFiles
{
protected:
    // The command line, as an operator's script runs it: no display.
    int RunProgram(const std::string& strArgs, std::string* pstrOut, const std::string& strStderr)
    {
        // XDG_DATA_HOME leads the program to the test's own history. The shell reads the whole
        // line: strArgs goes in as it is, so callers quote their paths themselves, and a single
        // quote in m_strDir would break the command. Stderr goes to a file because the pipe
        // carries stdout alone.
        const std::string strCommand = "env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME='" + m_strDir + "/data' " +
                                       VANTORIX_BINARY_DIR "/vantorix-reflash " + strArgs + " 2>'" + strStderr + "'";
        FILE* pPipe = popen(strCommand.c_str(), "r");
        if (!pPipe)
            return -1;
        char acBuffer[4096];
        size_t uRead;
        // Reads until the program closes its output. The bytes are appended by count, since fread
        // adds no terminating zero, and pstrOut is not cleared first; callers that reuse a string
        // clear it between runs.
        while ((uRead = fread(acBuffer, 1, sizeof(acBuffer), pPipe)) > 0)
            pstrOut->append(acBuffer, uRead);
        // pclose gives a wait status, not the exit code itself. An end by a signal becomes -1,
        // which matches none of the codes the tests expect.
        const int iStatus = pclose(pPipe);
        return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
    }

    // Two visits: a summer one with an up-to-date Handset, recorded without a
    // cable as earlier versions did, and a winter one on COM14 whose serial
    // holds Windows-1252 bytes and whose cause a comma and quotes.
    void WriteTwoVisits()
    {
        CServiceHistory history;
        ASSERT_TRUE(history.Open(m_strPath, CServiceHistory::MODE_TOOL));
        history.SetLogName("Log_41.txt");
        ASSERT_TRUE(history.BeginVisit("HS-0815", SUMMER_NOON));
        ASSERT_TRUE(history.Record(Outcome(0, "2.00", "", CPartOutcome::UP_TO_DATE)));
        // In Windows-1252 the byte E9 is é and 80 is the euro sign; the CSV must hold them in
        // UTF-8 as C3 A9 and E2 82 AC. A hex escape in C++ runs on as long as hex digits follow,
        // so the R and the hyphen after the two bytes are what end them.
        ASSERT_TRUE(history.BeginVisit("S\xE9R\x80-1", "COM14", WINTER_EVENING));
        ASSERT_TRUE(history.Record(Outcome(1, "3.00", "3.10", CPartOutcome::NOT_UPDATED,
                                           "file refused: \"LSS_3.10.hex\" writes outside the LSS Module, not sent")));
        // Recorded after the LSS Module but exported before it, since rows follow the part number.
        // The write time of 905000 has no column in the CSV.
        ASSERT_TRUE(history.Record(Outcome(0, "1.50", "2.00", CPartOutcome::UPDATED, "", 905000)));
        ASSERT_TRUE(history.SetLogName("Log_42.txt"));
    }

    // Lines end in CRLF, the cable is the last column, and a cell with a comma or quotes is put in
    // quotes with its inner quotes doubled. Both visits show Log_42.txt although Log_41.txt was
    // set first, because the later name replaces it for the whole run.
    static constexpr const char* EXPECTED_CSV =
        "started,unit_serial,part,from_version,to_version,result,cause,log_name,cable\r\n"
        "2026-07-01T12:00:00+02:00,HS-0815,Handset,2.00,,up to date,,Log_42.txt,\r\n"
        "2026-12-15T21:40:03+01:00,S\xC3\xA9R\xE2\x82\xAC-1,Handset,1.50,2.00,updated,,Log_42.txt,COM14\r\n"
        "2026-12-15T21:40:03+01:00,S\xC3\xA9R\xE2\x82\xAC-1,LSS Module,3.00,3.10,not updated,"
        "\"file refused: \"\"LSS_3.10.hex\"\" writes outside the LSS Module, not sent\",Log_42.txt,COM14\r\n";
};

TEST_F(HistoryExport, ExactFormatOldestFirst)
{
    WriteTwoVisits();
    std::ostringstream out;
    std::string strError;
    // A target of "-" sends the CSV to the stream that is passed in; any other target is taken as
    // a file path.
    EXPECT_EQ(0, CHistoryCsv::Export(m_strPath, "-", out, &strError));
    EXPECT_EQ("", strError);
    EXPECT_EQ(EXPECTED_CSV, out.str());

    // Into a file, the same bytes; a file that cannot be made is its own cause.
    EXPECT_EQ(0, CHistoryCsv::Export(m_strPath, m_strDir + "/history.csv", out, &strError));
    EXPECT_EQ(EXPECTED_CSV, ReadFile(m_strDir + "/history.csv"));
    EXPECT_EQ(2, CHistoryCsv::Export(m_strPath, m_strDir + "/no-folder/history.csv", out, &strError));
    EXPECT_NE(std::string::npos, strError.find(m_strDir + "/no-folder/history.csv could not be made")) << strError;

    // Nothing recorded yet: the header alone, and no file made.
    std::ostringstream empty;
    // A history that does not exist yet counts as empty and not as an error. The export must not
    // create the folder while it looks for the file.
    EXPECT_EQ(0, CHistoryCsv::Export(m_strDir + "/none/history.sqlite3", "-", empty, &strError));
    EXPECT_EQ("started,unit_serial,part,from_version,to_version,result,cause,log_name,cable\r\n", empty.str());
    EXPECT_FALSE(CHistoryPath::Exists(m_strDir + "/none"));
}

// Cells a spreadsheet would run as formulas get a leading "'"; line breaks
// and quotes are quoted (the serial comes from the unit, the cause from the
// server: neither is ours).
TEST_F(HistoryExport, FormulaCellsAreGuardedAndLineBreaksQuoted)
{
    struct Case
    {
        const char* pcField;
        const char* pcCell;
    };
    // The guard comes before the quoting, so the apostrophe ends up inside the quotes, as in
    // "'=HYPERLINK(...". A leading tab is guarded but needs no quotes, while a leading carriage
    // return needs both. A hyphen inside a value, as in HS-0815, is left alone; just the first
    // character counts.
    const Case aCases[] = {
        {"=cmd|'/c calc'!A1", "'=cmd|'/c calc'!A1"},
        {"=HYPERLINK(\"http://x.example/\",\"open\")", "\"'=HYPERLINK(\"\"http://x.example/\"\",\"\"open\"\")\""},
        {"+1+1", "'+1+1"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
        {"\t=1", "'\t=1"},
        {"\r=1", "\"'\r=1\""},
        {"line one\nline two", "\"line one\nline two\""},
        {"a\r\nb", "\"a\r\nb\""},
        {"a,b", "\"a,b\""},
        {"HS-0815", "HS-0815"},
        {"1.50", "1.50"},
        {"", ""},
    };
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.pcField);
        EXPECT_EQ(c.pcCell, CHistoryCsv::Field(c.pcField));
    }
    // Through the history, as a unit would name itself.
    {
        // The history has to be closed by the end of this block, or the export would find the file
        // in use.
        CServiceHistory history;
        ASSERT_TRUE(history.Open(m_strPath, CServiceHistory::MODE_TOOL));
        ASSERT_TRUE(history.BeginVisit("@SUM(1+1)*cmd|' /C calc'!A0", WINTER_EVENING));
        ASSERT_TRUE(history.Record(Outcome(1, "3.00", "3.10", CPartOutcome::NOT_UPDATED, "=1+1\ncut")));
    }
    std::ostringstream out;
    std::string strError;
    EXPECT_EQ(0, CHistoryCsv::Export(m_strPath, "-", out, &strError));
    // The searched text starts at the comma before the serial, which leaves out the time stamp.
    // The serial is guarded but not quoted, as it has no comma, quote or line break; the cause
    // needs both and keeps its line break inside the quotes.
    EXPECT_NE(std::string::npos, out.str().find(",'@SUM(1+1)*cmd|' /C calc'!A0,LSS Module,3.00,3.10,not updated,"
                                                "\"'=1+1\ncut\","))
        << out.str();
}

// The export into a shared folder: a symbolic link, a hard link, another
// user's file or a FIFO at the name is refused with its cause, and what it
// points to is left as it was.
TEST_F(HistoryExport, LinksAndOthersFilesAtTheTargetAreRefused)
{
    WriteTwoVisits();
    const std::string strVictim = m_strDir + "/.myrc";
    WriteFile(strVictim, "alias ls='ls -F'\n");
    const std::string strTarget = m_strDir + "/shared.csv";
    std::ostringstream out;
    std::string strError;

    ASSERT_EQ(0, symlink(strVictim.c_str(), strTarget.c_str()));
    EXPECT_EQ(2, CHistoryCsv::Export(m_strPath, strTarget, out, &strError));
    EXPECT_NE(std::string::npos, strError.find(strTarget + " is a symbolic link: nothing was written")) << strError;
    // A link to a folder's file by a name the export would make (a dangling link) too.
    unlink(strTarget.c_str());
    // Opening a dangling link for writing with the create flag would make the file it names. The
    // check that made-by-the-link does not exist rules that out.
    ASSERT_EQ(0, symlink((m_strDir + "/made-by-the-link").c_str(), strTarget.c_str()));
    EXPECT_EQ(2, CHistoryCsv::Export(m_strPath, strTarget, out, &strError));
    EXPECT_FALSE(CHistoryPath::Exists(m_strDir + "/made-by-the-link"));
    unlink(strTarget.c_str());

    // Through a hard link the target looks like a regular file of the same user. What gives it
    // away is its link count, and writing to it would change .myrc as well.
    ASSERT_EQ(0, link(strVictim.c_str(), strTarget.c_str()));
    EXPECT_EQ(2, CHistoryCsv::Export(m_strPath, strTarget, out, &strError));
    EXPECT_NE(std::string::npos, strError.find("has more than one name (a hard link)")) << strError;
    unlink(strTarget.c_str());
    EXPECT_EQ("alias ls='ls -F'\n", ReadFile(strVictim));

    // Opening a FIFO for writing normally blocks until a reader comes, and there is none here. The
    // test thus also shows that the export returns instead of hanging.
    ASSERT_EQ(0, mkfifo(strTarget.c_str(), 0600));
    EXPECT_EQ(2, CHistoryCsv::Export(m_strPath, strTarget, out, &strError));
    unlink(strTarget.c_str());

    // The user's own file is replaced.
    WriteFile(strTarget, std::string(100000, 'x'));
    EXPECT_EQ(0, CHistoryCsv::Export(m_strPath, strTarget, out, &strError)) << strError;
    EXPECT_EQ(EXPECTED_CSV, ReadFile(strTarget));

    if (geteuid() != 0)
        GTEST_SKIP() << "a file of another user needs root to be made";
    // Root could overwrite this file, so the refusal must come from a check of the owner. The
    // content still equals the earlier export, which shows that the file was not truncated before
    // the check.
    ASSERT_EQ(0, chown(strTarget.c_str(), 65534, 65534));
    EXPECT_EQ(2, CHistoryCsv::Export(m_strPath, strTarget, out, &strError));
    EXPECT_NE(std::string::npos, strError.find("belongs to another user (uid 65534)")) << strError;
    EXPECT_EQ(EXPECTED_CSV, ReadFile(strTarget));
}

TEST_F(HistoryExport, CommandLineWorksWithoutADisplay)
{
    WriteTwoVisits();
    const std::string strStderr = m_strDir + "/stderr.txt";
    std::string strOut;
    EXPECT_EQ(0, RunProgram("--export-history -", &strOut, strStderr));
    // Stdout must hold the CSV and nothing else, so that a script can pipe it on; stderr stays
    // empty on success.
    EXPECT_EQ(EXPECTED_CSV, strOut);
    EXPECT_EQ("", ReadFile(strStderr));

    strOut.clear();
    EXPECT_EQ(0, RunProgram("--export-history '" + m_strDir + "/out.csv'", &strOut, strStderr));
    EXPECT_EQ(EXPECTED_CSV, ReadFile(m_strDir + "/out.csv"));

    strOut.clear();
    EXPECT_EQ(0, RunProgram("--help", &strOut, strStderr));
    EXPECT_NE(std::string::npos, strOut.find("--export-history FILE")) << strOut;
    // The help shows the path that applies to this run, taken from the XDG_DATA_HOME that
    // RunProgram sets.
    EXPECT_NE(std::string::npos, strOut.find(m_strDir + "/data/vantorix-reflash/history.sqlite3")) << strOut;

    // A missing FILE is a mistake in the command line and ends with 64, apart from the 1 and 2
    // that Export returns.
    EXPECT_EQ(64, RunProgram("--export-history", &strOut, strStderr));
    EXPECT_NE(std::string::npos, ReadFile(strStderr).find("--export-history needs one FILE"));

    // A damaged history: the cause on stderr, a non-zero exit, the file as it was.
    WriteFile(m_strPath, std::string(4096, '\x07'));
    strOut.clear();
    EXPECT_EQ(1, RunProgram("--export-history -", &strOut, strStderr));
    EXPECT_EQ("", strOut);
    EXPECT_NE(std::string::npos, ReadFile(strStderr).find(m_strPath + " is damaged")) << ReadFile(strStderr);
    EXPECT_EQ(std::string(4096, '\x07'), ReadFile(m_strPath));
}

#include "history/CServiceHistory.h"

#include "history/CHistoryPath.h"
#include "history/CUtf8.h"

#include <sqlite3.h>

#include <cstdio>

namespace
{
// A second tool that starts while the first one holds the file waits no
// longer than this before it goes on without a history.
const int LOCK_WAIT_MS = 250;

// Each entry takes the file from the version of its index to the next one,
// so a file of any earlier version is brought up to date step by step.
const char* const MIGRATIONS[CServiceHistory::SCHEMA_VERSION] = {
    // 0 -> 1: the first schema. A run is one start of the tool (its log);
    // a visit is one unit found and its versions read; a part row is one
    // part's outcome in a visit.
    "CREATE TABLE run("
    " id INTEGER PRIMARY KEY,"
    " started TEXT NOT NULL,"
    " log_name TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE visit("
    " id INTEGER PRIMARY KEY,"
    " run_id INTEGER NOT NULL REFERENCES run(id),"
    " started TEXT NOT NULL,"
    " started_utc INTEGER NOT NULL,"
    " unit_serial TEXT NOT NULL);"
    "CREATE INDEX visit_serial ON visit(unit_serial);"
    "CREATE TABLE part("
    " id INTEGER PRIMARY KEY,"
    " visit_id INTEGER NOT NULL REFERENCES visit(id),"
    " part INTEGER NOT NULL,"
    " from_version TEXT NOT NULL,"
    " to_version TEXT NOT NULL,"
    " result TEXT NOT NULL,"
    " cause TEXT NOT NULL,"
    " write_ms INTEGER NOT NULL);"
    // Newest visit first, parts in their numbers' order: the page's order,
    // read straight from this index without a sort.
    "CREATE INDEX part_order ON part(visit_id DESC, part);",
    // 1 -> 2: the cable a unit was found on ("COM4"), for a bench with
    // several. Visits of earlier files keep their rows with no cable named.
    "ALTER TABLE visit ADD COLUMN cable TEXT NOT NULL DEFAULT '';",
};

const char* const INTERRUPTED = "interrupted";
// A cable's name comes from the settings or the machine's device list.
const size_t MAX_CABLE_NAME = 256;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long DaysFromCivil(long long llYear, unsigned uMonth, unsigned uDay)
{
    // Years are counted from March, which puts the leap day at a year's end; January and February
    // therefore belong to the year before. For 1970-01-01 the year becomes 1969: era 4, year 369
    // of the era, day 306 of the year, day 135080 of the era, and 4 * 146097 + 135080 - 719468
    // gives 0.
    llYear -= uMonth <= 2 ? 1 : 0;
    const long long llEra = (llYear >= 0 ? llYear : llYear - 399) / 400;
    const unsigned uYearOfEra = static_cast<unsigned>(llYear - llEra * 400);
    // March becomes month 0 and February month 11. The -3 wraps in unsigned arithmetic, but the
    // sum comes back into range for months 1 to 12.
    const unsigned uDayOfYear = (153 * (uMonth + (uMonth > 2 ? -3 : 9)) + 2) / 5 + uDay - 1;
    const unsigned uDayOfEra = uYearOfEra * 365 + uYearOfEra / 4 - uYearOfEra / 100 + uDayOfYear;
    return llEra * 146097 + static_cast<long long>(uDayOfEra) - 719468;
}

// Reads the fields as if they were UTC, whatever zone they came from. FormatStarted relies on
// this: the difference between two such values for one moment is the zone's offset.
long long SecondsOf(const std::tm& tmWhen)
{
    return DaysFromCivil(tmWhen.tm_year + 1900LL, static_cast<unsigned>(tmWhen.tm_mon + 1),
                         static_cast<unsigned>(tmWhen.tm_mday)) * 86400LL +
           tmWhen.tm_hour * 3600LL + tmWhen.tm_min * 60LL + tmWhen.tm_sec;
}

// "20261215T214003", for the name of a damaged file moved aside.
std::string Stamp(std::time_t tWhen)
{
    std::tm tmLocal = {};
#ifdef _WIN32
    localtime_s(&tmLocal, &tWhen);
#else
    localtime_r(&tWhen, &tmLocal);
#endif
    char acStamp[32];
    std::snprintf(acStamp, sizeof(acStamp), "%04d%02d%02dT%02d%02d%02d", tmLocal.tm_year + 1900,
                  tmLocal.tm_mon + 1, tmLocal.tm_mday, tmLocal.tm_hour, tmLocal.tm_min, tmLocal.tm_sec);
    return acStamp;
}

std::string Column(sqlite3_stmt* pStmt, int iColumn)
{
    // The text is fetched before its length, because the fetch may convert the value and the byte
    // count must belong to the converted form. A NULL column becomes an empty string.
    const unsigned char* puc = sqlite3_column_text(pStmt, iColumn);
    return puc ? std::string(reinterpret_cast<const char*>(puc),
                             static_cast<size_t>(sqlite3_column_bytes(pStmt, iColumn)))
               : std::string();
}

void BindText(sqlite3_stmt* pStmt, int iIndex, const std::string& strText)
{
    // SQLITE_TRANSIENT makes SQLite take its own copy, so callers can pass temporaries such as a
    // freshly converted string. An empty string is bound as empty text, not as NULL, which the NOT
    // NULL columns would refuse.
    sqlite3_bind_text(pStmt, iIndex, strText.data(), static_cast<int>(strText.size()), SQLITE_TRANSIENT);
}

// One statement run to its end; its result code.
int RunOnce(sqlite3_stmt* pStmt)
{
    // The reset makes the kept statement ready for its next use, and clearing the bindings keeps
    // one row's values from reaching the next.
    const int iRc = sqlite3_step(pStmt);
    sqlite3_reset(pStmt);
    sqlite3_clear_bindings(pStmt);
    return iRc;
}

// A LIKE pattern that matches strText anywhere, its wildcards taken as they are.
std::string ContainsPattern(const std::string& strText)
{
    // For example "A_1" becomes "%A\_1%", which finds a real underscore and not just any
    // character. The query must name the backslash in its ESCAPE clause, as FilterAndOrder does.
    std::string strPattern = "%";
    for (char c : strText)
    {
        if (c == '%' || c == '_' || c == '\\')
            strPattern += '\\';
        strPattern += c;
    }
    return strPattern + "%";
}
}

CServiceHistory::CServiceHistory()
    : m_pDb(nullptr),
      m_eStatus(STATUS_CLOSED),
      m_iInterrupted(0),
      m_llChanges(0),
      m_llRunId(-1),
      m_llVisitId(-1),
      m_allPartRow{-1, -1, -1},
      m_pInsertPart(nullptr),
      m_pUpdatePart(nullptr),
      m_pReadRow(nullptr)
{
}

CServiceHistory::~CServiceHistory()
{
    Close();
}

// Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
// ones. Finalizing or closing a null pointer does nothing, so this may run at any stage of a
// failed open and more than once.
void CServiceHistory::CloseDb()
{
    sqlite3_finalize(m_pInsertPart);
    sqlite3_finalize(m_pUpdatePart);
    sqlite3_finalize(m_pReadRow);
    m_pInsertPart = nullptr;
    m_pUpdatePart = nullptr;
    m_pReadRow = nullptr;
    // Closing a WAL file's last connection checkpoints it and removes the log.
    sqlite3_close(m_pDb);
    m_pDb = nullptr;
}

void CServiceHistory::Close()
{
    // Ids of the old file must not survive into the next one, where the same numbers could name
    // other rows. The change count is kept, so it never falls back to a value a page has already
    // seen.
    CloseDb();
    m_llRunId = -1;
    m_llVisitId = -1;
    for (long long& llRow : m_allPartRow)
        llRow = -1;
}

// Ends an attempt to open with no connection left, so IsOpen is false afterwards. Callers build
// strProblem beforehand, since SQLite's message can no longer be read once the connection is
// closed.
void CServiceHistory::Fail(Status eStatus, const std::string& strProblem)
{
    CloseDb();
    m_eStatus = eStatus;
    m_strProblem = strProblem;
}

bool CServiceHistory::Exec(const char* pszSql)
{
    return sqlite3_exec(m_pDb, pszSql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool CServiceHistory::Open(const std::string& strPath, Mode eMode)
{
    Close();
    m_strPath = strPath;
    m_strProblem.clear();
    m_iInterrupted = 0;
    m_eStatus = STATUS_CLOSED;
    const std::string strLead = eMode == MODE_TOOL ? "Service history not kept in this run: " : "Service history not exported: ";
    if (strPath.empty())
    {
        Fail(STATUS_UNUSABLE, strLead + "no folder for it is known (neither XDG_DATA_HOME nor HOME is set). "
                                        "Set HOME, or XDG_DATA_HOME to a folder of your own.\n");
        return false;
    }
    std::string strReason;
    // Only the tool makes the folder and file; an export must not create anything.
    if (eMode == MODE_TOOL && !CHistoryPath::Prepare(strPath, &strReason))
    {
        Fail(STATUS_UNUSABLE, strLead + strPath + ": " + strReason +
                                  ". Check the folder's owner and rights, or set XDG_DATA_HOME to a folder of your own.\n");
        return false;
    }
    if (OpenFile(eMode))
        return true;
    // OpenFile has already set status and problem. Only a damaged file in the tool's mode goes on
    // from here; a locked, newer or unusable file stays where it is.
    if (m_eStatus != STATUS_DAMAGED || eMode != MODE_TOOL)
        return false;

    // A damaged file is kept as it is, under a new name, for whoever wants
    // to look at it; the tool starts a new history.
    const std::string strFound = m_strProblem;
    // The name gets the local time added, for example "history.sqlite3.damaged-20261215T214003",
    // so files damaged at different times normally keep separate names.
    const std::string strAside = strPath + ".damaged-" + Stamp(std::time(nullptr));
    if (!CHistoryPath::MoveAside(strPath, strAside))
    {
        Fail(STATUS_DAMAGED, strLead + strPath + " is damaged (" + strFound + ") and could not be moved aside to " +
                                 strAside + ". Move it away yourself to start a new history.\n");
        return false;
    }
    const std::string strNote = "The service history " + strPath + " was damaged (" + strFound + "); it was moved to " +
                                strAside + " and a new history was started.\n";
    // The move leaves no file at strPath, so it is made again with its owner and rights checked
    // before SQLite opens it.
    if (!CHistoryPath::Prepare(strPath, &strReason))
    {
        Fail(STATUS_UNUSABLE, strNote + strLead + strPath + ": " + strReason + ".\n");
        return false;
    }
    if (!OpenFile(eMode))
    {
        m_strProblem = strNote + m_strProblem;
        return false;
    }
    // Replaces the STATUS_OPEN that OpenFile has just set, so the operator still learns of the
    // loss. The history is usable all the same: callers must go by the return value or IsOpen, not
    // by the status alone.
    m_eStatus = STATUS_DAMAGED;
    m_strProblem = strNote;
    return true;
}

// Opens m_strPath and leaves it locked, checked, migrated and ready for Record. Each failure goes
// through Fail, so false always means that the connection is closed and status and problem are
// set.
bool CServiceHistory::OpenFile(Mode eMode)
{
    const std::string strLead = eMode == MODE_TOOL ? "Service history not kept in this run: " : "Service history not exported: ";
    // An export of a history never written is an empty history; nothing is made.
    const bool bMissing = eMode == MODE_EXPORT && !CHistoryPath::Exists(m_strPath);
    // A missing file is replaced by an empty database in memory, which then gets its tables from
    // the same migrations, so the reading methods need no special case. For a real file,
    // SQLITE_OPEN_NOFOLLOW refuses a symbolic link.
    const int iFlags = bMissing ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY
                                : SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | (eMode == MODE_TOOL ? SQLITE_OPEN_CREATE : 0);
    int iRc = sqlite3_open_v2(bMissing ? ":memory:" : m_strPath.c_str(), &m_pDb, iFlags, nullptr);

    // What a failed call found, sorted into what the operator can do about it.
    auto failed = [&](int iCode) {
        // Copied now because Fail closes the connection that owns the message. Even a failed open
        // usually leaves a connection to ask; without one the code alone gives the text.
        const std::string strSqlite = m_pDb ? sqlite3_errmsg(m_pDb) : sqlite3_errstr(iCode);
        // The low byte of an extended result code is its primary code: SQLITE_BUSY_RECOVERY is
        // 261, and 261 & 0xFF is 5, SQLITE_BUSY.
        const int iPrimary = iCode & 0xFF;
        if (iPrimary == SQLITE_BUSY || iPrimary == SQLITE_LOCKED)
            Fail(STATUS_LOCKED, strLead + m_strPath + " is in use by another running copy of the tool. "
                                          "Close that copy, then start this one again.\n");
        else if (iPrimary == SQLITE_NOTADB || iPrimary == SQLITE_CORRUPT)
            Fail(STATUS_DAMAGED, eMode == MODE_TOOL ? strSqlite
                                                    : strLead + m_strPath + " is damaged (" + strSqlite +
                                                          "). Start the tool once: it moves the file aside and "
                                                          "starts a new history.\n");
        else
            Fail(STATUS_UNUSABLE, strLead + m_strPath + " could not be used (" + strSqlite +
                                      "). Check the disk and the file's rights.\n");
        return false;
    };
    if (iRc != SQLITE_OK)
        return failed(iRc);
    sqlite3_busy_timeout(m_pDb, LOCK_WAIT_MS);
    // One running tool owns the file: its lock is taken below and held until
    // the tool ends (a killed tool's lock goes with its process).
    if (!Exec("PRAGMA locking_mode=EXCLUSIVE"))
        return failed(sqlite3_errcode(m_pDb));

    // Opening does not yet read the file's content, so a file that is no database, or one held by
    // another tool, may first show itself in the statements from here on. A new, empty file
    // reports version 0.
    sqlite3_stmt* pStmt = nullptr;
    iRc = sqlite3_prepare_v2(m_pDb, "PRAGMA user_version", -1, &pStmt, nullptr);
    if (iRc != SQLITE_OK)
    {
        sqlite3_finalize(pStmt);
        return failed(iRc);
    }
    iRc = sqlite3_step(pStmt);
    const int iVersion = iRc == SQLITE_ROW ? sqlite3_column_int(pStmt, 0) : -1;
    sqlite3_finalize(pStmt);
    if (iRc != SQLITE_ROW)
        return failed(iRc);
    // Stands before the journal mode and the transaction, so a refused file has not been changed.
    // It also keeps iVersion a valid start for the migrations: with SCHEMA_VERSION 1, a file at 0
    // is migrated, one at 1 is taken as it is and one at 2 is refused.
    if (iVersion > SCHEMA_VERSION || iVersion < 0)
    {
        Fail(STATUS_NEWER, strLead + m_strPath + " was written by a newer version of the tool (history version " +
                               std::to_string(iVersion) + ", this version reads up to " +
                               std::to_string(SCHEMA_VERSION) +
                               "). Use the newer version, or move the file away to start a new history.\n");
        return false;
    }

    // The journal mode cannot be switched inside a transaction, so this comes before BEGIN. A
    // database in memory has no write-ahead log and would fail the check below.
    if (!bMissing)
    {
        iRc = sqlite3_prepare_v2(m_pDb, "PRAGMA journal_mode=WAL", -1, &pStmt, nullptr);
        if (iRc == SQLITE_OK)
            iRc = sqlite3_step(pStmt);
        // The mode is copied out before the statement is finalized, which frees the column's text.
        const std::string strMode = iRc == SQLITE_ROW ? Column(pStmt, 0) : std::string();
        sqlite3_finalize(pStmt);
        if (iRc != SQLITE_ROW)
            return failed(iRc);
        // SQLite does not report an error when it cannot switch; it answers with the mode still in
        // force, so the answer has to be compared.
        if (strMode != "wal")
        {
            Fail(STATUS_UNUSABLE, strLead + m_strPath + " cannot keep a write-ahead log on its disk. "
                                                        "Set XDG_DATA_HOME to a folder on a local disk.\n");
            return false;
        }
    }
    // Every row reaches the disk with its transaction: a power loss keeps it.
    if (!Exec("PRAGMA synchronous=FULL") || !Exec("PRAGMA foreign_keys=ON"))
        return failed(sqlite3_errcode(m_pDb));

    // Check, migrations, version number and repair share one transaction. When a step fails,
    // closing the connection rolls it all back, and the file keeps its former tables and version.
    iRc = sqlite3_exec(m_pDb, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    if (iRc != SQLITE_OK)
        return failed(iRc);
    // A file that opens may still have damaged pages: they are found now,
    // not in the middle of a unit's update.
    iRc = sqlite3_prepare_v2(m_pDb, "PRAGMA quick_check", -1, &pStmt, nullptr);
    if (iRc == SQLITE_OK)
        iRc = sqlite3_step(pStmt);
    const std::string strCheck = iRc == SQLITE_ROW ? Column(pStmt, 0) : std::string();
    sqlite3_finalize(pStmt);
    if (iRc != SQLITE_ROW)
        return failed(iRc);
    // A sound file gives the single row "ok"; otherwise the rows describe what was found, and the
    // first one is enough to decide.
    if (strCheck != "ok")
    {
        Exec("ROLLBACK");
        return failed(SQLITE_CORRUPT);
    }
    // A file at version 0 runs MIGRATIONS[0] and ends at 1; a file already at SCHEMA_VERSION runs
    // nothing. A new version needs both a higher SCHEMA_VERSION and an entry at the end of the
    // array; changing an old entry would not reach files that are past it.
    for (int iStep = iVersion; iStep < SCHEMA_VERSION; ++iStep)
    {
        iRc = sqlite3_exec(m_pDb, MIGRATIONS[iStep], nullptr, nullptr, nullptr);
        if (iRc != SQLITE_OK)
            return failed(iRc);
    }
    const std::string strSetVersion = "PRAGMA user_version=" + std::to_string(SCHEMA_VERSION);
    if (!Exec(strSetVersion.c_str()))
        return failed(sqlite3_errcode(m_pDb));
    // Parts left "writing" belong to a tool that no longer runs: this one
    // holds the lock.
    const std::string strInterrupted = std::string("UPDATE part SET result='") +
                                       CPartOutcome::ResultText(CPartOutcome::FAILED) + "', cause='" + INTERRUPTED +
                                       "' WHERE result='" + CPartOutcome::ResultText(CPartOutcome::WRITING) + "'";
    if (!Exec(strInterrupted.c_str()))
        return failed(sqlite3_errcode(m_pDb));
    // Counts the rows of the last UPDATE, INSERT or DELETE, so it must be read before another one
    // runs.
    m_iInterrupted = sqlite3_changes(m_pDb);
    iRc = sqlite3_exec(m_pDb, "COMMIT", nullptr, nullptr, nullptr);
    if (iRc != SQLITE_OK)
        return failed(iRc);
    // Comes after the migrations because the statements can only be compiled once the part table
    // exists.
    if (!Prepare())
        return failed(sqlite3_errcode(m_pDb));
    m_eStatus = STATUS_OPEN;
    // Counts as a change although no row was added, so that a page showing an earlier state reads
    // again.
    ++m_llChanges;
    return true;
}

// Both statements use ?2 to ?7 for the same values, which lets Record bind them in one way. Only
// ?1 differs: the visit's id for the insert, the row's own id for the update. If the second fails
// to compile, CloseDb finalizes the first.
bool CServiceHistory::Prepare()
{
    return sqlite3_prepare_v2(m_pDb,
                              "INSERT INTO part(visit_id, part, from_version, to_version, result, cause, write_ms)"
                              " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                              -1, &m_pInsertPart, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v2(m_pDb,
                              "UPDATE part SET from_version=?3, to_version=?4, result=?5, cause=?6, write_ms=?7"
                              " WHERE id=?1 AND part=?2",
                              -1, &m_pUpdatePart, nullptr) == SQLITE_OK;
}

// Leaves the connection open, so later rows are still tried. The reason is the message of the last
// call on m_pDb, so this must run before anything else uses the connection.
void CServiceHistory::WriteFailed(const char* pszWhat)
{
    // Said once: the operator needs the cause, not a line per part.
    if (!m_strProblem.empty())
        return;
    m_strProblem = std::string("Service history: ") + pszWhat + " could not be written to " + m_strPath + " (" +
                   sqlite3_errmsg(m_pDb) + "). Check the disk; the update itself goes on.\n";
}

// The run's row is made with its first visit, so a run that never meets a unit leaves nothing
// behind, and "started" is the time of that first visit. After a failure m_llRunId stays -1 and
// the next BeginVisit tries again.
bool CServiceHistory::EnsureRun()
{
    if (m_llRunId >= 0)
        return true;
    sqlite3_stmt* pStmt = nullptr;
    if (sqlite3_prepare_v2(m_pDb, "INSERT INTO run(started, log_name) VALUES(?1, ?2)", -1, &pStmt, nullptr) != SQLITE_OK)
    {
        sqlite3_finalize(pStmt);
        return false;
    }
    BindText(pStmt, 1, FormatStarted(std::time(nullptr)));
    BindText(pStmt, 2, CUtf8::FromWindows1252(m_strLogName));
    const bool bOk = sqlite3_step(pStmt) == SQLITE_DONE;
    sqlite3_finalize(pStmt);
    if (bOk)
        m_llRunId = sqlite3_last_insert_rowid(m_pDb);
    return bOk;
}

bool CServiceHistory::BeginVisit(const std::string& strSerial, std::time_t tStarted)
{
    return BeginVisit(strSerial, std::string(), tStarted);
}

bool CServiceHistory::BeginVisit(const std::string& strSerial, const std::string& strCable, std::time_t tStarted)
{
    for (long long& llRow : m_allPartRow)
        llRow = -1;
    m_llVisitId = -1;
    if (!m_pDb)
        return false;
    if (!EnsureRun())
    {
        WriteFailed("the run");
        return false;
    }
    sqlite3_stmt* pStmt = nullptr;
    if (sqlite3_prepare_v2(m_pDb, "INSERT INTO visit(run_id, started, started_utc, unit_serial, cable) VALUES(?1, ?2, ?3, ?4, ?5)",
                           -1, &pStmt, nullptr) != SQLITE_OK)
    {
        sqlite3_finalize(pStmt);
        WriteFailed("a unit visit");
        return false;
    }
    sqlite3_bind_int64(pStmt, 1, m_llRunId);
    BindText(pStmt, 2, FormatStarted(tStarted));
    sqlite3_bind_int64(pStmt, 3, static_cast<long long>(tStarted));
    BindText(pStmt, 4, CUtf8::FromWindows1252(strSerial));
    BindText(pStmt, 5, CUtf8::FromWindows1252(strCable.substr(0, MAX_CABLE_NAME)));
    const bool bOk = sqlite3_step(pStmt) == SQLITE_DONE;
    sqlite3_finalize(pStmt);
    if (!bOk)
    {
        WriteFailed("a unit visit");
        return false;
    }
    m_llVisitId = sqlite3_last_insert_rowid(m_pDb);
    ++m_llChanges;
    return true;
}

bool CServiceHistory::Record(const CPartOutcome& outcome)
{
    // Without a stored visit there is nothing to attach the outcome to, and the part number must
    // be in range because it indexes m_allPartRow.
    if (!m_pDb || m_llVisitId < 0 || outcome.m_iPart < 0 || outcome.m_iPart >= CPartOutcome::NUM_PARTS)
        return false;
    // A reference, so the assignments at the end change the slot itself. Example for part 1:
    // WRITING finds -1, inserts a row, say 42, and keeps 42; UPDATED then changes row 42 and sets
    // the slot back to -1; a further outcome would insert a new row.
    long long& llRow = m_allPartRow[outcome.m_iPart];
    sqlite3_stmt* pStmt = llRow >= 0 ? m_pUpdatePart : m_pInsertPart;
    sqlite3_bind_int64(pStmt, 1, llRow >= 0 ? llRow : m_llVisitId);
    sqlite3_bind_int(pStmt, 2, outcome.m_iPart);
    BindText(pStmt, 3, CUtf8::FromWindows1252(outcome.m_strFromVersion));
    BindText(pStmt, 4, CUtf8::FromWindows1252(outcome.m_strToVersion));
    BindText(pStmt, 5, CPartOutcome::ResultText(outcome.m_eResult));
    BindText(pStmt, 6, CUtf8::FromWindows1252(outcome.m_strCause));
    sqlite3_bind_int64(pStmt, 7, outcome.m_llWriteMs);
    const bool bUpdate = llRow >= 0;
    // Autocommit: each row is its own transaction.
    if (RunOnce(pStmt) != SQLITE_DONE)
    {
        WriteFailed("a part's result");
        return false;
    }
    ++m_llChanges;
    // A WRITING repeated for the same part meets neither condition, so its row stays remembered. A
    // failed write returns earlier with the slot as it was, and the next outcome goes to the same
    // row.
    if (!bUpdate && outcome.m_eResult == CPartOutcome::WRITING)
        llRow = sqlite3_last_insert_rowid(m_pDb);
    else if (outcome.m_eResult != CPartOutcome::WRITING)
        llRow = -1;
    return true;
}

bool CServiceHistory::SetLogName(const std::string& strLogName)
{
    // Remembered even without an open file or a run; EnsureRun writes it when it makes the run's
    // row. Until then the result only tells whether a history is open.
    m_strLogName = strLogName;
    if (!m_pDb || m_llRunId < 0)
        return m_pDb != nullptr;
    sqlite3_stmt* pStmt = nullptr;
    if (sqlite3_prepare_v2(m_pDb, "UPDATE run SET log_name=?1 WHERE id=?2", -1, &pStmt, nullptr) != SQLITE_OK)
    {
        sqlite3_finalize(pStmt);
        WriteFailed("the log's name");
        return false;
    }
    BindText(pStmt, 1, CUtf8::FromWindows1252(strLogName));
    sqlite3_bind_int64(pStmt, 2, m_llRunId);
    const bool bOk = sqlite3_step(pStmt) == SQLITE_DONE;
    sqlite3_finalize(pStmt);
    if (!bOk)
        WriteFailed("the log's name");
    // The rows of this run show the log's name through the join, so a page has to read them again.
    ++m_llChanges;
    return bOk;
}

namespace
{
const char* const ROW_COLUMNS = "v.started, v.unit_serial, p.part, p.from_version, p.to_version, p.result, p.cause,"
                                " r.log_name, p.write_ms, v.cable";
// Inner joins: a visit without a recorded part gives no row.
const char* const ROW_JOIN = " FROM visit v JOIN part p ON p.visit_id = v.id JOIN run r ON r.id = v.run_id";
}

// The caller owns the statement and must finalize it; null means it could not be compiled. Both
// strings become part of the SQL as they are, so values belong in bound parameters.
sqlite3_stmt* CServiceHistory::PrepareRows(const std::string& strColumns, const std::string& strTail) const
{
    const std::string strSql = "SELECT " + strColumns + ROW_JOIN + strTail;
    sqlite3_stmt* pStmt = nullptr;
    if (sqlite3_prepare_v2(m_pDb, strSql.c_str(), -1, &pStmt, nullptr) != SQLITE_OK)
    {
        sqlite3_finalize(pStmt);
        return nullptr;
    }
    return pStmt;
}

void CServiceHistory::ReadRowInto(sqlite3_stmt* pStmt, CHistoryRow* pRow)
{
    pRow->m_strStarted = Column(pStmt, 0);
    pRow->m_strSerial = Column(pStmt, 1);
    pRow->m_iPart = sqlite3_column_int(pStmt, 2);
    pRow->m_strFromVersion = Column(pStmt, 3);
    pRow->m_strToVersion = Column(pStmt, 4);
    pRow->m_strResult = Column(pStmt, 5);
    pRow->m_strCause = Column(pStmt, 6);
    pRow->m_strLogName = Column(pStmt, 7);
    pRow->m_llWriteMs = sqlite3_column_int64(pStmt, 8);
    pRow->m_strCable = Column(pStmt, 9);
}

namespace
{
// Newest first follows the part_order index: no sort.
std::string FilterAndOrder(bool bNewestFirst)
{
    return std::string(" WHERE ?1 = '' OR v.unit_serial LIKE ?2 ESCAPE '\\' OR v.cable LIKE ?2 ESCAPE '\\'"
                       " ORDER BY p.visit_id ") +
           (bNewestFirst ? "DESC" : "ASC") + ", p.part, p.id";
}
}

bool CServiceHistory::ForEachRow(const std::string& strSerialFilter, bool bNewestFirst,
                                 const std::function<void(CHistoryRow&)>& onRow) const
{
    if (!m_pDb)
        return false;
    sqlite3_stmt* pStmt = PrepareRows(ROW_COLUMNS, FilterAndOrder(bNewestFirst));
    if (!pStmt)
        return false;
    BindText(pStmt, 1, strSerialFilter);
    BindText(pStmt, 2, ContainsPattern(strSerialFilter));
    // One row object serves the whole loop, so onRow must take or copy what it wants to keep. Rows
    // are handed out as they are read: when false is returned, some may already have been
    // delivered.
    CHistoryRow row;
    int iRc;
    while ((iRc = sqlite3_step(pStmt)) == SQLITE_ROW)
    {
        ReadRowInto(pStmt, &row);
        onRow(row);
    }
    sqlite3_finalize(pStmt);
    return iRc == SQLITE_DONE;
}

bool CServiceHistory::ReadRowIds(const std::string& strSerialFilter, bool bNewestFirst,
                                 std::vector<long long>* pallIds) const
{
    // Cleared before the check, so a closed history leaves an empty list and not the ids of an
    // earlier call. After a read error the list holds the ids read so far.
    pallIds->clear();
    if (!m_pDb)
        return false;
    sqlite3_stmt* pStmt = PrepareRows("p.id", FilterAndOrder(bNewestFirst));
    if (!pStmt)
        return false;
    BindText(pStmt, 1, strSerialFilter);
    BindText(pStmt, 2, ContainsPattern(strSerialFilter));
    int iRc;
    while ((iRc = sqlite3_step(pStmt)) == SQLITE_ROW)
        pallIds->push_back(sqlite3_column_int64(pStmt, 0));
    sqlite3_finalize(pStmt);
    return iRc == SQLITE_DONE;
}

bool CServiceHistory::ReadRow(long long llId, CHistoryRow* pRow) const
{
    if (!m_pDb)
        return false;
    // Compiled once and kept, as a page asks for many single rows; CloseDb finalizes it.
    if (!m_pReadRow)
        m_pReadRow = PrepareRows(ROW_COLUMNS, " WHERE p.id = ?1");
    if (!m_pReadRow)
        return false;
    sqlite3_bind_int64(m_pReadRow, 1, llId);
    const bool bFound = sqlite3_step(m_pReadRow) == SQLITE_ROW;
    if (bFound)
        ReadRowInto(m_pReadRow, pRow);
    // Needed after a hit as well: a statement left standing on its row keeps its read open and
    // would refuse the next bind. When no row has this id, *pRow stays unchanged.
    sqlite3_reset(m_pReadRow);
    return bFound;
}

// Gets the offset by comparing local and UTC fields of the same moment, dates included: 21:40:03
// against 20:40:03 gives 60 minutes and "+01:00", and a zone already past midnight still comes out
// right.
std::string CServiceHistory::FormatStarted(std::time_t tWhen)
{
    std::tm tmLocal = {};
    std::tm tmUtc = {};
#ifdef _WIN32
    localtime_s(&tmLocal, &tWhen);
    gmtime_s(&tmUtc, &tWhen);
#else
    localtime_r(&tWhen, &tmLocal);
    gmtime_r(&tWhen, &tmUtc);
#endif
    // The offset is what the local fields, read as UTC, are ahead of UTC.
    const long long llOffsetMin = (SecondsOf(tmLocal) - SecondsOf(tmUtc)) / 60;
    // Offsets stay within a day; the bound keeps the text's size known.
    const int iAbsMin = static_cast<int>((llOffsetMin < 0 ? -llOffsetMin : llOffsetMin) % (24 * 60));
    // The sign is printed separately from the absolute minutes: -210 gives '-', 210 / 60 = 3 and
    // 210 % 60 = 30, so "-03:30".
    char acText[128];
    std::snprintf(acText, sizeof(acText), "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", tmLocal.tm_year + 1900,
                  tmLocal.tm_mon + 1, tmLocal.tm_mday, tmLocal.tm_hour, tmLocal.tm_min, tmLocal.tm_sec,
                  llOffsetMin < 0 ? '-' : '+', iAbsMin / 60, iAbsMin % 60);
    return acText;
}

#ifndef VANTORIX_HISTORY_CSERVICEHISTORY_H
#define VANTORIX_HISTORY_CSERVICEHISTORY_H

#include "history/CHistoryRow.h"
#include "history/CPartOutcome.h"

#include <ctime>
#include <functional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// The service history: every unit visit the bench has seen, each part's
// versions and result, in an SQLite file. One running tool owns the file
// (an exclusive lock for as long as it is open), so a part found still
// "writing" at the next start can only be one a killed tool or a lost power
// left behind: it becomes "failed" with the cause "interrupted".
//
// Each row is written in its own transaction when its result is known; a part
// whose writing begins is stored as such first. A file that cannot be used
// never stops the tool: the store stays closed, says why in GetProblem, and
// every Record does nothing.
class CServiceHistory
{
public:
    enum Mode
    {
        MODE_TOOL,    // made when missing; a damaged file is moved aside and a new one started
        MODE_EXPORT,  // only read as it is; a missing file is an empty history
    };
    enum Status
    {
        STATUS_CLOSED,
        STATUS_OPEN,
        STATUS_DAMAGED,   // not a database (in MODE_TOOL moved aside; the new one is open)
        STATUS_NEWER,     // written by a newer tool; left untouched
        STATUS_LOCKED,    // another running tool holds it
        STATUS_UNUSABLE,  // folder or file cannot be made, or is not ours
    };

    static constexpr int SCHEMA_VERSION = 2;

    CServiceHistory();
    CServiceHistory(const CServiceHistory&) = delete;
    CServiceHistory& operator=(const CServiceHistory&) = delete;
    virtual ~CServiceHistory();

    // True when the history can be written (or, for MODE_EXPORT, read).
    bool Open(const std::string& strPath, Mode eMode);
    void Close();
    bool IsOpen() const { return m_pDb != nullptr; }
    Status GetStatus() const { return m_eStatus; }
    const std::string& GetPath() const { return m_strPath; }
    // What the operator must know about the file, in full ("\n"-ended lines),
    // or empty. Set by Open, and by a write that failed.
    const std::string& GetProblem() const { return m_strProblem; }
    // Parts of earlier runs found still "writing" at Open.
    int GetInterruptedCount() const { return m_iInterrupted; }
    // Goes up with every row written: a page that shows the history reads it
    // again only when this has moved.
    long long GetChangeCount() const { return m_llChanges; }

    // A unit found and its versions read: the visit that the next outcomes
    // belong to. strSerial is the Handset's serial as the unit reports it,
    // strCable the port it answered on ("COM4"; at most 256 bytes are kept).
    bool BeginVisit(const std::string& strSerial, const std::string& strCable,
                    std::time_t tStarted = std::time(nullptr));
    // A visit with no cable named.
    bool BeginVisit(const std::string& strSerial, std::time_t tStarted = std::time(nullptr));
    // One part's outcome in the current visit. A part stored as WRITING is
    // given its result in the same row; anything else is a new row.
    bool Record(const CPartOutcome& outcome);
    // The name of this run's log (on the server, or the kept one); may come
    // at any time, and replaces an earlier one.
    bool SetLogName(const std::string& strLogName);

    // Rows whose serial or cable contains strSerialFilter (any case; empty: all),
    // oldest or newest visit first, parts in their numbers' order within a
    // visit. onRow may take the row's texts (the next row refills them).
    // False when the file could not be read to its end.
    bool ForEachRow(const std::string& strSerialFilter, bool bNewestFirst,
                    const std::function<void(CHistoryRow&)>& onRow) const;

    // The page's way through a long history: the ids of the rows, in the
    // order and with the filter of ForEachRow, and one row by its id, read
    // only when it is shown. False when the file could not be read.
    bool ReadRowIds(const std::string& strSerialFilter, bool bNewestFirst, std::vector<long long>* pallIds) const;
    bool ReadRow(long long llId, CHistoryRow* pRow) const;

    // "2026-12-15T21:40:03+01:00": local time with its offset from UTC.
    static std::string FormatStarted(std::time_t tWhen);

private:
    // The statement of a row query: the columns ReadRowInto takes, then strTail.
    sqlite3_stmt* PrepareRows(const std::string& strColumns, const std::string& strTail) const;
    static void ReadRowInto(sqlite3_stmt* pStmt, CHistoryRow* pRow);
    bool OpenFile(Mode eMode);
    bool Exec(const char* pszSql);
    bool Prepare();
    bool EnsureRun();
    void WriteFailed(const char* pszWhat);
    void Fail(Status eStatus, const std::string& strProblem);
    void CloseDb();

    sqlite3* m_pDb;
    Status m_eStatus;
    std::string m_strPath;
    std::string m_strProblem;
    int m_iInterrupted;
    long long m_llChanges;
    long long m_llRunId;       // -1 until the first visit of the run
    long long m_llVisitId;     // -1 before the first visit
    long long m_allPartRow[CPartOutcome::NUM_PARTS];  // row of a part being written in the visit, -1 none
    std::string m_strLogName;
    sqlite3_stmt* m_pInsertPart;
    sqlite3_stmt* m_pUpdatePart;
    mutable sqlite3_stmt* m_pReadRow;  // prepared at its first use
};

#endif

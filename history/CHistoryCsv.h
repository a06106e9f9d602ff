#ifndef VANTORIX_HISTORY_CHISTORYCSV_H
#define VANTORIX_HISTORY_CHISTORYCSV_H

#include "history/CHistoryRow.h"

#include <cstddef>
#include <ostream>
#include <string>

class CServiceHistory;

// The service history as CSV (RFC 4180: CRLF line ends, a field quoted when
// it holds a comma, a quote or a line end, its quotes doubled), UTF-8, one
// row per part per visit, oldest first. A cell that begins with "=", "+",
// "-", "@", a tab or a carriage return gets a leading "'", so that a
// spreadsheet shows it as text and never runs it as a formula (a serial
// number "=HYPERLINK(...)" comes from the unit, not from us). The cable
// the unit answered on comes last, after the columns of the versions before
// it, so that a sheet that reads them by position reads them as before;
// visits recorded before the cable's column have none.
class CHistoryCsv
{
public:
    static const char* const HEADER;

    virtual ~CHistoryCsv() = default;

    static std::string Line(const CHistoryRow& row);
    // The header and every row; false when the history could not be read
    // to its end or the stream failed. *puRows (if given): the rows written.
    static bool Write(const CServiceHistory& history, std::ostream& out, size_t* puRows = nullptr);

    // The command line's export: the history at strHistoryPath into strOutFile
    // ("-" for standard output). Returns the process's exit code: 0 written,
    // 1 the history could not be read (cause in *pstrError), 2 the output
    // could not be written.
    static int Export(const std::string& strHistoryPath, const std::string& strOutFile, std::ostream& stdOut,
                      std::string* pstrError);

    // Writes the CSV into the file strPath: opened without following a
    // final symbolic link (O_NOFOLLOW; on Windows no reparse point), and
    // only a regular file of the user's own with one name is replaced.
    // RESULT_WRITTEN, or the result with the cause (path and fix) in
    // *pstrCause. *puRows (if given): the rows written.
    enum
    {
        RESULT_WRITTEN = 0,
        RESULT_HISTORY_UNREADABLE = 1,
        RESULT_NOT_WRITTEN = 2
    };
    static int WriteFile(const CServiceHistory& history, const std::string& strPath, std::string* pstrCause,
                         size_t* puRows = nullptr);
    // The field as it goes into a line: guarded and quoted.
    static std::string Field(const std::string& strField);

private:
    static void AppendField(std::string* pstrLine, const std::string& strField);
};

#endif

#ifndef VANTORIX_HISTORY_CHISTORYCSV_H
#define VANTORIX_HISTORY_CHISTORYCSV_H

#include "history/CHistoryRow.h"

#include <cstddef>
#include <ostream>
#include <string>

class CServiceHistory;

// The service history as CSV (RFC 4180: CRLF line ends, a field quoted when
// it holds a comma, a quote or a line end, its quotes doubled), UTF-8, one
// row per part per visit, oldest first.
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

private:
    static void AppendField(std::string* pstrLine, const std::string& strField);
};

#endif

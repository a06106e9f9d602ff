/*
 * Turns the service history into CSV, on standard output or in a file. Each row passes through
 * Line, where AppendField guards and quotes every field, and Write streams the header and the
 * rows. For a file, WriteFile opens the target, checks it, and only then empties it and runs Write
 * over a CTargetBuffer, which collects bytes and remembers a failed write. That memory lets
 * WriteFile tell a history that could not be read from an output that could not be written.
 */
#include "history/CHistoryCsv.h"

#include "history/CPartOutcome.h"
#include "output/CFilePath.h"
#include "history/CServiceHistory.h"

#include <cerrno>
#include <cstring>
#include <streambuf>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// The names stand in the order in which Line appends the fields; change both together, and add new
// columns at the end.
const char* const CHistoryCsv::HEADER = "started,unit_serial,part,from_version,to_version,result,cause,log_name,cable\r\n";

void CHistoryCsv::AppendField(std::string* pstrLine, const std::string& strField)
{
    // A spreadsheet takes a cell beginning with one of these as a formula.
    const bool bGuard = !strField.empty() && std::strchr("=+-@\t\r", strField[0]) != nullptr;
    // A field without a separator, quote or line end goes out bare, guarded if need be: =A1
    // becomes '=A1. The guard goes inside the quotes otherwise: -1,5 becomes "'-1,5".
    if (strField.find_first_of(",\"\r\n") == std::string::npos)
    {
        if (bGuard)
            *pstrLine += '\'';
        *pstrLine += strField;
        return;
    }
    *pstrLine += '"';
    if (bGuard)
        *pstrLine += '\'';
    for (char c : strField)
    {
        // An inner quote is written twice: a"b becomes "a""b".
        if (c == '"')
            *pstrLine += '"';
        *pstrLine += c;
    }
    *pstrLine += '"';
}

std::string CHistoryCsv::Field(const std::string& strField)
{
    std::string strLine;
    AppendField(&strLine, strField);
    return strLine;
}

std::string CHistoryCsv::Line(const CHistoryRow& row)
{
    std::string strLine;
    AppendField(&strLine, row.m_strStarted);
    strLine += ',';
    AppendField(&strLine, row.m_strSerial);
    strLine += ',';
    AppendField(&strLine, CPartOutcome::PartName(row.m_iPart));
    strLine += ',';
    AppendField(&strLine, row.m_strFromVersion);
    strLine += ',';
    AppendField(&strLine, row.m_strToVersion);
    strLine += ',';
    AppendField(&strLine, row.m_strResult);
    strLine += ',';
    AppendField(&strLine, row.m_strCause);
    strLine += ',';
    AppendField(&strLine, row.m_strLogName);
    strLine += ',';
    AppendField(&strLine, row.m_strCable);
    strLine += "\r\n";
    return strLine;
}

// An empty history still gives the header line, and *puRows is set on failure too.
bool CHistoryCsv::Write(const CServiceHistory& history, std::ostream& out, size_t* puRows)
{
    out << HEADER;
    size_t uRows = 0;
    const bool bRead = history.ForEachRow(std::string(), false, [&out, &uRows](CHistoryRow& row) {
        out << Line(row);
        ++uRows;
    });
    // Pushes out what CTargetBuffer still holds, which its destructor would not do, and lets
    // good() below see a failure of that last write.
    out.flush();
    if (puRows)
        *puRows = uRows;
    return bRead && out.good();
}

int CHistoryCsv::Export(const std::string& strHistoryPath, const std::string& strOutFile, std::ostream& stdOut,
                        std::string* pstrError)
{
    CServiceHistory history;
    // Exit code 1 stands for a history that does not open; failures after this point give 2.
    if (!history.Open(strHistoryPath, CServiceHistory::MODE_EXPORT))
    {
        *pstrError = history.GetProblem();
        return 1;
    }
    if (strOutFile == "-")
    {
        if (!Write(history, stdOut))
        {
            *pstrError = "Service history not exported: standard output could not be written, or " + strHistoryPath +
                         " could not be read to its end.\n";
            return 2;
        }
        return 0;
    }
    std::string strCause;
    const int iResult = WriteFile(history, strOutFile, &strCause);
    if (iResult != RESULT_WRITTEN)
        *pstrError = "Service history not exported: " + strCause + "\n";
    return iResult == RESULT_WRITTEN ? 0 : 2;
}

namespace
{
// The stream's bytes go to the file opened here, in pieces.
class CTargetBuffer : public std::streambuf
{
public:
#ifdef _WIN32
    // The handle stays the caller's: WriteFile closes it after the last flush.
    explicit CTargetBuffer(HANDLE hFile) : m_hFile(hFile) {}
#else
    explicit CTargetBuffer(int iFd) : m_iFd(iFd) {}
#endif
    bool Failed() const { return m_bFailed; }

protected:
    // No put area is ever set, so each single character arrives here; eof carries no character and
    // only has to be answered with something other than eof.
    int_type overflow(int_type c) override
    {
        if (c != traits_type::eof())
        {
            m_strPending += static_cast<char>(c);
            if (m_strPending.size() >= CHUNK && !Flush())
                return traits_type::eof();
        }
        return traits_type::not_eof(c);
    }
    // A block is taken whole, so the pending text may pass CHUNK before it is flushed. From empty,
    // 655 lines of 100 bytes (65500) wait, and the 656th (65600, over 65536) triggers the write.
    std::streamsize xsputn(const char* pData, std::streamsize iCount) override
    {
        m_strPending.append(pData, static_cast<size_t>(iCount));
        if (m_strPending.size() >= CHUNK && !Flush())
            return 0;
        return iCount;
    }
    // Called by the stream's flush(); -1 makes the stream set its bad bit.
    int sync() override { return Flush() ? 0 : -1; }

private:
    static const size_t CHUNK = 64 * 1024;
    bool Flush()
    {
        // One write may take only part of the data, so uDone marks where the next one resumes.
        size_t uDone = 0;
        while (!m_bFailed && uDone < m_strPending.size())
        {
#ifdef _WIN32
            DWORD dwWritten = 0;
            if (!::WriteFile(m_hFile, m_strPending.data() + uDone, DWORD(m_strPending.size() - uDone), &dwWritten,
                             nullptr) ||
                dwWritten == 0)
                m_bFailed = true;
            uDone += dwWritten;
#else
            const ssize_t iWritten = write(m_iFd, m_strPending.data() + uDone, m_strPending.size() - uDone);
            // A signal interrupted the call before any byte was written, so the same piece is
            // tried again.
            if (iWritten < 0 && errno == EINTR)
                continue;
            // Zero bytes written counts as failure too, otherwise the loop might never end.
            if (iWritten <= 0)
                m_bFailed = true;
            else
                uDone += static_cast<size_t>(iWritten);
#endif
        }
        // Cleared after a failure as well, so the text does not pile up while Write runs on to the
        // last row.
        m_strPending.clear();
        return !m_bFailed;
    }
#ifdef _WIN32
    HANDLE m_hFile;
#else
    int m_iFd;
#endif
    std::string m_strPending;
    // Never reset: after one failed write, later flushes write nothing and report failure.
    bool m_bFailed = false;
};
}

// The order matters: open without emptying, check the opened file, empty it, write, close, and
// only then judge the result.
int CHistoryCsv::WriteFile(const CServiceHistory& history, const std::string& strPath, std::string* pstrCause,
                           size_t* puRows)
{
    const std::string strFix = " Choose a file name of your own in a folder you may write to.";
#ifdef _WIN32
    // The link itself is opened, never what it points to.
    const HANDLE hFile = CreateFileW(CFilePath::Native(strPath).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
    {
        *pstrCause = strPath + " could not be made (Windows error " + std::to_string(GetLastError()) + ")." + strFix;
        return RESULT_NOT_WRITTEN;
    }
    BY_HANDLE_FILE_INFORMATION info = {};
    std::string strRefusal;
    // The checks ask the open handle, not the path, so they hold for the very file that will be
    // written.
    if (GetFileType(hFile) != FILE_TYPE_DISK || !GetFileInformationByHandle(hFile, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        strRefusal = " is not a regular file: nothing was written.";
    else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        strRefusal = " is a link (a reparse point): nothing was written; an export never follows a link.";
    else if (info.nNumberOfLinks > 1)
        strRefusal = " has more than one name (a hard link): nothing was written.";
    // OPEN_ALWAYS left existing contents in place, and SetEndOfFile at position 0 drops them. It
    // runs only when there is no refusal, so a refused file keeps its contents.
    if (!strRefusal.empty() || !SetEndOfFile(hFile))
    {
        CloseHandle(hFile);
        *pstrCause = strPath + (strRefusal.empty() ? " could not be emptied." : strRefusal) + strFix;
        return RESULT_NOT_WRITTEN;
    }
    CTargetBuffer buffer(hFile);
#else
    // No final symbolic link is followed (another user's link in a shared
    // folder would steer the export into one of the user's files), nothing
    // is emptied before it is known to be the user's own regular file.
    const int iFd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    // O_NOFOLLOW makes a final symbolic link fail with ELOOP, and O_NONBLOCK keeps the open from
    // waiting on a named pipe that nobody reads.
    if (iFd < 0)
    {
        *pstrCause = errno == ELOOP ? strPath + " is a symbolic link: nothing was written; an export never follows a link."
                                    : strPath + " could not be made (" + std::strerror(errno) + ").";
        *pstrCause += strFix;
        return RESULT_NOT_WRITTEN;
    }
    struct stat st = {};
    std::string strRefusal;
    // fstat looks at the open descriptor, so swapping the path afterwards does not change which
    // file was checked.
    if (fstat(iFd, &st) != 0 || !S_ISREG(st.st_mode))
        strRefusal = " is not a regular file: nothing was written.";
    else if (st.st_uid != geteuid())
        strRefusal = " belongs to another user (uid " + std::to_string(st.st_uid) + "): nothing was written.";
    else if (st.st_nlink > 1)
        strRefusal = " has more than one name (a hard link): nothing was written.";
    // ftruncate is reached only without a refusal; an empty strRefusal inside the branch therefore
    // means that the emptying failed.
    if (!strRefusal.empty() || ftruncate(iFd, 0) != 0)
    {
        close(iFd);
        *pstrCause = strPath + (strRefusal.empty() ? " could not be emptied." : strRefusal) + strFix;
        return RESULT_NOT_WRITTEN;
    }
    CTargetBuffer buffer(iFd);
#endif
    std::ostream out(&buffer);
    const bool bWritten = Write(history, out, puRows);
#ifdef _WIN32
    const bool bClosed = CloseHandle(hFile) != 0;
#else
    // close can report a write error that the earlier writes did not, so its result counts towards
    // success.
    const bool bClosed = close(iFd) == 0;
#endif
    // Write failed although the buffer took every byte, so the reading side is to blame. This is
    // tested first, because the next test would blame the disk.
    if (!history.IsOpen() || (!bWritten && !buffer.Failed()))
    {
        *pstrCause = "the service history could not be read to its end.";
        return RESULT_HISTORY_UNREADABLE;
    }
    if (!bWritten || !bClosed)
    {
        *pstrCause = strPath + " could not be written in full. Check the disk.";
        return RESULT_NOT_WRITTEN;
    }
    return RESULT_WRITTEN;
}

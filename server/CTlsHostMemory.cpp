/*
 * Keeps a set of host keys in memory, backed by a text file that grows by appending. Load comes
 * first: it sets the path and either fills the set or, when the file is not believed, raises a
 * flag that makes Knows say yes to each host. Remember adds to the set and then to the file. Names
 * go through Key both when stored and when looked up, so case and port make no difference. The
 * file is judged through the opened handle, before its content is read or a line is written.
 */
#include "server/CTlsHostMemory.h"

#include "output/CFilePath.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
const char* const FILE_NAME = "tls-hosts.txt";
// A host name is at most 253 characters; a line past that is not one.
const size_t MAX_LINE = 256;

#ifdef _WIN32
// Opened without following a reparse point (a link put in the file's place).
HANDLE OpenList(const std::string& strPath, bool bWrite)
{
    // Appending asks for FILE_APPEND_DATA alone, so existing lines cannot be overwritten through
    // this handle, and OPEN_ALWAYS creates the list for the first host. Reading uses
    // OPEN_EXISTING, so a missing list comes back as an error that Load can tell from the others.
    return CreateFileW(CFilePath::Native(strPath).c_str(), bWrite ? FILE_APPEND_DATA : GENERIC_READ,
                       FILE_SHARE_READ, nullptr, bWrite ? OPEN_ALWAYS : OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool IsPlainFile(HANDLE hFile)
{
    BY_HANDLE_FILE_INFORMATION info = {};
    // A link opened with FILE_FLAG_OPEN_REPARSE_POINT opens as itself instead of failing; this
    // attribute test is what turns it away.
    return GetFileType(hFile) == FILE_TYPE_DISK && GetFileInformationByHandle(hFile, &info) &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}
#else
// The file as opened must be the user's own regular file that nobody else
// may change, in a folder of the user's own that nobody else may change.
std::string Distrust(int iFd, const std::string& strPath)
{
    struct stat st = {};
    if (fstat(iFd, &st) != 0 || !S_ISREG(st.st_mode))
        return strPath + " is not a regular file";
    if (st.st_uid != geteuid())
        return strPath + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    // 022 is write permission for group and others: mode 0644 passes, 0664 has 020 set and is
    // refused.
    if ((st.st_mode & 022) != 0)
        return strPath + " can be changed by other users";
    // Whoever may write in the folder can replace the file whatever its own mode, so the folder
    // has to pass the same tests.
    struct stat folder = {};
    const std::string strFolder = CFilePath::FolderOf(strPath);
    if (stat(strFolder.c_str(), &folder) != 0 || folder.st_uid != geteuid() || (folder.st_mode & 022) != 0)
        return "its folder " + strFolder + " is not the user's own or can be changed by other users";
    return std::string();
}
#endif
}

CTlsHostMemory::CTlsHostMemory()
    : m_bAll(false)
{
}

CTlsHostMemory::~CTlsHostMemory() = default;

std::string CTlsHostMemory::DefaultPath()
{
    return CFilePath::DataFile(FILE_NAME);
}

std::string CTlsHostMemory::Key(const std::string& strHost)
{
    std::string strName = strHost;
    // "[v6]:port" and "name:port" lose the port; a bare v6 address in brackets stays whole.
    const size_t uBracket = strName.rfind(']');
    // "Host:21" has one colon, so it becomes "host". In "[::1]:990" the last colon (5) lies behind
    // the bracket (4) but is not the first, so the second branch cuts it to "[::1]". "::1" has
    // several colons and no bracket and is left whole.
    const size_t uColon = strName.rfind(':');
    if (uColon != std::string::npos && (uBracket == std::string::npos || uColon > uBracket) &&
        strName.find(':') == uColon)
        strName.erase(uColon);
    else if (uBracket != std::string::npos && uColon != std::string::npos && uColon > uBracket)
        strName.erase(uColon);
    for (char& c : strName)
    {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return strName;
}

bool CTlsHostMemory::Load(const std::string& strPath)
{
    // The path is kept even when there is no file yet, because Remember creates it there.
    m_strPath = strPath;
    m_strProblem.clear();
    m_setHosts.clear();
    m_bAll = false;
    std::string strText;
    bool bBelieved = true;
#ifdef _WIN32
    const HANDLE hFile = OpenList(strPath, false);
    if (hFile == INVALID_HANDLE_VALUE)
    {
        const DWORD dwError = GetLastError();
        if (dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND)
            return true;
        m_strProblem = strPath + " cannot be read (Windows error " + std::to_string(dwError) + ")";
        bBelieved = false;
    }
    else
    {
        if (!IsPlainFile(hFile))
        {
            m_strProblem = strPath + " is not a regular file";
            bBelieved = false;
        }
        char acBuffer[4096];
        DWORD dwRead = 0;
        while (bBelieved && ReadFile(hFile, acBuffer, sizeof(acBuffer), &dwRead, nullptr) && dwRead > 0)
        {
            strText.append(acBuffer, dwRead);
            if (strText.size() > MAX_FILE_BYTES)
                break;
        }
        CloseHandle(hFile);
    }
#else
    // O_NOFOLLOW makes a link in the file's place fail to open, and O_NONBLOCK keeps the open from
    // waiting for a writer when the path is a FIFO; Distrust then refuses that as not regular.
    const int iFd = open(strPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (iFd < 0)
    {
        if (errno == ENOENT)
            return true;
        m_strProblem = strPath + " cannot be read (" + std::strerror(errno) + ")";
        bBelieved = false;
    }
    else
    {
        m_strProblem = Distrust(iFd, strPath);
        bBelieved = m_strProblem.empty();
        char acBuffer[4096];
        while (bBelieved)
        {
            const ssize_t iCount = read(iFd, acBuffer, sizeof(acBuffer));
            if (iCount < 0 && errno == EINTR)
                continue;
            if (iCount <= 0)
                break;
            strText.append(acBuffer, static_cast<size_t>(iCount));
            if (strText.size() > MAX_FILE_BYTES)
                break;
        }
        close(iFd);
    }
#endif
    // The loops stop after the first buffer that passes the limit, so the text is at most 4096
    // bytes over it here: 65536 bytes are accepted, 65537 are not.
    if (bBelieved && strText.size() > MAX_FILE_BYTES)
    {
        m_strProblem = strPath + " is larger than " + std::to_string(MAX_FILE_BYTES / 1024) + " KiB";
        bBelieved = false;
    }
    if (!bBelieved)
    {
        m_bAll = true;
        return false;
    }
    size_t uStart = 0;
    while (uStart < strText.size())
    {
        // A last line without a line feed still counts: in "a\nb" the second search fails, uEnd
        // becomes 3 and uStart 4, which ends the loop.
        size_t uEnd = strText.find('\n', uStart);
        if (uEnd == std::string::npos)
            uEnd = strText.size();
        std::string strLine = strText.substr(uStart, uEnd - uStart);
        uStart = uEnd + 1;
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        if (!strLine.empty() && strLine.size() <= MAX_LINE)
            m_setHosts.insert(Key(strLine));
    }
    return true;
}

bool CTlsHostMemory::Knows(const std::string& strHost) const
{
    return m_bAll || m_setHosts.count(Key(strHost)) != 0;
}

bool CTlsHostMemory::Remember(const std::string& strHost)
{
    const std::string strKey = Key(strHost);
    // A line feed inside the name would come back as two hosts at the next Load.
    if (strKey.empty() || strKey.size() > MAX_LINE || strKey.find('\n') != std::string::npos)
        return false;
    // The insert runs first, so the host is known for this run even if the file cannot be written.
    // Nothing is appended for a host already in the set, or while the file is not believed.
    if (!m_setHosts.insert(strKey).second || m_bAll || m_strPath.empty())
        return true;
    const std::string strLine = strKey + "\n";
#ifdef _WIN32
    CreateDirectoryW(CFilePath::Native(CFilePath::FolderOf(m_strPath)).c_str(), nullptr);
    const HANDLE hFile = OpenList(m_strPath, true);
    if (hFile == INVALID_HANDLE_VALUE)
    {
        m_strProblem = m_strPath + " cannot be written (Windows error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    DWORD dwWritten = 0;
    const bool bOk = IsPlainFile(hFile) && WriteFile(hFile, strLine.data(), DWORD(strLine.size()), &dwWritten, nullptr) &&
                     dwWritten == strLine.size();
    CloseHandle(hFile);
#else
    const std::string strFolder = CFilePath::FolderOf(m_strPath);
    struct stat st = {};
    if (stat(strFolder.c_str(), &st) != 0)
    {
        // Parents as the XDG rule makes them; only the last must be ours.
        const std::string strParent = CFilePath::FolderOf(strFolder);
        if (stat(strParent.c_str(), &st) != 0)
            mkdir(strParent.c_str(), 0700);
        mkdir(strFolder.c_str(), 0700);
    }
    const int iFd = open(m_strPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (iFd < 0)
    {
        m_strProblem = m_strPath + " cannot be written (" + std::strerror(errno) + ")";
        return false;
    }
    m_strProblem = Distrust(iFd, m_strPath);
    bool bOk = m_strProblem.empty();
    if (bOk)
        bOk = write(iFd, strLine.data(), strLine.size()) == static_cast<ssize_t>(strLine.size());
    close(iFd);
#endif
    if (!bOk && m_strProblem.empty())
        m_strProblem = m_strPath + " cannot be written";
    return bOk;
}

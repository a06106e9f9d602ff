#include "output/CLogFile.h"

#include "link/CClock.h"
#include "output/CFilePath.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
const char* const KEPT_PREFIX = "Log_unsent_";
const char* const KEPT_SUFFIX = ".txt";
const int MAX_NAME_TRIES = 1000;
const size_t MAX_CABLE_TAG = 16;
const size_t STAMP_DIGITS_DATE = 8;
const size_t STAMP_DIGITS_TIME = 6;

// Which file it is, and how many names (hard links) it has.
struct FileIdentity
{
    unsigned long long ullDevice = 0;
    unsigned long long ullFile = 0;
    unsigned long long ullNames = 0;
};

// The platform's file calls, in one place.
#ifdef _WIN32
int OpenNew(const std::string& strPath)
{
    return _wopen(CFilePath::Native(strPath).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_APPEND | _O_BINARY,
                  _S_IREAD | _S_IWRITE);
}
int OpenExisting(const std::string& strPath)
{
    return _wopen(CFilePath::Native(strPath).c_str(), _O_RDWR | _O_BINARY);
}
bool Lock(int iFd)
{
    // A lock of the whole file, as far as it may ever grow; another run's
    // attempt fails at once instead of waiting.
    const HANDLE hFile = reinterpret_cast<HANDLE>(_get_osfhandle(iFd));
    if (hFile == INVALID_HANDLE_VALUE)
        return false;
    OVERLAPPED overlapped = {};
    return LockFileEx(hFile, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &overlapped) != 0;
}
// Windows keeps no owner rule of its own for these files: the user's data
// folder is private by its access list.
bool IsOwnFile(int iFd)
{
    struct _stati64 status = {};
    return _fstati64(iFd, &status) == 0 && (status.st_mode & _S_IFREG) != 0;
}
// Which file a handle is (volume and file index) and how many names it has.
bool IdentityOfHandle(HANDLE hFile, FileIdentity* pIdentity)
{
    BY_HANDLE_FILE_INFORMATION info = {};
    if (hFile == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(hFile, &info))
        return false;
    pIdentity->ullDevice = info.dwVolumeSerialNumber;
    pIdentity->ullFile = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    pIdentity->ullNames = info.nNumberOfLinks;
    return true;
}
bool IdentityOf(int iFd, FileIdentity* pIdentity)
{
    return IdentityOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(iFd)), pIdentity);
}
bool IdentityOfPath(const std::string& strPath, FileIdentity* pIdentity)
{
    // Opened for its attributes alone, whoever else holds it.
    const HANDLE hFile = CreateFileW(CFilePath::Native(strPath).c_str(), 0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return false;
    const bool bKnown = IdentityOfHandle(hFile, pIdentity);
    CloseHandle(hFile);
    return bKnown;
}
long long FileSize(int iFd)
{
    struct _stati64 status = {};
    return _fstati64(iFd, &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}
bool IsOwnEntry(const std::string& strPath)
{
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(CFilePath::Native(strPath), error));
}
long WriteSome(int iFd, const char* pData, size_t uSize)
{
    return _write(iFd, pData, static_cast<unsigned>(uSize));
}
long ReadSome(int iFd, char* pData, size_t uSize)
{
    return _read(iFd, pData, static_cast<unsigned>(uSize));
}
bool Sync(int iFd)
{
    return _commit(iFd) == 0;
}
bool Truncate(int iFd)
{
    return _chsize(iFd, 0) == 0 && _lseek(iFd, 0, SEEK_SET) == 0;
}
bool Rewind(int iFd)
{
    return _lseek(iFd, 0, SEEK_SET) == 0;
}
void CloseFd(int iFd)
{
    _close(iFd);
}
std::string CheckFolderRights(const std::string& strDirectory)
{
    std::error_code error;
    if (!std::filesystem::is_directory(CFilePath::Native(strDirectory), error))
        return "The log folder " + CFilePath::Shown(strDirectory) + " is not a folder: no log is kept there. Fix: remove it.";
    return "";
}
#else
int OpenNew(const std::string& strPath)
{
    return open(strPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, S_IRUSR | S_IWUSR);
}
int OpenExisting(const std::string& strPath)
{
    // Without waiting: a FIFO planted under a kept name must not hold the start.
    return open(strPath.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
}
bool Lock(int iFd)
{
    return flock(iFd, LOCK_EX | LOCK_NB) == 0;
}
long WriteSome(int iFd, const char* pData, size_t uSize)
{
    return write(iFd, pData, uSize);
}
long ReadSome(int iFd, char* pData, size_t uSize)
{
    return read(iFd, pData, uSize);
}
bool Sync(int iFd)
{
    return fdatasync(iFd) == 0;
}
bool Truncate(int iFd)
{
    return ftruncate(iFd, 0) == 0;
}
bool Rewind(int iFd)
{
    return lseek(iFd, 0, SEEK_SET) == 0;
}
void CloseFd(int iFd)
{
    close(iFd);
}
bool IsOwnFile(int iFd)
{
    struct stat status = {};
    return fstat(iFd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid();
}
bool IdentityOf(int iFd, FileIdentity* pIdentity)
{
    struct stat status = {};
    if (fstat(iFd, &status) != 0)
        return false;
    pIdentity->ullDevice = static_cast<unsigned long long>(status.st_dev);
    pIdentity->ullFile = static_cast<unsigned long long>(status.st_ino);
    pIdentity->ullNames = static_cast<unsigned long long>(status.st_nlink);
    return true;
}
bool IdentityOfPath(const std::string& strPath, FileIdentity* pIdentity)
{
    struct stat status = {};
    if (stat(strPath.c_str(), &status) != 0)
        return false;
    pIdentity->ullDevice = static_cast<unsigned long long>(status.st_dev);
    pIdentity->ullFile = static_cast<unsigned long long>(status.st_ino);
    pIdentity->ullNames = static_cast<unsigned long long>(status.st_nlink);
    return true;
}
long long FileSize(int iFd)
{
    struct stat status = {};
    return fstat(iFd, &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}
bool IsOwnEntry(const std::string& strPath)
{
    struct stat status = {};
    return lstat(strPath.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid();
}
std::string OctalMode(unsigned uMode)
{
    char acMode[16];
    std::snprintf(acMode, sizeof(acMode), "%04o", uMode & 07777u);
    return acMode;
}
// The folder must be the user's own and closed to everyone else: whoever
// may write there may plant a "log" that the tool would send under the
// user's account.
std::string CheckFolderRights(const std::string& strDirectory)
{
    struct stat status = {};
    if (stat(strDirectory.c_str(), &status) != 0)
        return "The log folder " + CFilePath::Shown(strDirectory) + " cannot be used (" + std::strerror(errno) + "): no log is kept on this PC.";
    if (!S_ISDIR(status.st_mode))
        return "The log folder " + CFilePath::Shown(strDirectory) + " is not a folder: no log is kept on this PC. Fix: remove it.";
    if (status.st_uid != geteuid())
        return "The log folder " + CFilePath::Shown(strDirectory) + " belongs to another user (uid " + std::to_string(status.st_uid) +
               "): no log is kept there nor sent from it. Fix: remove it (as its owner or root), the tool makes its own.";
    if ((status.st_mode & 077) != 0 && chmod(strDirectory.c_str(), S_IRWXU) != 0)
        return "The log folder " + CFilePath::Shown(strDirectory) + " can be used by other users (mode " + OctalMode(status.st_mode) +
               ") and cannot be made private: no log is kept there nor sent from it. Fix: chmod 700 " + CFilePath::Shown(strDirectory);
    return "";
}
#endif

std::string Stamp()
{
    // Local time of the PC's clock: List orders by this stamp and not by the file's own times, so
    // a clock set back also changes the order.
    const std::time_t tNow = std::time(nullptr);
    std::tm tmNow = {};
#ifdef _WIN32
    localtime_s(&tmNow, &tNow);
#else
    localtime_r(&tNow, &tmNow);
#endif
    char acStamp[32];
    if (std::strftime(acStamp, sizeof(acStamp), "%Y%m%d-%H%M%S", &tmNow) == 0)
        return "0";
    return acStamp;
}

// A sync costs a few milliseconds; lines are handed to the disk at most this often.
const long long SYNC_EVERY_MS = 1000;

bool AllDigits(const std::string& strText, size_t uStart, size_t uCount)
{
    // Makes the function usable on a text of any length: a range that runs past the end is simply
    // not all digits.
    if (uStart + uCount > strText.size())
        return false;
    for (size_t u = uStart; u < uStart + uCount; ++u)
        if (strText[u] < '0' || strText[u] > '9')
            return false;
    return true;
}
}

std::string CLogFile::CableTag(const std::string& strCable)
{
    std::string strTag;
    for (char c : strCable)
        if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) && strTag.size() < MAX_CABLE_TAG)
            strTag += c;
    return strTag;
}

std::string CLogFile::KeptNameKey(const std::string& strName)
{
    const std::string strPrefix = KEPT_PREFIX;
    const std::string strSuffix = KEPT_SUFFIX;
    const size_t uStamp = strPrefix.size();
    const size_t uDash = uStamp + STAMP_DIGITS_DATE;
    const size_t uAfter = uDash + 1 + STAMP_DIGITS_TIME;
    if (strName.size() < uAfter + strSuffix.size() || strName.compare(0, strPrefix.size(), strPrefix) != 0 ||
        !AllDigits(strName, uStamp, STAMP_DIGITS_DATE) || strName[uDash] != '-' ||
        !AllDigits(strName, uDash + 1, STAMP_DIGITS_TIME) ||
        strName.compare(strName.size() - strSuffix.size(), strSuffix.size(), strSuffix) != 0)
        return "";
    const std::string strStamp = strName.substr(uStamp, STAMP_DIGITS_DATE) + strName.substr(uDash + 1, STAMP_DIGITS_TIME);
    // After the time: "_<n>" when the name was taken in that second, then
    // "-<cable>" when the log is one cable's.
    std::string strRest = strName.substr(uAfter, strName.size() - strSuffix.size() - uAfter);
    std::string strTag;
    const size_t uTag = strRest.find('-');
    if (uTag != std::string::npos)
    {
        strTag = strRest.substr(uTag + 1);
        strRest.resize(uTag);
        if (strTag.empty() || CableTag(strTag) != strTag)
            return "";
    }
    // The first file of a second has no number; the next ones _2, _3, ...
    int iNumber = 1;
    if (!strRest.empty())
    {
        const size_t uDigits = strRest.size() - 1;
        if (strRest[0] != '_' || uDigits == 0 || uDigits > 4 || strRest[1] == '0' || !AllDigits(strRest, 1, uDigits))
            return "";
        iNumber = std::stoi(strRest.substr(1));
        if (iNumber < 2 || iNumber > MAX_NAME_TRIES)
            return "";
    }
    char acNumber[16];
    std::snprintf(acNumber, sizeof(acNumber), "%010d", iNumber);
    return strStamp + acNumber + (strTag.empty() ? std::string() : "-" + strTag);
}

CLogFile::CLogFile()
    : m_iFd(-1),
      m_bUnsynced(false),
      m_llSyncedMs(-1),
      m_bEndsInCr(false)
{
}

CLogFile::~CLogFile()
{
    Close();
}

void CLogFile::Close()
{
    if (m_iFd >= 0)
    {
        if (m_bUnsynced)
            Sync(m_iFd);
        CloseFd(m_iFd);
    }
    m_iFd = -1;
    m_bUnsynced = false;
    m_llSyncedMs = -1;
    m_bEndsInCr = false;
}

std::string CLogFile::CheckFolder(const std::string& strDirectory, bool bMake)
{
    std::error_code error;
    const std::filesystem::path folder = CFilePath::Native(strDirectory);
    // symlink_status also counts a dangling link as present, so nothing is made in its place and
    // CheckFolderRights reports it.
    if (bMake && !std::filesystem::exists(std::filesystem::symlink_status(folder, error)))
    {
        // Missing parents get the system's default rights; only the last folder is made private,
        // and from its first moment. Failures here are not looked at, because CheckFolderRights
        // then finds the folder missing and gives the cause.
        if (folder.has_parent_path())
            std::filesystem::create_directories(folder.parent_path(), error);
#ifdef _WIN32
        _wmkdir(folder.c_str());
#else
        mkdir(strDirectory.c_str(), S_IRWXU);
#endif
    }
    return CheckFolderRights(strDirectory);
}

bool CLogFile::Create(const std::string& strDirectory, const std::string& strText, const std::string& strCable)
{
    Close();
    m_strPath.clear();
    m_strProblem = CheckFolder(strDirectory, true);
    if (!m_strProblem.empty())
        return false;
    const std::string strStamp = Stamp();
    const std::string strTag = CableTag(strCable);
    const std::string strEnd = (strTag.empty() ? std::string() : "-" + strTag) + KEPT_SUFFIX;
    for (int i = 1; i <= MAX_NAME_TRIES && m_iFd < 0; ++i)
    {
        const std::string strName = KEPT_PREFIX + strStamp + (i == 1 ? std::string() : "_" + std::to_string(i)) + strEnd;
        const std::string strPath = CFilePath::Utf8(CFilePath::Native(strDirectory) / strName);
        m_iFd = OpenNew(strPath);
        if (m_iFd >= 0)
            m_strPath = strPath;
        else if (errno != EEXIST)
            break;
    }
    if (m_iFd < 0)
    {
        m_strProblem = "The log cannot be kept in " + CFilePath::Shown(strDirectory) + " (" + std::strerror(errno) + ").";
        return false;
    }
    Lock(m_iFd);
    return Append(strText);
}

bool CLogFile::OpenKept(const std::string& strPath)
{
    Close();
    m_strPath = strPath;
    m_iFd = OpenExisting(strPath);
    if (m_iFd < 0)
        return false;
    // Only a regular file of the user's own is ever sent under the user's account.
    if (!IsOwnFile(m_iFd) || !Lock(m_iFd))
    {
        Close();
        return false;
    }
    return true;
}

std::string CLogFile::OtherNames(const std::string& strGuarded) const
{
    FileIdentity kept;
    if (m_iFd < 0 || !IdentityOf(m_iFd, &kept))
        return "it cannot be told which file it is";
    if (kept.ullNames != 1)
        return "it has " + std::to_string(kept.ullNames) +
               " names on the disk (hard links), so it may be another file, such as the settings file";
    FileIdentity guarded;
    if (!strGuarded.empty() && IdentityOfPath(strGuarded, &guarded) && guarded.ullDevice == kept.ullDevice &&
        guarded.ullFile == kept.ullFile)
        return "it is the settings file " + CFilePath::Shown(strGuarded);
    return "";
}

bool CLogFile::WriteLines(const std::string& strText)
{
    std::string strLines;
    strLines.reserve(strText.size() + strText.size() / 16);
    for (const char c : strText)
    {
        if (c == '\n' && !m_bEndsInCr)
            strLines += '\r';
        strLines += c;
        m_bEndsInCr = c == '\r';
    }
    return WriteAll(strLines);
}

bool CLogFile::WriteAll(const std::string& strText)
{
    size_t uDone = 0;
    while (uDone < strText.size())
    {
        const long lCount = WriteSome(m_iFd, strText.data() + uDone, strText.size() - uDone);
        // A signal may interrupt the call before anything was written, so it is repeated. A count
        // of 0 ends the loop as a failure, since it would otherwise never finish; a short count
        // just moves uDone on.
        if (lCount < 0 && errno == EINTR)
            continue;
        if (lCount <= 0)
            return false;
        uDone += static_cast<size_t>(lCount);
    }
    return true;
}

bool CLogFile::Append(const std::string& strText)
{
    if (m_iFd < 0)
        return false;
    if (strText.empty())
        return true;
    if (!WriteLines(strText))
        return false;
    if (strText.find('\n') != std::string::npos)
        m_bUnsynced = true;
    return SyncIfDue();
}

bool CLogFile::SyncIfDue()
{
    if (m_iFd < 0 || !m_bUnsynced)
        return true;
    const long long llNow = CClock::NowMs();
    // With the last sync at 5000 ms, a line at 5400 stays marked and a call at 6000 syncs it.
    // After Close the value is -1, so a new file's first line is synced without waiting.
    if (m_llSyncedMs >= 0 && llNow - m_llSyncedMs < SYNC_EVERY_MS)
        return true;
    m_llSyncedMs = llNow;
    m_bUnsynced = false;
    return Sync(m_iFd);
}

bool CLogFile::Replace(const std::string& strText)
{
    if (m_iFd < 0 || !Truncate(m_iFd))
        return false;
    m_bEndsInCr = false;
    return WriteLines(strText) && Sync(m_iFd);
}

bool CLogFile::ReadAll(std::string* pstrText) const
{
    pstrText->clear();
    // The position may stand anywhere after earlier reads or writes, so reading starts from the
    // beginning each time.
    if (m_iFd < 0 || !Rewind(m_iFd))
        return false;
    char acBuffer[65536];
    bool bMore = false;
    for (;;)
    {
        // At exactly MAX_KEPT_BYTES the room is 0 and one byte is still asked for: getting none
        // means that the file fitted, getting one sets bMore.
        const size_t uRoom = static_cast<size_t>(MAX_KEPT_BYTES) - pstrText->size();
        // One byte past the bound tells whether anything was left out.
        const long lCount = ReadSome(m_iFd, acBuffer, std::min(sizeof(acBuffer), uRoom + 1));
        if (lCount < 0 && errno == EINTR)
            continue;
        if (lCount < 0)
            return false;
        if (lCount == 0)
            return true;
        if (static_cast<size_t>(lCount) > uRoom)
        {
            pstrText->append(acBuffer, uRoom);
            bMore = true;
            break;
        }
        pstrText->append(acBuffer, static_cast<size_t>(lCount));
    }
    if (bMore)
    {
        // Cut after the last line end in the second half of the bound, so no
        // line is sent in part; one very long line is cut at the bound.
        const size_t uEnd = pstrText->find_last_of('\n');
        if (uEnd != std::string::npos && uEnd + 1 >= pstrText->size() / 2)
            pstrText->resize(uEnd + 1);
        // The size is asked for only now, to count what the line cut dropped as well. If it cannot
        // be had, -1 makes llLeft negative and the note goes without a number.
        const long long llSize = FileSize(m_iFd);
        const long long llLeft = llSize - static_cast<long long>(pstrText->size());
        *pstrText += "\r\n[The rest of this log";
        if (llLeft > 0)
            *pstrText += ", " + std::to_string(llLeft) + " bytes,";
        *pstrText += " was left out: the kept file is larger than " + std::to_string(MAX_KEPT_BYTES / (1024 * 1024)) +
                     " MiB.]\r\n";
    }
    return true;
}

bool CLogFile::Remove()
{
    if (m_strPath.empty())
        return false;
    // The handle goes first: Windows refuses to delete an open file.
    Close();
    std::error_code error;
    return std::filesystem::remove(CFilePath::Native(m_strPath), error);
}

std::vector<std::string> CLogFile::List(const std::string& strDirectory)
{
    std::vector<std::string> astrPaths;
    // With bMake false a missing folder is not made; like an unfit one it simply gives an empty
    // list.
    if (!CheckFolder(strDirectory, false).empty())
        return astrPaths;
    std::error_code error;
    std::filesystem::directory_iterator it(CFilePath::Native(strDirectory), error);
    if (error)
        return astrPaths;
    std::vector<std::pair<std::string, std::string>> aKept;
    for (const std::filesystem::directory_entry& entry : it)
    {
        // The name is tested before the entry's owner and type. The file can still change before
        // it is opened, which is why OpenKept checks again.
        const std::string strKey = KeptNameKey(CFilePath::Utf8(entry.path().filename()));
        const std::string strPath = CFilePath::Utf8(entry.path());
        if (!strKey.empty() && IsOwnEntry(strPath))
            aKept.emplace_back(strKey, strPath);
    }
    // Oldest first by the time in the name, then by the number within the
    // second ("_10" after "_2").
    std::sort(aKept.begin(), aKept.end());
    for (const auto& kept : aKept)
        astrPaths.push_back(kept.second);
    return astrPaths;
}

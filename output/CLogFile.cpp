#include "output/CLogFile.h"

#include "link/CClock.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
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

// The platform's file calls, in one place.
#ifdef _WIN32
int OpenNew(const std::string& strPath)
{
    return _open(strPath.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_APPEND | _O_BINARY, _S_IREAD | _S_IWRITE);
}
int OpenExisting(const std::string& strPath)
{
    return _open(strPath.c_str(), _O_RDWR | _O_BINARY);
}
bool Lock(int)
{
    return true; // Windows keeps an open file from being deleted by another process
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
void MakePrivate(const std::string&)
{
}
#else
int OpenNew(const std::string& strPath)
{
    return open(strPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, S_IRUSR | S_IWUSR);
}
int OpenExisting(const std::string& strPath)
{
    return open(strPath.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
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
void MakePrivate(const std::string& strDirectory)
{
    chmod(strDirectory.c_str(), S_IRWXU);
}
#endif

std::string Stamp()
{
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

bool IsKeptName(const std::string& strName)
{
    const std::string strPrefix = KEPT_PREFIX;
    const std::string strSuffix = KEPT_SUFFIX;
    return strName.size() > strPrefix.size() + strSuffix.size() && strName.compare(0, strPrefix.size(), strPrefix) == 0 &&
           strName.compare(strName.size() - strSuffix.size(), strSuffix.size(), strSuffix) == 0;
}
}

CLogFile::CLogFile()
    : m_iFd(-1),
      m_bUnsynced(false),
      m_llSyncedMs(-1)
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
}

bool CLogFile::Create(const std::string& strDirectory, const std::string& strText)
{
    Close();
    m_strPath.clear();
    std::error_code error;
    if (!std::filesystem::is_directory(strDirectory, error))
    {
        if (!std::filesystem::create_directories(strDirectory, error))
            return false;
        MakePrivate(strDirectory);
    }
    const std::string strStamp = Stamp();
    for (int i = 1; i <= MAX_NAME_TRIES && m_iFd < 0; ++i)
    {
        const std::string strName = KEPT_PREFIX + strStamp + (i == 1 ? std::string() : "_" + std::to_string(i)) + KEPT_SUFFIX;
        const std::string strPath = (std::filesystem::path(strDirectory) / strName).string();
        m_iFd = OpenNew(strPath);
        if (m_iFd >= 0)
            m_strPath = strPath;
        else if (errno != EEXIST)
            return false;
    }
    if (m_iFd < 0)
        return false;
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
    if (!Lock(m_iFd))
    {
        Close();
        return false;
    }
    return true;
}

bool CLogFile::WriteAll(const std::string& strText)
{
    size_t uDone = 0;
    while (uDone < strText.size())
    {
        const long lCount = WriteSome(m_iFd, strText.data() + uDone, strText.size() - uDone);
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
    if (!WriteAll(strText))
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
    return WriteAll(strText) && Sync(m_iFd);
}

bool CLogFile::ReadAll(std::string* pstrText) const
{
    pstrText->clear();
    if (m_iFd < 0 || !Rewind(m_iFd))
        return false;
    char acBuffer[4096];
    for (;;)
    {
        const long lCount = ReadSome(m_iFd, acBuffer, sizeof(acBuffer));
        if (lCount < 0 && errno == EINTR)
            continue;
        if (lCount < 0)
            return false;
        if (lCount == 0)
            return true;
        pstrText->append(acBuffer, static_cast<size_t>(lCount));
    }
}

bool CLogFile::Remove()
{
    if (m_strPath.empty())
        return false;
    std::error_code error;
    const bool bRemoved = std::filesystem::remove(m_strPath, error);
    Close();
    return bRemoved;
}

std::vector<std::string> CLogFile::List(const std::string& strDirectory)
{
    std::vector<std::string> astrPaths;
    std::error_code error;
    std::filesystem::directory_iterator it(strDirectory, error);
    if (error)
        return astrPaths;
    for (const std::filesystem::directory_entry& entry : it)
    {
        const std::string strName = entry.path().filename().string();
        if (IsKeptName(strName) && entry.is_regular_file(error))
            astrPaths.push_back(entry.path().string());
    }
    // The names carry the date and time, and a number after the second one
    // of the same second: "…05.txt" sorts before "…05_2.txt".
    std::sort(astrPaths.begin(), astrPaths.end());
    return astrPaths;
}

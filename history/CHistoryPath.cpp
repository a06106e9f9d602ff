#include "history/CHistoryPath.h"

#include "output/CFilePath.h"

#include <cerrno>
#include <cstdio>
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
const char* const FILE_NAME = "history.sqlite3";
}

std::string CHistoryPath::DefaultPath()
{
    return CFilePath::DataFile(FILE_NAME);
}

bool CHistoryPath::Exists(const std::string& strPath)
{
#ifdef _WIN32
    return GetFileAttributesW(CFilePath::Native(strPath).c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat st;
    return lstat(strPath.c_str(), &st) == 0;
#endif
}

bool CHistoryPath::MoveAside(const std::string& strPath, const std::string& strNewPath)
{
#ifdef _WIN32
    if (!MoveFileExW(CFilePath::Native(strPath).c_str(), CFilePath::Native(strNewPath).c_str(), 0))
        return false;
    MoveFileExW(CFilePath::Native(strPath + "-wal").c_str(), CFilePath::Native(strNewPath + "-wal").c_str(), 0);
    DeleteFileW(CFilePath::Native(strPath + "-shm").c_str());
#else
    // A name already taken is never replaced.
    if (Exists(strNewPath) || std::rename(strPath.c_str(), strNewPath.c_str()) != 0)
        return false;
    // The write-ahead log belongs to the damaged file: it goes with it, so
    // the new file never takes its pages.
    if (Exists(strPath + "-wal"))
        std::rename((strPath + "-wal").c_str(), (strNewPath + "-wal").c_str());
    unlink((strPath + "-shm").c_str());
#endif
    return true;
}

#ifdef _WIN32
bool CHistoryPath::Prepare(const std::string& strPath, std::string* pstrReason)
{
    // %LOCALAPPDATA% is the user's own; its folder rights cover the file.
    const std::wstring wstrFolder = CFilePath::Native(CFilePath::FolderOf(strPath)).wstring();
    if (!CreateDirectoryW(wstrFolder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    {
        *pstrReason = "its folder could not be made (Windows error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    HANDLE hFile = CreateFileW(CFilePath::Native(strPath).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
    {
        *pstrReason = "it could not be opened (Windows error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    CloseHandle(hFile);
    return true;
}
#else
namespace
{
bool MakeFolder(const std::string& strFolder, std::string* pstrReason)
{
    struct stat st;
    if (lstat(strFolder.c_str(), &st) != 0)
    {
        // Parents made as the XDG rule asks (0700); only the last one must be ours.
        const std::string strParent = CFilePath::FolderOf(strFolder);
        if (strParent != strFolder && strParent != "." && !strParent.empty() && lstat(strParent.c_str(), &st) != 0)
        {
            if (!MakeFolder(strParent, pstrReason))
                return false;
        }
        if (mkdir(strFolder.c_str(), 0700) != 0 && errno != EEXIST)
        {
            *pstrReason = "the folder " + strFolder + " could not be made (" + std::strerror(errno) + ")";
            return false;
        }
    }
    return true;
}
}

bool CHistoryPath::Prepare(const std::string& strPath, std::string* pstrReason)
{
    const std::string strFolder = CFilePath::FolderOf(strPath);
    if (!MakeFolder(strFolder, pstrReason))
        return false;
    struct stat st;
    if (lstat(strFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    {
        *pstrReason = "its folder " + strFolder + " is not a folder";
        return false;
    }
    if (st.st_uid != geteuid())
    {
        *pstrReason = "its folder " + strFolder + " belongs to another user";
        return false;
    }
    if ((st.st_mode & 077) != 0 && chmod(strFolder.c_str(), 0700) != 0)
    {
        *pstrReason = "its folder " + strFolder + " could not be made private (" + std::strerror(errno) + ")";
        return false;
    }
    // The rights are checked on the file actually opened: no link is followed.
    const int iFd = open(strPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (iFd < 0)
    {
        *pstrReason = std::string("it could not be opened (") + std::strerror(errno) + ")";
        return false;
    }
    bool bOk = fstat(iFd, &st) == 0;
    if (!bOk || !S_ISREG(st.st_mode))
        *pstrReason = "it is not a plain file";
    else if (st.st_uid != geteuid())
        *pstrReason = "it belongs to another user";
    else if ((st.st_mode & 077) != 0 && fchmod(iFd, 0600) != 0)
        *pstrReason = std::string("it could not be made private (") + std::strerror(errno) + ")";
    else
        pstrReason->clear();
    bOk = pstrReason->empty();
    close(iFd);
    return bOk;
}
#endif

#ifdef _WIN32
bool CHistoryPath::ReadPrivate(const std::string& strPath, size_t uMaxBytes, std::string* pstrText,
                               std::string* pstrReason)
{
    pstrText->clear();
    HANDLE hFile = CreateFileW(CFilePath::Native(strPath).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
    {
        *pstrReason = "it could not be opened (Windows error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    char acBuffer[4096];
    DWORD dwRead = 0;
    bool bOk = true;
    while (ReadFile(hFile, acBuffer, sizeof(acBuffer), &dwRead, nullptr) && dwRead > 0)
    {
        if (pstrText->size() + dwRead > uMaxBytes)
        {
            *pstrReason = "it is larger than " + std::to_string(uMaxBytes) + " bytes";
            bOk = false;
            break;
        }
        pstrText->append(acBuffer, dwRead);
    }
    CloseHandle(hFile);
    return bOk;
}

bool CHistoryPath::ReplacePrivate(const std::string& strPath, const std::string& strText, std::string* pstrReason)
{
    const std::wstring wstrNew = CFilePath::Native(strPath + ".new").wstring();
    HANDLE hFile = CreateFileW(wstrNew.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
    {
        *pstrReason = "it could not be written (Windows error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    DWORD dwWritten = 0;
    const bool bWritten = WriteFile(hFile, strText.data(), static_cast<DWORD>(strText.size()), &dwWritten, nullptr) &&
                          dwWritten == strText.size() && FlushFileBuffers(hFile);
    CloseHandle(hFile);
    if (!bWritten || !MoveFileExW(wstrNew.c_str(), CFilePath::Native(strPath).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    {
        *pstrReason = "it could not be written (Windows error " + std::to_string(GetLastError()) + ")";
        DeleteFileW(wstrNew.c_str());
        return false;
    }
    return true;
}
#else
bool CHistoryPath::ReadPrivate(const std::string& strPath, size_t uMaxBytes, std::string* pstrText,
                               std::string* pstrReason)
{
    pstrText->clear();
    const int iFd = open(strPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (iFd < 0)
    {
        *pstrReason = std::string("it could not be opened (") + std::strerror(errno) + ")";
        return false;
    }
    struct stat st;
    bool bOk = fstat(iFd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
    if (!bOk)
        *pstrReason = "it is not a plain file of this user's";
    char acBuffer[4096];
    while (bOk)
    {
        const ssize_t iRead = read(iFd, acBuffer, sizeof(acBuffer));
        if (iRead == 0)
            break;
        if (iRead < 0)
        {
            if (errno == EINTR)
                continue;
            *pstrReason = std::string("it could not be read (") + std::strerror(errno) + ")";
            bOk = false;
        }
        else if (pstrText->size() + static_cast<size_t>(iRead) > uMaxBytes)
        {
            *pstrReason = "it is larger than " + std::to_string(uMaxBytes) + " bytes";
            bOk = false;
        }
        else
            pstrText->append(acBuffer, static_cast<size_t>(iRead));
    }
    close(iFd);
    return bOk;
}

bool CHistoryPath::ReplacePrivate(const std::string& strPath, const std::string& strText, std::string* pstrReason)
{
    const std::string strNew = strPath + ".new";
    unlink(strNew.c_str());
    const int iFd = open(strNew.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (iFd < 0)
    {
        *pstrReason = std::string("it could not be written (") + std::strerror(errno) + ")";
        return false;
    }
    size_t uDone = 0;
    bool bOk = true;
    while (bOk && uDone < strText.size())
    {
        const ssize_t iWritten = write(iFd, strText.data() + uDone, strText.size() - uDone);
        if (iWritten < 0 && errno == EINTR)
            continue;
        bOk = iWritten > 0;
        if (bOk)
            uDone += static_cast<size_t>(iWritten);
    }
    bOk = bOk && fsync(iFd) == 0;
    const int iError = errno;
    close(iFd);
    if (!bOk || std::rename(strNew.c_str(), strPath.c_str()) != 0)
    {
        *pstrReason = std::string("it could not be written (") + std::strerror(bOk ? errno : iError) + ")";
        unlink(strNew.c_str());
        return false;
    }
    return true;
}
#endif

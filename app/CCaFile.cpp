/*
 * Turns the CaFile setting into a path, checks who besides the user can change that file, and
 * loads its text into memory. Resolve gives the path that Read then takes. Read opens the file
 * once and does its checks on the file and its reading through that one handle. On POSIX systems
 * it passes owner and mode bits to Judge, once for each folder concerned; on Windows it asks
 * CFileRights about the access list instead. A refusal leaves a full sentence in the caller's
 * cause string and no certificate text.
 */
#include "app/CCaFile.h"

#include "app/CFileRights.h"
#include "output/CFilePath.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
const char* const NOTHING_CONTACTED = ": no server is contacted.";
const char* const OWN_FOLDER_FIX = " Fix: copy the dealer's certificate file to a folder of your own, e.g. "
                                   "~/.config/vantorix-reflash, and name it in CaFile";

std::string Octal(unsigned uMode)
{
    // The mask keeps the permission bits and the set-id and sticky bits and drops the file type,
    // so 0100664 is shown as "0664".
    char acMode[16];
    std::snprintf(acMode, sizeof(acMode), "%04o", uMode & 07777u);
    return acMode;
}

bool IsAbsolute(const std::string& strPath)
{
#ifdef _WIN32
    // The size test comes first because the two index reads after it need three characters. A
    // drive letter counts only with a separator behind the colon; the two compares catch network
    // paths such as \\server\share.
    return (strPath.size() >= 3 && strPath[1] == ':' && (strPath[2] == '\\' || strPath[2] == '/')) ||
           strPath.compare(0, 2, "\\\\") == 0 || strPath.compare(0, 2, "//") == 0;
#else
    return !strPath.empty() && strPath[0] == '/';
#endif
}
}

std::string CCaFile::Resolve(const std::string& strSetting, const std::string& strSettingsPath)
{
    // An empty setting stays empty, which CSettings::LoadFile takes as "no CaFile"; joining it to
    // the folder would make a path out of nothing.
    if (strSetting.empty() || IsAbsolute(strSetting))
        return strSetting;
#ifdef _WIN32
    const char cSeparator = '\\';
#else
    const char cSeparator = '/';
#endif
    // With the settings in /etc/x/settings.ini, "dealer.pem" becomes /etc/x/dealer.pem.
    return CFilePath::FolderOf(strSettingsPath) + cSeparator + strSetting;
}

// The file is tested before the folder, and the first test that fails writes the cause. Read
// permission for others is not tested, as certificates are public: mode 0644 passes (0644 & 0022
// is 0), mode 0664 is refused (0664 & 0022 is 0020).
bool CCaFile::Judge(const std::string& strPath, const CSettings::Facts& file, const std::string& strFolder,
                    const CSettings::Facts& folder, unsigned uUser, std::string* pstrCause)
{
    const unsigned GROUP_OTHERS_WRITE = 0022;
    const unsigned STICKY = 01000;
    const std::string strFile = "CaFile " + strPath;
    if (!file.bRegular)
    {
        *pstrCause = strFile + " is not a regular file (a FIFO, device or folder)" + NOTHING_CONTACTED +
                     " Fix: name the dealer's certificate file (PEM) in CaFile";
        return false;
    }
    // Root's files are accepted besides the user's own, since root could change the user's file
    // anyway.
    if (file.uOwner != uUser && file.uOwner != 0)
    {
        *pstrCause = strFile + " belongs to another user (uid " + std::to_string(file.uOwner) + ")" +
                     NOTHING_CONTACTED + OWN_FOLDER_FIX;
        return false;
    }
    if ((file.uMode & GROUP_OTHERS_WRITE) != 0)
    {
        *pstrCause = strFile + " can be changed by other users (mode " + Octal(file.uMode) + ")" + NOTHING_CONTACTED +
                     (file.uOwner == uUser ? " Fix: chmod 644 " + strPath : std::string(OWN_FOLDER_FIX));
        return false;
    }
    const bool bOwnerTrusted = folder.uOwner == uUser || folder.uOwner == 0;
    const bool bClosed = bOwnerTrusted && (folder.uMode & GROUP_OTHERS_WRITE) == 0;
    // In a sticky folder others may add files but not rename or remove the user's. That is
    // accepted only in a folder the user owns: /tmp with mode 1777 belongs to root, so for an
    // ordinary user both bClosed and bOwnSticky are false there.
    const bool bOwnSticky = folder.uOwner == uUser && (folder.uMode & STICKY) != 0;
    // The bFolder test must stay: Read passes all zeros for a folder it could not examine, and
    // those would otherwise look like a closed folder owned by root.
    if (!folder.bFolder || (!bClosed && !bOwnSticky))
    {
        const std::string strWhy = !folder.bFolder ? std::string(" cannot be examined")
                                   : !bOwnerTrusted ? " belongs to another user (uid " + std::to_string(folder.uOwner) + ")"
                                                    : " can be changed by other users (mode " + Octal(folder.uMode) + ")";
        // Closing the folder is advised only where it is the user's own
        // working folder, never for /tmp or another's folder.
        const bool bCloseIt = folder.bFolder && folder.uOwner == uUser && uUser != 0 && (folder.uMode & STICKY) == 0;
        *pstrCause = "The folder " + strFolder + " of CaFile " + strPath + strWhy + NOTHING_CONTACTED +
                     (bCloseIt ? " Fix: chmod 700 " + strFolder : std::string(OWN_FOLDER_FIX));
        return false;
    }
    pstrCause->clear();
    return true;
}

bool CCaFile::Read(const std::string& strPath, unsigned uUser, std::string* pstrPem, std::string* pstrCause)
{
    pstrPem->clear();
    pstrCause->clear();
    const std::string strFile = "CaFile " + strPath;
    bool bOk = true;
#ifdef _WIN32
    (void)uUser;
    const HANDLE hFile = CreateFileW(CFilePath::Native(strPath).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
    {
        *pstrCause = strFile + " cannot be read (system error " + std::to_string(GetLastError()) + ")" +
                     NOTHING_CONTACTED + " Fix: name the dealer's certificate file in CaFile";
        return false;
    }
    // The refusals only clear bOk, so that control still reaches CloseHandle. A file that others
    // may merely read is accepted, and the cause JudgeAccessList wrote for it is cleared again.
    if (GetFileType(hFile) != FILE_TYPE_DISK)
    {
        *pstrCause = strFile + " is not a regular file" + NOTHING_CONTACTED;
        bOk = false;
    }
    else if (CFileRights::JudgeAccessList(hFile, strPath, pstrCause, "CaFile", "no server is contacted") ==
             CFileRights::RIGHTS_CHANGEABLE)
        bOk = false;
    else
        pstrCause->clear();
    char acBuffer[16384];
    while (bOk)
    {
        DWORD dwRead = 0;
        if (!ReadFile(hFile, acBuffer, sizeof(acBuffer), &dwRead, nullptr))
        {
            *pstrCause = strFile + " cannot be read (system error " + std::to_string(GetLastError()) + ")" +
                         NOTHING_CONTACTED;
            bOk = false;
        }
        else if (dwRead == 0)
            break;
        else
            pstrPem->append(acBuffer, dwRead);
        // Stops a huge file from filling memory. The text can pass MAX_BYTES by at most one
        // buffer, and the size test after the loop then refuses it.
        if (pstrPem->size() > MAX_BYTES)
            break;
    }
    CloseHandle(hFile);
#else
    // O_NONBLOCK lets the open of a FIFO return at once even with no writer; O_NOCTTY keeps a
    // terminal at this path from becoming the controlling one.
    const int iFd = open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (iFd < 0)
    {
        *pstrCause = strFile + " cannot be read (" + std::strerror(errno) + ")" + NOTHING_CONTACTED +
                     " Fix: name the dealer's certificate file in CaFile";
        return false;
    }
    // Asked of the open descriptor, not the path, so the facts judged belong to the very file that
    // is read below, even if the path is replaced meanwhile.
    struct stat status = {};
    if (fstat(iFd, &status) != 0)
    {
        *pstrCause = strFile + " cannot be read (" + std::strerror(errno) + ")" + NOTHING_CONTACTED;
        bOk = false;
    }
    else
    {
        const CSettings::Facts file = {S_ISREG(status.st_mode), S_ISDIR(status.st_mode),
                                       static_cast<unsigned>(status.st_uid), static_cast<unsigned>(status.st_mode & 07777)};
        // The folder named and, behind a symbolic link, the file's own.
        std::vector<std::string> astrFolders = {CFilePath::FolderOf(strPath)};
        // If ~/ca.pem is a link to /srv/certs/ca.pem, both ~ and /srv/certs are judged, because a
        // change in either folder can swap the certificate.
        char acReal[PATH_MAX];
        if (file.bRegular && realpath(strPath.c_str(), acReal) && CFilePath::FolderOf(acReal) != astrFolders[0])
            astrFolders.push_back(CFilePath::FolderOf(acReal));
        // Ends at the first refusal. Going on would let the next Judge call clear or replace the
        // cause.
        for (size_t i = 0; bOk && i < astrFolders.size(); ++i)
        {
            struct stat folderStatus = {};
            CSettings::Facts folder = {false, false, 0, 0};
            if (stat(astrFolders[i].c_str(), &folderStatus) == 0)
                folder = {false, S_ISDIR(folderStatus.st_mode) != 0, static_cast<unsigned>(folderStatus.st_uid),
                          static_cast<unsigned>(folderStatus.st_mode & 07777)};
            bOk = Judge(strPath, file, astrFolders[i], folder, uUser, pstrCause);
        }
    }
    char acBuffer[16384];
    while (bOk)
    {
        const ssize_t iCount = read(iFd, acBuffer, sizeof(acBuffer));
        // A signal can interrupt the read before any data came; that is no error, so it is tried
        // again.
        if (iCount < 0 && errno == EINTR)
            continue;
        if (iCount < 0)
        {
            *pstrCause = strFile + " cannot be read (" + std::strerror(errno) + ")" + NOTHING_CONTACTED;
            bOk = false;
        }
        if (iCount <= 0)
            break;
        pstrPem->append(acBuffer, static_cast<size_t>(iCount));
        if (pstrPem->size() > MAX_BYTES)
            break;
    }
    close(iFd);
#endif
    // Exactly 4194304 bytes still pass, one more is refused. This comes before the certificate
    // search, so an oversized file is reported as such.
    if (bOk && pstrPem->size() > MAX_BYTES)
    {
        *pstrCause = strFile + " is larger than " + std::to_string(MAX_BYTES / (1024 * 1024)) +
                     " MiB, more than a certificate file can be" + NOTHING_CONTACTED;
        bOk = false;
    }
    else if (bOk && pstrPem->find("-----BEGIN CERTIFICATE-----") == std::string::npos)
    {
        *pstrCause = strFile + " holds no certificate (PEM)" + NOTHING_CONTACTED +
                     " Fix: name the dealer's certificate file in CaFile";
        bOk = false;
    }
    // Callers get the whole text or none, never the part read before a failure.
    if (!bOk)
        pstrPem->clear();
    return bOk;
}

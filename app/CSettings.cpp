/*
 * Finds the settings file, decides how far its content may be used, and fills the settings from
 * it. Load picks the path and calls LoadFile; that gets text and trust level from ReadTrustedFile,
 * splits the text with ParseIni and takes the values over one by one. The trust level comes from
 * Judge on POSIX systems and from CFileRights on Windows; below TRUST_FULL the host, the passwords
 * and the CA file stay unread. Whatever goes wrong is added to m_astrProblems as a line for the
 * user, and loading goes on as far as it can.
 */
#include "app/CSettings.h"

#include "app/CCaFile.h"
#include "app/CFileRights.h"
#include "output/CFilePath.h"

#include "app/CCodePage.h"
#include "workflow/CHelpTexts.h"

#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <pwd.h>
#include <unistd.h>
#endif

namespace
{
// What to do without a settings file: its values come from the dealer, and
// the tool reads the file only when it starts. On POSIX systems the package's
// sample is the start, made private.
std::string MissingFileFix()
{
#ifdef _WIN32
    return "Fix: create it with the values your dealer gives you, as " + CHelpTexts::GuidePlace() +
           " says (2. The settings file), then start the tool again: it reads the file only at start.";
#else
    return "Fix: copy the sample " + CHelpTexts::SamplePlace() +
           " to it (chmod 600), write in the values your dealer gives you, then start the tool again: it reads the "
           "file only at start (the Help page has the commands).";
#endif
}
const char* const DEFAULT_DRIVER_URL = "https://www.silabs.com/developers/usb-to-uart-bridge-vcp-drivers";
// GetPortPath returns a reference, so for an index out of range it needs an object that outlives
// the call.
const std::string EMPTY;
// A settings file is a few hundred bytes; more is not this tool's file.
const size_t MAX_SETTINGS_BYTES = 1024 * 1024;
// Notepad and other Windows editors start a UTF-8 file with its byte order mark.
const char* const UTF8_BOM = "\xEF\xBB\xBF";

std::string OctalMode(unsigned uMode)
{
    char acMode[16];
    std::snprintf(acMode, sizeof(acMode), "%04o", uMode & 07777u);
    return acMode;
}

// The fix for a folder others may change: closing it where it is the
// user's own working folder, never for a system folder such as /tmp or one
// that belongs to root or someone else.
std::string FolderFix(const std::string& strFolder, const CSettings::Facts& folder, unsigned uUser)
{
    // A user's own folder with mode 0775 gets the chmod advice. Root, a sticky folder or a folder
    // of someone else gets the advice to move the file, since a chmod there could lock out others
    // or would not be permitted.
    const unsigned STICKY = 01000;
    if (folder.bFolder && folder.uOwner == uUser && uUser != 0 && (folder.uMode & STICKY) == 0)
        return "chmod 700 " + strFolder;
    return "move the file to a folder of your own, e.g. ~/.config/vantorix-reflash";
}

std::string Lower(const std::string& strText)
{
    std::string strLower = strText;
    for (char& c : strLower)
    {
        // Only the ASCII letters change, whatever the locale, so section and key names compare the
        // same on every PC and other bytes stay as they are.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return strLower;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string Trimmed(const std::string& strText)
{
    // For a text of blanks only, uStart reaches the end and uEnd cannot pass below it, so the
    // result is empty.
    size_t uStart = 0;
    while (uStart < strText.size() && IsBlank(strText[uStart]))
        ++uStart;
    size_t uEnd = strText.size();
    while (uEnd > uStart && IsBlank(strText[uEnd - 1]))
        --uEnd;
    return strText.substr(uStart, uEnd - uStart);
}

const char* const APP_FOLDER = "vantorix-reflash";
const char* const FILE_NAME = "settings.ini";

// A path from the environment as UTF-8, as every path in the program is;
// Windows gives it wide, its narrow copy would be in the PC's code page.
std::string PathFromEnvironment(const char* pszName)
{
#ifdef _WIN32
    wxString strValue;
    // A variable that is not set and one that is empty both give an empty string; the callers
    // treat them alike.
    return wxGetEnv(pszName, &strValue) ? std::string(strValue.utf8_str()) : std::string();
#else
    const char* pValue = std::getenv(pszName);
    return pValue ? std::string(pValue) : std::string();
#endif
}

#ifndef _WIN32
std::string HomeFolder()
{
    const char* pHome = std::getenv("HOME");
    if (pHome && *pHome)
        return pHome;
    // Without a usable HOME, as under some service managers, the user database supplies the
    // folder.
    const struct passwd* pEntry = getpwuid(getuid());
    return pEntry && pEntry->pw_dir ? pEntry->pw_dir : "";
}

#endif
}

// Gives a map from "/section/key" in lower case to the raw text behind the first "=". The line
// "Host = a.example" under [Server] becomes "/server/host" with the value " a.example". Blanks and
// remarks stay in the value, because a password may need them; PlainValue removes them for the
// other settings. When a key is repeated, the last line wins.
std::map<std::string, std::string> CSettings::ParseIni(const std::string& strText)
{
    std::map<std::string, std::string> mapValues;
    std::string strSection;
    size_t uStart = 0;
    while (uStart < strText.size())
    {
        size_t uEnd = strText.find('\n', uStart);
        if (uEnd == std::string::npos)
            uEnd = strText.size();
        std::string strLine = strText.substr(uStart, uEnd - uStart);
        // When the last line has no line end, uEnd is the text's size, so this goes one past it
        // and ends the loop.
        uStart = uEnd + 1;
        // Takes off the carriage return of a Windows line end, which would otherwise become part
        // of a password.
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        const std::string strTrimmed = Trimmed(strLine);
        if (strTrimmed.empty() || strTrimmed[0] == ';' || strTrimmed[0] == '#')
            continue;
        if (strTrimmed[0] == '[')
        {
            const size_t uClose = strTrimmed.find(']');
            // A header without "]" clears the section, so the lines below it are dropped instead
            // of being counted to the section before.
            strSection = uClose == std::string::npos ? std::string() : Lower(Trimmed(strTrimmed.substr(1, uClose - 1)));
            continue;
        }
        // Searched in the untrimmed line, so blanks at the end of a password survive. Only the
        // first "=" separates; further ones belong to the value.
        const size_t uEquals = strLine.find('=');
        if (uEquals == std::string::npos || strSection.empty())
            continue;
        const std::string strKey = Lower(Trimmed(strLine.substr(0, uEquals)));
        if (!strKey.empty())
            mapValues["/" + strSection + "/" + strKey] = strLine.substr(uEquals + 1);
    }
    return mapValues;
}

std::string CSettings::PlainValue(const std::string& strRaw)
{
    std::string strValue = strRaw;
    // A semicolon starts a remark only behind a blank. In "a;b ; old" the one at index 1 follows
    // "a" and stays, the one at index 4 follows a blank, and the result is "a;b". One at the very
    // start of the value is kept as well.
    for (size_t uComment = strValue.find(';'); uComment != std::string::npos; uComment = strValue.find(';', uComment + 1))
    {
        if (uComment > 0 && IsBlank(strValue[uComment - 1]))
        {
            strValue.erase(uComment);
            break;
        }
    }
    return Trimmed(strValue);
}

// The tests run from the gravest to the mildest, so the verdict is the lowest that applies. In a
// folder that passes, a file of the user's own with mode 0600 gives TRUST_FULL, 0640 gives
// TRUST_NO_SERVER (0640 & 0044 is 0040), and 0660 gives TRUST_NONE because the write test comes
// first.
int CSettings::Judge(const std::string& strPath, const Facts& file, const std::string& strFolder, const Facts& folder,
                     unsigned uUser, std::string* pstrCause)
{
    const unsigned GROUP_OTHERS_WRITE = 0022;
    const unsigned GROUP_OTHERS_READ = 0044;
    const unsigned STICKY = 01000;
    const std::string strFile = "Settings file " + strPath;
    if (!file.bRegular)
    {
        *pstrCause = strFile + " is not a regular file (a FIFO, device or folder): nothing in it is used. Fix: rm " +
                     strPath + ", create it as the README says (Settings) and chmod 600 " + strPath;
        return TRUST_NONE;
    }
    // Root may own the file, as root can change everything anyway. The advice copies the file and
    // moves the copy over it, since a copy belongs to whoever makes it, while a chown would need
    // root.
    if (file.uOwner != uUser && file.uOwner != 0)
    {
        *pstrCause = strFile + " belongs to another user (uid " + std::to_string(file.uOwner) +
                     "): nothing in it is used. Fix: make it a file of your own: cp " + strPath + " " + strPath +
                     ".new && mv -f " + strPath + ".new " + strPath + " && chmod 600 " + strPath;
        return TRUST_NONE;
    }
    if ((file.uMode & GROUP_OTHERS_WRITE) != 0)
    {
        *pstrCause = strFile + " can be changed by other users (mode " + OctalMode(file.uMode) +
                     "): nothing in it is used. Fix: chmod 600 " + strPath;
        return TRUST_NONE;
    }
    // Whoever may change the folder may put a file of their own in its place.
    const bool bOwnerTrusted = folder.uOwner == uUser || folder.uOwner == 0;
    const bool bClosed = bOwnerTrusted && (folder.uMode & GROUP_OTHERS_WRITE) == 0;
    // The sticky bit keeps others from renaming or removing the user's file, but it counts only
    // where the user owns the folder. Root's /tmp with mode 1777 therefore fails for an ordinary
    // user.
    const bool bOwnSticky = folder.uOwner == uUser && (folder.uMode & STICKY) != 0;
    if (!folder.bFolder || (!bClosed && !bOwnSticky))
    {
        if (folder.bFolder && !bOwnerTrusted)
            *pstrCause = "Settings folder " + strFolder + " belongs to another user (uid " + std::to_string(folder.uOwner) +
                         "): nothing in " + strPath + " is used. Fix: keep the file in a folder of your own" +
                         " (mkdir -m 700 DIR, move the file there and name it in VANTORIX_REFLASH_SETTINGS)";
        else
            *pstrCause = "Settings folder " + strFolder + " can be changed by other users (mode " +
                         OctalMode(folder.uMode) + "): nothing in " + strPath + " is used. Fix: " +
                         FolderFix(strFolder, folder, uUser);
        return TRUST_NONE;
    }
    // Reached only when nobody else can change the file, so this costs the server settings and not
    // the whole file.
    if ((file.uMode & GROUP_OTHERS_READ) != 0)
    {
        *pstrCause = strFile + " can be read by other users (mode " + OctalMode(file.uMode) +
                     "): its passwords and its server are not used. Fix: chmod 600 " + strPath;
        return TRUST_NO_SERVER;
    }
    pstrCause->clear();
    return TRUST_FULL;
}


// False with an empty cause means there is no such file, and LoadFile words that message itself.
// False with a cause means the file was refused or failed; pstrText may then hold a part of it and
// is not to be used. True comes with TRUST_FULL, or with TRUST_NO_SERVER and the cause for it.
bool CSettings::ReadTrustedFile(const std::string& strPath, std::string* pstrText, int* piTrust,
                                std::string* pstrCause) const
{
    pstrText->clear();
    pstrCause->clear();
    *piTrust = TRUST_NONE;
#ifdef _WIN32
    // Paths in the program are UTF-8. The wide call opens names outside the PC's code page too.
    const std::wstring strWide = wxString::FromUTF8(strPath.c_str()).ToStdWstring();
    const HANDLE hFile = CreateFileW(strWide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
    {
        const DWORD dwError = GetLastError();
        // A missing file or folder leaves the cause empty, which is how LoadFile recognises it.
        if (dwError != ERROR_FILE_NOT_FOUND && dwError != ERROR_PATH_NOT_FOUND)
            *pstrCause = "Settings file " + strPath + " cannot be read (system error " + std::to_string(dwError) +
                         "): no firmware server is configured.";
        return false;
    }
    // A pipe or a device at the path is refused before anything is read.
    if (GetFileType(hFile) != FILE_TYPE_DISK)
    {
        *pstrCause = "Settings file " + strPath + " is not a regular file: nothing in it is used.";
        CloseHandle(hFile);
        return false;
    }
    switch (CFileRights::JudgeAccessList(hFile, strPath, pstrCause))
    {
    case CFileRights::RIGHTS_PRIVATE: *piTrust = TRUST_FULL; break;
    case CFileRights::RIGHTS_READABLE: *piTrust = TRUST_NO_SERVER; break;
    default: *piTrust = TRUST_NONE; break;
    }
    // With TRUST_NONE the loop is skipped, so no byte of a refused file is read.
    bool bOk = *piTrust != TRUST_NONE;
    char acBuffer[4096];
    while (bOk)
    {
        DWORD dwRead = 0;
        if (!ReadFile(hFile, acBuffer, sizeof(acBuffer), &dwRead, nullptr))
            bOk = false;
        else if (dwRead == 0)
            break;
        else
            pstrText->append(acBuffer, dwRead);
        if (pstrText->size() > MAX_SETTINGS_BYTES)
            bOk = false;
    }
    CloseHandle(hFile);
#else
    // Opened without waiting: a FIFO or a device at the path must not hold
    // the tool's start. The checks then look at the file as opened.
    const int iFd = open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (iFd < 0)
    {
        // A file that is not there leaves the cause empty, as in the Windows branch.
        if (errno != ENOENT)
            *pstrCause = "Settings file " + strPath + " cannot be read (" + std::strerror(errno) +
                         "): no firmware server is configured.";
        return false;
    }
    // The effective user is the one the system checks file access against. m_bUserSet replaces it
    // with a given number.
    const unsigned uUser = m_bUserSet ? m_uUser : static_cast<unsigned>(geteuid());
    struct stat status = {};
    bool bOk = fstat(iFd, &status) == 0;
    if (bOk)
    {
        const Facts file = {S_ISREG(status.st_mode), S_ISDIR(status.st_mode), static_cast<unsigned>(status.st_uid),
                            static_cast<unsigned>(status.st_mode & 07777)};
        // The folder named and, behind a symbolic link, the folder of the
        // file itself.
        std::vector<std::string> astrFolders = {CFilePath::FolderOf(strPath)};
        char acReal[PATH_MAX];
        // For a settings.ini that links into another folder, both folders matter: in one the link
        // can be swapped, in the other the file.
        if (realpath(strPath.c_str(), acReal) && CFilePath::FolderOf(acReal) != astrFolders[0])
            astrFolders.push_back(CFilePath::FolderOf(acReal));
        *piTrust = TRUST_FULL;
        for (const std::string& strFolder : astrFolders)
        {
            struct stat folderStatus = {};
            // These zeros stand for a folder that stat could not examine; bFolder stays false, and
            // Judge refuses it for that.
            Facts folder = {false, false, 0, 0};
            if (stat(strFolder.c_str(), &folderStatus) == 0)
                folder = {false, S_ISDIR(folderStatus.st_mode) != 0, static_cast<unsigned>(folderStatus.st_uid),
                          static_cast<unsigned>(folderStatus.st_mode & 07777)};
            std::string strCause;
            const int iTrust = Judge(strPath, file, strFolder, folder, uUser, &strCause);
            // The lowest verdict of all folders counts, which needs the TRUST_ constants to rise
            // from TRUST_NONE to TRUST_FULL. On a tie the cause found first stays.
            if (iTrust < *piTrust)
            {
                *piTrust = iTrust;
                *pstrCause = strCause;
            }
        }
        bOk = *piTrust != TRUST_NONE;
    }
    else
    {
        *pstrCause = "Settings file " + strPath + " cannot be read (" + std::strerror(errno) +
                     "): no firmware server is configured.";
    }
    char acBuffer[4096];
    while (bOk)
    {
        const ssize_t iCount = read(iFd, acBuffer, sizeof(acBuffer));
        if (iCount < 0 && errno == EINTR)
            continue;
        if (iCount <= 0)
        {
            // Zero bytes mean the end of the file and success, a negative count an error. The loop
            // ends either way.
            bOk = iCount == 0;
            break;
        }
        pstrText->append(acBuffer, static_cast<size_t>(iCount));
        // The size is tested after each block, so an endless or huge file is given up soon after 1
        // MiB.
        bOk = pstrText->size() <= MAX_SETTINGS_BYTES;
    }
    close(iFd);
#endif
    if (bOk)
        return true;
    // Read errors and oversized files set no cause of their own; without this one LoadFile would
    // report the file as not found.
    if (pstrCause->empty())
        *pstrCause = "Settings file " + strPath + " cannot be read (larger than 1 MiB or unreadable): no firmware"
                     " server is configured.";
    *piTrust = TRUST_NONE;
    return false;
}

CSettings::CSettings()
    : m_strDriverDownloadUrl(DEFAULT_DRIVER_URL),
      m_strTls("auto"),
      m_bSignaturesRequired(false),
      m_uUser(0),
      m_bUserSet(false)
{
    // A plain array of bool has no defined start value, so each entry is set here.
    for (int i = 0; i < NUM_PORTS; ++i)
        m_abPortSet[i] = false;
}

CSettings::~CSettings() = default;

std::string CSettings::DefaultPath()
{
    // A path named in the environment is taken as it stands, even if no file is there; LoadFile
    // then reports that very path as missing.
    const std::string strNamed = PathFromEnvironment("VANTORIX_REFLASH_SETTINGS");
    if (!strNamed.empty())
        return strNamed;
#ifdef _WIN32
    // %APPDATA%\vantorix-reflash\settings.ini, where Windows programs keep a
    // user's settings; asked of the system in Unicode, so that a user name
    // outside the code page still gives a path that opens.
    wxFileName name(wxStandardPaths::Get().GetUserConfigDir(), FILE_NAME);
    name.AppendDir(APP_FOLDER);
    return std::string(name.GetFullPath().utf8_str());
#else
    // The XDG base directory rule: a relative $XDG_CONFIG_HOME is ignored.
    const char* pConfig = std::getenv("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME=/srv/conf gives /srv/conf/vantorix-reflash/settings.ini. If it is unset or
    // relative, the same two names go below .config in the home folder.
    const std::string strConfig =
        pConfig && pConfig[0] == '/' ? std::string(pConfig) : HomeFolder() + "/.config";
    return strConfig + "/" + APP_FOLDER + "/" + FILE_NAME;
#endif
}

std::string CSettings::OldPath()
{
#ifdef _WIN32
    // Empty tells Load that there is no old place to look in.
    return "";
#else
    return HomeFolder() + "/" + APP_FOLDER + "/" + FILE_NAME;
#endif
}

// The old place is used only if the environment names no file, nothing is at the default path and
// the old file exists. As soon as a file is at the new path, the old one is ignored.
void CSettings::Load()
{
    const std::string strPath = DefaultPath();
    const std::string strOld = OldPath();
    const bool bNamed = !PathFromEnvironment("VANTORIX_REFLASH_SETTINGS").empty();
    if (!bNamed && !strOld.empty() && !wxFileName::FileExists(wxString::FromUTF8(strPath.c_str())) &&
        wxFileName::FileExists(wxString::FromUTF8(strOld.c_str())))
    {
        LoadFile(strOld);
        // Built only where OldPath gives a path, so "/" is the separator and the part before the
        // last one is the folder to create. It is kept in m_strNote as well, so that GetCause can
        // tell this advice from a real problem.
        m_strNote = ("Settings read from the old place " + strOld + "; move the file to " + strPath +
                                 " (mkdir -p " + strPath.substr(0, strPath.rfind('/')) + " && mv " + strOld + " " +
                                 strPath + ").\n");
        m_astrProblems.push_back(m_strNote);
    }
    else
    {
        LoadFile(strPath);
    }
}

// Gives the first problem that is not the advice to move the file, without its line end. An empty
// result means that loading met no problem.
std::string CSettings::GetCause() const
{
    for (const std::string& strProblem : m_astrProblems)
    {
        if (strProblem != m_strNote)
            return strProblem.substr(0, strProblem.find_last_not_of('\n') + 1);
    }
    return std::string();
}

std::string CSettings::DescribePorts() const
{
    std::string strList;
    // Entry 0 is COM1. With only the first and third set, the text reads "COM1=/dev/ttyUSB0,
    // COM3=/dev/ttyUSB1".
    for (int i = 0; i < NUM_PORTS; ++i)
    {
        if (m_astrPorts[i].empty())
            continue;
        strList += (strList.empty() ? "COM" : ", COM") + std::to_string(i + 1) + "=" + m_astrPorts[i];
    }
    return strList.empty() ? "none" : strList;
}

const std::string& CSettings::GetPortPath(int iIndex) const
{
    if (iIndex < 0 || iIndex >= NUM_PORTS)
        return EMPTY;
    return m_astrPorts[iIndex];
}

void CSettings::ReadPublicKeys(const std::string& strPath, const std::map<std::string, std::string>& mapValues)
{
    // A public key is no secret: it is read from a file others may read too.
    // A key that is given but unusable never turns the check off: firmware
    // is then refused until the line is mended.
    m_aPublicKeys.clear();
    m_bSignaturesRequired = false;
    for (const char* pKey : {"PublicKey", "PublicKey2"})
    {
        // ParseIni stores its keys in lower case, so the name looked up must be
        // "/firmware/publickey"; the mixed spelling is kept for the message.
        const auto it = mapValues.find(Lower(std::string("/Firmware/") + pKey));
        if (it == mapValues.end())
            continue;
        const std::string strValue = PlainValue(it->second);
        // A key line left empty counts as not given and does not switch the signature check on.
        if (strValue.empty())
            continue;
        // Set before the key is parsed. With one key line that cannot be parsed, m_aPublicKeys is
        // empty while signatures are still required.
        m_bSignaturesRequired = true;
        CMinisignKey key;
        std::string strWhy;
        if (key.Parse(strValue, &strWhy))
            m_aPublicKeys.push_back(key);
        else
            m_astrProblems.push_back("Settings file " + strPath + ": [Firmware] " + pKey + " is not usable (" + strWhy +
                                     "): no firmware can be accepted with it. Fix: copy the key line (RW..., "
                                     "56 characters) your dealer gave you.\n");
    }
}

void CSettings::LoadFile(const std::string& strPath)
{
    m_strPath = strPath;
    std::string strText;
    int iTrust = TRUST_NONE;
    std::string strCause;
    if (!ReadTrustedFile(strPath, &strText, &iTrust, &strCause))
    {
        if (strCause.empty())
            m_astrProblems.push_back("Settings file " + strPath + " not found: no firmware server is configured. " +
                                     MissingFileFix() + "\n");
        else
            m_astrProblems.push_back(strCause + "\n");
        return;
    }
    // Left in place, the mark would stand before the "[" of the first header. That line would not
    // be seen as a header, and the keys below it would be lost.
    if (strText.compare(0, 3, UTF8_BOM) == 0)
        strText.erase(0, 3);
    else if (strText.compare(0, 2, "\xFF\xFE") == 0 || strText.compare(0, 2, "\xFE\xFF") == 0)
    {
        // UTF-16 puts a zero byte beside each plain letter, so no section or key would match; one
        // clear message replaces a list of missing values.
        m_astrProblems.push_back("Settings file " + strPath +
                                 " is saved as UTF-16 (Unicode): nothing in it is used. Fix: save it as UTF-8.\n");
        return;
    }
    const std::map<std::string, std::string> mapValues = ParseIni(strText);
    // A " ; remark" after a value is a comment, and blanks around it go;
    // passwords are taken byte for byte to their line end, as they may hold
    // any punctuation. Nothing is expanded, unquoted or unescaped.
    auto read = [&mapValues](const char* pKey, std::string* pValue, bool bWhole = false) {
        // When the key is missing the target keeps its value, so defaults survive. A key with
        // nothing after "=" returns true and empties the target, which is why callers also test
        // for empty.
        const auto it = mapValues.find(Lower(pKey));
        if (it == mapValues.end())
            return false;
        *pValue = bWhole ? it->second : PlainValue(it->second);
        return true;
    };

    // Only a file that others can neither read nor change may name the server and its passwords.
    // The settings further down are taken from a readable file too.
    if (iTrust == TRUST_FULL)
    {
        if (!read("/Server/Host", &m_strHost) || m_strHost.empty())
            m_astrProblems.push_back("Settings file " + strPath +
                                     " has no [Server] Host: no firmware server is configured.\n");
        read("/Server/FirmwarePassword", &m_strFirmwarePassword, true);
        read("/Server/LogPassword", &m_strLogPassword, true);
        if (!read("/Server/LogUser", &m_strLogUser) || m_strLogUser.empty())
            m_astrProblems.push_back("Settings file " + strPath + " has no [Server] LogUser: logs cannot be uploaded.\n");
    }
    else
    {
        // Others may read it: its server may have been chosen by one of them,
        // and its passwords are known. No server is contacted.
        m_astrProblems.push_back(strCause + "\n");
    }

    // Unknown words never weaken the transport: a typo asks for TLS.
    m_strTls = "auto";
    std::string strTls;
    if (read("/Server/Tls", &strTls) && !strTls.empty())
    {
        // The field gets the lower-case word for comparing, while the message below shows the word
        // as the user wrote it.
        m_strTls = Lower(strTls);
        if (m_strTls != "auto" && m_strTls != "required" && m_strTls != "off")
        {
            m_astrProblems.push_back("Settings file " + strPath + ": [Server] Tls=" + strTls +
                                     " is not auto, required or off; required is used.\n");
            m_strTls = "required";
        }
    }
    std::string strCaFile;
    read("/Server/CaFile", &strCaFile);
    // The path is kept even when the file is not read, but m_strCaPem is filled only below and
    // only with TRUST_FULL.
    m_strCaFile = CCaFile::Resolve(strCaFile, strPath);
    if (!m_strCaFile.empty() && iTrust == TRUST_FULL)
    {
#ifdef _WIN32
        // Read does not use the number on Windows, where the access list decides.
        const unsigned uUser = 0;
#else
        const unsigned uUser = m_bUserSet ? m_uUser : static_cast<unsigned>(geteuid());
#endif
        // On failure the reason is kept twice: in m_strCaProblem, by itself, and among the
        // problems with a line end. m_strCaPem is then empty.
        if (!CCaFile::Read(m_strCaFile, uUser, &m_strCaPem, &m_strCaProblem))
            m_astrProblems.push_back(m_strCaProblem + "\n");
    }
    ReadPublicKeys(strPath, mapValues);
    // Without this key the default address from the constructor stays.
    read("/Links/DriverDownloadUrl", &m_strDriverDownloadUrl);
    read("/Links/SupportUrl", &m_strSupportUrl);
    // A device path, or on Windows a COM port ("COM23"); the machine's serial
    // devices are found by the serial layer at each search round.
    for (int i = 0; i < NUM_PORTS; ++i)
        m_abPortSet[i] = read(("/Serial/Port" + std::to_string(i + 1)).c_str(), &m_astrPorts[i]);
}

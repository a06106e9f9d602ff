// The local files' Windows rules on their own, run under Wine by
// scripts/wine-e2e.sh.
// Settings: a file's access list decides; files are given the lists another
// user or a careless copy would leave, and each is judged.
// CA files: judged as the settings file (the access list), read within their
// bound, a device refused at once, a relative name taken from the settings
// file's folder.
// Kept logs: three starts of the tool as the log folder sees them.
// The first run's upload is refused, so its live log stays; the second start
// sends it (read, then deleted once its handle is closed); the third start
// finds nothing to send. Meanwhile a second copy of the tool cannot take the
// first run's live log, which LockFileEx holds. A hard link under a kept name
// is neither sent nor deleted. Prints one line per check and
// "N passed, N failed"; the exit status is the number of failures.
#include "app/CCaFile.h"
#include "app/CFileRights.h"
#include "output/CKeptLogs.h"
#include "output/CLogFile.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
int s_iPassed = 0;
int s_iFailed = 0;

// The log folder's paths are UTF-8, as the program gives them (its user
// folder may lie outside the code page); the test's own calls take them wide.
std::wstring Wide(const std::string& strUtf8)
{
    const int iLength = MultiByteToWideChar(CP_UTF8, 0, strUtf8.c_str(), -1, nullptr, 0);
    std::wstring strWide(static_cast<size_t>(iLength > 0 ? iLength : 1), L'\0');
    if (iLength > 0)
        MultiByteToWideChar(CP_UTF8, 0, strUtf8.c_str(), -1, &strWide[0], iLength);
    strWide.resize(strWide.size() - 1);
    return strWide;
}

std::string Utf8(const std::wstring& strWide)
{
    const int iLength = WideCharToMultiByte(CP_UTF8, 0, strWide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string strUtf8(static_cast<size_t>(iLength > 0 ? iLength : 1), '\0');
    if (iLength > 0)
        WideCharToMultiByte(CP_UTF8, 0, strWide.c_str(), -1, &strUtf8[0], iLength, nullptr, nullptr);
    strUtf8.resize(strUtf8.size() - 1);
    return strUtf8;
}

void Check(bool bOk, const char* pszWhat, const std::string& strDetail = std::string())
{
    std::printf("%s: %s%s%s\n", bOk ? "ok" : "FAILED", pszWhat, strDetail.empty() ? "" : " - ", strDetail.c_str());
    std::fflush(stdout);
    (bOk ? s_iPassed : s_iFailed)++;
}

// What a start does with the kept logs: each one it may take is read and,
// as the server took it, removed. The names it sent.
std::vector<std::string> SendKept(const std::string& strFolder, std::vector<std::string>* pastrTexts)
{
    std::vector<std::string> astrSent;
    for (const std::string& strPath : CLogFile::List(strFolder))
    {
        CLogFile kept;
        std::string strText;
        if (!kept.OpenKept(strPath) || !kept.ReadAll(&strText))
            continue;
        if (kept.Remove())
        {
            astrSent.push_back(strPath);
            pastrTexts->push_back(strText);
        }
    }
    return astrSent;
}

// Gives the file an access list of its own (inheriting nothing): the user and
// SYSTEM with full rights, and pcSid (a SID string) with dwRights when given.
// bNoList: no access list at all.
bool SetRights(const std::string& strPath, const char* pcSid, DWORD dwRights, bool bNoList = false)
{
    HANDLE hToken = nullptr;
    unsigned char aucUser[256];
    DWORD dwSize = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken) ||
        !GetTokenInformation(hToken, TokenUser, aucUser, sizeof(aucUser), &dwSize))
        return false;
    CloseHandle(hToken);
    PSID pSystem = nullptr;
    PSID pOther = nullptr;
    ConvertStringSidToSidA("S-1-5-18", &pSystem);
    if (pcSid)
        ConvertStringSidToSidA(pcSid, &pOther);
    EXPLICIT_ACCESS_A aAccess[3] = {};
    PSID apSids[3] = {reinterpret_cast<TOKEN_USER*>(aucUser)->User.Sid, pSystem, pOther};
    const DWORD adwRights[3] = {GENERIC_ALL, GENERIC_ALL, dwRights};
    const ULONG uCount = pOther ? 3 : 2;
    for (ULONG i = 0; i < uCount; ++i)
    {
        aAccess[i].grfAccessPermissions = adwRights[i];
        aAccess[i].grfAccessMode = SET_ACCESS;
        aAccess[i].grfInheritance = NO_INHERITANCE;
        aAccess[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
        aAccess[i].Trustee.ptstrName = static_cast<LPSTR>(apSids[i]);
    }
    PACL pAcl = nullptr;
    if (!bNoList && SetEntriesInAclA(uCount, aAccess, nullptr, &pAcl) != ERROR_SUCCESS)
        return false;
    const DWORD dwResult =
        SetNamedSecurityInfoA(const_cast<char*>(strPath.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              bNoList ? nullptr : pAcl, nullptr);
    LocalFree(pAcl);
    LocalFree(pSystem);
    if (pOther)
        LocalFree(pOther);
    return dwResult == ERROR_SUCCESS;
}

int Judge(const std::string& strPath, std::string* pstrCause);

// Whether the file's access list reads back as set: the user, SYSTEM and
// pcSid only (Wine keeps the list only as far as the mode bits can say it).
bool KeepsAccessLists(const std::string& strPath, const char* pcSid, bool bNoList)
{
    PSECURITY_DESCRIPTOR pDescriptor = nullptr;
    PACL pAcl = nullptr;
    if (GetNamedSecurityInfoA(strPath.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &pAcl,
                              nullptr, &pDescriptor) != ERROR_SUCCESS)
        return false;
    bool bSame = bNoList ? pAcl == nullptr : pAcl != nullptr && pAcl->AceCount == (pcSid ? 3u : 2u);
    for (DWORD i = 0; bSame && i < pAcl->AceCount; ++i)
    {
        void* pAce = nullptr;
        LPSTR pcText = nullptr;
        if (GetAce(pAcl, i, &pAce) &&
            ConvertSidToStringSidA(reinterpret_cast<PSID>(&static_cast<ACCESS_ALLOWED_ACE*>(pAce)->SidStart), &pcText))
        {
            const std::string strSid = pcText;
            LocalFree(pcText);
            bSame = strSid == "S-1-5-18" || strSid.compare(0, 9, "S-1-5-21-") == 0 || (pcSid && strSid == pcSid);
        }
    }
    LocalFree(pDescriptor);
    return bSame;
}

// Files the script made with Linux modes, as Wine shows them: 600 private,
// 644 read by Everyone, 666 changed by Everyone.
void CheckModeFiles(const std::string& strFolder)
{
    struct Case
    {
        const char* pcFile;
        int iRights;
        const char* pcCause;
    };
    const Case aCases[] = {
        {"private.ini", CFileRights::RIGHTS_PRIVATE, ""},
        {"readable.ini", CFileRights::RIGHTS_READABLE, "can be read by Everyone:"},
        {"changeable.ini", CFileRights::RIGHTS_CHANGEABLE, "can be changed by Everyone:"},
    };
    for (const Case& c : aCases)
    {
        std::string strCause;
        const int iRights = Judge(strFolder + "\\" + c.pcFile, &strCause);
        Check(iRights == c.iRights && strCause.find(c.pcCause) != std::string::npos, c.pcFile,
              "rights " + std::to_string(iRights) + ": " + strCause);
    }
}

// The CA files the script made with Linux modes (600 and 666, a
// certificate each) beside the settings files.
void CheckCaFiles(const std::string& strFolder, const std::string& strTemp)
{
    std::string strPem, strCause;
    Check(CCaFile::Read(strFolder + "\\ca-private.pem", 0, &strPem, &strCause) &&
              strPem.find("-----BEGIN CERTIFICATE-----") == 0,
          "a private CA file is read", strCause);
    Check(!CCaFile::Read(strFolder + "\\ca-changeable.pem", 0, &strPem, &strCause) && strPem.empty() &&
              strCause.find("can be changed by Everyone") != std::string::npos &&
              strCause.find("no server is contacted") != std::string::npos,
          "a CA file Everyone may change is refused", strCause);
    const DWORD dwStart = GetTickCount();
    Check(!CCaFile::Read("NUL", 0, &strPem, &strCause) && strCause.find("is not a regular file") != std::string::npos &&
              GetTickCount() - dwStart < 1000,
          "a device as CA file is refused at once", strCause);
    Check(!CCaFile::Read(strFolder, 0, &strPem, &strCause), "a folder as CA file is refused", strCause);
    // Over the bound: 5 MiB of certificate lines.
    const std::string strBig = strTemp + "vantorix-big-ca-" + std::to_string(GetTickCount()) + ".pem";
    {
        const HANDLE hFile = CreateFileW(Wide(strBig).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
        const std::string strLine = "-----BEGIN CERTIFICATE-----\n" + std::string(1024 * 1024, 'A') + "\n";
        for (int i = 0; i < 5 && hFile != INVALID_HANDLE_VALUE; ++i)
        {
            DWORD dwWritten = 0;
            WriteFile(hFile, strLine.data(), static_cast<DWORD>(strLine.size()), &dwWritten, nullptr);
        }
        if (hFile != INVALID_HANDLE_VALUE)
            CloseHandle(hFile);
    }
    // It takes its rights from the user's temporary folder: only the size counts.
    Check(!CCaFile::Read(strBig, 0, &strPem, &strCause) && strPem.empty() &&
              strCause.find("is larger than 4 MiB") != std::string::npos,
          "a CA file over 4 MiB is refused", strCause);
    DeleteFileW(Wide(strBig).c_str());
    const std::string strResolved = CCaFile::Resolve("ca.pem", "C:\\users\\op\\AppData\\Roaming\\vantorix-reflash\\settings.ini");
    Check(strResolved == "C:\\users\\op\\AppData\\Roaming\\vantorix-reflash\\ca.pem",
          "a relative CaFile is taken from the settings file's folder", strResolved);
    Check(CCaFile::Resolve("D:\\dealer\\ca.pem", "C:\\x\\settings.ini") == "D:\\dealer\\ca.pem",
          "an absolute CaFile is taken as written");
}

// A hard link to a settings file under a kept log's name: listed, opened,
// and left alone with its cause; the file it shares stays whole.
void CheckHardLinkedLog(const std::string& strFolder)
{
    const std::string strSettings = strFolder + "-settings-copy.ini";
    const std::string strLink = strFolder + "\\Log_unsent_20261215-090000.txt";
    {
        const HANDLE hFile = CreateFileW(Wide(strSettings).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD dwWritten = 0;
        const char acText[] = "[Server]\r\nLogPassword=secret\r\n";
        if (hFile != INVALID_HANDLE_VALUE)
        {
            WriteFile(hFile, acText, sizeof(acText) - 1, &dwWritten, nullptr);
            CloseHandle(hFile);
        }
    }
    Check(CreateHardLinkW(Wide(strLink).c_str(), Wide(strSettings).c_str(), nullptr) != 0, "a hard link is made",
          std::to_string(GetLastError()));
    CKeptLogs kept;
    kept.SetDirectory(strFolder);
    std::string strText, strRefusal;
    Check(!kept.Read(strLink, &strText, &strRefusal) && strText.empty() &&
              strRefusal.find("has 2 names on the disk (hard links)") != std::string::npos,
          "a kept log with two names is not sent", strRefusal);
    kept.Remove(strLink);
    Check(GetFileAttributesW(Wide(strLink).c_str()) != INVALID_FILE_ATTRIBUTES, "nor deleted");
    DeleteFileW(Wide(strLink).c_str());
    // The settings file itself under a kept name (one name only).
    Check(MoveFileW(Wide(strSettings).c_str(), Wide(strLink).c_str()) != 0, "the settings file moved under a kept name");
    kept.SetGuardedFile(strLink);
    Check(!kept.Read(strLink, &strText, &strRefusal) && strRefusal.find("it is the settings file") != std::string::npos,
          "the settings file under a kept name is not sent", strRefusal);
    DeleteFileW(Wide(strLink).c_str());
}

// The accounts of an access list as the red line names them: the groups by
// their names, any other account by the name Windows looks up, and one that
// Windows cannot name said to be so, its SID only beside it.
void CheckAccountNames()
{
    unsigned char aucUser[512];
    DWORD dwSize = 0;
    HANDLE hToken = nullptr;
    std::string strUserSid;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken) &&
        GetTokenInformation(hToken, TokenUser, aucUser, sizeof(aucUser), &dwSize))
    {
        LPSTR pcSid = nullptr;
        if (ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(aucUser)->User.Sid, &pcSid))
        {
            strUserSid = pcSid;
            LocalFree(pcSid);
        }
    }
    if (hToken)
        CloseHandle(hToken);
    // The user's own name in the program's code page ("J\xfcrgen").
    char acUser[256];
    DWORD dwUser = sizeof(acUser);
    const std::string strUser = GetUserNameA(acUser, &dwUser) ? std::string(acUser) : std::string("?");
    struct Case
    {
        std::string strSid;
        std::string strName;  // the whole name, or its end after "\\"
    };
    const Case aCases[] = {
        {"S-1-1-0", "Everyone"},
        {"S-1-5-32-545", "Users"},
        {"S-1-5-11", "Authenticated Users"},
        {"S-1-5-32-546", "Guests"},
        {strUserSid, strUser},
        {"S-1-5-21-1-2-3-1001", "an account that Windows cannot name (S-1-5-21-1-2-3-1001)"},
    };
    for (const Case& c : aCases)
    {
        PSID pSid = nullptr;
        if (c.strSid.empty() || !ConvertStringSidToSidA(c.strSid.c_str(), &pSid))
        {
            Check(false, ("account name of " + c.strSid).c_str(), "no such SID here");
            continue;
        }
        const std::string strName = CFileRights::AccountName(pSid);
        LocalFree(pSid);
        const size_t uSlash = strName.rfind('\\');
        const bool bOk = strName == c.strName ||
                         (uSlash != std::string::npos && c.strSid == strUserSid && strName.substr(uSlash + 1) == c.strName);
        Check(bOk, ("account name of " + c.strSid).c_str(), strName);
    }
}

int Judge(const std::string& strPath, std::string* pstrCause)
{
    const HANDLE hFile = CreateFileA(strPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return -1;
    const int iRights = CFileRights::JudgeAccessList(hFile, strPath, pstrCause);
    CloseHandle(hFile);
    return iRights;
}

void CheckSettingsRights(const std::string& strFolder)
{
    CreateDirectoryA(strFolder.c_str(), nullptr);
    const std::string strPath = strFolder + "\\settings.ini";
    const HANDLE hFile = CreateFileA(strPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                     nullptr);
    CloseHandle(hFile);
    struct Case
    {
        const char* pcName;
        const char* pcSid;
        DWORD dwRights;
        bool bNoList;
        int iRights;
        const char* pcCause;
    };
    const Case aCases[] = {
        {"the user and SYSTEM only", nullptr, 0, false, CFileRights::RIGHTS_PRIVATE, ""},
        {"Administrators may change it", "S-1-5-32-544", GENERIC_ALL, false, CFileRights::RIGHTS_PRIVATE, ""},
        {"Everyone may read it", "S-1-1-0", GENERIC_READ, false, CFileRights::RIGHTS_READABLE, "can be read by Everyone:"},
        {"Users may read it", "S-1-5-32-545", FILE_READ_DATA, false, CFileRights::RIGHTS_READABLE, "can be read by Users:"},
        {"Authenticated Users may read it", "S-1-5-11", GENERIC_READ, false, CFileRights::RIGHTS_READABLE, "can be read by Authenticated Users:"},
        {"another user may read it", "S-1-5-21-1-2-3-1001", GENERIC_READ, false, CFileRights::RIGHTS_READABLE,
         "can be read by an account that Windows cannot name (S-1-5-21-1-2-3-1001):"},
        {"Guests may read it (a name Windows looks up)", "S-1-5-32-546", GENERIC_READ, false, CFileRights::RIGHTS_READABLE,
         "can be read by Guests:"},
        {"Everyone may change it", "S-1-1-0", GENERIC_WRITE, false, CFileRights::RIGHTS_CHANGEABLE,
         "can be changed by Everyone:"},
        {"Users may write it", "S-1-5-32-545", FILE_WRITE_DATA, false, CFileRights::RIGHTS_CHANGEABLE, "can be changed by Users:"},
        {"another user may change its rights", "S-1-5-21-1-2-3-1001", WRITE_DAC, false, CFileRights::RIGHTS_CHANGEABLE,
         "can be changed by an account that Windows cannot name (S-1-5-21-1-2-3-1001):"},
        {"no access list", nullptr, 0, true, CFileRights::RIGHTS_CHANGEABLE, "has no access list"},
    };
    for (const Case& c : aCases)
    {
        if (!SetRights(strPath, c.pcSid, c.dwRights, c.bNoList))
        {
            Check(false, c.pcName, "the access list could not be set");
            continue;
        }
        if (!KeepsAccessLists(strPath, c.pcSid, c.bNoList))
        {
            std::printf("skipped: %s - this system keeps no access list of a file's own (Wine maps it to the mode bits)\n",
                        c.pcName);
            continue;
        }
        std::string strCause;
        const int iRights = Judge(strPath, &strCause);
        Check(iRights == c.iRights && strCause.find(c.pcCause) != std::string::npos &&
                  (iRights == CFileRights::RIGHTS_PRIVATE) == strCause.empty(),
              c.pcName, "rights " + std::to_string(iRights) + ": " + strCause);
    }
    SetRights(strPath, nullptr, 0);
    DeleteFileA(strPath.c_str());
    RemoveDirectoryA(strFolder.c_str());
}
}

// argv[1]: a folder holding private.ini (mode 600), readable.ini (644) and
// changeable.ini (666), made by the script on the Linux side.
int main(int argc, char** argv)
{
    char acTemp[MAX_PATH];
    const DWORD dwLength = GetTempPathA(MAX_PATH, acTemp);
    wchar_t awcTemp[MAX_PATH];
    const DWORD dwWideLength = GetTempPathW(MAX_PATH, awcTemp);
    if (argc > 1)
    {
        CheckModeFiles(argv[1]);
        // The temporary folder in UTF-8, as the tool names its files.
        CheckCaFiles(argv[1], Utf8(std::wstring(awcTemp, dwWideLength)));
    }
    // Wine reuses process numbers: the time makes the folder a new one.
    const std::string strName = "vantorix-kept-" + std::to_string(GetCurrentProcessId()) + "-" +
                                std::to_string(GetTickCount());
    const std::string strFolder = Utf8(std::wstring(awcTemp, dwWideLength)) + strName;

    // The settings' judge takes the handle; the path is only named.
    CheckSettingsRights(std::string(acTemp, dwLength) + strName + "-settings");
    CheckAccountNames();

    // First start: the run's live log, locked while the run goes on.
    {
        CLogFile live;
        Check(live.Create(strFolder, "header\r\n\r\nfirst run\n"), "first start keeps its live log", live.GetProblem());
        Check(live.Append("a line\n"), "the live log takes lines");

        // A second copy of the tool, started meanwhile, leaves it alone.
        CLogFile other;
        Check(!other.OpenKept(live.GetPath()), "another run cannot take the live log (LockFileEx)");
        std::vector<std::string> astrTexts;
        Check(SendKept(strFolder, &astrTexts).empty(), "another run sends nothing while the first goes on");

        // The upload at exit is refused: the file stays, with what it would have sent.
        Check(live.Replace("header\r\n\r\nfirst run\nrefused\n"), "a refused upload leaves the log in the file");
    }

    // Second start: the kept log goes up and is deleted after its handle is closed.
    std::vector<std::string> astrTexts;
    const std::vector<std::string> astrSent = SendKept(strFolder, &astrTexts);
    Check(astrSent.size() == 1, "the next start sends the kept log", std::to_string(astrSent.size()) + " sent");
    // Every line as the file keeps it: CR LF, as the Linux build keeps it.
    Check(astrTexts.size() == 1 && astrTexts[0] == "header\r\n\r\nfirst run\r\nrefused\r\n", "it sends the whole log");
    Check(!astrSent.empty() && GetFileAttributesW(Wide(astrSent[0]).c_str()) == INVALID_FILE_ATTRIBUTES,
          "the sent log is deleted");

    // Third start: nothing left.
    astrTexts.clear();
    Check(SendKept(strFolder, &astrTexts).empty(), "the third start sends nothing");
    CheckHardLinkedLog(strFolder);

    RemoveDirectoryW(Wide(strFolder).c_str());
    std::printf("%d passed, %d failed\n", s_iPassed, s_iFailed);
    return s_iFailed;
}

// Settings from the INI file: values, defaults, comments after values, and
// passwords refused from a file others can read.
#include "ServerRun.h"
#include "FtpServerFixture.h"
#include "app/CSettings.h"

#include "MinisignTool.h"
#include "app/CCodePage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <memory>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A settings file in a private folder of its own; the folder goes with the
// file (std::remove of the file, then the folder is empty and left to /tmp's
// cleaning, as a private empty folder decides nothing).
std::string WriteSettings(const std::string& strText, mode_t mode)
{
    char acFolder[] = "/tmp/vantorix-settings-XXXXXX";
    EXPECT_NE(mkdtemp(acFolder), nullptr);
    const std::string strPath = std::string(acFolder) + "/settings.ini";
    std::ofstream(strPath, std::ios::binary) << strText;
    chmod(strPath.c_str(), mode);
    return strPath;
}

std::string FolderOf(const std::string& strPath)
{
    return strPath.substr(0, strPath.rfind('/'));
}

void RemoveSettings(const std::string& strPath)
{
    std::error_code error;
    std::filesystem::remove_all(FolderOf(strPath), error);
}

const char* const FULL =
    "[Server]\n"
    "Host=ftp.example.com:2121        ; a host name\n"
    "FirmwarePassword=a;b#c d!e$f%\n"
    "LogUser=logger\n"
    "LogPassword=Zz9!Zz9!Zz9!\n"
    "[Links]\n"
    "DriverDownloadUrl=https://drivers.example.com/\n"
    "SupportUrl=https://support.example.com/\n"
    "[Serial]\n"
    "Port3=/dev/pts/7\n"
    "Port4=\n";

std::string Joined(const CSettings& settings)
{
    std::string strAll;
    for (const std::string& strLine : settings.GetProblems())
        strAll += strLine;
    return strAll;
}
}

TEST(CSettings, ReadsAPrivateFile)
{
    const std::string strPath = WriteSettings(FULL, 0600);
    CSettings settings;
    settings.LoadFile(strPath);
    EXPECT_EQ(settings.GetHost(), "ftp.example.com:2121");
    EXPECT_EQ(settings.GetFirmwarePassword(), "a;b#c d!e$f%") << "passwords are taken whole";
    EXPECT_EQ(settings.GetLogUser(), "logger");
    EXPECT_EQ(settings.GetLogPassword(), "Zz9!Zz9!Zz9!");
    EXPECT_EQ(settings.GetDriverDownloadUrl(), "https://drivers.example.com/");
    EXPECT_EQ(settings.GetSupportUrl(), "https://support.example.com/");
    EXPECT_EQ(settings.GetPortPath(0), "") << "unset";
    EXPECT_EQ(settings.GetPortPath(2), "/dev/pts/7");
    EXPECT_EQ(settings.GetPortPath(3), "") << "an empty entry: that COM port does not exist";
    EXPECT_EQ(settings.GetPortPath(16), "");
    EXPECT_TRUE(settings.GetProblems().empty()) << Joined(settings);
    RemoveSettings(strPath);
}

TEST(CSettings, RefusesServerAndPasswordsOthersCanRead)
{
    const std::string strPath = WriteSettings(FULL, 0644);
    CSettings settings;
    settings.LoadFile(strPath);
    EXPECT_EQ(settings.GetHost(), "");
    EXPECT_EQ(settings.GetFirmwarePassword(), "");
    EXPECT_EQ(settings.GetLogPassword(), "");
    EXPECT_EQ(settings.GetLogUser(), "");
    EXPECT_EQ(settings.GetPortPath(2), "/dev/pts/7") << "what is not secret is still used";
    ASSERT_EQ(settings.GetProblems().size(), 1u);
    EXPECT_EQ(settings.GetCause() + "\n", Joined(settings));
    EXPECT_NE(Joined(settings).find("chmod 600 " + strPath), std::string::npos);
    EXPECT_EQ(Joined(settings).find("Zz9!"), std::string::npos) << "no password in any message";
    RemoveSettings(strPath);
}

TEST(CSettings, MissingFileOrKeysStillStart)
{
    CSettings missing;
    missing.LoadFile("/nonexistent/settings.ini");
    ASSERT_EQ(missing.GetProblems().size(), 1u);
    EXPECT_NE(Joined(missing).find("/nonexistent/settings.ini"), std::string::npos);
    EXPECT_EQ(missing.GetHost(), "");
    EXPECT_FALSE(missing.GetDriverDownloadUrl().empty());

    const std::string strPath = WriteSettings("[Links]\nSupportUrl=x\n", 0600);
    CSettings partial;
    partial.LoadFile(strPath);
    EXPECT_EQ(partial.GetSupportUrl(), "x");
    EXPECT_EQ(partial.GetProblems().size(), 2u) << Joined(partial); // no host, no log user
    RemoveSettings(strPath);
}

// Values are what the file holds: no variable expanded, no quote or
// backslash taken away; only a " ; remark" and the blanks around it go.
TEST(CSettings, ValuesAreTakenAsWritten)
{
    setenv("VANTORIX_TEST_X", "expanded", 1);
    const std::string strPath = WriteSettings(
        "; a comment line\r\n"
        "# another\r\n"
        "[server]\r\n"
        "  Host = ftp.example.com:21   ; the firmware server\r\n"
        "LOGUSER=\"logs\"\r\n"
        "LogPassword=x$HOME ${VANTORIX_TEST_X} $VANTORIX_TEST_X\r\n"
        "FirmwarePassword= Ab\\c1! ; not a remark in a password \r\n"
        "[Links]\n"
        "SupportUrl=https://s.example.com/a;b#c\\d\n"
        "DriverDownloadUrl=%APPDATA%\\x\t;\n"
        "[Serial]\n"
        "Port1='/dev/ttyUSB9'\n"
        "Port2\n"
        "=orphan\n",
        0600);
    CSettings settings;
    settings.LoadFile(strPath);
    EXPECT_EQ("ftp.example.com:21", settings.GetHost());
    EXPECT_EQ("\"logs\"", settings.GetLogUser());
    EXPECT_EQ("x$HOME ${VANTORIX_TEST_X} $VANTORIX_TEST_X", settings.GetLogPassword());
    EXPECT_EQ(" Ab\\c1! ; not a remark in a password ", settings.GetFirmwarePassword());
    EXPECT_EQ("https://s.example.com/a;b#c\\d", settings.GetSupportUrl());
    EXPECT_EQ("%APPDATA%\\x", settings.GetDriverDownloadUrl());
    EXPECT_EQ("'/dev/ttyUSB9'", settings.GetPortPath(0));
    EXPECT_TRUE(settings.GetProblems().empty()) << Joined(settings);
    unsetenv("VANTORIX_TEST_X");
    RemoveSettings(strPath);
}

// The mode is read from the file as opened; each kind of access others have
// gets its own line: a file others may read gives no server and no password,
// one others may change gives nothing at all.
TEST(CSettings, PermissionRuleSaysWhatItChecks)
{
    struct ModeCase
    {
        mode_t mode;
        const char* pProblem; // "" for none
    };
    const ModeCase aCases[] = {
        {0600, ""},
        {0400, ""},
        {0700, ""},
        {0610, ""}, // execute alone lets nobody read or change it
        {0640, "can be read by other users (mode 0640): its passwords and its server are not used"},
        {0604, "can be read by other users (mode 0604): its passwords and its server are not used"},
        {0644, "can be read by other users (mode 0644): its passwords and its server are not used"},
        {0666, "can be changed by other users (mode 0666): nothing in it is used"},
        {0620, "can be changed by other users (mode 0620): nothing in it is used"},
        {0602, "can be changed by other users (mode 0602): nothing in it is used"},
    };
    for (const ModeCase& modeCase : aCases)
    {
        SCOPED_TRACE(modeCase.mode);
        const std::string strPath = WriteSettings(FULL, modeCase.mode);
        CSettings settings;
        settings.LoadFile(strPath);
        const std::string strProblems = Joined(settings);
        if (*modeCase.pProblem == 0)
        {
            EXPECT_EQ("", strProblems);
            EXPECT_EQ("ftp.example.com:2121", settings.GetHost());
            EXPECT_EQ("Zz9!Zz9!Zz9!", settings.GetLogPassword());
        }
        else
        {
            EXPECT_EQ("Settings file " + strPath + " " + modeCase.pProblem + ". Fix: chmod 600 " + strPath + "\n",
                      strProblems);
            EXPECT_EQ("", settings.GetHost());
            EXPECT_EQ("", settings.GetLogUser());
            EXPECT_EQ("", settings.GetLogPassword());
            EXPECT_EQ("", settings.GetFirmwarePassword());
        }
        RemoveSettings(strPath);
    }
}

// The rule itself, for a user who is not the one running the tests (and who
// is not root): owners, modes, and the folder the file sits in.
TEST(CSettings, TrustRuleForAnotherUser)
{
    const unsigned USER = 1234;
    const unsigned OTHER = 5678;
    struct Case
    {
        const char* pcName;
        CSettings::Facts file;
        CSettings::Facts folder;
        int iTrust;
        const char* pcCause;   // a part of the cause
    };
    const CSettings::Facts OWN_FILE = {true, false, USER, 0600};
    const CSettings::Facts OWN_FOLDER = {false, true, USER, 0700};
    const Case aCases[] = {
        {"own file, own folder", OWN_FILE, OWN_FOLDER, CSettings::TRUST_FULL, ""},
        {"root's file", {true, false, 0, 0600}, OWN_FOLDER, CSettings::TRUST_FULL, ""},
        {"root's folder, closed", OWN_FILE, {false, true, 0, 0755}, CSettings::TRUST_FULL, ""},
        {"own sticky folder open to all", OWN_FILE, {false, true, USER, 01777}, CSettings::TRUST_FULL, ""},
        {"own folder others may read", OWN_FILE, {false, true, USER, 0755}, CSettings::TRUST_FULL, ""},
        {"another user's file", {true, false, OTHER, 0600}, OWN_FOLDER, CSettings::TRUST_NONE,
         "belongs to another user (uid 5678): nothing in it is used"},
        {"another user's file, readable", {true, false, OTHER, 0644}, OWN_FOLDER, CSettings::TRUST_NONE,
         "belongs to another user (uid 5678)"},
        {"group may change it", {true, false, USER, 0660}, OWN_FOLDER, CSettings::TRUST_NONE, "chmod 600 /c/settings.ini"},
        {"a FIFO", {false, false, USER, 0600}, OWN_FOLDER, CSettings::TRUST_NONE, "is not a regular file"},
        {"a folder", {false, true, USER, 0700}, OWN_FOLDER, CSettings::TRUST_NONE, "is not a regular file"},
        {"folder others may change", OWN_FILE, {false, true, USER, 0777}, CSettings::TRUST_NONE,
         "Settings folder /c can be changed by other users (mode 0777): nothing in /c/settings.ini is used. Fix: chmod 700 /c"},
        {"folder the group may change", OWN_FILE, {false, true, USER, 0770}, CSettings::TRUST_NONE, "chmod 700 /c"},
        // /tmp: no chmod of a system folder, nor of another's.
        {"root's sticky folder open to all", OWN_FILE, {false, true, 0, 01777}, CSettings::TRUST_NONE,
         "Fix: move the file to a folder of your own, e.g. ~/.config/vantorix-reflash"},
        {"root's folder others may change", OWN_FILE, {false, true, 0, 0777}, CSettings::TRUST_NONE,
         "Fix: move the file to a folder of your own"},
        {"another user's folder", OWN_FILE, {false, true, OTHER, 0700}, CSettings::TRUST_NONE,
         "Settings folder /c belongs to another user (uid 5678)"},
        {"another user's sticky folder", OWN_FILE, {false, true, OTHER, 01777}, CSettings::TRUST_NONE,
         "belongs to another user (uid 5678)"},
        {"no folder", OWN_FILE, {false, false, 0, 0}, CSettings::TRUST_NONE, "Fix: move the file to a folder of your own"},
        {"others may read it", {true, false, USER, 0604}, OWN_FOLDER, CSettings::TRUST_NO_SERVER,
         "its passwords and its server are not used. Fix: chmod 600 /c/settings.ini"},
    };
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.pcName);
        std::string strCause;
        EXPECT_EQ(c.iTrust, CSettings::Judge("/c/settings.ini", c.file, "/c", c.folder, USER, &strCause));
        EXPECT_NE(std::string::npos, strCause.find(c.pcCause)) << strCause;
        EXPECT_EQ(c.iTrust == CSettings::TRUST_FULL, strCause.empty()) << strCause;
        if (c.folder.uOwner != USER)
        {
            EXPECT_EQ(std::string::npos, strCause.find("chmod 700")) << strCause;
        }
    }
}

namespace
{
// The uid of "nobody", or -1 where files cannot be given to another user.
int OtherUser()
{
    if (geteuid() != 0)
        return -1;
    return 65534;
}

bool LoadsNothing(const CSettings& settings)
{
    return settings.GetHost().empty() && settings.GetLogUser().empty() && settings.GetFirmwarePassword().empty() &&
           settings.GetLogPassword().empty() && settings.GetPortPath(2).empty();
}
}

// Files and folders as another user would leave them, made for real.
TEST(CSettings, HostileFilesAsTheyHappen)
{
    const int iOther = OtherUser();
    if (iOther < 0)
    {
        GTEST_SKIP() << "files can be given to another user only as root";
    }

    // Another user's file: a private mode does not make it the user's.
    {
        const std::string strPath = WriteSettings(FULL, 0644);
        ASSERT_EQ(0, chown(strPath.c_str(), static_cast<uid_t>(iOther), static_cast<gid_t>(iOther)));
        CSettings settings;
        settings.LoadFile(strPath);
        EXPECT_TRUE(LoadsNothing(settings));
        EXPECT_NE(std::string::npos, settings.GetCause().find("belongs to another user (uid 65534)")) << settings.GetCause();
        // The same file for that user: their own, but others may read it.
        CSettings theirs;
        theirs.SetUser(static_cast<unsigned>(iOther));
        theirs.LoadFile(strPath);
        EXPECT_EQ("", theirs.GetHost());
        EXPECT_EQ("/dev/pts/7", theirs.GetPortPath(2));
        EXPECT_NE(std::string::npos, theirs.GetCause().find("can be read by other users (mode 0644)")) << theirs.GetCause();
        chmod(strPath.c_str(), 0600);
        CSettings theirsPrivate;
        theirsPrivate.SetUser(static_cast<unsigned>(iOther));
        theirsPrivate.LoadFile(strPath);
        EXPECT_EQ("ftp.example.com:2121", theirsPrivate.GetHost()) << theirsPrivate.GetCause();
        RemoveSettings(strPath);
    }
    // A private file in a folder others may change, in a folder of another
    // user, and in sticky folders.
    struct FolderCase
    {
        mode_t mode;
        int iOwner;   // -1: the user
        bool bUsed;
        const char* pcCause;
    };
    const FolderCase aFolders[] = {
        {0777, -1, false, "can be changed by other users (mode 0777)"},
        {0775, -1, false, "can be changed by other users (mode 0775)"},
        {0755, iOther, false, "belongs to another user (uid 65534)"},
        {01777, iOther, false, "belongs to another user (uid 65534)"},
        {01777, -1, true, ""},
        {0755, -1, true, ""},
    };
    for (const FolderCase& c : aFolders)
    {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.iOwner));
        const std::string strPath = WriteSettings(FULL, 0600);
        if (c.iOwner >= 0)
        {
            ASSERT_EQ(0, chown(FolderOf(strPath).c_str(), static_cast<uid_t>(c.iOwner), static_cast<gid_t>(c.iOwner)));
        }
        chmod(FolderOf(strPath).c_str(), c.mode);
        CSettings settings;
        settings.LoadFile(strPath);
        if (c.bUsed)
        {
            EXPECT_EQ("ftp.example.com:2121", settings.GetHost()) << settings.GetCause();
            EXPECT_TRUE(settings.GetProblems().empty()) << Joined(settings);
        }
        else
        {
            EXPECT_TRUE(LoadsNothing(settings));
            EXPECT_NE(std::string::npos, settings.GetCause().find(c.pcCause)) << settings.GetCause();
            EXPECT_NE(std::string::npos, settings.GetCause().find(FolderOf(strPath))) << settings.GetCause();
        }
        RemoveSettings(strPath);
    }
}

// What may sit at the settings path instead of a file: nothing holds the
// start, and nothing of it is used.
TEST(CSettings, FifosDevicesLinksAndHugeFilesAreRefusedAtOnce)
{
    const std::string strPath = WriteSettings("", 0600);
    const std::string strFolder = FolderOf(strPath);
    std::remove(strPath.c_str());
    auto load = [](const std::string& strFile, long long* pllMs) {
        const auto tStart = std::chrono::steady_clock::now();
        std::unique_ptr<CSettings> pSettings(new CSettings());
        pSettings->LoadFile(strFile);
        *pllMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart).count();
        return pSettings;
    };

    // A FIFO nobody writes to: a blocking open would wait for ever. A writer
    // that comes after 3 s ends such a wait, so the test itself cannot hang.
    ASSERT_EQ(0, mkfifo(strPath.c_str(), 0600));
    std::thread writer([&strPath]() {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const int iFd = open(strPath.c_str(), O_WRONLY | O_NONBLOCK);
        if (iFd >= 0)
            close(iFd);
    });
    long long llMs = 0;
    std::unique_ptr<CSettings> pFifo = load(strPath, &llMs);
    writer.join();
    EXPECT_LT(llMs, 1000);
    EXPECT_TRUE(LoadsNothing(*pFifo));
    EXPECT_NE(std::string::npos, pFifo->GetCause().find("is not a regular file")) << pFifo->GetCause();
    std::remove(strPath.c_str());

    // A device.
    std::unique_ptr<CSettings> pDevice = load("/dev/zero", &llMs);
    EXPECT_LT(llMs, 1000);
    EXPECT_NE(std::string::npos, pDevice->GetCause().find("is not a regular file")) << pDevice->GetCause();

    // A sparse 3 GiB file: refused by its size, not read to its end.
    {
        std::ofstream(strPath) << "[Server]\nHost=big.example.com\n";
        chmod(strPath.c_str(), 0600);
        ASSERT_EQ(0, truncate(strPath.c_str(), 3LL * 1024 * 1024 * 1024));
        std::unique_ptr<CSettings> pBig = load(strPath, &llMs);
        EXPECT_LT(llMs, 1000);
        EXPECT_TRUE(LoadsNothing(*pBig));
        EXPECT_NE(std::string::npos, pBig->GetCause().find("larger than 1 MiB")) << pBig->GetCause();
        std::remove(strPath.c_str());
    }

    // A link to a file in a folder others may change is judged by that folder.
    {
        const std::string strOpen = WriteSettings(FULL, 0600);
        chmod(FolderOf(strOpen).c_str(), 0777);
        ASSERT_EQ(0, symlink(strOpen.c_str(), strPath.c_str()));
        std::unique_ptr<CSettings> pLinked = load(strPath, &llMs);
        EXPECT_TRUE(LoadsNothing(*pLinked));
        EXPECT_NE(std::string::npos, pLinked->GetCause().find("Settings folder " + FolderOf(strOpen) + " can be changed"))
            << pLinked->GetCause();
        // The same link to a file in a closed folder is followed.
        chmod(FolderOf(strOpen).c_str(), 0700);
        std::unique_ptr<CSettings> pClosed = load(strPath, &llMs);
        EXPECT_EQ("ftp.example.com:2121", pClosed->GetHost()) << pClosed->GetCause();
        std::remove(strPath.c_str());
        RemoveSettings(strOpen);
    }
    std::filesystem::remove_all(strFolder);
}

// Notepad saves a byte order mark and CR LF line ends; both are read. A file
// saved as UTF-16 is named as such.
TEST(CSettings, NotepadFilesAreRead)
{
    const std::string strPath = WriteSettings(
        "\xEF\xBB\xBF[Server]\r\nHost=ftp.example.com\r\nFirmwarePassword=Ab1!Ab1!Ab1!\r\nLogUser=logs\r\n"
        "LogPassword=Cd2?Cd2?Cd2?\r\n",
        0600);
    CSettings settings;
    settings.LoadFile(strPath);
    EXPECT_EQ("ftp.example.com", settings.GetHost());
    EXPECT_EQ("Ab1!Ab1!Ab1!", settings.GetFirmwarePassword());
    EXPECT_EQ("Cd2?Cd2?Cd2?", settings.GetLogPassword());
    EXPECT_TRUE(settings.GetProblems().empty()) << Joined(settings);
    RemoveSettings(strPath);

    const std::string strWide = WriteSettings(std::string("\xFF\xFE[\0S\0", 6), 0600);
    CSettings wide;
    wide.LoadFile(strWide);
    EXPECT_TRUE(LoadsNothing(wide));
    EXPECT_NE(std::string::npos, wide.GetCause().find("UTF-16")) << wide.GetCause();
    RemoveSettings(strWide);
}

// Each password, written into the settings file, read back and handed on as
// the dialog does, logs in at a real FTP server.
TEST(CSettings, PasswordsLogInWhole)
{
    const char* const apPasswords[] = {
        "Ab\\c1!",
        "x$HOME",
        "${X}y",
        "\"quoted\"",
        "'single'",
        "a ;b#c",
        "#first",
        "%PATH%&!~",
        "\x80\x8a\x9f\xe9\xff",
        "ok\x81\x8d\x8f\x90\x9d",
    };
    for (const char* pPassword : apPasswords)
    {
        SCOPED_TRACE(pPassword);
        const std::string strPath =
            WriteSettings(std::string("[Server]\nHost=127.0.0.1\nLogUser=logs\nFirmwarePassword=") + pPassword +
                              "\nLogPassword=" + pPassword + "\n",
                          0600);
        CSettings settings;
        settings.LoadFile(strPath);
        RemoveSettings(strPath);
        EXPECT_EQ(pPassword, settings.GetFirmwarePassword());

        CFtpServerFixture server;
        server.SetPasswords(pPassword, "unused-Lg-pw");
        ASSERT_TRUE(server.BuildTree());
        ASSERT_TRUE(server.Start());
        CFirmwareServer versions;
        server.Configure(versions);
        CFtpServerFixture::SetFirmware(versions, &ServerAccount::m_strPassword, settings.GetFirmwarePassword());
        EXPECT_TRUE(ReadVersionDirs(versions)) << "code " << versions.GetError();
    }
}

namespace
{
// Sets an environment variable for one test and puts the old value back.
class CScopedEnv
{
public:
    CScopedEnv(const char* pName, const char* pValue) : m_strName(pName), m_bHad(std::getenv(pName) != nullptr)
    {
        if (m_bHad)
            m_strOld = std::getenv(pName);
        if (pValue)
            setenv(pName, pValue, 1);
        else
            unsetenv(pName);
    }
    virtual ~CScopedEnv()
    {
        if (m_bHad)
            setenv(m_strName.c_str(), m_strOld.c_str(), 1);
        else
            unsetenv(m_strName.c_str());
    }

private:
    std::string m_strName;
    bool m_bHad;
    std::string m_strOld;
};

std::string MakeTempDir()
{
    char acPath[] = "/tmp/vantorix-home-XXXXXX";
    EXPECT_NE(mkdtemp(acPath), nullptr);
    return acPath;
}
}

TEST(CSettings, PathFollowsTheXdgRule)
{
    const CScopedEnv named("VANTORIX_REFLASH_SETTINGS", nullptr);
    const CScopedEnv home("HOME", "/home/tester");
    {
        const CScopedEnv config("XDG_CONFIG_HOME", nullptr);
        EXPECT_EQ(CSettings::DefaultPath(), "/home/tester/.config/vantorix-reflash/settings.ini");
    }
    {
        const CScopedEnv config("XDG_CONFIG_HOME", "/srv/cfg");
        EXPECT_EQ(CSettings::DefaultPath(), "/srv/cfg/vantorix-reflash/settings.ini");
    }
    {
        const CScopedEnv config("XDG_CONFIG_HOME", "relative/cfg");
        EXPECT_EQ(CSettings::DefaultPath(), "/home/tester/.config/vantorix-reflash/settings.ini")
            << "a relative XDG_CONFIG_HOME is ignored";
    }
    EXPECT_EQ(CSettings::OldPath(), "/home/tester/vantorix-reflash/settings.ini");
    const CScopedEnv env("VANTORIX_REFLASH_SETTINGS", "/tmp/elsewhere.ini");
    EXPECT_EQ(CSettings::DefaultPath(), "/tmp/elsewhere.ini");
}

TEST(CSettings, OldPlaceIsReadWithANote)
{
    const std::string strHome = MakeTempDir();
    const CScopedEnv named("VANTORIX_REFLASH_SETTINGS", nullptr);
    const CScopedEnv home("HOME", strHome.c_str());
    const CScopedEnv config("XDG_CONFIG_HOME", nullptr);
    mkdir((strHome + "/vantorix-reflash").c_str(), 0700);
    const std::string strOld = strHome + "/vantorix-reflash/settings.ini";
    std::ofstream(strOld) << FULL;
    chmod(strOld.c_str(), 0600);

    CSettings old;
    old.Load();
    EXPECT_EQ(old.GetPath(), strOld);
    EXPECT_EQ(old.GetHost(), "ftp.example.com:2121");
    const std::string strNew = strHome + "/.config/vantorix-reflash/settings.ini";
    ASSERT_EQ(old.GetProblems().size(), 1u) << Joined(old);
    EXPECT_NE(Joined(old).find("mv " + strOld + " " + strNew), std::string::npos) << Joined(old);

    // Once the file is at its new place the old one is no longer looked at.
    mkdir((strHome + "/.config").c_str(), 0700);
    mkdir((strHome + "/.config/vantorix-reflash").c_str(), 0700);
    std::ofstream(strNew) << "[Server]\nHost=new.example.com\nLogUser=u\n";
    chmod(strNew.c_str(), 0600);
    CSettings moved;
    moved.Load();
    EXPECT_EQ(moved.GetPath(), strNew);
    EXPECT_EQ(moved.GetHost(), "new.example.com");
    EXPECT_TRUE(moved.GetProblems().empty()) << Joined(moved);

    // Neither: the message names the new place in full.
    std::remove(strNew.c_str());
    std::remove(strOld.c_str());
    CSettings none;
    none.Load();
    EXPECT_NE(Joined(none).find("Settings file " + strNew + " not found"), std::string::npos) << Joined(none);
    // ... the sample to start from, that the values come from the dealer,
    // and that the tool reads it only at start.
    EXPECT_NE(Joined(none).find("Fix: copy the sample /usr/share/vantorix-reflash/settings.ini.example to it (chmod "
                                "600), write in the values your dealer gives you, then start the tool again: it reads "
                                "the file only at start"),
              std::string::npos) << Joined(none);
    std::filesystem::remove_all(strHome);
}

TEST(CSettings, PublicKeysAreReadAndAnUnusableOneIsNamedNeverDropped)
{
    CMinisignTool tool;
    const std::string strKey = tool.MakeKey("maker");
    const std::string strNext = tool.MakeKey("next");
    ASSERT_FALSE(strKey.empty());
    struct Case
    {
        const char* pName;
        std::string strFirmware;  // the [Firmware] section's lines
        bool bRequired;
        size_t uKeys;
        const char* pProblem;     // a part of the one problem line, or ""
    };
    const Case aCases[] = {
        {"no section: signatures not checked", "", false, 0, ""},
        {"empty value: not checked", "PublicKey=\n", false, 0, ""},
        {"the maker's key", "PublicKey=" + strKey + "\n", true, 1, ""},
        {"with a remark, in another case", "publickey = " + strKey + "   ; from the dealer\n", true, 1, ""},
        {"the key rolled over to as well", "PublicKey=" + strKey + "\nPublicKey2=" + strNext + "\n", true, 2, ""},
        {"the new key alone", "PublicKey2=" + strNext + "\n", true, 1, ""},
        {"cut short", "PublicKey=" + strKey.substr(0, 30) + "\n", true, 0, "[Firmware] PublicKey is not usable"},
        {"the comment line pasted", "PublicKey=untrusted comment: minisign public key 1234\n", true, 0, "comment line"},
        {"a bad second key keeps the first", "PublicKey=" + strKey + "\nPublicKey2=RWxyz\n", true, 1,
         "[Firmware] PublicKey2 is not usable"},
    };
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.pName);
        const std::string strPath =
            WriteSettings(std::string(FULL) + (c.strFirmware.empty() ? "" : "[Firmware]\n" + c.strFirmware), 0600);
        CSettings settings;
        settings.LoadFile(strPath);
        EXPECT_EQ(c.bRequired, settings.RequiresSignatures());
        EXPECT_EQ(c.uKeys, settings.GetPublicKeys().size());
        if (*c.pProblem)
        {
            ASSERT_EQ(1u, settings.GetProblems().size()) << Joined(settings);
            EXPECT_NE(std::string::npos, settings.GetProblems()[0].find(c.pProblem)) << Joined(settings);
            EXPECT_NE(std::string::npos, settings.GetProblems()[0].find("Fix:")) << Joined(settings);
            // The line stops the tool's updates, so it is the cause shown.
            EXPECT_EQ(settings.GetProblems()[0].substr(0, settings.GetProblems()[0].size() - 1), settings.GetCause());
        }
        else
            EXPECT_TRUE(settings.GetProblems().empty()) << Joined(settings);
        RemoveSettings(strPath);
    }
}

// The Tls word: the three words in any case; anything else asks for TLS
// (never a weaker transport) and is named among the problems.
TEST(CSettings, AnUnknownTlsWordRequiresTls)
{
    struct Case
    {
        const char* pcValue;
        const char* pcTls;
        bool bProblem;
    };
    const Case aCases[] = {
        {"auto", "auto", false},         {"AUTO  ; the default", "auto", false}, {"Required", "required", false},
        {"off", "off", false},           {"", "auto", false},                     {"yes", "required", true},
        {"autoo", "required", true},     {"of", "required", true},                {"no", "required", true},
    };
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.pcValue);
        const std::string strPath = WriteSettings(std::string(FULL) + "[Server]\nTls=" + c.pcValue + "\n", 0600);
        CSettings settings;
        settings.LoadFile(strPath);
        EXPECT_EQ(c.pcTls, settings.GetTls());
        EXPECT_EQ(c.bProblem, Joined(settings).find("is not auto, required or off; required is used") != std::string::npos)
            << Joined(settings);
        RemoveSettings(strPath);
    }
}

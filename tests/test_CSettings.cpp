// Settings from the INI file: values, defaults, comments after values, and
// passwords refused from a file others can read.
#include "FtpServerFixture.h"
#include "app/CSettings.h"
#include "output/CCodePage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::string WriteSettings(const std::string& strText, mode_t mode)
{
    char acPath[] = "/tmp/vantorix-settings-XXXXXX";
    const int iFd = mkstemp(acPath);
    EXPECT_GE(iFd, 0);
    close(iFd);
    std::ofstream(acPath) << strText;
    chmod(acPath, mode);
    return acPath;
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
    EXPECT_EQ(settings.GetPortPath(0), "") << "unset and not yet filled from the machine's devices";
    EXPECT_EQ(settings.GetPortPath(2), "/dev/pts/7");
    EXPECT_EQ(settings.GetPortPath(3), "") << "an empty entry: that COM port does not exist";
    EXPECT_EQ(settings.GetPortPath(16), "");
    EXPECT_TRUE(settings.GetProblems().empty()) << Joined(settings);
    std::remove(strPath.c_str());
}

TEST(CSettings, RefusesPasswordsOthersCanRead)
{
    const std::string strPath = WriteSettings(FULL, 0644);
    CSettings settings;
    settings.LoadFile(strPath);
    EXPECT_EQ(settings.GetHost(), "ftp.example.com:2121");
    EXPECT_EQ(settings.GetFirmwarePassword(), "");
    EXPECT_EQ(settings.GetLogPassword(), "");
    ASSERT_EQ(settings.GetProblems().size(), 1u);
    EXPECT_NE(Joined(settings).find("chmod 600 " + strPath), std::string::npos);
    EXPECT_EQ(Joined(settings).find("Zz9!"), std::string::npos) << "no password in any message";
    std::remove(strPath.c_str());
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
    std::remove(strPath.c_str());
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
    std::remove(strPath.c_str());
}

// The mode is read from the file as opened; each kind of access others have
// gets its own line, and only a private file gives its passwords.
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
        {0640, "can be read by other users (group or others)"},
        {0604, "can be read by other users (group or others)"},
        {0666, "can be read by other users (group or others)"},
        {0620, "can be changed by other users (group or others)"},
        {0602, "can be changed by other users (group or others)"},
    };
    for (const ModeCase& modeCase : aCases)
    {
        SCOPED_TRACE(modeCase.mode);
        const std::string strPath = WriteSettings(FULL, modeCase.mode);
        CSettings settings;
        settings.LoadFile(strPath);
        const std::string strProblems = Joined(settings);
        EXPECT_EQ("ftp.example.com:2121", settings.GetHost());
        if (*modeCase.pProblem == 0)
        {
            EXPECT_EQ("", strProblems);
            EXPECT_EQ("Zz9!Zz9!Zz9!", settings.GetLogPassword());
        }
        else
        {
            EXPECT_EQ("Settings file " + strPath + " " + modeCase.pProblem +
                          ": its passwords are not used. Fix: chmod 600 " + strPath + "\n",
                      strProblems);
            EXPECT_EQ("", settings.GetLogPassword());
            EXPECT_EQ("", settings.GetFirmwarePassword());
        }
        std::remove(strPath.c_str());
    }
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
        std::remove(strPath.c_str());
        EXPECT_EQ(pPassword, settings.GetFirmwarePassword());

        CFtpServerFixture server;
        server.SetPasswords(pPassword, "unused-Lg-pw");
        ASSERT_TRUE(server.BuildTree());
        ASSERT_TRUE(server.Start());
        CFirmwareServer versions;
        server.Configure(versions);
        versions.SetFirmwarePassword(settings.GetFirmwarePassword(), 0);
        EXPECT_TRUE(versions.ReadVersionDirs()) << "code " << versions.GetError();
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
    std::filesystem::remove_all(strHome);
}

TEST(CSettings, UnsetPortsTakeTheMachinesSerialDevices)
{
    // A /dev of its own: two by-id names (the CP210x bridge listed second by
    // name), the devices they point at, one more ttyUSB and an ACM device.
    const std::string strDev = MakeTempDir();
    mkdir((strDev + "/serial").c_str(), 0755);
    mkdir((strDev + "/serial/by-id").c_str(), 0755);
    for (const char* pName : {"ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyUSB10", "ttyACM0", "ttyS0"})
        std::ofstream(strDev + "/" + pName) << "";
    ASSERT_EQ(symlink("../../ttyUSB1", (strDev + "/serial/by-id/usb-FTDI_FT232R_A1-if00-port0").c_str()), 0);
    ASSERT_EQ(symlink("../../ttyUSB0",
                      (strDev + "/serial/by-id/usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_0001-if00-port0").c_str()),
              0);
    const std::vector<std::string> astrDevices = CSettings::ListSerialDevices(strDev);
    const std::vector<std::string> astrExpected = {
        strDev + "/serial/by-id/usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_0001-if00-port0",
        strDev + "/serial/by-id/usb-FTDI_FT232R_A1-if00-port0",
        strDev + "/ttyUSB2",
        strDev + "/ttyUSB10",
        strDev + "/ttyACM0",
    };
    EXPECT_EQ(astrDevices, astrExpected);

    // Port3 and Port4 are set (Port4 as "no such port"), and Port3 names a
    // device of the list: it is not handed out a second time.
    const std::string strPath = WriteSettings("[Serial]\nPort3=" + strDev + "/ttyUSB2\nPort4=\n", 0600);
    CSettings settings;
    settings.LoadFile(strPath);
    settings.FillPorts(astrDevices);
    EXPECT_EQ(settings.GetPortPath(0), astrExpected[0]);
    EXPECT_EQ(settings.GetPortPath(1), astrExpected[1]);
    EXPECT_EQ(settings.GetPortPath(2), strDev + "/ttyUSB2");
    EXPECT_EQ(settings.GetPortPath(3), "");
    EXPECT_EQ(settings.GetPortPath(4), strDev + "/ttyUSB10");
    EXPECT_EQ(settings.GetPortPath(5), strDev + "/ttyACM0");
    EXPECT_EQ(settings.GetPortPath(6), "");
    EXPECT_EQ(settings.DescribePorts().substr(0, 5), "COM1=");
    EXPECT_NE(settings.DescribePorts().find(", COM5=" + strDev + "/ttyUSB10"), std::string::npos);

    // Never more than the sixteen ports.
    std::vector<std::string> astrMany;
    for (int i = 0; i < 20; ++i)
        astrMany.push_back("/dev/ttyUSB" + std::to_string(i));
    CSettings many;
    many.FillPorts(astrMany);
    EXPECT_EQ(many.GetPortPath(15), "/dev/ttyUSB15");
    EXPECT_EQ(CSettings().DescribePorts(), "none");
    std::remove(strPath.c_str());
    std::filesystem::remove_all(strDev);
}

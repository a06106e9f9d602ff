// Settings from the INI file: values, defaults, comments after values, and
// passwords refused from a file others can read.
#include "app/CSettings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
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
    EXPECT_EQ(settings.GetPortPath(0), "/dev/ttyUSB0");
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

TEST(CSettings, EnvironmentNamesTheFile)
{
    setenv("VANTORIX_REFLASH_SETTINGS", "/tmp/elsewhere.ini", 1);
    EXPECT_EQ(CSettings::DefaultPath(), "/tmp/elsewhere.ini");
    unsetenv("VANTORIX_REFLASH_SETTINGS");
    EXPECT_NE(CSettings::DefaultPath().find("vantorix-reflash/settings.ini"), std::string::npos);
}

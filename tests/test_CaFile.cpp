// The dealer's CA file, trusted like the settings file: what may sit at
// CaFile instead (a FIFO, a device, another user's file, a file others may
// change, a huge file), a relative name, and the causes' advice.
#include "ServerRun.h"
#include "FtpServerFixture.h"
#include "app/CCaFile.h"
#include "app/CSettings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
const char* const PEM = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

class CaFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char acFolder[] = "/tmp/vantorix-ca-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(acFolder));
        m_strFolder = acFolder;
        chmod(m_strFolder.c_str(), 0700);
    }
    void TearDown() override
    {
        std::error_code error;
        fs::remove_all(m_strFolder, error);
    }
    std::string Write(const std::string& strName, const std::string& strText, mode_t mode = 0644) const
    {
        const std::string strPath = m_strFolder + "/" + strName;
        std::ofstream(strPath, std::ios::binary) << strText;
        chmod(strPath.c_str(), mode);
        return strPath;
    }
    // Reads as the tool does; the cause, "" when read; *pllMs how long it took.
    static std::string ReadCause(const std::string& strPath, long long* pllMs = nullptr)
    {
        const auto start = std::chrono::steady_clock::now();
        std::string strPem, strCause;
        const bool bRead = CCaFile::Read(strPath, static_cast<unsigned>(geteuid()), &strPem, &strCause);
        if (pllMs)
            *pllMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                         .count();
        EXPECT_EQ(bRead, strCause.empty()) << strCause;
        EXPECT_EQ(bRead, !strPem.empty());
        return strCause;
    }
    std::string m_strFolder;
};
}

TEST(CaFileRule, CausesSayWhatWasFoundAndASafeFix)
{
    const unsigned USER = 1234;
    const CSettings::Facts OWN_FILE = {true, false, USER, 0644};
    const CSettings::Facts OWN_FOLDER = {false, true, USER, 0700};
    struct Case
    {
        const char* pcName;
        CSettings::Facts file;
        CSettings::Facts folder;
        const char* pcCause;  // "" when trusted
    };
    const Case aCases[] = {
        {"own file others may read", OWN_FILE, OWN_FOLDER, ""},
        {"root's file in a root folder", {true, false, 0, 0644}, {false, true, 0, 0755}, ""},
        {"a FIFO", {false, false, USER, 0644}, OWN_FOLDER,
         "CaFile /c/ca.pem is not a regular file (a FIFO, device or folder): no server is contacted."},
        {"another user's file", {true, false, 5678, 0644}, OWN_FOLDER,
         "CaFile /c/ca.pem belongs to another user (uid 5678): no server is contacted. Fix: copy the dealer's "
         "certificate file to a folder of your own, e.g. ~/.config/vantorix-reflash, and name it in CaFile"},
        {"own file the group may change", {true, false, USER, 0664}, OWN_FOLDER,
         "can be changed by other users (mode 0664): no server is contacted. Fix: chmod 644 /c/ca.pem"},
        {"root's file others may change", {true, false, 0, 0666}, OWN_FOLDER, "Fix: copy the dealer's certificate"},
        {"own folder others may change", OWN_FILE, {false, true, USER, 0777}, "Fix: chmod 700 /c"},
        {"/tmp", OWN_FILE, {false, true, 0, 01777},
         "The folder /c of CaFile /c/ca.pem can be changed by other users (mode 1777): no server is contacted. Fix: "
         "copy the dealer's certificate file to a folder of your own"},
        {"another user's folder", OWN_FILE, {false, true, 5678, 0755}, "belongs to another user (uid 5678)"},
    };
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.pcName);
        std::string strCause;
        EXPECT_EQ(c.pcCause[0] == 0, CCaFile::Judge("/c/ca.pem", c.file, "/c", c.folder, USER, &strCause));
        EXPECT_NE(std::string::npos, strCause.find(c.pcCause)) << strCause;
        // Never a chmod of a folder that is not the user's own.
        if (c.folder.uOwner != USER)
        {
            EXPECT_EQ(std::string::npos, strCause.find("chmod 700")) << strCause;
        }
    }
}

TEST(CaFileRule, ARelativeNameIsTakenFromTheSettingsFolder)
{
    EXPECT_EQ("/home/op/.config/vantorix-reflash/ca.pem",
              CCaFile::Resolve("ca.pem", "/home/op/.config/vantorix-reflash/settings.ini"));
    EXPECT_EQ("/home/op/.config/vantorix-reflash/../ca.pem",
              CCaFile::Resolve("../ca.pem", "/home/op/.config/vantorix-reflash/settings.ini"));
    EXPECT_EQ("/etc/dealer/ca.pem", CCaFile::Resolve("/etc/dealer/ca.pem", "/home/op/settings.ini"));
    EXPECT_EQ("", CCaFile::Resolve("", "/home/op/settings.ini"));
}

// What another user or a mistake may put at CaFile, made for real: each is
// refused at once with its cause.
TEST_F(CaFile, HostileFilesAreRefusedAtOnce)
{
    EXPECT_EQ("", ReadCause(Write("ca.pem", PEM)));

    // A FIFO nobody writes to: a blocking open would wait for ever (a writer
    // after 3 s ends such a wait, so the test itself cannot hang).
    const std::string strFifo = m_strFolder + "/fifo.pem";
    ASSERT_EQ(0, mkfifo(strFifo.c_str(), 0644));
    std::thread writer([&strFifo]() {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const int iFd = open(strFifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (iFd >= 0)
            close(iFd);
    });
    long long llMs = 0;
    EXPECT_NE(std::string::npos, ReadCause(strFifo, &llMs).find("is not a regular file"));
    writer.join();
    EXPECT_LT(llMs, 1000);

    EXPECT_NE(std::string::npos, ReadCause("/dev/zero", &llMs).find("is not a regular file"));
    EXPECT_LT(llMs, 1000);

    // 6 MiB: read up to the bound, then refused.
    const std::string strBig = Write("big.pem", std::string(PEM) + std::string(6 * 1024 * 1024, 'A'));
    EXPECT_NE(std::string::npos, ReadCause(strBig, &llMs).find("is larger than 4 MiB"));
    EXPECT_LT(llMs, 1000);

    EXPECT_NE(std::string::npos, ReadCause(Write("open.pem", PEM, 0666)).find("can be changed by other users"));
    EXPECT_NE(std::string::npos, ReadCause(Write("empty.pem", "")).find("holds no certificate"));
    EXPECT_NE(std::string::npos, ReadCause(m_strFolder + "/missing.pem").find("cannot be read (No such file"));

    // A link to a file in a folder others may change is judged by that folder.
    const std::string strShared = m_strFolder + "/shared";
    fs::create_directory(strShared);
    std::ofstream(strShared + "/ca.pem") << PEM;
    chmod((strShared + "/ca.pem").c_str(), 0644);
    chmod(strShared.c_str(), 0777);
    ASSERT_EQ(0, symlink((strShared + "/ca.pem").c_str(), (m_strFolder + "/link.pem").c_str()));
    EXPECT_NE(std::string::npos, ReadCause(m_strFolder + "/link.pem").find("The folder " + strShared));

    // Another user's file, private and in the user's own folder.
    if (geteuid() != 0)
        GTEST_SKIP() << "files can be given to another user only as root";
    const std::string strTheirs = Write("theirs.pem", PEM, 0644);
    ASSERT_EQ(0, chown(strTheirs.c_str(), 65534, 65534));
    EXPECT_NE(std::string::npos, ReadCause(strTheirs).find("belongs to another user (uid 65534)"));
}

// Through the settings: a relative CaFile comes from the settings file's
// folder, not the working folder, where someone left a CA of their own.
TEST_F(CaFile, SettingsTakeARelativeNameFromTheirFolder)
{
    const std::string strSettings =
        Write("settings.ini", "[Server]\nHost=ftp.example.com\nLogUser=logs\nCaFile=ca.pem\n", 0600);
    Write("ca.pem", PEM);
    const std::string strWork = m_strFolder + "/work";
    fs::create_directory(strWork);
    std::ofstream(strWork + "/ca.pem") << "-----BEGIN CERTIFICATE-----\nTHEIRS\n-----END CERTIFICATE-----\n";
    const fs::path previous = fs::current_path();
    fs::current_path(strWork);
    CSettings settings;
    settings.LoadFile(strSettings);
    fs::current_path(previous);
    EXPECT_EQ(m_strFolder + "/ca.pem", settings.GetCaFile());
    EXPECT_EQ(PEM, settings.GetCaPem());
    EXPECT_EQ("", settings.GetCaProblem());

    // A refused file is among the problems, and keeps its certificates out.
    chmod((m_strFolder + "/ca.pem").c_str(), 0666);
    CSettings refused;
    refused.LoadFile(strSettings);
    EXPECT_EQ("", refused.GetCaPem());
    EXPECT_NE(std::string::npos, refused.GetCaProblem().find("can be changed by other users"));
    EXPECT_EQ(refused.GetCaProblem(), refused.GetCause());
}

// A CA file that could not be trusted: every operation fails at once with
// its cause, and the server hears nothing.
TEST(CaFileServer, ARefusedCaFileContactsNothing)
{
    CFtpServerFixture ftp;
    ASSERT_TRUE(ftp.Start());
    ftp.ClearCommands();
    CFirmwareServer server;
    ftp.Configure(server);
    const std::string strCause = "CaFile /x/ca.pem belongs to another user (uid 65534): no server is contacted.";
    server.SetTrustedCa("", strCause);
    EXPECT_FALSE(ReadVersionDirs(server));
    EXPECT_EQ(10, server.GetError());
    EXPECT_EQ(strCause, server.GetErrorText());
    EXPECT_TRUE(ftp.Commands().empty());
}

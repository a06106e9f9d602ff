// Logs kept on the PC: only the user's own folder and the user's own files of
// the tool's own names are ever sent, each read within a bound, oldest first.
#include "ServerRun.h"
#include "FtpServerFixture.h"
#include "output/CKeptLogs.h"
#include "output/CLogFile.h"
#include "server/CFirmwareServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
// A folder of its own under /tmp, removed with the object.
class CTempFolder
{
public:
    CTempFolder()
    {
        char acPath[] = "/tmp/vantorix-kept-XXXXXX";
        m_strPath = mkdtemp(acPath) ? acPath : "";
    }
    virtual ~CTempFolder()
    {
        std::error_code error;
        fs::remove_all(m_strPath, error);
    }
    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
};

void Write(const std::string& strPath, const std::string& strText)
{
    std::ofstream(strPath, std::ios::binary) << strText;
    chmod(strPath.c_str(), 0600);
}

std::vector<std::string> Names(const std::vector<std::string>& astrPaths)
{
    std::vector<std::string> astrNames;
    for (const std::string& strPath : astrPaths)
        astrNames.push_back(fs::path(strPath).filename().string());
    return astrNames;
}

// Resident memory of this process in MiB.
long ResidentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long lSize = 0, lResident = 0;
    statm >> lSize >> lResident;
    return lResident * sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

const int NOBODY = 65534;
}

// Exactly the tool's own names count, oldest first by the time in the name
// and then by the number ("_10" after "_2").
TEST(CLogFile, OnlyTheToolsOwnNamesInTheOrderOfTheirTimes)
{
    CTempFolder folder;
    chmod(folder.Path().c_str(), 0700);
    const char* const apcKept[] = {
        "Log_unsent_20261215-101010_10.txt", "Log_unsent_20261215-101010_2.txt", "Log_unsent_20261215-101010.txt",
        "Log_unsent_20261214-235959_1000.txt", "Log_unsent_20261215-090000.txt",
        // A bench's logs, one per cable.
        "Log_unsent_20261215-090000-COM4.txt", "Log_unsent_20261215-090000_2-COM4.txt",
        "Log_unsent_20261215-090000-COM12.txt",
    };
    const char* const apcOthers[] = {
        "Log_unsent_20261215-101010_1.txt",   // the first of a second has no number
        "Log_unsent_20261215-101010_01.txt",  "Log_unsent_20261215-101010_0.txt",
        "Log_unsent_20261215-101010_1001.txt", "Log_unsent_20261215-101010_.txt",
        "Log_unsent_20261215-101010_2_3.txt", "Log_unsent_2026121-101010.txt",
        "Log_unsent_20261215_101010.txt",     "Log_unsent_20261215-1010100.txt",
        "Log_unsent_2026121a-101010.txt",     "Log_unsent_20261215-101010.txt~",
        "Log_unsent_20261215-101010.txt.bak", "log_unsent_20261215-101010.txt",
        "Log_unsent_.txt",                    "Log_unsent_x.txt",
        "Log_unsent_20261215-101010.log",     "Log_unsent_20261215-101010_2.log",
        "Log_1.txt",
        "Log_unsent_20261215-090000-.txt",     "Log_unsent_20261215-090000-COM_4.txt",
        "Log_unsent_20261215-090000-COM4_2.txt", "Log_unsent_20261215-090000_1-COM4.txt",
        "Log_unsent_20261215-090000-COM4-2.txt", "Log_unsent_20261215-090000-ABCDEFGHIJKLMNOPQ.txt",
    };
    for (const char* pcName : apcKept)
        Write(folder.Path() + "/" + pcName, "kept\n");
    for (const char* pcName : apcOthers)
        Write(folder.Path() + "/" + pcName, "other\n");
    EXPECT_EQ((std::vector<std::string>{"Log_unsent_20261214-235959_1000.txt", "Log_unsent_20261215-090000.txt",
                                        "Log_unsent_20261215-090000-COM12.txt", "Log_unsent_20261215-090000-COM4.txt",
                                        "Log_unsent_20261215-090000_2-COM4.txt", "Log_unsent_20261215-101010.txt", "Log_unsent_20261215-101010_2.txt",
                                        "Log_unsent_20261215-101010_10.txt"}),
              Names(CLogFile::List(folder.Path())));
}

// A bench: every cable's workflow keeps its own log, started in the same
// second as the others. No two share a file, each name says its cable, and
// all of them are the kept logs a later start sends.
TEST(CLogFile, EveryCablesLogIsAFileOfItsOwn)
{
    CTempFolder folder;
    const std::string strDir = folder.Path() + "/logs";
    const char* const apcCables[] = {"COM4", "COM4", "COM12", "", "/dev/ttyUSB0", "\\\\.\\COM4"};
    std::vector<std::unique_ptr<CLogFile>> apLogs;
    for (const char* pcCable : apcCables)
    {
        apLogs.emplace_back(new CLogFile());
        ASSERT_TRUE(apLogs.back()->Create(strDir, std::string("log of ") + pcCable + "\n", pcCable))
            << apLogs.back()->GetProblem();
    }
    for (size_t u = 0; u < apLogs.size(); ++u)
    {
        ASSERT_TRUE(apLogs[u]->Append("line " + std::to_string(u) + "\n"));
        const std::string strName = fs::path(apLogs[u]->GetPath()).filename().string();
        const std::string strTag = CLogFile::CableTag(apcCables[u]);
        EXPECT_FALSE(CLogFile::KeptNameKey(strName).empty()) << strName;
        if (!strTag.empty())
        {
            EXPECT_NE(std::string::npos, strName.find("-" + strTag + ".txt")) << strName;
        }
    }
    EXPECT_EQ("devttyUSB0", CLogFile::CableTag("/dev/ttyUSB0"));
    EXPECT_EQ("COM4", CLogFile::CableTag("\\\\.\\COM4"));
    for (size_t u = 0; u < apLogs.size(); ++u)
    {
        std::ifstream file(apLogs[u]->GetPath(), std::ios::binary);
        const std::string strText((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Each file holds its own lines, their ends in CR LF.
        EXPECT_EQ(std::string("log of ") + apcCables[u] + "\r\nline " + std::to_string(u) + "\r\n", strText);
    }
    apLogs.clear();
    EXPECT_EQ(6u, CLogFile::List(strDir).size());
}

// What another user or a careless tool may leave under a kept name: only
// regular files of the user's own are listed and opened, and nothing waits.
TEST(CLogFile, OnlyRegularFilesOfTheUsersOwnAreSent)
{
    CTempFolder folder;
    chmod(folder.Path().c_str(), 0700);
    const std::string strDir = folder.Path();
    Write(strDir + "/Log_unsent_20261215-100000.txt", "own\n");
    Write(strDir + "/Elsewhere.txt", "private\n");
    ASSERT_EQ(0, symlink((strDir + "/Elsewhere.txt").c_str(), (strDir + "/Log_unsent_20261215-100001.txt").c_str()));
    ASSERT_EQ(0, mkfifo((strDir + "/Log_unsent_20261215-100002.txt").c_str(), 0600));
    fs::create_directory(strDir + "/Log_unsent_20261215-100003.txt");
    const bool bRoot = geteuid() == 0;
    if (bRoot)
    {
        Write(strDir + "/Log_unsent_20261215-100004.txt", "planted\n");
        ASSERT_EQ(0, chown((strDir + "/Log_unsent_20261215-100004.txt").c_str(), NOBODY, NOBODY));
    }
    EXPECT_EQ(std::vector<std::string>{"Log_unsent_20261215-100000.txt"}, Names(CLogFile::List(strDir)));

    // Opened by name all the same (a race with the listing): refused at once.
    for (const char* pcName : {"100001", "100002", "100003", "100004"})
    {
        SCOPED_TRACE(pcName);
        const auto tStart = std::chrono::steady_clock::now();
        CLogFile kept;
        EXPECT_FALSE(kept.OpenKept(strDir + "/Log_unsent_20261215-" + pcName + ".txt"));
        EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(1));
    }
    CLogFile own;
    ASSERT_TRUE(own.OpenKept(strDir + "/Log_unsent_20261215-100000.txt"));
    std::string strText;
    EXPECT_TRUE(own.ReadAll(&strText));
    EXPECT_EQ("own\n", strText);
    // Removed once closed; the file the link pointed at stays.
    EXPECT_TRUE(own.Remove());
    EXPECT_FALSE(own.IsOpen());
    EXPECT_FALSE(fs::exists(strDir + "/Log_unsent_20261215-100000.txt"));
    EXPECT_TRUE(fs::exists(strDir + "/Elsewhere.txt"));
}

// The data folder is the user's own with mode 700: made so when the user owns
// it, and not used at all when another user does.
TEST(CLogFile, TheFolderIsTheUsersOwnAndPrivate)
{
    CTempFolder parent;
    // Missing: made, private.
    const std::string strNew = parent.Path() + "/a/b/logs";
    CLogFile made;
    ASSERT_TRUE(made.Create(strNew, "text\n")) << made.GetProblem();
    EXPECT_EQ(fs::perms::owner_all, fs::status(strNew).permissions());
    made.Close();

    // The user's own but open to others: closed, then used.
    const std::string strOpen = parent.Path() + "/open";
    fs::create_directory(strOpen);
    chmod(strOpen.c_str(), 0777);
    Write(strOpen + "/Log_unsent_20261215-100000.txt", "old\n");
    EXPECT_EQ(1u, CLogFile::List(strOpen).size());
    EXPECT_EQ(fs::perms::owner_all, fs::status(strOpen).permissions());
    chmod(strOpen.c_str(), 0755);
    CLogFile closed;
    EXPECT_TRUE(closed.Create(strOpen, "text\n")) << closed.GetProblem();
    EXPECT_EQ(fs::perms::owner_all, fs::status(strOpen).permissions());

    if (geteuid() != 0)
    {
        GTEST_SKIP() << "a folder can be given to another user only as root";
    }
    // Another user's folder, with a log of the tool's own name in it: no
    // log is kept there, none is sent from it, and the cause says so.
    const std::string strTheirs = parent.Path() + "/theirs";
    fs::create_directory(strTheirs);
    Write(strTheirs + "/Log_unsent_20261215-100000.txt", "planted\n");
    ASSERT_EQ(0, chown(strTheirs.c_str(), NOBODY, NOBODY));
    chmod(strTheirs.c_str(), 0700);
    EXPECT_TRUE(CLogFile::List(strTheirs).empty());
    CLogFile refused;
    EXPECT_FALSE(refused.Create(strTheirs, "text\n"));
    EXPECT_NE(std::string::npos, refused.GetProblem().find("belongs to another user (uid 65534)")) << refused.GetProblem();
    EXPECT_EQ(1u, std::distance(fs::directory_iterator(strTheirs), fs::directory_iterator()));
    EXPECT_EQ(fs::perms::owner_all, fs::status(strTheirs).permissions()) << "another user's folder is left as it is";
}

// A 3 GiB kept log ended the tool at every start; it is now read to 16 MiB,
// cut at a line end, with a last line saying how much was left out.
// Every line of a kept file ends in CR LF, as on the wire and on Windows,
// whatever pieces the text comes in (a CR LF cut between two appends too).
TEST(CLogFile, EveryLineEndsInCrLfWhateverItsPieces)
{
    CTempFolder folder;
    CLogFile log;
    ASSERT_TRUE(log.Create(folder.Path(), "header\r\n\r\n"));
    for (const char* pcPiece : {"a\n", "b\r", "\n", "c\r\n", "d", "\n\n", "e"})
        ASSERT_TRUE(log.Append(pcPiece));
    auto content = [&] {
        std::ifstream file(log.GetPath(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ("header\r\n\r\na\r\nb\r\nc\r\nd\r\n\r\ne", content());
    ASSERT_TRUE(log.Replace("x\ny\r\n\n"));
    EXPECT_EQ("x\r\ny\r\n\r\n", content());
}

TEST(CLogFile, AHugeKeptLogIsReadWithinItsBound)
{
    CTempFolder folder;
    chmod(folder.Path().c_str(), 0700);
    const std::string strPath = folder.Path() + "/Log_unsent_20261215-100000.txt";
    Write(strPath, "first line\nsecond line\n");
    const long long llSize = 3LL * 1024 * 1024 * 1024;
    ASSERT_EQ(0, truncate(strPath.c_str(), llSize));   // sparse: zeros to 3 GiB

    const long lBefore = ResidentMiB();
    const auto tStart = std::chrono::steady_clock::now();
    CLogFile kept;
    ASSERT_TRUE(kept.OpenKept(strPath));
    std::string strText;
    ASSERT_TRUE(kept.ReadAll(&strText));
    const long long llMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart).count();
    const long lGrowth = ResidentMiB() - lBefore;
    // One endless line after the first two: cut at the bound.
    const size_t uBound = static_cast<size_t>(CLogFile::MAX_KEPT_BYTES);
    EXPECT_EQ(0u, strText.find("first line\nsecond line\n"));
    EXPECT_EQ("\r\n[The rest of this log, " + std::to_string(llSize - static_cast<long long>(uBound)) +
                  " bytes, was left out: the kept file is larger than 16 MiB.]\r\n",
              strText.substr(uBound));
    EXPECT_LT(lGrowth, 64) << "MiB";
    std::printf("3 GiB kept log: read in %lld ms, resident memory grew by %ld MiB\n", llMs, lGrowth);

    kept.Close();

    // Lines throughout: cut after the last line end within the bound.
    const std::string strLine(99, 'x');
    std::string strBig;
    while (strBig.size() < static_cast<size_t>(CLogFile::MAX_KEPT_BYTES) + 1000)
        strBig += strLine + "\n";
    Write(strPath, strBig);
    CLogFile lines;
    ASSERT_TRUE(lines.OpenKept(strPath));
    ASSERT_TRUE(lines.ReadAll(&strText));
    const size_t uKept = static_cast<size_t>(CLogFile::MAX_KEPT_BYTES) / 100 * 100;
    EXPECT_EQ(strBig.substr(0, uKept), strText.substr(0, uKept));
    EXPECT_EQ("\r\n[The rest of this log, " + std::to_string(strBig.size() - uKept) +
                  " bytes, was left out: the kept file is larger than 16 MiB.]\r\n",
              strText.substr(uKept));

    lines.Close();

    // Exactly at the bound: whole.
    Write(strPath, std::string(static_cast<size_t>(CLogFile::MAX_KEPT_BYTES), 'y'));
    CLogFile exact;
    ASSERT_TRUE(exact.OpenKept(strPath));
    ASSERT_TRUE(exact.ReadAll(&strText));
    EXPECT_EQ(static_cast<size_t>(CLogFile::MAX_KEPT_BYTES), strText.size());
}

// At a start the kept logs reach a real FTP server: the user's own ones, in
// the order of their times, the huge one cut; nothing planted goes up.
TEST(CLogFile, KeptLogsReachTheServerOldestFirstAndPlantedOnesNever)
{
    CFtpServerFixture server;
    ASSERT_TRUE(server.BuildTree());
    ASSERT_TRUE(server.Start());
    CTempFolder folder;
    chmod(folder.Path().c_str(), 0700);
    const std::string strDir = folder.Path();
    Write(strDir + "/Log_unsent_20261215-101010_10.txt", "tenth\n");
    Write(strDir + "/Log_unsent_20261215-101010_2.txt", "second\n");
    Write(strDir + "/Log_unsent_20261214-080000.txt", "huge\n");
    ASSERT_EQ(0, truncate((strDir + "/Log_unsent_20261214-080000.txt").c_str(), 3LL * 1024 * 1024 * 1024));
    Write(strDir + "/secret.txt", "not for the server\n");
    ASSERT_EQ(0, symlink((strDir + "/secret.txt").c_str(), (strDir + "/Log_unsent_20261213-000000.txt").c_str()));
    ASSERT_EQ(0, mkfifo((strDir + "/Log_unsent_20261213-000001.txt").c_str(), 0600));
    if (geteuid() == 0)
    {
        Write(strDir + "/Log_unsent_20261213-000002.txt", "planted\n");
        ASSERT_EQ(0, chown((strDir + "/Log_unsent_20261213-000002.txt").c_str(), NOBODY, NOBODY));
    }

    CFirmwareServer versions;
    server.Configure(versions);
    versions.SetLocalLogDirectory(strDir);
    std::vector<std::string> astrSent;
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_TRUE(UploadKeptLogs(versions, &astrSent));
    const long long llMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart).count();
    std::printf("three kept logs (one of 3 GiB) sent in %lld ms\n", llMs);
    EXPECT_EQ((std::vector<std::string>{"Log_1.txt", "Log_2.txt", "Log_3.txt"}), astrSent);
    const std::string strHuge = CFtpServerFixture::ReadFile(server.LogDirectory() + "/Log_1.txt");
    EXPECT_EQ(0u, strHuge.find("huge\n"));
    EXPECT_NE(std::string::npos, strHuge.find("was left out: the kept file is larger than 16 MiB."));
    EXPECT_LE(strHuge.size(), static_cast<size_t>(CLogFile::MAX_KEPT_BYTES) + 200);
    EXPECT_EQ("second\n", CFtpServerFixture::ReadFile(server.LogDirectory() + "/Log_2.txt"));
    EXPECT_EQ("tenth\n", CFtpServerFixture::ReadFile(server.LogDirectory() + "/Log_3.txt"));
    EXPECT_FALSE(fs::exists(server.LogDirectory() + "/Log_4.txt"));
    // What was sent is gone; what was not the user's own stays where it was.
    EXPECT_TRUE(CLogFile::List(strDir).empty());
    EXPECT_TRUE(fs::exists(strDir + "/secret.txt"));
    EXPECT_TRUE(fs::is_symlink(strDir + "/Log_unsent_20261213-000000.txt"));
}

// A file under a kept log's name that is not the log's alone: a hard link (to
// a copy of the settings file elsewhere, say) and the settings file itself
// put there. Neither is sent nor deleted, each with its cause; the real log
// beside them goes as ever.
TEST(CLogFile, AHardLinkOrTheSettingsFileIsNeitherSentNorDeleted)
{
    CFtpServerFixture server;
    ASSERT_TRUE(server.BuildTree());
    ASSERT_TRUE(server.Start());
    CTempFolder folder;
    CTempFolder elsewhere;
    chmod(folder.Path().c_str(), 0700);
    const std::string strDir = folder.Path();
    const std::string strSecret = "LogPassword=" + server.LogPassword() + "\n";
    Write(elsewhere.Path() + "/settings.ini", strSecret);
    const std::string strLink = strDir + "/Log_unsent_20261215-090000.txt";
    ASSERT_EQ(0, link((elsewhere.Path() + "/settings.ini").c_str(), strLink.c_str()));
    const std::string strSettings = strDir + "/Log_unsent_20261215-090001.txt";
    Write(strSettings, strSecret);
    Write(strDir + "/Log_unsent_20261215-090002.txt", "own\n");

    CFirmwareServer versions;
    server.Configure(versions);
    versions.SetLocalLogDirectory(strDir);
    versions.SetSettingsFile(strSettings);
    std::vector<std::string> astrSent;
    EXPECT_FALSE(UploadKeptLogs(versions, &astrSent));
    EXPECT_EQ(std::vector<std::string>{"Log_1.txt"}, astrSent);
    EXPECT_EQ("own\n", CFtpServerFixture::ReadFile(server.LogDirectory() + "/Log_1.txt"));
    EXPECT_FALSE(fs::exists(server.LogDirectory() + "/Log_2.txt"));
    const std::vector<std::string>& astrRefused = versions.GetRefusedLogs();
    ASSERT_EQ(2u, astrRefused.size());
    EXPECT_EQ("The earlier log " + strLink + " was neither sent nor deleted: it has 2 names on the disk (hard links), "
              "so it may be another file, such as the settings file. Fix: look at it, and delete or move it yourself "
              "if it is no log of this tool.",
              astrRefused[0]);
    EXPECT_NE(std::string::npos, astrRefused[1].find(strSettings + " was neither sent nor deleted: it is the settings "
                                                     "file " + strSettings + "."))
        << astrRefused[1];
    EXPECT_EQ((std::vector<std::string>{strLink, strSettings}), CLogFile::List(strDir));
    EXPECT_EQ(strSecret, CFtpServerFixture::ReadFile(strSettings));

    // Deleting by name after a send leaves them too.
    CKeptLogs kept;
    kept.SetGuardedFile(strSettings);
    kept.Remove(strLink);
    kept.Remove(strSettings);
    EXPECT_TRUE(fs::exists(strLink));
    EXPECT_TRUE(fs::exists(strSettings));
}

// The server part against a real FTP server on loopback.
#include "ServerRun.h"
#include "FtpServerFixture.h"

#include "output/CLogFile.h"
#include "records/UnitVersions.h"
#include "link/CClock.h"
#include "server/CFirmwareServer.h"
#include "server/CFtpTransfer.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/datetime.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

namespace fs = std::filesystem;

namespace
{
class CFirmwareServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.BuildTree());
        ASSERT_TRUE(m_server.Start());
        m_server.Configure(m_versions);
    }

    // ReadVersionDirs, "Latest" in "Release", and the catalogue check of the
    // old unit; the version directory index, or -1.
    int CheckLatest()
    {
        if (!ReadVersionDirs(m_versions))
            return -1;
        const int iDir = m_versions.FindVersionDir(true, "Latest");
        if (iDir < 0)
            return -1;
        const UnitVersions unit = OldUnit();
        std::string strChanges, strMessage;
        bool bHandset = false, bLss = false, bSensor = false;
        if (!CheckForUpdates(m_versions, true, static_cast<unsigned short>(iDir), &unit, 0, strChanges, strMessage,
                                        &bHandset, &bLss, &bSensor))
            return -1;
        return iDir;
    }

    std::string LatestDir() const { return m_server.FirmwareDirectory() + "/Release/Latest"; }

    CFtpServerFixture m_server;
    CFirmwareServer m_versions;
};
}

TEST_F(CFirmwareServerTest, ListsBothTreesAndFindsLatestCaseSensitively)
{
    fs::create_directories(m_server.FirmwareDirectory() + "/Release/4.10");
    fs::create_directories(m_server.FirmwareDirectory() + "/Release/4.00");
    fs::create_directories(m_server.FirmwareDirectory() + "/Dev/latest");
    ASSERT_TRUE(ReadVersionDirs(m_versions));
    EXPECT_FALSE(m_versions.IsBusy());

    const int iLatest = m_versions.FindVersionDir(true, "Latest");
    ASSERT_GE(iLatest, 0);
    EXPECT_EQ("Latest", m_versions.GetVersionDirName(true, static_cast<unsigned short>(iLatest)));
    EXPECT_NE(-1, m_versions.FindVersionDir(true, "4.10"));
    EXPECT_NE(-1, m_versions.FindVersionDir(true, "4.00"));
    // "Dev" lists only "latest": the match is exact.
    EXPECT_EQ(-1, m_versions.FindVersionDir(false, "Latest"));
    EXPECT_EQ(0, m_versions.FindVersionDir(false, "latest"));
    EXPECT_EQ("", m_versions.GetVersionDirName(true, 3));
    EXPECT_EQ("", m_versions.GetVersionDirName(false, 1));
    EXPECT_EQ(0, m_versions.NextVersionDir(true, 2));
    EXPECT_EQ(1, m_versions.NextVersionDir(true, 0));
    EXPECT_EQ(0, m_versions.NextVersionDir(false, 0));
}

namespace
{
double SecondsSince(const std::chrono::steady_clock::time_point& start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Advances a started operation from a 100 ms wx timer inside a running event
// loop, as the window's step timer does, and records how the timer fared:
// its ticks, the longest gap between two, and whether a second operation
// was refused while the first ran.
class CTimerDrive : public wxEvtHandler
{
public:
    explicit CTimerDrive(CFirmwareServer* pServer)
        : m_pServer(pServer),
          m_timer(this)
    {
        Bind(wxEVT_TIMER, &CTimerDrive::OnTimer, this);
    }
    virtual ~CTimerDrive() { m_timer.Stop(); }

    // The operation's end state, or PENDING when dLimitSeconds ran out.
    int Run(double dLimitSeconds)
    {
        m_dLimit = dLimitSeconds;
        m_iResult = CFirmwareServer::OP_PENDING;
        m_start = m_last = std::chrono::steady_clock::now();
        // The application's own kind of loop (a console one without a display).
        std::unique_ptr<wxEventLoopBase> pLoop(wxAppConsole::GetTraitsIfExists()->CreateEventLoop());
        m_pLoop = pLoop.get();
        m_timer.Start(100);
        pLoop->Run();
        m_timer.Stop();
        m_pLoop = nullptr;
        m_dSeconds = SecondsSince(m_start);
        return m_iResult;
    }
    int Ticks() const { return m_iTicks; }
    double LongestGap() const { return m_dLongestGap; }
    double Seconds() const { return m_dSeconds; }
    bool SecondRefused() const { return m_bSecondRefused; }

private:
    void OnTimer(wxTimerEvent&)
    {
        ++m_iTicks;
        m_dLongestGap = std::max(m_dLongestGap, SecondsSince(m_last));
        if (m_iTicks == 2 && m_pServer->IsBusy())
            m_bSecondRefused = !m_pServer->StartReadVersionDirs() && !m_pServer->StartDownloadFirmware(true, 0, 0) &&
                               m_pServer->IsBusy();
        m_iResult = m_pServer->Advance();
        m_last = std::chrono::steady_clock::now();
        if ((m_iResult != CFirmwareServer::OP_PENDING || SecondsSince(m_start) > m_dLimit) && m_pLoop)
            m_pLoop->Exit();
    }

    CFirmwareServer* m_pServer;
    wxTimer m_timer;
    wxEventLoopBase* m_pLoop = nullptr;
    double m_dLimit = 0;
    int m_iResult = CFirmwareServer::OP_PENDING;
    int m_iTicks = 0;
    double m_dLongestGap = 0;
    double m_dSeconds = 0;
    bool m_bSecondRefused = false;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_last;
};
}

// Every operation runs from the timer: the server answers each name list
// only after half a second, and the timer never stops for it.
TEST_F(CFirmwareServerTest, OperationsAdvanceFromTheTimerWithoutHoldingIt)
{
    ASSERT_TRUE(m_server.Start({"--delay", "NLST=0.5", "--delay", "RETR=0.5"}));
    m_server.Configure(m_versions);
    m_versions.SetLocalLogDirectory(m_server.Root() + "/kept");
    CTimerDrive drive(&m_versions);
    ASSERT_TRUE(m_versions.StartReadVersionDirs());
    ASSERT_EQ(CFirmwareServer::OP_DONE, drive.Run(30));
    EXPECT_GE(drive.Ticks(), 15);
    EXPECT_LT(drive.LongestGap(), 0.5);
    EXPECT_TRUE(drive.SecondRefused());
    EXPECT_FALSE(m_versions.IsBusy());
    EXPECT_EQ(0, m_versions.FindVersionDir(true, "Latest"));

    const UnitVersions unit = OldUnit();
    ASSERT_TRUE(m_versions.StartCheckForUpdates(true, 0, &unit, 0));
    // A log to upload while another operation runs is kept, not lost.
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(m_versions.StartUploadLog("x"));
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
    EXPECT_EQ(0u, m_versions.GetLocalLogPath().find(m_server.Root() + "/kept/Log_unsent_"));
    const std::string strKept = CFtpServerFixture::ReadFile(m_versions.GetLocalLogPath());
    EXPECT_EQ("x", strKept.substr(strKept.find("\r\n\r\n") + 4));
    ASSERT_EQ(CFirmwareServer::OP_DONE, drive.Run(30));
    std::string strChanges, strMessage;
    bool bHandset = false, bLss = false, bSensor = false;
    m_versions.GetCheckResult(strChanges, strMessage, &bHandset, &bLss, &bSensor);
    EXPECT_TRUE(bHandset && bLss && bSensor);

    ASSERT_TRUE(m_versions.StartDownloadFirmware(true, MODULE_SENSOR, 0));
    ASSERT_EQ(CFirmwareServer::OP_DONE, drive.Run(30));
    ASSERT_TRUE(m_versions.StartUploadLog("run\n"));
    ASSERT_EQ(CFirmwareServer::OP_DONE, drive.Run(30));
    EXPECT_TRUE(fs::exists(m_server.LogDirectory() + "/Log_1.txt"));
    ASSERT_TRUE(m_versions.StartUploadKeptLogs());
    ASSERT_EQ(CFirmwareServer::OP_DONE, drive.Run(30));
    EXPECT_EQ((std::vector<std::string>{"Log_2.txt"}), m_versions.GetSentLogs());
    EXPECT_LT(drive.LongestGap(), 0.5);
    EXPECT_EQ(0, m_versions.GetError());
}

// Each failure leaves its code, no connection, and IsBusy false.
TEST_F(CFirmwareServerTest, FailuresGiveTheirCodes)
{
    struct ErrorCase
    {
        const char* pName;
        std::vector<std::string> astrServer; // options of the test server
        std::function<void(CFtpServerFixture&, CFirmwareServer&)> prepare;
        std::function<bool(CFirmwareServer&)> operation;
        int iCode;
    };
    const std::string strFirmware = m_server.FirmwareDirectory();
    auto readDirs = [](CFirmwareServer& versions) { return ReadVersionDirs(versions); };
    const std::string strKept = m_server.Root() + "/kept";
    auto upload = [strKept](CFirmwareServer& versions) {
        versions.SetLocalLogDirectory(strKept);
        ::testing::internal::CaptureStderr();
        const bool bUploaded = UploadLog(versions, "log\n");
        ::testing::internal::GetCapturedStderr();
        return bUploaded || versions.GetLocalLogPath().empty();
    };
    auto check = [](bool bRelease, unsigned short usDir) {
        return [bRelease, usDir](CFirmwareServer& versions) {
            if (!ReadVersionDirs(versions))
                return true; // not the failure under test
            const UnitVersions unit = OldUnit();
            std::string strChanges, strMessage;
            bool bHandset = false, bLss = false, bSensor = false;
            return CheckForUpdates(versions, bRelease, usDir, &unit, 0, strChanges, strMessage, &bHandset, &bLss, &bSensor);
        };
    };
    const ErrorCase aCases[] = {
        {"wrong password", {}, [](CFtpServerFixture& server, CFirmwareServer& versions) { server.Configure(versions, "wrong-password"); },
         readDirs, 10},
        {"nobody listening", {}, [](CFtpServerFixture& server, CFirmwareServer&) { server.Stop(); }, readDirs, 10},
        {"account directory missing", {}, [](CFtpServerFixture&, CFirmwareServer& versions) { CFtpServerFixture::SetFirmware(versions, &ServerAccount::m_strDirectory, "nothing"); },
         readDirs, 5},
        {"a third name beside Dev and Release", {},
         [strFirmware](CFtpServerFixture&, CFirmwareServer&) { fs::create_directories(strFirmware + "/Old"); }, readDirs, 2},
        {"Dev missing", {}, [strFirmware](CFtpServerFixture&, CFirmwareServer&) { fs::remove_all(strFirmware + "/Dev"); }, readDirs, 2},
        {"Release empty", {}, [strFirmware](CFtpServerFixture&, CFirmwareServer&) { fs::remove_all(strFirmware + "/Release/Latest"); },
         readDirs, 7},
        {"Release is a file", {},
         [strFirmware](CFtpServerFixture&, CFirmwareServer&) {
             fs::remove_all(strFirmware + "/Release");
             CFtpServerFixture::WriteFile(strFirmware + "/Release", "x");
         },
         readDirs, 8},
        {"Dev index beyond its four entries", {},
         [strFirmware](CFtpServerFixture&, CFirmwareServer&) {
             for (const char* pName : {"a", "b", "c", "d"})
                 fs::create_directories(strFirmware + "/Dev/" + pName);
         },
         check(false, 5), 12},
        {"Release index beyond its list", {}, nullptr, check(true, 1), 13},
        {"no Versions.txt", {}, [this](CFtpServerFixture&, CFirmwareServer&) { fs::remove(LatestDir() + "/Versions.txt"); },
         check(true, 0), 14},
        {"catalogue with an empty title", {}, [this](CFtpServerFixture&, CFirmwareServer&) {
             CFtpServerFixture::WriteFile(LatestDir() + "/Versions.txt", "\nVR\tV1\tx\n");
         },
         check(true, 0), 19},
        {"ASCII type refused", {"--refuse", "TYPE@/firmware/Release/Latest"}, nullptr, check(true, 0), 9},
        {"name list refused", {"--refuse", "NLST"}, nullptr, readDirs, 1},
        {"Dev not listed", {"--refuse", "NLST@/firmware/Dev"}, nullptr, readDirs, 3},
        {"Release not listed", {"--refuse", "NLST@/firmware/Release"}, nullptr, readDirs, 6},
        {"log directory missing", {}, [](CFtpServerFixture&, CFirmwareServer& versions) { CFtpServerFixture::SetLog(versions, &ServerAccount::m_strDirectory, "usr/none"); },
         upload, 5},
        {"log upload with the ASCII type refused", {"--refuse", "TYPE"}, nullptr, upload, 9},
        {"log directory not listed", {"--refuse", "NLST"}, nullptr, upload, 1},
        // The log file did not open: a failure, though it has no code of its own.
        {"log file refused", {"--refuse", "STOR"}, nullptr, upload, 0},
    };
    // Every case starts from the same tree, copied from the one built once.
    const std::string strPristine = m_server.Root() + "/pristine";
    fs::copy(m_server.FirmwareHome(), strPristine, fs::copy_options::recursive);
    for (const ErrorCase& errorCase : aCases)
    {
        SCOPED_TRACE(errorCase.pName);
        fs::remove_all(m_server.FirmwareHome());
        fs::copy(strPristine, m_server.FirmwareHome(), fs::copy_options::recursive);
        ASSERT_TRUE(m_server.Start(errorCase.astrServer));
        CFirmwareServer versions;
        m_server.Configure(versions);
        if (errorCase.prepare)
            errorCase.prepare(m_server, versions);
        EXPECT_FALSE(errorCase.operation(versions));
        EXPECT_EQ(errorCase.iCode, versions.GetError());
        EXPECT_FALSE(versions.IsBusy());
    }
}

// A failed catalogue is not asked for again within 15 s; the code of a
// failure stays after a later success.
TEST_F(CFirmwareServerTest, FailedCatalogueWaitsAndItsCodeStays)
{
    CClock::SetManual(true, 1000000);
    fs::remove(LatestDir() + "/Versions.txt");
    EXPECT_EQ(-1, CheckLatest());
    EXPECT_EQ(14, m_versions.GetError());
    ASSERT_TRUE(m_server.BuildTree());
    m_server.ClearCommands();
    CClock::Advance(14900);
    EXPECT_EQ(-1, CheckLatest());
    // Only the folder list went to the server, not the catalogue.
    for (const std::string& strCommand : m_server.Commands())
        EXPECT_NE(0u, strCommand.find("RETR")) << strCommand;
    CClock::Advance(100);
    EXPECT_EQ(0, CheckLatest());
    EXPECT_EQ(14, m_versions.GetError());
    CClock::SetManual(false);
}

TEST_F(CFirmwareServerTest, ChecksTheLatestCatalogue)
{
    ASSERT_TRUE(ReadVersionDirs(m_versions));
    const int iDir = m_versions.FindVersionDir(true, "Latest");
    ASSERT_EQ(0, iDir);
    const UnitVersions unit = OldUnit();
    std::string strChanges, strMessage;
    bool bHandset = false, bLss = false, bSensor = false;
    ASSERT_TRUE(CheckForUpdates(m_versions, true, 0, &unit, 0, strChanges, strMessage, &bHandset, &bLss, &bSensor));
    EXPECT_FALSE(m_versions.IsBusy());
    EXPECT_TRUE(bHandset && bLss && bSensor);
    // The catalogue comes in the ASCII type: the client's line ends, line feeds.
    EXPECT_EQ("Firmware update (Latest)\n\nHandset 4.20, LSS Module 2.10, Sensor Module 1.05.\n"
              "Built by the test fixture.\n\n",
              strChanges);
    EXPECT_EQ("", strMessage);
    EXPECT_EQ("VR_4.20.hex", m_versions.GetUpdateFile(MODULE_HANDSET));
    EXPECT_EQ("LSS_2.10.hex", m_versions.GetUpdateFile(MODULE_LSS));
    EXPECT_EQ("SB_1.05.hex", m_versions.GetUpdateFile(MODULE_SENSOR));
}

// Downloads each module's file, reads it back line by line as the image
// loader does, and answers a repeated download from memory.
TEST_F(CFirmwareServerTest, DownloadsIntoMemoryOnce)
{
    ASSERT_EQ(0, CheckLatest());
    for (int iModule = 0; iModule < 3; ++iModule)
    {
        SCOPED_TRACE(iModule);
        ASSERT_TRUE(DownloadFirmware(m_versions, true, iModule, 0));
        EXPECT_FALSE(m_versions.IsBusy());
        const std::string strFile = CFtpServerFixture::ReadFile(LatestDir() + "/" + m_versions.GetUpdateFile(iModule));
        const FirmwareDownload& download = m_versions.GetDownload(iModule);
        ASSERT_EQ(static_cast<int>(strFile.size()), download.m_iLoadedSize);
        EXPECT_EQ(0, std::memcmp(strFile.data(), m_versions.GetImage(iModule), strFile.size()));
        EXPECT_EQ(m_versions.GetUpdateFile(iModule), download.m_strLoadedFile);

        m_versions.SelectImageFile(iModule);
        std::string strJoined;
        for (std::string strLine = m_versions.ReadImageLine(); !strLine.empty(); strLine = m_versions.ReadImageLine())
            strJoined += strLine + "\n";
        EXPECT_EQ(strFile, strJoined);
    }
    EXPECT_EQ(420, m_versions.GetDownload(MODULE_HANDSET).m_sLoadedVersion);

    // Nothing listens any more: the same file and version come from memory.
    m_server.Stop();
    m_server.ClearCommands();
    EXPECT_TRUE(DownloadFirmware(m_versions, true, MODULE_LSS, 0));
    EXPECT_TRUE(m_server.Commands().empty());
    EXPECT_EQ(0, m_versions.GetError());
}

TEST_F(CFirmwareServerTest, ImageReaderKeepsCarriageReturnsAndStopsAtTheEnd)
{
    CFtpServerFixture::WriteFile(LatestDir() + "/SB_1.05.hex", ":first\r\n\n:last");
    ASSERT_EQ(0, CheckLatest());
    ASSERT_TRUE(DownloadFirmware(m_versions, true, MODULE_SENSOR, 0));
    m_versions.SelectImageFile(MODULE_SENSOR);
    EXPECT_EQ(":first\r", m_versions.ReadImageLine());
    EXPECT_EQ("", m_versions.ReadImageLine());
    EXPECT_EQ(":last", m_versions.ReadImageLine());
    EXPECT_EQ("", m_versions.ReadImageLine());
    EXPECT_EQ("", m_versions.ReadImageLine());
    m_versions.SelectImageFile(MODULE_SENSOR);
    EXPECT_EQ(":first\r", m_versions.ReadImageLine());
    // A module without a file, and no module, read as empty.
    m_versions.SelectImageFile(MODULE_HANDSET);
    EXPECT_EQ("", m_versions.ReadImageLine());
    m_versions.SelectImageFile(7);
    EXPECT_EQ("", m_versions.ReadImageLine());
}

TEST_F(CFirmwareServerTest, FailedDownloadsLeaveNoFile)
{
    ASSERT_EQ(0, CheckLatest());
    ASSERT_TRUE(DownloadFirmware(m_versions, true, MODULE_HANDSET, 0));
    // A server that announces an absurd size (a sparse file beyond any image)
    // gets no allocation; a missing file, no download either.
    fs::resize_file(LatestDir() + "/VR_4.20.hex", 64L * 1024 * 1024);
    fs::remove(LatestDir() + "/LSS_2.10.hex");
    fs::remove(LatestDir() + "/SB_1.05.hex");
    ASSERT_EQ(0, CheckLatest());
    m_server.Configure(m_versions);
    // The Handset file changed size, not name or version: still held.
    EXPECT_TRUE(DownloadFirmware(m_versions, true, MODULE_HANDSET, 0));
    ASSERT_TRUE(m_server.BuildTree("--handset 4.30"));
    fs::resize_file(LatestDir() + "/VR_4.30.hex", 64L * 1024 * 1024);
    ASSERT_EQ(0, CheckLatest());
    for (int iModule = 0; iModule < 3; ++iModule)
    {
        SCOPED_TRACE(iModule);
        if (iModule == MODULE_LSS)
            fs::remove(LatestDir() + "/LSS_2.10.hex");
        if (iModule == MODULE_SENSOR)
            fs::remove(LatestDir() + "/SB_1.05.hex");
        EXPECT_FALSE(DownloadFirmware(m_versions, true, iModule, 0));
        EXPECT_EQ(16 + iModule, m_versions.GetError());
        EXPECT_EQ(-1, m_versions.GetDownload(iModule).m_iLoadedSize);
        EXPECT_EQ(0, m_versions.GetDownload(iModule).m_sLoadedVersion);
        EXPECT_TRUE(m_versions.GetDownload(iModule).m_strLoadedFile.empty());
        EXPECT_EQ(nullptr, m_versions.GetImage(iModule));
        EXPECT_FALSE(m_versions.IsBusy());
    }
    // An index beyond the list fails like the catalogue check.
    EXPECT_FALSE(DownloadFirmware(m_versions, true, MODULE_HANDSET, 3));
    EXPECT_EQ(13, m_versions.GetError());
}

// A file name from the catalogue reaches the server as it is, "%41" included.
TEST_F(CFirmwareServerTest, FileNamesReachTheServerUnchanged)
{
    const std::string strCatalogue = CFtpServerFixture::ReadFile(LatestDir() + "/Versions.txt");
    std::string strEdited = strCatalogue;
    strEdited.replace(strEdited.find("\tSB_1.05.hex"), 12, "\tSB_%41 1.hex");
    CFtpServerFixture::WriteFile(LatestDir() + "/Versions.txt", strEdited);
    fs::rename(LatestDir() + "/SB_1.05.hex", LatestDir() + "/SB_%41 1.hex");
    ASSERT_EQ(0, CheckLatest());
    EXPECT_EQ("SB_%41 1.hex", m_versions.GetUpdateFile(MODULE_SENSOR));
    EXPECT_TRUE(DownloadFirmware(m_versions, true, MODULE_SENSOR, 0));
}

namespace
{
// The uploaded file, split at the server's line ends (the ASCII type stores
// it with the server's own, a line feed here).
std::vector<std::string> SplitLines(const std::string& strText)
{
    std::vector<std::string> astrLines;
    size_t uStart = 0;
    for (size_t uLf = strText.find('\n'); uLf != std::string::npos; uLf = strText.find('\n', uStart))
    {
        astrLines.push_back(strText.substr(uStart, uLf - uStart));
        uStart = uLf + 1;
    }
    astrLines.push_back(strText.substr(uStart));
    return astrLines;
}

bool IsDateLine(const std::string& strLine)
{
    // "Tue Dec 15 08:24:01 2026": weekday, month, day padded to 2, time, year.
    static const std::string s_strDays = "SunMonTueWedThuFriSat";
    static const std::string s_strMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    if (strLine.size() != 24)
        return false;
    const bool bDay = s_strDays.find(strLine.substr(0, 3)) % 3 == 0 && s_strDays.find(strLine.substr(0, 3)) != std::string::npos;
    const bool bMonth = s_strMonths.find(strLine.substr(4, 3)) != std::string::npos &&
                        s_strMonths.find(strLine.substr(4, 3)) % 3 == 0;
    const std::string strPattern = "xxx xxx dd dd:dd:dd dddd";
    for (size_t i = 0; i < strPattern.size(); ++i)
    {
        const char c = strLine[i];
        const bool bOk = strPattern[i] == 'x' || (strPattern[i] == ' ' && c == ' ') ||
                         (strPattern[i] == ':' && c == ':') ||
                         (strPattern[i] == 'd' && ((c >= '0' && c <= '9') || (i == 8 && c == ' ')));
        if (!bOk)
            return false;
    }
    return bDay && bMonth;
}
}

TEST_F(CFirmwareServerTest, UploadsTheLogAsTheNextNumberedFile)
{
    // Seven names, not all of the pattern, make the next one Log_8.txt.
    for (const char* pName : {"Log_1.txt", "Log_2.txt", "Log_7.txt", "notes.txt", "Log_x", "a", "b"})
        CFtpServerFixture::WriteFile(m_server.LogDirectory() + "/" + pName, "old");
    const std::string strText = "Port 3 opened\nChecking for updates\n\xe9 byte kept\n";
    ASSERT_TRUE(UploadLog(m_versions, strText));
    EXPECT_FALSE(m_versions.IsBusy());
    const std::string strFile = CFtpServerFixture::ReadFile(m_server.LogDirectory() + "/Log_8.txt");
    const std::vector<std::string> astrLines = SplitLines(strFile);
    ASSERT_GE(astrLines.size(), 4u);
    EXPECT_EQ("VANTORIX Reprogramming Application v4.16", astrLines[0]);
    EXPECT_EQ(40u, astrLines[0].size());
    EXPECT_TRUE(IsDateLine(astrLines[1])) << astrLines[1];
    EXPECT_EQ("", astrLines[2]);
    EXPECT_EQ(strText, strFile.substr(astrLines[0].size() + astrLines[1].size() + 3));
    EXPECT_EQ("", m_versions.GetLocalLogPath());

    // An empty log page uploads nothing.
    EXPECT_FALSE(UploadLog(m_versions, ""));
    EXPECT_FALSE(fs::exists(m_server.LogDirectory() + "/Log_9.txt"));
}

// Earlier logs removed or archived: the next number may be taken already.
TEST_F(CFirmwareServerTest, LogUploadNeverReplacesAFile)
{
    CFtpServerFixture::WriteFile(m_server.LogDirectory() + "/Log_1.txt", "first");
    CFtpServerFixture::WriteFile(m_server.LogDirectory() + "/Log_3.txt", "third");
    ASSERT_TRUE(UploadLog(m_versions, "run A\n"));
    ASSERT_TRUE(UploadLog(m_versions, "run B\n"));
    EXPECT_EQ("first", CFtpServerFixture::ReadFile(m_server.LogDirectory() + "/Log_1.txt"));
    EXPECT_EQ("third", CFtpServerFixture::ReadFile(m_server.LogDirectory() + "/Log_3.txt"));
    const std::string strA = CFtpServerFixture::ReadFile(m_server.LogDirectory() + "/Log_4.txt");
    const std::string strB = CFtpServerFixture::ReadFile(m_server.LogDirectory() + "/Log_5.txt");
    EXPECT_EQ(strA.size() - 6, strA.find("run A\n"));
    EXPECT_EQ(strB.size() - 6, strB.find("run B\n"));
    EXPECT_FALSE(fs::exists(m_server.LogDirectory() + "/Log_2.txt"));
}

TEST_F(CFirmwareServerTest, LogHeaderHasItsExactForm)
{
    // 2026-03-05 07:08:09 local time: a day below 10 is padded with a space.
    const wxDateTime when(5, wxDateTime::Mar, 2026, 7, 8, 9);
    EXPECT_EQ("VANTORIX Reprogramming Application v4.16\r\nThu Mar  5 07:08:09 2026\r\n\r\n",
              m_versions.LogHeader(when.GetTicks()));
}

// A log that cannot reach the server is kept in the per-user data folder and
// its path given to the window; no password shows anywhere.
TEST_F(CFirmwareServerTest, KeepsALogThatCannotBeUploaded)
{
    const std::string strHome = m_server.Root() + "/home";
    fs::create_directories(strHome);
    const char* pOldHome = std::getenv("HOME");
    const std::string strOldHome = pOldHome ? pOldHome : "";
    setenv("HOME", strHome.c_str(), 1);
    const std::string strDataDir = strHome + "/.vantorix-reflash";

    CFtpServerFixture::SetLog(m_versions, &ServerAccount::m_strPassword, "not-the-password");
    ::testing::internal::CaptureStderr();
    const bool bUploaded = UploadLog(m_versions, "Programming complete.\n");
    const std::string strStderr = ::testing::internal::GetCapturedStderr();
    if (pOldHome)
        setenv("HOME", strOldHome.c_str(), 1);

    EXPECT_FALSE(bUploaded);
    EXPECT_EQ(10, m_versions.GetError());
    const std::string strPath = m_versions.GetLocalLogPath();
    ASSERT_FALSE(strPath.empty());
    EXPECT_EQ(0u, strPath.find(strDataDir + "/")) << strPath << " not in " << strDataDir;
    EXPECT_EQ(0u, strPath.find(strHome));
    const std::string strKept = CFtpServerFixture::ReadFile(strPath);
    EXPECT_EQ(0u, strKept.find("VANTORIX Reprogramming Application v4.16\r\n"));
    // Kept as the upload's lines go on the wire: CR LF at every line end.
    EXPECT_EQ(strKept.size() - std::strlen("Programming complete.\r\n"), strKept.find("Programming complete.\r\n"));
    // The server part says nothing itself: the window reports where the log went.
    EXPECT_EQ("", strStderr);
    EXPECT_EQ("", m_versions.GetLocalLogProblem());
    for (const std::string& strSecret : {m_server.LogPassword(), m_server.FirmwarePassword(), std::string("not-the-password")})
        EXPECT_EQ(std::string::npos, strKept.find(strSecret));
    EXPECT_TRUE(fs::is_empty(m_server.LogDirectory()));

    // A folder that cannot be made (a file stands in its way): no path, the cause instead.
    CFtpServerFixture::WriteFile(m_server.Root() + "/blocked", "");
    m_versions.SetLocalLogDirectory(m_server.Root() + "/blocked/kept");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(UploadLog(m_versions, "Programming complete.\n"));
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
    EXPECT_EQ("", m_versions.GetLocalLogPath());
    EXPECT_NE(std::string::npos, m_versions.GetLocalLogProblem().find("/blocked/kept")) << m_versions.GetLocalLogProblem();
}

// The server's own record of what the tool sent: name lists only (no LIST),
// a passive data connection for every transfer, the ASCII type for the
// catalogue and the log, the image type before SIZE, and QUIT at the end of
// every operation's connection.
TEST_F(CFirmwareServerTest, SendsOnlyTheCommandsOfTheDesign)
{
    m_server.ClearCommands();
    ASSERT_EQ(0, CheckLatest());
    ASSERT_TRUE(DownloadFirmware(m_versions, true, MODULE_SENSOR, 0));
    ASSERT_TRUE(UploadLog(m_versions, "x\n"));
    // libcurl asks for TLS first (AUTH TLS, then AUTH SSL), reuses the
    // connection within one operation (going back with "CWD /"), and makes
    // sure of the size again right before the download.
    const std::vector<std::string> astrLogin = {"AUTH TLS", "AUTH SSL", "USER firmware", "PASS ***", "PWD"};
    std::vector<std::string> astrExpected;
    auto add = [&astrExpected](const std::vector<std::string>& astrCommands) {
        astrExpected.insert(astrExpected.end(), astrCommands.begin(), astrCommands.end());
    };
    // ReadVersionDirs
    add(astrLogin);
    add({"CWD firmware", "EPSV", "TYPE A", "NLST", "CWD /", "CWD firmware", "CWD Dev", "EPSV", "NLST", "CWD /",
         "CWD firmware", "CWD Release", "EPSV", "NLST", "QUIT"});
    // CheckForUpdates
    add(astrLogin);
    // (the catalogue as a firmware file: its size first, then exactly that)
    add({"CWD firmware", "CWD Release", "CWD Latest", "TYPE I", "SIZE Versions.txt", "REST 0", "EPSV",
         "SIZE Versions.txt", "RETR Versions.txt", "QUIT"});
    // DownloadFirmware
    add(astrLogin);
    add({"CWD firmware", "CWD Release", "CWD Latest", "TYPE I", "SIZE SB_1.05.hex", "REST 0", "EPSV",
         "SIZE SB_1.05.hex", "RETR SB_1.05.hex", "QUIT"});
    // UploadLog
    add({"AUTH TLS", "AUTH SSL", "USER logs", "PASS ***", "PWD", "CWD usr", "CWD log", "EPSV", "TYPE A", "NLST", "EPSV",
         "STOR Log_1.txt", "QUIT"});
    EXPECT_EQ(astrExpected, m_server.Commands());
}

TEST(FtpClient, SplitsAPortFromTheHostSetting)
{
    struct HostCase
    {
        const char* pSetting;
        const char* pName;
        unsigned short usPort;
    };
    // A port that is not a number from 1 to 65535 stays part of the name, so
    // the connection fails with code 10 instead of going to another port.
    const HostCase aCases[] = {
        {"ftp.example.com", "ftp.example.com", 21}, {"127.0.0.1:2121", "127.0.0.1", 2121},
        {"host:65535", "host", 65535}, {"host:65536", "host:65536", 21}, {"host:0", "host:0", 21},
        {"host:", "host:", 21}, {"host:21x", "host:21x", 21}, {"host:1234567", "host:1234567", 21}, {"", "", 21},
    };
    for (const HostCase& hostCase : aCases)
    {
        SCOPED_TRACE(hostCase.pSetting);
        std::string strName;
        unsigned short usPort = 0;
        CFtpTransfer::SplitHost(hostCase.pSetting, &strName, &usPort);
        EXPECT_EQ(hostCase.pName, strName);
        EXPECT_EQ(hostCase.usPort, usPort);
    }
}

// A PASV reply that names another host: the data connection still goes to the
// server the control connection reached. EPSV is refused, so that PASV and
// its address are used at all.
TEST_F(CFirmwareServerTest, DataConnectionGoesToTheControlPeer)
{
    ASSERT_TRUE(m_server.Start({"--masquerade", "203.0.113.9", "--refuse", "EPSV"}));
    m_server.Configure(m_versions);
    m_versions.SetWaitLimit(5);
    EXPECT_TRUE(ReadVersionDirs(m_versions)) << m_versions.GetErrorText();
    EXPECT_EQ(0, CheckLatest()) << m_versions.GetErrorText();
    EXPECT_TRUE(DownloadFirmware(m_versions, true, MODULE_SENSOR, 0)) << m_versions.GetErrorText();
    const std::vector<std::string> astrCommands = m_server.Commands();
    EXPECT_NE(astrCommands.end(), std::find(astrCommands.begin(), astrCommands.end(), "PASV"));
}

// A listing or a catalogue that streams on past what it may be, with no size
// announced (a listing) or past the size announced (the catalogue), ends at
// the bound with its cause, not read on.
TEST_F(CFirmwareServerTest, DataPastTheBoundEndsAtIt)
{
    const long long FIVE_MIB = 5LL * 1024 * 1024;
    {
        ASSERT_TRUE(m_server.Start({"--stream", "NLST=" + std::to_string(FIVE_MIB)}));
        CFirmwareServer versions;
        m_server.Configure(versions);
        EXPECT_FALSE(ReadVersionDirs(versions));
        EXPECT_NE(std::string::npos, versions.GetErrorText().find("the server sent more than 4194304 bytes"))
            << versions.GetErrorText();
    }
    // The catalogue: libcurl reads no byte past the size SIZE announced, so
    // the rest ends the transfer; without a size nothing is fetched at all.
    const std::string strCatalogue = m_server.FirmwareDirectory() + "/Release/Latest/Versions.txt";
    const std::string strSize = std::to_string(CFtpServerFixture::ReadFile(strCatalogue).size());
    struct Case
    {
        std::vector<std::string> astrOptions;
        std::string strCause;
    };
    const Case aCases[] = {
        {{"--stream", "RETR=" + std::to_string(FIVE_MIB)}, "the transfer ended after " + strSize + " bytes"},
        {{"--stream", "RETR=" + std::to_string(FIVE_MIB), "--refuse", "SIZE"}, "the server told no size of"},
    };
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.strCause);
        ASSERT_TRUE(m_server.Start(c.astrOptions));
        CFirmwareServer versions;
        m_server.Configure(versions);
        ASSERT_TRUE(ReadVersionDirs(versions)) << versions.GetErrorText();
        const UnitVersions unit = OldUnit();
        std::string strChanges, strMessage;
        bool abFlags[3] = {false, false, false};
        EXPECT_FALSE(CheckForUpdates(versions, true, static_cast<unsigned short>(versions.FindVersionDir(true, "Latest")),
                                     &unit, 0, strChanges, strMessage, &abFlags[0], &abFlags[1], &abFlags[2]));
        EXPECT_EQ(14, versions.GetError());
        EXPECT_NE(std::string::npos, versions.GetErrorText().find(c.strCause)) << versions.GetErrorText();
        EXPECT_TRUE(strMessage.empty()) << strMessage;
    }
}

// The passive port never answers (its packets are dropped): the 100 ms timer
// keeps firing, and the wait ends at the limit with the operation's code.
TEST_F(CFirmwareServerTest, UnansweredDataPortFailsWithinTheLimit)
{
    ASSERT_TRUE(m_server.Start({"--pasv-blackhole"}));
    m_server.Configure(m_versions);
    const int iLimit = 2;
    m_versions.SetWaitLimit(iLimit);
    CTimerDrive drive(&m_versions);
    ASSERT_TRUE(m_versions.StartReadVersionDirs());
    EXPECT_EQ(CFirmwareServer::OP_FAILED, drive.Run(30));
    EXPECT_EQ(1, m_versions.GetError());
    EXPECT_NE(std::string::npos, m_versions.GetErrorText().find("data connection")) << m_versions.GetErrorText();
    EXPECT_FALSE(m_versions.IsBusy());
    EXPECT_GE(drive.Seconds(), iLimit - 0.5);
    EXPECT_LT(drive.Seconds(), iLimit + 3.0);
    EXPECT_GE(drive.Ticks(), 10) << "the timer stood still during the wait";
    RecordProperty("ticks", drive.Ticks());
    RecordProperty("longest_gap_ms", static_cast<int>(drive.LongestGap() * 1000));
    EXPECT_LT(drive.LongestGap(), 0.5);
}

// A server that answers with megabytes and no line end is cut off at the
// reply bound at once, not read on until memory or the time-out runs out.
TEST_F(CFirmwareServerTest, OverlongReplyEndsTheOperation)
{
    struct FloodCase
    {
        const char* pCommand;
        int iCode;
    };
    const FloodCase aCases[] = {{"CWD", 5}, {"EPSV", 1}, {"USER", 10}};
    for (const FloodCase& floodCase : aCases)
    {
        SCOPED_TRACE(floodCase.pCommand);
        ASSERT_TRUE(m_server.Start({"--flood", floodCase.pCommand}));
        CFirmwareServer versions;
        m_server.Configure(versions);
        versions.SetWaitLimit(30);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(ReadVersionDirs(versions));
        EXPECT_LT(SecondsSince(start), 10.0);
        EXPECT_EQ(floodCase.iCode, versions.GetError());
        EXPECT_FALSE(versions.IsBusy());
    }
}

namespace
{
std::vector<std::string> KeptNames(const std::string& strDirectory)
{
    std::vector<std::string> astrNames;
    for (const std::string& strPath : CLogFile::List(strDirectory))
        astrNames.push_back(fs::path(strPath).filename().string());
    return astrNames;
}

bool EndsWith(const std::string& strText, const std::string& strEnd)
{
    return strText.size() >= strEnd.size() && strText.compare(strText.size() - strEnd.size(), strEnd.size(), strEnd) == 0;
}
}

// Logs the server refused stay private on the PC; a later start sends them in
// order under free names and removes each copy once it is on the server.
TEST_F(CFirmwareServerTest, KeptLogsReachTheServerAtALaterStart)
{
    const std::string strKept = m_server.Root() + "/kept";
    m_versions.SetLocalLogDirectory(strKept);
    CFtpServerFixture::SetLog(m_versions, &ServerAccount::m_strPassword, "not-the-password");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(UploadLog(m_versions, "run one\n"));
    EXPECT_FALSE(UploadLog(m_versions, "run two\n"));
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(2u, KeptNames(strKept).size());
    EXPECT_EQ(fs::perms::owner_all, fs::status(strKept).permissions());
    for (const std::string& strPath : CLogFile::List(strKept))
        EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(strPath).permissions()) << strPath;

    // The server still refuses the files: they stay, nothing is half sent.
    ASSERT_TRUE(m_server.Start({"--refuse", "STOR"}));
    CFirmwareServer refused;
    m_server.Configure(refused);
    refused.SetLocalLogDirectory(strKept);
    std::vector<std::string> astrSent;
    EXPECT_FALSE(UploadKeptLogs(refused, &astrSent));
    EXPECT_TRUE(astrSent.empty());
    EXPECT_EQ(2u, KeptNames(strKept).size());
    EXPECT_FALSE(refused.IsBusy());

    ASSERT_TRUE(m_server.Start());
    CFtpServerFixture::WriteFile(m_server.LogDirectory() + "/Log_2.txt", "older");
    CFirmwareServer later;
    m_server.Configure(later);
    later.SetLocalLogDirectory(strKept);
    EXPECT_TRUE(UploadKeptLogs(later, &astrSent));
    EXPECT_EQ((std::vector<std::string>{"Log_3.txt", "Log_4.txt"}), astrSent);
    EXPECT_TRUE(EndsWith(CFtpServerFixture::ReadFile(m_server.LogDirectory() + "/Log_3.txt"), "\nrun one\n"));
    EXPECT_TRUE(EndsWith(CFtpServerFixture::ReadFile(m_server.LogDirectory() + "/Log_4.txt"), "\nrun two\n"));
    EXPECT_EQ("older", CFtpServerFixture::ReadFile(m_server.LogDirectory() + "/Log_2.txt"));
    EXPECT_TRUE(KeptNames(strKept).empty());
    // Nothing kept: no connection at all.
    m_server.ClearCommands();
    EXPECT_TRUE(UploadKeptLogs(later, &astrSent));
    EXPECT_TRUE(m_server.Commands().empty());
}

// A bench's kept logs, one per cable, each go as a log of their own under a
// name chosen from a listing taken just before it is sent: a log another
// cable or PC stored in between is never overwritten.
TEST_F(CFirmwareServerTest, EachKeptLogTakesItsNameFromAListingOfItsOwn)
{
    const std::string strKept = m_server.Root() + "/kept";
    for (const char* pcCable : {"COM4", "COM5", "COM6"})
    {
        CLogFile log;
        ASSERT_TRUE(log.Create(strKept, std::string("bench run on ") + pcCable + "\n", pcCable));
    }
    m_versions.SetLocalLogDirectory(strKept);
    m_server.ClearCommands();
    ASSERT_TRUE(m_versions.StartUploadKeptLogs());
    // Moved on as a step timer does; once the first log is stored, another
    // upload takes the next free name.
    bool bPlanted = false;
    int iResult = m_versions.Advance();
    for (int i = 0; iResult == CFirmwareServer::OP_PENDING && i < 30000; ++i)
    {
        if (!bPlanted && m_versions.GetSentLogs().size() == 1)
        {
            CFtpServerFixture::WriteFile(m_server.LogDirectory() + "/Log_2.txt", "another cable's log");
            bPlanted = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        iResult = m_versions.Advance();
    }
    ASSERT_EQ(CFirmwareServer::OP_DONE, iResult);
    ASSERT_TRUE(bPlanted);
    EXPECT_TRUE(m_versions.AllKeptLogsSent());
    EXPECT_EQ((std::vector<std::string>{"Log_1.txt", "Log_3.txt", "Log_4.txt"}), m_versions.GetSentLogs());
    EXPECT_EQ("another cable's log", CFtpServerFixture::ReadFile(m_server.LogDirectory() + "/Log_2.txt"));
    EXPECT_TRUE(EndsWith(CFtpServerFixture::ReadFile(m_server.LogDirectory() + "/Log_1.txt"), "bench run on COM4\n"));
    EXPECT_TRUE(EndsWith(CFtpServerFixture::ReadFile(m_server.LogDirectory() + "/Log_3.txt"), "bench run on COM5\n"));
    EXPECT_TRUE(EndsWith(CFtpServerFixture::ReadFile(m_server.LogDirectory() + "/Log_4.txt"), "bench run on COM6\n"));
    const std::vector<std::string> astrCommands = m_server.Commands();
    EXPECT_EQ(3, std::count_if(astrCommands.begin(), astrCommands.end(),
                               [](const std::string& strCommand) { return strCommand.rfind("NLST", 0) == 0 ||
                                                                          strCommand.rfind("LIST", 0) == 0; }));
    EXPECT_TRUE(KeptNames(strKept).empty());
}

// The live log holds every line as it is written; while its run holds it no
// other start sends it; once that run is gone (killed) the next start does.
// An upload at exit removes it, a failed one leaves in it what it would have
// sent.
TEST_F(CFirmwareServerTest, LiveLogIsKeptUntilItsUploadSucceeds)
{
    const std::string strKept = m_server.Root() + "/kept";
    {
        CLogFile live;
        ASSERT_TRUE(live.Create(strKept, "header\r\n\r\n"));
        EXPECT_TRUE(live.Append("line 1\n"));
        EXPECT_EQ("header\r\n\r\nline 1\r\n", CFtpServerFixture::ReadFile(live.GetPath()));
        EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(live.GetPath()).permissions());

        CFirmwareServer other;
        m_server.Configure(other);
        other.SetLocalLogDirectory(strKept);
        std::vector<std::string> astrSent;
        EXPECT_FALSE(UploadKeptLogs(other, &astrSent));
        EXPECT_TRUE(astrSent.empty());
        EXPECT_EQ(1u, KeptNames(strKept).size());
    } // the run ends without its upload, as a killed tool does
    std::vector<std::string> astrSent;
    m_versions.SetLocalLogDirectory(strKept);
    EXPECT_TRUE(UploadKeptLogs(m_versions, &astrSent));
    EXPECT_EQ((std::vector<std::string>{"Log_1.txt"}), astrSent);
    EXPECT_TRUE(EndsWith(CFtpServerFixture::ReadFile(m_server.LogDirectory() + "/Log_1.txt"), "line 1\n"));

    CLogFile live;
    ASSERT_TRUE(live.Create(strKept, "header\r\n\r\nstarted\n"));
    m_versions.SetLiveLog(&live);
    CFtpServerFixture::SetLog(m_versions, &ServerAccount::m_strPassword, "not-the-password");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(UploadLog(m_versions, "started\nfinished\n"));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(live.GetPath(), m_versions.GetLocalLogPath());
    const std::string strKeptLog = CFtpServerFixture::ReadFile(live.GetPath());
    EXPECT_EQ(0u, strKeptLog.find("VANTORIX Reprogramming Application v4.16\r\n"));
    EXPECT_TRUE(EndsWith(strKeptLog, "\r\n\r\nstarted\r\nfinished\r\n"));
    EXPECT_EQ(1u, KeptNames(strKept).size());

    m_server.Configure(m_versions);
    EXPECT_TRUE(UploadLog(m_versions, "started\nfinished\n"));
    EXPECT_TRUE(KeptNames(strKept).empty());
    EXPECT_FALSE(live.IsOpen());
    m_versions.SetLiveLog(nullptr);
}

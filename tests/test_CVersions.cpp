// The server part against a real FTP server on loopback.
#include "FtpServerFixture.h"

#include "records/UnitVersions.h"
#include "server/CVersions.h"

#include <gtest/gtest.h>
#include <wx/stdpaths.h>
#include <wx/timer.h>

#include <cstring>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

namespace
{
// Fills a fixed-width field: the text goes in from the left and the rest stays zero. Text longer
// than the field is cut, and text that just fills it leaves no terminating zero, so a reader must
// go by the field's size.
void SetText(char* pField, size_t uSize, const std::string& strText)
{
    std::memset(pField, 0, uSize);
    std::memcpy(pField, strText.data(), std::min(uSize, strText.size()));
}

// A unit below every update version that the tree builder writes.
UnitVersions OldUnit()
{
    UnitVersions unit;
    std::memset(&unit, 0, sizeof(unit));
    unit.ucBattery = 50;
    // The first three lie below the 4.20, 2.10 and 1.05 that the catalogue's notes name, so a
    // check of this unit reports an update for each of the three modules.
    const char* const apSoftware[4] = {"4.00", "2.00", "1.00", "1.10"};
    for (int i = 0; i < 4; ++i)
    {
        SetText(unit.aModule[i].acSoftware, sizeof(unit.aModule[i].acSoftware), apSoftware[i]);
        SetText(unit.aModule[i].acHardware, sizeof(unit.aModule[i].acHardware), "HW 1");
        SetText(unit.aModule[i].acIdentification, sizeof(unit.aModule[i].acIdentification), "ID");
        SetText(unit.aModule[i].acSerial, sizeof(unit.aModule[i].acSerial), "SN 1");
    }
    return unit;
}

// Gives each test its own server and its own CVersions. The object under test carries state from
// call to call: the listing supplies the index that the catalogue check takes, and the check
// supplies the file names that a download uses, so the tests call them in that order.
class CVersionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed assertion here also keeps the test body from running, so no test works on a
        // half-built tree.
        ASSERT_TRUE(m_server.BuildTree());
        ASSERT_TRUE(m_server.Start());
        m_server.Configure(m_versions);
    }

    // ReadVersionDirs, "Latest" in "Release", and the catalogue check of the
    // old unit; the version directory index, or -1.
    int CheckLatest()
    {
        if (!m_versions.ReadVersionDirs())
            return -1;
        const int iDir = m_versions.FindVersionDir(true, "Latest");
        // The test for a negative index must come before the cast below, which would turn -1 into
        // 65535.
        if (iDir < 0)
            return -1;
        const UnitVersions unit = OldUnit();
        // These results are dropped. What the callers need afterwards is what the check leaves in
        // m_versions, such as the names from GetUpdateFile.
        std::string strChanges, strMessage;
        bool bHandset = false, bLss = false, bSensor = false;
        if (!m_versions.CheckForUpdates(true, static_cast<unsigned short>(iDir), &unit, 0, strChanges, strMessage,
                                        &bHandset, &bLss, &bSensor))
            return -1;
        return iDir;
    }

    std::string LatestDir() const { return m_server.FirmwareDirectory() + "/Release/Latest"; }

    // Declared before m_versions and so destroyed after it: the server object outlasts its client.
    CFtpServerFixture m_server;
    CVersions m_versions;
};
}

TEST_F(CVersionsTest, ListsBothTreesAndFindsLatestCaseSensitively)
{
    fs::create_directories(m_server.FirmwareDirectory() + "/Release/4.10");
    fs::create_directories(m_server.FirmwareDirectory() + "/Release/4.00");
    fs::create_directories(m_server.FirmwareDirectory() + "/Dev/latest");
    ASSERT_TRUE(m_versions.ReadVersionDirs());
    EXPECT_FALSE(m_versions.IsBusy());

    // Only the sign is checked, because the place of "Latest" among the three names depends on the
    // order of the listing. Turning the index back into its name proves that it is the right one.
    const int iLatest = m_versions.FindVersionDir(true, "Latest");
    ASSERT_GE(iLatest, 0);
    EXPECT_EQ("Latest", m_versions.GetVersionDirName(true, static_cast<unsigned short>(iLatest)));
    EXPECT_NE(-1, m_versions.FindVersionDir(true, "4.10"));
    EXPECT_NE(-1, m_versions.FindVersionDir(true, "4.00"));
    // "Dev" lists only "latest": the match is exact.
    EXPECT_EQ(-1, m_versions.FindVersionDir(false, "Latest"));
    EXPECT_EQ(0, m_versions.FindVersionDir(false, "latest"));
    // The first index past each list: "Release" has entries 0 to 2, "Dev" only entry 0. Both give
    // an empty name.
    EXPECT_EQ("", m_versions.GetVersionDirName(true, 3));
    EXPECT_EQ("", m_versions.GetVersionDirName(false, 1));
    // The step to the next entry wraps around: in a list of three, 2 leads to 0 and 0 to 1, and a
    // single entry leads to itself.
    EXPECT_EQ(0, m_versions.NextVersionDir(true, 2));
    EXPECT_EQ(1, m_versions.NextVersionDir(true, 0));
    EXPECT_EQ(0, m_versions.NextVersionDir(false, 0));
}

namespace
{
// Counts its ticks and whether the server part was busy at one of them, as
// the dialog's watchdog would see it.
class CTickCounter : public wxEvtHandler
{
public:
    // The pointer is not owned, so the CVersions must outlive the counter. Passing this to the
    // timer makes the counter the receiver of its events, which Bind then leads to OnTimer.
    explicit CTickCounter(const CVersions* pVersions)
        : m_pVersions(pVersions),
          m_iTicks(0),
          m_bSawBusy(false),
          m_timer(this)
    {
        Bind(wxEVT_TIMER, &CTickCounter::OnTimer, this);
    }
    virtual ~CTickCounter() { m_timer.Stop(); }
    void Start() { m_timer.Start(20); }
    int Ticks() const { return m_iTicks; }
    bool SawBusy() const { return m_bSawBusy; }

private:
    void OnTimer(wxTimerEvent&)
    {
        ++m_iTicks;
        // Once true it stays true, so a later tick in an idle moment cannot hide that an earlier
        // one found the operation busy.
        m_bSawBusy = m_bSawBusy || m_pVersions->IsBusy();
    }

    const CVersions* m_pVersions;
    int m_iTicks;
    bool m_bSawBusy;
    wxTimer m_timer;
};
}

// The server answers each name list only after half a second; meanwhile the timer
// must keep firing, with the operation visibly busy.
TEST_F(CVersionsTest, WindowEventsFlowWhileWaitingOnTheServer)
{
    // Start is followed by Configure again, in the same order as in SetUp.
    ASSERT_TRUE(m_server.Start({"--delay", "NLST=0.5"}));
    m_server.Configure(m_versions);
    CTickCounter counter(&m_versions);
    counter.Start();
    EXPECT_TRUE(m_versions.ReadVersionDirs());
    EXPECT_FALSE(m_versions.IsBusy());
    // The test runs no event loop itself, so these ticks were handled inside ReadVersionDirs. One
    // delay of 500 ms has room for about 25 ticks of 20 ms; asking for 5 leaves a margin for a
    // slow machine.
    EXPECT_GE(counter.Ticks(), 5);
    EXPECT_TRUE(counter.SawBusy());
}

// Each failure leaves its code, no connection, and IsBusy false.
TEST_F(CVersionsTest, FailuresGiveTheirCodes)
{
    // One row of the table: prepare spoils a single thing, operation must then return false, and
    // iCode is what GetError must give. An empty prepare means that the operation fails on the
    // untouched tree.
    struct ErrorCase
    {
        const char* pName;
        std::function<void(CFtpServerFixture&, CVersions&)> prepare;
        std::function<bool(CVersions&)> operation;
        int iCode;
    };
    const std::string strFirmware = m_server.FirmwareDirectory();
    auto readDirs = [](CVersions& versions) { return versions.ReadVersionDirs(); };
    auto check = [](bool bRelease, unsigned short usDir) {
        return [bRelease, usDir](CVersions& versions) {
            // Returning true makes the caller's EXPECT_FALSE fail, so a listing that breaks too
            // early is not taken for the expected error.
            if (!versions.ReadVersionDirs())
                return true; // not the failure under test
            const UnitVersions unit = OldUnit();
            std::string strChanges, strMessage;
            bool bHandset = false, bLss = false, bSensor = false;
            return versions.CheckForUpdates(bRelease, usDir, &unit, 0, strChanges, strMessage, &bHandset, &bLss, &bSensor);
        };
    };
    // Two causes can share a code: a refused login and a missing server both give 10, a surplus
    // name and a missing one both give 2.
    const ErrorCase aCases[] = {
        {"wrong password", [](CFtpServerFixture& server, CVersions& versions) { server.Configure(versions, "wrong-password"); },
         readDirs, 10},
        {"nobody listening", [](CFtpServerFixture& server, CVersions&) { server.Stop(); }, readDirs, 10},
        {"account directory missing", [](CFtpServerFixture&, CVersions& versions) { versions.SetFirmwareDirectory("nothing", 0); },
         readDirs, 5},
        {"a third name beside Dev and Release",
         [strFirmware](CFtpServerFixture&, CVersions&) { fs::create_directories(strFirmware + "/Old"); }, readDirs, 2},
        {"Dev missing", [strFirmware](CFtpServerFixture&, CVersions&) { fs::remove_all(strFirmware + "/Dev"); }, readDirs, 2},
        {"Release empty", [strFirmware](CFtpServerFixture&, CVersions&) { fs::remove_all(strFirmware + "/Release/Latest"); },
         readDirs, 7},
        {"Release is a file",
         [strFirmware](CFtpServerFixture&, CVersions&) {
             // The directory has to go first, since a file cannot be created under a name that a
             // directory still holds.
             fs::remove_all(strFirmware + "/Release");
             CFtpServerFixture::WriteFile(strFirmware + "/Release", "x");
         },
         readDirs, 8},
        {"Dev index beyond its four entries",
         [strFirmware](CFtpServerFixture&, CVersions&) {
             // These take the indices 0 to 3, so 5 is out of range. The same mistake has a code
             // for each tree: 12 for "Dev", 13 for "Release".
             for (const char* pName : {"a", "b", "c", "d"})
                 fs::create_directories(strFirmware + "/Dev/" + pName);
         },
         check(false, 5), 12},
        {"Release index beyond its list", nullptr, check(true, 1), 13},
        {"no Versions.txt", [this](CFtpServerFixture&, CVersions&) { fs::remove(LatestDir() + "/Versions.txt"); },
         check(true, 0), 14},
        {"catalogue with an empty title", [this](CFtpServerFixture&, CVersions&) {
             // The leading line break makes the first line, the title, empty, while a module line
             // still follows.
             CFtpServerFixture::WriteFile(LatestDir() + "/Versions.txt", "\nVR\tV1\tx\n");
         },
         check(true, 0), 19},
    };
    for (const ErrorCase& errorCase : aCases)
    {
        SCOPED_TRACE(errorCase.pName);
        // Each row starts from a new tree and a restarted server, because the row before may have
        // deleted directories or stopped the server. The CVersions is new as well, since an error
        // code outlives later successes and could pass for this row's.
        fs::remove_all(m_server.FirmwareHome());
        ASSERT_TRUE(m_server.BuildTree());
        ASSERT_TRUE(m_server.Start());
        CVersions versions;
        m_server.Configure(versions);
        // Runs after Configure so that a row can override the password or the directory set there.
        if (errorCase.prepare)
            errorCase.prepare(m_server, versions);
        EXPECT_FALSE(errorCase.operation(versions));
        EXPECT_EQ(errorCase.iCode, versions.GetError());
        EXPECT_FALSE(versions.IsBusy());
    }
}

// A success does not reset the code, so callers must go by the return value and ask GetError only
// after a failure.
TEST_F(CVersionsTest, ErrorCodeStaysAfterALaterSuccess)
{
    fs::remove(LatestDir() + "/Versions.txt");
    EXPECT_EQ(-1, CheckLatest());
    EXPECT_EQ(14, m_versions.GetError());
    ASSERT_TRUE(m_server.BuildTree());
    EXPECT_EQ(0, CheckLatest());
    EXPECT_EQ(14, m_versions.GetError());
}

TEST_F(CVersionsTest, ChecksTheLatestCatalogue)
{
    ASSERT_TRUE(m_versions.ReadVersionDirs());
    const int iDir = m_versions.FindVersionDir(true, "Latest");
    ASSERT_EQ(0, iDir);
    const UnitVersions unit = OldUnit();
    std::string strChanges, strMessage;
    bool bHandset = false, bLss = false, bSensor = false;
    // Called directly instead of through CheckLatest, which drops the texts and flags compared
    // here.
    ASSERT_TRUE(m_versions.CheckForUpdates(true, 0, &unit, 0, strChanges, strMessage, &bHandset, &bLss, &bSensor));
    EXPECT_FALSE(m_versions.IsBusy());
    EXPECT_TRUE(bHandset && bLss && bSensor);
    // The catalogue comes in the ASCII type, so with CR LF line ends whatever
    // the server holds; note lines keep their carriage return.
    EXPECT_EQ("Firmware update (Latest)\n\nHandset 4.20, LSS Module 2.10, Sensor Module 1.05.\r\n"
              "Built by the test fixture.\r\n\n",
              strChanges);
    EXPECT_EQ("", strMessage);
    EXPECT_EQ("VR_4.20.hex", m_versions.GetUpdateFile(MODULE_HANDSET));
    EXPECT_EQ("LSS_2.10.hex", m_versions.GetUpdateFile(MODULE_LSS));
    EXPECT_EQ("SB_1.05.hex", m_versions.GetUpdateFile(MODULE_SENSOR));
}

// Downloads each module's file, reads it back line by line as the image
// loader does, and answers a repeated download from memory.
TEST_F(CVersionsTest, DownloadsIntoMemoryOnce)
{
    ASSERT_EQ(0, CheckLatest());
    for (int iModule = 0; iModule < 3; ++iModule)
    {
        SCOPED_TRACE(iModule);
        ASSERT_TRUE(m_versions.DownloadFirmware(true, iModule, 0));
        EXPECT_FALSE(m_versions.IsBusy());
        const std::string strFile = CFtpServerFixture::ReadFile(LatestDir() + "/" + m_versions.GetUpdateFile(iModule));
        const FirmwareDownload& download = m_versions.GetDownload(iModule);
        // The sizes must agree before the memcmp below, which reads as many bytes as the file on
        // disk has.
        ASSERT_EQ(static_cast<int>(strFile.size()), download.m_iLoadedSize);
        EXPECT_EQ(0, std::memcmp(strFile.data(), m_versions.GetImage(iModule), strFile.size()));
        EXPECT_EQ(m_versions.GetUpdateFile(iModule), std::string(download.m_strLoadedFile.utf8_str()));

        m_versions.SelectImageFile(iModule);
        std::string strJoined;
        // Lines come without their line feed, and an empty one ends the loop. The joined text can
        // therefore equal the file only if it has no blank line and ends with a line feed.
        for (std::string strLine = m_versions.ReadImageLine(); !strLine.empty(); strLine = m_versions.ReadImageLine())
            strJoined += strLine + "\n";
        EXPECT_EQ(strFile, strJoined);
    }
    // The version is held as a number without the point: 4.20 becomes 420.
    EXPECT_EQ(420, m_versions.GetDownload(MODULE_HANDSET).m_sLoadedVersion);

    // Nothing listens any more: the same file and version come from memory.
    m_server.Stop();
    // Emptied after the earlier downloads, so that any command logged from here on would belong to
    // the repeated one.
    m_server.ClearCommands();
    EXPECT_TRUE(m_versions.DownloadFirmware(true, MODULE_LSS, 0));
    EXPECT_TRUE(m_server.Commands().empty());
    EXPECT_EQ(0, m_versions.GetError());
}

TEST_F(CVersionsTest, ImageReaderKeepsCarriageReturnsAndStopsAtTheEnd)
{
    // Read back, this gives ":first" with its carriage return, an empty string for the blank line,
    // ":last" although no line end follows, and then empty strings however often it is asked. A
    // blank line and the end thus look the same to the caller.
    CFtpServerFixture::WriteFile(LatestDir() + "/SB_1.05.hex", ":first\r\n\n:last");
    ASSERT_EQ(0, CheckLatest());
    ASSERT_TRUE(m_versions.DownloadFirmware(true, MODULE_SENSOR, 0));
    m_versions.SelectImageFile(MODULE_SENSOR);
    EXPECT_EQ(":first\r", m_versions.ReadImageLine());
    EXPECT_EQ("", m_versions.ReadImageLine());
    EXPECT_EQ(":last", m_versions.ReadImageLine());
    EXPECT_EQ("", m_versions.ReadImageLine());
    EXPECT_EQ("", m_versions.ReadImageLine());
    // Selecting a module again, even the same one, puts the reader back at the first line.
    m_versions.SelectImageFile(MODULE_SENSOR);
    EXPECT_EQ(":first\r", m_versions.ReadImageLine());
    // A module without a file, and no module, read as empty.
    m_versions.SelectImageFile(MODULE_HANDSET);
    EXPECT_EQ("", m_versions.ReadImageLine());
    m_versions.SelectImageFile(7);
    EXPECT_EQ("", m_versions.ReadImageLine());
}

TEST_F(CVersionsTest, FailedDownloadsLeaveNoFile)
{
    ASSERT_EQ(0, CheckLatest());
    ASSERT_TRUE(m_versions.DownloadFirmware(true, MODULE_HANDSET, 0));
    // A server that announces an absurd size (a sparse file beyond any image)
    // gets no allocation; a missing file, no download either.
    fs::resize_file(LatestDir() + "/VR_4.20.hex", 64L * 1024 * 1024);
    fs::remove(LatestDir() + "/LSS_2.10.hex");
    fs::remove(LatestDir() + "/SB_1.05.hex");
    // Succeeds although two image files are gone: the check does not need the files that the
    // catalogue names.
    ASSERT_EQ(0, CheckLatest());
    m_server.Configure(m_versions);
    // The Handset file changed size, not name or version: still held.
    EXPECT_TRUE(m_versions.DownloadFirmware(true, MODULE_HANDSET, 0));
    // The new version changes the Handset's file name, so the image held in memory no longer
    // matches and the server has to be asked.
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
        EXPECT_FALSE(m_versions.DownloadFirmware(true, iModule, 0));
        // The code tells the module: 16, 17 or 18 for index 0, 1 or 2.
        EXPECT_EQ(16 + iModule, m_versions.GetError());
        // For the Handset this also shows that the 4.20 image held until now is given up once the
        // download of 4.30 fails.
        EXPECT_EQ(-1, m_versions.GetDownload(iModule).m_iLoadedSize);
        EXPECT_EQ(0, m_versions.GetDownload(iModule).m_sLoadedVersion);
        EXPECT_TRUE(m_versions.GetDownload(iModule).m_strLoadedFile.empty());
        EXPECT_EQ(nullptr, m_versions.GetImage(iModule));
        EXPECT_FALSE(m_versions.IsBusy());
    }
    // An index beyond the list fails like the catalogue check.
    EXPECT_FALSE(m_versions.DownloadFirmware(true, MODULE_HANDSET, 3));
    EXPECT_EQ(13, m_versions.GetError());
}

// A file name from the catalogue reaches the server as it is, "%41" included.
TEST_F(CVersionsTest, FileNamesReachTheServerUnchanged)
{
    const std::string strCatalogue = CFtpServerFixture::ReadFile(LatestDir() + "/Versions.txt");
    std::string strEdited = strCatalogue;
    // The 12 characters replaced are the tab and the 11 of the name; the tab ties the match to the
    // start of a field.
    strEdited.replace(strEdited.find("\tSB_1.05.hex"), 12, "\tSB_%41 1.hex");
    CFtpServerFixture::WriteFile(LatestDir() + "/Versions.txt", strEdited);
    // Only the literal name exists on the server. If "%41" were decoded on the way, the request
    // would be for "SB_A 1.hex" and the download would fail.
    fs::rename(LatestDir() + "/SB_1.05.hex", LatestDir() + "/SB_%41 1.hex");
    ASSERT_EQ(0, CheckLatest());
    EXPECT_EQ("SB_%41 1.hex", m_versions.GetUpdateFile(MODULE_SENSOR));
    EXPECT_TRUE(m_versions.DownloadFirmware(true, MODULE_SENSOR, 0));
}

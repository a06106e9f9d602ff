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

class CVersionsTest : public ::testing::Test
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
        if (!m_versions.ReadVersionDirs())
            return -1;
        const int iDir = m_versions.FindVersionDir(true, "Latest");
        if (iDir < 0)
            return -1;
        const UnitVersions unit = OldUnit();
        std::string strChanges, strMessage;
        bool bHandset = false, bLss = false, bSensor = false;
        if (!m_versions.CheckForUpdates(true, static_cast<unsigned short>(iDir), &unit, 0, strChanges, strMessage,
                                        &bHandset, &bLss, &bSensor))
            return -1;
        return iDir;
    }

    std::string LatestDir() const { return m_server.FirmwareDirectory() + "/Release/Latest"; }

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
// Counts its ticks and whether the server part was busy at one of them, as
// the dialog's watchdog would see it.
class CTickCounter : public wxEvtHandler
{
public:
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
    ASSERT_TRUE(m_server.Start({"--delay", "NLST=0.5"}));
    m_server.Configure(m_versions);
    CTickCounter counter(&m_versions);
    counter.Start();
    EXPECT_TRUE(m_versions.ReadVersionDirs());
    EXPECT_FALSE(m_versions.IsBusy());
    EXPECT_GE(counter.Ticks(), 5);
    EXPECT_TRUE(counter.SawBusy());
}

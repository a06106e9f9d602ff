// What the operator sees besides the screens: the cause of each failure on
// the line under the activity and in the log, the warning and the time left
// while a module is written, and the versions of the offer.
#include "WorkflowFixture.h"

#include "link/CClock.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
const char* const CHECKING = "Checking the update: reading\nthe unit's versions (10-30 s).\nDO NOT DISCONNECT";
}

class OperatorView : public CWorkflowFixture
{
protected:
    void TearDown() override
    {
        CClock::SetManual(false);
        CWorkflowFixture::TearDown();
    }
    // A step as the timer gives it, with the clock moved on by the interval.
    int TimedStep()
    {
        const int iInterval = Step();
        CClock::Advance(iInterval);
        return iInterval;
    }
    bool Halted() const { return m_pControl->IsHalted(); }
    bool DetailHas(const std::string& strText) const { return m_View.GetDetail().find(strText) != std::string::npos; }
};

TEST_F(OperatorView, EachServerFailureNamesItsCause)
{
    struct Case
    {
        const char* pName;
        std::function<void()> prepare;
        std::string strCause;  // part of what the line and the log (once) show
    };
    const Case CASES[] = {
        {"nobody listening", [this] { m_strHost = "127.0.0.1:1"; },
         "Server: cannot reach 127.0.0.1:1: Connection refused"},
        {"wrong password",
         [this] { CFtpServerFixture::SetFirmware(m_pControl->GetServer(), &ServerAccount::m_strPassword, "wrong-password"); },
         "Server: login as firmware at "},
        {"wrong password from a file others can read",
         [this] {
             CFtpServerFixture::SetFirmware(m_pControl->GetServer(), &ServerAccount::m_strPassword, "");
             m_pControl->SetSettingsProblem("Settings file /x/settings.ini can be read by other users: its "
                                              "passwords are not used. Fix: chmod 600 /x/settings.ini");
         },
         "Fix: chmod 600 /x/settings.ini\nServer: login as firmware at "},
        {"no Latest", [this] { Run("mv '" + m_strFirmwareHome + "/firmware/Release/Latest' '" + m_strFirmwareHome + "/firmware/Release/Old'"); },
         "Server: no version folder \"Latest\" in \"Release\""},
        {"no catalogue", [this] { Run("rm '" + m_strFirmwareHome + "/firmware/Release/Latest/Versions.txt'"); },
         "Server: \"Versions.txt\" is missing in \"Release/Latest\""},
    };
    MakeTree("");
    StartServer();
    const std::string strServer = m_strHost;
    const std::string strRelease = m_strFirmwareHome + "/firmware/Release";
    for (const Case& c : CASES)
    {
        SCOPED_TRACE(c.pName);
        // The same server and tree for each, a new unit and controller.
        m_Unit.Close();
        m_strHost = strServer;
        Run("[ -d '" + strRelease + "/Old' ] && mv '" + strRelease + "/Old' '" + strRelease + "/Latest'");
        CreateController(m_strHost);
        c.prepare();
        if (m_strHost != strServer)
            CreateController(m_strHost);
        StartUnit();
        const size_t uCauses = CountInLog("Cause: ");
        ASSERT_TRUE(StepUntil([&] { return Halted() || CountInLog("Cause: ") > uCauses; }, 300)) << Log();
        for (int i = 0; i < 5; ++i)
            Step();
        const std::string strCause = m_View.GetCause();
        EXPECT_NE(strCause.find(c.strCause), std::string::npos) << strCause;
        EXPECT_EQ(CountInLog("Cause: " + strCause), 1u) << Log();
        EXPECT_TRUE(DetailHas(strCause.substr(strCause.rfind('\n') + 1, 20))) << m_View.GetDetail();
        m_View.ClearCause();
    }
    // The server's reply is shown, never the password.
    EXPECT_EQ(Log().find("wrong-password"), std::string::npos);
}

// A refused login is not a failure that waiting cures: it is tried once, and
// the operator is sent to the settings file.
TEST_F(OperatorView, RefusedLoginEndsTheServerCheckAtOnce)
{
    MakeTree("");
    StartServer();
    CreateController(m_strHost);
    CFtpServerFixture::SetFirmware(m_pControl->GetServer(), &ServerAccount::m_strPassword, "wrong-password");
    m_pControl->SetSettingsPath("/home/op/.config/vantorix-reflash/settings.ini");
    StartUnit();
    ASSERT_TRUE(StepUntil([&] { return Halted(); }, 300)) << Log();
    for (int i = 0; i < 20; ++i)
        Step();
    const std::vector<std::string> astrCommands = m_Server.Commands();
    EXPECT_EQ(std::count_if(astrCommands.begin(), astrCommands.end(),
                            [](const std::string& str) { return str.compare(0, 4, "PASS") == 0; }),
              1);
    EXPECT_EQ(m_View.GetInstruction(), "The server refused the login.\nCheck the user name and password\nin "
                                       "/home/op/.config/vantorix-reflash/settings.ini.\nExit to finish.");
    EXPECT_NE(m_View.GetCause().find("Server: login as firmware at "), std::string::npos) << m_View.GetCause();
    EXPECT_TRUE(LogHas("Error - Server login refused. Code: 10\n")) << Log();
    EXPECT_FALSE(LogHas("connection failed")) << Log();
    EXPECT_EQ(Log().find("wrong-password"), std::string::npos);
}

TEST_F(OperatorView, DownloadFailureNamesTheMissingFile)
{
    StartAll();
    ASSERT_TRUE(StepUntil([&] { return m_pControl->GetPhase() == CReflashControl::Phase::OFFERED; }, 300)) << Log();
    ASSERT_EQ(Run("rm '" + m_strFirmwareHome + "/firmware/Release/Latest/SB_1.05.hex'"), 0);
    ASSERT_TRUE(StepUntil([&] { return Halted(); }, 2000)) << Log();
    EXPECT_EQ(m_View.GetCause().substr(0, 51), "Server: firmware file \"SB_1.05.hex\" is missing or i");
    EXPECT_EQ(CountInLog("Cause: Server: firmware file \"SB_1.05.hex\""), 1u);
}

TEST_F(OperatorView, APortThatCannotBeOpenedIsNamedOnceAndClearedWhenTheUnitIsFound)
{
    // COM1 is a folder, COM2 a plain file; the unit is on COM3.
    const std::string strFile = m_strDir + "/plain-file";
    std::FILE* pFile = std::fopen(strFile.c_str(), "w");
    ASSERT_NE(pFile, nullptr);
    std::fclose(pFile);
    MakeTree("");
    StartServer();
    CreateController(m_strHost);
    SetPortPath(0, m_strDir);
    SetPortPath(1, strFile);
    // Three sweeps over the sixteen ports: each reason is given once.
    for (int i = 0; i < 48; ++i)
        Step();
    EXPECT_EQ(CountInLog("Cause: Port "), 2u) << Log();
    EXPECT_TRUE(LogHas("Cause: Port " + m_strDir + ": Is a directory\n"));
    EXPECT_TRUE(LogHas("Cause: Port " + strFile + ": not a serial device\n"));
    EXPECT_TRUE(DetailHas(strFile)) << m_View.GetDetail();
    StartUnit();
    ASSERT_TRUE(StepUntil([&] { return m_pControl->IsPortOpen(); }, 200));
    EXPECT_EQ(m_View.GetDetail(), "") << "the cause goes once the unit is found";
}

TEST_F(OperatorView, WritingShowsTheWarningAndTheTimeLeftAndTheOfferNamesTheVersions)
{
    CClock::SetManual(true, 1000);
    // Images in the proportions of the parts' progress weights (Handset
    // application 124, boot area 4, LSS Module 60, Sensor Module 9 blocks),
    // a tenth of the size.
    StartAll("--handset-bytes 49152 --boot-bytes 4096 --lss-bytes 20480 --lss-top-bytes 4096 "
             "--sensor-bytes 4096 --sensor-top-bytes 0");
    m_Unit.SetVersion(0, "4.00");
    m_Unit.SetVersion(1, "2.00");
    m_Unit.SetHandsetBootAreaPass(true);
    ASSERT_TRUE(StepUntil([&] { return m_pControl->GetPhase() == CReflashControl::Phase::OFFERED; }, 300)) << Log();
    const std::string strOffer = "Handset 4.00 -> 4.20\nLSS Module 2.00 -> 2.10\nSensor Module 1.00 -> 1.05\n";
    EXPECT_EQ(m_View.GetChanges().substr(0, strOffer.size() + 1), strOffer + "\n");
    EXPECT_TRUE(LogHas(strOffer));

    // Every estimate with the clock time it was shown at.
    struct Estimate
    {
        long long llAtMs;
        int iLeftS;
    };
    std::vector<Estimate> aEstimates;
    long long llFirstWriteMs = -1;
    std::string strLast;
    // The estimate runs to the last part's end; the check of the versions
    // that follows gives its own time on the screen.
    for (int i = 0; i < 40000 && m_View.GetInstruction() != CHECKING; ++i)
    {
        TimedStep();
        const std::string strDetail = m_View.GetDetail();
        if (!m_pControl->IsExitAllowed() && llFirstWriteMs < 0)
        {
            llFirstWriteMs = CClock::NowMs();
            EXPECT_EQ(strDetail.substr(0, 17), "DO NOT DISCONNECT") << strDetail;
        }
        if (strDetail == strLast)
            continue;
        strLast = strDetail;
        const size_t uAbout = strDetail.find("about ");
        if (uAbout == std::string::npos)
            continue;
        const int iValue = std::atoi(strDetail.c_str() + uAbout + 6);
        const bool bMinutes = strDetail.find(" min left", uAbout) != std::string::npos;
        aEstimates.push_back({CClock::NowMs(), bMinutes ? iValue * 60 : iValue});
    }
    ASSERT_EQ(m_View.GetInstruction(), CHECKING) << Log();
    const long long llEndMs = CClock::NowMs();
    EXPECT_EQ(m_View.GetDetail(), "") << "no warning once the unit may be disconnected";
    ASSERT_GE(aEstimates.size(), 3u);
    EXPECT_LE(aEstimates.front().llAtMs - llFirstWriteMs, 8000) << "the first estimate comes within seconds";
    // After the first minute, within half of the real rest of the update (the
    // text's own step is ten seconds).
    int iChecked = 0;
    for (const Estimate& estimate : aEstimates)
    {
        const double dActualS = double(llEndMs - estimate.llAtMs) / 1000.0;
        SCOPED_TRACE("at " + std::to_string(estimate.llAtMs - llFirstWriteMs) + " ms: " +
                     std::to_string(estimate.iLeftS) + " s estimated, " + std::to_string(dActualS) + " s real");
        if (estimate.llAtMs - llFirstWriteMs < 60000)
            continue;
        EXPECT_LE(std::abs(estimate.iLeftS - dActualS), std::max(0.5 * dActualS, 10.0));
        ++iChecked;
    }
    EXPECT_GE(iChecked, 3);
    std::printf("writing took %.1f s of clock time; %zu estimates, first %d s left at %.1f s\n",
                double(llEndMs - llFirstWriteMs) / 1000.0, aEstimates.size(), aEstimates.front().iLeftS,
                double(aEstimates.front().llAtMs - llFirstWriteMs) / 1000.0);
}

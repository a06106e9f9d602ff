// The whole update of a unit, end to end: the real controller stepped as the
// step timer would, the simulated unit on COM3 and the real FTP server.
#include "WorkflowFixture.h"
#include "workflow/ControlConstants.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace
{
const char* const COMPLETE = "Programming complete.\nIt is now safe to disconnect.\nConnect further units, or Exit";
const char* const UP_TO_DATE = "Your software is up to date.\nIt is safe to disconnect.\nConnect further units, or Exit";
const char* const CHECKING = "Checking the update: reading\nthe unit's versions (10-30 s).\nDO NOT DISCONNECT";

// Position of the first received command that starts with the prefix, or -1.
int FirstCommand(const std::vector<std::string>& astrCommands, const std::string& strPrefix, int iFrom = 0)
{
    for (int i = iFrom; i < int(astrCommands.size()); ++i)
        if (astrCommands[i].compare(0, strPrefix.size(), strPrefix) == 0)
            return i;
    return -1;
}

bool SameBlocks(const std::vector<unsigned char>& aucActual, const std::vector<unsigned char>& aucExpected,
                int iFirst, int iLast)
{
    if (aucActual.size() < size_t(iLast + 1) * 4096 || aucExpected.size() < size_t(iLast + 1) * 4096)
        return false;
    return std::equal(aucActual.begin() + iFirst * 4096, aucActual.begin() + (iLast + 1) * 4096,
                      aucExpected.begin() + iFirst * 4096);
}
}

class WorkflowRun : public CWorkflowFixture
{
protected:
    bool Complete() const { return m_View.GetInstruction() == COMPLETE; }
    bool Halted() const { return m_pControl->IsHalted(); }
    void ExpectNothingWritten(const CSimUnit& unit) const
    {
        for (int iModule = 0; iModule < 3; ++iModule)
            EXPECT_TRUE(unit.GetWrittenBlocks(iModule).empty()) << "module " << iModule;
    }
};

TEST_F(WorkflowRun, UnitNeedingAllThreeModulesIsWrittenInOrderThenASecondUnit)
{
    StartAll();
    m_Unit.SetHandsetBootAreaPass(true);

    ASSERT_TRUE(StepUntil([&] { return m_pControl->IsPortOpen(); }, 200));
    EXPECT_TRUE(LogHas("Port 3 opened\n"));
    ASSERT_TRUE(StepUntil([&] { return m_pControl->GetPhase() == CReflashControl::Phase::OFFERED; }, 200)) << Log();
    EXPECT_TRUE(LogHas("Version info available\n*LSS Module in reflash mode*\n"));
    EXPECT_TRUE(LogHas("Handset ... new version available\n"));
    EXPECT_TRUE(LogHas("LSS Module ... new version available\n"));
    EXPECT_TRUE(LogHas("Sensor Module ... new version available\n"));
    EXPECT_NE(m_View.GetChanges().find("Handset 4.20, LSS Module 2.10, Sensor Module 1.05."), std::string::npos);

    const time_t tBefore = std::time(nullptr);
    ASSERT_TRUE(StepUntil([&] { return Complete(); }, 20000)) << Log();
    const time_t tAfter = std::time(nullptr);
    EXPECT_TRUE(m_pControl->IsExitAllowed());
    EXPECT_EQ(m_View.GetActivity().substr(0, 10), "Connecting");

    // Link test first, then Sensor Module, LSS Module and Handset.
    const std::vector<std::string> astrCommands = m_Unit.GetCommands();
    const int iLinkTest = FirstCommand(astrCommands, "**#FS");
    const int iSensorEnd = FirstCommand(astrCommands, "**L");
    const int iLssEnd = FirstCommand(astrCommands, "**B");
    const int iHandsetBoot = FirstCommand(astrCommands, "**H");
    const int iHandsetEnd = FirstCommand(astrCommands, "#FEND");
    ASSERT_GE(iLinkTest, 0);
    EXPECT_LT(iLinkTest, iSensorEnd);
    EXPECT_LT(iSensorEnd, iLssEnd);
    EXPECT_LT(iLssEnd, iHandsetBoot);
    EXPECT_LT(iHandsetBoot, iHandsetEnd);
    EXPECT_GE(m_Unit.GetLinkTestPackets(), 100);
    EXPECT_TRUE(LogHas("Beamlink test passed - 100%\n"));

    EXPECT_TRUE(SameBlocks(m_Unit.GetMemory(2), ExpectedMemory("SB_1.05.hex"), 0, 127));
    EXPECT_TRUE(SameBlocks(m_Unit.GetMemory(1), ExpectedMemory("LSS_2.10.hex"), 0, 127));
    EXPECT_TRUE(SameBlocks(m_Unit.GetMemory(0), ExpectedMemory("VR_4.20.hex"), 0, 127));

    // The clock is the PC's time, sent once the last module is done.
    const std::string strClock = m_Unit.GetClockText();
    ASSERT_EQ(strClock.size(), 8u);
    const long lClock = std::strtol(strClock.c_str(), nullptr, 16);
    EXPECT_GE(lClock, long(tBefore));
    EXPECT_LE(lClock, long(tAfter));

    const std::string strLog = Log();
    const size_t uSensor = strLog.find("Sensor Module ... reprogramming complete\n");
    const size_t uLss = strLog.find("LSS Module ... reprogramming complete\n");
    const size_t uHandset = strLog.find("Handset ... reprogramming complete\n");
    ASSERT_NE(uHandset, std::string::npos);
    EXPECT_LT(uSensor, uLss);
    EXPECT_LT(uLss, uHandset);

    // The next unit is put on the same cable; it needs only its Sensor Module.
    const int iSensorWrites = m_Unit.GetBlockWrites(2, 0);
    const int iHandsetBoots = m_Unit.CountCommands("**H");
    m_Unit.SetVersion(0, "4.20");
    m_Unit.SetVersion(1, "2.10");
    m_Unit.SetVersion(2, "1.00");
    m_Unit.SetSerial(0, "SECOND-UNIT");
    const size_t uCompleteBefore = CountInLog("Sensor Module ... reprogramming complete\n");
    ASSERT_TRUE(StepUntil([&] { return CountInLog("Sensor Module ... reprogramming complete\n") > uCompleteBefore; },
                          20000))
        << Log();
    EXPECT_TRUE(LogHas("Serial Number: SECOND-UNIT\n"));
    // The first unit had confirmed its versions before it went.
    EXPECT_FALSE(LogHas("not confirmed")) << Log();
    EXPECT_EQ(m_Unit.GetBlockWrites(2, 0), iSensorWrites + 1);
    EXPECT_TRUE(SameBlocks(m_Unit.GetMemory(2), ExpectedMemory("SB_1.05.hex"), 0, 127));
    EXPECT_EQ(m_Unit.CountCommands("**H"), iHandsetBoots);
    EXPECT_FALSE(Complete());
    Step();  // the page is left at the step after the clock
    EXPECT_EQ(m_Unit.CountCommands("**S"), 1);
    EXPECT_TRUE(StepUntil([&] { return Complete(); }, 400)) << Log();
}

TEST_F(WorkflowRun, UnitUpToDateIsToldSoAndCheckedAgain)
{
    StartAll();
    m_Unit.SetVersion(0, "4.20");
    m_Unit.SetVersion(1, "2.10");
    m_Unit.SetVersion(2, "1.05");

    ASSERT_TRUE(StepUntil([&] { return m_View.GetInstruction() == UP_TO_DATE; }, 300)) << Log();
    EXPECT_EQ(m_Unit.CountCommands("**R"), 0);
    EXPECT_FALSE(LogHas("new version available"));
    EXPECT_EQ(m_View.GetProgress(), 20);

    // The handshake and the version cycle start again by themselves.
    const int iHandshakes = m_Unit.CountCommands("**F");
    const size_t uRequests = CountInLog("Requesting VANTORIX versions...\n");
    ASSERT_TRUE(StepUntil([&] { return CountInLog("Requesting VANTORIX versions...\n") > uRequests; }, 100));
    EXPECT_GT(m_Unit.CountCommands("**F"), iHandshakes);
    ASSERT_TRUE(StepUntil([&] { return CountInLog("Handset\n-------\n") >= 2; }, 100));
    EXPECT_EQ(m_Unit.CountCommands("**R"), 0);
    ExpectNothingWritten(m_Unit);
}

TEST_F(WorkflowRun, HandsetInItsBootLoaderIsRecoveredWithoutPageOrLinkTest)
{
    StartAll();
    m_Unit.SetStartInBootLoader(true);
    // The boot loader reports the version it was being given.
    m_Unit.SetBootLoaderVersion(420);
    m_Unit.SetWrittenVersion(0, "4.20");

    ASSERT_TRUE(StepUntil([&] { return Complete(); }, 20000)) << Log();
    EXPECT_TRUE(LogHas("Bootloader B00000420 (looking in: Latest)\n"));
    EXPECT_TRUE(LogHas("... previous handset reflash attempt detected. Programming continues automatically.\n"));
    EXPECT_EQ(m_Unit.CountCommands("**R"), 0);
    EXPECT_EQ(m_Unit.CountCommands("**#FS"), 0);
    EXPECT_TRUE(SameBlocks(m_Unit.GetMemory(0), ExpectedMemory("VR_4.20.hex"), 0, 123));
    EXPECT_TRUE(m_Unit.GetWrittenBlocks(1).empty());
    EXPECT_TRUE(m_Unit.GetWrittenBlocks(2).empty());
    EXPECT_FALSE(m_Unit.IsInBootLoader());
    // Known only by its boot loader, the unit is taken for the same one while
    // it stays connected.
    ASSERT_TRUE(StepUntil([&] { return LogHas("Handset now 4.20\n"); }, 400)) << Log();
}

TEST_F(WorkflowRun, CablePulledDuringHandsetTransferEndsWithTheHandsetFullyWritten)
{
    StartAll("--handset-bytes 16384");
    m_Unit.SetVersion(1, "2.10");
    m_Unit.SetVersion(2, "1.05");
    m_Unit.SetBootLoaderVersion(420);

    // Pull once the Handset's first block is being written.
    ASSERT_TRUE(StepUntil([&] { return m_Unit.CountCommands("#FB") > 20; }, 20000)) << Log();
    m_Unit.PullCable();
    // 30 s of silence at the transfer's steps of a few milliseconds.
    ASSERT_TRUE(StepUntil([&] { return !m_pControl->IsPortOpen(); }, 30000));
    for (int i = 0; i < 20; ++i)
        Step();
    ASSERT_TRUE(m_Unit.PlugCable());
    ASSERT_TRUE(m_Unit.IsInBootLoader());

    // The boot loader waits for the data of its last sub-block until its own
    // time (real time, while the steps here are fast) has passed. If it still
    // waits, the resent announcement is taken as data, and the transfer's
    // time-out abandons it and the boot loader is recovered; if it has given
    // up, the resent announcement is answered and the transfer goes on.
    ASSERT_TRUE(StepUntil([&] { return Complete() || LogHas("*** Handset reprogramming failed (timeout) ***\n"); },
                          2000))
        << Log();
    if (!Complete())
    {
        usleep((CSimDevice::DATA_WAIT_MS + 300) * 1000);
        ASSERT_TRUE(StepUntil([&] { return Complete(); }, 40000)) << Log();
        EXPECT_TRUE(LogHas("previous handset reflash attempt detected"));
    }
    EXPECT_TRUE(SameBlocks(m_Unit.GetMemory(0), ExpectedMemory("VR_4.20.hex"), 0, 123));
    EXPECT_FALSE(m_Unit.IsInBootLoader());
}

TEST_F(WorkflowRun, LowBatteryIsReportedUntilAGoodBatteryIsReported)
{
    StartAll();
    m_Unit.SetBattery(9);
    ASSERT_TRUE(StepUntil([&] { return LogHas("... VANTORIX battery charge too low.\n"); }, 300)) << Log();
    EXPECT_EQ(m_View.GetHelp(), "The VANTORIX is connected, but is showing a low battery charge.\nPlease wait (or Exit).\n");
    EXPECT_FALSE(LogHas("new version available"));
    EXPECT_FALSE(Halted());

    m_Unit.SetBattery(10);
    ASSERT_TRUE(StepUntil([&] { return m_pControl->GetPhase() == CReflashControl::Phase::OFFERED; }, 100)) << Log();
    EXPECT_TRUE(LogHas("Handset ... new version available\n"));
}

TEST_F(WorkflowRun, CatalogueAskingForANewerToolHaltsWithItsMessage)
{
    StartAll("--flash-version 4.17");
    ASSERT_TRUE(StepUntil([&] { return Halted(); }, 300)) << Log();
    const std::string strMessage = std::string("New VANTORIX reprogramming software is required to update\nyour unit. "
                                               "Please go to ") +
                                   SUPPORT_URL + "\nand download the new software to proceed.";
    ASSERT_EQ(m_View.GetMessages().size(), 1u);
    EXPECT_EQ(m_View.GetMessages()[0], strMessage);
    EXPECT_TRUE(LogHas(strMessage));
    EXPECT_EQ(m_View.GetInstruction(), "Exit to finish");
    for (int i = 0; i < 20; ++i)
        Step();
    EXPECT_EQ(m_Unit.CountCommands("**R"), 0);
    ExpectNothingWritten(m_Unit);
}

TEST_F(WorkflowRun, ServerUnreachableHaltsAfterTenSeconds)
{
    // A loopback port that nobody listens on refuses at once.
    MakeTree("");
    StartUnit();
    CreateController("127.0.0.1:1");
    ASSERT_TRUE(StepUntil([&] { return m_pControl->IsPortOpen(); }, 200));
    // Ten attempts a second apart; the short steps that only wait on an
    // attempt under way do not count.
    int iAttemptSteps = 0;
    for (int i = 0; i < 400 && !Halted(); ++i)
        if (Step() != SERVER_POLL_INTERVAL_MS)
            ++iAttemptSteps;
    ASSERT_TRUE(Halted()) << Log();
    EXPECT_GE(iAttemptSteps, 10);
    EXPECT_LE(iAttemptSteps, 11);
    EXPECT_EQ(m_View.GetInstruction(), "No Server Connection.\nTry Again Later.\nExit to finish.");
    EXPECT_TRUE(LogHas("Error - Server version info request connection failed. Code: 10\n"));
    EXPECT_EQ(m_View.GetHelp().substr(0, 37), "> Ensure your PC has internet access.");
}

// A step that halts ends there: nothing of the phase it halted in runs after
// the final screen is shown.
TEST_F(WorkflowRun, ServerCheckThatRunsOutHaltsWithoutAskingTheServerAgain)
{
    StartAll();
    const std::string strRelease = m_strFirmwareHome + "/firmware/Release";
    ASSERT_EQ(Run("mv '" + strRelease + "/Latest' '" + strRelease + "/Old'"), 0);
    ASSERT_TRUE(StepUntil([&] { return m_pControl->IsPortOpen(); }, 200));
    ASSERT_TRUE(StepUntil([&] { return m_pControl->GetCountdown() == 1 && !m_pControl->IsWaitingOnServer(); }, 400))
        << Log();
    // The server would answer now: the step whose time-out ran out must not ask it.
    ASSERT_EQ(Run("mv '" + strRelease + "/Old' '" + strRelease + "/Latest'"), 0);
    Step();
    ASSERT_TRUE(Halted()) << Log();
    EXPECT_EQ(m_View.GetInstruction(), "No Server Connection.\nTry Again Later.\nExit to finish.");
    EXPECT_FALSE(LogHas("Version info available")) << Log();
    for (int i = 0; i < 20; ++i)
        Step();
    EXPECT_EQ(CountCommands("**F"), 0);
}

TEST_F(WorkflowRun, HandsetSilentUntilItsTimeOutHaltsEvenIfItsReplyArrivesThen)
{
    StartAll();
    ASSERT_TRUE(StepUntil([&] { return m_pControl->GetPhase() == CReflashControl::Phase::READING_VERSIONS; }, 200))
        << Log();
    // The unit hears the version requests but answers none of them until the
    // step in which the time-out runs out; then all its replies are there at once.
    while (m_pControl->GetCountdown() > 1)
    {
        int iInterval = 1000;
        m_pControl->Step(&iInterval);
        CClock::Advance(iInterval);
        ASSERT_FALSE(Halted()) << Log();
    }
    m_pUnit->Service();
    Step();
    ASSERT_TRUE(Halted()) << Log();
    EXPECT_EQ(m_View.GetInstruction(), "No response from handset.\nCable problem?\nExit to finish.");
    // No offer beneath the final screen.
    EXPECT_EQ(m_View.GetChanges(), "");
    EXPECT_FALSE(LogHas(" -> 4.20\n")) << Log();
    EXPECT_NE(m_View.GetActivity().substr(0, 20), "Waiting for response");
}

TEST_F(WorkflowRun, DownloadFailingUntilItsTimeOutShowsTheModulesInstruction)
{
    StartAll();
    ASSERT_TRUE(StepUntil([&] { return m_pControl->GetPhase() == CReflashControl::Phase::OFFERED; }, 300)) << Log();
    // The catalogue still names the file; the server has lost it.
    ASSERT_EQ(Run("rm '" + m_strFirmwareHome + "/firmware/Release/Latest/SB_1.05.hex'"), 0);
    ASSERT_TRUE(StepUntil([&] { return Halted(); }, 2000)) << Log();
    EXPECT_EQ(m_View.GetInstruction(), "Can't download Sensor Module\nfirmware. Try Again Later.\nExit to finish.");
    EXPECT_EQ(m_View.GetHelp().substr(0, 43), "> Ensure your PC still has internet access?");
    EXPECT_TRUE(m_pControl->IsExitAllowed());
    EXPECT_TRUE(LogHas("Beamlink test passed"));
    ExpectNothingWritten(m_Unit);
}

TEST_F(WorkflowRun, LinkTestWithTooManyErrorsHaltsBeforeWriting)
{
    StartAll();
    m_Unit.InjectCorruptSubBlocks(100000);
    ASSERT_TRUE(StepUntil([&] { return Halted(); }, 5000)) << Log();
    EXPECT_TRUE(LogHas("*** Beamlink test failed (too many errors) ***\n"));
    EXPECT_EQ(m_View.GetInstruction(), "Beamlink Test FAILED. Exit to finish");
    EXPECT_EQ(m_View.GetHelp().find("> Beamlink test failed. Too many communication errors.\n> Check that there is "
                                      "no bright light shining"),
              0u);
    EXPECT_EQ(m_Unit.CountCommands("**#FB"), 0);
    ExpectNothingWritten(m_Unit);
}

// A version reply that takes several steps to arrive (the wire's real 9600
// baud, steps 50 ms apart) is decoded as it comes, and no new request is sent
// into the middle of it.
TEST_F(WorkflowRun, VersionReplyLongerThanAStepIsStillEvaluated)
{
    StartAll();
    ASSERT_TRUE(StepUntil([&] { return LogHas("*LSS Module in reflash mode*\n"); }, 300)) << Log();
    m_Unit.SetExtraPackets(true);
    m_Unit.SetPacing(true);
    int iRequestsAtOffer = -1;
    for (int i = 0; i < 400 && iRequestsAtOffer < 0; ++i)
    {
        Step();
        usleep(50000);
        m_Unit.Service();
        if (m_pControl->GetPhase() == CReflashControl::Phase::OFFERED)
            iRequestsAtOffer = m_Unit.CountCommands("**V") + m_Unit.CountCommands("#VERNOA");
    }
    ASSERT_EQ(iRequestsAtOffer, 1) << Log();
    EXPECT_EQ(CountInLog("Handset\n-------\n"), 1u);
    EXPECT_TRUE(LogHas("Handset ... new version available\n"));
}

// The cable is pulled in the middle of the Handset transfer and the unit comes
// back running its application: after the abandon, the next Handset
// programming sends "**H" again instead of pinging the application for ever.
TEST_F(WorkflowRun, AbandonedHandsetProgrammingStartsAgainWithTheBootCommand)
{
    StartAll("--handset-bytes 16384");
    m_Unit.SetVersion(1, "2.10");
    m_Unit.SetVersion(2, "1.05");
    ASSERT_TRUE(StepUntil([&] { return m_Unit.CountCommands("#FB") > 20; }, 20000)) << Log();
    EXPECT_EQ(m_Unit.CountCommands("**H"), 1);
    m_Unit.PullCable();
    // 30 s of silence at the transfer's steps of a few milliseconds.
    ASSERT_TRUE(StepUntil([&] { return !m_pControl->IsPortOpen(); }, 30000));
    m_Unit.SetStartInBootLoader(false);
    ASSERT_TRUE(m_Unit.PlugCable());

    ASSERT_TRUE(StepUntil([&] { return Complete(); }, 40000)) << Log();
    EXPECT_TRUE(LogHas("*** Handset reprogramming failed (timeout) ***\n"));
    EXPECT_EQ(m_Unit.CountCommands("**H"), 2);
    EXPECT_TRUE(SameBlocks(m_Unit.GetMemory(0), ExpectedMemory("VR_4.20.hex"), 0, 123));
}

TEST_F(WorkflowRun, SearchingShowsTheConnectScreenWithThisMachinesHelp)
{
    CreateController("127.0.0.1:1");
    for (int i = 0; i < 3; ++i)
        Step();
    EXPECT_EQ(m_pControl->GetPhase(), CReflashControl::Phase::SEARCHING);
    EXPECT_EQ(m_View.GetInstruction(), "Switch on VANTORIX and connect\nto PC via Beamlink/USB cable...");
    EXPECT_EQ(m_View.GetActivity().substr(0, 10), "Connecting");
#ifdef _WIN32
    // The help text's curly quotes are the code page's bytes (the window's
    // tests show them as Unicode on the page).
    EXPECT_EQ(m_View.GetHelp().find(std::string("> Ensure virtual COM-port software has been installed (download "
                                                "drivers from ") +
                                    DRIVER_URL + ", following the link to \x93" "Download VCP\x94"),
              0u);
#else
    // Linux's: the cable under /dev/serial/by-id, no Windows driver steps.
    EXPECT_EQ(m_View.GetHelp().find("> Ensure the VANTORIX is connected to the PC via the Beamlink/USB cable\n"), 0u);
    EXPECT_NE(m_View.GetHelp().find("ls -l /dev/serial/by-id"), std::string::npos) << m_View.GetHelp();
    EXPECT_EQ(m_View.GetHelp().find("Device Manager"), std::string::npos) << m_View.GetHelp();
#endif
    EXPECT_EQ(m_pControl->GetCountdown(), -1);
    EXPECT_FALSE(m_pControl->IsPortOpen());
    EXPECT_EQ(Log(), "");
}

TEST_F(WorkflowRun, CompletionDoesNotHoldTheWindowAndTheUnitGetsItsSecondAfterTheClock)
{
    // Only the Sensor Module is to be updated: its end is followed by "**S".
    StartAll();
    m_Unit.SetVersion(0, "4.20");
    m_Unit.SetVersion(1, "2.10");
    ASSERT_TRUE(StepUntil([&] { return CountCommands("**#FT") > 0; }, 20000)) << Log();

    double dClockStepMs = -1.0;
    int iIntervalAfterClock = 0;
    for (int i = 0; i < 20000 && m_Unit.GetClockText().empty(); ++i)
    {
        const auto tStart = std::chrono::steady_clock::now();
        const int iInterval = Step();
        dClockStepMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tStart).count();
        iIntervalAfterClock = iInterval;
    }
    ASSERT_FALSE(m_Unit.GetClockText().empty()) << Log();
    EXPECT_LT(dClockStepMs, 500.0);          // it used to sleep a whole second
    EXPECT_GE(iIntervalAfterClock, 1000);    // the next command comes a second later at the earliest
    EXPECT_EQ(CountCommands("**S"), 0);
    Step();
    EXPECT_EQ(CountCommands("**S"), 1);
    const std::vector<std::string> astrCommands = m_Unit.GetCommands();
    const auto itClock = std::find_if(astrCommands.begin(), astrCommands.end(),
                                      [](const std::string& str) { return str.compare(0, 3, "**t") == 0; });
    ASSERT_NE(itClock, astrCommands.end());
    EXPECT_EQ(*(itClock + 1), "**S");
    // Complete once the unit's versions read back.
    EXPECT_EQ(m_View.GetInstruction(), CHECKING);
    EXPECT_TRUE(StepUntil([&] { return Complete(); }, 400)) << Log();
}

// While a transfer talks to the unit a step comes once the awaited reply can
// have crossed the wire, then every few milliseconds until it is there; the
// programming countdown still counts 100 ms steps, and a silent line is lost
// after 30 s, as when the steps came every 100 ms.
TEST_F(WorkflowRun, TransferStepsFollowTheWireAndTheirTimeOutsHoldInTime)
{
    StartAll();
    m_Unit.SetVersion(0, "4.20");
    m_Unit.SetVersion(1, "2.10");
    ASSERT_TRUE(StepUntil([&] { return m_pControl->GetPhase() == CReflashControl::Phase::LINK_TEST; }, 20000)) << Log();
    // The step that sends the first test packet.
    Step();
    int iLongest = m_iLastInterval;
    ASSERT_TRUE(StepUntil(
        [&] {
            iLongest = std::max(iLongest, m_iLastInterval);
            return LogHas("Beamlink test passed");
        },
        20000))
        << Log();
    // A test packet of 262 bytes takes 273 ms on the wire: the next step is
    // 100 ms later, the most a transfer step waits. (The unit here answers at
    // once, so its answer is always there by then.)
    EXPECT_EQ(iLongest, 100);
    ASSERT_TRUE(StepUntil([&] { return m_pControl->GetModuleWritten() == MODULE_SENSOR; }, 20000)) << Log();

    // A pulled adapter is a lost link at the next read, not after 30 s of
    // silence (the silence rule on a live port is the line channel's test).
    m_Unit.PullCable();
    const long long llPulledMs = CClock::NowMs();
    ASSERT_TRUE(StepUntil([&] { return !m_pControl->IsPortOpen(); }, 20));
    EXPECT_LE(CClock::NowMs() - llPulledMs, 1000);
    EXPECT_FALSE(LogHas("reprogramming failed"));

    ASSERT_TRUE(m_Unit.PlugCable());
    ASSERT_TRUE(StepUntil([&] { return Complete(); }, 40000)) << Log();
    EXPECT_TRUE(SameBlocks(m_Unit.GetMemory(2), ExpectedMemory("SB_1.05.hex"), 0, 127));
}

// The steps come at the intervals the controller asks for (the fixture's clock
// moves by each step's interval), so the pacing the unit relies on is checked.
TEST_F(WorkflowRun, StepsComeAtTheIntervalsTheUnitExpects)
{
    StartAll();
    m_bRecordPacing = true;
    ASSERT_TRUE(StepUntil([&] { return m_pControl->GetPhase() == CReflashControl::Phase::OFFERED; }, 300)) << Log();
    // The first page request and the next two version requests get no answer,
    // so a second page request is needed.
    m_Unit.InjectDroppedReplies(3);
    ASSERT_TRUE(StepUntil([&] { return Complete(); }, 20000)) << Log();

    const std::vector<std::string> astrCommands = m_Unit.GetCommands();
    ASSERT_EQ(astrCommands.size(), m_allCommandMs.size());
    auto TimesOf = [&](const std::vector<std::string>& astrPrefixes, int iFrom, int iTo) {
        std::vector<long long> allTimes;
        for (int i = std::max(iFrom, 0); i < iTo && i < int(astrCommands.size()); ++i)
            for (const std::string& strPrefix : astrPrefixes)
                if (astrCommands[size_t(i)].compare(0, strPrefix.size(), strPrefix) == 0)
                    allTimes.push_back(m_allCommandMs[size_t(i)]);
        return allTimes;
    };
    auto Gaps = [](const std::vector<long long>& allTimes) {
        std::vector<long long> allGaps;
        for (size_t u = 1; u < allTimes.size(); ++u)
            allGaps.push_back(allTimes[u] - allTimes[u - 1]);
        return allGaps;
    };
    const int iAll = int(astrCommands.size());

    // A version request every fourth one-second step while the page is awaited.
    const int iFirstPage = FirstCommand(astrCommands, "**R");
    ASSERT_GE(iFirstPage, 0);
    const int iLinkTest = FirstCommand(astrCommands, "**#FS");
    const std::vector<long long> allVersionGaps = Gaps(TimesOf({"**V", "#VERNOA"}, iFirstPage, iLinkTest));
    ASSERT_GE(allVersionGaps.size(), 2u);
    for (long long llGap : allVersionGaps)
        EXPECT_EQ(llGap, 4000);

    // The unanswered page request is repeated at the eleventh step.
    const std::vector<long long> allPageTimes = TimesOf({"**R"}, 0, iAll);
    ASSERT_GE(allPageTimes.size(), 2u);
    EXPECT_EQ(allPageTimes[1] - allPageTimes[0], 11000);

    // The link test and the three transfers talk to the unit every 100 ms.
    const int iSensorEnd = FirstCommand(astrCommands, "**L");
    const int iLssEnd = FirstCommand(astrCommands, "**B");
    const int iHandsetEnd = FirstCommand(astrCommands, "#FEND");
    ASSERT_GT(iSensorEnd, 0);
    ASSERT_GT(iLssEnd, iSensorEnd);
    ASSERT_GT(iHandsetEnd, iLssEnd);
    int iLastTestPacket = -1;
    for (int i = iLinkTest; i >= 0 && i < iAll; ++i)
        if (astrCommands[size_t(i)].compare(0, 5, "**#FS") == 0)
            iLastTestPacket = i;
    struct Span
    {
        const char* pcName;
        int iFirst;
        int iLast;
    };
    const Span aSpans[] = {
        {"link test", iLinkTest, iLastTestPacket},
        {"Sensor Module", FirstCommand(astrCommands, "**#FB"), iSensorEnd},
        {"LSS Module", FirstCommand(astrCommands, "**#FB", iSensorEnd), iLssEnd},
        {"Handset", FirstCommand(astrCommands, "#FB"), iHandsetEnd},
    };
    for (const Span& span : aSpans)
    {
        SCOPED_TRACE(span.pcName);
        ASSERT_GE(span.iFirst, 0);
        ASSERT_GT(span.iLast, span.iFirst);
        const std::vector<long long> allGaps = Gaps(std::vector<long long>(m_allCommandMs.begin() + span.iFirst,
                                                                           m_allCommandMs.begin() + span.iLast + 1));
        EXPECT_EQ(*std::max_element(allGaps.begin(), allGaps.end()), 100);
    }

    // With the Handset still to do, the wait for the LSS Module's report
    // begins with one ten-second step.
    EXPECT_GE(m_allCommandMs[size_t(iLssEnd) + 1] - m_allCommandMs[size_t(iLssEnd)], 10000);
    const auto itLong = std::find_if(m_aPacing.begin(), m_aPacing.end(), [](const StepRecord& r) { return r.iInterval == 10000; });
    ASSERT_NE(itLong, m_aPacing.end());
    EXPECT_EQ(itLong->iModuleWritten, MODULE_LSS);
    EXPECT_EQ(std::count_if(itLong + 1, m_aPacing.end(), [](const StepRecord& r) { return r.iInterval == 10000; }), 0);
}

// A firmware file that would write nothing or part of a firmware is refused
// before its module hears a command, with the file and its first bad line.
struct BadFileCase
{
    const char* pcFile;
    int iModule;
    const char* pcDamage;   // shell command run on the file F
    const char* pcLog;
    const char* pcInstruction;
    const char* pcFirstCommand;   // the module's first programming command
};

class WorkflowBadFile : public CWorkflowFixture, public ::testing::WithParamInterface<BadFileCase>
{
};

TEST_P(WorkflowBadFile, IsRefusedBeforeItsModuleIsTouched)
{
    const BadFileCase& c = GetParam();
    StartAll();
    // Only the module under test is offered.
    const char* const apcCurrent[3] = {"4.20", "2.10", "1.05"};
    for (int i = 0; i < 3; ++i)
        if (i != c.iModule)
            m_Unit.SetVersion(i, apcCurrent[i]);
    std::string strDamage = c.pcDamage;
    strDamage.replace(strDamage.find(" F"), 2, " '" + m_strFirmwareHome + "/firmware/Release/Latest/" + c.pcFile + "'");
    ASSERT_EQ(Run(strDamage), 0);

    ASSERT_TRUE(StepUntil([&] { return m_pControl->IsHalted(); }, 3000)) << Log();
    EXPECT_TRUE(LogHas(c.pcLog)) << Log();
    EXPECT_EQ(m_View.GetInstruction(), c.pcInstruction);
    EXPECT_TRUE(m_pControl->IsExitAllowed());
    EXPECT_EQ(CountCommands(c.pcFirstCommand), 0);
    EXPECT_FALSE(LogHas("reprogramming complete"));
    for (int iModule = 0; iModule < 3; ++iModule)
        EXPECT_TRUE(m_Unit.GetWrittenBlocks(iModule).empty()) << "module " << iModule;
}

INSTANTIATE_TEST_SUITE_P(
    Files, WorkflowBadFile,
    ::testing::Values(
        BadFileCase{"SB_1.05.hex", 2, "sed -i '$d' F",
                    "*** Sensor Module firmware file SB_1.05.hex could not be used (line ",
                    "Sensor Module firmware file\ncould not be used.\nExit to finish.", "**#FB"},
        BadFileCase{"LSS_2.10.hex", 1, ": > F",
                    "*** LSS Module firmware file LSS_2.10.hex could not be used (line 1: not a record) ***\n",
                    "LSS Module firmware file\ncould not be used.\nExit to finish.", "**#FB"},
        BadFileCase{"VR_4.20.hex", 0, "sed -i '3s/..\r\\?$/00/' F",
                    "*** Handset firmware file VR_4.20.hex could not be used (line 3: checksum wrong) ***\n",
                    "Handset firmware file\ncould not be used.\nExit to finish.", "**H"}),
    [](const ::testing::TestParamInfo<BadFileCase>& info) { return std::string(info.param.iModule == 0 ? "Handset" : info.param.iModule == 1 ? "LssModule" : "SensorModule"); });

// After "Programming complete" the unit's next version reply must show the
// versions written; a module that still reports another one is a failed
// update, never "up to date".
struct ConfirmCase
{
    const char* pcName;
    const char* apcBefore[3];   // Handset, LSS Module, Sensor Module before the update
    const char* apcWritten[3];  // reported once written; nullptr: the old one stays
    const char* pcLog;          // the confirmation in the log
    const char* pcFailed;       // the failure's first lines, nullptr: the unit is then up to date
};

class WorkflowConfirm : public CWorkflowFixture, public ::testing::WithParamInterface<ConfirmCase>
{
};

TEST_P(WorkflowConfirm, VersionsAfterTheUpdateAreCompared)
{
    const ConfirmCase& c = GetParam();
    StartAll();
    for (int i = 0; i < 3; ++i)
    {
        m_Unit.SetVersion(i, c.apcBefore[i]);
        m_Unit.SetWrittenVersion(i, c.apcWritten[i] ? c.apcWritten[i] : "");
    }
    // From the last part's end until the versions are read back the screen
    // says they are being checked; "complete" never comes before them.
    bool bCompleteSeen = false;
    const auto seeComplete = [&] {
        bCompleteSeen = bCompleteSeen || m_View.GetInstruction().find("complete") != std::string::npos;
        return bCompleteSeen;
    };
    ASSERT_TRUE(StepUntil([&] { return seeComplete() || m_View.GetInstruction() == CHECKING; }, 20000)) << Log();
    ASSERT_FALSE(bCompleteSeen) << Log();
    EXPECT_EQ(m_View.GetHelp().find("DO NOT DISCONNECT"), std::string::npos);
    const long long llWrittenMs = CClock::NowMs();
    ASSERT_TRUE(StepUntil([&] { return seeComplete() || m_pControl->IsHalted(); }, 400)) << Log();
    std::printf("versions read back %lld ms after the last part's end\n", CClock::NowMs() - llWrittenMs);
    // The time the screen gives.
    EXPECT_LE(CClock::NowMs() - llWrittenMs, 30000);
    EXPECT_TRUE(LogHas(c.pcLog)) << Log();
    if (!c.pcFailed)
    {
        EXPECT_FALSE(LogHas("update failed"));
        EXPECT_EQ(m_View.GetInstruction(), COMPLETE);
        // It stands through the unit's next version cycle.
        EXPECT_FALSE(StepUntil([&] { return m_View.GetInstruction() != COMPLETE; }, 40)) << m_View.GetInstruction();
        return;
    }
    // A unit that does not report what was written never sees "complete".
    EXPECT_FALSE(bCompleteSeen);
    EXPECT_EQ(m_View.GetInstruction(), std::string(c.pcFailed) + "Switch the unit off and on and try again,\nor call " +
                                             SUPPORT_URL + ".\nExit to finish.");
    EXPECT_TRUE(m_pControl->IsExitAllowed());
    EXPECT_EQ(m_View.GetActivity().substr(0, 13), "Update failed");
    EXPECT_FALSE(LogHas("up to date"));
}

INSTANTIATE_TEST_SUITE_P(
    Units, WorkflowConfirm,
    ::testing::Values(
        ConfirmCase{"SensorModuleNowReportsItsNewVersion", {"4.20", "2.10", "1.00"}, {nullptr, nullptr, "1.05"},
                    "Sensor Module now 1.05\n", nullptr},
        ConfirmCase{"HandsetNowReportsItsNewVersion", {"4.00", "2.10", "1.05"}, {"4.20", nullptr, nullptr},
                    "Handset now 4.20\n", nullptr},
        ConfirmCase{"SensorModuleStillOnItsOldVersion", {"4.20", "2.10", "1.00"}, {nullptr, nullptr, nullptr},
                    "*** Sensor Module update failed: it reports 1.00, 1.05 was written ***\n",
                    "Sensor Module update failed: it reports 1.00, 1.05 was written\n"},
        ConfirmCase{"OnlyTheModuleThatKeptItsVersionIsNamed", {"4.20", "2.00", "1.00"}, {nullptr, "2.10", nullptr},
                    "LSS Module now 2.10\nSensor Module ... update failed (reports 1.00)\n"
                    "*** Sensor Module update failed: it reports 1.00, 1.05 was written ***\n",
                    "Sensor Module update failed: it reports 1.00, 1.05 was written\n"}),
    [](const ::testing::TestParamInfo<ConfirmCase>& info) { return std::string(info.param.pcName); });

// While the unit is lost nothing is being written: Exit works. Found again,
// the update starts from the check, and Exit is refused again once the
// module is written again.
TEST_F(WorkflowRun, ExitIsAllowedWhileTheUnitIsLostDuringAModule)
{
    StartAll();
    m_Unit.SetVersion(0, "4.20");
    m_Unit.SetVersion(1, "2.10");
    ASSERT_TRUE(StepUntil([&] { return CountCommands("**#FB") > 2; }, 20000)) << Log();
    ASSERT_FALSE(m_pControl->IsExitAllowed());
    m_Unit.PullCable();
    ASSERT_TRUE(StepUntil([&] { return m_pControl->GetPhase() == CReflashControl::Phase::SEARCHING; }, 30000));
    EXPECT_TRUE(m_pControl->IsExitAllowed());
    ASSERT_TRUE(m_Unit.PlugCable());
    ASSERT_TRUE(StepUntil([&] { return m_pControl->IsPortOpen(); }, 200));
    EXPECT_TRUE(m_pControl->IsExitAllowed());
    ASSERT_TRUE(StepUntil([&] { return !m_pControl->IsExitAllowed(); }, 20000)) << Log();
    EXPECT_EQ(m_pControl->GetModuleWritten(), MODULE_SENSOR);
}

// An offered update that cannot be done is never reported as "up to date":
// the module is named with its cause and what to do.
TEST_F(WorkflowRun, SkippedUpdatesAreNamedNeverUpToDate)
{
    StartAll();
    m_Unit.SetVersion(0, "4.20");
    m_Unit.SetLssReflashRefused(true);
    ASSERT_TRUE(StepUntil([&] { return Halted(); }, 400)) << Log();
    const std::string strInstruction = m_View.GetInstruction();
    EXPECT_EQ(strInstruction, std::string("LSS Module not updated (LSS Module not in reflash mode)\n"
                                          "Sensor Module not updated (LSS Module not in reflash mode)\n"
                                          "Switch the unit off and on and try again,\nor call ") +
                                  SUPPORT_URL + ".\nExit to finish.");
    EXPECT_TRUE(LogHas("*** LSS Module not updated (LSS Module not in reflash mode) ***\n"
                       "*** Sensor Module not updated (LSS Module not in reflash mode) ***\n"
                       "Switch the unit off and on and try again,\nor call "));
    EXPECT_FALSE(LogHas("up to date"));
    EXPECT_TRUE(m_pControl->IsExitAllowed());
    ExpectNothingWritten(m_Unit);
}

TEST_F(WorkflowRun, SensorModuleCommsLossIsNamedOnTheCompletionScreen)
{
    StartAll();
    m_Unit.SetVersion(1, "2.10");
    m_Unit.SetSensorCommsLoss(1);
    ASSERT_TRUE(StepUntil([&] { return LogHas("Handset now 4.20\n") || Halted(); }, 20000)) << Log();
    const std::string strComplete =
        std::string(COMPLETE) + "\nSensor Module not updated (the unit reports a comms loss to it)";
    EXPECT_EQ(m_View.GetInstruction(), strComplete);
    EXPECT_TRUE(LogHas("Handset now 4.20\n*** Sensor Module not updated (the unit reports a comms loss to it) ***\n"))
        << Log();
    // The completion naming the skipped part stands through the next version cycle.
    EXPECT_FALSE(StepUntil([&] { return m_View.GetInstruction() != strComplete; }, 40)) << m_View.GetInstruction();
    EXPECT_TRUE(m_Unit.GetWrittenBlocks(2).empty());
}

// A transfer that confirms no block, or a boot loader that never answers, is
// given up after three minutes, long before the whole-transfer countdown.
TEST_F(WorkflowRun, TransferWithoutProgressIsGivenUpAfterThreeMinutes)
{
    StartAll();
    m_Unit.SetVersion(0, "4.20");
    m_Unit.SetVersion(1, "2.10");
    ASSERT_TRUE(StepUntil([&] { return CountCommands("**#FB") > 0; }, 20000)) << Log();
    // Every sub-block from now on arrives corrupted: it is sent again and again.
    m_Unit.InjectCorruptSubBlocks(1000000);
    const long long llStart = CClock::NowMs();
    ASSERT_TRUE(StepUntil([&] { return LogHas("*** Sensor Module reprogramming failed (timeout) ***\n"); }, 4000))
        << Log();
    const long long llElapsed = CClock::NowMs() - llStart;
    EXPECT_GE(llElapsed, 180000);
    EXPECT_LE(llElapsed, 181000);
    EXPECT_TRUE(m_pControl->IsExitAllowed());
    EXPECT_EQ(m_View.GetActivity().substr(0, 20), "Checking for updates");
}

TEST_F(WorkflowRun, HandsetBootLoaderThatNeverAnswersIsGivenUpAfterThreeMinutes)
{
    StartAll();
    m_Unit.SetVersion(1, "2.10");
    m_Unit.SetVersion(2, "1.05");
    ASSERT_TRUE(StepUntil([&] { return LogHas("Beamlink test passed"); }, 20000)) << Log();
    ASSERT_TRUE(StepUntil([&] { return CountCommands("**H") > 0; }, 200)) << Log();
    const long long llBoot = CClock::NowMs();
    // The Handset goes into its boot loader, which answers nothing.
    m_Unit.InjectDroppedReplies(1000000);
    ASSERT_TRUE(StepUntil([&] { return LogHas("*** Handset reprogramming failed (timeout) ***\n"); }, 400)) << Log();
    const long long llElapsed = CClock::NowMs() - llBoot;
    EXPECT_GE(llElapsed, 179000);
    EXPECT_LE(llElapsed, 181000);
    EXPECT_EQ(CountCommands("**H"), 1);
    EXPECT_TRUE(m_pControl->IsExitAllowed());
}

// A catalogue that cannot be fetched while the unit keeps answering ends on
// the server screen 60 s after the first failure.
TEST_F(WorkflowRun, CatalogueThatKeepsFailingEndsWithTheServerScreen)
{
    StartAll();
    ASSERT_EQ(Run("rm '" + m_strFirmwareHome + "/firmware/Release/Latest/Versions.txt'"), 0);
    ASSERT_TRUE(StepUntil([&] { return LogHas("Error - Server latest version request connection failed. Code: "); }, 300))
        << Log();
    const long long llFirst = CClock::NowMs();
    ASSERT_TRUE(StepUntil([&] { return Halted(); }, 200)) << Log();
    const long long llElapsed = CClock::NowMs() - llFirst;
    EXPECT_GE(llElapsed, 59000);
    EXPECT_LE(llElapsed, 64000);
    EXPECT_GE(CountInLog("Error - Server latest version request connection failed. Code: "), 10u);
    EXPECT_EQ(m_View.GetInstruction(), "Server Connection Problem.\nTry Again Later.\nExit to finish.");
    EXPECT_EQ(m_View.GetHelp().substr(0, 37), "> Ensure your PC has internet access.");
}

// A boot loader whose version no directory of the server holds is reported
// once every directory has been searched, instead of a search without end.
TEST_F(WorkflowRun, BootLoaderVersionUnknownToTheServerIsReported)
{
    MakeTree("");
    MakeTree("--dir 4.10 --handset 4.10");
    StartServer();
    StartUnit();
    CreateController(m_strHost);
    m_Unit.SetStartInBootLoader(true);
    m_Unit.SetBootLoaderVersion(399);

    ASSERT_TRUE(StepUntil([&] { return Halted(); }, 400)) << Log();
    EXPECT_EQ(m_View.GetInstruction(), std::string("The Handset is in its boot loader (version 3.99).\nNo firmware for it "
                                                     "was found on the server.\nCall ") +
                                             SUPPORT_URL + ".\nExit to finish.");
    EXPECT_TRUE(LogHas("*** Handset boot loader version 3.99: no firmware for it on the server (searched: "));
    EXPECT_TRUE(LogHas("Bootloader B00000399 (looking in: Latest)\n"));
    EXPECT_TRUE(LogHas("Bootloader B00000399 (looking in: 4.10)\n"));
    EXPECT_TRUE(LogHas("Latest, 4.10) ***\n") || LogHas("4.10, Latest) ***\n")) << Log();
    EXPECT_EQ(CountInLog("(looking in: Latest)"), 1u);
    EXPECT_TRUE(m_pControl->IsExitAllowed());
    ExpectNothingWritten(m_Unit);
}

// The unit keeps a module's programmed pages waiting until the end command
// that names the module ("**L" or "**B"). When that command is lost, the
// pages still wait while the workflow offers the update again (the modules
// still report their old versions): the same module must be programmed again,
// to its end command, before the other one, or the other module's end command
// takes those pages into its own memory.
class LostEndCommand : public WorkflowRun
{
protected:
    void RunWithLostEnd(int iModule, const std::string& strEnd, const std::string& strOtherEnd,
                        const std::string& strFailure)
    {
        StartAll();
        m_Unit.SetVersion(0, "4.20");  // only the two modules are written
        // Both keep reporting their old versions: both are offered again.
        m_Unit.SetWrittenVersion(1, "");
        m_Unit.SetWrittenVersion(2, "");
        m_Unit.InjectLostEndCommand(iModule);

        ASSERT_TRUE(StepUntil([&] { return LogHas(strFailure); }, 20000)) << Log();
        // Written again, they are still not what the unit reports: never "complete".
        ASSERT_TRUE(StepUntil([&] { return Halted(); }, 20000)) << Log();
        EXPECT_FALSE(Complete());
        EXPECT_TRUE(LogHas("LSS Module update failed: it reports 1.00, 2.10 was written")) << Log();

        EXPECT_TRUE(SameBlocks(m_Unit.GetMemory(2), ExpectedMemory("SB_1.05.hex"), 0, 127));
        EXPECT_TRUE(SameBlocks(m_Unit.GetMemory(1), ExpectedMemory("LSS_2.10.hex"), 0, 127));

        // After the lost command its module's end comes first, then the
        // other module's, and only then the clock that ends the update.
        const std::vector<std::string> astrCommands = m_Unit.GetCommands();
        const int iLost = FirstCommand(astrCommands, strEnd);
        ASSERT_GE(iLost, 0);
        const int iAgain = FirstCommand(astrCommands, strEnd, iLost + 1);
        const int iOther = FirstCommand(astrCommands, strOtherEnd, iLost + 1);
        const int iClock = FirstCommand(astrCommands, "**t");
        ASSERT_GT(iAgain, iLost);
        EXPECT_LT(iAgain, iOther);
        EXPECT_LT(iOther, iClock);
        EXPECT_EQ(CountCommands("**t"), 1);
        EXPECT_TRUE(LogHas("LSS Module ... reprogramming complete\n"));
        EXPECT_TRUE(LogHas("Sensor Module ... reprogramming complete\n"));
    }
};

TEST_F(LostEndCommand, LssModulesPagesAreNotTakenByTheSensorModule)
{
    RunWithLostEnd(1, "**B", "**L", "*** LSS Module reprogramming failed (lost comms) ***\n");
}

TEST_F(LostEndCommand, SensorModulesPagesAreNotTakenByTheLssModule)
{
    RunWithLostEnd(2, "**L", "**B", "*** Sensor Module reprogramming failed (lost comms) ***\n");
}

// The unit goes silent 6 s into the LSS Module: its cable is pulled for 40 s
// (the line is lost and found again), or it drops every command for about
// 9 s (the line stays). Within 5 s of the silence the operator reads why and
// what to do, the time left is gone, and the log names the interrupted module
// once; once the unit answers again the update goes on to its end.
class UnitSilentDuringLss : public WorkflowRun, public ::testing::WithParamInterface<bool>
{
};

TEST_P(UnitSilentDuringLss, IsNamedAndTheUpdateGoesOnOnceItAnswers)
{
    const bool bCablePulled = GetParam();
    StartAll("--lss-bytes 40960");
    m_Unit.SetVersion(0, "4.20");
    m_Unit.SetVersion(2, "1.05");
    ASSERT_TRUE(StepUntil([&] { return m_pControl->GetModuleWritten() == MODULE_LSS; }, 20000)) << Log();
    const long long llLssStart = CClock::NowMs();
    ASSERT_TRUE(StepUntil([&] { return CClock::NowMs() - llLssStart >= 6000; }, 20000));
    ASSERT_NE(m_View.GetDetail().find("left."), std::string::npos) << m_View.GetDetail();
    const std::string strWriting = m_View.GetInstruction();

    if (bCablePulled)
        m_Unit.PullCable();
    else
        m_Unit.InjectDroppedReplies(10);
    const long long llSilent = CClock::NowMs();
    ASSERT_TRUE(StepUntil([&] { return m_View.GetInstruction() != strWriting; }, 20000));
    EXPECT_LE(CClock::NowMs() - llSilent, 5000);
    const char* const CAUSE =
        "The unit stopped answering while the LSS Module was written. Reconnect it and switch it on: the update "
        "continues.";
    EXPECT_EQ(m_View.GetDetail(), CAUSE);
    // A pulled cable's port vanishes at once: the connect screen says what
    // to do. A unit silent on a present port: the tool says to reconnect it.
    EXPECT_EQ(m_View.GetInstruction(), bCablePulled ? "Switch on VANTORIX and connect\nto PC via Beamlink/USB cable..."
                                                    : "Reconnect the VANTORIX\nand switch it on...");

    if (bCablePulled)
    {
        ASSERT_TRUE(StepUntil([&] { return CClock::NowMs() - llSilent >= 40000; }, 400000));
        // Whatever came meanwhile (the search, the port's failures), the
        // cause stays and no time left comes back while the unit is away.
        EXPECT_EQ(m_View.GetDetail(), CAUSE);
        ASSERT_TRUE(m_Unit.PlugCable());
    }
    EXPECT_EQ(CountInLog("LSS Module update interrupted"), 1u) << Log();
    EXPECT_TRUE(LogHas("\nLSS Module update interrupted: the unit stopped answering\n"));
    EXPECT_EQ(CountInLog("Cause: " + std::string(CAUSE) + "\n"), 1u);

    if (!bCablePulled)
    {
        EXPECT_TRUE(LogHas("comport_state_Block_LSS_Blk_SubBlock_snd timeout\n"));
        // The line was kept: the engine's resends meet the unit, and the
        // writing screen with its time left comes back.
        ASSERT_TRUE(StepUntil([&] { return m_View.GetInstruction() == strWriting; }, 20000)) << Log();
        EXPECT_TRUE(m_View.GetCause().empty()) << m_View.GetCause();
        EXPECT_EQ(m_View.GetDetail().compare(0, 17, "DO NOT DISCONNECT"), 0) << m_View.GetDetail();
        ASSERT_TRUE(StepUntil([&] { return m_View.GetDetail().find("left.") != std::string::npos; }, 20000));
        EXPECT_TRUE(LogHas("\nLSS Module update continues: the unit answers again\n")) << Log();
    }
    ASSERT_TRUE(StepUntil([&] { return Complete(); }, 60000)) << Log();
    EXPECT_TRUE(SameBlocks(m_Unit.GetMemory(1), ExpectedMemory("LSS_2.10.hex"), 0, 127)) << Log();
    EXPECT_EQ(m_View.GetDetail().find("left"), std::string::npos) << m_View.GetDetail();
    // A pulled cable is found again on a new port: the update starts again
    // from the check (the module's end is not taken where it was).
    EXPECT_EQ(LogHas("reprogramming failed"), bCablePulled) << Log();
}

INSTANTIATE_TEST_SUITE_P(Silence, UnitSilentDuringLss, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "CablePulled" : "CommandsDropped");
                         });

// A close asked for while the Sensor Module is written is answered at once,
// and the LSS Module after it is not begun: Exit comes between the two.
TEST_F(WorkflowRun, ExitRequestedDuringAModuleFollowsItsEnd)
{
    StartAll();
    m_Unit.SetVersion(0, "4.20");
    ASSERT_TRUE(StepUntil([&] { return m_pControl->GetModuleWritten() == MODULE_SENSOR; }, 20000)) << Log();
    Step();
    ASSERT_FALSE(m_pControl->IsExitAllowed());
    m_pControl->RequestExit();
    EXPECT_EQ(m_View.GetDetail(), "Exit will follow when the Sensor Module is written.");
    ASSERT_TRUE(StepUntil([&] { return m_pControl->IsExitAllowed(); }, 20000)) << Log();
    EXPECT_TRUE(LogHas("Sensor Module ... reprogramming complete\n"));
    for (int i = 0; i < 20; ++i)
        Step();
    EXPECT_TRUE(m_pControl->IsExitAllowed());
    EXPECT_TRUE(m_Unit.GetWrittenBlocks(1).empty());
}

// When the settings kept the login from working (no host; passwords not
// used, which the server refuses), the server is not blamed: the instruction
// says to mend the settings,
// the red line names the problem and its fix, and the Log page has it whole.
// An unreachable server with good settings keeps "Try Again Later".
struct ServerCheckCase
{
    const char* pcName;
    const char* pcHost;  // null: the running server, with the password left out
    const char* pcSettingsProblem;
    const char* pcInstruction;
};

class WorkflowServerCheck : public WorkflowRun, public ::testing::WithParamInterface<ServerCheckCase>
{
};

TEST_P(WorkflowServerCheck, NamesWhatToMend)
{
    const ServerCheckCase& param = GetParam();
    MakeTree("");
    StartServer();
    StartUnit();
    CreateController(param.pcHost ? std::string(param.pcHost) : m_strHost);
    if (!param.pcHost)
        CFtpServerFixture::SetFirmware(m_pControl->GetServer(), &ServerAccount::m_strPassword, "");
    m_pControl->SetSettingsProblem(param.pcSettingsProblem);
    ASSERT_TRUE(StepUntil([&] { return Halted(); }, 300)) << Log();
    EXPECT_EQ(m_View.GetInstruction(), param.pcInstruction);
    const std::string strProblem = param.pcSettingsProblem;
    if (!strProblem.empty())
    {
        EXPECT_EQ(m_View.GetDetail().compare(0, strProblem.size(), strProblem), 0) << m_View.GetDetail();
        EXPECT_TRUE(LogHas("Cause: " + strProblem + "\nServer: ")) << Log();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkflowServerCheck,
    ::testing::Values(
        ServerCheckCase{"NoHost", "",
                        "Settings file /x/settings.ini has no [Server] Host: no firmware server is configured.",
                        "No Server Connection.\nMend the settings file, then\nstart the tool again.\nExit to finish."},
        ServerCheckCase{"PasswordsNotUsed", nullptr,
                        "Settings file /x/settings.ini can be read by other users (group or others): its passwords "
                        "are not used. Fix: chmod 600 /x/settings.ini",
                        "The server refused the login.\nCheck the user name and password\nin the settings file.\n"
                        "Exit to finish."},
        ServerCheckCase{"ServerAway", "127.0.0.1:1", "", "No Server Connection.\nTry Again Later.\nExit to finish."}),
    [](const ::testing::TestParamInfo<ServerCheckCase>& info) { return std::string(info.param.pcName); });

// A slow server is read over many short steps: no step waits on it (each
// step's processor time stays within the 5 ms budget), the phase waits on, and
// the failure in its time limit is told as before with its code. The server's
// limits are shortened here (4 s overall, 3 s below 1 KiB/s).
TEST_F(WorkflowRun, NoStepWaitsOnASlowServer)
{
    struct SlowCase
    {
        const char* pName;
        std::vector<std::string> astrServer;
        CReflashControl::Phase ePhase;
        const char* pLogged;
    };
    const SlowCase aCases[] = {
        {"a greeting of one line every 0.2 s, in the server check", {"--slow-greeting", "0.2"},
         CReflashControl::Phase::SERVER_CHECK, "Error - Server version info request connection failed. Code: 10\n"},
        {"a catalogue of one byte every 0.05 s, in the version evaluation", {"--trickle", "RETR=0.05"},
         CReflashControl::Phase::READING_VERSIONS, "Error - Server latest version request connection failed. Code: 14\n"},
    };
    MakeTree("");
    StartUnit();
    for (const SlowCase& slow : aCases)
    {
        SCOPED_TRACE(slow.pName);
        ASSERT_TRUE(m_Server.Start(slow.astrServer));
        CreateController(m_Server.HostPort());
        m_pControl->GetServer().SetTimeRules(4, 3);
        ASSERT_TRUE(StepUntil([&] { return m_pControl->GetPhase() == slow.ePhase && m_pControl->IsWaitingOnServer(); },
                              500))
            << Log();
        double dLongestCpuMs = 0;
        double dLongestWallMs = 0;
        int iWaitingSteps = 0;
        const auto start = std::chrono::steady_clock::now();
        while (m_pControl->IsWaitingOnServer() && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
        {
            timespec cpuBefore;
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuBefore);
            const auto wallBefore = std::chrono::steady_clock::now();
            int iInterval = 1000;
            m_pControl->Step(&iInterval);
            timespec cpuAfter;
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuAfter);
            dLongestWallMs = std::max(
                dLongestWallMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallBefore).count());
            dLongestCpuMs = std::max(dLongestCpuMs, (cpuAfter.tv_sec - cpuBefore.tv_sec) * 1e3 +
                                                        (cpuAfter.tv_nsec - cpuBefore.tv_nsec) / 1e6);
            if (m_pControl->IsWaitingOnServer())
            {
                EXPECT_EQ(iInterval, SERVER_POLL_INTERVAL_MS);
                ++iWaitingSteps;
            }
            CClock::Advance(iInterval);
            // The step timer's own pause: the server goes on in real time.
            usleep(static_cast<useconds_t>(std::min(iInterval, 100)) * 1000);
            m_pUnit->Service();
        }
        std::printf("[ measured ] %s: %d waiting steps, longest step %.2f ms, its processor time at most %.2f ms\n",
                    slow.pName, iWaitingSteps, dLongestWallMs, dLongestCpuMs);
        EXPECT_GT(iWaitingSteps, 200);
        EXPECT_LT(dLongestCpuMs, 5.0);
        EXPECT_LT(dLongestWallMs, 250.0);
        EXPECT_FALSE(m_pControl->IsWaitingOnServer());
        EXPECT_TRUE(LogHas(slow.pLogged)) << Log();
        EXPECT_FALSE(Halted()) << Log();
    }
}

// The whole update of a unit, end to end: the real controller stepped as the
// step timer would, the simulated unit on COM3 and the real FTP server.
#include "WorkflowFixture.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace
{
const char* const COMPLETE = "Programming complete.\nIt is now safe to disconnect.\nConnect further units, or Exit";
const char* const UP_TO_DATE = "Your software is up to date.\nIt is safe to disconnect.\nConnect further units, or Exit";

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
    bool Complete() const { return m_Output.GetInstruction() == COMPLETE; }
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
    ASSERT_TRUE(StepUntil([&] { return m_pControl->GetState() == CReflashControl::STATE_OFFERED; }, 200)) << Log();
    EXPECT_TRUE(LogHas("Version info available\n*LSS Module in reflash mode*\n"));
    EXPECT_TRUE(LogHas("Handset ... new version available\n"));
    EXPECT_TRUE(LogHas("LSS Module ... new version available\n"));
    EXPECT_TRUE(LogHas("Sensor Module ... new version available\n"));
    EXPECT_NE(m_Output.GetChanges().find("Handset 4.20, LSS Module 2.10, Sensor Module 1.05."), std::string::npos);

    const time_t tBefore = std::time(nullptr);
    ASSERT_TRUE(StepUntil([&] { return Complete(); }, 20000)) << Log();
    const time_t tAfter = std::time(nullptr);
    EXPECT_TRUE(m_pControl->IsExitAllowed());
    EXPECT_EQ(m_Output.GetActivity().substr(0, 10), "Connecting");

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
    EXPECT_EQ(m_Unit.GetBlockWrites(2, 0), iSensorWrites + 1);
    EXPECT_TRUE(SameBlocks(m_Unit.GetMemory(2), ExpectedMemory("SB_1.05.hex"), 0, 127));
    EXPECT_EQ(m_Unit.CountCommands("**H"), iHandsetBoots);
    EXPECT_TRUE(Complete());
    Step();  // the page is left at the step after the clock
    EXPECT_EQ(m_Unit.CountCommands("**S"), 1);
}

TEST_F(WorkflowRun, UnitUpToDateIsToldSoAndCheckedAgain)
{
    StartAll();
    m_Unit.SetVersion(0, "4.20");
    m_Unit.SetVersion(1, "2.10");
    m_Unit.SetVersion(2, "1.05");

    ASSERT_TRUE(StepUntil([&] { return m_Output.GetInstruction() == UP_TO_DATE; }, 300)) << Log();
    EXPECT_EQ(m_Unit.CountCommands("**R"), 0);
    EXPECT_FALSE(LogHas("new version available"));
    EXPECT_EQ(m_Output.GetGauge(), 200);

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

    ASSERT_TRUE(StepUntil([&] { return Complete(); }, 20000)) << Log();
    EXPECT_TRUE(LogHas("Bootloader B00000420 (looking in: Latest)\n"));
    EXPECT_TRUE(LogHas("... previous handset reflash attempt detected. Programming continues automatically.\n"));
    EXPECT_EQ(m_Unit.CountCommands("**R"), 0);
    EXPECT_EQ(m_Unit.CountCommands("**#FS"), 0);
    EXPECT_TRUE(SameBlocks(m_Unit.GetMemory(0), ExpectedMemory("VR_4.20.hex"), 0, 123));
    EXPECT_TRUE(m_Unit.GetWrittenBlocks(1).empty());
    EXPECT_TRUE(m_Unit.GetWrittenBlocks(2).empty());
    EXPECT_FALSE(m_Unit.IsInBootLoader());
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
    ASSERT_TRUE(StepUntil([&] { return !m_pControl->IsPortOpen(); }, 2000));
    for (int i = 0; i < 20; ++i)
        Step();
    ASSERT_TRUE(m_Unit.PlugCable());
    ASSERT_TRUE(m_Unit.IsInBootLoader());

    // The transfer cannot go on where it stopped: its time-out abandons it.
    // The boot loader still waits for the data of its last sub-block and
    // gives up after its own time (real time, while the steps here are fast).
    ASSERT_TRUE(StepUntil([&] { return LogHas("*** Handset reprogramming failed (timeout) ***\n"); }, 2000)) << Log();
    usleep((CSimDevice::DATA_WAIT_MS + 300) * 1000);
    ASSERT_TRUE(StepUntil([&] { return Complete(); }, 40000)) << Log();
    EXPECT_TRUE(LogHas("previous handset reflash attempt detected"));
    EXPECT_TRUE(SameBlocks(m_Unit.GetMemory(0), ExpectedMemory("VR_4.20.hex"), 0, 123));
    EXPECT_FALSE(m_Unit.IsInBootLoader());
}

TEST_F(WorkflowRun, LowBatteryIsReportedUntilAGoodBatteryIsReported)
{
    StartAll();
    m_Unit.SetBattery(9);
    ASSERT_TRUE(StepUntil([&] { return LogHas("... VANTORIX battery charge too low.\n"); }, 300)) << Log();
    EXPECT_EQ(m_Output.GetHelp(), "The VANTORIX is connected, but is showing a low battery charge.\nPlease wait (or Exit).\n");
    EXPECT_FALSE(LogHas("new version available"));
    EXPECT_FALSE(Halted());

    m_Unit.SetBattery(10);
    ASSERT_TRUE(StepUntil([&] { return m_pControl->GetState() == CReflashControl::STATE_OFFERED; }, 100)) << Log();
    EXPECT_TRUE(LogHas("Handset ... new version available\n"));
}

TEST_F(WorkflowRun, CatalogueAskingForANewerToolHaltsWithItsMessage)
{
    StartAll("--flash-version 4.17");
    ASSERT_TRUE(StepUntil([&] { return Halted(); }, 300)) << Log();
    const std::string strMessage = std::string("New VANTORIX reprogramming software is required to update\nyour unit. "
                                               "Please go to ") +
                                   SUPPORT_URL + "\nand download the new software to proceed.";
    ASSERT_EQ(m_MessageBoxes.GetMessages().size(), 1u);
    EXPECT_EQ(m_MessageBoxes.GetMessages()[0], strMessage);
    EXPECT_TRUE(LogHas(strMessage));
    EXPECT_EQ(m_Output.GetInstruction(), "Exit to finish");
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
    const int iAnnounced = m_iSteps;
    ASSERT_TRUE(StepUntil([&] { return Halted(); }, 100)) << Log();
    EXPECT_GE(m_iSteps - iAnnounced, 10);
    EXPECT_LE(m_iSteps - iAnnounced, 11);
    EXPECT_EQ(m_Output.GetInstruction(), "No Server Connection.\nTry Again Later.\nExit to finish.");
    EXPECT_TRUE(LogHas("Error - Server version info request connection failed. Code: 10\n"));
    EXPECT_EQ(m_Output.GetHelp().substr(0, 37), "> Ensure your PC has internet access.");
}

TEST_F(WorkflowRun, DownloadFailingUntilItsTimeOutShowsTheModulesInstruction)
{
    StartAll();
    ASSERT_TRUE(StepUntil([&] { return m_pControl->GetState() == CReflashControl::STATE_OFFERED; }, 300)) << Log();
    // The catalogue still names the file; the server has lost it.
    ASSERT_EQ(Run("rm '" + m_strFirmwareHome + "/firmware/Release/Latest/SB_1.05.hex'"), 0);
    ASSERT_TRUE(StepUntil([&] { return Halted(); }, 2000)) << Log();
    EXPECT_EQ(m_Output.GetInstruction(), "Can't download Sensor Module\nfirmware. Try Again Later.\nExit to finish.");
    EXPECT_EQ(m_Output.GetHelp().substr(0, 43), "> Ensure your PC still has internet access?");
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
    EXPECT_EQ(m_Output.GetInstruction(), "Beamlink Test FAILED. Exit to finish");
    EXPECT_EQ(m_Output.GetHelp().find("> Beamlink test failed. Too many communication errors.\n> Check that there is "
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
        if (m_pControl->GetState() == CReflashControl::STATE_OFFERED)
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
    ASSERT_TRUE(StepUntil([&] { return !m_pControl->IsPortOpen(); }, 2000));
    m_Unit.SetStartInBootLoader(false);
    ASSERT_TRUE(m_Unit.PlugCable());

    ASSERT_TRUE(StepUntil([&] { return Complete(); }, 40000)) << Log();
    EXPECT_TRUE(LogHas("*** Handset reprogramming failed (timeout) ***\n"));
    EXPECT_EQ(m_Unit.CountCommands("**H"), 2);
    EXPECT_TRUE(SameBlocks(m_Unit.GetMemory(0), ExpectedMemory("VR_4.20.hex"), 0, 123));
}

TEST_F(WorkflowRun, SearchingShowsTheConnectScreenWithTheDriverAddress)
{
    CreateController("127.0.0.1:1");
    for (int i = 0; i < 3; ++i)
        Step();
    EXPECT_EQ(m_pControl->GetState(), CReflashControl::STATE_SEARCHING);
    EXPECT_EQ(m_Output.GetInstruction(), "Switch on VANTORIX and connect\nto PC via Beamlink/USB cable...");
    EXPECT_EQ(m_Output.GetActivity().substr(0, 10), "Connecting");
    // The window shows the curly quotes of the help text as Unicode.
    EXPECT_EQ(m_Output.GetHelp().find(std::string("> Ensure virtual COM-port software has been installed\n   (download "
                                                  "drivers from\n    ") +
                                      DRIVER_URL + ",\n    following the link to \xE2\x80\x9C" "Download VCP\xE2\x80\x9D"),
              0u);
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
    EXPECT_TRUE(Complete());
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
        m_Unit.InjectLostEndCommand(iModule);

        ASSERT_TRUE(StepUntil([&] { return LogHas(strFailure); }, 20000)) << Log();
        ASSERT_TRUE(StepUntil([&] { return Complete(); }, 20000)) << Log();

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

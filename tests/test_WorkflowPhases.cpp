// The workflow's phases where one step of each decides what the unit hears
// next: the offer while the page is awaited, a unit found again in the middle
// of an update, and the bounds and comparisons of the later phases.
#include "WorkflowFixture.h"
#include "workflow/ControlConstants.h"

#include <algorithm>
#include <string>
#include <vector>

namespace
{
const char* const COMPLETE = "Programming complete.\nIt is now safe to disconnect.\nConnect further units, or Exit";

class WorkflowPhases : public CWorkflowFixture
{
protected:
    bool Complete() const { return m_View.GetInstruction() == COMPLETE; }
    CReflashControl::Phase Phase() const { return m_pControl->GetPhase(); }
};
}

// While an offer waits for the reflash page, the unit's version replies are
// still read: each is shown again and restarts the 60 s time-out, so the
// offer lapses only once the unit also stops answering version requests.
TEST_F(WorkflowPhases, OfferWaitingForThePageLapsesOnlyWhenVersionRepliesStop)
{
    StartAll();
    // The Handset is on a page that does not show the reflash page.
    m_Unit.SetPageIgnored(true);
    ASSERT_TRUE(StepUntil([&] { return Phase() == CReflashControl::Phase::OFFERED; }, 400)) << Log();
    const size_t uShown = CountInLog("Serial Number: ");
    const int iRequests = CountCommands("**V") + CountCommands("#VERNOA\n");

    // Three minutes of one-second steps: far past the time-out, which every
    // reply restarts.
    int iLowest = m_pControl->GetCountdown();
    for (int i = 0; i < 180; ++i)
    {
        Step();
        ASSERT_EQ(Phase(), CReflashControl::Phase::OFFERED) << "step " << i << "\n" << Log();
        iLowest = std::min(iLowest, m_pControl->GetCountdown());
    }
    const int iAnswered = CountCommands("**V") + CountCommands("#VERNOA\n") - iRequests;
    EXPECT_GE(iAnswered, 40);
    EXPECT_GE(CountInLog("Serial Number: ") - uShown, size_t(iAnswered - 1)) << Log();
    // A reply every fourth step: the countdown never fell below 55 s.
    EXPECT_GE(iLowest, 55);
    EXPECT_GE(CountCommands("**R"), 180 / 11);

    // The unit stops answering: 60 s after its last reply the offer lapses.
    m_Unit.InjectDroppedReplies(1000);
    int iSteps = 0;
    while (Phase() == CReflashControl::Phase::OFFERED && iSteps < 200)
    {
        Step();
        ++iSteps;
    }
    EXPECT_EQ(Phase(), CReflashControl::Phase::OFFER_LAPSED) << Log();
    EXPECT_GE(iSteps, 57);
    EXPECT_LE(iSteps, 61);
    EXPECT_EQ(m_View.GetActivity().substr(0, 20), "Checking for updates");
}

// A cable pulled while a module is written and plugged back 40 s later: the
// unit found again may have been switched off or changed meanwhile, so it
// hears nothing but the search's pings and the handshake until the LSS Module
// is in reflash mode again (the simulated unit counts a module command before
// that as a violation, checked at the end of every test), then the update
// goes on from the check and ends with every module written.
TEST_F(WorkflowPhases, UnitFoundAgainDuringAModuleHearsOnlyPingsAndTheHandshakeFirst)
{
    StartAll("--lss-bytes 40960");
    m_Unit.SetVersion(0, "4.20");
    m_Unit.SetVersion(2, "1.05");
    ASSERT_TRUE(StepUntil([&] { return m_pControl->GetModuleWritten() == MODULE_LSS; }, 20000)) << Log();
    const int iBefore = CountCommands("**#FB");
    ASSERT_TRUE(StepUntil([&] { return CountCommands("**#FB") >= iBefore + 24; }, 20000)) << Log();
    m_Unit.PullCable();
    const long long llPulled = CClock::NowMs();
    ASSERT_TRUE(StepUntil([&] { return CClock::NowMs() - llPulled >= 40000; }, 400000));
    const size_t uReplugged = m_Unit.GetCommands().size();
    ASSERT_TRUE(m_Unit.PlugCable());

    ASSERT_TRUE(StepUntil([&] { return Complete(); }, 60000)) << Log();
    const std::vector<std::string> astrCommands = m_Unit.GetCommands();
    size_t u = uReplugged;
    for (; u < astrCommands.size() && astrCommands[u] != "**F"; ++u)
        EXPECT_TRUE(astrCommands[u] == "**?" || astrCommands[u] == "#PING\n") << u << ": " << astrCommands[u];
    EXPECT_LT(u, astrCommands.size());
    EXPECT_TRUE(LogHas("*** LSS Module reprogramming failed (lost comms) ***\n")) << Log();
    EXPECT_TRUE(m_Unit.GetMemory(1) == ExpectedMemory("LSS_2.10.hex"));
}

// The operator's Exit is refused while the Handset is written, as while any
// module is, and the close follows the Handset's end.
TEST_F(WorkflowPhases, ExitIsRefusedWhileTheHandsetIsWrittenAndFollowsItsEnd)
{
    StartAll();
    m_Unit.SetVersion(1, "2.10");
    m_Unit.SetVersion(2, "1.05");
    ASSERT_TRUE(StepUntil([&] { return m_pControl->GetModuleWritten() == MODULE_HANDSET; }, 20000)) << Log();
    Step();
    ASSERT_FALSE(m_pControl->IsExitAllowed());
    m_pControl->RequestExit();
    EXPECT_EQ(m_View.GetDetail(), "Exit will follow when the Handset is written.");
    ASSERT_TRUE(StepUntil([&] { return m_pControl->IsExitAllowed(); }, 60000)) << Log();
    EXPECT_TRUE(LogHas("Handset ... reprogramming complete\n")) << Log();
    // Nothing is written any more; the versions are still to be read back.
    EXPECT_EQ(m_View.GetInstruction().rfind("Checking the update", 0), 0u) << m_View.GetInstruction();
}

// A module's end is taken only from its own report, "l\r" from the Sensor
// Module and "b\r" from the LSS Module: any other answer to the end command
// leaves the module unfinished, and the update goes round again.
struct EndReportCase
{
    const char* pcName;
    int iModule;
    const char* pcEndCommand;
    const char* pcFailed;
};

class WorkflowEndReport : public WorkflowPhases, public ::testing::WithParamInterface<EndReportCase>
{
};

TEST_P(WorkflowEndReport, OtherBytesAreNoEndReport)
{
    const EndReportCase& testCase = GetParam();
    StartAll();
    m_Unit.SetVersion(0, "4.20");
    m_Unit.SetVersion(testCase.iModule == MODULE_LSS ? 2 : 1, testCase.iModule == MODULE_LSS ? "1.05" : "2.10");
    // The report's letter arrives as "0": "0\r". The module keeps its old
    // version, so that it is offered and written again.
    m_Unit.InjectSpoiledReply(testCase.pcEndCommand, 0);
    m_Unit.SetWrittenVersion(testCase.iModule, "");
    ASSERT_TRUE(StepUntil([&] { return m_pControl->IsHalted(); }, 60000)) << Log();
    EXPECT_FALSE(Complete());
    EXPECT_EQ(m_Unit.GetSpoiledCommand(), testCase.pcEndCommand);
    EXPECT_TRUE(LogHas(testCase.pcFailed)) << Log();
    EXPECT_EQ(CountCommands(testCase.pcEndCommand), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, WorkflowEndReport,
    ::testing::Values(EndReportCase{"SensorModule", MODULE_SENSOR, "**L", "*** Sensor Module reprogramming failed (lost comms) ***\n"},
                      EndReportCase{"LssModule", MODULE_LSS, "**B", "*** LSS Module reprogramming failed (lost comms) ***\n"}),
    [](const ::testing::TestParamInfo<EndReportCase>& info) { return std::string(info.param.pcName); });

// The link test passes with more than 15 good answers of its 100 packets:
// 16 pass, 15 do not.
struct LinkTestCase
{
    const char* pcName;
    int iCorrupted;
    bool bPasses;
};

class WorkflowLinkTest : public WorkflowPhases, public ::testing::WithParamInterface<LinkTestCase>
{
};

TEST_P(WorkflowLinkTest, PassesAboveFifteenGoodAnswers)
{
    const LinkTestCase& testCase = GetParam();
    StartAll();
    m_Unit.SetVersion(0, "4.20");
    m_Unit.SetVersion(1, "2.10");
    ASSERT_TRUE(StepUntil([&] { return Phase() == CReflashControl::Phase::LINK_TEST; }, 400)) << Log();
    m_Unit.InjectCorruptSubBlocks(testCase.iCorrupted);
    ASSERT_TRUE(StepUntil([&] { return Phase() != CReflashControl::Phase::LINK_TEST; }, 5000)) << Log();
    EXPECT_GE(m_Unit.GetLinkTestPackets(), 100);
    if (testCase.bPasses)
    {
        EXPECT_TRUE(LogHas("Beamlink test passed - 16%\n")) << Log();
        EXPECT_EQ(Phase(), CReflashControl::Phase::PROGRAMMING);
    }
    else
    {
        EXPECT_TRUE(LogHas("*** Beamlink test failed (too many errors) ***\n")) << Log();
        EXPECT_TRUE(m_pControl->IsHalted());
        EXPECT_EQ(CountCommands("**#FB"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Phases, WorkflowLinkTest,
                         ::testing::Values(LinkTestCase{"SixteenGood", 84, true}, LinkTestCase{"FifteenGood", 85, false}),
                         [](const ::testing::TestParamInfo<LinkTestCase>& info) { return std::string(info.param.pcName); });

// An LSS Module that never enters reflash mode is asked 30 times, no more.
TEST_F(WorkflowPhases, HandshakeGivesUpAfterThirtyAttempts)
{
    StartAll();
    m_Unit.SetLssReflashRefused(true);
    ASSERT_TRUE(StepUntil([&] { return LogHas("***failed to put LSS Module into reflash mode"); }, 400)) << Log();
    EXPECT_EQ(CountCommands("**F"), 30);
    EXPECT_EQ(CountCommands("**V") + CountCommands("#VERNOA\n"), 0);
}

// A Handset in its boot loader whose version only an older folder holds is
// recovered with that folder's file, not with "Latest"'s.
TEST_F(WorkflowPhases, BootLoaderRecoveryWritesTheFileOfTheFolderItsVersionWasFoundIn)
{
    MakeTree("");
    MakeTree("--dir 4.10 --handset 4.10 --seed 2");
    StartServer();
    StartUnit();
    CreateController(m_strHost);
    m_Unit.SetStartInBootLoader(true);
    m_Unit.SetBootLoaderVersion(410);
    m_Unit.SetWrittenVersion(0, "4.10");

    ASSERT_TRUE(StepUntil([&] { return Complete(); }, 20000)) << Log();
    EXPECT_TRUE(LogHas("Bootloader B00000410 (looking in: 4.10)\n")) << Log();
    const std::vector<unsigned char> aucWritten = m_Unit.GetMemory(MODULE_HANDSET);
    const std::vector<unsigned char> aucExpected = ExpectedMemory("VR_4.10.hex");
    ASSERT_EQ(aucWritten.size(), aucExpected.size());
    EXPECT_TRUE(std::equal(aucWritten.begin(), aucWritten.begin() + 124 * 4096, aucExpected.begin()));
    ASSERT_TRUE(StepUntil([&] { return LogHas("Handset now 4.10\n"); }, 400)) << Log();
}

// A firmware file held from the unit before is used again only while the
// catalogue still gives it the same version: a new version of the file under
// the same name is downloaded for the next unit.
TEST_F(WorkflowPhases, HeldFileIsDownloadedAgainOnceItsVersionChanged)
{
    const std::string strLatest = m_strFirmwareHome + "/firmware/Release/Latest";
    // Both versions under the one name "SB.hex".
    const auto renameSensorFile = [&](const std::string& strVersion) {
        const std::string strFile = "SB_" + strVersion + ".hex";
        ASSERT_EQ(Run("cd '" + strLatest + "' && sed -i 's/" + strFile + "/SB.hex/' Versions.txt && mv " + strFile +
                      " SB.hex"),
                  0);
    };
    MakeTree("");
    renameSensorFile("1.05");
    StartServer();
    StartUnit();
    CreateController(m_strHost);
    m_Unit.SetVersion(0, "4.20");
    m_Unit.SetVersion(1, "2.10");
    ASSERT_TRUE(StepUntil([&] { return Complete(); }, 20000)) << Log();
    EXPECT_TRUE(m_Unit.GetMemory(MODULE_SENSOR) == ExpectedMemory("SB_1.05.hex"));

    MakeTree("--sensor 1.06 --seed 2");
    renameSensorFile("1.06");
    m_Unit.SetSerial(0, "SECOND-UNIT");
    m_Unit.SetVersion(2, "1.05");
    ASSERT_TRUE(StepUntil([&] { return CountInLog("Sensor Module ... reprogramming complete\n") == 2; }, 20000))
        << Log();
    EXPECT_TRUE(m_Unit.GetMemory(MODULE_SENSOR) == ExpectedMemory("SB_1.06.hex"));
}

// A bench: two workflows, one per cable, stepped on one thread as two step
// timers of one window would be, against two simulated units on two
// pseudo-terminals and the one FTP server. Each unit ends with its own
// images; what happens to one (its cable pulled in the middle of its LSS
// Module) stays its own.
#include "WorkflowFixture.h"
#include "workflow/ControlConstants.h"

#include <algorithm>

namespace
{
const char* const COMPLETE = "Programming complete.\nIt is now safe to disconnect.\nConnect further units, or Exit";
// The bench's numbers of the two cables.
const int CABLE_A = 4;
const int CABLE_B = 5;
}

class BenchWorkflows : public CWorkflowFixture
{
protected:
    void TearDown() override
    {
        EXPECT_EQ(0, m_UnitB.CountViolations()) << m_UnitB.DescribeViolations();
        m_pControlB.reset();
        m_UnitB.Close();
        CWorkflowFixture::TearDown();
    }

    // Unit A on the fixture's terminal, unit B on one of its own; each
    // workflow set up from the same settings, then bound to its cable.
    void StartBench(const std::string& strTreeArgs)
    {
        StartAll(strTreeArgs);
        ASSERT_TRUE(m_UnitB.Open(m_strDir + "/cable-b"));
        m_UnitB.SetContinueAfter(3, 0);
        m_UnitB.SetSerial(0, "SN-HANDSET-0002");
        ASSERT_TRUE(m_pControl->SetCable(CABLE_A, m_Unit.GetPath()));
        m_pControlB.reset(new CReflashControl());
        m_pControlB->Init(&m_ViewB);
        CSettings settings;
        settings.LoadFile(WriteSettings(m_strHost));
        CSettingsWiring::Apply(settings, *m_pControlB);
        ASSERT_TRUE(m_pControlB->SetCable(CABLE_B, m_UnitB.GetPath()));
    }

    // One tick of whichever workflow's timer is due first; the clock moves
    // to that time first. Both units then answer what they received.
    void StepBench()
    {
        CReflashControl* apControls[2] = {m_pControl.get(), m_pControlB.get()};
        const int iNext = m_allDueMs[0] <= m_allDueMs[1] ? 0 : 1;
        if (m_allDueMs[iNext] > CClock::NowMs())
            CClock::Advance(m_allDueMs[iNext] - CClock::NowMs());
        int iInterval = 1000;
        apControls[iNext]->Step(&iInterval);
        m_allDueMs[iNext] = CClock::NowMs() + iInterval;
        // The server runs in real time (see the single workflow's Step).
        if (apControls[iNext]->IsWaitingOnServer())
            usleep(SERVER_WAIT_US);
        m_Unit.Service();
        m_UnitB.Service();
    }

    bool StepBenchUntil(const std::function<bool()>& isDone, int iMaxSteps)
    {
        for (int i = 0; i < iMaxSteps; ++i)
        {
            if (isDone())
                return true;
            StepBench();
        }
        return isDone();
    }

    bool CompleteA() const { return m_View.GetInstruction() == COMPLETE; }
    std::string LogB() const { return m_ViewB.GetLog(); }
    static size_t Count(const std::string& strText, const std::string& strPart)
    {
        size_t uCount = 0;
        for (size_t u = strText.find(strPart); u != std::string::npos; u = strText.find(strPart, u + 1))
            ++uCount;
        return uCount;
    }

    CSimUnit m_UnitB;
    CRecordingView m_ViewB;
    std::unique_ptr<CReflashControl> m_pControlB;
    long long m_allDueMs[2] = {0, 0};

    // Unit A needs all three parts and has them written and confirmed; B
    // needs its LSS Module and Sensor Module.
    void PrepareUnits()
    {
        m_Unit.SetHandsetBootAreaPass(true);
        const char* const apszLatest[3] = {"4.20", "2.10", "1.05"};
        for (int i = 0; i < 3; ++i)
            m_Unit.SetWrittenVersion(i, apszLatest[i]);
        m_UnitB.SetVersion(0, "4.20");
        m_UnitB.SetWrittenVersion(1, "2.10");
        m_UnitB.SetWrittenVersion(2, "1.05");
    }

    // A ended exactly as alone: every part written once and exact, found
    // once, never lost, nothing of B's cable or unit in its log.
    void ExpectAAsAlone()
    {
        for (const char* pszPart : {"Handset", "LSS Module", "Sensor Module"})
            EXPECT_EQ(1u, Count(Log(), std::string(pszPart) + " ... reprogramming complete\n")) << pszPart << "\n"
                                                                                               << Log();
        EXPECT_TRUE(m_Unit.GetMemory(2) == ExpectedMemory("SB_1.05.hex"));
        EXPECT_TRUE(m_Unit.GetMemory(1) == ExpectedMemory("LSS_2.10.hex"));
        const std::vector<unsigned char> aucHandset = ExpectedMemory("VR_4.20.hex");
        ASSERT_GE(m_Unit.GetMemory(0).size(), aucHandset.size());
        EXPECT_TRUE(std::equal(aucHandset.begin(), aucHandset.end(), m_Unit.GetMemory(0).begin()));
        EXPECT_EQ(1u, Count(Log(), "Port 4 opened\n")) << Log();
        EXPECT_EQ(0u, Count(Log(), "Port 5")) << Log();
        EXPECT_EQ(0u, Count(Log(), "interrupted")) << Log();
        EXPECT_EQ(0u, Count(Log(), "lost comms")) << Log();
        EXPECT_NE(std::string::npos, Log().find("Serial Number: SN-HANDSET-0001\n"));
        EXPECT_EQ(std::string::npos, Log().find("SN-HANDSET-0002"));
    }
};

// Unit A needs all three parts, unit B its LSS Module and Sensor Module. B's
// cable is pulled in the middle of its LSS Module and plugged back 40 s
// later: A goes on meanwhile and ends exactly as alone, B resumes from the
// check and ends exact; neither workflow ever touches the other's cable.
TEST_F(BenchWorkflows, TwoCablesEachUnitEndsWithItsOwnImagesAndOnePulledCableStaysItsOwn)
{
    StartBench("--lss-bytes 40960");
    PrepareUnits();

    ASSERT_TRUE(StepBenchUntil([&] { return m_pControlB->GetModuleWritten() == MODULE_LSS; }, 40000)) << LogB();
    const int iBefore = m_UnitB.CountCommands("**#FB");
    ASSERT_TRUE(StepBenchUntil([&] { return m_UnitB.CountCommands("**#FB") >= iBefore + 24; }, 40000)) << LogB();
    // A is still at work when B's cable goes.
    EXPECT_FALSE(CompleteA());
    const size_t uACommandsAtPull = m_Unit.GetCommands().size();
    m_UnitB.PullCable();
    const long long llPulled = CClock::NowMs();
    ASSERT_TRUE(StepBenchUntil([&] { return CClock::NowMs() - llPulled >= 40000; }, 800000));
    // A's writing went on while B was searched for.
    EXPECT_GT(m_Unit.GetCommands().size(), uACommandsAtPull + 100);
    ASSERT_TRUE(m_UnitB.PlugCable());
    // Each complete once, and confirmed by its versions read back.
    ASSERT_TRUE(StepBenchUntil([&] { return LogHas("Sensor Module now 1.05\n") &&
                                            LogB().find("Sensor Module now 1.05\n") != std::string::npos; },
                               200000))
        << "A:\n" << Log() << "\nB:\n" << LogB();
    ExpectAAsAlone();
    EXPECT_EQ(0, m_Unit.GetCablePulls());
    EXPECT_EQ(1u, Count(LogB(), "LSS Module ... reprogramming complete\n")) << LogB();
    EXPECT_EQ(1u, Count(LogB(), "Sensor Module ... reprogramming complete\n")) << LogB();

    // B: lost once in its LSS Module, then both its parts exact, its
    // Handset untouched.
    EXPECT_EQ(1u, Count(LogB(), "*** LSS Module reprogramming failed (lost comms) ***\n")) << LogB();
    EXPECT_EQ(2u, Count(LogB(), "Port 5 opened\n")) << LogB();
    EXPECT_EQ(0u, Count(LogB(), "Port 4")) << LogB();
    EXPECT_TRUE(m_UnitB.GetMemory(2) == ExpectedMemory("SB_1.05.hex"));
    EXPECT_TRUE(m_UnitB.GetMemory(1) == ExpectedMemory("LSS_2.10.hex"));
    EXPECT_TRUE(m_UnitB.GetWrittenBlocks(0).empty());
    EXPECT_NE(std::string::npos, LogB().find("Serial Number: SN-HANDSET-0002\n"));
    EXPECT_EQ(std::string::npos, LogB().find("SN-HANDSET-0001"));
}

namespace
{
// What becomes of unit B's two parts.
enum class PartEnd
{
    EXACT,     // its image, whole
    UNTOUCHED  // no block written (pages sent without the module's end stay staged)
};

struct BenchFaultCase
{
    const char* pszName;
    std::function<void(CSimUnit&)> fault;  // what B suffers
    PartEnd eLss;
    PartEnd eSensor;
    const char* pszLogB;  // a line of B's log
};
}

class BenchFaults : public BenchWorkflows, public ::testing::WithParamInterface<BenchFaultCase>
{
};

// Whatever unit B's failure, unit A beside it ends exactly as alone, and B's
// parts end as B's failure makes them.
TEST_P(BenchFaults, OneUnitsFailureLeavesTheOtherAsAlone)
{
    const BenchFaultCase& c = GetParam();
    StartBench("--lss-bytes 40960");
    PrepareUnits();
    c.fault(m_UnitB);
    ASSERT_TRUE(StepBenchUntil([&] { return LogHas("Sensor Module now 1.05\n"); }, 400000)) << Log();
    for (int i = 0; i < 2000; ++i)
        StepBench();

    ExpectAAsAlone();
    EXPECT_NE(std::string::npos, LogB().find(c.pszLogB)) << LogB();
    const struct
    {
        int iModule;
        PartEnd eEnd;
        const char* pszImage;
    } aParts[] = {{MODULE_LSS, c.eLss, "LSS_2.10.hex"}, {MODULE_SENSOR, c.eSensor, "SB_1.05.hex"}};
    for (const auto& part : aParts)
    {
        SCOPED_TRACE(part.pszImage);
        const bool bExact = m_UnitB.GetMemory(part.iModule) == ExpectedMemory(part.pszImage);
        const bool bUntouched = m_UnitB.GetWrittenBlocks(part.iModule).empty();
        EXPECT_EQ(part.eEnd == PartEnd::EXACT, bExact);
        EXPECT_EQ(part.eEnd == PartEnd::UNTOUCHED, bUntouched);
    }
    EXPECT_TRUE(m_UnitB.GetWrittenBlocks(MODULE_HANDSET).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BenchFaults,
    ::testing::Values(
        BenchFaultCase{"LssModuleRefusesReflashMode", [](CSimUnit& unit) { unit.SetLssReflashRefused(true); },
                       PartEnd::UNTOUCHED, PartEnd::UNTOUCHED, "LSS Module not in reflash mode"},
        BenchFaultCase{"SensorModuleCommsLoss", [](CSimUnit& unit) { unit.SetSensorCommsLoss(1); }, PartEnd::EXACT,
                       PartEnd::UNTOUCHED, "comms loss"},
        BenchFaultCase{"CablePulledInItsLssModuleForGood",
                       [](CSimUnit& unit) { unit.InjectCablePullInLss(2, -1); }, PartEnd::UNTOUCHED, PartEnd::EXACT,
                       "LSS Module update interrupted: the unit stopped answering\n"}),
    [](const ::testing::TestParamInfo<BenchFaultCase>& info) { return std::string(info.param.pszName); });

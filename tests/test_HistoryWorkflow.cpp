// The workflow's outcomes in the service history: the real controller,
// stepped as the step timer would, against the simulated unit and the real
// FTP server, recording into a real history file. Each case is the unit's
// situation and the rows it must leave.
#include "WorkflowFixture.h"

#include "history/CServiceHistory.h"
#include "output/CLogFile.h"

#include <cstring>
#include <functional>
#include <vector>

namespace
{
const char* const UP_TO_DATE = "Your software is up to date.\nIt is safe to disconnect.\nConnect further units, or Exit";

struct OutcomeCase
{
    const char* pszName;
    const char* apszVersions[3];  // Handset, LSS Module, Sensor Module as the unit reports them
    const char* apszWritten[3];   // reported once written; nullptr: the old one stays
    std::function<void(CSimUnit&, const std::string& strLatest)> prepare;  // the rest of the situation
    std::vector<std::string> astrRows;  // "serial part from->to result cause", oldest visit first
};

void Nothing(CSimUnit&, const std::string&) {}
}

class HistoryOutcomes : public CWorkflowFixture, public ::testing::WithParamInterface<OutcomeCase>
{
protected:
    std::vector<std::string> Rows() const
    {
        std::vector<std::string> astrRows;
        m_History.ForEachRow("", false, [&astrRows](CHistoryRow& row) {
            astrRows.push_back(row.m_strSerial + " " + CPartOutcome::PartName(row.m_iPart) + " " + row.m_strFromVersion +
                               "->" + row.m_strToVersion + " " + row.m_strResult + " " + row.m_strCause);
        });
        return astrRows;
    }

    CServiceHistory m_History;
};

TEST_P(HistoryOutcomes, WorkflowLeavesTheRowsOfWhatItDid)
{
    const OutcomeCase& c = GetParam();
    // Small images: the rows, not the transfer, are under test.
    StartAll("--handset-bytes 8192 --boot-bytes 0 --lss-bytes 4096 --lss-top-bytes 0 --sensor-bytes 4096 "
             "--sensor-top-bytes 0");
    ASSERT_TRUE(m_History.Open(m_strDir + "/data/history.sqlite3", CServiceHistory::MODE_TOOL)) << m_History.GetProblem();
    m_pControl->SetHistory(&m_History);
    m_Unit.SetHandsetBootAreaPass(true);
    for (int i = 0; i < 3; ++i)
    {
        m_Unit.SetVersion(i, c.apszVersions[i]);
        m_Unit.SetWrittenVersion(i, c.apszWritten[i] ? c.apszWritten[i] : "");
    }
    c.prepare(m_Unit, m_strFirmwareHome + "/firmware/Release/Latest/");

    // Until the workflow has ended, or has read the unit's versions again
    // after its completion or its "up to date" (a second cycle adds no rows).
    size_t uReadsAtUpToDate = 0;
    ASSERT_TRUE(StepUntil(
        [&] {
            const size_t uReads = CountInLog("Handset\n-------\n");
            const bool bDone = m_View.GetInstruction() == UP_TO_DATE ||
                               m_View.GetInstruction().rfind("Programming complete.", 0) == 0;
            if (bDone && uReadsAtUpToDate == 0)
                uReadsAtUpToDate = uReads;
            return m_pControl->IsHalted() || (uReadsAtUpToDate > 0 && uReads > uReadsAtUpToDate);
        },
        20000))
        << Log();
    EXPECT_EQ(c.astrRows, Rows()) << Log();
    // Every visit names the cable the unit answered on.
    m_History.ForEachRow("", false, [](CHistoryRow& row) { EXPECT_EQ("COM3", row.m_strCable); });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryOutcomes,
    ::testing::Values(
        OutcomeCase{"AllThreeUpdated", {"4.00", "2.00", "1.00"}, {"4.20", "2.10", "1.05"}, Nothing,
                    {"SN-HANDSET-0001 Handset 4.00->4.20 updated ", "SN-HANDSET-0001 LSS Module 2.00->2.10 updated ",
                     "SN-HANDSET-0001 Sensor Module 1.00->1.05 updated "}},
        OutcomeCase{"LssModuleRefusesReflashMode", {"4.20", "2.00", "1.00"}, {nullptr, nullptr, nullptr},
                    [](CSimUnit& unit, const std::string&) { unit.SetLssReflashRefused(true); },
                    {"SN-HANDSET-0001 Handset 4.20-> up to date ",
                     "SN-HANDSET-0001 LSS Module 2.00->2.10 not updated LSS Module not in reflash mode",
                     "SN-HANDSET-0001 Sensor Module 1.00->1.05 not updated LSS Module not in reflash mode"}},
        OutcomeCase{"SensorModuleCommsLoss", {"4.00", "2.10", "1.00"}, {"4.20", nullptr, nullptr},
                    [](CSimUnit& unit, const std::string&) { unit.SetSensorCommsLoss(1); },
                    {"SN-HANDSET-0001 Handset 4.00->4.20 updated ", "SN-HANDSET-0001 LSS Module 2.10-> up to date ",
                     "SN-HANDSET-0001 Sensor Module 1.00->1.05 not updated the unit reports a comms loss to it"}},
        OutcomeCase{"RefusedFile", {"4.20", "2.00", "1.05"}, {nullptr, "2.10", nullptr},
                    [](CSimUnit&, const std::string& strLatest) {
                        ASSERT_EQ(0, std::system((": > '" + strLatest + "LSS_2.10.hex'").c_str()));
                    },
                    {"SN-HANDSET-0001 Handset 4.20-> up to date ",
                     "SN-HANDSET-0001 LSS Module 2.00->2.10 not updated LSS Module firmware file LSS_2.10.hex could "
                     "not be used (line 1: not a record)",
                     "SN-HANDSET-0001 Sensor Module 1.05-> up to date "}},
        OutcomeCase{"UpToDate", {"4.20", "2.10", "1.05"}, {nullptr, nullptr, nullptr}, Nothing,
                    {"SN-HANDSET-0001 Handset 4.20-> up to date ", "SN-HANDSET-0001 LSS Module 2.10-> up to date ",
                     "SN-HANDSET-0001 Sensor Module 1.05-> up to date "}},
        OutcomeCase{"VersionReadBackDoesNotMatch", {"4.20", "2.10", "1.00"}, {nullptr, nullptr, nullptr}, Nothing,
                    {"SN-HANDSET-0001 Handset 4.20-> up to date ", "SN-HANDSET-0001 LSS Module 2.10-> up to date ",
                     "SN-HANDSET-0001 Sensor Module 1.00->1.05 failed it reports 1.00, 1.05 was written"}},
        OutcomeCase{"UnitFoundOnlyInItsBootLoader", {"4.20", "2.10", "1.05"}, {"4.20", nullptr, nullptr},
                    [](CSimUnit& unit, const std::string&) {
                        unit.SetStartInBootLoader(true);
                        unit.SetBootLoaderVersion(420);
                    },
                    // The boot loader tells no serial; once written, the unit answers with its own.
                    {" Handset 4.20->4.20 updated ", "SN-HANDSET-0001 Handset 4.20-> up to date ",
                     "SN-HANDSET-0001 LSS Module 2.10-> up to date ", "SN-HANDSET-0001 Sensor Module 1.05-> up to date "}}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.pszName); });

class BenchCable : public CWorkflowFixture
{
protected:
    CServiceHistory m_History;
};

// A workflow bound to one cable of a bench tries that port alone, whatever the
// settings name: its unit's visit is recorded with the bench's name of the
// cable, and its log, when the server cannot take it, is kept under that name.
TEST_F(BenchCable, WorkflowBoundToACableNamesItsVisitAndItsKeptLog)
{
    StartAll("--handset-bytes 8192 --boot-bytes 0 --lss-bytes 4096 --lss-top-bytes 0 --sensor-bytes 4096 "
             "--sensor-top-bytes 0");
    ASSERT_TRUE(m_History.Open(m_strDir + "/data/history.sqlite3", CServiceHistory::MODE_TOOL)) << m_History.GetProblem();
    m_pControl->SetHistory(&m_History);
    // The settings name the unit's terminal as COM3; the bench numbers it 9.
    EXPECT_FALSE(m_pControl->SetCable(0, m_Unit.GetPath()));
    EXPECT_FALSE(m_pControl->SetCable(CPortTable::MAX_NUMBER + 1, m_Unit.GetPath()));
    EXPECT_EQ("", m_pControl->GetCable());
    ASSERT_TRUE(m_pControl->SetCable(9, m_Unit.GetPath()));
    EXPECT_EQ("COM9", m_pControl->GetCable());
    const char* const apszLatest[3] = {"4.20", "2.10", "1.05"};
    for (int i = 0; i < 3; ++i)
        m_Unit.SetVersion(i, apszLatest[i]);
    ASSERT_TRUE(StepUntil([&] { return m_View.GetInstruction() == UP_TO_DATE; }, 20000)) << Log();
    EXPECT_TRUE(LogHas("Port 9 opened\n")) << Log();
    EXPECT_FALSE(LogHas("Port 3 opened\n")) << Log();
    size_t uRows = 0;
    m_History.ForEachRow("", false, [&uRows](CHistoryRow& row) {
        EXPECT_EQ("COM9", row.m_strCable);
        ++uRows;
    });
    EXPECT_EQ(3u, uRows);

    CFirmwareServer& server = m_pControl->GetServer();
    server.SetLocalLogDirectory(m_strDir + "/kept");
    CFtpServerFixture::SetLog(server, &ServerAccount::m_strPassword, "not-the-password");
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(server.StartUploadLog("bench run\n"));
    for (int i = 0; i < 30000 && server.Advance() == CFirmwareServer::OP_PENDING; ++i)
        usleep(1000);
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(server.WasLogStored());
    const std::string strKept = server.GetLocalLogPath();
    ASSERT_GT(strKept.size(), 9u);
    EXPECT_EQ("-COM9.txt", strKept.substr(strKept.size() - 9)) << strKept;
    EXPECT_EQ(std::vector<std::string>{strKept}, CLogFile::List(m_strDir + "/kept"));
}

// A part written to its end is "updated" only once its unit reports the new
// version: a unit swapped for another before its versions were read back
// leaves "written, not confirmed", and no screen called it complete.
TEST_F(HistoryOutcomes, PartWrittenButNotConfirmedIsNeverUpdated)
{
    StartAll("--handset-bytes 8192 --boot-bytes 0 --lss-bytes 4096 --lss-top-bytes 0 --sensor-bytes 4096 "
             "--sensor-top-bytes 0");
    ASSERT_TRUE(m_History.Open(m_strDir + "/data/history.sqlite3", CServiceHistory::MODE_TOOL)) << m_History.GetProblem();
    m_pControl->SetHistory(&m_History);
    m_Unit.SetVersion(0, "4.20");
    m_Unit.SetVersion(1, "2.10");
    m_Unit.SetVersion(2, "1.00");
    // The unit on the cable is another one as soon as the clock is set.
    m_Unit.SetNewUnitOnClock(true);
    bool bCompleteSeen = false;
    ASSERT_TRUE(StepUntil(
        [&] {
            bCompleteSeen = bCompleteSeen || m_View.GetInstruction().find("complete") != std::string::npos;
            return LogHas("not confirmed: another unit is connected");
        },
        20000))
        << Log();
    EXPECT_FALSE(bCompleteSeen) << Log();
    EXPECT_EQ(m_View.GetDetail().rfind("The update of unit SN-HANDSET-0001 was written but not confirmed", 0), 0u)
        << m_View.GetDetail();
    std::vector<std::string> astrRows = Rows();
    ASSERT_GE(astrRows.size(), 3u) << Log();
    astrRows.resize(3);
    EXPECT_EQ(astrRows, (std::vector<std::string>{
                            "SN-HANDSET-0001 Handset 4.20-> up to date ", "SN-HANDSET-0001 LSS Module 2.10-> up to date ",
                            "SN-HANDSET-0001 Sensor Module 1.00->1.05 failed written, not confirmed: another unit was "
                            "connected"}));
    for (const std::string& strRow : Rows())
        EXPECT_EQ(strRow.find(" updated"), std::string::npos) << strRow;
}

// The rows an update leaves when it is not carried out: nobody presses
// CONTINUE (the wait counts down under the progress and its lapse is
// logged), Exit while the offer stands, Exit once the module being written
// when it was asked for has ended.
class HistoryUndone : public HistoryOutcomes
{
protected:
    void Start(const char* pszLss)
    {
        StartAll("--handset-bytes 8192 --boot-bytes 0 --lss-bytes 4096 --lss-top-bytes 0 --sensor-bytes 4096 "
                 "--sensor-top-bytes 0");
        ASSERT_TRUE(m_History.Open(m_strDir + "/data/history.sqlite3", CServiceHistory::MODE_TOOL))
            << m_History.GetProblem();
        m_pControl->SetHistory(&m_History);
        m_Unit.SetVersion(0, "4.20");
        m_Unit.SetVersion(1, pszLss);
        m_Unit.SetVersion(2, "1.00");
    }
};

TEST_F(HistoryUndone, ContinueNeverPressed)
{
    Start("2.10");
    m_Unit.SetContinueAfter(1000, 0);
    ASSERT_TRUE(StepUntil([&] { return m_pControl->GetPhase() == CReflashControl::Phase::WAITING_FOR_CONTINUE; }, 400))
        << Log();
    Step();
    EXPECT_EQ("CONTINUE awaited: 1 min 59 s left, then the update is not started.", m_View.GetDetail());
    ASSERT_TRUE(StepUntil([&] { return m_View.GetDetail().rfind("CONTINUE awaited: 5 s left", 0) == 0; }, 200));
    ASSERT_TRUE(StepUntil([&] { return LogHas("No CONTINUE within 120 s: the update was not started\n"); }, 10))
        << Log();
    EXPECT_EQ("", m_View.GetDetail());
    EXPECT_EQ(Rows(), (std::vector<std::string>{"SN-HANDSET-0001 Handset 4.20-> up to date ",
                                                "SN-HANDSET-0001 LSS Module 2.10-> up to date ",
                                                "SN-HANDSET-0001 Sensor Module 1.00->1.05 not updated offer not taken"}));
}

TEST_F(HistoryUndone, ExitWhileTheOfferStands)
{
    Start("2.10");
    m_Unit.SetContinueAfter(1000, 0);
    ASSERT_TRUE(StepUntil([&] { return m_pControl->GetPhase() == CReflashControl::Phase::WAITING_FOR_CONTINUE; }, 400))
        << Log();
    ASSERT_TRUE(m_pControl->IsExitAllowed());
    m_pControl->Closing();
    EXPECT_EQ(Rows().back(), "SN-HANDSET-0001 Sensor Module 1.00->1.05 not updated offer not taken");
}

TEST_F(HistoryUndone, ExitOnceTheModuleWrittenHasEnded)
{
    Start("2.00");
    ASSERT_TRUE(StepUntil([&] { return m_pControl->GetModuleWritten() == MODULE_SENSOR; }, 20000)) << Log();
    m_pControl->RequestExit();
    ASSERT_TRUE(StepUntil([&] { return m_pControl->IsExitAllowed(); }, 20000)) << Log();
    m_pControl->Closing();
    const std::vector<std::string> astrRows = Rows();
    ASSERT_EQ(astrRows.size(), 3u) << Log();
    EXPECT_EQ(astrRows[1], "SN-HANDSET-0001 LSS Module 2.00->2.10 not updated Exit before it was written");
    EXPECT_EQ(astrRows[2], "SN-HANDSET-0001 Sensor Module 1.00->1.05 failed written, not confirmed: Exit before the "
                           "unit reported its versions");
}

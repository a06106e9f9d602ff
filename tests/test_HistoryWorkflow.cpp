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
        if (c.apszWritten[i])
            m_Unit.SetWrittenVersion(i, c.apszWritten[i]);
    }
    c.prepare(m_Unit, m_strFirmwareHome + "/firmware/Release/Latest/");

    // Until the workflow has ended, or has read the unit's versions again
    // after its update or its "up to date" (a second cycle adds no rows).
    size_t uReadsAtUpToDate = 0;
    ASSERT_TRUE(StepUntil(
        [&] {
            const size_t uReads = CountInLog("Handset\n-------\n");
            if (m_View.GetInstruction() == UP_TO_DATE && uReadsAtUpToDate == 0)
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

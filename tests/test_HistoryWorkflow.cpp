// The workflow's outcomes in the service history: the real controller,
// stepped as the step timer would, against the simulated unit and the real
// FTP server, recording into a real history file. Each case is the unit's
// situation and the rows it must leave.
#include "WorkflowFixture.h"

#include "history/CServiceHistory.h"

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

// The step timing that the performance figures are measured with.
#include "app/CStepTiming.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <unistd.h>

TEST(StepTiming, KeepsLongestAndSlowStepsWithTheirFirstLogLine)
{
    const std::string strPath = ::testing::TempDir() + "steptiming_" + std::to_string(getpid());
    CStepTiming timing;
    EXPECT_FALSE(timing.IsOn());
    EXPECT_FALSE(timing.Write());
    timing.SetPath(strPath);
    ASSERT_TRUE(timing.IsOn());

    timing.Record(1.5, 1, 1000, "");
    timing.Record(250.0, 2, 1000, "Version info available\nmore\n");
    timing.Record(4.9, 5, 100, "Test -> OK00000\n");
    timing.Record(0.2, 7, 5, "OK0\n");
    timing.Record(30.0, 7, 10000, "");

    // The file is there after the first slow step, and holds all of them.
    std::ifstream file(strPath);
    const std::string strText((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(strText,
              "steps 5 total_ms 286.6 longest_ms 250.0 longest_state 2 slow_steps 2\n"
              "intervals_100ms 1 intervals_1000ms 2 other_intervals_ms 10005 intervals_under_100ms 1\n"
              "longest_log Version info available\n"
              "slow 250.0 ms at 0.0 s state 2: Version info available\n"
              "slow 30.0 ms at 0.0 s state 7: \n");
    unlink(strPath.c_str());
}

// A slow step that used little processor time was held up by other work on
// the machine; the file tells the two apart.
TEST(StepTiming, ShowsTheProcessorTimeOfSlowSteps)
{
    CStepTiming timing;
    timing.Record(12.0, 7, 2, "OK5\n", 0.3);
    timing.Record(1.0, 7, 2, "", 6.0);
    const std::string strText = timing.GetText();
    EXPECT_NE(strText.find("slow 12.0 ms at 0.0 s state 7: OK5 (processor 0.3 ms)\n"), std::string::npos) << strText;
    EXPECT_NE(strText.find("processor longest_ms 6.0 steps_of_5_ms_or_more 1\n"), std::string::npos) << strText;
}

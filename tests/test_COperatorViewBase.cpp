// What every operator view does alike, read without a window: the dots of
// the activity, a cause logged once, the log lines of headings, versions and
// messages, and the run log copied byte for byte to the log file.
#include "CRecordingView.h"

#include "output/CLogFile.h"
#include "records/UnitVersions.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

TEST(OperatorViewDots, AdvanceAboutOnceASecondWhateverTheInterval)
{
    struct Case
    {
        float fStepsPerSecond;
        int iCalls;
        std::string strExpected;
    };
    const Case CASES[] = {
        {4.0f, 4, "Searching"},    // a 250 ms step: not yet a second
        {4.0f, 5, "Searching."},   // the fifth call advances
        {4.0f, 10, "Searching.."}, // and the tenth
        {0.5f, 3, "Searching..."}, // slower than a second: every call
        {0.5f, 4, "Searching"},    // after three dots, none again
        {1.0f, 2, "Searching."},   // 1000 ms: every second call
    };
    for (const Case& c : CASES)
    {
        CRecordingView output;
        output.SetActivity("Searching");
        for (int i = 0; i < c.iCalls; ++i)
            output.Tick(c.fStepsPerSecond);
        EXPECT_EQ(output.GetActivity(), c.strExpected) << c.fStepsPerSecond << " x " << c.iCalls;
    }
}

TEST(OperatorViewCause, IsLoggedOnceWhileItStaysAndHidesTheWritingNote)
{
    CRecordingView view;
    view.SetWritingNote("Do not disconnect");
    view.ShowCause("Server: cannot reach");
    view.ShowCause("Server: cannot reach");
    EXPECT_EQ(view.GetDetail(), "Server: cannot reach");
    EXPECT_EQ(view.GetCause(), "Server: cannot reach");
    view.ClearCause();
    EXPECT_EQ(view.GetDetail(), "Do not disconnect");
    view.ShowCause("Server: cannot reach");  // the same cause again, after a clear
    view.SetWritingNote("");
    view.ClearCause();
    EXPECT_EQ(view.GetDetail(), "");
    EXPECT_EQ(view.GetLog(), "Cause: Server: cannot reach\nCause: Server: cannot reach\n");
}

TEST(OperatorViewLog, HeadingsVersionsAndMessagesWriteTheirLines)
{
    CRecordingView view;
    view.SetInstruction("Press CONTINUE");
    view.SetActivity("Programming");
    view.SetHelp("help");
    view.SetChanges("notes");
    view.SetProgress(40);
    view.SetHandsetHeading("Handset ... new version available");
    view.ShowMessage("Please update this program");
    UnitVersions versions;
    std::memset(&versions, 0, sizeof(versions));
    std::memcpy(versions.aModule[MODULE_SENSOR].acSoftware, "1.10", 4);
    std::memcpy(versions.aModule[MODULE_CO2].acSerial, "ABCDEFGHIJKLMNOPQRST", 20);
    view.ShowVersions(&versions);
    EXPECT_EQ(view.GetModule(MODULE_SENSOR).strSoftware, "1.10");
    EXPECT_EQ(view.GetModule(MODULE_CO2).strSerial, "ABCDEFGHIJKLMNOPQRST");
    EXPECT_TRUE(view.GetModule(MODULE_LSS).bShown);
    EXPECT_EQ(view.GetHandsetHeading(), "Handset");
    EXPECT_EQ(view.GetMessages(), std::vector<std::string>{"Please update this program"});
    // Instruction, activity, help, changes and progress never reach the log;
    // the message is logged without a line end, as given.
    EXPECT_EQ(view.GetLog(), "Handset ... new version available\n"
                             "Please update this program"
                             "Handset\n-------\nSoftware Version: \nHardware Version: \nSerial Number: \n"
                             "LSS Module\n----------\nSoftware Version: \nHardware Version: \nSerial Number: \n"
                             "Sensor Module\n-------------\nSoftware Version: 1.10\nHardware Version: \nSerial Number: \n"
                             "CO2 Sensor\n----------\nSoftware Version: \nHardware Version: \n"
                             "Serial Number: ABCDEFGHIJKLMNOPQRST\n");
    view.HideVersions();
    EXPECT_FALSE(view.GetModule(MODULE_LSS).bShown);
}

std::string ReadFile(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The file holds what the log held when it was made and then every text the
// log takes, as a file written with those texts directly does.
TEST(OperatorViewLog, LogFileGetsEveryTextFromItsStart)
{
    char acTemplate[] = "/tmp/vantorix-view-XXXXXX";
    ASSERT_NE(mkdtemp(acTemplate), nullptr);
    const std::string strDir = acTemplate;
    const std::string strText = "f\r\n\x93\xFF";
    {
        CRecordingView view;
        view.AppendLog("before\n");
        CLogFile teed;
        ASSERT_TRUE(teed.Create(strDir + "/teed", "header\n" + view.GetLogText()));
        view.SetLogFile(&teed);
        view.AppendLog(strText);
        view.ShowCause("Unit: no answer");
        view.SetLogFile(nullptr);
        view.AppendLog("after\n");
        EXPECT_EQ(view.GetLogText(), "before\n" + strText + "Cause: Unit: no answer\nafter\n");

        CLogFile direct;
        ASSERT_TRUE(direct.Create(strDir + "/direct", "header\nbefore\n"));
        direct.Append(strText);
        direct.Append("Cause: Unit: no answer\n");
        const std::string strTeed = ReadFile(teed.GetPath());
        EXPECT_NE(strTeed.find("no answer"), std::string::npos);
        EXPECT_EQ(strTeed, ReadFile(direct.GetPath()));
    }
    EXPECT_EQ(0, std::system(("rm -rf '" + strDir + "'").c_str()));
}

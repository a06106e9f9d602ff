// The simulated unit's own side of the exchanges, byte for byte, over a real
// pseudo-terminal: a raw terminal plays the tool.
#include "sim/CSimUnit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace
{
class SimUnitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_strDir = ::testing::TempDir() + "simunit_" + std::to_string(getpid());
        mkdir(m_strDir.c_str(), 0700);
        m_strLink = m_strDir + "/unit";
        ASSERT_TRUE(m_Unit.Open(m_strLink));
        OpenTool();
    }
    void TearDown() override
    {
        CloseTool();
        m_Unit.Close();
        rmdir(m_strDir.c_str());
    }
    void OpenTool()
    {
        m_iTool = open(m_strLink.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(m_iTool, 0);
        struct termios tio;
        ASSERT_EQ(tcgetattr(m_iTool, &tio), 0);
        cfmakeraw(&tio);
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        ASSERT_EQ(tcsetattr(m_iTool, TCSANOW, &tio), 0);
    }
    void CloseTool()
    {
        if (m_iTool >= 0)
            close(m_iTool);
        m_iTool = -1;
    }
    void Send(const std::string& strBytes)
    {
        ASSERT_EQ(write(m_iTool, strBytes.data(), strBytes.size()), ssize_t(strBytes.size()));
    }
    std::string ReadAll()
    {
        std::string strAll;
        char acBuffer[4096];
        ssize_t iRead;
        while ((iRead = read(m_iTool, acBuffer, sizeof(acBuffer))) > 0)
            strAll.append(acBuffer, size_t(iRead));
        return strAll;
    }
    // The tool's command, the unit's turn, the tool's read.
    std::string Exchange(const std::string& strCommand)
    {
        Send(strCommand);
        m_Unit.Service();
        return ReadAll();
    }
    // Waits (for the unit's thread) until iLength bytes came, at most 5 s.
    std::string ReadFor(size_t uLength)
    {
        std::string strAll;
        const auto tDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (strAll.size() < uLength && std::chrono::steady_clock::now() < tDeadline)
        {
            struct pollfd pfd = {m_iTool, POLLIN, 0};
            poll(&pfd, 1, 10);
            strAll += ReadAll();
        }
        return strAll;
    }

    std::string m_strDir;
    std::string m_strLink;
    CSimUnit m_Unit;
    int m_iTool = -1;
};
}

TEST_F(SimUnitTest, ApplicationAndBootLoaderAnswerTheirOwnPings)
{
    EXPECT_EQ(Exchange("**?"), "PING OK\n");
    EXPECT_EQ(Exchange("#PING\n"), "");  // the application knows only "**?"
    EXPECT_EQ(Exchange("**H"), "");      // restarts into the boot loader
    EXPECT_TRUE(m_Unit.IsInBootLoader());
    EXPECT_EQ(Exchange("**?"), "");
    EXPECT_EQ(Exchange("#PING\n"), "PING OK\n");
    // Split over two writes, and two commands in one.
    Send("#PI");
    m_Unit.Service();
    EXPECT_EQ(Exchange("NG\n#PING\n"), "PING OK\nPING OK\n");
    const std::vector<std::string> astrExpected = {"**?", "#PING\n", "**H", "**?", "#PING\n", "#PING\n", "#PING\n"};
    EXPECT_EQ(m_Unit.GetCommands(), astrExpected);
}

TEST_F(SimUnitTest, VersionReplyIsOneFramedTypeSevenPacket)
{
    m_Unit.SetVersion(0, "1.23");
    m_Unit.SetHardware(1, "HW 2.0");
    m_Unit.SetIdentification(2, "SENSOR-ID");
    m_Unit.SetSerial(3, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");  // cut to its 20 bytes, no zero
    m_Unit.SetBattery(9);
    m_Unit.SetSensorCommsLoss(0x01020304);

    const std::string strReply = Exchange("**V");
    ASSERT_EQ(strReply.size(), 1u + 328u);
    EXPECT_EQ(strReply.substr(0, 10), std::string("v<<\x3C\x01\x07\0\0\0\0", 10));
    EXPECT_EQ(strReply.substr(327), ">>");
    const std::string strRecord = strReply.substr(10, 316);
    EXPECT_EQ(strRecord[0], '\x09');
    EXPECT_EQ(strRecord.substr(8, 4), "\x04\x03\x02\x01");
    EXPECT_EQ(strRecord.substr(12, 12), std::string("1.23\0\0\0\0\0\0\0\0", 12));
    EXPECT_EQ(strRecord.substr(88 + 12, 7), std::string("HW 2.0\0", 7));
    EXPECT_EQ(strRecord.substr(164 + 32, 10), std::string("SENSOR-ID\0", 10));
    EXPECT_EQ(strRecord.substr(240 + 56, 20), "ABCDEFGHIJKLMNOPQRST");
    unsigned char ucCheck = 0x3C ^ 0x01 ^ 0x07;
    for (char c : strRecord)
        ucCheck ^= static_cast<unsigned char>(c);
    EXPECT_EQ(static_cast<unsigned char>(strReply[326]), ucCheck);

    // The application answers the other form of the request the same way.
    EXPECT_EQ(Exchange("#VERNOA\n"), strReply);
}

TEST_F(SimUnitTest, VersionReplyWithOtherPacketsAndJunk)
{
    m_Unit.SetExtraPackets(true);
    m_Unit.SetJunkBetweenPackets(true);
    const std::string strReply = Exchange("**V");
    const std::string strSelect("<<\x01\x00\x09\x00\x00\x00\x00\x01\x09>>", 13);  // interface set 1
    const std::string strStatus("<<\x01\x00\x06\x01\x00\x00\x00\x06\x00>>", 13);  // acknowledge
    const std::string strJunk("\x00\x13junk>", 7);
    ASSERT_GE(strReply.size(), 1u + 13 + 7 + 13 + 7);
    EXPECT_EQ(strReply.substr(0, 41), "v" + strSelect + strJunk + strStatus + strJunk);
    EXPECT_EQ(strReply.substr(41, 5), "<<\x3C\x01\x07");
    const std::string strEvent("<<\x09\x00\x02\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x01\x08>>", 21);
    EXPECT_EQ(strReply.substr(41 + 328), strJunk + strEvent);
}

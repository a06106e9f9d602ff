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

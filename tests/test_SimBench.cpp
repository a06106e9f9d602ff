// A bench of simulated units: several at once in one process, each on its
// own pseudo-terminal and thread, each driven by a tool side of its own. What
// one unit is sent, answers or suffers (a cable pulled in the middle of its
// LSS Module) never reaches another.
#include "sim/CSimUnit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
typedef std::chrono::steady_clock Clock;

// The tool's end of one cable: a raw terminal on the unit's link.
class CBenchCable
{
public:
    explicit CBenchCable(const std::string& strLink) : m_strLink(strLink) {}
    ~CBenchCable() { Close(); }
    CBenchCable(const CBenchCable&) = delete;
    CBenchCable& operator=(const CBenchCable&) = delete;

    bool Open()
    {
        Close();
        m_iFd = open(m_strLink.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        struct termios tio;
        if (m_iFd < 0 || tcgetattr(m_iFd, &tio) != 0)
            return false;
        cfmakeraw(&tio);
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        return tcsetattr(m_iFd, TCSANOW, &tio) == 0;
    }
    void Close()
    {
        if (m_iFd >= 0)
            close(m_iFd);
        m_iFd = -1;
    }
    bool Send(const std::string& strBytes)
    {
        return m_iFd >= 0 && write(m_iFd, strBytes.data(), strBytes.size()) == ssize_t(strBytes.size());
    }
    // Collects until uLength bytes came, the line hung up (the cable was
    // pulled: *pbGone) or iMs passed. The time of the first and the last byte
    // go to m_tFirst and m_tLast.
    std::string ReadFor(size_t uLength, int iMs, bool* pbGone)
    {
        std::string strAll;
        *pbGone = false;
        const Clock::time_point tDeadline = Clock::now() + std::chrono::milliseconds(iMs);
        while (strAll.size() < uLength && Clock::now() < tDeadline)
        {
            struct pollfd pfd = {m_iFd, POLLIN, 0};
            poll(&pfd, 1, 10);
            char acBuffer[4096];
            const ssize_t iRead = read(m_iFd, acBuffer, sizeof(acBuffer));
            if (iRead > 0)
            {
                if (strAll.empty())
                    m_tFirst = Clock::now();
                m_tLast = Clock::now();
                strAll.append(acBuffer, size_t(iRead));
            }
            else if ((iRead < 0 && errno != EAGAIN) || (pfd.revents & (POLLHUP | POLLERR)) != 0)
            {
                *pbGone = true;
                break;
            }
        }
        return strAll;
    }
    // After a pull: opens the link again once the unit is plugged back.
    bool Reopen(int iMs)
    {
        Close();
        const Clock::time_point tDeadline = Clock::now() + std::chrono::milliseconds(iMs);
        while (!Open())
        {
            if (Clock::now() >= tDeadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    Clock::time_point m_tFirst;
    Clock::time_point m_tLast;

private:
    std::string m_strLink;
    int m_iFd = -1;
};

// Sub-block n of a page: byte 0 says the page, byte 1 the sub-block, so that
// every page's block differs from every other's.
std::string SubBlock(int iPage, int iSubBlock)
{
    std::string strData(256, '\0');
    strData[0] = char(iPage);
    strData[1] = char(iSubBlock);
    return strData;
}

std::string Hex(int iValue, int iDigits)
{
    std::string strHex(size_t(iDigits), '0');
    for (int i = iDigits - 1; i >= 0; --i, iValue >>= 4)
        strHex[size_t(i)] = "0123456789ABCDEF"[iValue & 0xF];
    return strHex;
}

// One unit's writing as the tool does it: the handshake, a Sensor Module
// page, three LSS Module pages and their ends. A page whose reply is lost to
// a pulled cable is programmed again once the cable is back and the LSS
// Module is in reflash mode again (a unit found again may have been switched
// off meanwhile). Empty when every reply was the one expected; else the first
// that was not.
std::string WriteUnit(CBenchCable* pCable, int* piPulls)
{
    struct Step
    {
        std::string strCommand;
        std::string strReply;
    };
    std::vector<Step> aSteps = {{"**F", "f\r\n"}, {"**R**R", "r\r\nr^^\r\n"}};
    auto addPage = [&aSteps](int iPage) {
        for (int i = 0; i < 16; ++i)
            aSteps.push_back({"**#FB" + Hex(i, 1) + SubBlock(iPage, i), std::string()});
        aSteps.push_back({"**#FT" + Hex(iPage, 4) + "\n", "OK" + Hex(iPage, 4) + "\r\n"});
        aSteps.push_back({"**#FL" + Hex(iPage, 4) + "\n", "OK" + Hex(iPage, 4) + "\r\n"});
    };
    addPage(0x76);
    aSteps.push_back({"**L", "l\r"});
    for (int iPage : {0x4C, 0x4D, 0x4E})
        addPage(iPage);
    aSteps.push_back({"**B", "b\r"});

    for (const Step& step : aSteps)
    {
        // A sub-block's reply carries its checksum: seven bytes, checked by
        // their frame here, by the memory at the end.
        const size_t uLength = step.strReply.empty() ? 7 : step.strReply.size();
        for (int iTry = 0;; ++iTry)
        {
            if (!pCable->Send(step.strCommand))
                return "cannot send " + step.strCommand.substr(0, 9);
            bool bGone = false;
            const std::string strReply = pCable->ReadFor(uLength, 5000, &bGone);
            if (!bGone)
            {
                if (step.strReply.empty() ? strReply.compare(0, 2, "OK") != 0 || strReply.size() != 7
                                          : strReply != step.strReply)
                    return step.strCommand.substr(0, 9) + " answered \"" + strReply + "\"";
                break;
            }
            ++*piPulls;
            if (iTry > 0 || !pCable->Reopen(10000))
                return "cable not back after " + step.strCommand.substr(0, 9);
            bool bGoneAgain = false;
            if (!pCable->Send("**F") || pCable->ReadFor(3, 5000, &bGoneAgain) != "f\r\n")
                return "no reflash mode after the cable came back";
        }
    }
    return std::string();
}

class SimBench : public ::testing::Test
{
protected:
    static constexpr int UNITS = 2;

    void SetUp() override
    {
        m_strDir = ::testing::TempDir() + "simbench_" + std::to_string(getpid());
        mkdir(m_strDir.c_str(), 0700);
        for (int i = 0; i < UNITS; ++i)
        {
            m_astrLinks[i] = m_strDir + "/com" + std::to_string(3 + i);
            ASSERT_TRUE(m_aUnits[i].Open(m_astrLinks[i]));
            m_aUnits[i].SetSerial(0, "VXH-BENCH-" + std::to_string(3 + i));
            m_aUnits[i].SetReplyVariation(false);
            m_aUnits[i].SetReplyDelay(0);
        }
    }
    void TearDown() override
    {
        for (CSimUnit& unit : m_aUnits)
            unit.Close();
        rmdir(m_strDir.c_str());
    }

    std::string m_strDir;
    std::string m_astrLinks[UNITS];
    CSimUnit m_aUnits[UNITS];
};
}

// At the wire's pace, both units answer at the same time: each reply trickles
// out over a third of a second, and the second unit's begins before the first
// unit's ends. Each names its own Handset.
TEST_F(SimBench, TwoUnitsAnswerAtOnceEachWithItsOwnSerial)
{
    CBenchCable aCables[UNITS] = {CBenchCable(m_astrLinks[0]), CBenchCable(m_astrLinks[1])};
    for (int i = 0; i < UNITS; ++i)
    {
        m_aUnits[i].SetPacing(true);
        ASSERT_TRUE(m_aUnits[i].Start());
        ASSERT_TRUE(aCables[i].Open());
    }
    for (CBenchCable& cable : aCables)
        ASSERT_TRUE(cable.Send("**V"));
    std::string astrReplies[UNITS];
    std::thread reader([&]() {
        bool bGone = false;
        astrReplies[1] = aCables[1].ReadFor(329, 5000, &bGone);
    });
    bool bGone = false;
    astrReplies[0] = aCables[0].ReadFor(329, 5000, &bGone);
    reader.join();
    for (int i = 0; i < UNITS; ++i)
    {
        ASSERT_EQ(329u, astrReplies[i].size()) << i;
        EXPECT_NE(std::string::npos, astrReplies[i].find("VXH-BENCH-" + std::to_string(3 + i))) << i;
        EXPECT_EQ(std::string::npos, astrReplies[i].find("VXH-BENCH-" + std::to_string(4 - i))) << i;
        // 329 bytes at 960 a second.
        EXPECT_GE(aCables[i].m_tLast - aCables[i].m_tFirst, std::chrono::milliseconds(250)) << i;
    }
    EXPECT_LT(aCables[1].m_tFirst, aCables[0].m_tLast);
    EXPECT_LT(aCables[0].m_tFirst, aCables[1].m_tLast);
    for (CSimUnit& unit : m_aUnits)
    {
        EXPECT_EQ(std::vector<std::string>{"**V"}, unit.GetCommands());
        unit.Stop();
    }
}

// Both units written at once, one cable pulled once its LSS Module has
// programmed two pages and left out until the other unit is done: that one
// ends exactly as alone, the pulled one resumes on its own cable and ends
// exact as well.
TEST_F(SimBench, ACablePulledInTheLssModuleLeavesTheOtherUnitAsAlone)
{
    m_aUnits[1].InjectCablePullInLss(2, -1);
    CBenchCable aCables[UNITS] = {CBenchCable(m_astrLinks[0]), CBenchCable(m_astrLinks[1])};
    for (int i = 0; i < UNITS; ++i)
    {
        ASSERT_TRUE(m_aUnits[i].Start());
        ASSERT_TRUE(aCables[i].Open());
    }
    std::string astrFaults[UNITS];
    int aiPulls[UNITS] = {0, 0};
    std::thread pulled([&]() { astrFaults[1] = WriteUnit(&aCables[1], &aiPulls[1]); });
    astrFaults[0] = WriteUnit(&aCables[0], &aiPulls[0]);
    // The first unit is done while the second one's cable is still out.
    EXPECT_EQ("", astrFaults[0]);
    EXPECT_EQ(0, aiPulls[0]);
    const Clock::time_point tDeadline = Clock::now() + std::chrono::seconds(10);
    while (m_aUnits[1].IsCablePlugged() && Clock::now() < tDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(m_aUnits[1].IsCablePlugged());
    EXPECT_TRUE(m_aUnits[0].IsCablePlugged());
    ASSERT_TRUE(m_aUnits[1].PlugCable());
    pulled.join();
    EXPECT_EQ("", astrFaults[1]);
    EXPECT_EQ(1, aiPulls[1]);

    for (int i = 0; i < UNITS; ++i)
    {
        m_aUnits[i].Stop();
        EXPECT_EQ(i, m_aUnits[i].GetCablePulls()) << i;
        EXPECT_EQ(0, m_aUnits[i].CountViolations()) << m_aUnits[i].DescribeViolations();
        // Pages 0x4C..0x4E are the LSS Module's blocks 17..19, page 0x76 the
        // Sensor Module's block 0; each holds its own page's data.
        EXPECT_EQ((std::vector<int>{17, 18, 19}), m_aUnits[i].GetWrittenBlocks(1)) << i;
        EXPECT_EQ(std::vector<int>{0}, m_aUnits[i].GetWrittenBlocks(2)) << i;
        const int aiPages[] = {0x4C, 0x4D, 0x4E};
        for (int iBlock = 17; iBlock <= 19; ++iBlock)
        {
            const std::vector<unsigned char> aucBlock = m_aUnits[i].GetBlock(1, iBlock);
            std::string strExpected;
            for (int s = 0; s < 16; ++s)
                strExpected += SubBlock(aiPages[iBlock - 17], s);
            EXPECT_EQ(strExpected, std::string(aucBlock.begin(), aucBlock.end())) << i << " block " << iBlock;
        }
        EXPECT_EQ(1, m_aUnits[i].GetBlockWrites(1, 17)) << i;
    }
    // The unit left alone saw each page programmed once, the pulled one its
    // second LSS page twice (the repeat the unit allows).
    EXPECT_EQ(1, m_aUnits[0].CountCommands("**#FL004D"));
    EXPECT_EQ(2, m_aUnits[1].CountCommands("**#FL004D"));
    EXPECT_EQ(m_aUnits[0].CountCommands("**#FB"), m_aUnits[1].CountCommands("**#FB"));
}

// The engine's reply matching, byte by byte, against a scripted far end on a
// real pseudo-terminal: replies the simulated unit never gives.
#include "CRecordingView.h"
#include "link/CClock.h"
#include "link/CPort.h"
#include "reflash/CReflash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{
const int SCRIPT_PORT_INDEX = 0;

// The far end: reads what the tool wrote, writes what the test says.
class CScriptedUnit
{
public:
    CScriptedUnit()
    {
        m_iMaster = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_iMaster >= 0 && grantpt(m_iMaster) == 0 && unlockpt(m_iMaster) == 0)
        {
            char acName[128] = {0};
            if (ptsname_r(m_iMaster, acName, sizeof(acName)) == 0)
                m_strPath = acName;
        }
    }
    virtual ~CScriptedUnit()
    {
        if (m_iMaster >= 0)
            close(m_iMaster);
    }
    void Write(const std::string& strBytes)
    {
        ASSERT_EQ(static_cast<ssize_t>(strBytes.size()), write(m_iMaster, strBytes.data(), strBytes.size()));
    }
    std::string ReadAll()
    {
        std::string strAll;
        char acBuffer[4096];
        ssize_t iRead;
        while ((iRead = read(m_iMaster, acBuffer, sizeof(acBuffer))) > 0)
            strAll.append(acBuffer, static_cast<size_t>(iRead));
        return strAll;
    }
    const std::string& GetPath() const { return m_strPath; }

private:
    int m_iMaster;
    std::string m_strPath;
};

class ReflashReplyTest : public ::testing::Test
{
protected:
    static const int STEP_MS = 100;

    void SetUp() override
    {
        // Each step is 100 ms on the clock the engine's time-outs run on.
        CClock::SetManual(true);
        ASSERT_FALSE(m_Unit.GetPath().empty());
        m_Port.GetPorts().SetFixed(SCRIPT_PORT_INDEX + 1, m_Unit.GetPath());
        bool bFound = false;
        for (int i = 0; i < 20 && !bFound; ++i)
        {
            bFound = m_Port.FindUnit();
            if (!m_Unit.ReadAll().empty())
                m_Unit.Write("PING OK\n");
        }
        ASSERT_TRUE(bFound);
        ASSERT_TRUE(m_Port.Reopen());
        m_Unit.ReadAll();
        m_pReflash.reset(new CReflash());
        // Block 2 holds data: its first sub-block XORs to 0x2A.
        flash_data& image = m_pReflash->GetImage();
        image.Clear();
        std::memset(image.m_aaucBlock[2], 0x11, IMAGE_BLOCK_SIZE);
        image.m_aaucBlock[2][0] = 0x2A;
        image.MarkBlocks();
    }
    void TearDown() override
    {
        m_Port.Close();
        CClock::SetManual(false);
    }

    // The far end answers, the tool takes one step; what the tool wrote in it.
    std::string Step(const std::string& strReply = std::string())
    {
        if (!strReply.empty())
            m_Unit.Write(strReply);
        CClock::Advance(m_iStepMs);
        m_bFinished = m_pReflash->TransferStep(m_Port, &m_View, &m_bLinkUp);
        return m_Unit.ReadAll();
    }

    int m_iStepMs = STEP_MS;
    CScriptedUnit m_Unit;
    CPort m_Port;
    CRecordingView m_View;
    std::unique_ptr<CReflash> m_pReflash;
    bool m_bLinkUp = true;
    bool m_bFinished = false;
};

std::string SubBlockData(unsigned char ucFirst)
{
    std::string str(256, static_cast<char>(0x11));
    str[0] = static_cast<char>(ucFirst);
    return str;
}
}

TEST_F(ReflashReplyTest, HandsetRepliesAreMatchedByteForByte)
{
    m_pReflash->ResetProgress();
    m_pReflash->AddHandsetShare();
    m_pReflash->RequestVersion(m_Port, &m_View);
    EXPECT_EQ("#VERNOA\n", m_Unit.ReadAll());

    // Noise in front of the answer is dropped; the answer itself is taken on
    // the next step. One call then sends the progress and the first announcement.
    EXPECT_EQ("", Step("\x01zzB00000123\n"));
    EXPECT_EQ("#PC00\n#FB0\n", Step());
    EXPECT_EQ(3, m_pReflash->GetDroppedBytes());
    EXPECT_NE(std::string::npos, m_View.GetLog().find("Req Version B00000123 - reflash App code\n#FB0"));

    // The wrong sub-block acknowledged: the one due is announced again.
    EXPECT_EQ("#FB0\n", Step("OK1\n"));
    EXPECT_NE(std::string::npos, m_View.GetLog().find("OK1\nsub-block command fail - resending\n"));
    // "ok" is not a reply: its bytes are dropped until fewer than a reply's
    // length remain; the next reply waits one step behind the rest of them.
    EXPECT_EQ("", Step("ok0\n"));
    EXPECT_EQ("", Step("OK0\n"));
    EXPECT_EQ(SubBlockData(0x2A), Step());
    // A wrong checksum: the same sub-block is announced again.
    const unsigned char ucSum = 0x2A ^ 0x11;   // 255 bytes of 0x11 XOR to 0x11
    char acSum[8];
    std::snprintf(acSum, sizeof(acSum), "OK%02x\n", ucSum ^ 1);
    EXPECT_EQ("#FB0\n", Step(acSum));
    EXPECT_NE(std::string::npos, m_View.GetLog().find("sub-block CKSUM fail - resending\n"));
    EXPECT_EQ(SubBlockData(0x2A), Step("OK0\n"));
    std::snprintf(acSum, sizeof(acSum), "OK%02x\n", ucSum);
    EXPECT_EQ("#FB1\n", Step(acSum));

    // A reply whose line end is wrong is ignored until the time-out resends.
    EXPECT_EQ("", Step("OK1\r"));
    std::string strSent;
    for (int i = 0; i < 9 && strSent.empty(); ++i)
        strSent = Step();
    EXPECT_EQ("#FB1\n", strSent);
    EXPECT_NE(std::string::npos, m_View.GetLog().find("comport_state_Block_Blk_SubBlock_cmd timeout - resending\n"));
    EXPECT_TRUE(m_bLinkUp);
}

// A reply that comes after the time-out has resent its command runs into the
// answer to the resend: it is no answer of the state (wrong length), and the
// answer behind it is kept, not thrown away with it.
TEST_F(ReflashReplyTest, LateReplyDoesNotSwallowTheAnswerBehindIt)
{
    m_pReflash->RequestVersion(m_Port, &m_View);
    m_Unit.ReadAll();
    EXPECT_EQ("#PC00\n#FB0\n", Step("B00000123\n"));
    EXPECT_EQ(SubBlockData(0x2A), Step("OK0\n"));
    std::string strSent;
    for (int i = 0; i < 12 && strSent.empty(); ++i)
        strSent = Step();
    ASSERT_EQ("#FB0\n", strSent);
    // The late checksum of the data, then the acknowledgement of the announcement.
    EXPECT_EQ("", Step("OK3B\nOK0\n"));
    EXPECT_EQ("", Step());
    EXPECT_EQ(SubBlockData(0x2A), Step());
    EXPECT_EQ(std::string::npos, m_View.GetLog().find("SubBlock_cmd timeout"));
}

TEST_F(ReflashReplyTest, HandsetFlashConfirmationAndAddressMismatch)
{
    m_pReflash->RequestVersion(m_Port, &m_View);
    m_Unit.ReadAll();
    Step("B00000123\n");
    // Sixteen sub-blocks, answered correctly.
    const unsigned char ucSum0 = 0x2A ^ 0x11;
    for (int i = 0; i < 16; ++i)
    {
        char acReply[8];
        std::snprintf(acReply, sizeof(acReply), "OK%X\n", i);
        Step(acReply);
        std::snprintf(acReply, sizeof(acReply), "OK%02X\n", i == 0 ? ucSum0 : 0x00);
        const std::string strNext = Step(acReply);
        if (i < 15)
            ASSERT_EQ(std::string("#FB") + "0123456789ABCDEF"[i + 1] + "\n", strNext);
        else
            ASSERT_EQ("#FCHK\n", strNext);
    }
    // Block checksum: the word 2A 11 11 11 (little-endian) XOR 1023 words 0x11111111.
    EXPECT_EQ("#FL0002\n", Step("OK0000003b\n"));
    EXPECT_NE(std::string::npos, m_View.GetLog().find("0x0000003B TX Chk ... OK\n#FL0002"));
    // The unit asks to confirm: the flash command again; another address: cancel.
    EXPECT_EQ("#FL0002\n", Step("OK0002\n"));
    EXPECT_EQ("#FLFFFF\n", Step("OK0005\n"));
    EXPECT_NE(std::string::npos, m_View.GetLog().find("comport_state_Block_Blk_Flash timeout - address mismatch\n"));
    EXPECT_EQ("#FL0002\n", Step("OKFFFF\n"));
    // Written: no block is left, so the end command goes out and the step reports it.
    EXPECT_EQ("#FEND\n", Step("OK\n"));
    EXPECT_TRUE(m_bFinished);
    EXPECT_EQ(comport_state_Reboot, m_pReflash->GetEngineState());
}

TEST_F(ReflashReplyTest, ModuleRepliesAndPages)
{
    m_pReflash->ResetProgress();
    m_pReflash->AddLssShare();
    m_pReflash->StartLssModule(m_Port, &m_View);
    EXPECT_EQ("**#P00\n**#FB0" + SubBlockData(0x2A), m_Unit.ReadAll());
    // The sub-block digit is checked before the checksum.
    EXPECT_EQ("**#FB0" + SubBlockData(0x2A), Step("OK13B\r\n"));
    EXPECT_NE(std::string::npos, m_View.GetLog().find("sub-block command fail - resending\n"));
    EXPECT_EQ("**#FB1" + SubBlockData(0x11), Step("OK03B\r\n"));
    for (int i = 1; i < 16; ++i)
    {
        char acReply[16];
        std::snprintf(acReply, sizeof(acReply), "OK%X00\r\n", i);
        const std::string strNext = Step(acReply);
        if (i < 15)
            ASSERT_EQ(std::string("**#FB") + "0123456789ABCDEF"[i + 1] + std::string(256, static_cast<char>(0x11)), strNext);
        else
            ASSERT_EQ("**#FC", strNext);
    }
    // Block 2 of the LSS Module goes to page 61.
    EXPECT_EQ("**#FT003D\n", Step("OK0000003B\r\n"));
    EXPECT_EQ("**#FT003D\n", Step("OK003C\r\n"));
    EXPECT_NE(std::string::npos, m_View.GetLog().find("OK003C\r\nFail, Resending\n"));
    EXPECT_EQ("**#FL003D\n", Step("OK003D\r\n"));
    // Programming a page may take up to 30 steps before it is asked again.
    std::string strSent;
    int iSteps = 0;
    while (strSent.empty() && iSteps < 40)
    {
        strSent = Step();
        ++iSteps;
    }
    EXPECT_EQ(30, iSteps);
    EXPECT_EQ("**#FL003D\n", strSent);
    EXPECT_EQ("**#P00\n**B", Step("OK003D\r\n"));
    EXPECT_TRUE(m_bFinished);
    // The unit's answer after the end is logged and the engine goes idle.
    EXPECT_EQ("", Step("b\r"));
    EXPECT_FALSE(m_bFinished);
    EXPECT_EQ(comport_state_Idle, m_pReflash->GetEngineState());
    EXPECT_NE(std::string::npos, m_View.GetLog().find("Rebooting Main Unit\nb\r"));
}

TEST_F(ReflashReplyTest, ModuleChecksumTimeOutRestartsTheModule)
{
    m_pReflash->StartSensorModule(m_Port, &m_View);
    m_Unit.ReadAll();
    for (int i = 0; i < 16; ++i)
    {
        char acReply[16];
        std::snprintf(acReply, sizeof(acReply), "OK%X%02X\r\n", i, i == 0 ? (0x2A ^ 0x11) : 0);
        Step(acReply);
    }
    std::string strSent;
    for (int i = 0; i < 10 && strSent.empty(); ++i)
        strSent = Step();
    EXPECT_NE(std::string::npos, m_View.GetLog().find("comport_state_Block_LSS_Blk_ChkSum timeout\nStart SM >>>\n"));
    EXPECT_EQ("**#P00\n**#FB0" + SubBlockData(0x2A), strSent);
}

TEST_F(ReflashReplyTest, LostLinkClearsTheFlagAndKeepsTheState)
{
    m_pReflash->StartSensorModule(m_Port, &m_View);
    m_Unit.ReadAll();
    // 300 reads in a row without a byte count as a lost link.
    for (int i = 0; i < 300 && m_bLinkUp; ++i)
        Step();
    EXPECT_FALSE(m_bLinkUp);
    EXPECT_EQ(comport_state_Block_LSS_Blk_SubBlock_snd, m_pReflash->GetEngineState());
}

TEST_F(ReflashReplyTest, VersionRequestRepeatedAfterTenSilentSteps)
{
    m_pReflash->RequestVersion(m_Port, &m_View);
    m_Unit.ReadAll();
    // An "O" is no start of the Handset's answer: it is dropped like any noise.
    EXPECT_EQ("", Step("OK00000001\n"));
    for (int i = 2; i <= 9; ++i)
        ASSERT_EQ("", Step()) << "step " << i;
    EXPECT_EQ("#VERNOA\n", Step());
    EXPECT_NE(std::string::npos, m_View.GetLog().find("comport_state_Block_init timeout\nStart VR >>>\nReq Version "));
    EXPECT_EQ(comport_state_Block_init, m_pReflash->GetEngineState());
    // A Handset in its boot area answers "A": blocks 124-127 only, none of which holds data.
    EXPECT_EQ("#FEND\n", Step("A00000123\n"));
    EXPECT_TRUE(m_bFinished);
    EXPECT_NE(std::string::npos, m_View.GetLog().find("Req Version A00000123 - reflash Boot code\nRebooting Handset\n"));
}

// Stepped every 5 ms, as the module programming steps step it while a
// transfer runs, the engine acts on a reply in the step it arrives and still
// waits 0.9 s for a missing one before it resends.
TEST_F(ReflashReplyTest, TimeOutHoldsInTimeAtTheTransferStepRate)
{
    m_iStepMs = 5;
    m_pReflash->StartLssModule(m_Port, &m_View);
    m_Unit.ReadAll();
    EXPECT_EQ("**#FB1" + std::string(256, static_cast<char>(0x11)), Step("OK03B\r\n"));
    int iSteps = 0;
    std::string strSent;
    while (strSent.empty() && iSteps < 1000)
    {
        strSent = Step();
        ++iSteps;
    }
    // More than 900 ms: the 181st step of 5 ms.
    EXPECT_EQ(181, iSteps);
    EXPECT_EQ("**#FB1" + std::string(256, static_cast<char>(0x11)), strSent);
    EXPECT_NE(std::string::npos, m_View.GetLog().find("comport_state_Block_LSS_Blk_SubBlock_snd timeout\n"));
}

// Every resend path of the reflash engine, through the simulated unit: one
// reply of one kind of command is lost or spoiled; the engine must send the
// right command again, carry on, and leave the unit's memory equal to the image.
#include "TransferFixture.h"

namespace
{
const int MAX_STEPS = 20000;
const int LINK_TEST_STEPS = 80;

struct ResendCase
{
    const char* pszName;
    int iModule;            // IMAGE_MODULE_..., or -1 for the link test
    const char* pszPrefix;  // the kind of command whose reply is spoiled (as the unit logs it)
    int iHow;               // CSimDevice::SPOIL_LOST, SPOIL_DROPPED, or the reply character changed
    const char* pszLog;     // what the engine logs about it
    const char* pszResend;  // the start of the next command after the spoiled one; nullptr: the same command
};

// Progress commands carry no protocol step; they are skipped when looking for the resend.
bool IsProgress(const std::string& strCommand)
{
    return strCommand.compare(0, 3, "#PC") == 0 || strCommand.compare(0, 4, "**#P") == 0;
}

void PrintTo(const ResendCase& c, std::ostream* pStream)
{
    *pStream << c.pszName;
}
}

class ReflashResendTest : public CTransferFixture, public ::testing::WithParamInterface<ResendCase>
{
};

TEST_P(ReflashResendTest, ResendsTheRightCommandAndEndsWithTheImage)
{
    const ResendCase& c = GetParam();
    const std::set<int> setImage = {0, 1};
    if (c.iModule >= 0)
        LoadBlocks(c.iModule, setImage);
    if (c.iModule == IMAGE_MODULE_HANDSET)
        EnterBootLoader();
    m_Unit.ClearCommands();
    m_Unit.InjectSpoiledReply(c.pszPrefix, c.iHow);

    if (c.iModule < 0)
    {
        m_pReflash->StartLinkTest(m_Port, &m_View);
        Run(LINK_TEST_STEPS);
        int iGood = 0;
        int iBad = 0;
        m_pReflash->GetLinkTestCounts(&iGood, &iBad);
        EXPECT_GT(iGood, 20) << "the link test did not carry on";
    }
    else
    {
        if (c.iModule == IMAGE_MODULE_HANDSET)
            m_pReflash->RequestVersion(m_Port, &m_View);
        else if (c.iModule == IMAGE_MODULE_LSS)
            m_pReflash->StartLssModule(m_Port, &m_View);
        else
            m_pReflash->StartSensorModule(m_Port, &m_View);
        ASSERT_GT(Run(MAX_STEPS), 0) << "the transfer did not end";
        m_Unit.Service();
        ExpectMemory(c.iModule, setImage);
    }

    const std::string strSpoiled = m_Unit.GetSpoiledCommand();
    ASSERT_FALSE(strSpoiled.empty()) << "no reply was spoiled";
    EXPECT_NE(std::string::npos, m_View.GetLog().find(c.pszLog)) << m_View.GetLog();
    // A spoiled reply is answered at once, not only by the time-out after it.
    if (c.iHow >= 0)
    {
        EXPECT_EQ(std::string::npos, m_View.GetLog().find("timeout")) << m_View.GetLog();
    }
    // The next protocol command after the spoiled one is the resend.
    const std::vector<std::string> astrCommands = m_Unit.GetCommands();
    const auto itSpoiled = std::find(astrCommands.begin(), astrCommands.end(), strSpoiled);
    ASSERT_NE(itSpoiled, astrCommands.end());
    auto itNext = itSpoiled + 1;
    while (itNext != astrCommands.end() && IsProgress(*itNext))
        ++itNext;
    ASSERT_NE(itNext, astrCommands.end()) << "nothing was sent after " << strSpoiled;
    const std::string strResend = c.pszResend ? c.pszResend : strSpoiled;
    EXPECT_EQ(itNext->substr(0, strResend.size()), strResend) << "after " << strSpoiled;
}

// The boot loader's answer to an announcement is only ever lost with the
// announcement itself: had it acted on it, it would take the resent
// announcement for the awaited data. Reply characters that are changed: the
// first checksum digit of "OK" cc "\n" (2) and of "OK" xxxxxxxx (2), the page's
// low digit of "OK" xx pp "\r\n" (5), the packet digit of the link test reply (2).
INSTANTIATE_TEST_SUITE_P(
    Paths, ReflashResendTest,
    ::testing::Values(
        ResendCase{"HandsetAnnouncementLost", IMAGE_MODULE_HANDSET, "#FB", CSimDevice::SPOIL_DROPPED,
                   "comport_state_Block_Blk_SubBlock_cmd timeout - resending\n", nullptr},
        ResendCase{"HandsetSubBlockDataLost", IMAGE_MODULE_HANDSET, "<256", CSimDevice::SPOIL_LOST,
                   "comport_state_Block_Blk_SubBlock_snd timeout - resending\n", "#FB0\n"},
        ResendCase{"HandsetSubBlockChecksumWrong", IMAGE_MODULE_HANDSET, "<256", 2,
                   "sub-block CKSUM fail - resending\n", "#FB0\n"},
        ResendCase{"HandsetBlockChecksumLost", IMAGE_MODULE_HANDSET, "#FCHK", CSimDevice::SPOIL_LOST,
                   "comport_state_Block_Blk_ChkSum timeout - resending\n", nullptr},
        ResendCase{"HandsetBlockChecksumWrong", IMAGE_MODULE_HANDSET, "#FCHK", 2, " ... Fail, Resending\n",
                   "#FB0\n"},
        ResendCase{"HandsetFlashLost", IMAGE_MODULE_HANDSET, "#FL00", CSimDevice::SPOIL_LOST,
                   "comport_state_Block_Blk_Flash timeout - resending\n", nullptr},
        ResendCase{"ModuleSubBlockLost", IMAGE_MODULE_LSS, "**#FB", CSimDevice::SPOIL_LOST,
                   "comport_state_Block_LSS_Blk_SubBlock_snd timeout\n", nullptr},
        ResendCase{"ModuleSubBlockChecksumWrong", IMAGE_MODULE_SENSOR, "**#FB", 3,
                   "sub-block checksum fail - resending\n", nullptr},
        ResendCase{"ModuleTransferLost", IMAGE_MODULE_LSS, "**#FT", CSimDevice::SPOIL_LOST,
                   "comport_state_Block_LSS_Blk_Block timeout\nResending\n", nullptr},
        ResendCase{"ModuleTransferWrongPage", IMAGE_MODULE_SENSOR, "**#FT", 5, "Fail, Resending\n", nullptr},
        ResendCase{"ModulePageChecksumWrong", IMAGE_MODULE_LSS, "**#FC", 2, " Fail, Resending \n", "**#FB0"},
        ResendCase{"ModulePageChecksumLost", IMAGE_MODULE_SENSOR, "**#FC", CSimDevice::SPOIL_LOST,
                   "comport_state_Block_LSS_Blk_ChkSum timeout\n", "**#FB0"},
        ResendCase{"ModuleFlashLost", IMAGE_MODULE_LSS, "**#FL", CSimDevice::SPOIL_LOST,
                   "comport_state_Block_LSS_Blk_Flash timeout\nResending\n", nullptr},
        ResendCase{"ModuleFlashWrongPage", IMAGE_MODULE_SENSOR, "**#FL", 5, "Fail, Resending\n", nullptr},
        ResendCase{"LinkTestWrongDigit", -1, "**#FS", 2, "TEST command fail - resending\n", nullptr},
        ResendCase{"LinkTestAnswerLost", -1, "**#FS", CSimDevice::SPOIL_LOST,
                   "comport_state_Block_LSS_Blk_SubBlock_Test_snd timeout\n", nullptr}),
    [](const ::testing::TestParamInfo<ResendCase>& info) { return std::string(info.param.pszName); });

// The reflash engine against the simulated unit over a real pseudo-terminal.
#include "TransferFixture.h"

#include "reflash/HexDigits.h"

#include <algorithm>
#include <cstring>

namespace
{
const int MAX_STEPS = 20000;

int CountOf(const std::string& strText, const std::string& strPart)
{
    int iCount = 0;
    for (size_t u = strText.find(strPart); u != std::string::npos; u = strText.find(strPart, u + 1))
        ++iCount;
    return iCount;
}

// The commands that start with strPrefix, in order.
std::vector<std::string> Commands(const std::vector<std::string>& astrCommands, const std::string& strPrefix)
{
    std::vector<std::string> astrFound;
    for (const std::string& str : astrCommands)
        if (str.compare(0, strPrefix.size(), strPrefix) == 0)
            astrFound.push_back(str);
    return astrFound;
}

// Sub-block numbers of the announcements in order, and how many of them
// repeat the one before (a resend). A resend must name the sub-block that was
// due; anything else must be the next sub-block or the start of a block.
int CheckAnnouncements(const std::vector<std::string>& astrAnnounce, size_t uDigit)
{
    int iResends = 0;
    int iPrevious = -1;
    for (const std::string& str : astrAnnounce)
    {
        const int i = ParseHex(str, static_cast<int>(uDigit), 1);
        if (i == iPrevious)
            ++iResends;
        else
            EXPECT_TRUE(i == 0 || i == iPrevious + 1) << "announcement " << str << " after " << iPrevious;
        iPrevious = i;
    }
    return iResends;
}
}

class ReflashTransferTest : public CTransferFixture
{
};

// All three parts in the order the workflow programs them, with the overall
// progress spanning them: 9 + 60 + 128 = 197.
TEST_F(ReflashTransferTest, WholeUnitSensorLssHandset)
{
    m_pReflash->ResetProgress();
    m_pReflash->AddSensorShare();
    m_pReflash->AddLssShare();
    m_pReflash->AddHandsetShare();

    const std::set<int> setSensor = {0, 1, 2, 20};
    LoadBlocks(IMAGE_MODULE_SENSOR, setSensor, 1);
    m_pReflash->StartSensorModule(m_Port, &m_View);
    ASSERT_GT(Run(MAX_STEPS), 0);
    m_Unit.Service();
    ExpectMemory(IMAGE_MODULE_SENSOR, setSensor);
    EXPECT_EQ(0, m_View.GetLog().find("Start SM >>>\n**#FB0Data -> "));
    EXPECT_NE(std::string::npos, m_View.GetLog().find("Sending SM reflash\n"));
    // Pages: blocks 0-7 go to 118 onwards, block 20 to 126.
    EXPECT_EQ((std::vector<std::string>{"**#FT0076\n", "**#FT0077\n", "**#FT0078\n", "**#FT007E\n"}),
              Commands(m_Unit.GetCommands(), "**#FT"));
    // The figure lags one block: it is sent before the finished block is counted.
    EXPECT_EQ((std::vector<std::string>{"**#P00\n", "**#P00\n", "**#P01\n", "**#P02\n", "**#P03\n"}),
              Commands(m_Unit.GetCommands(), "**#P"));

    m_Unit.ClearCommands();
    const std::set<int> setLss = {0, 1, 58, 127};
    LoadBlocks(IMAGE_MODULE_LSS, setLss, 2);
    m_pReflash->StartLssModule(m_Port, &m_View);
    ASSERT_GT(Run(MAX_STEPS), 0);
    m_Unit.Service();
    ExpectMemory(IMAGE_MODULE_LSS, setLss);
    EXPECT_NE(std::string::npos, m_View.GetLog().find("Start LSS >>>\n"));
    EXPECT_NE(std::string::npos, m_View.GetLog().find("Rebooting Main Unit\n"));
    EXPECT_EQ((std::vector<std::string>{"**#FT003B\n", "**#FT003C\n", "**#FT0075\n", "**#FT007F\n"}),
              Commands(m_Unit.GetCommands(), "**#FT"));
    // 9 finished: the LSS Module starts at 9 x 100 / 197 = 4.6 percent.
    EXPECT_EQ("**#P05\n", Commands(m_Unit.GetCommands(), "**#P").front());

    m_Unit.ClearCommands();
    EnterBootLoader();
    const std::set<int> setHandset = {0, 1, 2, 3, 64, 123, 125};
    LoadBlocks(IMAGE_MODULE_HANDSET, setHandset, 3);
    m_pReflash->RequestVersion(m_Port, &m_View);
    ASSERT_GT(Run(MAX_STEPS), 0);
    m_Unit.Service();
    // The application area only: the boot area's block 125 waits for an "A".
    ExpectMemory(IMAGE_MODULE_HANDSET, {0, 1, 2, 3, 64, 123});
    const std::vector<std::string> astrProgress = Commands(m_Unit.GetCommands(), "#PC");
    ASSERT_EQ(6u, astrProgress.size());
    EXPECT_EQ("#PC23\n", astrProgress.front());   // 69 x 100 / 197 = 35 percent
    EXPECT_EQ("#FEND\n", m_Unit.GetCommands().back());
    const std::string strLog = m_View.GetLog();
    EXPECT_NE(std::string::npos, strLog.find("Start VR >>>\nReq Version B"));
    EXPECT_NE(std::string::npos, strLog.find(" - reflash App code\n#FB0"));
    EXPECT_NE(std::string::npos, strLog.find(" TX Chk ... OK\n#FL0040"));
    EXPECT_NE(std::string::npos, strLog.find("Rebooting Handset\n"));
    EXPECT_EQ(100, m_View.GetProgress());
    EXPECT_TRUE(m_bLinkUp);
    EXPECT_EQ(0, m_pReflash->GetDroppedBytes());
}

// The overall progress across all parts, sampled after every step and
// between the parts: it never falls back, never passes its total, and each
// finished part leaves exactly its weight behind. The figures sent to the
// unit never pass 100 percent either.
TEST_F(ReflashTransferTest, ProgressSpansThePartsWithoutCountingOneTwice)
{
    m_pReflash->ResetProgress();
    m_pReflash->AddSensorShare();
    m_pReflash->AddLssShare();
    m_pReflash->AddHandsetShare();
    m_Unit.SetHandsetBootAreaPass(true);

    double dLast = 0.0;
    auto Sample = [&](const std::string& strWhere) {
        double dDone = -1.0;
        double dTotal = -1.0;
        m_pReflash->GetProgressUnits(&dDone, &dTotal);
        EXPECT_EQ(197.0, dTotal) << strWhere;
        EXPECT_LE(dDone, dTotal) << strWhere;
        EXPECT_GE(dDone, dLast) << strWhere;
        dLast = dDone;
        return dDone;
    };
    auto RunSampled = [&](const std::string& strPart) {
        for (int i = 1; i <= MAX_STEPS; ++i)
        {
            m_Unit.Service();
            CClock::Advance(STEP_MS);
            const bool bDone = m_pReflash->TransferStep(m_Port, &m_View, &m_bLinkUp);
            Sample(strPart + " step " + std::to_string(i));
            if (bDone)
                return true;
        }
        return false;
    };
    struct Part
    {
        const char* pszName;
        int iModule;
        std::set<int> setBlocks;
        double dDoneAfter;   // 9 + 60 + 124 + 4
    };
    const Part aParts[] = {
        {"Sensor Module", IMAGE_MODULE_SENSOR, {0, 1, 2, 20}, 9.0},
        {"LSS Module", IMAGE_MODULE_LSS, {0, 1, 58, 127}, 69.0},
        {"Handset application", IMAGE_MODULE_HANDSET, {0, 1, 64, 123, 125}, 193.0},
        {"Handset boot area", IMAGE_MODULE_HANDSET, {0, 1, 64, 123, 125}, 197.0},
    };
    for (const Part& part : aParts)
    {
        SCOPED_TRACE(part.pszName);
        if (part.dDoneAfter != 197.0)
            LoadBlocks(part.iModule, part.setBlocks, 4);
        if (part.iModule == IMAGE_MODULE_SENSOR)
            m_pReflash->StartSensorModule(m_Port, &m_View);
        else if (part.iModule == IMAGE_MODULE_LSS)
            m_pReflash->StartLssModule(m_Port, &m_View);
        else
        {
            if (part.dDoneAfter != 197.0)
                EnterBootLoader();
            ASSERT_TRUE(m_Unit.IsInBootLoader());
            m_pReflash->RequestVersion(m_Port, &m_View);
        }
        Sample("start");
        ASSERT_TRUE(RunSampled(part.pszName));
        EXPECT_DOUBLE_EQ(part.dDoneAfter, Sample("end"));
        m_Unit.Service();
        // The part's end as the unit reports it, before the next part starts.
        for (int i = 0; i < 3; ++i)
        {
            CClock::Advance(STEP_MS);
            m_pReflash->TransferStep(m_Port, &m_View, &m_bLinkUp);
            m_Unit.Service();
        }
        EXPECT_DOUBLE_EQ(part.dDoneAfter, Sample("after the end"));
    }
    m_Unit.Service();
    for (const char* pszPrefix : {"**#P", "#PC"})
    {
        int iLastPercent = 0;
        for (const std::string& str : Commands(m_Unit.GetCommands(), pszPrefix))
        {
            const int iPercent = ParseHex(str, static_cast<int>(std::strlen(pszPrefix)), 2);
            EXPECT_LE(iPercent, 100) << str;
            EXPECT_GE(iPercent, iLastPercent) << str;
            iLastPercent = iPercent;
        }
    }
}

// A Handset that answers "A" gets only its boot area, blocks 124-127.
TEST_F(ReflashTransferTest, HandsetBootAreaAfterApplication)
{
    m_Unit.SetHandsetBootAreaPass(true);
    EnterBootLoader();
    const std::set<int> setImage = {5, 124, 126};
    LoadBlocks(IMAGE_MODULE_HANDSET, setImage);
    m_pReflash->RequestVersion(m_Port, &m_View);
    ASSERT_GT(Run(MAX_STEPS), 0);
    m_Unit.Service();
    ExpectMemory(IMAGE_MODULE_HANDSET, {5});

    // Back in its boot loader, the Handset now asks for its boot area.
    ASSERT_TRUE(m_Unit.IsInBootLoader());
    m_pReflash->RequestVersion(m_Port, &m_View);
    ASSERT_GT(Run(MAX_STEPS), 0);
    m_Unit.Service();
    ExpectMemory(IMAGE_MODULE_HANDSET, setImage);
    EXPECT_NE(std::string::npos, m_View.GetLog().find(" - reflash Boot code\n"));
    EXPECT_EQ(1, CountOf(m_View.GetLog(), " - reflash App code\n"));
}

// Which blocks a module gets: empty blocks are never sent, and a block 7
// (Sensor Module) or 58 (LSS Module) that was sent hides the range behind it.
struct SkipCase
{
    int iModule;
    std::set<int> setImage;
    std::set<int> setSent;
    std::vector<std::string> astrTransfers;   // the page commands, in order
    bool bMemory;                             // the unit's memory can show the blocks
};

class ReflashSkipTest : public CTransferFixture, public ::testing::WithParamInterface<SkipCase>
{
};

TEST_P(ReflashSkipTest, SendsExactlyTheDueBlocks)
{
    const SkipCase& c = GetParam();
    // The loader refuses files for the skipped blocks; the skip guards the
    // unit's boot loaders on its own all the same.
    PlaceBlocks(c.setImage);
    m_Unit.ClearCommands();
    if (c.iModule == IMAGE_MODULE_SENSOR)
        m_pReflash->StartSensorModule(m_Port, &m_View);
    else
        m_pReflash->StartLssModule(m_Port, &m_View);
    ASSERT_GT(Run(MAX_STEPS), 0);
    m_Unit.Service();
    EXPECT_EQ(c.astrTransfers, Commands(m_Unit.GetCommands(), "**#FT"));
    EXPECT_EQ(static_cast<int>(c.setSent.size()), CountCommands("**#FC"));
    if (c.bMemory)
        ExpectMemory(c.iModule, c.setSent);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, ReflashSkipTest,
    ::testing::Values(
        SkipCase{IMAGE_MODULE_SENSOR, {0, 7, 8, 12, 19, 20}, {0, 7, 20},
                 {"**#FT0076\n", "**#FT007D\n", "**#FT007E\n"}, true},
        // Block 7 empty: the blocks behind it have no page of their own (block
        // 8 would go to block 20's page 126): the loader refuses such a file,
        // and the engine never sends them either.
        SkipCase{IMAGE_MODULE_SENSOR, {0, 6, 8, 19, 20}, {0, 6, 20}, {"**#FT0076\n", "**#FT007C\n", "**#FT007E\n"}, true},
        // Beyond block 20 nothing belongs to the Sensor Module.
        SkipCase{IMAGE_MODULE_SENSOR, {3, 21, 40}, {3}, {"**#FT0079\n"}, true},
        SkipCase{IMAGE_MODULE_LSS, {0, 58, 59, 100, 126, 127}, {0, 58, 127},
                 {"**#FT003B\n", "**#FT0075\n", "**#FT007F\n"}, true},
        SkipCase{IMAGE_MODULE_LSS, {1, 57, 59, 126, 127}, {1, 57, 127}, {"**#FT003C\n", "**#FT0074\n", "**#FT007F\n"}, true},
        // Block 7 hides nothing on the LSS Module.
        SkipCase{IMAGE_MODULE_LSS, {7, 8, 9}, {7, 8, 9}, {"**#FT0042\n", "**#FT0043\n", "**#FT0044\n"}, true}));

// Faults on the line: every transfer still ends with exactly the image.
enum Fault
{
    FAULT_CORRUPT_SUB_BLOCKS,
    FAULT_CORRUPT_BLOCK,
    FAULT_GARBAGE,
    FAULT_DROPPED_REPLIES
};

struct FaultCase
{
    int iModule;
    Fault eFault;
    int iCount;
};

class ReflashFaultTest : public CTransferFixture, public ::testing::WithParamInterface<FaultCase>
{
};

TEST_P(ReflashFaultTest, EndsWithExactlyTheImage)
{
    const FaultCase& c = GetParam();
    const std::set<int> setImage =
        c.iModule == IMAGE_MODULE_SENSOR ? std::set<int>{0, 1, 2, 20} : std::set<int>{0, 1, 2, 9};
    LoadBlocks(c.iModule, setImage);
    if (c.iModule == IMAGE_MODULE_HANDSET)
        EnterBootLoader();
    m_Unit.ClearCommands();
    switch (c.eFault)
    {
    case FAULT_CORRUPT_SUB_BLOCKS: m_Unit.InjectCorruptSubBlocks(c.iCount); break;
    case FAULT_CORRUPT_BLOCK: m_Unit.InjectCorruptBlockBuffer(c.iCount); break;
    case FAULT_GARBAGE: m_Unit.InjectGarbage(c.iCount); break;
    case FAULT_DROPPED_REPLIES: m_Unit.InjectDroppedReplies(c.iCount); break;
    }
    if (c.iModule == IMAGE_MODULE_HANDSET)
        m_pReflash->RequestVersion(m_Port, &m_View);
    else if (c.iModule == IMAGE_MODULE_LSS)
        m_pReflash->StartLssModule(m_Port, &m_View);
    else
        m_pReflash->StartSensorModule(m_Port, &m_View);
    ASSERT_GT(Run(MAX_STEPS), 0);
    m_Unit.Service();
    ExpectMemory(c.iModule, setImage);

    const std::string strLog = m_View.GetLog();
    const bool bHandset = c.iModule == IMAGE_MODULE_HANDSET;
    const std::vector<std::string> astrAnnounce = Commands(m_Unit.GetCommands(), bHandset ? "#FB" : "**#FB");
    switch (c.eFault)
    {
    case FAULT_CORRUPT_SUB_BLOCKS:
        // Each bad sub-block is announced again with its own number.
        EXPECT_EQ(c.iCount, CountOf(strLog, bHandset ? "sub-block CKSUM fail - resending\n"
                                                      : "sub-block checksum fail - resending\n"));
        EXPECT_EQ(c.iCount, CheckAnnouncements(astrAnnounce, bHandset ? 3 : 5));
        break;
    case FAULT_CORRUPT_BLOCK:
        // A bad block is sent again whole: 16 more sub-blocks per fault, and
        // the same progress figure again.
        EXPECT_EQ(c.iCount, CountOf(strLog, bHandset ? " ... Fail, Resending\n" : " Fail, Resending \n"));
        EXPECT_EQ(16 * (static_cast<int>(setImage.size()) + c.iCount), static_cast<int>(astrAnnounce.size()));
        EXPECT_EQ(0, CheckAnnouncements(astrAnnounce, bHandset ? 3 : 5));
        if (bHandset)
        {
            const std::vector<std::string> astrProgress = Commands(m_Unit.GetCommands(), "#PC");
            ASSERT_GE(astrProgress.size(), 2u);
            EXPECT_EQ(astrProgress[0], astrProgress[1]);
        }
        break;
    case FAULT_GARBAGE:
        EXPECT_GT(m_pReflash->GetDroppedBytes(), 0);
        EXPECT_EQ(0, CheckAnnouncements(astrAnnounce, bHandset ? 3 : 5));
        break;
    case FAULT_DROPPED_REPLIES:
        EXPECT_GE(CountOf(strLog, "timeout"), c.iCount);
        break;
    }
    EXPECT_TRUE(m_bLinkUp);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReflashFaultTest,
    ::testing::Values(FaultCase{IMAGE_MODULE_HANDSET, FAULT_CORRUPT_SUB_BLOCKS, 3},
                      FaultCase{IMAGE_MODULE_HANDSET, FAULT_CORRUPT_BLOCK, 1},
                      FaultCase{IMAGE_MODULE_HANDSET, FAULT_GARBAGE, 40},
                      FaultCase{IMAGE_MODULE_HANDSET, FAULT_DROPPED_REPLIES, 6},
                      FaultCase{IMAGE_MODULE_LSS, FAULT_CORRUPT_SUB_BLOCKS, 3},
                      FaultCase{IMAGE_MODULE_LSS, FAULT_CORRUPT_BLOCK, 1},
                      FaultCase{IMAGE_MODULE_LSS, FAULT_GARBAGE, 40},
                      FaultCase{IMAGE_MODULE_LSS, FAULT_DROPPED_REPLIES, 6},
                      FaultCase{IMAGE_MODULE_SENSOR, FAULT_CORRUPT_SUB_BLOCKS, 3},
                      FaultCase{IMAGE_MODULE_SENSOR, FAULT_CORRUPT_BLOCK, 1},
                      FaultCase{IMAGE_MODULE_SENSOR, FAULT_GARBAGE, 40},
                      FaultCase{IMAGE_MODULE_SENSOR, FAULT_DROPPED_REPLIES, 6}));

// A block resent after a checksum mismatch is searched for without the skip,
// so the same block goes again; the skip follows it once it is written.
TEST_F(ReflashTransferTest, ResentSkipBlockGoesAgainAndThenHidesTheRangeBehindIt)
{
    PlaceBlocks({58, 60, 127});
    m_Unit.InjectCorruptBlockBuffer(1);   // hits the first block sent, block 58
    m_pReflash->StartLssModule(m_Port, &m_View);
    ASSERT_GT(Run(MAX_STEPS), 0);
    m_Unit.Service();
    EXPECT_EQ(1, CountOf(m_View.GetLog(), " Fail, Resending \n"));
    EXPECT_EQ(3, CountCommands("**#FC"));
    ExpectMemory(IMAGE_MODULE_LSS, {58, 127});
}

TEST_F(ReflashTransferTest, LinkTestCountsGoodAndBadAnswers)
{
    m_Unit.InjectCorruptSubBlocks(3);
    const size_t uBefore = m_Unit.GetReceivedBytes().size();
    m_pReflash->StartLinkTest(m_Port, &m_View);
    m_Unit.Service();
    for (int i = 0; i < 60; ++i)
    {
        EXPECT_FALSE(m_pReflash->TransferStep(m_Port, &m_View, &m_bLinkUp));
        m_Unit.Service();
    }
    // "**#FS0" and at once the bytes 0, 1, ..., 255.
    std::string strPacket = "**#FS0";
    for (int i = 0; i < 256; ++i)
        strPacket += static_cast<char>(i);
    EXPECT_EQ(uBefore, m_Unit.GetReceivedBytes().find(strPacket));
    int iGood = -1;
    int iBad = -1;
    m_pReflash->GetLinkTestCounts(&iGood, &iBad);
    EXPECT_EQ(3, iBad);
    EXPECT_EQ(m_Unit.GetLinkTestPackets(), iGood + iBad + 1);   // one packet still unanswered
    EXPECT_GT(iGood, 15);
    EXPECT_EQ(3, CountOf(m_View.GetLog(), "TEST data fail - resending\n"));
    EXPECT_EQ(0, m_View.GetLog().find("Start Test >>>\n**#FS0Test -> "));
}

// Nothing to send: the end command goes out at once.
TEST_F(ReflashTransferTest, EmptyImages)
{
    // Handset: in the step that receives the version answer.
    EnterBootLoader();
    m_Unit.ClearCommands();
    m_pReflash->GetImage().Clear();
    m_pReflash->RequestVersion(m_Port, &m_View);
    EXPECT_EQ(1, Run(5));
    m_Unit.Service();
    EXPECT_EQ((std::vector<std::string>{"#VERNOA\n", "#FEND\n"}), m_Unit.GetCommands());

    // LSS Module: the start sends "**B"; the unit's answer is logged and the engine goes idle.
    m_Unit.ClearCommands();
    m_pReflash->StartLssModule(m_Port, &m_View);
    EXPECT_EQ(comport_state_Reboot, m_pReflash->GetEngineState());
    EXPECT_EQ(-1, Run(5));
    EXPECT_EQ(comport_state_Idle, m_pReflash->GetEngineState());
    EXPECT_EQ("**#P", m_Unit.GetCommands().front().substr(0, 4));
    EXPECT_EQ("**B", m_Unit.GetCommands().back());

    // Sensor Module whose end command is never answered: "*TIMEOUT*" after 50 steps.
    m_Unit.InjectDroppedReplies(1);
    m_pReflash->StartSensorModule(m_Port, &m_View);
    EXPECT_EQ(50, Run(100));
    EXPECT_EQ(comport_state_Idle, m_pReflash->GetEngineState());
    EXPECT_NE(std::string::npos, m_View.GetLog().find("Sending SM reflash\n*TIMEOUT*\n"));
}

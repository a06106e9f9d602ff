// Every block a module file may hold reaches the unit on a page of its own:
// whole module images, loaded from srec_cat files, written to the simulated
// unit, whose memory (kept by page, from the unit's side) must then equal the
// image block for block.
#include "TransferFixture.h"
#include "reflash/CBlockMap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace
{
const int MAX_STEPS = 400000;

std::vector<std::string> PageCommands(const std::vector<std::string>& astrCommands)
{
    std::vector<std::string> astrPages;
    for (const std::string& strCommand : astrCommands)
        if (strCommand.compare(0, 5, "**#FT") == 0)
            astrPages.push_back(strCommand);
    return astrPages;
}
}

class BlockPageTest : public CTransferFixture
{
};

TEST_F(BlockPageTest, EveryModuleBlockGoesToItsOwnPage)
{
    struct Module
    {
        int iModule;
        std::set<int> setBlocks;
    };
    std::set<int> setLss = {127};
    for (int i = 0; i <= 58; ++i)
        setLss.insert(i);
    const Module aModules[] = {
        {IMAGE_MODULE_SENSOR, {0, 1, 2, 3, 4, 5, 6, 7, 20}},
        {IMAGE_MODULE_LSS, setLss},
    };
    for (const Module& m : aModules)
    {
        SCOPED_TRACE("module " + std::to_string(m.iModule));
        m_Unit.ClearCommands();
        LoadBlocks(m.iModule, m.setBlocks, static_cast<unsigned int>(m.iModule + 5));
        if (m.iModule == IMAGE_MODULE_SENSOR)
            m_pReflash->StartSensorModule(m_Port, &m_View);
        else
            m_pReflash->StartLssModule(m_Port, &m_View);
        ASSERT_GT(Run(MAX_STEPS), 0);
        m_Unit.Service();
        ExpectMemory(m.iModule, m.setBlocks);
        // One page command per block, no page named twice.
        const std::vector<std::string> astrPages = PageCommands(m_Unit.GetCommands());
        EXPECT_EQ(m.setBlocks.size(), astrPages.size());
        EXPECT_EQ(astrPages.size(), std::set<std::string>(astrPages.begin(), astrPages.end()).size());
        for (int iBlock : m.setBlocks)
        {
            char acCommand[16];
            std::snprintf(acCommand, sizeof(acCommand), "**#FT00%02X\n", CBlockMap::Of(m.iModule).PageOfBlock(iBlock));
            EXPECT_NE(astrPages.end(), std::find(astrPages.begin(), astrPages.end(), acCommand)) << "block " << iBlock;
        }
    }
}

// The Handset's blocks are their own page numbers; its two areas together
// hold all 128.
TEST_F(BlockPageTest, EveryHandsetBlockIsWritten)
{
    m_Unit.SetHandsetBootAreaPass(true);
    EnterBootLoader();
    std::set<int> setBlocks;
    for (int i = 0; i < IMAGE_BLOCK_COUNT; ++i)
        setBlocks.insert(i);
    LoadBlocks(IMAGE_MODULE_HANDSET, setBlocks, 9);
    m_pReflash->RequestVersion(m_Port, &m_View);
    ASSERT_GT(Run(MAX_STEPS), 0);
    m_Unit.Service();
    std::set<int> setApplication;
    for (int i = 0; i <= 123; ++i)
        setApplication.insert(i);
    ExpectMemory(IMAGE_MODULE_HANDSET, setApplication);
    // Back in its boot loader, the Handset asks for its boot area.
    ASSERT_TRUE(m_Unit.IsInBootLoader());
    m_pReflash->RequestVersion(m_Port, &m_View);
    ASSERT_GT(Run(MAX_STEPS), 0);
    m_Unit.Service();
    ExpectMemory(IMAGE_MODULE_HANDSET, setBlocks);
}

// Files laid out for the page rule, as makers write them: the unit's pages end
// up holding exactly the blocks the block selection sends, on the pages the
// rule names, and nothing of what is left out.
TEST_F(BlockPageTest, FilesLaidOutForThePageRuleReachExactlyTheirPages)
{
    enum Maker
    {
        SREC_CAT,
        SREC_CAT_FILLED,
        OBJCOPY_ELF
    };
    struct Case
    {
        int iModule;
        Maker eMaker;
        std::vector<int> aiBlocks;
        std::vector<CHexFiles::Part> aExtra;
        std::set<int> setSent;
        std::vector<std::string> astrPages;
    };
    const std::vector<unsigned char> aucSixteen = CHexFiles::RandomBytes(16, 77);
    const Case aCases[] = {
        {IMAGE_MODULE_SENSOR, SREC_CAT, {0, 7, 9, 20}, {}, {0, 7, 20}, {"**#FT0076\n", "**#FT007D\n", "**#FT007E\n"}},
        {IMAGE_MODULE_SENSOR, SREC_CAT_FILLED, {0, 7, 9, 20}, {}, {0, 7, 20}, {"**#FT0076\n", "**#FT007D\n", "**#FT007E\n"}},
        {IMAGE_MODULE_LSS, OBJCOPY_ELF, {0, 58, 60, 127}, {}, {0, 58, 127}, {"**#FT003B\n", "**#FT0075\n", "**#FT007F\n"}},
        {IMAGE_MODULE_HANDSET, SREC_CAT, {0, 5}, {{0x1D080000, aucSixteen}}, {0, 5}, {}},
    };
    for (const Case& c : aCases)
    {
        SCOPED_TRACE("module " + std::to_string(c.iModule) + " maker " + std::to_string(c.eMaker));
        const unsigned long ulOrigin = c.iModule == IMAGE_MODULE_SENSOR ? 0 : 0x1D000000;
        std::vector<CHexFiles::Part> aParts;
        for (int iBlock : c.aiBlocks)
            aParts.push_back({ulOrigin + static_cast<unsigned long>(iBlock) * IMAGE_BLOCK_SIZE,
                              CHexFiles::RandomBytes(IMAGE_BLOCK_SIZE, static_cast<unsigned int>(iBlock + 40))});
        aParts.insert(aParts.end(), c.aExtra.begin(), c.aExtra.end());
        const std::string strHex = c.eMaker == OBJCOPY_ELF      ? m_Files.MakeElfHex(aParts)
                                   : c.eMaker == SREC_CAT_FILLED ? m_Files.MakeHexParts(aParts, "0 0x15000")
                                                                 : m_Files.MakeHexParts(aParts);
        ASSERT_FALSE(strHex.empty());
        m_pReflash.reset(new CReflash());
        ASSERT_TRUE(m_pReflash->LoadImage(c.iModule, reinterpret_cast<const unsigned char*>(strHex.data()),
                                          static_cast<long>(strHex.size())))
            << m_pReflash->GetImage().DescribeProblem();
        EXPECT_NE("", m_pReflash->GetImage().DescribeLeftOut());
        m_Unit.ClearCommands();
        if (c.iModule == IMAGE_MODULE_SENSOR)
            m_pReflash->StartSensorModule(m_Port, &m_View);
        else if (c.iModule == IMAGE_MODULE_LSS)
            m_pReflash->StartLssModule(m_Port, &m_View);
        else
        {
            EnterBootLoader();
            m_pReflash->RequestVersion(m_Port, &m_View);
        }
        ASSERT_GT(Run(MAX_STEPS), 0);
        m_Unit.Service();
        // The unit's memory, kept by page from its own side, holds the blocks
        // sent, each equal to the file's bytes, and nothing else.
        ExpectMemory(c.iModule, c.setSent);
        const std::vector<unsigned char> aucMemory = m_Unit.GetMemory(c.iModule);
        for (const CHexFiles::Part& part : aParts)
        {
            const long long llOffset = static_cast<long long>(part.ulAddress) - static_cast<long long>(ulOrigin);
            if (llOffset >= 0 && llOffset < IMAGE_SIZE && c.setSent.count(static_cast<int>(llOffset / IMAGE_BLOCK_SIZE)))
            {
                EXPECT_EQ(0, std::memcmp(&aucMemory[static_cast<size_t>(llOffset)], part.aucData.data(), part.aucData.size()));
            }
        }
        if (!c.astrPages.empty())
        {
            EXPECT_EQ(c.astrPages, PageCommands(m_Unit.GetCommands()));
        }
    }
}

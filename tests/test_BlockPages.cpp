// Every block a module file may hold reaches the unit on a page of its own:
// whole module images, loaded from srec_cat files, written to the simulated
// unit, whose memory (kept by page, from the unit's side) must then equal the
// image block for block.
#include "TransferFixture.h"

#include <algorithm>
#include <cstdio>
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
            std::snprintf(acCommand, sizeof(acCommand), "**#FT00%02X\n", flash_data::PageOfBlock(m.iModule, iBlock));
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

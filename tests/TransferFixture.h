#ifndef VANTORIX_TESTS_TRANSFERFIXTURE_H
#define VANTORIX_TESTS_TRANSFERFIXTURE_H

// The reflash engine against the simulated unit over a real pseudo-terminal,
// stepped as the step timer steps it: the unit is serviced, then the tool takes
// one step.
#include "HexFiles.h"
#include "CRecordingView.h"
#include "link/CClock.h"
#include "link/CPort.h"
#include "reflash/CReflash.h"

#include "CSimUnit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CTransferFixture : public ::testing::Test
{
protected:
    static const int TEST_PORT_INDEX = 0;   // the unit sits on COM1

    // The engine's time-outs run on the clock: the tests step it by hand, as
    // the module programming steps stepped it every 100 ms.
    static const int STEP_MS = 100;

    void SetUp() override
    {
        CClock::SetManual(m_bManualClock);
        ASSERT_FALSE(m_Files.GetDir().empty());
        ASSERT_TRUE(m_Unit.Open(m_Files.GetDir() + "/com1"));
        m_Port.GetPorts().SetFixed(TEST_PORT_INDEX + 1, m_Unit.GetPath());
        bool bFound = false;
        for (int i = 0; i < 40 && !bFound; ++i)
        {
            bFound = m_Port.FindUnit();
            m_Unit.Service();
        }
        ASSERT_TRUE(bFound);
        ASSERT_TRUE(m_Port.Reopen());
        PrepareUnit();
        m_pReflash.reset(new CReflash());
    }

    void TearDown() override
    {
        // The unit refused nothing the engine sent.
        EXPECT_EQ(0, m_Unit.CountViolations()) << m_Unit.DescribeViolations();
        m_Port.Close();
        m_Unit.Close();
        CClock::SetManual(false);
    }

    // Builds the module's image from a HEX file that srec_cat writes with
    // random data in the given blocks and nothing elsewhere.
    void LoadBlocks(int iModule, const std::set<int>& setBlocks, unsigned int uSeed = 1)
    {
        ASSERT_FALSE(setBlocks.empty());
        const unsigned long ulLinear = iModule == IMAGE_MODULE_SENSOR ? 0 : 0x1D000000;
        std::vector<CHexFiles::Part> aParts;
        for (int iBlock : setBlocks)
            aParts.push_back({ulLinear + static_cast<unsigned long>(iBlock) * IMAGE_BLOCK_SIZE,
                              CHexFiles::RandomBytes(IMAGE_BLOCK_SIZE, uSeed * 1000 + iBlock)});
        const std::string strHex = m_Files.MakeHexParts(aParts);
        ASSERT_FALSE(strHex.empty());
        const std::vector<std::string> astrLines = CHexFiles::SplitLines(strHex);
        size_t uNext = 0;
        flash_data& image = m_pReflash->GetImage();
        ASSERT_TRUE(image.Load(iModule, [&]() { return uNext < astrLines.size() ? astrLines[uNext++] : std::string(); }))
            << image.DescribeProblem();
        for (int i = 0; i < IMAGE_BLOCK_COUNT; ++i)
            ASSERT_EQ(setBlocks.count(i) ? -1 : 0, image.m_aiHasData[i]) << "block " << i;
    }

    // Puts random data straight into the given blocks of the image: images
    // the loader refuses, for the engine's own guards.
    void PlaceBlocks(const std::set<int>& setBlocks, unsigned int uSeed = 1)
    {
        flash_data& image = m_pReflash->GetImage();
        image.Clear();
        for (int iBlock : setBlocks)
        {
            const std::vector<unsigned char> aucData = CHexFiles::RandomBytes(IMAGE_BLOCK_SIZE, uSeed * 1000 + iBlock);
            std::memcpy(image.m_aaucBlock[iBlock], aucData.data(), aucData.size());
        }
        image.MarkBlocks();
    }

    // Services the unit, then steps the engine, until the engine reports the
    // image done; the number of steps, or -1 when iMaxSteps pass first.
    int Run(int iMaxSteps)
    {
        for (int i = 1; i <= iMaxSteps; ++i)
        {
            m_Unit.Service();
            CClock::Advance(STEP_MS);
            if (m_pReflash->TransferStep(m_Port, &m_View, &m_bLinkUp))
                return i;
        }
        return -1;
    }

    // The unit's memory of the module holds exactly the image's blocks in
    // setBlocks and nothing anywhere else.
    void ExpectMemory(int iModule, const std::set<int>& setBlocks)
    {
        const std::vector<unsigned char> aucMemory = m_Unit.GetMemory(iModule);
        ASSERT_EQ(static_cast<size_t>(IMAGE_SIZE), aucMemory.size());
        const flash_data& image = m_pReflash->GetImage();
        for (int i = 0; i < IMAGE_BLOCK_COUNT; ++i)
        {
            const unsigned char* pucUnit = &aucMemory[static_cast<size_t>(i) * IMAGE_BLOCK_SIZE];
            if (setBlocks.count(i))
                EXPECT_EQ(0, std::memcmp(pucUnit, image.m_aaucBlock[i], IMAGE_BLOCK_SIZE)) << "block " << i;
            else
                EXPECT_TRUE(flash_data::IsEmptyBlock(pucUnit)) << "block " << i << " written";
        }
        const std::vector<int> aiWritten = m_Unit.GetWrittenBlocks(iModule);
        EXPECT_EQ(std::vector<int>(setBlocks.begin(), setBlocks.end()), aiWritten);
    }

    // The unit as the workflow leaves it before programming: the LSS Module in
    // reflash mode ("**F") and CONTINUE pressed on the Handset ("**R" answered
    // with "r^^"); the unit takes no block command before.
    void PrepareUnit()
    {
        m_Port.Send("**F");
        m_Unit.Service();
        for (int i = 0; i < 10 && m_Unit.GetPageRequests() < 2; ++i)
        {
            m_Port.Send("**R");
            m_Unit.Service();
        }
        char acDiscard[64];
        while (m_Port.Read(acDiscard, sizeof(acDiscard)) > 0)
        {
        }
        m_Unit.ClearCommands();
    }

    // The Handset's boot loader takes over, as after "**H".
    void EnterBootLoader()
    {
        m_Port.Send("**H");
        m_Unit.Service();
        ASSERT_TRUE(m_Unit.IsInBootLoader());
    }

    int CountCommands(const std::string& strPrefix) const { return m_Unit.CountCommands(strPrefix); }

    CHexFiles m_Files;
    CSimUnit m_Unit;
    CPort m_Port;
    CRecordingView m_View;
    std::unique_ptr<CReflash> m_pReflash;
    bool m_bLinkUp = true;
    // The benchmark runs on the real clock from the start: the line channel
    // counts its empty reads on the clock, so the clock must not jump under it.
    bool m_bManualClock = true;
};

#endif

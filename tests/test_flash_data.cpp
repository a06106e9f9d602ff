// The firmware image loader and the hexadecimal field helpers.
#include "reflash/HexDigits.h"
#include "reflash/flash_data.h"
#include "HexFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
// One Intel HEX record with a correct checksum.
std::string Record(int iType, unsigned int uAddress, const std::vector<unsigned char>& aucData)
{
    char acField[8];
    unsigned int uSum = static_cast<unsigned int>(aucData.size()) + (uAddress >> 8) + (uAddress & 0xFF)
                        + static_cast<unsigned int>(iType);
    std::snprintf(acField, sizeof(acField), ":%02X", static_cast<unsigned int>(aucData.size()));
    std::string strLine = acField;
    std::snprintf(acField, sizeof(acField), "%04X%02X", uAddress & 0xFFFF, iType);
    strLine += acField;
    for (unsigned char uc : aucData)
    {
        std::snprintf(acField, sizeof(acField), "%02X", uc);
        strLine += acField;
        uSum += uc;
    }
    std::snprintf(acField, sizeof(acField), "%02X", (0x100 - (uSum & 0xFF)) & 0xFF);
    return strLine + acField;
}

std::string Extended(unsigned int uUpper)
{
    return Record(4, 0, {static_cast<unsigned char>(uUpper >> 8), static_cast<unsigned char>(uUpper)});
}

// The image is large: keep it off the stack.
std::unique_ptr<flash_data> LoadLines(int iModule, const std::vector<std::string>& astrLines)
{
    std::unique_ptr<flash_data> pImage(new flash_data());
    size_t uNext = 0;
    pImage->Load(iModule, [&]() { return uNext < astrLines.size() ? astrLines[uNext++] : std::string(); });
    return pImage;
}

const unsigned char* ImageByte(const flash_data& image, long lOffset)
{
    return &image.m_aaucBlock[lOffset / IMAGE_BLOCK_SIZE][lOffset % IMAGE_BLOCK_SIZE];
}

std::vector<int> FlaggedBlocks(const flash_data& image)
{
    std::vector<int> aiBlocks;
    for (int i = 0; i < IMAGE_BLOCK_COUNT; ++i)
        if (image.m_aiHasData[i] != 0)
        {
            EXPECT_EQ(-1, image.m_aiHasData[i]) << "block " << i;
            aiBlocks.push_back(i);
        }
    return aiBlocks;
}
}

TEST(HexDigitsTest, ParseHexReadsDigitsAndCountsOthersAsZero)
{
    struct Case
    {
        const char* pcText;
        int iStart;
        int iCount;
        int iExpected;
    };
    const Case aCases[] = {
        {"OK3A\n", 2, 2, 0x3A},
        {"ok3a", 2, 2, 0x3A},           // lower case digits are digits too
        {"1D00", 0, 4, 0x1D00},
        {"OKG7", 2, 2, 0x07},           // "G" is no digit: counts as 0
        {"OK\r\n", 2, 2, 0x00},
        {"OK5", 2, 2, 0x50},            // past the end reads as 0, never out of bounds
        {"", 0, 8, 0},
        {"A", -1, 2, 0x0A},
        {"DEADBEEF", 0, 8, static_cast<int>(0xDEADBEEFu)},
        {"123456789", 0, 9, 0x12345678}, // at most eight digits
        {":10000000", 1, 2, 0x10},
    };
    for (const Case& c : aCases)
        EXPECT_EQ(c.iExpected, ParseHex(c.pcText, c.iStart, c.iCount)) << c.pcText << " @" << c.iStart;
}

TEST(HexDigitsTest, HexDigitWritesLowNibbleUpperCase)
{
    EXPECT_EQ('0', HexDigit(0));
    EXPECT_EQ('9', HexDigit(9));
    EXPECT_EQ('A', HexDigit(10));
    EXPECT_EQ('F', HexDigit(15));
    EXPECT_EQ('0', HexDigit(16));
    EXPECT_EQ('B', HexDigit(0x7B));
    EXPECT_EQ('F', HexDigit(-1));
}

// Files written by real tools load into exactly the bytes of their binary input.
struct ToolCase
{
    CHexFiles::Tool eTool;
    int iModule;
    unsigned long ulLinear;   // where the tool places the binary
    long lOffset;             // where it must land in the image
    size_t uSize;
};

class FlashDataToolTest : public ::testing::TestWithParam<ToolCase>
{
};

TEST_P(FlashDataToolTest, LoadsExactlyTheBinaryInput)
{
    const ToolCase& c = GetParam();
    CHexFiles files;
    const std::vector<unsigned char> aucData = CHexFiles::RandomBytes(c.uSize, static_cast<unsigned int>(c.lOffset + c.uSize));
    const std::string strHex = files.MakeHex(aucData, c.ulLinear, c.eTool);
    ASSERT_FALSE(strHex.empty());

    const std::vector<std::string> astrLines = CHexFiles::SplitLines(strHex);
    std::unique_ptr<flash_data> pImage(new flash_data());
    size_t uNext = 0;
    EXPECT_TRUE(pImage->Load(c.iModule, [&]() { return uNext < astrLines.size() ? astrLines[uNext++] : std::string(); }))
        << pImage->DescribeProblem();

    std::vector<unsigned char> aucExpected(static_cast<size_t>(IMAGE_SIZE), 0xFF);
    std::memcpy(&aucExpected[static_cast<size_t>(c.lOffset)], aucData.data(), aucData.size());
    EXPECT_EQ(0, std::memcmp(aucExpected.data(), pImage->m_aaucBlock, aucExpected.size()));

    std::vector<int> aiExpected;
    for (int i = 0; i < IMAGE_BLOCK_COUNT; ++i)
    {
        const long lStart = static_cast<long>(i) * IMAGE_BLOCK_SIZE;
        if (lStart < c.lOffset + static_cast<long>(c.uSize) && lStart + IMAGE_BLOCK_SIZE > c.lOffset)
            aiExpected.push_back(i);
    }
    EXPECT_EQ(aiExpected, FlaggedBlocks(*pImage));
}

INSTANTIATE_TEST_SUITE_P(
    RealTools, FlashDataToolTest,
    ::testing::Values(
        // Handset application area, crossing several 64 KB bases.
        ToolCase{CHexFiles::TOOL_SREC_CAT, IMAGE_MODULE_HANDSET, 0x1D000000, 0, 0x1A000},
        ToolCase{CHexFiles::TOOL_OBJCOPY, IMAGE_MODULE_HANDSET, 0x1D000000, 0, 0x1A000},
        // Handset boot area: the last four blocks, up to the image's last byte.
        ToolCase{CHexFiles::TOOL_SREC_CAT, IMAGE_MODULE_HANDSET, 0x1D07C000, 0x7C000, 0x4000},
        // LSS Module, unaligned start and end (partial blocks hold data).
        ToolCase{CHexFiles::TOOL_OBJCOPY, IMAGE_MODULE_LSS, 0x1D02F801, 0x2F801, 0x9123},
        ToolCase{CHexFiles::TOOL_SREC_CAT, IMAGE_MODULE_LSS, 0x1D07F000, 0x7F000, 0x1000},
        // Sensor Module at linear address 0: blocks 0-7, and its top block 20
        // above the first 64 KB.
        ToolCase{CHexFiles::TOOL_SREC_CAT, IMAGE_MODULE_SENSOR, 0x0, 0, 0x8000},
        ToolCase{CHexFiles::TOOL_SREC_CAT, IMAGE_MODULE_SENSOR, 0x14000, 0x14000, 0x1000},
        // objcopy marks addresses below 1 MB with segment records (base =
        // value x 16); block 20 lies beyond the first segment.
        ToolCase{CHexFiles::TOOL_OBJCOPY, IMAGE_MODULE_SENSOR, 0x3000, 0x3000, 0x5000},
        ToolCase{CHexFiles::TOOL_OBJCOPY, IMAGE_MODULE_SENSOR, 0x0, 0, 0x8000},
        ToolCase{CHexFiles::TOOL_OBJCOPY, IMAGE_MODULE_SENSOR, 0x14000, 0x14000, 0x1000},
        ToolCase{CHexFiles::TOOL_OBJCOPY, IMAGE_MODULE_SENSOR, 0x14F01, 0x14F01, 0xFF}));

TEST(FlashDataTest, EdgeCasesOfTheFormat)
{
    const std::vector<unsigned char> aucFour = {0x11, 0x22, 0x33, 0x44};
    const std::string strEnd = Record(1, 0, {});

    // Base 0x1D00 puts address 0 at image offset 0.
    {
        std::unique_ptr<flash_data> p = LoadLines(IMAGE_MODULE_HANDSET, {Extended(0x1D00), Record(0, 0, aucFour), strEnd});
        EXPECT_EQ(0, std::memcmp(ImageByte(*p, 0), aucFour.data(), 4));
        EXPECT_EQ(std::vector<int>{0}, FlaggedBlocks(*p));
    }
    // An extended address beyond the range decides nothing by itself; the
    // data after it is what is refused.
    {
        std::unique_ptr<flash_data> p = LoadLines(IMAGE_MODULE_HANDSET,
                                                  {Extended(0x1D01), Record(0, 0x2000, aucFour), Extended(0x1D08),
                                                   Extended(0x1D00), Record(0, 0, aucFour), strEnd});
        EXPECT_EQ(flash_data::LOAD_OK, p->GetLoadProblem()) << p->DescribeProblem();
        EXPECT_EQ((std::vector<int>{0, 0x12}), FlaggedBlocks(*p));
    }
    // Sensor Module: block 20 lies at 0x14000, above the first 64 KB.
    {
        std::unique_ptr<flash_data> p = LoadLines(IMAGE_MODULE_SENSOR, {Extended(0x0001), Record(0, 0x4FFC, aucFour), strEnd});
        EXPECT_EQ(0, std::memcmp(ImageByte(*p, 0x14FFC), aucFour.data(), 4));
        EXPECT_EQ(std::vector<int>{20}, FlaggedBlocks(*p));
    }
    // A segment record sets the base to its value x 16; records 03 and 05
    // change nothing.
    {
        std::unique_ptr<flash_data> p = LoadLines(IMAGE_MODULE_SENSOR,
                                                  {Record(2, 0, {0x14, 0x00}), Record(3, 0, {0x12, 0x34, 0x56, 0x78}),
                                                   Record(5, 0, {0x1D, 0x00, 0x00, 0x00}), Record(0, 0x0100, aucFour),
                                                   strEnd});
        EXPECT_EQ(0, std::memcmp(ImageByte(*p, 0x14100), aucFour.data(), 4));
        EXPECT_EQ(std::vector<int>{20}, FlaggedBlocks(*p));
        EXPECT_EQ(flash_data::LOAD_OK, p->GetLoadProblem());
    }
    // Lines after the end-of-file record are not read.
    {
        std::unique_ptr<flash_data> p = LoadLines(IMAGE_MODULE_HANDSET, {Extended(0x1D00), Record(0, 0, aucFour), strEnd,
                                                                         Record(0, 0x1000, aucFour), "junk"});
        EXPECT_EQ(flash_data::LOAD_OK, p->GetLoadProblem());
        EXPECT_EQ(std::vector<int>{0}, FlaggedBlocks(*p));
    }
    // A missing file (no line at all) leaves every block empty.
    {
        std::unique_ptr<flash_data> p = LoadLines(IMAGE_MODULE_HANDSET, {});
        EXPECT_TRUE(FlaggedBlocks(*p).empty());
        EXPECT_EQ(0xFF, *ImageByte(*p, IMAGE_SIZE - 1));
    }
}

TEST(FlashDataTest, BlockFlagsFollowTheEmptyGroups)
{
    // Groups FF FF FF 00 and 00 00 00 00 count as empty; one 0x01 anywhere is data.
    std::vector<std::string> astrLines = {Extended(0x1D00)};
    std::vector<unsigned char> aucErasedWords;
    for (int i = 0; i < 16; ++i)
    {
        const std::vector<unsigned char> aucGroup = (i % 2) ? std::vector<unsigned char>{0xFF, 0xFF, 0xFF, 0x00}
                                                            : std::vector<unsigned char>{0, 0, 0, 0};
        aucErasedWords.insert(aucErasedWords.end(), aucGroup.begin(), aucGroup.end());
    }
    for (unsigned int uAddress = 0; uAddress < 0x1000; uAddress += 64)
        astrLines.push_back(Record(0, 0x1000 + uAddress, aucErasedWords));   // block 1: all empty groups
    astrLines.push_back(Record(0, 0x2FFF, {0x01}));                          // block 2: one byte at its end
    astrLines.push_back(Record(0, 0x3001, {0xFF, 0xFF}));                    // block 3: FF FF inside a group of FF
    astrLines.push_back(Record(0, 0x4002, {0x00}));                          // block 4: FF FF 00 FF is data
    astrLines.push_back(Record(1, 0, {}));
    std::unique_ptr<flash_data> p = LoadLines(IMAGE_MODULE_HANDSET, astrLines);
    EXPECT_EQ((std::vector<int>{2, 4}), FlaggedBlocks(*p));
}

TEST(FlashDataTest, NothingIsWrittenOutsideTheImage)
{
    // A guard behind the image shows any write past its end.
    struct Guarded
    {
        flash_data image;
        unsigned char aucGuard[4096];
    };
    std::unique_ptr<Guarded> p(new Guarded());
    std::memset(p->aucGuard, 0xA5, sizeof(p->aucGuard));
    // Base 0x70000 plus address 0xFFF0: 16 bytes fit, 16 would fall beyond
    // 512 KB; address 0xFFFF with 255 bytes has only its first byte inside.
    const std::vector<std::vector<std::string>> aastrFiles = {
        {Extended(0x1D07), Record(0, 0xFFF0, std::vector<unsigned char>(32, 0x5A)), Record(1, 0, {})},
        {Extended(0x1D07), Record(0, 0xFFFF, std::vector<unsigned char>(255, 0x77)), Record(1, 0, {})},
        {Extended(0x1D08), Record(0, 0, {0x01}), Record(1, 0, {})},
    };
    for (const std::vector<std::string>& astrLines : aastrFiles)
    {
        size_t uNext = 0;
        EXPECT_FALSE(p->image.Load(IMAGE_MODULE_HANDSET,
                                   [&]() { return uNext < astrLines.size() ? astrLines[uNext++] : std::string(); }));
        EXPECT_EQ(flash_data::LOAD_OUTSIDE, p->image.GetLoadProblem());
        EXPECT_EQ(2, p->image.GetProblemLine());
        for (unsigned char uc : p->aucGuard)
            ASSERT_EQ(0xA5, uc);
        // Nothing of a refused file stays in the image.
        EXPECT_EQ(0xFF, *ImageByte(p->image, IMAGE_SIZE - 1));
        EXPECT_TRUE(FlaggedBlocks(p->image).empty());
    }

    // A record cut short is refused and writes nothing.
    std::unique_ptr<flash_data> pShort = LoadLines(IMAGE_MODULE_HANDSET, {":04000000AABB"});
    EXPECT_EQ(flash_data::LOAD_BAD_RECORD, pShort->GetLoadProblem());
    EXPECT_EQ(0xFF, *ImageByte(*pShort, 0));
}

// A file that would write nothing, or only part of a firmware, is refused
// with the first line to blame.
TEST(FlashDataTest, UnusableFilesAreRefusedWithTheirFirstBadLine)
{
    const std::vector<unsigned char> aucFour = {0x11, 0x22, 0x33, 0x44};
    const std::string strEnd = Record(1, 0, {});
    std::string strBadSum = Record(0, 0x10, aucFour);
    strBadSum[strBadSum.size() - 1] = strBadSum[strBadSum.size() - 1] == '0' ? '1' : '0';
    struct Case
    {
        const char* pcName;
        int iModule;
        std::vector<std::string> astrLines;
        int iProblem;
        int iLine;
    };
    const Case aCases[] = {
        {"sound file", IMAGE_MODULE_HANDSET, {Extended(0x1D00), Record(0, 0, aucFour), strEnd}, flash_data::LOAD_OK, 0},
        {"Windows line ends", IMAGE_MODULE_HANDSET, {Extended(0x1D00) + "\r", Record(0, 0, aucFour) + "\r", strEnd + "\r"},
         flash_data::LOAD_OK, 0},
        // A Handset file whose data goes on past the range after block 0 wrote
        // only block 0 once.
        {"data past the Handset's range", IMAGE_MODULE_HANDSET,
         {Extended(0x1D00), Record(0, 0, aucFour), Extended(0x1D08), Record(0, 0, aucFour), strEnd},
         flash_data::LOAD_OUTSIDE, 4},
        {"data below the Handset's origin", IMAGE_MODULE_HANDSET,
         {Extended(0x1CFF), Record(0, 0xFFFC, aucFour), strEnd}, flash_data::LOAD_OUTSIDE, 2},
        // Sensor Module blocks 8 and 20 both went to page 126.
        {"Sensor Module block 8", IMAGE_MODULE_SENSOR,
         {Record(0, 0x7FFC, aucFour), Record(0, 0x8000, aucFour), Extended(0x0001), Record(0, 0x4000, aucFour), strEnd},
         flash_data::LOAD_OUTSIDE, 2},
        {"Sensor Module block 21", IMAGE_MODULE_SENSOR, {Extended(0x0001), Record(0, 0x5000, aucFour), strEnd},
         flash_data::LOAD_OUTSIDE, 2},
        {"Sensor Module segment beyond block 20", IMAGE_MODULE_SENSOR, {Record(2, 0, {0x20, 0x00}), Record(0, 0, aucFour), strEnd},
         flash_data::LOAD_OUTSIDE, 2},
        // LSS Module block 68 went to the top page 127, over block 127.
        {"LSS Module block 68", IMAGE_MODULE_LSS, {Extended(0x1D04), Record(0, 0x4000, aucFour), strEnd},
         flash_data::LOAD_OUTSIDE, 2},
        {"LSS Module block 59", IMAGE_MODULE_LSS,
         {Extended(0x1D03), Record(0, 0xAFFE, aucFour), strEnd}, flash_data::LOAD_OUTSIDE, 2},
        {"data wrapping past its 64 KB", IMAGE_MODULE_HANDSET, {Extended(0x1D00), Record(0, 0xFFFE, aucFour), strEnd},
         flash_data::LOAD_OUTSIDE, 2},
        {"a byte written twice", IMAGE_MODULE_HANDSET,
         {Extended(0x1D00), Record(0, 0x10, aucFour), Record(0, 0x20, aucFour), Record(0, 0x13, {0x11}), strEnd},
         flash_data::LOAD_TWICE, 4},
        {"the same byte twice, through another base", IMAGE_MODULE_SENSOR,
         {Record(0, 0x100, aucFour), Record(2, 0, {0x00, 0x10}), Record(0, 0x0000, aucFour), strEnd},
         flash_data::LOAD_TWICE, 3},
        // The type is read from both of its digits.
        {"type 10", IMAGE_MODULE_HANDSET, {Extended(0x1D00), Record(0x10, 0, aucFour), strEnd}, flash_data::LOAD_BAD_TYPE, 2},
        {"type 14", IMAGE_MODULE_HANDSET, {Record(0x14, 0, {0x1D, 0x08}), strEnd}, flash_data::LOAD_BAD_TYPE, 1},
        {"type 11", IMAGE_MODULE_HANDSET, {Extended(0x1D00), Record(0, 0, aucFour), Record(0x11, 0, {})},
         flash_data::LOAD_BAD_TYPE, 3},
        {"type 06", IMAGE_MODULE_SENSOR, {Record(0, 0, aucFour), Record(6, 0, {}), strEnd}, flash_data::LOAD_BAD_TYPE, 2},
        {"type FF", IMAGE_MODULE_SENSOR, {Record(0, 0, aucFour), Record(0xFF, 0, {}), strEnd}, flash_data::LOAD_BAD_TYPE, 2},
        {"extended address of three bytes", IMAGE_MODULE_HANDSET, {Record(4, 0, {0x1D, 0x00, 0x00}), strEnd},
         flash_data::LOAD_BAD_RECORD, 1},
        {"end record with data", IMAGE_MODULE_SENSOR, {Record(0, 0, aucFour), Record(1, 0, {0x00})},
         flash_data::LOAD_BAD_RECORD, 2},
        {"empty file", IMAGE_MODULE_SENSOR, {}, flash_data::LOAD_NOT_A_RECORD, 1},
        {"first line no record", IMAGE_MODULE_SENSOR, {"<html>", Record(0, 0, aucFour), strEnd},
         flash_data::LOAD_NOT_A_RECORD, 1},
        {"only the end record", IMAGE_MODULE_SENSOR, {strEnd}, flash_data::LOAD_NO_DATA, 0},
        {"Handset file given to the Sensor Module", IMAGE_MODULE_SENSOR,
         {Extended(0x1D00), Record(0, 0, aucFour), strEnd}, flash_data::LOAD_OUTSIDE, 2},
        {"Sensor Module file given to the LSS Module", IMAGE_MODULE_LSS, {Record(0, 0, aucFour), strEnd},
         flash_data::LOAD_OUTSIDE, 1},
        {"only 0xFF data", IMAGE_MODULE_SENSOR, {Record(0, 0, {0xFF, 0xFF, 0xFF, 0xFF}), strEnd}, flash_data::LOAD_NO_DATA, 0},
        {"checksum wrong", IMAGE_MODULE_SENSOR, {Record(0, 0, aucFour), strBadSum, strEnd}, flash_data::LOAD_BAD_CHECKSUM, 2},
        {"no digits", IMAGE_MODULE_SENSOR, {Record(0, 0, aucFour), ":0400000011G2334489", strEnd},
         flash_data::LOAD_BAD_RECORD, 2},
        {"longer than its count", IMAGE_MODULE_SENSOR, {Record(0, 0, aucFour) + "00", strEnd}, flash_data::LOAD_BAD_RECORD, 1},
        {"cut short", IMAGE_MODULE_SENSOR, {Record(0, 0, aucFour), Record(0, 4, aucFour)}, flash_data::LOAD_NO_END, 3},
        {"blank line before the end", IMAGE_MODULE_SENSOR, {Record(0, 0, aucFour), "", strEnd},
         flash_data::LOAD_NO_END, 2},
    };
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.pcName);
        std::unique_ptr<flash_data> p(new flash_data());
        size_t uNext = 0;
        const bool bUsable =
            p->Load(c.iModule, [&]() { return uNext < c.astrLines.size() ? c.astrLines[uNext++] : std::string(); });
        EXPECT_EQ(c.iProblem == flash_data::LOAD_OK, bUsable);
        EXPECT_EQ(c.iProblem, p->GetLoadProblem());
        EXPECT_EQ(c.iLine, p->GetProblemLine()) << p->DescribeProblem();
        if (!bUsable)
        {
            EXPECT_TRUE(FlaggedBlocks(*p).empty());
        }
    }
}

// Every block of every module: a file with data in it is taken exactly when
// the block has a page of its own, and no two blocks share a page. The
// engine's page commands for these blocks are checked against the simulated
// unit's memory in the transfer tests.
TEST(FlashDataTest, EveryBlockOfEveryModuleHasAPageOfItsOwnOrIsRefused)
{
    struct Module
    {
        int iModule;
        unsigned long ulOrigin;
        std::set<int> setBlocks;   // the blocks with a page of their own
    };
    std::set<int> setHandset;
    for (int i = 0; i < IMAGE_BLOCK_COUNT; ++i)
        setHandset.insert(i);
    std::set<int> setLss = {127};
    for (int i = 0; i <= 58; ++i)
        setLss.insert(i);
    const Module aModules[] = {
        {IMAGE_MODULE_HANDSET, 0x1D000000, setHandset},
        {IMAGE_MODULE_LSS, 0x1D000000, setLss},
        {IMAGE_MODULE_SENSOR, 0, {0, 1, 2, 3, 4, 5, 6, 7, 20}},
    };
    CHexFiles files;
    std::unique_ptr<flash_data> pImage(new flash_data());
    for (const Module& m : aModules)
    {
        std::set<int> setPages;
        for (int iBlock = 0; iBlock < IMAGE_BLOCK_COUNT; ++iBlock)
        {
            SCOPED_TRACE("module " + std::to_string(m.iModule) + " block " + std::to_string(iBlock));
            // A few bytes in the middle of the block, by srec_cat.
            const std::string strHex = files.MakeHexParts(
                {{m.ulOrigin + static_cast<unsigned long>(iBlock) * IMAGE_BLOCK_SIZE + 0x800, CHexFiles::RandomBytes(16, iBlock)}});
            ASSERT_FALSE(strHex.empty());
            const std::vector<std::string> astrLines = CHexFiles::SplitLines(strHex);
            size_t uNext = 0;
            const bool bTaken =
                pImage->Load(m.iModule, [&]() { return uNext < astrLines.size() ? astrLines[uNext++] : std::string(); });
            const int iPage = flash_data::PageOfBlock(m.iModule, iBlock);
            if (m.setBlocks.count(iBlock))
            {
                ASSERT_TRUE(bTaken) << pImage->DescribeProblem();
                EXPECT_EQ(std::vector<int>{iBlock}, FlaggedBlocks(*pImage));
                EXPECT_GE(iPage, 0);
                EXPECT_LT(iPage, IMAGE_BLOCK_COUNT);
                EXPECT_TRUE(setPages.insert(iPage).second) << "page " << iPage << " taken twice";
            }
            else
            {
                EXPECT_FALSE(bTaken);
                EXPECT_EQ(flash_data::LOAD_OUTSIDE, pImage->GetLoadProblem());
                EXPECT_EQ(-1, iPage);
                EXPECT_TRUE(FlaggedBlocks(*pImage).empty());
            }
        }
    }
}

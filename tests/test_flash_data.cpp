// The firmware image loader and the hexadecimal field helpers.
#include "reflash/HexDigits.h"
#include "reflash/flash_data.h"
#include "HexFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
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
        ToolCase{CHexFiles::TOOL_OBJCOPY, IMAGE_MODULE_LSS, 0x1D03F801, 0x3F801, 0x9123},
        ToolCase{CHexFiles::TOOL_SREC_CAT, IMAGE_MODULE_LSS, 0x1D07F000, 0x7F000, 0x1000},
        // Sensor Module at linear address 0, across the 64 KB base.
        ToolCase{CHexFiles::TOOL_SREC_CAT, IMAGE_MODULE_SENSOR, 0x0, 0, 0x15000},
        ToolCase{CHexFiles::TOOL_SREC_CAT, IMAGE_MODULE_SENSOR, 0x1F000, 0x1F000, 0x2000},
        // objcopy marks addresses below 1 MB with segment records (base =
        // value x 16); a Sensor Module file from it crosses 64 KB without
        // wrapping onto its start.
        ToolCase{CHexFiles::TOOL_OBJCOPY, IMAGE_MODULE_SENSOR, 0x3000, 0x3000, 0x8000},
        ToolCase{CHexFiles::TOOL_OBJCOPY, IMAGE_MODULE_SENSOR, 0x0, 0, 0x15000},
        ToolCase{CHexFiles::TOOL_OBJCOPY, IMAGE_MODULE_SENSOR, 0x1F000, 0x1F000, 0x2000}));

TEST(FlashDataTest, EdgeCasesOfTheFormat)
{
    const std::vector<unsigned char> aucFour = {0x11, 0x22, 0x33, 0x44};

    // Base 0x1D00 puts address 0 at image offset 0.
    {
        std::unique_ptr<flash_data> p = LoadLines(IMAGE_MODULE_HANDSET, {Extended(0x1D00), Record(0, 0, aucFour), Record(1, 0, {})});
        EXPECT_EQ(0, std::memcmp(ImageByte(*p, 0), aucFour.data(), 4));
        EXPECT_EQ(std::vector<int>{0}, FlaggedBlocks(*p));
    }
    // 0x1D08 is base 0x80000, beyond the Handset's range: loading stops there,
    // the earlier records stay, the later ones are never read.
    {
        std::unique_ptr<flash_data> p = LoadLines(IMAGE_MODULE_HANDSET,
                                                  {Extended(0x1D01), Record(0, 0x2000, aucFour), Extended(0x1D08),
                                                   Extended(0x1D00), Record(0, 0, aucFour)});
        EXPECT_EQ(0, std::memcmp(ImageByte(*p, 0x12000), aucFour.data(), 4));
        EXPECT_EQ(std::vector<int>{0x12}, FlaggedBlocks(*p));
    }
    // An upper address below the origin stops loading as well.
    {
        std::unique_ptr<flash_data> p = LoadLines(IMAGE_MODULE_LSS, {Extended(0x1CFF), Record(0, 0, aucFour)});
        EXPECT_TRUE(FlaggedBlocks(*p).empty());
    }
    // Sensor Module: bases up to 0x20000; 0x30000 stops.
    {
        std::unique_ptr<flash_data> p = LoadLines(IMAGE_MODULE_SENSOR, {Extended(0x0002), Record(0, 0x1000, aucFour),
                                                                        Extended(0x0003), Record(0, 0, aucFour)});
        EXPECT_EQ(0, std::memcmp(ImageByte(*p, 0x21000), aucFour.data(), 4));
        EXPECT_EQ(std::vector<int>{0x21}, FlaggedBlocks(*p));
    }
    // A segment record sets the base to its value x 16; records 03 and 05
    // change nothing.
    {
        std::unique_ptr<flash_data> p = LoadLines(IMAGE_MODULE_SENSOR,
                                                  {Record(2, 0, {0x10, 0x00}), Record(3, 0, {0x12, 0x34, 0x56, 0x78}),
                                                   Record(5, 0, {0x1D, 0x00, 0x00, 0x00}), Record(0, 0x0100, aucFour),
                                                   Record(1, 0, {})});
        EXPECT_EQ(0, std::memcmp(ImageByte(*p, 0x10100), aucFour.data(), 4));
        EXPECT_EQ(std::vector<int>{0x10}, FlaggedBlocks(*p));
        EXPECT_EQ(flash_data::LOAD_OK, p->GetLoadProblem());
    }
    // For the Handset a segment address lies below its origin: loading stops.
    {
        std::unique_ptr<flash_data> p = LoadLines(IMAGE_MODULE_HANDSET, {Record(2, 0, {0x10, 0x00}), Record(0, 0, aucFour)});
        EXPECT_TRUE(FlaggedBlocks(*p).empty());
    }
    // A line without ":" ends the file: nothing behind it is read.
    {
        std::unique_ptr<flash_data> p = LoadLines(IMAGE_MODULE_HANDSET, {Extended(0x1D00), Record(0, 0, aucFour), "", Record(0, 0x1000, aucFour)});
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
    std::vector<unsigned char> aucData(32, 0x5A);
    // Base 0x70000 plus address 0xFFF0: 16 bytes fit, 16 fall beyond 512 KB;
    // address 0xFFFF with 255 bytes has only its first byte inside.
    const std::vector<std::string> astrLines = {Extended(0x1D07), Record(0, 0xFFF0, aucData),
                                                Record(0, 0xFFFF, std::vector<unsigned char>(255, 0x77)),
                                                Record(0, 0x1000, {0x01})};
    size_t uNext = 0;
    p->image.Load(IMAGE_MODULE_HANDSET, [&]() { return uNext < astrLines.size() ? astrLines[uNext++] : std::string(); });
    for (unsigned char uc : p->aucGuard)
        ASSERT_EQ(0xA5, uc);
    EXPECT_EQ(0x5A, *ImageByte(p->image, 0x7FFF0));
    EXPECT_EQ(0x5A, *ImageByte(p->image, IMAGE_SIZE - 2));
    EXPECT_EQ(0x77, *ImageByte(p->image, IMAGE_SIZE - 1));
    EXPECT_EQ((std::vector<int>{0x71, 127}), FlaggedBlocks(p->image));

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
        {"an address beyond the range ends the file", IMAGE_MODULE_HANDSET,
         {Extended(0x1D00), Record(0, 0, aucFour), Extended(0x1D08), Record(0, 0, aucFour)}, flash_data::LOAD_OK, 0},
        {"empty file", IMAGE_MODULE_SENSOR, {}, flash_data::LOAD_NOT_A_RECORD, 1},
        {"first line no record", IMAGE_MODULE_SENSOR, {"<html>", Record(0, 0, aucFour), strEnd},
         flash_data::LOAD_NOT_A_RECORD, 1},
        {"only the end record", IMAGE_MODULE_SENSOR, {strEnd}, flash_data::LOAD_NO_DATA, 0},
        {"Handset file given to the Sensor Module", IMAGE_MODULE_SENSOR,
         {Extended(0x1D00), Record(0, 0, aucFour), strEnd}, flash_data::LOAD_NO_DATA, 0},
        {"Sensor Module file given to the LSS Module", IMAGE_MODULE_LSS, {Record(0, 0, aucFour), strEnd},
         flash_data::LOAD_NO_DATA, 0},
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
    }
}

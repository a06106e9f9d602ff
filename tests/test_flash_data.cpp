// The firmware image loader and the hexadecimal field helpers.
#include "reflash/CBlockMap.h"
#include "reflash/HexDigits.h"
#include "reflash/flash_data.h"
#include "HexFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    // An extended address beyond the range ends nothing: the records after
    // it are read as usual.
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
    struct Case
    {
        int iModule;
        std::vector<std::string> astrLines;
        int iProblem;
        const char* pcText;   // in DescribeLeftOut or DescribeProblem
    };
    const Case aCases[] = {
        // Segment 0x7FFF and address 0: 16 bytes in the image's last block
        // (the Sensor Module has none behind block 20), 16 beyond its end.
        {IMAGE_MODULE_SENSOR,
         {Record(0, 0, {0x01}), Record(2, 0, {0x7F, 0xFF}), Record(0, 0, std::vector<unsigned char>(32, 0x5A)), Record(1, 0, {})},
         flash_data::LOAD_OK,
         "data in block 127 not sent (the Sensor Module has no blocks behind block 20); 16 bytes at linear addresses "
         "0x00080000-0x0008000F not sent"},
        // Address 0xFFFF with 255 bytes runs past the record's 64 KB.
        {IMAGE_MODULE_HANDSET, {Extended(0x1D07), Record(0, 0xFFFF, std::vector<unsigned char>(255, 0x5A)), Record(1, 0, {})},
         flash_data::LOAD_WRAPS, "line 2: data record runs past address 0xFFFF"},
        // Only bytes beyond the image: nothing to send.
        {IMAGE_MODULE_HANDSET, {Extended(0x1D08), Record(0, 0, {0x01}), Record(1, 0, {})}, flash_data::LOAD_NO_DATA,
         "1 byte at linear addresses 0x1D080000-0x1D080000 not sent"},
    };
    for (const Case& c : aCases)
    {
        size_t uNext = 0;
        EXPECT_EQ(c.iProblem == flash_data::LOAD_OK, p->image.Load(c.iModule, [&]() {
            return uNext < c.astrLines.size() ? c.astrLines[uNext++] : std::string();
        }));
        EXPECT_EQ(c.iProblem, p->image.GetLoadProblem()) << p->image.DescribeProblem();
        const std::string strText = c.iProblem == flash_data::LOAD_OK ? p->image.DescribeLeftOut() : p->image.DescribeProblem();
        EXPECT_NE(std::string::npos, strText.find(c.pcText)) << strText;
        for (unsigned char uc : p->aucGuard)
            ASSERT_EQ(0xA5, uc);
        EXPECT_EQ(0xFF, *ImageByte(p->image, IMAGE_SIZE - 1));
    }

    // A record cut short is refused and writes nothing.
    std::unique_ptr<flash_data> pShort = LoadLines(IMAGE_MODULE_HANDSET, {":04000000AABB"});
    EXPECT_EQ(flash_data::LOAD_BAD_RECORD, pShort->GetLoadProblem());
    EXPECT_EQ(0xFF, *ImageByte(*pShort, 0));
}

// Every file either loads into exactly the blocks the engine sends, what is
// left out said once, or is refused with the first line to blame and leaves
// the image empty.
TEST(FlashDataTest, FilesAreTakenAsSentOrRefusedWithTheirFirstBadLine)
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
        std::vector<int> aiSent;   // LOAD_OK: the blocks the image keeps
        const char* pcText;        // in DescribeLeftOut (LOAD_OK) or DescribeProblem, "" for none
    };
    const Case aCases[] = {
        {"sound file", IMAGE_MODULE_HANDSET, {Extended(0x1D00), Record(0, 0, aucFour), strEnd}, flash_data::LOAD_OK, 0, {0}, ""},
        {"Windows line ends", IMAGE_MODULE_HANDSET, {Extended(0x1D00) + "\r", Record(0, 0, aucFour) + "\r", strEnd + "\r"},
         flash_data::LOAD_OK, 0, {0}, ""},
        // A Handset file whose data goes on past the range after block 0 once
        // wrote only block 0: the records behind it are read.
        {"Handset data past the image, then more", IMAGE_MODULE_HANDSET,
         {Extended(0x1D00), Record(0, 0, aucFour), Extended(0x1D08), Record(0, 0, aucFour), Extended(0x1D01),
          Record(0, 0x2000, aucFour), strEnd},
         flash_data::LOAD_OK, 0, {0, 18},
         "4 bytes at linear addresses 0x1D080000-0x1D080003 not sent (outside the Handset's 512 KB image, which starts "
         "at 0x1D000000)"},
        {"Handset records below the origin between two parts", IMAGE_MODULE_HANDSET,
         {Extended(0x1D00), Record(0, 0, aucFour), Extended(0x1C00), Record(0, 0x100, aucFour), Extended(0x1D00),
          Record(0, 0x5000, aucFour), strEnd},
         flash_data::LOAD_OK, 0, {0, 5}, "4 bytes at linear addresses 0x1C000100-0x1C000103 not sent"},
        {"only data below the Handset's origin", IMAGE_MODULE_HANDSET, {Extended(0x1CFF), Record(0, 0xFFFC, aucFour), strEnd},
         flash_data::LOAD_NO_DATA, 0, {}, "no data for this module's addresses; 4 bytes at linear addresses 0x1CFFFFFC"},
        // Block 7 holds data: blocks 8-19 are never sent, whatever they hold.
        {"Sensor Module blocks 7, 8 and 20", IMAGE_MODULE_SENSOR,
         {Record(0, 0x7FFC, aucFour), Record(0, 0x8000, aucFour), Extended(0x0001), Record(0, 0x4000, aucFour), strEnd},
         flash_data::LOAD_OK, 0, {7, 20},
         "data in block 8 not sent (the Sensor Module takes no blocks 8-19 when block 7 holds data)"},
        {"Sensor Module block 7 filled after the blocks behind it", IMAGE_MODULE_SENSOR,
         {Record(0, 0x9000, aucFour), Record(0, 0xA000, aucFour), Record(0, 0xC000, aucFour), Record(0, 0x7000, aucFour),
          strEnd},
         flash_data::LOAD_OK, 0, {7}, "data in blocks 9-10, 12 not sent"},
        {"Sensor Module blocks 0 and 21", IMAGE_MODULE_SENSOR, {Record(0, 0, aucFour), Extended(0x0001), Record(0, 0x5000, aucFour), strEnd},
         flash_data::LOAD_OK, 0, {0}, "data in block 21 not sent (the Sensor Module has no blocks behind block 20)"},
        {"Sensor Module block 21 only", IMAGE_MODULE_SENSOR, {Extended(0x0001), Record(0, 0x5000, aucFour), strEnd},
         flash_data::LOAD_NO_DATA, 0, {}, "data in block 21 not sent"},
        {"Sensor Module segment beyond block 20", IMAGE_MODULE_SENSOR, {Record(2, 0, {0x20, 0x00}), Record(0, 0, aucFour), strEnd},
         flash_data::LOAD_NO_DATA, 0, {}, "data in block 32 not sent"},
        // Block 7 empty: block 8 would go to page 126, block 20's.
        {"Sensor Module block 8 behind an empty block 7", IMAGE_MODULE_SENSOR,
         {Record(0, 0x6FFC, aucFour), Record(0, 0x8000, {0xFF, 0xFF}), Record(0, 0x8010, aucFour), Extended(0x0001),
          Record(0, 0x4000, aucFour), strEnd},
         flash_data::LOAD_FOREIGN_PAGE, 3, {},
         "line 3: data in block 8, which has no page of its own: with block 7 empty it would be sent to another block's "
         "page (the Sensor Module has pages for blocks 0-7 and 20 only)"},
        {"Sensor Module blocks 19 and 9, block 7 empty", IMAGE_MODULE_SENSOR,
         {Record(0, 0, aucFour), Extended(0x0001), Record(0, 0x3000, aucFour), Extended(0x0000), Record(0, 0x9000, aucFour), strEnd},
         flash_data::LOAD_FOREIGN_PAGE, 3, {}, "line 3: data in block 19,"},
        // LSS Module block 68 went to the top page 127, over block 127.
        {"LSS Module block 68 behind an empty block 58", IMAGE_MODULE_LSS, {Extended(0x1D04), Record(0, 0x4000, aucFour), strEnd},
         flash_data::LOAD_FOREIGN_PAGE, 2, {}, "(the LSS Module has pages for blocks 0-58 and 127 only)"},
        // Two bytes at the end of block 58, two at the start of block 59.
        {"LSS Module across blocks 58 and 59", IMAGE_MODULE_LSS, {Extended(0x1D03), Record(0, 0xAFFE, aucFour), strEnd},
         flash_data::LOAD_OK, 0, {58}, "data in block 59 not sent (the LSS Module takes no blocks 59-126 when block 58 holds data)"},
        {"data wrapping past its 64 KB", IMAGE_MODULE_HANDSET, {Extended(0x1D00), Record(0, 0xFFFE, aucFour), strEnd},
         flash_data::LOAD_WRAPS, 2, {}, ""},
        {"a byte written twice", IMAGE_MODULE_HANDSET,
         {Extended(0x1D00), Record(0, 0x10, aucFour), Record(0, 0x20, aucFour), Record(0, 0x13, {0x11}), strEnd},
         flash_data::LOAD_TWICE, 4, {}, ""},
        {"the same byte twice, through another base", IMAGE_MODULE_SENSOR,
         {Record(0, 0x100, aucFour), Record(2, 0, {0x00, 0x10}), Record(0, 0x0000, aucFour), strEnd},
         flash_data::LOAD_TWICE, 3, {}, ""},
        {"a byte written twice behind the skip", IMAGE_MODULE_SENSOR,
         {Record(0, 0x7000, aucFour), Record(0, 0x9000, aucFour), Record(0, 0x9002, aucFour), strEnd},
         flash_data::LOAD_TWICE, 3, {}, ""},
        // The type is read from both of its digits.
        {"type 10", IMAGE_MODULE_HANDSET, {Extended(0x1D00), Record(0x10, 0, aucFour), strEnd}, flash_data::LOAD_BAD_TYPE, 2, {}, ""},
        {"type 14", IMAGE_MODULE_HANDSET, {Record(0x14, 0, {0x1D, 0x08}), strEnd}, flash_data::LOAD_BAD_TYPE, 1, {}, ""},
        {"type 11", IMAGE_MODULE_HANDSET, {Extended(0x1D00), Record(0, 0, aucFour), Record(0x11, 0, {})},
         flash_data::LOAD_BAD_TYPE, 3, {}, ""},
        {"type 06", IMAGE_MODULE_SENSOR, {Record(0, 0, aucFour), Record(6, 0, {}), strEnd}, flash_data::LOAD_BAD_TYPE, 2, {}, ""},
        {"type FF", IMAGE_MODULE_SENSOR, {Record(0, 0, aucFour), Record(0xFF, 0, {}), strEnd}, flash_data::LOAD_BAD_TYPE, 2, {}, ""},
        {"extended address of three bytes", IMAGE_MODULE_HANDSET, {Record(4, 0, {0x1D, 0x00, 0x00}), strEnd},
         flash_data::LOAD_BAD_RECORD, 1, {}, ""},
        {"end record with data", IMAGE_MODULE_SENSOR, {Record(0, 0, aucFour), Record(1, 0, {0x00})},
         flash_data::LOAD_BAD_RECORD, 2, {}, ""},
        {"empty file", IMAGE_MODULE_SENSOR, {}, flash_data::LOAD_NOT_A_RECORD, 1, {}, ""},
        {"first line no record", IMAGE_MODULE_SENSOR, {"<html>", Record(0, 0, aucFour), strEnd},
         flash_data::LOAD_NOT_A_RECORD, 1, {}, ""},
        {"only the end record", IMAGE_MODULE_SENSOR, {strEnd}, flash_data::LOAD_NO_DATA, 0, {}, ""},
        {"Handset file given to the Sensor Module", IMAGE_MODULE_SENSOR, {Extended(0x1D00), Record(0, 0, aucFour), strEnd},
         flash_data::LOAD_NO_DATA, 0, {}, "outside the Sensor Module's 512 KB image, which starts at 0x00000000"},
        {"Sensor Module file given to the LSS Module", IMAGE_MODULE_LSS, {Record(0, 0, aucFour), strEnd},
         flash_data::LOAD_NO_DATA, 0, {}, "outside the LSS Module's 512 KB image"},
        {"only 0xFF data", IMAGE_MODULE_SENSOR, {Record(0, 0, {0xFF, 0xFF, 0xFF, 0xFF}), strEnd}, flash_data::LOAD_NO_DATA, 0, {}, ""},
        {"checksum wrong", IMAGE_MODULE_SENSOR, {Record(0, 0, aucFour), strBadSum, strEnd}, flash_data::LOAD_BAD_CHECKSUM, 2, {}, ""},
        {"no digits", IMAGE_MODULE_SENSOR, {Record(0, 0, aucFour), ":0400000011G2334489", strEnd},
         flash_data::LOAD_BAD_RECORD, 2, {}, ""},
        {"longer than its count", IMAGE_MODULE_SENSOR, {Record(0, 0, aucFour) + "00", strEnd}, flash_data::LOAD_BAD_RECORD, 1, {}, ""},
        {"cut short", IMAGE_MODULE_SENSOR, {Record(0, 0, aucFour), Record(0, 4, aucFour)}, flash_data::LOAD_NO_END, 3, {}, ""},
        {"cut short behind data left out", IMAGE_MODULE_HANDSET, {Extended(0x1D00), Record(0, 0, aucFour), Extended(0x1D08),
                                                                 Record(0, 0, aucFour)},
         flash_data::LOAD_NO_END, 5, {}, ""},
        {"blank line before the end", IMAGE_MODULE_SENSOR, {Record(0, 0, aucFour), "", strEnd},
         flash_data::LOAD_NO_END, 2, {}, ""},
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
        EXPECT_EQ(c.aiSent, FlaggedBlocks(*p));
        const std::string strText = bUsable ? p->DescribeLeftOut() : p->DescribeProblem();
        if (*c.pcText == '\0' && bUsable)
        {
            EXPECT_EQ("", strText);
        }
        else
        {
            EXPECT_NE(std::string::npos, strText.find(c.pcText)) << strText;
        }
        // What is left out is gone from the image, not only unflagged.
        for (int i = 0; i < IMAGE_BLOCK_COUNT; ++i)
        {
            if (std::find(c.aiSent.begin(), c.aiSent.end(), i) == c.aiSent.end())
            {
                ASSERT_TRUE(flash_data::IsEmptyBlock(p->m_aaucBlock[i])) << "block " << i;
            }
        }
    }
}

// The block map against the rule as the unit's boot loaders state it, over
// every block of every module, with the skip block (7, 58) full and empty:
// which blocks are sent, to which page, that no two sent blocks share one,
// and that the loader takes a file exactly when every block sent has its own.
TEST(FlashDataTest, BlockMapFollowsThePageRuleForEveryBlock)
{
    struct Rule
    {
        int iModule;
        unsigned long ulOrigin;
        int iLast;       // the module's last block
        int iSkip;       // once sent, the blocks up to iSkipLast are not
        int iSkipLast;
    };
    const Rule aRules[] = {
        {IMAGE_MODULE_HANDSET, 0x1D000000, 127, -1, -1},
        {IMAGE_MODULE_LSS, 0x1D000000, 127, 58, 126},
        {IMAGE_MODULE_SENSOR, 0, 20, 7, 19},
    };
    // The pages as the rule names them: Handset block = page; LSS Module
    // blocks 0-58 to pages 59-117 and block 127 to page 127; Sensor Module
    // blocks 0-7 to pages 118-125 and block 20 to page 126. The engine's
    // formula (LSS block + 59 below 127; Sensor block + 118 up to 19, + 106
    // above) gives the other blocks pages too, but those are other blocks'
    // or the boot loaders'.
    auto OwnPage = [](int iModule, int iBlock) {
        if (iModule == IMAGE_MODULE_HANDSET)
            return iBlock;
        if (iModule == IMAGE_MODULE_LSS)
            return iBlock <= 58 ? iBlock + 59 : (iBlock == 127 ? 127 : -1);
        return iBlock <= 7 ? iBlock + 118 : (iBlock == 20 ? 126 : -1);
    };
    auto FormulaPage = [](int iModule, int iBlock) {
        if (iModule == IMAGE_MODULE_HANDSET)
            return iBlock;
        if (iModule == IMAGE_MODULE_LSS)
            return iBlock < 127 ? iBlock + 59 : iBlock;
        return iBlock <= 19 ? iBlock + 118 : iBlock + 106;
    };
    const std::vector<unsigned char> aucFour = {0x11, 0x22, 0x33, 0x44};
    std::unique_ptr<flash_data> pImage(new flash_data());
    for (const Rule& r : aRules)
    {
        const CBlockMap& map = CBlockMap::Of(r.iModule);
        EXPECT_EQ(r.iLast, map.GetLastBlock());
        EXPECT_EQ(r.iSkip, map.GetSkipBlock());
        std::set<int> setOwnPages;
        for (int iBlock = 0; iBlock < IMAGE_BLOCK_COUNT; ++iBlock)
        {
            const int iOwn = iBlock <= r.iLast ? OwnPage(r.iModule, iBlock) : -1;
            EXPECT_EQ(iOwn, map.PageOfBlock(iBlock)) << "module " << r.iModule << " block " << iBlock;
            if (iOwn >= 0)
            {
                EXPECT_EQ(FormulaPage(r.iModule, iBlock), iOwn);
                EXPECT_TRUE(setOwnPages.insert(iOwn).second) << "page " << iOwn << " twice";
                EXPECT_LT(iOwn, IMAGE_BLOCK_COUNT);
            }
        }
        for (int iSkipFull = 0; iSkipFull < (r.iSkip >= 0 ? 2 : 1); ++iSkipFull)
            for (int iBlock = 0; iBlock < IMAGE_BLOCK_COUNT; ++iBlock)
            {
                SCOPED_TRACE("module " + std::to_string(r.iModule) + " block " + std::to_string(iBlock) +
                             (iSkipFull ? " skip block full" : " skip block empty"));
                std::set<int> setData = {iBlock};
                if (iSkipFull)
                    setData.insert(r.iSkip);
                // The rule: a block is sent when it holds data, lies in the
                // module's range and no sent skip block lies before it with
                // it in the range behind.
                std::vector<int> aiSent;
                bool bOwnPages = true;
                for (int i : setData)
                {
                    const bool bHidden = r.iSkip >= 0 && setData.count(r.iSkip) && i > r.iSkip && i <= r.iSkipLast;
                    if (i > r.iLast || bHidden)
                        continue;
                    aiSent.push_back(i);
                    bOwnPages = bOwnPages && OwnPage(r.iModule, i) >= 0;
                }
                int aiFlags[IMAGE_BLOCK_COUNT] = {};
                for (int i : setData)
                    aiFlags[i] = -1;
                std::vector<int> aiMapSent;
                std::set<int> setPages;
                for (int i = map.NextBlock(aiFlags, -1, IMAGE_BLOCK_COUNT, true); i >= 0;
                     i = map.NextBlock(aiFlags, i, IMAGE_BLOCK_COUNT, true))
                {
                    aiMapSent.push_back(i);
                    if (map.PageOfBlock(i) >= 0)
                    {
                        EXPECT_TRUE(setPages.insert(map.PageOfBlock(i)).second);
                    }
                }
                EXPECT_EQ(aiSent, aiMapSent);

                // A file with data in these blocks, in the last four bytes
                // of each.
                std::vector<std::string> astrLines;
                for (int i : setData)
                {
                    const unsigned long ulLinear = r.ulOrigin + static_cast<unsigned long>(i) * IMAGE_BLOCK_SIZE + 0xFFC;
                    astrLines.push_back(Extended(static_cast<unsigned int>(ulLinear >> 16)));
                    astrLines.push_back(Record(0, ulLinear & 0xFFFF, aucFour));
                }
                astrLines.push_back(Record(1, 0, {}));
                size_t uNext = 0;
                const bool bTaken =
                    pImage->Load(r.iModule, [&]() { return uNext < astrLines.size() ? astrLines[uNext++] : std::string(); });
                EXPECT_EQ(bOwnPages && !aiSent.empty(), bTaken) << pImage->DescribeProblem();
                if (bTaken)
                {
                    EXPECT_EQ(aiSent, FlaggedBlocks(*pImage));
                }
                else
                {
                    EXPECT_EQ(aiSent.empty() ? flash_data::LOAD_NO_DATA : flash_data::LOAD_FOREIGN_PAGE,
                              pImage->GetLoadProblem());
                }
            }
    }
}

// Files as makers make them: srec_cat from binary images, with and without
// -fill 0xFF over the module's blocks, and objcopy -O ihex from an ELF whose
// sections sit behind the skip; taken as the block selection sends them, or
// refused naming the first line with data for a block without a page.
TEST(FlashDataTest, MakersFilesLaidOutForThePageRule)
{
    enum Maker
    {
        SREC_CAT,
        SREC_CAT_FILLED,
        OBJCOPY_ELF
    };
    struct Case
    {
        const char* pcName;
        int iModule;
        std::vector<int> aiBlocks;        // whole blocks of data
        std::vector<CHexFiles::Part> aExtra;   // further parts, outside the blocks
        std::vector<int> aiSent;          // empty: refused
        int iBadBlock;                    // refused: the block named
        const char* pcLeftOut;
    };
    const std::vector<unsigned char> aucSixteen = CHexFiles::RandomBytes(16, 99);
    const Case aCases[] = {
        {"Sensor Module 0, 7, 9, 20", IMAGE_MODULE_SENSOR, {0, 7, 9, 20}, {}, {0, 7, 20}, -1,
         "data in block 9 not sent (the Sensor Module takes no blocks 8-19 when block 7 holds data)"},
        {"LSS Module 0, 58, 60, 127", IMAGE_MODULE_LSS, {0, 58, 60, 127}, {}, {0, 58, 127}, -1,
         "data in block 60 not sent (the LSS Module takes no blocks 59-126 when block 58 holds data)"},
        {"Handset with 16 bytes past the image", IMAGE_MODULE_HANDSET, {0, 1, 127}, {{0x1D080000, aucSixteen}}, {0, 1, 127}, -1,
         "16 bytes at linear addresses 0x1D080000-0x1D08000F not sent"},
        {"Handset with 16 bytes below its origin", IMAGE_MODULE_HANDSET, {0, 3}, {{0x1C000000, aucSixteen}}, {0, 3}, -1,
         "16 bytes at linear addresses 0x1C000000-0x1C00000F not sent"},
        {"Sensor Module 0, 8, 20 with block 7 empty", IMAGE_MODULE_SENSOR, {0, 8, 20}, {}, {}, 8, ""},
        {"Sensor Module 6, 12 with block 7 empty", IMAGE_MODULE_SENSOR, {6, 12}, {}, {}, 12, ""},
        {"LSS Module 0, 68, 127 with block 58 empty", IMAGE_MODULE_LSS, {0, 68, 127}, {}, {}, 68, ""},
    };
    CHexFiles files;
    std::unique_ptr<flash_data> pImage(new flash_data());
    for (const Case& c : aCases)
        for (Maker eMaker : {SREC_CAT, SREC_CAT_FILLED, OBJCOPY_ELF})
        {
            SCOPED_TRACE(std::string(c.pcName) + (eMaker == SREC_CAT ? ", srec_cat" : eMaker == SREC_CAT_FILLED ? ", srec_cat -fill" : ", objcopy"));
            const unsigned long ulOrigin = c.iModule == IMAGE_MODULE_SENSOR ? 0 : 0x1D000000;
            std::vector<CHexFiles::Part> aParts;
            for (int iBlock : c.aiBlocks)
                aParts.push_back({ulOrigin + static_cast<unsigned long>(iBlock) * IMAGE_BLOCK_SIZE,
                                  CHexFiles::RandomBytes(IMAGE_BLOCK_SIZE, static_cast<unsigned int>(iBlock + 1))});
            aParts.insert(aParts.end(), c.aExtra.begin(), c.aExtra.end());
            std::string strHex;
            if (eMaker == OBJCOPY_ELF)
                strHex = files.MakeElfHex(aParts);
            else if (eMaker == SREC_CAT_FILLED)
                strHex = files.MakeHexParts(aParts, c.iModule == IMAGE_MODULE_SENSOR ? "0 0x15000" : "0x1D000000 0x1D080000");
            else
                strHex = files.MakeHexParts(aParts);
            ASSERT_FALSE(strHex.empty());
            const std::vector<std::string> astrLines = CHexFiles::SplitLines(strHex);
            size_t uNext = 0;
            const bool bTaken =
                pImage->Load(c.iModule, [&]() { return uNext < astrLines.size() ? astrLines[uNext++] : std::string(); });
            if (!c.aiSent.empty())
            {
                ASSERT_TRUE(bTaken) << pImage->DescribeProblem();
                EXPECT_EQ(c.aiSent, FlaggedBlocks(*pImage));
                EXPECT_NE(std::string::npos, pImage->DescribeLeftOut().find(c.pcLeftOut)) << pImage->DescribeLeftOut();
                for (const CHexFiles::Part& part : aParts)
                {
                    const long long llOffset = static_cast<long long>(part.ulAddress) - static_cast<long long>(ulOrigin);
                    const int iBlock = llOffset >= 0 && llOffset < IMAGE_SIZE ? static_cast<int>(llOffset / IMAGE_BLOCK_SIZE) : -1;
                    if (std::find(c.aiSent.begin(), c.aiSent.end(), iBlock) != c.aiSent.end())
                    {
                        EXPECT_EQ(0, std::memcmp(pImage->m_aaucBlock[iBlock], part.aucData.data(), part.aucData.size()))
                            << "block " << iBlock;
                    }
                }
                continue;
            }
            EXPECT_FALSE(bTaken);
            EXPECT_EQ(flash_data::LOAD_FOREIGN_PAGE, pImage->GetLoadProblem());
            EXPECT_TRUE(FlaggedBlocks(*pImage).empty());
            EXPECT_NE(std::string::npos, pImage->DescribeProblem().find("data in block " + std::to_string(c.iBadBlock) + ","))
                << pImage->DescribeProblem();
            // The line named is the first to blame: the file up to the line
            // before it (with an end record) is no such fault, up to it is.
            const int iLine = pImage->GetProblemLine();
            ASSERT_GT(iLine, 0);
            for (int iUpTo : {iLine - 1, iLine})
            {
                std::vector<std::string> astrPart(astrLines.begin(), astrLines.begin() + iUpTo);
                astrPart.push_back(":00000001FF");
                size_t uPart = 0;
                pImage->Load(c.iModule, [&]() { return uPart < astrPart.size() ? astrPart[uPart++] : std::string(); });
                EXPECT_EQ(iUpTo == iLine, pImage->GetLoadProblem() == flash_data::LOAD_FOREIGN_PAGE) << "up to line " << iUpTo;
            }
        }
}

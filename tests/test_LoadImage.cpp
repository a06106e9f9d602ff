// The image loader over texts in memory, over files downloaded from a real
// FTP server, and in the whole update of a unit.
#include "ServerRun.h"
#include "FtpServerFixture.h"
#include "WorkflowFixture.h"
#include "HexFiles.h"
#include "reflash/CReflash.h"
#include "reflash/CTextLines.h"
#include "records/UnitVersions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Checks the way from Intel HEX text to a module's flash image at three levels. The line splitter
// is fed small texts, then the loader gets one text in memory and files fetched through the
// version check and download, whose images are compared byte by byte with the data the files were
// made from. The last test runs a whole update and compares the unit's memory and the log with
// what the page rule lets through. This helper only casts the string's own buffer, so the string
// must outlive whatever reads from the pointer.
const unsigned char* Text(const std::string& str)
{
    return reinterpret_cast<const unsigned char*>(str.data());
}
}

// The lines the loader is given: split at line feeds only, nothing dropped.
TEST(CTextLinesTest, TableOfTexts)
{
    struct Case
    {
        const char* pszName;
        std::string strText;
        std::vector<std::string> astrLines;
    };
    // An empty string is both an empty line and the end, so ":a\n\n:b\n" yields just ":a" and ":b"
    // is not reached. The zero byte case gives its lengths, 5 and 4, because a string built from a
    // plain literal would stop at the zero.
    const Case cases[] = {
        {"line feeds", ":a\n:b\n", {":a", ":b"}},
        {"carriage returns stay", ":a\r\n:b\r\n", {":a\r", ":b\r"}},
        {"the end ends the last line", ":a\n:b", {":a", ":b"}},
        {"an empty line reads as the end", ":a\n\n:b\n", {":a"}},
        {"a zero byte stays in its line", std::string(":a\0b\n", 5), {std::string(":a\0b", 4)}},
        {"empty text", "", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        CTextLines lines(Text(c.strText), long(c.strText.size()));
        std::vector<std::string> astrRead;
        for (std::string strLine = lines.ReadLine(); !strLine.empty(); strLine = lines.ReadLine())
            astrRead.push_back(strLine);
        EXPECT_EQ(c.astrLines, astrRead);
    }
    // A null text with a positive length and a real text with a negative length must both read as
    // ended at once.
    CTextLines none(nullptr, 10);
    EXPECT_EQ("", none.ReadLine());
    const std::string str = ":a\n";
    CTextLines negative(Text(str), -1);
    EXPECT_EQ("", negative.ReadLine());
}

// Bytes in, image out: a Handset file as a text in memory, CR LF line ends,
// its last line without one.
TEST(LoadImageTest, HandsetTextLoadsIntoItsBlock)
{
    // The first record (type 04) sets the upper address half to 1D00, so the data record at offset
    // 0000 lands at 0x1D000000, the start of the Handset's image. Each checksum brings the sum of
    // its record's bytes to zero modulo 256: 02+00+00+04+1D+00 is 23, hence DD.
    const std::string strHex = ":020000041D00DD\r\n"
                               ":04000000DEADBEEFC4\r\n"
                               ":00000001FF";
    std::unique_ptr<CReflash> pReflash(new CReflash());
    ASSERT_TRUE(pReflash->LoadImage(IMAGE_MODULE_HANDSET, Text(strHex), long(strHex.size())))
        << pReflash->GetImage().DescribeProblem();
    const flash_data& image = pReflash->GetImage();
    EXPECT_EQ(0xDE, image.m_aaucBlock[0][0]);
    EXPECT_EQ(0xEF, image.m_aaucBlock[0][3]);
    // The file holds four bytes, so index 4 is the first one it does not set; such bytes read
    // 0xFF, like erased flash.
    EXPECT_EQ(0xFF, image.m_aaucBlock[0][4]);
    // A block with data is marked -1, not 1, and one without is 0.
    EXPECT_EQ(-1, image.m_aiHasData[0]);
    for (int i = 1; i < IMAGE_BLOCK_COUNT; ++i)
        ASSERT_EQ(0, image.m_aiHasData[i]) << "block " << i;

    // No file: an empty image, never written.
    EXPECT_FALSE(pReflash->LoadImage(IMAGE_MODULE_HANDSET, nullptr, -1));
    // Block 0 was marked by the load above, so this shows that a refused load also clears the
    // earlier marks.
    EXPECT_EQ(0, pReflash->GetImage().m_aiHasData[0]);
}

TEST(LoadImageTest, DownloadedFilesLoadIntoTheirBinaryContent)
{
    CFtpServerFixture server;
    ASSERT_TRUE(server.BuildTree());
    const std::string strLatest = server.FirmwareDirectory() + "/Release/Latest";
    CHexFiles files;

    struct Module
    {
        int iModule;
        const char* pcFile;
        unsigned long ulLinear;
        // Position in the image of the file's first byte, while ulLinear is the address written in
        // the file: 0x1D000000 and 0x0 both belong to offset 0.
        long lOffset;
        size_t uSize;
        CHexFiles::Tool eTool;
    };
    const Module aModules[] = {
        {IMAGE_MODULE_HANDSET, "VR_4.20.hex", 0x1D000000, 0, 0x23456, CHexFiles::TOOL_OBJCOPY},
        {IMAGE_MODULE_LSS, "LSS_2.10.hex", 0x1D000000, 0, 0x3B000, CHexFiles::TOOL_SREC_CAT},
        {IMAGE_MODULE_SENSOR, "SB_1.05.hex", 0x0, 0, 0x8000, CHexFiles::TOOL_SREC_CAT},
    };
    std::vector<std::vector<unsigned char>> aaucData;
    for (const Module& m : aModules)
    {
        // The seed comes from the module number, so each run makes the same bytes and a failure
        // can be repeated.
        aaucData.push_back(CHexFiles::RandomBytes(m.uSize, static_cast<unsigned int>(m.iModule + 7)));
        const std::string strHex = files.MakeHex(aaucData.back(), m.ulLinear, m.eTool);
        ASSERT_FALSE(strHex.empty());
        CFtpServerFixture::WriteFile(strLatest + "/" + m.pcFile, strHex);
    }
    ASSERT_TRUE(server.Start());
    CFirmwareServer versions;
    server.Configure(versions);

    // A module without a downloaded file gives an empty image.
    std::unique_ptr<CReflash> pReflash(new CReflash());
    // Puts bytes into a block beforehand; with nothing downloaded yet, no block may be marked as
    // holding data after the load.
    std::memset(pReflash->GetImage().m_aaucBlock[3], 0x12, IMAGE_BLOCK_SIZE);
    pReflash->LoadImage(IMAGE_MODULE_LSS, versions.GetImage(IMAGE_MODULE_LSS),
                        versions.GetDownload(IMAGE_MODULE_LSS).m_iLoadedSize);
    for (int i = 0; i < IMAGE_BLOCK_COUNT; ++i)
        ASSERT_EQ(0, pReflash->GetImage().m_aiHasData[i]);

    // The version folders must be read first: the index found for "Latest" is what the check and
    // each download below are given.
    ASSERT_TRUE(ReadVersionDirs(versions));
    const int iDir = versions.FindVersionDir(true, "Latest");
    ASSERT_GE(iDir, 0);
    UnitVersions unit;
    // Zeroing the record first leaves every field that is not set below at a known value.
    std::memset(&unit, 0, sizeof(unit));
    unit.ucBattery = 50;
    // The first three are older than the files on the server (4.00 against 4.20, 2.00 against
    // 2.10, 1.00 against 1.05), so all three modules must be reported for update.
    const char* const apcSoftware[4] = {"4.00", "2.00", "1.00", "1.10"};
    for (int i = 0; i < 4; ++i)
        std::strcpy(unit.aModule[i].acSoftware, apcSoftware[i]);
    std::string strChanges, strMessage;
    bool bHandset = false, bLss = false, bSensor = false;
    ASSERT_TRUE(CheckForUpdates(versions, true, static_cast<unsigned short>(iDir), &unit, 0, strChanges, strMessage,
                                         &bHandset, &bLss, &bSensor));
    ASSERT_TRUE(bHandset && bLss && bSensor);

    // One CReflash takes all three files in turn. The Sensor Module's 0x8000 bytes follow the LSS
    // Module's 0x3B000, so anything left from the earlier image would show in the comparison.
    for (size_t u = 0; u < 3; ++u)
    {
        const Module& m = aModules[u];
        SCOPED_TRACE(m.pcFile);
        ASSERT_TRUE(DownloadFirmware(versions, true, m.iModule, static_cast<unsigned short>(iDir)));
        pReflash->LoadImage(m.iModule, versions.GetImage(m.iModule), versions.GetDownload(m.iModule).m_iLoadedSize);
        // Starts as a whole image of 0xFF, so the comparison also covers the bytes behind the
        // file's data.
        std::vector<unsigned char> aucExpected(static_cast<size_t>(IMAGE_SIZE), 0xFF);
        std::memcpy(&aucExpected[static_cast<size_t>(m.lOffset)], aaucData[u].data(), aaucData[u].size());
        EXPECT_EQ(0, std::memcmp(aucExpected.data(), pReflash->GetImage().m_aaucBlock, aucExpected.size()));
        // The block of the last byte, not of the one after it: 0x8000 bytes at offset 0 end at
        // 0x7FFF, and without the -1 a size that is an exact multiple of the block size would
        // count one block too many.
        const int iLastBlock = static_cast<int>((m.lOffset + static_cast<long>(m.uSize) - 1) / IMAGE_BLOCK_SIZE);
        for (int i = 0; i < IMAGE_BLOCK_COUNT; ++i)
            EXPECT_EQ(i <= iLastBlock ? -1 : 0, pReflash->GetImage().m_aiHasData[i]) << "block " << i;
    }
}

// Files laid out for the modules' page rule (data behind the Sensor Module's
// block 7 and the LSS Module's block 58, 16 bytes past the Handset's image)
// update the unit: its memory ends up equal to what the block selection sends,
// and the Log page says once per file what was left out and why.
class LoadImageWorkflowTest : public CWorkflowFixture
{
};

TEST_F(LoadImageWorkflowTest, FilesLaidOutForThePageRuleUpdateTheUnitAndTheLogSaysWhatWasLeftOut)
{
    StartAll("--page-rule");
    m_Unit.SetHandsetBootAreaPass(true);
    const std::string strComplete = "Programming complete.\nIt is now safe to disconnect.\nConnect further units, or Exit";
    ASSERT_TRUE(StepUntil([&] { return m_View.GetInstruction() == strComplete; }, 20000)) << Log();
    const char* const apcFiles[] = {"VR_4.20.hex", "LSS_2.10.hex", "SB_1.05.hex"};
    for (int iModule = 0; iModule < 3; ++iModule)
        EXPECT_TRUE(m_Unit.GetMemory(iModule) == ExpectedMemory(apcFiles[iModule])) << apcFiles[iModule];
    // Block 9 holds data too but is missing here, because block 7 holds data and so rules out
    // 8-19; block 20 lies just past that range and is written.
    EXPECT_EQ(std::vector<int>({0, 7, 20}), m_Unit.GetWrittenBlocks(IMAGE_MODULE_SENSOR));
    EXPECT_EQ(1u, CountInLog("SB_1.05.hex: data in block 9 not sent (the Sensor Module takes no blocks 8-19 when "
                             "block 7 holds data)\n"))
        << Log();
    // Block 60 falls in the range 59-126 that data in block 58 rules out.
    EXPECT_EQ(1u, CountInLog("LSS_2.10.hex: data in block 60 not sent (the LSS Module takes no blocks 59-126 when "
                             "block 58 holds data)\n"));
    // 512 KB is 0x80000, so the image ends at 0x1D07FFFF and the 16 bytes from 0x1D080000 are the
    // first ones outside it.
    EXPECT_EQ(1u, CountInLog("VR_4.20.hex: 16 bytes at linear addresses 0x1D080000-0x1D08000F not sent (outside the "
                             "Handset's 512 KB image, which starts at 0x1D000000)\n"));
}

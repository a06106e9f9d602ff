// The simulated unit's own side of the exchanges, byte for byte, over a real
// pseudo-terminal: a raw terminal plays the tool.
#include "sim/CSimDevice.h"
#include "sim/CSimUnit.h"
#include "sim/CSimWire.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <set>
#include <sys/wait.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace
{
class SimUnitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_strDir = ::testing::TempDir() + "simunit_" + std::to_string(getpid());
        mkdir(m_strDir.c_str(), 0700);
        m_strLink = m_strDir + "/unit";
        ASSERT_TRUE(m_Unit.Open(m_strLink));
        // Exact replies here; the tool's own tests see them vary.
        m_Unit.SetReplyVariation(false);
        OpenTool();
    }
    void TearDown() override
    {
        CloseTool();
        m_Unit.Close();
        rmdir(m_strDir.c_str());
    }
    void OpenTool()
    {
        m_iTool = open(m_strLink.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(m_iTool, 0);
        struct termios tio;
        ASSERT_EQ(tcgetattr(m_iTool, &tio), 0);
        cfmakeraw(&tio);
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        ASSERT_EQ(tcsetattr(m_iTool, TCSANOW, &tio), 0);
    }
    void CloseTool()
    {
        if (m_iTool >= 0)
            close(m_iTool);
        m_iTool = -1;
    }
    void Send(const std::string& strBytes)
    {
        ASSERT_EQ(write(m_iTool, strBytes.data(), strBytes.size()), ssize_t(strBytes.size()));
    }
    std::string ReadAll()
    {
        std::string strAll;
        char acBuffer[4096];
        ssize_t iRead;
        while ((iRead = read(m_iTool, acBuffer, sizeof(acBuffer))) > 0)
            strAll.append(acBuffer, size_t(iRead));
        return strAll;
    }
    // The tool's command, the unit's turn once the command has crossed the
    // terminal (within a bound), the tool's read.
    std::string Exchange(const std::string& strCommand)
    {
        Send(strCommand);
        m_Unit.ServiceAwaiting(static_cast<long>(strCommand.size()));
        return ReadAll();
    }
    // The unit ready for block commands: the LSS Module in reflash mode and
    // CONTINUE pressed ("r^^" answered).
    void EnterReflashCycle()
    {
        ASSERT_EQ(Exchange("**F"), "f\r\n");
        ASSERT_EQ(Exchange("**R**R"), "r\r\nr^^\r\n");
        m_Unit.ClearCommands();
    }
    // Waits (for the unit's thread) until iLength bytes came, at most 5 s.
    std::string ReadFor(size_t uLength)
    {
        std::string strAll;
        const auto tDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (strAll.size() < uLength && std::chrono::steady_clock::now() < tDeadline)
        {
            struct pollfd pfd = {m_iTool, POLLIN, 0};
            poll(&pfd, 1, 10);
            strAll += ReadAll();
        }
        return strAll;
    }

    std::string m_strDir;
    std::string m_strLink;
    CSimUnit m_Unit;
    int m_iTool = -1;
};
}

TEST_F(SimUnitTest, ApplicationAndBootLoaderAnswerTheirOwnPings)
{
    EXPECT_EQ(Exchange("**?"), "PING OK\n");
    EXPECT_EQ(Exchange("#PING\n"), "");  // the application knows only "**?"
    EXPECT_EQ(Exchange("**H"), "");      // restarts into the boot loader
    EXPECT_TRUE(m_Unit.IsInBootLoader());
    EXPECT_EQ(Exchange("**?"), "");
    EXPECT_EQ(Exchange("#PING\n"), "PING OK\n");
    // Split over two writes, and two commands in one.
    Send("#PI");
    m_Unit.ServiceAwaiting(3);
    EXPECT_EQ(Exchange("NG\n#PING\n"), "PING OK\nPING OK\n");
    const std::vector<std::string> astrExpected = {"**?", "#PING\n", "**H", "**?", "#PING\n", "#PING\n", "#PING\n"};
    EXPECT_EQ(m_Unit.GetCommands(), astrExpected);
}

TEST_F(SimUnitTest, VersionReplyIsOneFramedTypeSevenPacket)
{
    m_Unit.SetVersion(0, "1.23");
    m_Unit.SetHardware(1, "HW 2.0");
    m_Unit.SetIdentification(2, "SENSOR-ID");
    // The 26 letters are cut after T. The field is then full and has no closing zero, so a reader
    // must go by its length.
    m_Unit.SetSerial(3, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");  // cut to its 20 bytes, no zero
    m_Unit.SetBattery(9);
    m_Unit.SetSensorCommsLoss(0x01020304);

    const std::string strReply = Exchange("**V");
    // One byte "v", then a packet of 328: "<<", 7 header bytes, 316 of record, a check byte and
    // ">>". The length 316 is 0x013C and is sent low byte first, as 3C 01.
    ASSERT_EQ(strReply.size(), 1u + 328u);
    EXPECT_EQ(strReply.substr(0, 10), std::string("v<<\x3C\x01\x07\0\0\0\0", 10));
    EXPECT_EQ(strReply.substr(327), ">>");
    const std::string strRecord = strReply.substr(10, 316);
    EXPECT_EQ(strRecord[0], '\x09');
    // The number 0x01020304 is sent low byte first.
    EXPECT_EQ(strRecord.substr(8, 4), "\x04\x03\x02\x01");
    // Four module entries of 76 bytes start at 12, 88, 164 and 240 and end at 316. In an entry the
    // version is at 0, the hardware at 12, the identification at 32 and the serial at 56, which
    // leaves it 20 bytes.
    EXPECT_EQ(strRecord.substr(12, 12), std::string("1.23\0\0\0\0\0\0\0\0", 12));
    EXPECT_EQ(strRecord.substr(88 + 12, 7), std::string("HW 2.0\0", 7));
    EXPECT_EQ(strRecord.substr(164 + 32, 10), std::string("SENSOR-ID\0", 10));
    EXPECT_EQ(strRecord.substr(240 + 56, 20), "ABCDEFGHIJKLMNOPQRST");
    // The check byte is the XOR of header and record. The four zero bytes of the header do not
    // change it and are left out here.
    unsigned char ucCheck = 0x3C ^ 0x01 ^ 0x07;
    for (char c : strRecord)
        ucCheck ^= static_cast<unsigned char>(c);
    EXPECT_EQ(static_cast<unsigned char>(strReply[326]), ucCheck);

    // The application answers the other form of the request the same way.
    EXPECT_EQ(Exchange("#VERNOA\n"), strReply);
}

TEST_F(SimUnitTest, VersionReplyWithOtherPacketsAndJunk)
{
    m_Unit.SetExtraPackets(true);
    m_Unit.SetJunkBetweenPackets(true);
    const std::string strReply = Exchange("**V");
    // The length is given because the text holds zero bytes, at which a plain literal would end.
    // The check byte fits the packet: 01 ^ 09 ^ 01 = 09.
    const std::string strSelect("<<\x01\x00\x09\x00\x00\x00\x00\x01\x09>>", 13);  // interface set 1
    const std::string strStatus("<<\x01\x00\x06\x01\x00\x00\x00\x06\x00>>", 13);  // acknowledge
    const std::string strJunk("\x00\x13junk>", 7);
    // Makes sure that the cuts below stay inside the reply, as substr throws when it starts past
    // the end.
    ASSERT_GE(strReply.size(), 1u + 13 + 7 + 13 + 7);
    // 1 + 13 + 7 + 13 + 7 = 41 bytes come before the version packet. The junk ends in a single
    // ">", half of a packet's end mark.
    EXPECT_EQ(strReply.substr(0, 41), "v" + strSelect + strJunk + strStatus + strJunk);
    EXPECT_EQ(strReply.substr(41, 5), "<<\x3C\x01\x07");
    // Nine data bytes follow the header, and the check byte is 09 ^ 02 ^ 02 ^ 01 = 08. The packet
    // stands after the version packet, so a reader has to cope with traffic on both sides.
    const std::string strEvent("<<\x09\x00\x02\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x01\x08>>", 21);
    EXPECT_EQ(strReply.substr(41 + 328), strJunk + strEvent);
}

TEST_F(SimUnitTest, HandshakeAndReflashPage)
{
    EXPECT_EQ(Exchange("**F"), "f\r\n");
    m_Unit.SetLssReflashRefused(true);
    // A refusal is silence, not an error reply.
    EXPECT_EQ(Exchange("**F"), "");

    // CONTINUE is pressed after the first page request by default.
    EXPECT_EQ(Exchange("**R"), "r\r\n");
    EXPECT_EQ(Exchange("**R"), "r^^\r\n");
    EXPECT_EQ(Exchange("**R"), "r^^\r\n");
    EXPECT_EQ(Exchange("**S"), "");  // leaves the page
    // Three requests are answered without CONTINUE, and the fourth gets "r^^". Leaving the page
    // with "**S" starts the count again for the next setting.
    m_Unit.SetContinueAfter(3, 0);
    EXPECT_EQ(Exchange("**R**R**R"), "r\r\nr\r\nr\r\n");
    EXPECT_EQ(Exchange("**R"), "r^^\r\n");
    Exchange("**S");
    m_Unit.SetContinueAfter(0, 0);  // the operator had pressed it already
    EXPECT_EQ(Exchange("**R"), "r^^\r\n");
    Exchange("**S");
    // The test sends far fewer than 1000 requests, so PressContinue alone brings the change.
    m_Unit.SetContinueAfter(1000, 0);
    EXPECT_EQ(Exchange("**R"), "r\r\n");
    m_Unit.PressContinue();
    EXPECT_EQ(Exchange("**R"), "r^^\r\n");

    // The clock command has no reply. Its digits are kept as the text that was sent, and the
    // recorded command includes the line end.
    EXPECT_EQ(Exchange("**t0000003C\r\n"), "");
    EXPECT_EQ(m_Unit.GetClockText(), "0000003C");
    EXPECT_EQ(m_Unit.GetCommands().back(), "**t0000003C\r\n");
}

TEST_F(SimUnitTest, LinkTestPacketsAreCheckedAgainstTheirPattern)
{
    EnterReflashCycle();
    std::string strPacket3;
    for (int i = 0; i < 256; ++i)
        strPacket3 += char((3 + i) & 0xFF);
    // Packet n holds the bytes n, n + 1 and so on, going back to 0 after 255. The reply gives the
    // packet's digit, two digits for the number of wrong bytes and two more characters, which are
    // 00 while variation is off.
    EXPECT_EQ(Exchange("**#FS3" + strPacket3), "OK30000\r\n");
    // Packet 15 wraps its pattern at 256.
    std::string strPacketF;
    for (int i = 0; i < 256; ++i)
        strPacketF += char((15 + i) & 0xFF);
    EXPECT_EQ(Exchange("**#FSF" + strPacketF), "OKF0000\r\n");
    // Three bytes off the pattern: error figure 03.
    std::string strBad = strPacket3;
    // The first byte, one in the middle and the last are changed, so a check that skips either end
    // would count fewer than 3.
    strBad[0] ^= 1;
    strBad[100] ^= 1;
    strBad[255] ^= 1;
    EXPECT_EQ(Exchange("**#FS3" + strBad), "OK30300\r\n");
    // A byte flipped on the wire.
    m_Unit.InjectCorruptSubBlocks(1);
    // The injected error applies to one packet: the same bytes count one wrong here and none on
    // the next try.
    EXPECT_EQ(Exchange("**#FS3" + strPacket3), "OK30100\r\n");
    EXPECT_EQ(Exchange("**#FS3" + strPacket3), "OK30000\r\n");
    // Four packets with digit 3 and one with F. Bad packets are counted as well as good ones.
    EXPECT_EQ(m_Unit.GetLinkTestPackets(), 5);
    EXPECT_EQ(m_Unit.CountCommands("**#FS3"), 4);
}

namespace
{
// Sub-block n of the test block: zeros but byte 0 = n + 1 (and byte 1 of
// sub-block 0 = 0xAB). Sub-block sums: 0xAA, then n + 1. Block sum over
// little-endian words: 0x0000AB01 ^ 2 ^ 3 ^ ... ^ 16 = 0x0000AB10.
std::string TestSubBlock(int iSubBlock)
{
    // The reply for sub-block n is its hex digit and the XOR of its 256 bytes. For sub-block 0
    // that is 01 ^ AB = AA, and for sub-block 15 the byte 16 itself, "OKF10". As the sums differ,
    // a mix-up of two sub-blocks shows.
    std::string strData(256, '\0');
    strData[0] = char(iSubBlock + 1);
    if (iSubBlock == 0)
        strData[1] = '\xAB';
    return strData;
}

std::string TestBlock()
{
    // 16 sub-blocks of 256 bytes make the 4096 bytes of one memory block.
    std::string strBlock;
    for (int i = 0; i < 16; ++i)
        strBlock += TestSubBlock(i);
    return strBlock;
}

// Replies for the LSS and Sensor Modules' path. The Handset's boot loader leaves out the digit and
// the carriage return, so its test cuts the sum out of these.
const char* const SUB_BLOCK_REPLIES[16] = {"OK0AA\r\n", "OK102\r\n", "OK203\r\n", "OK304\r\n",
                                           "OK405\r\n", "OK506\r\n", "OK607\r\n", "OK708\r\n",
                                           "OK809\r\n", "OK90A\r\n", "OKA0B\r\n", "OKB0C\r\n",
                                           "OKC0D\r\n", "OKD0E\r\n", "OKE0F\r\n", "OKF10\r\n"};
}

TEST_F(SimUnitTest, ModuleBlockPathChecksumsAndPages)
{
    EnterReflashCycle();
    // Progress commands are taken without a reply.
    EXPECT_EQ(Exchange("**#P00\n"), "");
    EXPECT_EQ(m_Unit.GetLastProgress(), 0);
    for (int i = 0; i < 16; ++i)
    {
        const char cDigit = "0123456789ABCDEF"[i];
        EXPECT_EQ(Exchange(std::string("**#FB") + cDigit + TestSubBlock(i)), SUB_BLOCK_REPLIES[i]) << i;
    }
    EXPECT_EQ(Exchange("**#FC"), "OK0000AB10\r\n");
    // A page takes two steps, the transfer and the flash, and both replies repeat the page number
    // so that the tool can compare it.
    EXPECT_EQ(Exchange("**#FT004C\n"), "OK004C\r\n");
    EXPECT_EQ(Exchange("**#FL004C\n"), "OK004C\r\n");
    // The flashed page is staged at this point; it reaches the module's memory with the command
    // that ends the image.
    EXPECT_EQ(m_Unit.GetStagedPages(), std::vector<int>{0x4C});
    // The end of the LSS Module image: page 0x4C (76) is its block 17.
    EXPECT_EQ(Exchange("**B"), "b\r");
    EXPECT_TRUE(m_Unit.GetStagedPages().empty());
    EXPECT_EQ(m_Unit.GetWrittenBlocks(1), std::vector<int>{17});
    const std::vector<unsigned char> aucBlock = m_Unit.GetBlock(1, 17);
    EXPECT_EQ(std::string(aucBlock.begin(), aucBlock.end()), TestBlock());
    // The first byte of block 16, just before the written block, still has the erased value.
    EXPECT_EQ(m_Unit.GetMemory(1)[16 * 4096], 0xFF);  // untouched blocks stay erased

    EXPECT_EQ(Exchange("**F"), "f\r\n");  // "**B" restarted the LSS Module

    // The same block to the Sensor Module's pages 118 (block 0) and 126 (block 20).
    for (int i = 0; i < 16; ++i)
        Exchange(std::string("**#FB") + "0123456789ABCDEF"[i] + TestSubBlock(i));
    // Two commands in one write are both answered, in order. Page 0x76 is 118 and page 0x7E is
    // 126.
    EXPECT_EQ(Exchange("**#FT0076\n**#FL0076\n"), "OK0076\r\nOK0076\r\n");
    for (int i = 0; i < 16; ++i)
        Exchange(std::string("**#FB") + "0123456789ABCDEF"[i] + TestSubBlock(i));
    EXPECT_EQ(Exchange("**#FT007E\n**#FL007E\n"), "OK007E\r\nOK007E\r\n");
    EXPECT_EQ(Exchange("**L"), "l\r");
    // The extra parentheses keep the comma in the braces from splitting the macro's arguments.
    EXPECT_EQ(m_Unit.GetWrittenBlocks(2), (std::vector<int>{0, 20}));
    // Page 118 could also be block 59 of the LSS Module. The ending command decides where staged
    // pages go: "**L" wrote them to the Sensor Module and left the LSS Module as it was.
    EXPECT_EQ(m_Unit.GetWrittenBlocks(1), std::vector<int>{17});

    m_Unit.InjectWrongAddress(1);
    for (int i = 0; i < 16; ++i)
        Exchange(std::string("**#FB") + "0123456789ABCDEF"[i] + TestSubBlock(i));
    // The unit answers with the next page, 4D for 4C. A tool that compares the numbers sees it and
    // asks for the transfer again, which works because one wrong address was ordered.
    EXPECT_EQ(Exchange("**#FT004C\n"), "OK004D\r\n");
    EXPECT_EQ(Exchange("**#FL004C\n"), "");  // the transfer was not made
    EXPECT_EQ(Exchange("**#FT004C\n"), "OK004C\r\n");
    EXPECT_EQ(Exchange("**#FL004C\n"), "OK004C\r\n");
    EXPECT_EQ(m_Unit.GetStagedPages(), std::vector<int>{0x4C});
}

TEST_F(SimUnitTest, PageNumbersMapToBlocks)
{
    // The usual rule is page - 59 for the LSS Module and page - 118 for the Sensor Module, with -1
    // below the first page. So 125 gives 66 and 7. Two pages leave the rule: 126 is Sensor Module
    // block 20, not 8, and 127 is LSS Module block 127, not 68.
    struct Case { int iPage; int iLssBlock; int iSensorBlock; };
    const Case CASES[] = {
        {58, -1, -1}, {59, 0, -1}, {117, 58, -1}, {118, 59, 0}, {125, 66, 7},
        {126, 67, 20},  // the Sensor Module's last block has a page of its own
        {127, 127, 9},  // the LSS Module's last block too
    };
    for (const Case& c : CASES)
    {
        EXPECT_EQ(CSimWire::LssBlockOfPage(c.iPage), c.iLssBlock) << c.iPage;
        EXPECT_EQ(CSimWire::SensorBlockOfPage(c.iPage), c.iSensorBlock) << c.iPage;
    }
}

TEST_F(SimUnitTest, CorruptionShowsInTheChecksumsItReturns)
{
    EnterReflashCycle();
    // On the wire: the sub-block sum already differs.
    m_Unit.InjectCorruptSubBlocks(1);
    // The reply tells the tool that this sub-block has to be sent again, and the second try has
    // the right sum.
    EXPECT_NE(Exchange("**#FB0" + TestSubBlock(0)), SUB_BLOCK_REPLIES[0]);
    EXPECT_EQ(Exchange("**#FB0" + TestSubBlock(0)), SUB_BLOCK_REPLIES[0]);
    // In the unit's buffer after the sub-block was checked: only the block sum shows it.
    m_Unit.InjectCorruptBlockBuffer(1);
    // The block sum covers the full 4096 bytes, so the 16 sub-blocks have to be in the buffer
    // before it can be compared.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(Exchange(std::string("**#FB") + "0123456789ABCDEF"[i] + TestSubBlock(i)), SUB_BLOCK_REPLIES[i]);
    EXPECT_NE(Exchange("**#FC"), "OK0000AB10\r\n");
    // Sending sub-block 0 again is enough to bring the block sum back; the other 15 stay in the
    // buffer.
    EXPECT_EQ(Exchange("**#FB0" + TestSubBlock(0)), SUB_BLOCK_REPLIES[0]);
    EXPECT_EQ(Exchange("**#FC"), "OK0000AB10\r\n");
}

TEST_F(SimUnitTest, HandsetBootLoaderBlockPath)
{
    EnterReflashCycle();
    m_Unit.SetBootLoaderVersion(123);
    EXPECT_EQ(Exchange("**H"), "");
    // The version is a letter and eight decimal digits, padded with zeros: 123 becomes B00000123.
    EXPECT_EQ(Exchange("#VERNOA\n"), "B00000123\n");
    EXPECT_EQ(Exchange("#PC23\n"), "");
    // The two digits are read as hex, so "23" is 0x23 and not twenty-three.
    EXPECT_EQ(m_Unit.GetLastProgress(), 0x23);
    for (int i = 0; i < 16; ++i)
    {
        const char cDigit = "0123456789ABCDEF"[i];
        // The boot loader takes a sub-block in two steps: an announcement with its digit, answered
        // at once, and then 256 bytes of plain data.
        EXPECT_EQ(Exchange(std::string("#FB") + cDigit + "\n"), std::string("OK") + cDigit + "\n");
        // The data answer: "OK" + the sub-block sum, without the sub-block digit.
        EXPECT_EQ(Exchange(TestSubBlock(i)), "OK" + std::string(SUB_BLOCK_REPLIES[i]).substr(3, 2) + "\n");
    }
    EXPECT_EQ(Exchange("#FCHK\n"), "OK0000AB10\n");
    EXPECT_EQ(Exchange("#FL0005\n"), "OK0005\n");  // asks for confirmation
    EXPECT_FALSE(m_Unit.IsBlockWritten(0, 5));
    // The same number sent a second time is the confirmation, and that writes the block. The plain
    // "OK" tells it from the question before.
    EXPECT_EQ(Exchange("#FL0005\n"), "OK\n");
    EXPECT_EQ(m_Unit.GetWrittenBlocks(0), std::vector<int>{5});
    const std::vector<unsigned char> aucBlock = m_Unit.GetBlock(0, 5);
    EXPECT_EQ(std::string(aucBlock.begin(), aucBlock.end()), TestBlock());
    // This number is echoed like a block number, and the list of written blocks below still holds
    // block 5 alone.
    EXPECT_EQ(Exchange("#FLFFFF\n"), "OKFFFF\n");
    m_Unit.InjectWrongAddress(1);
    EXPECT_EQ(Exchange("#FL0007\n"), "OK0008\n");  // a different block: nothing written
    // After the wrong answer the right number is again just a question, so block 7 is not written
    // yet.
    EXPECT_EQ(Exchange("#FL0007\n"), "OK0007\n");
    EXPECT_EQ(m_Unit.GetWrittenBlocks(0), std::vector<int>{5});
    // Data that starts like a command is still data.
    EXPECT_EQ(Exchange("#FB1\n"), "OK1\n");
    // "#FEND\n" has 6 bytes, and 250 zeros fill up the 256. The XOR of the six characters is 20.
    // Read as a command it would have ended the boot loader instead.
    EXPECT_EQ(Exchange("#FEND\n" + std::string(250, '\0')), "OK20\n");

    // Outside a data phase the same bytes are the command, and the Handset goes back to its
    // application.
    EXPECT_EQ(Exchange("#FEND\n"), "");
    EXPECT_FALSE(m_Unit.IsInBootLoader());
    EXPECT_EQ(Exchange("#PING\n"), "");
    EXPECT_EQ(Exchange("**?"), "PING OK\n");
}

TEST_F(SimUnitTest, HandsetRestartsAfterItsEnd)
{
    m_Unit.SetStartInBootLoader(true);
    m_Unit.SetBootLoaderVersion(99999);
    m_Unit.SetHandsetBootAreaPass(true);
    // Three ends in a row go through three places: back into the boot loader once, as ordered
    // here, then the boot area, whose version starts with A, and then the application.
    m_Unit.InjectReturnToBootLoader(1);
    EXPECT_EQ(Exchange("#VERNOA\n"), "B00099999\n");
    EXPECT_EQ(Exchange("#FEND\n#VERNOA\n"), "B00099999\n");  // came back in its boot loader
    EXPECT_EQ(Exchange("#FEND\n#VERNOA\n"), "A00099999\n");  // now the boot area
    const std::string strVersions = Exchange("#FEND\n#VERNOA\n");  // back in its application
    EXPECT_FALSE(m_Unit.IsInBootLoader());
    EXPECT_EQ(strVersions.substr(0, 4), "v<<\x3C");
    // In the application "#VERNOA" brings the framed version packet, the same as "**V".
    EXPECT_EQ(strVersions, Exchange("**V"));
}

TEST_F(SimUnitTest, GarbageAndDroppedReplies)
{
    EnterReflashCycle();
    // Two replies get the two bytes in front; the reply itself stays whole behind them.
    m_Unit.InjectGarbage(2, "x\xFF");
    EXPECT_EQ(Exchange("**?"), "x\xFFPING OK\n");
    // The literal is in two parts because a hex escape would take the f that follows as another
    // digit.
    EXPECT_EQ(Exchange("**F"), "x\xFF" "f\r\n");
    EXPECT_EQ(Exchange("**?"), "PING OK\n");

    m_Unit.InjectDroppedReplies(2);
    EXPECT_EQ(Exchange("**?"), "");
    EXPECT_EQ(Exchange("**H#FB3\n"), "");  // "**H" has no reply: "#FB3\n" is the one lost
    // Lost, so the boot loader is not waiting for data: the next announcement is one.
    EXPECT_EQ(Exchange("#FB3\n"), "OK3\n");
    // The announcement whose reply was lost is counted too: the unit had received it.
    EXPECT_EQ(m_Unit.CountCommands("#FB3\n"), 2);
}

TEST_F(SimUnitTest, PulledCableClosesTheLineAndTheSamePathWorksAgain)
{
    const std::string strFirstSlave = m_Unit.GetSlavePath();
    m_Unit.PullCable();
    EXPECT_FALSE(m_Unit.IsCablePlugged());
    char c;
    // Zero bytes with no error to wait for is how a terminal reports that its other end has
    // closed.
    EXPECT_EQ(read(m_iTool, &c, 1), 0);         // the tool's side sees the line gone
    EXPECT_EQ(write(m_iTool, "**?", 3), -1);
    EXPECT_EQ(access(strFirstSlave.c_str(), F_OK), -1);
    EXPECT_EQ(open(m_strLink.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK), -1);
    EXPECT_FALSE(m_Unit.Service());
    // The old descriptor stays dead after the cable is back, so the line has to be opened again by
    // its link.
    CloseTool();

    ASSERT_TRUE(m_Unit.PlugCable());
    // The terminal behind the link may be another one, but the path that the tool uses does not
    // change.
    EXPECT_EQ(m_Unit.GetPath(), m_strLink);
    OpenTool();
    EXPECT_EQ(Exchange("**?"), "PING OK\n");

    // Planned: pulled right after the second command (its reply is lost),
    // plugged back at the first service after 0 ms.
    m_Unit.InjectCablePull(2, 0);
    EXPECT_EQ(Exchange("**?"), "PING OK\n");
    EXPECT_EQ(Exchange("**?"), "");
    EXPECT_FALSE(m_Unit.IsCablePlugged());
    CloseTool();
    // Without the thread, the planned plugging happens in a Service call. After 0 ms the next one
    // already does it.
    m_Unit.Service();
    EXPECT_TRUE(m_Unit.IsCablePlugged());
    OpenTool();
    EXPECT_EQ(Exchange("**?"), "PING OK\n");
    // One ping after the first plugging, two around the planned pull and one after it. The ping
    // written to the dead line did not reach the unit and is not counted.
    EXPECT_EQ(m_Unit.CountCommands("**?"), 4);  // the unit remembers across the pull
}

// A bench's fault run pulls one cable in the middle of its LSS Module: the
// Sensor Module's pages do not count, the LSS Module's second one does, and
// its reply never leaves.
TEST_F(SimUnitTest, CablePulledInTheMiddleOfTheLssModule)
{
    m_Unit.InjectCablePullInLss(2, 0);
    EnterReflashCycle();
    auto page = [this](const char* pszPage) {
        for (int i = 0; i < 16; ++i)
            Exchange(std::string("**#FB") + "0123456789ABCDEF"[i] + TestSubBlock(i));
        const std::string strTransfer = Exchange(std::string("**#FT") + pszPage + "\n");
        return strTransfer + Exchange(std::string("**#FL") + pszPage + "\n");
    };
    EXPECT_EQ(page("0076"), "OK0076\r\nOK0076\r\n");
    EXPECT_EQ(page("007E"), "OK007E\r\nOK007E\r\n");
    EXPECT_EQ(Exchange("**L"), "l\r");
    EXPECT_EQ(page("004C"), "OK004C\r\nOK004C\r\n");
    EXPECT_TRUE(m_Unit.IsCablePlugged());
    EXPECT_EQ(page("004D"), "OK004D\r\n");
    EXPECT_FALSE(m_Unit.IsCablePlugged());
    EXPECT_EQ(m_Unit.GetCablePulls(), 1);
    CloseTool();
    m_Unit.Service();
    ASSERT_TRUE(m_Unit.IsCablePlugged());
    OpenTool();
    // Once only: the LSS Module's writing goes on over the plugged cable,
    // once the LSS Module is in reflash mode again.
    EXPECT_EQ(Exchange("**F"), "f\r\n");
    EXPECT_EQ(Exchange("**#FL004D\n"), "OK004D\r\n");
    EXPECT_EQ(page("004E"), "OK004E\r\nOK004E\r\n");
    EXPECT_EQ(Exchange("**B"), "b\r");
    EXPECT_EQ(m_Unit.GetWrittenBlocks(1), (std::vector<int>{17, 18, 19}));
    EXPECT_EQ(m_Unit.GetCablePulls(), 1);
}

TEST_F(SimUnitTest, ThreadRepliesAfterItsDelay)
{
    // Without the thread replies come at once, so the tests above need no waiting. Start brings in
    // the delay.
    EXPECT_EQ(m_Unit.GetReplyDelay(), 0);
    ASSERT_TRUE(m_Unit.Start());
    EXPECT_EQ(m_Unit.GetReplyDelay(), CSimUnit::THREAD_REPLY_DELAY_MS);
    const auto tStart = std::chrono::steady_clock::now();
    Send("**?");
    // The tool's discard read right after its write finds nothing.
    EXPECT_EQ(ReadAll(), "");
    EXPECT_EQ(ReadFor(8), "PING OK\n");
    // Just the lower limit is checked, since a busy machine can make the reply later. The clock is
    // started before the write, so the measured time cannot come out too short.
    EXPECT_GE(std::chrono::steady_clock::now() - tStart, std::chrono::milliseconds(CSimUnit::THREAD_REPLY_DELAY_MS));
    m_Unit.Stop();
    EXPECT_FALSE(m_Unit.IsRunning());
}

TEST_F(SimUnitTest, ThreadPlugsThePulledCableBackAfterItsTime)
{
    // Pulls the cable at the first command and plugs it back after 50 ms.
    m_Unit.InjectCablePull(1, 50);
    ASSERT_TRUE(m_Unit.Start());
    Send("**?");
    // Both waiting loops share this one limit of 5 seconds, so a thread that hangs makes the test
    // fail instead of stopping it.
    const auto tDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (m_Unit.IsCablePlugged() && std::chrono::steady_clock::now() < tDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(m_Unit.IsCablePlugged());
    const auto tPulled = std::chrono::steady_clock::now();
    CloseTool();
    while (!m_Unit.IsCablePlugged() && std::chrono::steady_clock::now() < tDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(m_Unit.IsCablePlugged());
    // The test notices the pull a little after it happened, so its clock starts late. It asks for
    // 40 ms of the 50 to allow for that.
    EXPECT_GE(std::chrono::steady_clock::now() - tPulled, std::chrono::milliseconds(40));
    OpenTool();
    Send("**?");
    EXPECT_EQ(ReadFor(8), "PING OK\n");
}

TEST_F(SimUnitTest, PacingTakesTheWiresTimeBothWays)
{
    EnterReflashCycle();
    m_Unit.SetPacing(true);
    // With no reply delay the measured time comes from the pace of the line.
    m_Unit.SetReplyDelay(0);
    ASSERT_TRUE(m_Unit.Start());
    // 262 bytes in, 7 out: at 960 bytes a second at least 280 ms.
    std::string strPacket(256, '\0');
    for (int i = 0; i < 256; ++i)
        strPacket[size_t(i)] = char(i);
    const auto tStart = std::chrono::steady_clock::now();
    Send("**#FB0" + strPacket);
    EXPECT_EQ(ReadFor(7), "OK000\r\n");  // 0 ^ 1 ^ ... ^ 255 = 0
    // The six command characters and 256 data bytes are 262, and the reply adds 7. 269 * 1000 /
    // 960 is rounded down to 280 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - tStart, std::chrono::milliseconds(269 * 1000 / 960));
    m_Unit.Stop();
}

TEST(SimUnitProgram, ServesUntilSignalledThenWritesWhatItReceived)
{
    const std::string strDir = ::testing::TempDir() + "simprogram_" + std::to_string(getpid());
    mkdir(strDir.c_str(), 0700);
    const std::string strLink = strDir + "/unit";
    const std::string strReport = strDir + "/report.txt";
    const std::string strProgram = std::string(VANTORIX_BINARY_DIR) + "/vantorix-unit-sim";

    // The program's standard output comes back through this pipe. Its first line tells the test
    // that the link can be opened.
    int aiPipe[2];
    ASSERT_EQ(pipe(aiPipe), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        dup2(aiPipe[1], STDOUT_FILENO);
        close(aiPipe[0]);
        execl(strProgram.c_str(), strProgram.c_str(), "--link", strLink.c_str(), "--report", strReport.c_str(),
              "--memory-dir", strDir.c_str(), "--start-in-bootloader", "--boot-version", "412", "--reply-delay", "0",
              static_cast<char*>(nullptr));
        // Reached if the program could not be started. _exit leaves without running the copied
        // test program's own clean-up a second time.
        _exit(127);
    }
    // With the parent's copy of the write end closed, the read loop below ends when the child dies
    // before it prints a line.
    close(aiPipe[1]);
    std::string strLine;
    char c;
    // One byte at a time, so that the loop stops at the line end and does not wait for more
    // output.
    while (read(aiPipe[0], &c, 1) == 1 && c != '\n')
        strLine += c;
    close(aiPipe[0]);
    EXPECT_EQ(strLine.compare(0, 9, "/dev/pts/"), 0) << strLine;

    const int iFd = open(strLink.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(iFd, 0);
    struct termios tio;
    // The same raw settings as in the fixture, which this test does without because the unit lives
    // in another process.
    tcgetattr(iFd, &tio);
    cfmakeraw(&tio);
    tcsetattr(iFd, TCSANOW, &tio);
    ASSERT_EQ(write(iFd, "#VERNOA\n", 8), 8);
    std::string strReply;
    const auto tDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (strReply.size() < 10 && std::chrono::steady_clock::now() < tDeadline)
    {
        struct pollfd pfd = {iFd, POLLIN, 0};
        poll(&pfd, 1, 10);
        char acBuffer[64];
        const ssize_t iRead = read(iFd, acBuffer, sizeof(acBuffer));
        if (iRead > 0)
            strReply.append(acBuffer, size_t(iRead));
    }
    EXPECT_EQ(strReply, "B00000412\n");
    close(iFd);

    // A normal exit with code 0 shows that the program handles the signal and finishes its work
    // rather than being ended by it.
    kill(pid, SIGTERM);
    int iStatus = 0;
    // The report and memory files are read after the program has ended, so they are complete by
    // then.
    ASSERT_EQ(waitpid(pid, &iStatus, 0), pid);
    EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0);
    std::ifstream report(strReport);
    const std::string strText((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
    // The report writes the command's line end as a backslash and an n, followed by the real line
    // end.
    EXPECT_NE(strText.find("command #VERNOA\\n\n"), std::string::npos) << strText;
    EXPECT_NE(strText.find("mode bootloader\n"), std::string::npos) << strText;
    struct stat st;
    ASSERT_EQ(stat((strDir + "/handset.bin").c_str(), &st), 0);
    // 128 blocks of 4096 bytes: the file holds the whole memory, written or not.
    EXPECT_EQ(st.st_size, 128 * 4096);
    EXPECT_NE(access(strLink.c_str(), F_OK), 0);  // the link goes with the program
    for (const char* pszFile : {"/report.txt", "/handset.bin", "/lss.bin", "/sensor.bin"})
        std::remove((strDir + pszFile).c_str());
    rmdir(strDir.c_str());
}

// The reliability run's unit: a fresh unit after each update's clock command,
// with what the run counts carried over.
TEST_F(SimUnitTest, ClockBringsAFreshUnitAndKeepsTheCounts)
{
    m_Unit.SetNewUnitOnClock(true);
    // Sets the version that the LSS Module reports after it has been written. Until then "**V"
    // does not show it.
    m_Unit.SetWrittenVersion(1, "2.10");
    EXPECT_EQ(Exchange("**V").find("2.10"), std::string::npos);
    EXPECT_EQ(Exchange("**F"), "f\r\n");
    EXPECT_EQ(Exchange("**R"), "r\r\n");
    EXPECT_EQ(Exchange("**R"), "r^^\r\n");
    for (int i = 0; i < 16; ++i)
        Exchange(std::string("**#FB") + "0123456789ABCDEF"[i] + TestSubBlock(i));
    Exchange("**#FB3" + TestSubBlock(3));  // sent again for the same block
    // The second flash of the same page is accepted and counted as a block done again.
    Exchange("**#FT004C\n**#FL004C\n**#FL004C\n");
    EXPECT_EQ(Exchange("**B"), "b\r");
    ASSERT_EQ(m_Unit.GetWrittenBlocks(1), std::vector<int>{17});
    EXPECT_NE(Exchange("**V").find("2.10"), std::string::npos);  // the written LSS Module's version

    CSimDevice::Counts counts = m_Unit.GetCounts();
    EXPECT_EQ(counts.iUnitsDone, 0);
    // 16 sub-blocks for the block and one sent again. The repeated one is in both figures.
    EXPECT_EQ(counts.iSubBlocks, 17);
    EXPECT_EQ(counts.iSubBlocksAgain, 1);
    EXPECT_EQ(counts.iBlocksAgain, 1);

    // The clock command ends this unit and starts the next one, which has erased memory, nothing
    // written and a reflash page that waits for CONTINUE again.
    EXPECT_EQ(Exchange("**t0000003C\r\n"), "");
    EXPECT_EQ(m_Unit.GetFinishedUnits(), 1);
    EXPECT_TRUE(m_Unit.GetWrittenBlocks(1).empty());
    EXPECT_EQ(m_Unit.GetMemory(1), std::vector<unsigned char>(128 * 4096, 0xFF));
    EXPECT_EQ(Exchange("**R"), "r\r\n");  // the new unit's reflash page starts over
    // ... with the first versions and a serial number of its own.
    const std::string strVersions = Exchange("**V");
    EXPECT_EQ(strVersions.find("2.10"), std::string::npos);
    // The number after the slash tells the second unit from the first.
    EXPECT_NE(strVersions.find("SN-HANDSET-0001/2"), std::string::npos);

    // Finished units are counted from 0. The second one is still in work, so there is nothing to
    // write for number 1.
    ASSERT_TRUE(m_Unit.WriteFinishedMemory(0, m_strDir));
    EXPECT_FALSE(m_Unit.WriteFinishedMemory(1, m_strDir));
    std::ifstream file(m_strDir + "/lss.bin", std::ios::binary);
    const std::string strMemory((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_EQ(strMemory.size(), 128u * 4096u);
    // Block 17 starts at byte 17 * 4096 = 69632. The finished unit's memory was kept although the
    // current one is erased.
    EXPECT_EQ(strMemory.substr(17 * 4096, 4096), TestBlock());
    EXPECT_EQ(strMemory[16 * 4096], '\xFF');
    for (const char* pName : {"/handset.bin", "/lss.bin", "/sensor.bin"})
        unlink((m_strDir + pName).c_str());

    // The counts belong to the run and not to a unit, so the change of unit leaves them as they
    // were.
    counts = m_Unit.GetCounts();
    EXPECT_EQ(counts.iUnitsDone, 1);
    EXPECT_EQ(counts.iSubBlocks, 17);
    EXPECT_EQ(counts.iBlocksAgain, 1);
}

TEST(SimDeviceFaults, RandomFaultsFollowTheirSeedAndRate)
{
    // Each run: 400 pings; a reply is lost, or comes after garbage, by chance.
    auto run = [](double dGarbage, double dDrop, unsigned uSeed, CSimDevice::Counts* pCounts) {
        // A new device for each run, so the faults depend on the seed and the rates alone.
        CSimDevice device;
        device.SetFaultRates(0.0, dGarbage, dDrop, uSeed);
        std::string strAll;
        for (int i = 0; i < 400; ++i)
        {
            std::string strReplies;
            device.Receive("**?", i, strReplies);
            // A lost reply leaves a "-" in the text, so the losses can be counted afterwards and
            // two runs compared as plain strings.
            strAll += strReplies.empty() ? std::string("-") : strReplies;
        }
        *pCounts = device.GetCounts();
        return strAll;
    };
    CSimDevice::Counts first, again, other, none;
    const std::string strFirst = run(0.2, 0.1, 7, &first);
    // The same seed gives the same faults at the same places, which makes a failed run repeatable;
    // another seed gives others.
    EXPECT_EQ(run(0.2, 0.1, 7, &again), strFirst);
    EXPECT_NE(run(0.2, 0.1, 8, &other), strFirst);
    std::string strClean;
    for (int i = 0; i < 400; ++i)
        strClean += "PING OK\n";
    EXPECT_EQ(run(0.0, 0.0, 7, &none), strClean);
    EXPECT_EQ(none.iDropped + none.iGarbage, 0);
    // What was counted is what happened, at about the rates asked for.
    size_t uDropped = 0;
    for (char c : strFirst)
        uDropped += c == '-' ? 1 : 0;
    EXPECT_EQ(static_cast<size_t>(first.iDropped), uDropped);
    // At a rate of 0.1 about 40 of 400 replies are lost, and at 0.2 at most about 80 come after
    // garbage. The limits are wide, and with the fixed seed the outcome does not change from run
    // to run.
    EXPECT_GT(first.iDropped, 15);
    EXPECT_LT(first.iDropped, 70);
    EXPECT_GT(first.iGarbage, 40);
    EXPECT_LT(first.iGarbage, 120);
}

TEST_F(SimUnitTest, CablePullPlanPullsDuringEveryOtherUnit)
{
    m_Unit.SetNewUnitOnClock(true);
    // The plan spares the first unit and pulls at the third command of the second. The count
    // starts with the new unit, so the clock command itself is not in it.
    m_Unit.SetCablePullPlan(2, 3, 3, -1, 5);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(Exchange("**?"), "PING OK\n") << i;  // the first unit keeps its cable
    Exchange("**t0000003C\r\n");
    EXPECT_EQ(Exchange("**?"), "PING OK\n");
    EXPECT_EQ(Exchange("**?"), "PING OK\n");
    EXPECT_EQ(Exchange("**?"), "");  // the second unit's third command
    EXPECT_FALSE(m_Unit.IsCablePlugged());
    EXPECT_EQ(m_Unit.GetCablePulls(), 1);
    CloseTool();
    // Nothing plugs the cable back in this test, so it is done by hand.
    ASSERT_TRUE(m_Unit.PlugCable());
    OpenTool();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(Exchange("**?"), "PING OK\n") << i;
    // One pull is planned for this unit: ten more commands after the plugging go through.
    EXPECT_EQ(m_Unit.GetCablePulls(), 1);
}

namespace
{
// Joins the first iCount sub-blocks into one string, to be sent without waiting for replies.
// iCount goes up to 16, one for each hex digit.
std::string SubBlocks(int iCount)
{
    std::string strAll;
    for (int i = 0; i < iCount; ++i)
        strAll += std::string("**#FB") + "0123456789ABCDEF"[i] + TestSubBlock(i);
    return strAll;
}

// Builds a good link test packet, 6 characters of command and 256 bytes of pattern. iPacket runs
// from 0 to 15, because it picks the digit.
std::string TestPacket(int iPacket)
{
    std::string strPacket = std::string("**#FS") + "0123456789ABCDEF"[iPacket];
    for (int i = 0; i < 256; ++i)
        strPacket += char((iPacket + i) & 0xFF);
    return strPacket;
}

// One rule to try: strBefore must not break a rule itself, which the test checks first, and
// strCommand is then judged alone.
struct RuleCase
{
    const char* pszName;
    std::string strBefore;   // what the unit takes first, by the rules
    std::string strCommand;  // what breaks one
    const char* pszKind;     // the violation recorded, nullptr: none
};
}

// The unit keeps its rules: a command that breaks one is recorded and not
// acted on (no reply, nothing written).
TEST(SimDeviceRules, RefusesAndRecordsWhatBreaksItsRules)
{
    // Puts the LSS Module into reflash mode and gets CONTINUE, the state that block commands need.
    const std::string strCycle = "**F**R**R";
    // The cases without a violation mark the edge of a rule. A flash may be repeated at once, but
    // new data after it calls for a new transfer. The Handset's flash likewise needs a "#FCHK"
    // made after the last data.
    const RuleCase CASES[] = {
        {"link test before CONTINUE", "**R", TestPacket(0), CSimDevice::VIOLATION_NO_CONTINUE},
        {"sub-block before CONTINUE", "**F**R", SubBlocks(1), CSimDevice::VIOLATION_NO_CONTINUE},
        {"CONTINUE ended by **S", strCycle + "**S", TestPacket(0), CSimDevice::VIOLATION_NO_CONTINUE},
        {"sub-block without **F", "**R**R", SubBlocks(1), CSimDevice::VIOLATION_NO_REFLASH},
        {"checksum after **B", strCycle + "**B", "**#FC", CSimDevice::VIOLATION_NO_REFLASH},
        {"flash without transfer", strCycle + SubBlocks(16), "**#FL0040\n", CSimDevice::VIOLATION_NO_TRANSFER},
        {"flash after 15 sub-blocks", strCycle + SubBlocks(15) + "**#FT0040\n", "**#FL0040\n",
         CSimDevice::VIOLATION_NO_TRANSFER},
        {"flash of another page", strCycle + SubBlocks(16) + "**#FT0041\n", "**#FL0040\n",
         CSimDevice::VIOLATION_NO_TRANSFER},
        {"second flash after new data", strCycle + SubBlocks(16) + "**#FT0040\n**#FL0040\n" + SubBlocks(1),
         "**#FL0040\n", CSimDevice::VIOLATION_NO_TRANSFER},
        {"flash repeated at once", strCycle + SubBlocks(16) + "**#FT0040\n**#FL0040\n", "**#FL0040\n", nullptr},
        {"Handset sub-block before CONTINUE", "**H", "#FB0\n" + TestSubBlock(0), CSimDevice::VIOLATION_NO_CONTINUE},
        {"Handset flash without #FCHK", strCycle + "**H#FB0\n" + TestSubBlock(0), "#FL0005\n",
         CSimDevice::VIOLATION_NO_CHECKSUM},
        {"Handset flash after new data", strCycle + "**H#FCHK\n#FB0\n" + TestSubBlock(0), "#FL0005\n",
         CSimDevice::VIOLATION_NO_CHECKSUM},
        {"Handset flash after #FCHK", strCycle + "**H#FB0\n" + TestSubBlock(0) + "#FCHK\n", "#FL0005\n", nullptr},
        {"noise", strCycle, "hello", CSimDevice::VIOLATION_NO_COMMAND},
        {"unknown ** command", strCycle, "**Z", CSimDevice::VIOLATION_NO_COMMAND},
        {"unknown boot loader line", strCycle + "**H", "#XYZ\n", CSimDevice::VIOLATION_NO_COMMAND},
    };
    for (const RuleCase& c : CASES)
    {
        // Each case gets a new device, so neither its state nor its records carry over.
        CSimDevice device;
        device.SetReplyVariation(false);
        std::string strReplies;
        device.Receive(c.strBefore, 0, strReplies);
        ASSERT_EQ(device.CountViolations(), 0) << c.pszName << ": " << device.DescribeViolations();
        // Some cases have a page staged already, so the test compares with this list and not with
        // an empty one.
        const std::vector<int> aiStaged = device.GetStagedPages();
        // Receive adds to the string, so the replies to the preparation are cleared first.
        strReplies.clear();
        device.Receive(c.strCommand, 0, strReplies);
        if (c.pszKind == nullptr)
        {
            EXPECT_EQ(device.CountViolations(), 0) << c.pszName << ": " << device.DescribeViolations();
            EXPECT_FALSE(strReplies.empty()) << c.pszName;
            continue;
        }
        // A refused command and the data behind it make one record. The 256 bytes after a refused
        // sub-block are not read as commands, which would add more.
        ASSERT_EQ(device.CountViolations(), 1) << c.pszName << ": " << device.DescribeViolations();
        EXPECT_EQ(device.GetViolations()[0].strKind, c.pszKind) << c.pszName;
        // The command's first bytes (without the data that follows it).
        const std::string& strHead = device.GetViolations()[0].strCommand;
        EXPECT_GE(strHead.size(), 3u) << c.pszName;
        EXPECT_LE(strHead.size(), CSimDevice::VIOLATION_HEAD) << c.pszName;
        EXPECT_EQ(c.strCommand.compare(0, strHead.size(), strHead), 0) << c.pszName;
        EXPECT_EQ(strReplies, "") << c.pszName;
        EXPECT_EQ(device.GetStagedPages(), aiStaged) << c.pszName;
        // Refused means without effect: no reply, no newly staged page, no block written in the
        // Handset and no link test counted.
        EXPECT_TRUE(device.GetMemory(CSimDevice::MODULE_HANDSET)->GetWrittenBlocks().empty()) << c.pszName;
        EXPECT_EQ(device.GetLinkTestPackets(), 0) << c.pszName;
    }

    // The records gather by kind and first bytes, with their count, for the report.
    CSimDevice device;
    std::string strReplies;
    // CONTINUE was not given to this device, so the three commands break the same rule. Two of
    // them start alike and are joined as "x2".
    device.Receive(TestPacket(3) + TestPacket(3) + "**#FC", 0, strReplies);
    EXPECT_EQ(device.CountViolations(), 3);
    EXPECT_EQ(device.DescribeViolations(),
              "before CONTINUE: **#FS3 x2\nbefore CONTINUE: **#FC x1\n");
}

// The unit's free reply characters vary, and so does its page reply before CONTINUE.
TEST(SimDeviceReplies, FreeCharactersAndPageMarkerVary)
{
    CSimDevice device;
    device.SetReplyVariation(true, 5);
    std::string strReplies;
    // Link test packets need CONTINUE, which this brings before the loop.
    device.Receive("**F**R**R", 0, strReplies);
    std::set<std::string> setFree;
    for (int i = 0; i < 20; ++i)
    {
        strReplies.clear();
        device.Receive(TestPacket(i % 16), 0, strReplies);
        // "OK", the digit, two for the wrong bytes, two free ones and the line end make 9. Just
        // the free pair at position 5 may change.
        ASSERT_EQ(strReplies.size(), 9u);
        EXPECT_EQ(strReplies.substr(0, 5), std::string("OK") + "0123456789ABCDEF"[i % 16] + "00");
        EXPECT_EQ(strReplies.substr(7), "\r\n");
        setFree.insert(strReplies.substr(5, 2));
    }
    EXPECT_GT(setFree.size(), 5u);

    std::set<std::string> setPage;
    for (int i = 0; i < 20; ++i)
    {
        strReplies.clear();
        // "**S" leaves the page, so each "**R" is a first request, before CONTINUE. The reply may
        // then have no caret or one; the two carets that mean CONTINUE must not appear.
        device.Receive("**S**R", 0, strReplies);
        setPage.insert(strReplies);
    }
    EXPECT_EQ(setPage, (std::set<std::string>{"r\r\n", "r^\r\n"}));
    EXPECT_EQ(device.CountViolations(), 0);
}

// Late replies and slow page programming: the reply, and all behind it, come later.
TEST(SimDeviceReplies, LateRepliesAndSlowFlashCarryTheirDelay)
{
    CSimDevice device;
    // A rate of 1.0 takes chance out, so the numbers below are exact.
    device.SetLateReplies(1.0, 1500);
    device.SetSlowFlash(1.0, 2500);
    std::string strReplies;
    device.Receive("**F**R**R" + SubBlocks(16), 0, strReplies);
    // The string is not cleared, and delays are given as a position in it. This is where the next
    // reply will start.
    const size_t uBlockReplies = strReplies.size();
    (void)device.TakeReplyDelays();
    device.Receive("**#FT0040\n**#FL0040\n", 0, strReplies);
    const std::vector<std::pair<size_t, int>> aDelays = device.TakeReplyDelays();
    ASSERT_EQ(aDelays.size(), 2u);
    // The pair says that the bytes from this position on wait 1500 ms. The transfer's reply
    // "OK0040\r\n" has 8 characters, so the flash's reply starts 8 further on, with its own 2500
    // ms.
    EXPECT_EQ(aDelays[0], std::make_pair(uBlockReplies, 1500));
    EXPECT_EQ(aDelays[1], std::make_pair(uBlockReplies + 8, 2500));
    // 16 sub-blocks and the transfer. The replies to "**F" and "**R" are not made late, and the
    // flash is counted as slow instead.
    EXPECT_EQ(device.GetCounts().iLate, 17);
    EXPECT_EQ(device.GetCounts().iSlowFlash, 1);
    // The boot loader's announcement is answered at once: its data follows without waiting.
    device.Receive("**H#FB0\n", 0, strReplies);
    EXPECT_TRUE(device.TakeReplyDelays().empty());
}

TEST_F(SimUnitTest, ThreadHoldsALateReplyAndWhatFollowsIt)
{
    // Done before Start, because it works through Service on this thread.
    EnterReflashCycle();
    m_Unit.SetReplyDelay(0);
    m_Unit.SetLateReplies(1.0, 300);
    ASSERT_TRUE(m_Unit.Start());
    const auto tStart = std::chrono::steady_clock::now();
    Send("**#FC**?");
    // 12 characters for the block sum, which is zero as no data was sent, and 8 for the ping. The
    // ping's reply waits behind the late one, so the order on the line is kept.
    EXPECT_EQ(ReadFor(20), "OK00000000\r\nPING OK\n");
    EXPECT_GE(std::chrono::steady_clock::now() - tStart, std::chrono::milliseconds(300));
    m_Unit.Stop();
}

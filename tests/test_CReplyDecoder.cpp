// The unit's reply packets as bytes in, what is left of them out: framing, the
// skip and reject rules with their problem count, the version record, and the
// datastore description and dive records with all their limits.
#include "records/CReplyDecoder.h"

#include "ReplyPackets.h"
#include "PortFeeder.h"

#include "CSimUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace
{
using ReplyPackets::Bytes;
using ReplyPackets::Frame;

// Packets written out byte by byte as the unit sends them (check byte included).
const char* const SELECT_SET_1 = "3C 3C 01 00 09 00 00 00 00 01 09 3E 3E";
// The check byte is the XOR of the bytes from the length to the end of the payload: 01 ^ 09 ^ 0A =
// 02. The start marker and the end marker stay out of it, so a changed length, type, header or
// payload needs a new check byte here.
const char* const SELECT_SET_10 = "3C 3C 01 00 09 00 00 00 00 0A 02 3E 3E";
const char* const SELECT_SET_255 = "3C 3C 01 00 09 00 00 00 00 FF F7 3E 3E";
const char* const STATUS_ACK = "3C 3C 01 00 06 01 00 00 00 06 00 3E 3E";
// The payload byte 15 in place of 06 makes this the refusal. After it the decoder takes nothing
// more in later calls, so it belongs at the end of a test or in one about refusals.
const char* const STATUS_NAK = "3C 3C 01 00 06 01 00 00 00 15 13 3E 3E";
const char* const STATUS_HEADER_2 = "3C 3C 01 00 06 02 00 00 00 06 03 3E 3E";
// L = 0 makes this the shortest packet, 12 bytes: two start, two length, one type, four header,
// one check and two end bytes. The decoder does not look at 12 bytes or fewer, so something must
// follow it before it counts.
const char* const ENUM_EMPTY_L0 = "3C 3C 00 00 04 00 00 00 00 04 3E 3E";
// The header holds the slot, C7 00 = 199, and then the info word, 34 12 = 0x1234, both low byte
// first.
const char* const EVENT_199 = "3C 3C 09 00 02 C7 00 34 12 01 02 03 04 05 06 07 08 09 EB 3E 3E";
const char* const EVENT_200 = "3C 3C 09 00 02 C8 00 34 12 01 02 03 04 05 06 07 08 09 E4 3E 3E";
// Well-formed, with a correct check byte, but one payload byte short of the nine an event needs.
// It reaches the rule on the event's length and not the one on the frame.
const char* const EVENT_L8 = "3C 3C 08 00 02 01 00 00 00 01 02 03 04 05 06 07 08 03 3E 3E";
const char* const TYPE_1 = "3C 3C 01 00 01 00 00 00 00 00 00 3E 3E";
const char* const TYPE_10 = "3C 3C 01 00 0A 00 00 00 00 00 0B 3E 3E";

// Item definitions: table, item index, announced tables, items in the table, then the 20 bytes
// of the definition (byte 5 the value type).
const char* const T0_ITEM_0_OF_3_TYPE_4 =
    "3C 3C 14 00 03 00 00 02 03 01 00 00 00 00 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 13 3E 3E";
const char* const T0_ITEM_1_OF_3_TYPE_7 =
    "3C 3C 14 00 03 00 01 02 03 02 00 00 00 00 07 00 00 00 00 00 00 00 00 00 00 00 00 00 00 12 3E 3E";
const char* const T0_ITEM_2_OF_3_TYPE_6 =
    "3C 3C 14 00 03 00 02 02 03 03 00 00 00 00 06 00 00 00 00 00 00 00 00 00 00 00 00 00 00 11 3E 3E";
const char* const T0_ITEM_0_OF_2_TYPE_4 =
    "3C 3C 14 00 03 00 00 01 02 01 00 00 00 00 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 11 3E 3E";
const char* const T0_ITEM_1_OF_2_TYPE_6 =
    "3C 3C 14 00 03 00 01 01 02 02 00 00 00 00 06 00 00 00 00 00 00 00 00 00 00 00 00 00 00 11 3E 3E";
// Index 2 in a table of 2 items is one past the last valid index, 1.
const char* const T0_ITEM_2_OF_2_TYPE_6 =
    "3C 3C 14 00 03 00 02 01 02 03 00 00 00 00 06 00 00 00 00 00 00 00 00 00 00 00 00 00 00 13 3E 3E";
const char* const T0_ITEM_0_OF_1_TYPE_7 =
    "3C 3C 14 00 03 00 00 01 01 01 00 00 00 00 07 00 00 00 00 00 00 00 00 00 00 00 00 00 00 11 3E 3E";
const char* const T0_ITEM_0_OF_2_TYPE_12 =
    "3C 3C 14 00 03 00 00 01 02 01 00 00 00 00 0C 00 00 00 00 00 00 00 00 00 00 00 00 00 00 19 3E 3E";
const char* const T0_ITEM_1_OF_2_TYPE_5 =
    "3C 3C 14 00 03 00 01 01 02 02 00 00 00 00 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 12 3E 3E";
const char* const T1_ITEM_0_OF_1_TYPE_4 =
    "3C 3C 14 00 03 01 00 02 01 01 00 00 00 00 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 10 3E 3E";
// The payload is 1 byte where a definition takes 20. Its frame is valid, so what is tested is the
// length rule for items.
const char* const ITEM_L1 = "3C 3C 01 00 03 00 00 01 01 00 02 3E 3E";

// Enumeration tables: table, string count, then length-prefixed strings.
const char* const T0_ENUM_NONE = "3C 3C 00 00 04 00 00 00 00 04 3E 3E";
// L = 7 is (1 + 3) for "Off" and (1 + 2) for "On". The strings carry a length byte and no NUL on
// the wire; the decoder adds the NUL when it stores them.
const char* const T0_ENUM_OFF_ON = "3C 3C 07 00 04 00 02 00 00 03 4F 66 66 02 4F 6E 6E 3E 3E";
// 39 characters are the longest string taken: with its NUL it needs 40 bytes. L is 0x28 = 40, the
// length byte and the 39 characters.
const char* const T0_ENUM_39 =
    "3C 3C 28 00 04 00 01 00 00 27 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41"
    " 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 4B 3E 3E";
const char* const T0_ENUM_40 =
    "3C 3C 29 00 04 00 01 00 00 28 42 42 42 42 42 42 42 42 42 42 42 42 42 42 42 42 42 42 42 42 42 42 42 42"
    " 42 42 42 42 42 42 42 42 42 42 42 42 42 42 42 42 04 3E 3E";
const char* const T0_ENUM_2_HOLDS_1 = "3C 3C 01 00 04 00 02 00 00 00 07 3E 3E";   // second length byte missing
const char* const T0_ENUM_CUT_STRING = "3C 3C 03 00 04 00 01 00 00 05 4F 6E 22 3E 3E"; // 5 announced, 2 there

// Data records of table 0: table, 24-bit position, then the values.
const char* const REC_AT_1000_300_1F = "3C 3C 06 00 05 00 E8 03 00 2C 01 00 00 80 3F 7A 3E 3E";
// The position runs downwards. The record at 1000 with 6 payload bytes moves the offset on by 7,
// so the record that continues it must stand at 1000 - 7 = 993, which is E1 03 00 low byte first.
// The values are 301 and 2.0.
const char* const REC_AT_993 = "3C 3C 06 00 05 00 E1 03 00 2D 01 00 00 00 40 8D 3E 3E";
// The same record one position too high, 994, so that nothing but the position can be the reason
// for its rejection.
const char* const REC_AT_994 = "3C 3C 06 00 05 00 E2 03 00 2D 01 00 00 00 40 8E 3E 3E";
const char* const REC_TEXT_NO_NUL = "3C 3C 04 00 05 00 10 00 00 44 65 65 70 25 3E 3E";
const char* const REC_TEXT = "3C 3C 05 00 05 00 10 00 00 44 65 65 70 00 24 3E 3E";
// The two bytes belong to the second item, 0x1234. The item of type 12 in front of it must not use
// up any of them.
const char* const REC_12_THEN_5 = "3C 3C 02 00 05 00 20 00 00 34 12 01 3E 3E";
// After the 16-bit value 300 two bytes are left, while the float needs four.
const char* const REC_FLOAT_CUT = "3C 3C 04 00 05 00 30 00 00 2C 01 00 00 1C 3E 3E";

// Turns each piece of hex text into bytes and joins them in order. The pieces need not be packets:
// "41 42 43" serves as junk and "00" as the 13th byte behind a 12-byte packet.
std::string Cat(std::initializer_list<const char*> packets)
{
    std::string str;
    for (const char* p : packets)
        str += Bytes(p);
    return str;
}

// Builds the payload of a version reply from the decoder's own structure, so it follows that
// structure's layout in memory. The serial must not be longer than its 20-byte field, since
// nothing here checks it.
std::string VersionsPayload(unsigned char ucBattery, const char* pszHandsetSerial)
{
    UnitVersions versions;
    // The zeros end a serial that is shorter than its field and leave the texts that are not set
    // empty.
    std::memset(&versions, 0, sizeof(versions));
    versions.ucBattery = ucBattery;
    std::strcpy(versions.aModule[MODULE_HANDSET].acSoftware, "4.16");
    // Copied without its NUL, because a serial of 20 characters fills the field completely and a
    // NUL would land in whatever follows it.
    std::memcpy(versions.aModule[MODULE_HANDSET].acSerial, pszHandsetSerial, std::strlen(pszHandsetSerial));
    return std::string(reinterpret_cast<const char*>(&versions), sizeof(versions));
}

// A memory page reply: the page index as 16 bits, low byte first, and 512 equal bytes. Index 256
// becomes the header bytes 0 and 1, so it cannot be mistaken for page 0 unless the high byte is
// ignored.
std::string PagePacket(unsigned uIndex, unsigned char ucFill)
{
    return Frame(8, {static_cast<unsigned char>(uIndex), static_cast<unsigned char>(uIndex >> 8), 0, 0},
                 std::string(512, char(ucFill)));
}

// A decoder over the bytes received so far: the unit's bytes go in at the
// end, the decoder takes what it used from the head.
class CReplyDecoderTest : public ::testing::Test
{
protected:
    // Adds behind whatever the last Decode() left, so calling it twice for one packet plays a
    // reply that arrives in two parts.
    void Feed(const std::string& strBytes) { m_strReceived += strBytes; }
    // Returns the number of problems. In the cases here -1 goes with a buffer from which nothing
    // was taken, and 0 means that something was used without any problem.
    int Decode() { return m_pData->Decode(m_strReceived); }
    int Remaining() { return int(m_strReceived.size()); }
    // Gives nullptr until set 1 has been selected, so the tests that look into the set feed
    // SELECT_SET_1 and decode it first.
    const InterfaceSet* Set1() { return m_pData->GetInterfaceSet(1); }
    // Needs a dive that took in a record of table 0: at() throws when the dive's map has no such
    // table, which fails the test.
    const TableRecords& Table0OfDive(int iDive) { return m_pData->GetDive(iDive)->at(0); }

    std::string m_strReceived;
    std::unique_ptr<CReplyDecoder> m_pData = std::make_unique<CReplyDecoder>(); // 128 KiB of pages: not on the stack
};

// One row of a decoder table: the bytes of a single Decode() call on a new decoder and what must
// come of it.
struct DecodeCase
{
    const char* pszName;
    std::string strBytes;
    // -1, or the count of problems: one for each byte skipped as junk and one for each rejected
    // packet or value.
    int iProblems;
    // Bytes still in the buffer after the call. 12 is common, since skipping stops as soon as no
    // more than 12 bytes are left.
    int iRemaining;
    std::function<void(const CReplyDecoder&)> fnCheck; // the stored state
};

// Runs each case on a decoder of its own, so no case inherits a selected set, an open table or a
// refusal from the one before it. A case that needs such a state has to bring the packets for it.
void RunCases(const std::vector<DecodeCase>& cases)
{
    for (const DecodeCase& c : cases)
    {
        // All cases share one test, so without this a failure would not tell which row it belongs
        // to.
        SCOPED_TRACE(c.pszName);
        // Decode() shortens the string it is given. The case's own bytes are kept whole for the
        // comparison of the tail below.
        std::string strReceived = c.strBytes;
        auto pData = std::make_unique<CReplyDecoder>();
        EXPECT_EQ(c.iProblems, pData->Decode(strReceived));
        EXPECT_EQ(c.iRemaining, int(strReceived.size()));
        // What stays is the tail of the input, never a byte of it changed.
        EXPECT_EQ(c.strBytes.substr(c.strBytes.size() - strReceived.size()), strReceived);
        // Rows that are complete with their two counts pass nullptr, and calling an empty
        // std::function would throw.
        if (c.fnCheck)
            c.fnCheck(*pData);
    }
}

// Ties the packet builder to packets written out by hand, once with a zero header and once with a
// header and payload of differing bytes. The tests below that build their input with Frame() rest
// on this.
TEST(ReplyPackets, BuilderWritesTheUnitsFrame)
{
    EXPECT_EQ(Bytes(SELECT_SET_1), Frame(9, {0, 0, 0, 0}, std::string(1, '\x01')));
    EXPECT_EQ(Bytes(EVENT_199), Frame(2, {0xC7, 0, 0x34, 0x12}, Bytes("01 02 03 04 05 06 07 08 09")));
}

TEST(CReplyDecoderFraming, TableOfReplies)
{
    const std::string strVersions1 = Frame(7, {0, 0, 0, 0}, VersionsPayload(55, "SERIAL-ONE"));
    // This serial has exactly 20 characters and therefore no NUL in the record.
    const std::string strVersions2 = Frame(7, {0, 0, 0, 0}, VersionsPayload(66, "01234567890123456789"));
    const std::string strVersionsShort = Frame(7, {0, 0, 0, 0}, VersionsPayload(55, "X").substr(0, 315));
    // Byte 10 is the check byte: nine bytes of start, length, type and header, then the one
    // payload byte at index 9. The right value is 09.
    std::string strBadCheck = Bytes(SELECT_SET_1);
    strBadCheck[10] = '\x08';
    // Byte 12 is the second byte of the end marker; the check byte before it stays right.
    std::string strBadEnd = Bytes(SELECT_SET_1);
    strBadEnd[12] = '\x3F';

    // Rejection takes two forms, and the counts tell them apart. A packet whose content is refused
    // may go whole, for one problem. Otherwise just its first byte goes, and the rest is junk, one
    // problem a byte, up to the next start marker or down to the last 12 bytes. The 21 bytes of
    // event 200 thus give 1 + 8 = 9 problems and leave 12.
    const std::vector<DecodeCase> cases = {
        {"set selection", Bytes(SELECT_SET_1), 0, 0,
         [](const CReplyDecoder& d) { EXPECT_EQ(1, d.GetSetNumber()); }},
        {"acknowledging status", Bytes(STATUS_ACK), 0, 0,
         [](const CReplyDecoder& d) {
             // 06 under header byte 1 is stored as 1, and 15 as 2. Until one of them arrives the
             // status is pending, which the packet with header byte 2 below does not change.
             EXPECT_EQ(1, d.GetStatus());
             EXPECT_TRUE(d.IsUsable());
             EXPECT_FALSE(d.IsStatusPending());
         }},
        {"empty buffer", "", -1, 0, nullptr},
        {"12 bytes are not examined", Bytes(SELECT_SET_1).substr(0, 12), -1, 12,
         [](const CReplyDecoder& d) { EXPECT_EQ(0, d.GetSetNumber()); }},
        // A whole packet of L = 0 is 12 bytes: it waits for a 13th.
        {"12-byte packet waits", Cat({SELECT_SET_1, ENUM_EMPTY_L0}), 0, 12,
         [](const CReplyDecoder& d) { EXPECT_EQ(0, d.GetTablesComplete()); }},
        {"12-byte packet with a 13th byte", Cat({SELECT_SET_1, ENUM_EMPTY_L0, "00"}), 0, 1,
         [](const CReplyDecoder& d) { EXPECT_EQ(1, d.GetTablesComplete()); }},
        {"junk before the start marker", Cat({"41 42 43", SELECT_SET_1}), 3, 0,
         [](const CReplyDecoder& d) { EXPECT_EQ(1, d.GetSetNumber()); }},
        {"junk alone is skipped down to 12 bytes", std::string(13, '*'), 1, 12, nullptr},
        // One byte goes for the bad check; the other 12 are then junk before the next "<<".
        {"wrong check byte", strBadCheck + Bytes(STATUS_ACK), 13, 0,
         [](const CReplyDecoder& d) {
             EXPECT_EQ(0, d.GetSetNumber());
             EXPECT_EQ(1, d.GetStatus());
         }},
        {"wrong end marker", strBadEnd + Bytes(STATUS_ACK), 13, 0,
         [](const CReplyDecoder& d) { EXPECT_EQ(0, d.GetSetNumber()); }},
        // L = 48 announces 60 bytes; the packet waits and what follows stays untouched.
        {"incomplete length", Cat({"3C 3C 30 00 09 00 00 00 00 01 02", SELECT_SET_1}), -1, 24,
         [](const CReplyDecoder& d) { EXPECT_EQ(0, d.GetSetNumber()); }},
        {"version record", "v\r" + strVersions1, 2, 0,
         [](const CReplyDecoder& d) {
             // The two problems are the "v" and the carriage return in front of the packet. ASSERT
             // leaves just this lambda, so the pointer below is not used when it is null and the
             // other cases still run.
             ASSERT_TRUE(d.IsComplete());
             EXPECT_EQ(55, d.GetUnitVersions()->ucBattery);
             EXPECT_EQ("SERIAL-ONE", SerialText(d.GetUnitVersions()->aModule[MODULE_HANDSET]));
         }},
        {"version record with L 315 goes whole", strVersionsShort, 1, 0,
         [](const CReplyDecoder& d) { EXPECT_FALSE(d.IsComplete()); }},
        {"two version records leave the second", strVersions1 + strVersions2, 0, 0,
         [](const CReplyDecoder& d) {
             ASSERT_TRUE(d.IsComplete());
             EXPECT_EQ(66, d.GetUnitVersions()->ucBattery);
             // With no NUL in the field, the text has to end at the field's 20th byte and not at
             // the next zero in the record.
             EXPECT_EQ("01234567890123456789", SerialText(d.GetUnitVersions()->aModule[MODULE_HANDSET]));
         }},
        // A refusal is stored, and the rest of this call is still decoded.
        {"refusing status", Cat({STATUS_NAK, SELECT_SET_1}), 0, 0,
         [](const CReplyDecoder& d) {
             // The selection behind the refusal still takes effect because both came in the same
             // call. A later call is a different matter, see
             // AfterARefusalDecodeLeavesTheBufferAlone.
             EXPECT_EQ(2, d.GetStatus());
             EXPECT_FALSE(d.IsUsable());
             EXPECT_EQ(1, d.GetSetNumber());
         }},
        {"status with header 2 is skipped", Bytes(STATUS_HEADER_2), 1, 12,
         [](const CReplyDecoder& d) { EXPECT_TRUE(d.IsStatusPending()); }},
        {"event 199", Bytes(EVENT_199), 0, 0,
         [](const CReplyDecoder& d) {
             // The count is the slot number plus one, not the number of events received: a single
             // event in slot 199 gives 200.
             EXPECT_EQ(200, d.GetEventCount());
             EXPECT_EQ(0x1234, d.GetEventInfo());
             EXPECT_EQ(0, std::memcmp(d.GetEvent(199), "\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9));
             EXPECT_EQ(0, d.GetEvent(198)[8]) << "other slots stay empty";
             // Slot 199 is the last one, so 200 is the first index without an entry.
             EXPECT_EQ(nullptr, d.GetEvent(200));
         }},
        // One byte for the bad index, then the packet's other 20 bytes are junk down to 12.
        {"event 200", Bytes(EVENT_200), 9, 12,
         [](const CReplyDecoder& d) { EXPECT_EQ(0, d.GetEventCount()); }},
        {"event with L 8", Bytes(EVENT_L8), 8, 12,
         [](const CReplyDecoder& d) { EXPECT_EQ(0, d.GetEventCount()); }},
        {"page 255", PagePacket(255, 0xA5), 0, 0,
         [](const CReplyDecoder& d) {
             // Page 255 is the last page, and like the events the count is its index plus one. The
             // checks that follow take the first and last byte of its 512 and the byte just before
             // them, so a page stored at a shifted place shows up.
             EXPECT_EQ(256, d.GetPageCount());
             EXPECT_EQ(0xA5, d.GetPages()[255 * 512]);
             EXPECT_EQ(0xA5, d.GetPages()[256 * 512 - 1]);
             EXPECT_EQ(0, d.GetPages()[255 * 512 - 1]);
         }},
        {"page 256", PagePacket(256, 0xA5), 1 + 511, 12,
         [](const CReplyDecoder& d) { EXPECT_EQ(0, d.GetPageCount()); }},
        {"unknown type 1", Bytes(TYPE_1), 1, 12, nullptr},
        {"unknown type 10", Bytes(TYPE_10), 1, 12, nullptr},
        {"set selection 255", Bytes(SELECT_SET_255), 0, 0,
         [](const CReplyDecoder& d) {
             // The number is kept as received even where there is no interface set for it. Code
             // that gets a set number back must still expect nullptr from GetInterfaceSet().
             EXPECT_EQ(255, d.GetSetNumber());
             EXPECT_EQ(nullptr, d.GetInterfaceSet(255));
             EXPECT_EQ(0, d.GetTablesComplete());
         }},
        // A length that no 16-bit channel position could reach is not waited for.
        {"length beyond the channel's reach", Cat({"3C 3C F5 FF 09 00 00 00 00 01 02", SELECT_SET_1}), 11, 0,
         [](const CReplyDecoder& d) { EXPECT_EQ(1, d.GetSetNumber()); }},
    };
    RunCases(cases);
}

// Once a refusal is stored, the decoder takes nothing from the buffer and returns -1, even for
// good packets and even for an acknowledgement.
TEST_F(CReplyDecoderTest, AfterARefusalDecodeLeavesTheBufferAlone)
{
    Feed(Cat({STATUS_NAK}));
    // The refusal is a valid reply, so it counts as no problem.
    EXPECT_EQ(0, Decode());
    Feed(Cat({SELECT_SET_1, STATUS_ACK}));
    EXPECT_EQ(-1, Decode());
    // Both packets of 13 bytes are still there.
    EXPECT_EQ(26, Remaining());
    EXPECT_EQ(0, m_pData->GetSetNumber());
    EXPECT_EQ(2, m_pData->GetStatus());
}

TEST_F(CReplyDecoderTest, IncompletePacketIsDecodedWhenTheRestArrives)
{
    const std::string strPacket = Bytes(EVENT_199);
    // 15 bytes are enough for the decoder to read the length, 9, and to see that the packet takes
    // 9 + 12 = 21. It must wait for the other 6 and not skip the start marker.
    Feed(strPacket.substr(0, 15));
    EXPECT_EQ(-1, Decode());
    EXPECT_EQ(15, Remaining());
    Feed(strPacket.substr(15));
    EXPECT_EQ(0, Decode());
    EXPECT_EQ(0, Remaining());
    EXPECT_EQ(200, m_pData->GetEventCount());
}

// A unit that babbles: far more bytes than a 16-bit count before its record.
// Every one is counted and goes in the same call, in time linear in their number.
TEST_F(CReplyDecoderTest, LongJunkBeforeARecordGoesInOneCall)
{
    const int JUNK = 1 << 20;
    // The record behind the junk is what lets all of it go: with junk alone the last 12 bytes
    // would stay in the buffer.
    Feed(std::string(JUNK, 'x') + Frame(7, {0, 0, 0, 0}, VersionsPayload(55, "SERIAL-ONE")));
    EXPECT_EQ(JUNK, Decode());
    EXPECT_EQ(0, Remaining());
    ASSERT_TRUE(m_pData->IsComplete());
    EXPECT_EQ(55, m_pData->GetUnitVersions()->ucBattery);
}

TEST_F(CReplyDecoderTest, ResetsAndStaticTables)
{
    // The highest event slot and a page in the middle, so that a reset that stops at the count or
    // clears just the first entries is noticed.
    Feed(Cat({EVENT_199, SELECT_SET_1}) + PagePacket(3, 1));
    ASSERT_EQ(0, Decode());
    // The count, the info word and the stored bytes must all go, as a later event in a higher slot
    // would otherwise bring the old ones back into view.
    m_pData->ClearEvents();
    EXPECT_EQ(0, m_pData->GetEventCount());
    EXPECT_EQ(0, m_pData->GetEventInfo());
    EXPECT_EQ(0, m_pData->GetEvent(199)[0]);
    m_pData->ClearPages();
    EXPECT_EQ(0, m_pData->GetPageCount());
    EXPECT_EQ(0, m_pData->GetPages()[3 * 512]);
    m_pData->ClearSetSelection();
    EXPECT_EQ(0, m_pData->GetSetNumber());

    // Names exist at both ends of the code range. The checks take 0 and 9, then 251 and 255, and
    // the codes right beside those ranges, 10 and 256, as well as a negative one, which all give
    // an empty name and must not be used as an index.
    EXPECT_EQ("Invalid", CReplyDecoder::GetEventName(0));
    EXPECT_EQ("Assertion", CReplyDecoder::GetEventName(9));
    EXPECT_EQ("", CReplyDecoder::GetEventName(10));
    EXPECT_EQ("Data Placeholder", CReplyDecoder::GetEventName(251));
    EXPECT_EQ("Data CNS", CReplyDecoder::GetEventName(255));
    EXPECT_EQ("", CReplyDecoder::GetEventName(256));
    EXPECT_EQ("", CReplyDecoder::GetEventName(-1));
    // 2 and 9 pass unchanged, and their neighbours 1 and 10 become 0.
    EXPECT_EQ(0, CReplyDecoder::FilterEventCode(1));
    EXPECT_EQ(2, CReplyDecoder::FilterEventCode(2));
    EXPECT_EQ(9, CReplyDecoder::FilterEventCode(9));
    EXPECT_EQ(0, CReplyDecoder::FilterEventCode(10));
}

// How a set is described and filled: a selection first, then item definitions or an enumeration
// for each table in turn, then data records, which can be read once their table is closed. Each
// row leaves out, repeats or spoils one step of that order.
TEST(CReplyDecoderDatastore, TableOfDescriptionsAndRecords)
{
    const std::vector<DecodeCase> cases = {
        {"item for table 1 while table 0 is open", Cat({SELECT_SET_1, T0_ITEM_0_OF_2_TYPE_4, T1_ITEM_0_OF_1_TYPE_4}),
         1, 0,
         [](const CReplyDecoder& d) {
             // Tables are described one after the other. Table 0 still waits for its second item,
             // so the item for table 1 is refused and reserves no room.
             EXPECT_EQ(0, d.GetTablesComplete());
             EXPECT_EQ(nullptr, d.GetInterfaceSet(1)->ptimTableStart[1]);
         }},
        {"item with L 1 goes whole though only 13 bytes wait", Cat({SELECT_SET_1, ITEM_L1}), 1, 0, nullptr},
        {"items 0, 2, 1 of 3 leave the table open",
         Cat({SELECT_SET_1, T0_ITEM_0_OF_3_TYPE_4, T0_ITEM_2_OF_3_TYPE_6, T0_ITEM_1_OF_3_TYPE_7}), 0, 0,
         [](const CReplyDecoder& d) {
             // The last item, 2, came while item 1 was missing, so it could not close the table,
             // and item 1 does not close it either when it fills the gap. The next case shows that
             // item 2 has to come again.
             EXPECT_EQ(0, d.GetTablesComplete());
             EXPECT_EQ(2, d.GetNumTables());
             // Type 4 counts 2 bytes and type 6 counts 4. The text of type 7 has no fixed length
             // and counts 0.
             EXPECT_EQ(2 + 4 + 0, d.GetInterfaceSet(1)->athTables[0].usDataSize);
         }},
        {"item 2 again closes it",
         Cat({SELECT_SET_1, T0_ITEM_0_OF_3_TYPE_4, T0_ITEM_2_OF_3_TYPE_6, T0_ITEM_1_OF_3_TYPE_7,
              T0_ITEM_2_OF_3_TYPE_6}),
         0, 0,
         [](const CReplyDecoder& d) {
             const InterfaceSet* pSet = d.GetInterfaceSet(1);
             EXPECT_EQ(1, d.GetTablesComplete());
             EXPECT_EQ(3, pSet->athTables[0].ucItemCount);
             // The text is the middle item here; the last one is of type 6.
             EXPECT_FALSE(pSet->athTables[0].bEndsWithString);
             EXPECT_EQ(7, pSet->timBlock[1].GetType());
             // Item 2 came twice but takes one place: 3 items are gone from the block, not 4.
             EXPECT_EQ(MAX_NUM_ITEMS - 3, pSet->FreeItems());
         }},
        {"item before any set selection", Cat({T0_ITEM_0_OF_2_TYPE_4, SELECT_SET_1}), 32, 0,
         [](const CReplyDecoder& d) { EXPECT_EQ(nullptr, d.GetInterfaceSet(1)); }},
        {"item index not below the item count", Cat({SELECT_SET_1, T0_ITEM_2_OF_2_TYPE_6}), 1, 0,
         [](const CReplyDecoder& d) {
             // The refused item must leave no trace: no start for the table, no room taken and no
             // number of tables taken over from its header.
             EXPECT_EQ(nullptr, d.GetInterfaceSet(1)->ptimTableStart[0]);
             EXPECT_EQ(MAX_NUM_ITEMS, d.GetInterfaceSet(1)->FreeItems());
             EXPECT_EQ(0, d.GetNumTables());
         }},
        {"set 10: item rejected", Cat({SELECT_SET_10, T0_ITEM_0_OF_2_TYPE_4}), 1, 0,
         [](const CReplyDecoder& d) {
             // As with 255, the number is stored but has no set behind it. Descriptions and
             // records that follow are therefore rejected whole, one problem each.
             EXPECT_EQ(10, d.GetSetNumber());
             EXPECT_EQ(nullptr, d.GetInterfaceSet(10));
         }},
        // A 12-byte packet is examined only with a 13th byte behind it.
        {"set 10: enumeration rejected", Cat({SELECT_SET_10, T0_ENUM_NONE, "00"}), 1, 1, nullptr},
        {"set 10: record rejected", Cat({SELECT_SET_10, REC_AT_1000_300_1F}), 1, 0,
         [](const CReplyDecoder& d) { EXPECT_EQ(0, d.GetRecordCount()); }},
        {"enumeration of no strings closes its table", Cat({SELECT_SET_1, T0_ENUM_NONE, "00"}), 0, 1,
         [](const CReplyDecoder& d) {
             EXPECT_EQ(1, d.GetTablesComplete());
             EXPECT_EQ(1, d.GetInterfaceSet(1)->athTables[0].bEnumeration);
         }},
        {"enumeration of two strings", Cat({SELECT_SET_1, T0_ENUM_OFF_ON}), 0, 0,
         [](const CReplyDecoder& d) {
             const TableHeader& header = d.GetInterfaceSet(1)->athTables[0];
             EXPECT_EQ(1, d.GetTablesComplete());
             EXPECT_EQ(2, header.ucItemCount);
             // Each string is stored with a NUL, so "Off" takes 4 bytes and "On" 3.
             EXPECT_EQ(4 + 3, header.usDataSize);
             EXPECT_STREQ("Off", header.ppucFirstString[0]);
             EXPECT_STREQ("On", header.ppucFirstString[1]);
         }},
        {"string of 39 characters", Cat({SELECT_SET_1, T0_ENUM_39}), 0, 0,
         [](const CReplyDecoder& d) {
             EXPECT_EQ(1, d.GetTablesComplete());
             EXPECT_EQ(std::string(39, 'A'), d.GetInterfaceSet(1)->athTables[0].ppucFirstString[0]);
         }},
        {"string of 40 characters rejects the packet", Cat({SELECT_SET_1, T0_ENUM_40}), 1, 0,
         [](const CReplyDecoder& d) {
             EXPECT_EQ(0, d.GetTablesComplete());
             // A string that is too long costs the whole packet. The free bytes and slots must be
             // as before, or repeated bad packets would use up the set.
             EXPECT_EQ(SIZE_OF_ENUMERATION_BLOCK, d.GetInterfaceSet(1)->FreeStringBytes());
             EXPECT_EQ(MAX_ENUM_ITEMS, d.GetInterfaceSet(1)->FreeStringSlots());
         }},
        // Incomplete, then one byte skipped; the 12 bytes left are not examined.
        {"enumeration announcing more strings than it holds", Cat({SELECT_SET_1, T0_ENUM_2_HOLDS_1}), 2, 12,
         [](const CReplyDecoder& d) { EXPECT_EQ(0, d.GetTablesComplete()); }},
        {"string running past the payload", Cat({SELECT_SET_1, T0_ENUM_CUT_STRING}), 2 + 2, 12,
         [](const CReplyDecoder& d) { EXPECT_EQ(0, d.GetTablesComplete()); }},
        {"record decoding 300 and 1.0",
         Cat({SELECT_SET_1, T0_ITEM_0_OF_2_TYPE_4, T0_ITEM_1_OF_2_TYPE_6, REC_AT_1000_300_1F}), 0, 0,
         [](const CReplyDecoder& d) {
             // The first record after the description opens dive 0 and gives it its start
             // position.
             EXPECT_EQ(1, d.GetDiveCount());
             EXPECT_EQ(1, d.GetRecordCount());
             EXPECT_EQ(1000, d.GetRecordStart());
             // The 6 payload bytes plus 1. The next record is expected at the start minus this
             // offset, 1000 - 7.
             EXPECT_EQ(7, d.GetRecordOffset());
             const TableRecords& records = d.GetDive(0)->at(0);
             EXPECT_EQ(std::vector<unsigned short>{0}, records.vusRecordNumbers);
             // ASSERT, because the lines below index into the vector.
             ASSERT_EQ(2u, records.vivItems.size());
             EXPECT_EQ(std::vector<unsigned short>{300}, records.vivItems[0].vusType4);
             EXPECT_EQ(std::vector<float>{1.0f}, records.vivItems[1].vfType6);
             // A value goes into the vector of its own type and the others stay empty. Readers
             // have to choose the vector by the item's type.
             EXPECT_TRUE(records.vivItems[0].vfType6.empty());
         }},
        {"continuing record at a wrong position, then the right one",
         Cat({SELECT_SET_1, T0_ITEM_0_OF_2_TYPE_4, T0_ITEM_1_OF_2_TYPE_6, REC_AT_1000_300_1F, REC_AT_994, REC_AT_993}),
         1, 0,
         [](const CReplyDecoder& d) {
             // The record at 994 is rejected and changes neither count nor offset. That is why the
             // one at 993, sent after it, still fits.
             EXPECT_EQ(2, d.GetRecordCount());
             EXPECT_EQ(14, d.GetRecordOffset());
             // The start stays that of the first record; just the offset moves on.
             EXPECT_EQ(1000, d.GetRecordStart());
             const TableRecords& records = d.GetDive(0)->at(0);
             EXPECT_EQ((std::vector<unsigned short>{0, 1}), records.vusRecordNumbers);
             // The items of all records stand in one flat list. With 2 items a record, record 1
             // has its values at 2 * 1 = 2 and 3.
             ASSERT_EQ(4u, records.vivItems.size());
             EXPECT_EQ(std::vector<unsigned short>{301}, records.vivItems[2].vusType4);
             EXPECT_EQ(std::vector<float>{2.0f}, records.vivItems[3].vfType6);
         }},
        {"text item without its NUL", Cat({SELECT_SET_1, T0_ITEM_0_OF_1_TYPE_7, REC_TEXT_NO_NUL}), 1, 0,
         [](const CReplyDecoder& d) {
             // The missing NUL is counted as a problem, but the text up to the end of the payload
             // is kept and the record counts.
             EXPECT_EQ(1, d.GetRecordCount());
             EXPECT_EQ(std::vector<std::string>{"Deep"}, d.GetDive(0)->at(0).vivItems.at(0).vstrType7);
         }},
        {"text item with its NUL", Cat({SELECT_SET_1, T0_ITEM_0_OF_1_TYPE_7, REC_TEXT}), 0, 0,
         [](const CReplyDecoder& d) {
             EXPECT_EQ(std::vector<std::string>{"Deep"}, d.GetDive(0)->at(0).vivItems.at(0).vstrType7);
         }},
        {"item of type 12 takes no bytes",
         Cat({SELECT_SET_1, T0_ITEM_0_OF_2_TYPE_12, T0_ITEM_1_OF_2_TYPE_5, REC_12_THEN_5}), 0, 0,
         [](const CReplyDecoder& d) {
             const std::vector<ItemValue>& items = d.GetDive(0)->at(0).vivItems;
             // The item of type 12 still gets its entry, without a value. Dropping it would shift
             // the places of the items behind it.
             ASSERT_EQ(2u, items.size());
             EXPECT_EQ(12, items[0].iType);
             EXPECT_TRUE(items[0].vucType0.empty() && items[0].vucType1.empty() && items[0].vulType2.empty() &&
                         items[0].vulType3.empty() && items[0].vusType4.empty() && items[0].vusType5.empty() &&
                         items[0].vfType6.empty() && items[0].vstrType7.empty());
             EXPECT_EQ(std::vector<unsigned short>{0x1234}, items[1].vusType5);
         }},
        // Four payload bytes: the float after the 16-bit value would run into the check byte.
        {"value cut by the end of the payload",
         Cat({SELECT_SET_1, T0_ITEM_0_OF_2_TYPE_4, T0_ITEM_1_OF_2_TYPE_6, REC_FLOAT_CUT}), 1, 0,
         [](const CReplyDecoder& d) {
             // The record counts, and the value in front of the cut stays. The float is left out
             // completely, so a record may hold fewer items than its table has.
             EXPECT_EQ(1, d.GetRecordCount());
             EXPECT_EQ(1u, d.GetDive(0)->at(0).vivItems.size());
         }},
        {"record of an open table opens a dive without a map",
         Cat({SELECT_SET_1, T0_ITEM_0_OF_3_TYPE_4, REC_AT_1000_300_1F, REC_AT_993}), 2, 0,
         [](const CReplyDecoder& d) {
             // Both records are problems since their table is open, yet they are counted and move
             // the offset on, 7 + 7 = 14, which keeps the expected position in step with the unit.
             // GetDive(0) gives an empty map even though the dive count is 0.
             EXPECT_EQ(2, d.GetRecordCount());
             EXPECT_EQ(0, d.GetDiveCount());
             EXPECT_EQ(14, d.GetRecordOffset());
             EXPECT_TRUE(d.GetDive(0)->empty());
         }},
        {"record of an enumeration table", Cat({SELECT_SET_1, T0_ENUM_NONE, REC_AT_1000_300_1F}), 1, 0,
         [](const CReplyDecoder& d) {
             // The table is closed, but it holds strings and no items, so the record has nothing
             // to be decoded with. It counts as a record without making a dive.
             EXPECT_EQ(1, d.GetRecordCount());
             EXPECT_EQ(0, d.GetDiveCount());
         }},
        {"record without a set", Bytes(REC_AT_1000_300_1F), 1, 0,
         [](const CReplyDecoder& d) { EXPECT_EQ(0, d.GetRecordCount()); }},
        {"record with a set selected but not described", Cat({SELECT_SET_1, REC_AT_1000_300_1F}), 1, 0,
         [](const CReplyDecoder& d) { EXPECT_EQ(0, d.GetRecordCount()); }},
    };
    RunCases(cases);
}

// A 12-byte packet: the callers put another packet behind it, because the decoder would otherwise
// leave it in the buffer.
std::string EmptyEnumeration(unsigned char ucTable)
{
    return Frame(4, {ucTable, 0, 0, 0}, "");
}

// A definition that is zero except for byte 5, the value type. It announces one table whatever
// ucTable is, and ucCount is the number of items its table is to have.
std::string ItemDefinition(unsigned char ucTable, unsigned char ucIndex, unsigned char ucCount, unsigned char ucType)
{
    std::string strItem(20, '\0');
    strItem[5] = char(ucType);
    return Frame(3, {ucTable, ucIndex, 1, ucCount}, strItem);
}

// Puts a length byte before each string. iAnnounced, when not negative, replaces the string count
// in the header, so the header can differ from the payload. Both numbers go into one byte each and
// must stay below 256.
std::string EnumerationOf(unsigned char ucTable, const std::vector<std::string>& strings, int iAnnounced = -1)
{
    std::string strPayload;
    for (const std::string& str : strings)
        strPayload += char(str.size()) + str;
    const int iCount = iAnnounced < 0 ? int(strings.size()) : iAnnounced;
    return Frame(4, {ucTable, static_cast<unsigned char>(iCount), 0, 0}, strPayload);
}

TEST_F(CReplyDecoderTest, TableNumber45IsRejected)
{
    std::string str = Bytes(SELECT_SET_1);
    for (int i = 0; i < MAX_NUM_TABLES; ++i)
        str += EmptyEnumeration(static_cast<unsigned char>(i));
    // The selection at the end pushes the last 12-byte enumeration through. Selecting the same set
    // again does not reset it: the tables are still complete afterwards.
    Feed(str + Bytes(SELECT_SET_1));
    ASSERT_EQ(0, Decode());
    ASSERT_EQ(MAX_NUM_TABLES, m_pData->GetTablesComplete());

    // The item and the enumeration for table 45, the first number beyond the 45 tables 0 to 44,
    // are rejected whole, which gives one problem each.
    Feed(ItemDefinition(45, 0, 1, 4) + EmptyEnumeration(45) + Bytes(SELECT_SET_1));
    EXPECT_EQ(2, Decode());
    EXPECT_EQ(0, Remaining());
    EXPECT_EQ(MAX_NUM_TABLES, m_pData->GetTablesComplete());
    // Enumerations take no room in the item block, so all of it is still free.
    EXPECT_EQ(MAX_NUM_ITEMS, Set1()->FreeItems());
}

TEST_F(CReplyDecoderTest, ItemsMustFitTheSetsBlock)
{
    // The room is checked against the announced item count when the first item comes. 73 is one
    // more than the 72 the block holds, so the table is refused before anything is stored.
    Feed(Bytes(SELECT_SET_1) + ItemDefinition(0, 0, 73, 4));
    EXPECT_EQ(1, Decode());
    EXPECT_EQ(nullptr, Set1()->ptimTableStart[0]);

    // Table 0 takes 2 of the 72 places and is closed. 71 more would make 73, so just the last of
    // the three packets is refused.
    Feed(ItemDefinition(0, 0, 2, 4) + ItemDefinition(0, 1, 2, 4) + ItemDefinition(1, 0, 71, 4));
    EXPECT_EQ(1, Decode());
    EXPECT_EQ(1, m_pData->GetTablesComplete());
    EXPECT_EQ(nullptr, Set1()->ptimTableStart[1]);

    // 70 items fill the block to its last item, which then completes the table.
    std::string str = ItemDefinition(1, 0, 70, 1);
    for (int i = 1; i < 70; ++i)
        str += ItemDefinition(1, static_cast<unsigned char>(i), 70, 1);
    Feed(str);
    EXPECT_EQ(0, Decode());
    EXPECT_EQ(2, m_pData->GetTablesComplete());
    EXPECT_EQ(0, Set1()->FreeItems());
    // Tables lie in the block one behind the other: table 1 starts right after the two items of
    // table 0.
    EXPECT_EQ(&Set1()->timBlock[2], Set1()->ptimTableStart[1]);
    // An item of type 1 counts one byte.
    EXPECT_EQ(70, Set1()->athTables[1].usDataSize);

    Feed(ItemDefinition(2, 0, 1, 4));
    EXPECT_EQ(1, Decode());
    EXPECT_EQ(0, Remaining());
}

TEST_F(CReplyDecoderTest, EnumerationSlotsAndBlockHaveLimits)
{
    // Empty strings need one byte each for their NUL, far fewer than the block has. The limit met
    // here is the number of slots, exceeded by one.
    Feed(Bytes(SELECT_SET_1) + EnumerationOf(0, std::vector<std::string>(MAX_ENUM_ITEMS + 1)));
    EXPECT_EQ(1, Decode());
    EXPECT_EQ(0, m_pData->GetTablesComplete());

    // 25 strings of 39 and one of 23 fill the 1024 bytes exactly (each with its NUL).
    std::vector<std::string> strings(25, std::string(39, 'x'));
    // 25 * 40 = 1000 bytes, and 24 characters with their NUL make 1025, one too many. The 23
    // characters used further down give exactly 1024.
    strings.push_back(std::string(24, 'y'));
    Feed(EnumerationOf(0, strings));
    EXPECT_EQ(1, Decode()) << "24 characters and a NUL do not fit";
    // Although the first 25 strings would have fitted, none of them keeps any room. The same table
    // can be sent again, corrected.
    EXPECT_EQ(SIZE_OF_ENUMERATION_BLOCK, Set1()->FreeStringBytes());
    strings.back() = std::string(23, 'y');
    Feed(EnumerationOf(0, strings));
    EXPECT_EQ(0, Decode());
    EXPECT_EQ(0, Set1()->FreeStringBytes());
    EXPECT_EQ(MAX_ENUM_ITEMS - 26, Set1()->FreeStringSlots());
    EXPECT_EQ(1024, Set1()->athTables[0].usDataSize);
    EXPECT_EQ(std::string(23, 'y'), Set1()->athTables[0].ppucFirstString[25]);

    // An empty string still needs one byte for its NUL. The block has none left, although there
    // are free slots.
    Feed(EnumerationOf(1, {""}));
    EXPECT_EQ(1, Decode());
    Feed(EmptyEnumeration(1) + Bytes(SELECT_SET_1));
    EXPECT_EQ(0, Decode()) << "a table of no strings needs no room";

    // The remaining 87 slots take 87 strings, not one more.
    Feed(EnumerationOf(2, std::vector<std::string>(MAX_ENUM_ITEMS - 26 + 1), MAX_ENUM_ITEMS - 26 + 1));
    EXPECT_EQ(1, Decode());
    EXPECT_EQ(2, m_pData->GetTablesComplete());
}

// The counterpart to the full block: as many empty strings as there are slots use one byte each,
// so the slots run out while the block still has room.
TEST_F(CReplyDecoderTest, EnumerationSlotsFillExactly)
{
    Feed(Bytes(SELECT_SET_1) + EnumerationOf(0, std::vector<std::string>(MAX_ENUM_ITEMS)));
    EXPECT_EQ(0, Decode());
    EXPECT_EQ(0, Set1()->FreeStringSlots());
    // Refused for want of a slot; the single byte it needs would be there.
    Feed(EnumerationOf(1, {""}));
    EXPECT_EQ(1, Decode());
    EXPECT_EQ(1, m_pData->GetTablesComplete());
}

// ResetRecords() ends a dive, and the next record in a described set opens a new one. The dives
// and the set's description survive the reset, so the tables are sent just once, before the loop.
TEST_F(CReplyDecoderTest, HundredDivesAndNoMore)
{
    Feed(Cat({SELECT_SET_1, T0_ITEM_0_OF_2_TYPE_4, T0_ITEM_1_OF_2_TYPE_6}));
    ASSERT_EQ(0, Decode());
    for (int i = 0; i < MAX_NUM_DIVES; ++i)
    {
        m_pData->ResetRecords();
        // The reset also clears the set selection, so it has to be sent again before each record.
        Feed(Cat({SELECT_SET_1, REC_AT_1000_300_1F}));
        ASSERT_EQ(0, Decode());
    }
    EXPECT_EQ(MAX_NUM_DIVES, m_pData->GetDiveCount());

    m_pData->ResetRecords();
    Feed(Cat({SELECT_SET_1, REC_AT_1000_300_1F, REC_AT_993}));
    // Both records count as problems but also as records. The second must not slip into the 100th
    // dive just because that is the last one there is.
    EXPECT_EQ(2, Decode()) << "the 101st dive and its next record";
    EXPECT_EQ(MAX_NUM_DIVES, m_pData->GetDiveCount());
    EXPECT_EQ(2, m_pData->GetRecordCount());
    EXPECT_EQ(1u, Table0OfDive(MAX_NUM_DIVES - 1).vusRecordNumbers.size()) << "the 100th dive keeps only its own";
    EXPECT_EQ(nullptr, m_pData->GetDive(MAX_NUM_DIVES));
}

// A dive opened by a record that made no map takes nothing into the map of the dive before it.
TEST_F(CReplyDecoderTest, DiveWithoutMapLeavesThePreviousDiveAlone)
{
    Feed(Cat({SELECT_SET_1, T0_ITEM_0_OF_2_TYPE_4, T0_ITEM_1_OF_2_TYPE_6, REC_AT_1000_300_1F}));
    ASSERT_EQ(0, Decode());
    m_pData->ResetRecords();
    EXPECT_EQ(0, m_pData->GetRecordCount());
    EXPECT_EQ(0, m_pData->GetSetNumber());
    // No set selected: the opening record is rejected and no dive opens.
    Feed(Bytes(REC_AT_1000_300_1F));
    // This record is rejected before it counts, so the next one is still the first of its dive. A
    // record that meets an open table does count, as the step below shows.
    EXPECT_EQ(1, Decode());
    EXPECT_EQ(0, m_pData->GetRecordCount());

    // Set 2 is described but its table is open: the dive opens without a map.
    Feed(Cat({"3C 3C 01 00 09 00 00 00 00 02 0A 3E 3E", T0_ITEM_0_OF_3_TYPE_4, REC_AT_1000_300_1F}));
    EXPECT_EQ(1, Decode());
    EXPECT_EQ(1, m_pData->GetRecordCount());
    // Set 1 has its table closed and 993 is the right position, so by itself this record could be
    // decoded. It is refused because the record that opened its dive made no map.
    Feed(Cat({SELECT_SET_1, REC_AT_993}));
    EXPECT_EQ(1, Decode());
    EXPECT_EQ(2, m_pData->GetRecordCount());
    EXPECT_EQ(1, m_pData->GetDiveCount());
    // Table 0 of the first dive still has just its own record.
    EXPECT_EQ(1u, Table0OfDive(0).vusRecordNumbers.size());
}

// The simulated unit's answer to "#VERNOA\n" over a real pseudo-terminal: the
// channel finds the unit, sends the request and collects the reply; as the
// controller does, everything up to the 'v' goes before the decoder starts.
struct LineCase
{
    const char* pszName;
    bool bExtraPackets;
    // Junk between the packets, which the decoder must skip and count without losing a packet.
    bool bJunk;
};

// Lets the test framework print the case's name in its messages in place of the raw bytes of the
// structure.
std::ostream& operator<<(std::ostream& out, const LineCase& lineCase)
{
    return out << lineCase.pszName;
}

class CReplyDecoderLineTest : public ::testing::TestWithParam<LineCase>
{
};

// Runs the whole way of a reply: the simulated unit writes it to the line, the port collects it,
// and the decoder takes it straight out of the port's receive buffer. The unit acts when Service()
// is called, so each request has to be followed by that call.
TEST_P(CReplyDecoderLineTest, VersionReplyDecodesToTheUnitsRecord)
{
    CSimUnit unit;
    ASSERT_TRUE(unit.Open());
    unit.SetVersion(MODULE_HANDSET, "4.16");
    unit.SetVersion(MODULE_LSS, "2.05");
    unit.SetHardware(MODULE_SENSOR, "SM rev C");
    unit.SetIdentification(MODULE_LSS, "LSS-ID-0123456789ABCDEF0"); // fills its 24 bytes
    unit.SetSerial(MODULE_HANDSET, "01234567890123456789");        // fills its 20 bytes
    unit.SetSerial(MODULE_CO2, "C-77");
    unit.SetBattery(87);
    // Four different bytes, so a wrong byte order changes the value.
    unit.SetSensorCommsLoss(0x01020304);
    unit.SetExtraPackets(GetParam().bExtraPackets);
    unit.SetJunkBetweenPackets(GetParam().bJunk);
    CPort port;
    port.GetPorts().SetFixed(CPortFeeder::FEED_PORT + 1, unit.GetPath());
    bool bFound = false;
    // FindUnit() comes before Service() in each round, so an answer is seen one round later at the
    // earliest. The bound turns a unit that is not found into a failed test and not an endless
    // loop.
    for (int iStep = 0; iStep < 4 * CPort::PING_REPLIES_NEEDED && !bFound; ++iStep)
    {
        bFound = port.FindUnit();
        unit.Service();
    }
    ASSERT_TRUE(bFound);
    ASSERT_TRUE(port.Reopen());
    port.Send("#VERNOA\n");
    unit.Service(); // the reply is readable when it returns

    auto pData = std::make_unique<CReplyDecoder>();
    bool bStartSeen = false;
    int iProblems = -1;
    int iProblemsTotal = 0;
    // The record being complete is not enough to stop, as other packets may still lie behind it in
    // the buffer. The 50 rounds bound the wait for a reply that does not arrive in full.
    for (int iPoll = 0; iPoll < 50 && !(pData->IsComplete() && port.GetRxLength() == 0); ++iPoll)
    {
        ASSERT_TRUE(port.Poll());
        for (int i = 0; !bStartSeen && i < port.GetRxLength(); ++i)
        {
            if (port.PeekRx(static_cast<unsigned short>(i)) == 'v')
            {
                // Drops everything up to and including the 'v': with it at index 0, one byte goes.
                // Left in the buffer, these bytes would be counted as junk and spoil the check on
                // the problem count.
                ASSERT_TRUE(port.TakeRx(nullptr, static_cast<unsigned short>(i + 1)));
                bStartSeen = true;
            }
        }
        if (bStartSeen)
        {
            iProblems = pData->Decode(port.RxBytes());
            // -1 says that nothing could be used in this round. It is no count and must not reduce
            // the sum.
            iProblemsTotal += std::max(iProblems, 0);
        }
    }
    port.Close();

    ASSERT_TRUE(pData->IsComplete());
    EXPECT_EQ(0, port.GetRxLength());
    // Works in both directions: a reply with junk must have problems, and one without must have
    // none.
    EXPECT_EQ(GetParam().bJunk, iProblemsTotal > 0) << "junk is counted, clean replies are not";
    const UnitVersions& versions = *pData->GetUnitVersions();
    EXPECT_EQ(87, versions.ucBattery);
    EXPECT_EQ(0x01020304u, SensorCommsLoss(versions));
    EXPECT_EQ("4.16", SoftwareText(versions.aModule[MODULE_HANDSET]));
    EXPECT_EQ("2.05", SoftwareText(versions.aModule[MODULE_LSS]));
    EXPECT_EQ("SM rev C", HardwareText(versions.aModule[MODULE_SENSOR]));
    EXPECT_EQ("LSS-ID-0123456789ABCDEF0", IdentificationText(versions.aModule[MODULE_LSS]));
    EXPECT_EQ("01234567890123456789", SerialText(versions.aModule[MODULE_HANDSET]));
    EXPECT_EQ("C-77", SerialText(versions.aModule[MODULE_CO2]));
    if (GetParam().bExtraPackets)
    {
        EXPECT_EQ(1, pData->GetSetNumber());
        EXPECT_EQ(1, pData->GetStatus());
        // One event in slot 0, since the count is the slot plus one.
        EXPECT_EQ(1, pData->GetEventCount());
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, CReplyDecoderLineTest,
                         ::testing::Values(LineCase{"RecordOnly", false, false},
                                           LineCase{"WithOtherPackets", true, false},
                                           LineCase{"WithOtherPacketsAndJunk", true, true}),
                         [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.pszName; });

// Random replies: well-formed packets of every type with random headers and
// payloads, corrupted now and then, cut anywhere and mixed with junk. Whatever
// comes, the decoder keeps its limits and consumes what it can.
TEST(CReplyDecoderRandom, RandomRepliesKeepEveryLimit)
{
    // The fixed seed repeats the inputs from run to run, so the input number in a message leads
    // back to the same failure.
    std::mt19937 random(20261215);
    auto Byte = [&random]() { return static_cast<unsigned char>(random() & 0xFF); };
    const int INPUTS = 3000;
    for (int iInput = 0; iInput < INPUTS; ++iInput)
    {
        std::string str;
        const int iPackets = 1 + int(random() % 12);
        for (int i = 0; i < iPackets; ++i)
        {
            // Types 1 to 10. The two at the ends are unknown to the decoder and exercise its
            // rejection.
            const unsigned char ucType = static_cast<unsigned char>(1 + random() % 10);
            static const int LENGTHS[] = {0, 1, 2, 6, 9, 20, 40, 316, 512};
            // Three packets in four get a length from the list, which has those that real packets
            // use, such as 9 for an event, 20 for an item and 512 for a page. Purely random
            // lengths would mostly fail the first length check and leave the code behind it
            // unused.
            const int iLength = (random() % 4 == 0) ? int(random() % 600) : LENGTHS[random() % 9];
            std::string strPayload;
            for (int j = 0; j < iLength; ++j)
                strPayload += char((random() % 3 == 0) ? Byte() : static_cast<unsigned char>(random() % 12));
            std::array<unsigned char, 4> aucHeader = {static_cast<unsigned char>(random() % 4),
                                                      static_cast<unsigned char>(random() % 3 ? random() % 8 : Byte()),
                                                      static_cast<unsigned char>(random() % 12),
                                                      static_cast<unsigned char>(random() % 12)};
            // Selections from 0 to 10 cover the usable sets as well as 0 and 10, which have none.
            if (ucType == 9 && iLength == 1 && random() % 2)
                strPayload[0] = char(random() % 11);
            std::string strPacket = Frame(ucType, aucHeader, strPayload);
            // The change comes before the cut, because a cut may leave an empty string and the
            // remainder by its size would then be undefined.
            if (random() % 8 == 0)
                strPacket[random() % strPacket.size()] = char(Byte());
            // The length field still announces the whole packet, so the decoder may take bytes of
            // the next packet for the missing rest and has to find its way back.
            if (random() % 10 == 0)
                strPacket.resize(random() % strPacket.size());
            str += strPacket;
            if (random() % 5 == 0)
                str += std::string(random() % 4, char(Byte()));
        }

        std::string strReceived = str;
        auto pData = std::make_unique<CReplyDecoder>();
        int iProblems = -1;
        // The second call gets no new bytes. It must cope with whatever the first one left,
        // including a waiting packet or a stored refusal.
        for (int iCall = 0; iCall < 2; ++iCall)
        {
            const size_t uBefore = strReceived.size();
            iProblems = pData->Decode(strReceived);
            ASSERT_GE(iProblems, -1);
            ASSERT_LE(strReceived.size(), uBefore);
            ASSERT_EQ(str.substr(str.size() - strReceived.size()), strReceived) << "input " << iInput;
            if (iCall == 0)
            {
                // More than 12 bytes may stay only when a possible packet start is at the head.
                // This holds for the first call even with a refusal in it, because the rest of
                // that call is still decoded.
                ASSERT_TRUE(strReceived.size() <= 12 || strReceived[0] == '<')
                    << "input " << iInput << " left junk at the head";
            }
        }
        ASSERT_LE(pData->GetEventCount(), NUM_EVENT_SLOTS);
        ASSERT_LE(pData->GetPageCount(), NUM_MEMORY_PAGES);
        ASSERT_LE(pData->GetDiveCount(), MAX_NUM_DIVES);
        for (int iSet = 0; iSet < MAX_NUM_INTERFACE_SETS; ++iSet)
        {
            const InterfaceSet* pSet = pData->GetInterfaceSet(iSet);
            if (pSet == nullptr)
                continue;
            // A selection of 0 does occur in the input but must not create a set.
            ASSERT_NE(0, iSet);
            ASSERT_LE(pSet->ucTablesComplete, MAX_NUM_TABLES);
            // The free counts are differences between a limit and what is stored. A negative one
            // would mean that more was stored than there is room for.
            ASSERT_GE(pSet->FreeItems(), 0);
            ASSERT_GE(pSet->FreeStringSlots(), 0);
            ASSERT_GE(pSet->FreeStringBytes(), 0);
        }
    }
}
}

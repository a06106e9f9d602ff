// The versions catalogue reader and the update decision, on catalogue texts.
// Match fields: "*" passes for every unit, any other value only when it is
// exactly the unit's text (our choice where the format leaves it open).
#include "records/UnitVersions.h"
#include "server/CCatalogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

namespace
{
// The table test hands this address to the catalogue, and REQUIRED contains it, so both sides of
// the message comparison come from one text.
const char* const SUPPORT = "https://support.example/vantorix";
// The message expected in place of an offer when #FlashVersion asks for a newer program. It is
// compared whole, so the two line breaks count as well.
const std::string REQUIRED = std::string("New VANTORIX reprogramming software is required to update\nyour unit. "
                                         "Please go to ") + SUPPORT + "\nand download the new software to proceed.";

// A title line, then one line each for VR, LSS and SB in that order. The format error cases break
// these rules one at a time: an empty title, a key without a number, keys out of order, a missing
// line.
const std::string HEADER = "VANTORIX versions\nVR\tV4.20\tHandset\nLSS\tV2.10\tLSS Module\nSB\tV1.05\tSensor Module\n";

// A "#Version" section; each argument is "minimum\tmaximum" of one module.
std::string Version(const std::string& strVr, const std::string& strLss, const std::string& strSb,
                    const std::string& strCo2Match = "*\t*\t*")
{
    // Each module line holds key, minimum, maximum, version, then the serial, identification and
    // hardware match fields, then the file. strCo2Match fills the CO2 line's three match fields,
    // so a caller can make that line alone reject the unit.
    return "#Version\nVR\t" + strVr + "\t4.20\t*\t*\t*\tVR.hex\nLSS\t" + strLss + "\t2.10\t*\t*\t*\tLSS.hex\nSB\t" +
           strSb + "\t1.05\t*\t*\t*\tSB.hex\nCO2\t*\t*\t-\t" + strCo2Match + "\tnone\n";
}

// A range above the installed versions of both OLD and NEWER, so it offers them nothing. Version 0
// is also outside it, yet the Handset and the LSS Module are still updated from 0.
const std::string NONE = "9.00\t9.50";
// The upper bounds lie one hundredth below the versions on offer: 4.10 is within "*" to 4.19 and
// gets 4.20, while 5.00 is not.
const std::string OFFER_ALL = Version("*\t4.19", "*\t2.09", "*\t1.04");
const std::string OFFER_NONE = Version(NONE, NONE, NONE);
const std::string OFFER_HANDSET = Version("*\t4.19", NONE, NONE);
// An entry is a line of title, version text and the Handset, LSS Module and Sensor Module
// versions, then note lines up to an empty line. Without that empty line the notes run to the end
// of the text, which is error 20.
const std::string CHANGES = "#Changes\n"
                            "Release 4.20\tJune 2026\t4.20\t2.10\t1.05\nNew dive planner.\nFaster start.\n\n"
                            "Release 4.00\tMarch 2026\t4.00\t2.00\t1.00\nFirst release.\n\n";
// The note of the first entry, as shown to a unit older than 4.20 / 2.10 / 1.05.
const std::string NOTE_420 = "Release 4.20 (June 2026)\n\nNew dive planner.\nFaster start.\n\n";
// OLD does not see this note, as its 4.10, 2.05 and 1.02 are all above 4.00, 2.00 and 1.00. It is
// expected only for Handset version 0 and for a boot loader that names no version.
const std::string NOTE_400 = "Release 4.00 (March 2026)\n\nFirst release.\n\n";

// The entries are for version 1.00 throughout, older than each module of OLD. With 100 of them the
// expected notes are therefore empty, and the case tests the count alone.
std::string ManyChanges(int iCount)
{
    std::string strText = "#Changes\n";
    for (int i = 0; i < iCount; ++i)
        strText += "Entry " + std::to_string(i) + "\tv\t1.00\t1.00\t1.00\nnote\n\n";
    return strText;
}

// Clears the whole field first, so a shorter text is followed by zeros. A text as long as the
// field or longer is cut to its size and leaves no ending zero.
void SetText(char* pField, size_t uSize, const std::string& strText)
{
    std::memset(pField, 0, uSize);
    std::memcpy(pField, strText.data(), std::min(uSize, strText.size()));
}

// The installed versions are texts, as the unit's record holds them, while usBoot is in
// hundredths: 420 stands for 4.20, and 0 means that the boot loader names no version.
struct Unit
{
    const char* pHandset;
    const char* pLss;
    const char* pSensor;
    bool bRecord;            // false: boot-loader recovery with usBoot
    unsigned short usBoot;
};

// Each version lies between the two entries of CHANGES and within the ranges of OFFER_ALL.
// Changing one of them changes the expected notes or flags of many cases.
const Unit OLD = {"4.10", "2.05", "1.02", true, 0};
// Above the upper bounds of the offers and below the 9.00 where NONE starts, so neither kind of
// section offers it anything.
const Unit NEWER = {"5.00", "3.00", "2.00", true, 0};

UnitVersions MakeRecord(const Unit& unit)
{
    // Cleared as a whole, so that whatever the loop does not set is zero and not left to chance.
    UnitVersions record;
    std::memset(&record, 0, sizeof(record));
    // The order must be that of aModule. The fourth module has no field in Unit and is 1.00 in
    // every record.
    const char* const apSoftware[4] = {unit.pHandset, unit.pLss, unit.pSensor, "1.00"};
    for (int i = 0; i < 4; ++i)
    {
        ModuleVersions& module = record.aModule[i];
        SetText(module.acSoftware, sizeof(module.acSoftware), apSoftware[i]);
        // All four modules get the same hardware, identification and serial texts. The match cases
        // rely on them: "SN 1", "ID 7" and "HW 2" pass, "SN 2" and "HW 3" reject.
        SetText(module.acHardware, sizeof(module.acHardware), "HW 2");
        SetText(module.acIdentification, sizeof(module.acIdentification), "ID 7");
        SetText(module.acSerial, sizeof(module.acSerial), "SN 1");
    }
    return record;
}

// One catalogue text read for one unit, with all that Read should give back.
struct Case
{
    const char* pName;
    std::string strCatalogue;
    Unit unit;
    bool bResult;
    const char* pFlags;      // "HLS" with '-' for a flag not set
    std::string strNotes;
    // Empty when nothing is offered, even if the catalogue has a message. REQUIRED takes the place
    // of the catalogue's own message, and a read that fails later keeps the message it had already
    // taken.
    std::string strMessage;
    int iError;              // when bResult is false
};

// The carriage returns are not removed everywhere: note lines and the message keep theirs in the
// expected texts, while an entry's title line and the file names come out without.
std::string Crlf(const std::string& strText)
{
    std::string strOut;
    for (char c : strText)
        strOut += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return strOut;
}

// The texts are built at start-up from the constants above, so those must stay defined before this
// table. Among the failures, 19 stands for a bad header or version section and 20 for bad release
// notes, including notes that end the text with no section after them.
const Case CASES[] = {
    // Order and repetition of sections
    {"changes, message, then an offer", HEADER + CHANGES + "#Message\nPlease charge the unit first.\n" + OFFER_HANDSET,
     OLD, true, "H--", NOTE_420, "Please charge the unit first.", 0},
    {"same catalogue, unit outside every range", HEADER + CHANGES + "#Message\nPlease charge the unit first.\n" + OFFER_HANDSET,
     NEWER, true, "---", "", "", 0},
    {"a second version section decides", HEADER + CHANGES + OFFER_NONE + Version(NONE, "*\t2.09", NONE),
     OLD, true, "-L-", NOTE_420, "", 0},
    {"sections after the offer are not read",
     HEADER + CHANGES + OFFER_ALL + "#Message\nToo late\n#Changes\nLate\tx\t9.00\t9.00\t9.00\nLate note.\n\n#FlashVersion\n9.99\n",
     OLD, true, "HLS", NOTE_420, "", 0},
    {"text before the header's sections and unknown lines are skipped", HEADER + "remark\n#Other\n" + OFFER_HANDSET,
     OLD, true, "H--", "", "", 0},
    // Minimum application version (4.16 held in single precision)
    {"#FlashVersion 4.16 passes", HEADER + "#FlashVersion\n4.16\n" + OFFER_ALL, OLD, true, "HLS", "", "", 0},
    {"#FlashVersion 4.164 passes", HEADER + "#FlashVersion\n4.164\n" + OFFER_ALL, OLD, true, "HLS", "", "", 0},
    {"#FlashVersion 4.165 asks for new software", HEADER + "#FlashVersion\n4.165\n" + OFFER_ALL, OLD, true, "---", "", REQUIRED, 0},
    {"#FlashVersion 4.17 asks for new software", HEADER + CHANGES + "#Message\nx\n#FlashVersion\n4.17\r\n" + OFFER_ALL,
     OLD, true, "---", "", REQUIRED, 0},
    {"#FlashVersion that is not a number is ignored", HEADER + "#FlashVersion\nfour\n" + OFFER_ALL, OLD, true, "HLS", "", "", 0},
    // Installed versions
    {"Handset version 0 is updated whatever the range", HEADER + CHANGES + OFFER_NONE, {"0", "2.05", "1.02", true, 0},
     true, "H--", NOTE_420 + NOTE_400, "", 0},
    {"Handset text without a number reads as 0", HEADER + OFFER_NONE, {"boot", "2.05", "1.02", true, 0}, true, "H--", "", "", 0},
    {"LSS Module version 0 is updated whatever the range", HEADER + OFFER_NONE, {"4.10", "0.00", "1.02", true, 0}, true, "-L-", "", "", 0},
    {"Sensor Module 0 gets no update and no note of its own",
     HEADER + "#Changes\nSensor only\ts\t4.20\t2.10\t1.05\nnote\n\n" + Version("*\t*", "*\t*", "*\t*"),
     {"4.20", "2.10", "0", true, 0}, true, "HL-", "", "", 0},
    {"'*' ranges offer every installed version", HEADER + Version("*\t*", "*\t*", "*\t*"), {"99.99", "99.99", "99.99", true, 0},
     true, "HLS", "", "", 0},
    {"range bounds are inclusive", HEADER + CHANGES + Version("4.10\t4.10", "2.05\t2.05", "1.02\t1.02"), OLD, true, "HLS", NOTE_420, "", 0},
    // Boot-loader recovery
    {"boot loader without a version takes the Handset file", HEADER + CHANGES + OFFER_NONE, {"", "", "", false, 0},
     true, "H--", NOTE_420 + NOTE_400, "", 0},
    {"boot loader asking for the catalogue's version", HEADER + OFFER_NONE, {"", "", "", false, 420}, true, "H--", "", "", 0},
    {"boot loader asking for another version", HEADER + OFFER_ALL + "#Message\nm\n", {"", "", "", false, 410}, true, "---", "", "", 0},
    // Match fields
    {"serial match equal to the unit's", HEADER + "#Version\nVR\t*\t*\t4.20\tSN 1\tID 7\tHW 2\tVR.hex\nLSS\t*\t*\t-\t*\t*\t*\tx\n"
     "SB\t*\t*\t-\t*\t*\t*\tSB.hex\nCO2\t*\t*\t-\t*\t*\t*\tnone\n", OLD, true, "HLS", "", "", 0},
    {"serial match of another unit", HEADER + "#Version\nVR\t*\t*\t4.20\tSN 2\t*\t*\tVR.hex\nLSS\t1\t1\t-\t*\t*\t*\tx\n"
     "SB\t1\t1\t-\t*\t*\t*\tx\nCO2\t*\t*\t-\t*\t*\t*\tnone\n", OLD, true, "---", "", "", 0},
    {"hardware match of another hardware", HEADER + "#Version\nVR\t*\t*\t4.20\t*\t*\tHW 3\tVR.hex\nLSS\t1\t1\t-\t*\t*\t*\tx\n"
     "SB\t1\t1\t-\t*\t*\t*\tx\nCO2\t*\t*\t-\t*\t*\t*\tnone\n", OLD, true, "---", "", "", 0},
    {"a CO2 Sensor the section does not name rejects it", HEADER + Version("*\t*", "*\t*", "*\t*", "*\tOTHER\t*"),
     OLD, true, "---", "", "", 0},
    // Line ends
    {"last line without a line feed", HEADER + OFFER_ALL.substr(0, OFFER_ALL.size() - 1), OLD, true, "HLS", "", "", 0},
    {"carriage returns before every line feed", Crlf(HEADER + CHANGES + "#Message\nm\n" + OFFER_HANDSET), OLD, true, "H--",
     "Release 4.20 (June 2026)\n\nNew dive planner.\r\nFaster start.\r\n\n", "m\r", 0},
    {"blanks after tabs are skipped", HEADER + "#Version\nVR\t \t*\t \t4.19\t4.20\t*\t*\t*\t VR.hex\nLSS\t1\t1\t-\t*\t*\t*\tx\n"
     "SB\t1\t1\t-\t*\t*\t*\tx\nCO2\t*\t*\t-\t*\t*\t*\tnone\n", OLD, true, "H--", "", "", 0},
    {"100 release notes fit", HEADER + ManyChanges(100) + OFFER_NONE, OLD, true, "---", "", "", 0},
    // Format errors
    {"empty title line", "\n" + HEADER.substr(HEADER.find('\n') + 1) + OFFER_ALL, OLD, false, "---", "", "", 19},
    {"header key without a number", "T\nVR\tV\tHandset\nLSS\tV2.10\tL\nSB\tV1.05\tS\n" + OFFER_ALL, OLD, false, "---", "", "", 19},
    {"header number followed by a bare tab", "T\nVR\tV4.20\t\nLSS\tV2.10\tL\nSB\tV1.05\tS\n" + OFFER_ALL, OLD, false, "---", "", "", 19},
    {"header keys out of order", "T\nLSS\tV2.10\tL\nVR\tV4.20\tH\nSB\tV1.05\tS\n" + OFFER_ALL, OLD, false, "---", "", "", 19},
    {"catalogue shorter than its header", "T\nVR\tV4.20\tH\n", OLD, false, "---", "", "", 19},
    {"version section with SB second", HEADER + "#Version\nVR\t*\t*\t4.20\t*\t*\t*\tVR.hex\nSB\t*\t*\t1.05\t*\t*\t*\tSB.hex\n",
     OLD, false, "---", "", "", 19},
    {"version line with a word as minimum", HEADER + Version("low\t4.19", NONE, NONE), OLD, false, "---", "", "", 19},
    {"version line with too few fields", HEADER + "#Version\nVR\t*\t*\t4.20\t*\t*\tVR.hex\n", OLD, false, "---", "", "", 19},
    {"version beyond 16 bits", HEADER + Version("*\t99999", NONE, NONE), OLD, false, "---", "", "", 19},
    {"message kept when a later section fails", HEADER + "#Message\nkept\n" + Version("*\t4.19", NONE, "x\t1"), OLD, false,
     "---", "", "kept", 19},
    {"release note with '*' as Handset version", HEADER + "#Changes\nBad\tv\t*\t2.10\t1.05\nnote\n\n" + OFFER_ALL, OLD, false,
     "---", "", "", 20},
    {"release note line with four fields", HEADER + "#Changes\nBad\tv\t4.20\t2.10\nnote\n\n" + OFFER_ALL, OLD, false,
     "---", "", "", 20},
    {"a 101st release note", HEADER + ManyChanges(101) + OFFER_ALL, OLD, false, "---", "", "", 20},
    {"release notes as the last section", HEADER + OFFER_NONE + CHANGES, OLD, false, "---", "", "", 20},
    {"notes running to the end of the text", HEADER + "#Changes\nE\tv\t1\t1\t1\nnote", OLD, false, "---", "", "", 20},
};

// Gives the three flags in the form of pFlags, so a single comparison shows all of them when a
// case fails.
std::string Flags(bool bHandset, bool bLss, bool bSensor)
{
    return std::string(bHandset ? "H" : "-") + (bLss ? "L" : "-") + (bSensor ? "S" : "-");
}
}

TEST(Catalogue, ReadsAndDecidesAsTheTableSays)
{
    for (const Case& testCase : CASES)
    {
        SCOPED_TRACE(testCase.pName);
        // A new reader for each case, so no release, note or error carries over from the case
        // before.
        CCatalogue catalogue;
        // In single precision 4.16 is about 4.1599998, a little below the decimal value. The case
        // "#FlashVersion 4.16 passes" would fail if the two were compared without rounding.
        catalogue.SetAppVersion(4.16f);
        catalogue.SetSupportAddress(SUPPORT);
        const UnitVersions record = MakeRecord(testCase.unit);
        std::string strNotes, strMessage;
        // Set to false first, so a read that fails before it reaches the flags still compares as
        // "---".
        bool bHandset = false, bLss = false, bSensor = false;
        // A null record is what tells Read that this is boot-loader recovery. The version texts of
        // such a case are then not used, only usBoot.
        const bool bResult = catalogue.Read(testCase.strCatalogue, testCase.unit.bRecord ? &record : nullptr,
                                            testCase.unit.usBoot, strNotes, strMessage, &bHandset, &bLss, &bSensor);
        EXPECT_EQ(testCase.bResult, bResult);
        EXPECT_EQ(testCase.pFlags, Flags(bHandset, bLss, bSensor));
        EXPECT_EQ(testCase.strNotes, strNotes);
        EXPECT_EQ(testCase.strMessage, strMessage);
        // The error is compared only after a failed read, so iError is a mere filler in the cases
        // that succeed.
        if (!testCase.bResult)
        {
            EXPECT_EQ(testCase.iError, catalogue.GetError());
        }
        // A module gets its file exactly when its flag is set.
        EXPECT_EQ(bHandset ? "VR.hex" : "", catalogue.GetUpdateFile(MODULE_HANDSET));
        // The LSS Module has no such line: the case with the matching serial offers it a file
        // named "x", so a check for "LSS.hex" would not hold there.
        EXPECT_EQ(bSensor ? "SB.hex" : "", catalogue.GetUpdateFile(MODULE_SENSOR));
    }
}

// Looks at what the reader keeps after a successful read, with carriage returns throughout. It
// also shows that the three flag pointers may be null.
TEST(Catalogue, KeepsTheModuleLinesItRead)
{
    CCatalogue catalogue;
    catalogue.SetAppVersion(4.16f);
    std::string strNotes, strMessage;
    const UnitVersions record = MakeRecord(OLD);
    ASSERT_TRUE(catalogue.Read(Crlf(HEADER + CHANGES + OFFER_ALL), &record, 0, strNotes, strMessage, nullptr, nullptr, nullptr));
    const ModuleRelease& handset = catalogue.GetRelease(MODULE_HANDSET);
    // A "*" as minimum is kept as -1, below every real version, so it needs no special case when
    // compared as a lower bound.
    EXPECT_EQ(-1, handset.m_sMinVersion);
    EXPECT_EQ(419, handset.m_sMaxVersion);
    EXPECT_EQ(420, handset.m_sVersion);
    EXPECT_EQ("VR.hex", handset.m_strFile); // no carriage return in the name
    // The CO2 line has "-" where the others have a version, and that is kept as 0.
    EXPECT_EQ(0, catalogue.GetRelease(MODULE_CO2).m_sVersion);
    EXPECT_EQ("LSS.hex", catalogue.GetUpdateFile(MODULE_LSS));
    // Both entries are kept, although OLD is shown only the first one's note.
    ASSERT_EQ(2, catalogue.GetChangeCount());
    EXPECT_EQ(420, catalogue.GetChange(0).m_usHandset);
    EXPECT_EQ(105, catalogue.GetChange(0).m_usSensor);
    EXPECT_EQ("March 2026", catalogue.GetChange(1).m_strVersionText);
}

TEST(Catalogue, ReadsNumbersAndLines)
{
    struct NumberCase
    {
        const char* pText;
        bool bNumber;
        int iHundredths;
    };
    // Digits after the second decimal round: 4.164 gives 416 and 4.165 gives 417. With the limit
    // of 32767, 327.67 is the largest number taken, and 327.68 is refused rather than wrapped or
    // cut.
    const NumberCase aNumbers[] = {
        {"1.23", true, 123}, {"2.5", true, 250}, {"4", true, 400}, {".5", true, 50}, {"4.164", true, 416},
        {"4.165", true, 417}, {"", false, 0}, {"*", false, 0}, {"-", false, 0}, {"1.2.3", false, 0},
        {"1e2", false, 0}, {" 1", false, 0}, {"1 ", false, 0}, {"+1", false, 0}, {"327.67", true, 32767},
        {"327.68", false, 0}, {"99999999999999999999999", false, 0},
    };
    for (const NumberCase& number : aNumbers)
    {
        SCOPED_TRACE(number.pText);
        // A value that no case expects, so a call that reports success without storing a number is
        // noticed.
        int iHundredths = -7;
        EXPECT_EQ(number.bNumber, CCatalogue::ReadHundredths(number.pText, 32767, &iHundredths));
        if (number.bNumber)
        {
            EXPECT_EQ(number.iHundredths, iHundredths);
        }
    }
    // Unlike ReadHundredths, this takes the number at the start and ignores the rest. It cannot
    // fail: text that does not begin with a number gives 0, and one too large gives 65535.
    EXPECT_EQ(123, CCatalogue::LeadingHundredths("1.23 beta"));
    EXPECT_EQ(0, CCatalogue::LeadingHundredths("v1.23"));
    EXPECT_EQ(65535, CCatalogue::LeadingHundredths("999999999999"));

    // TakeLine removes what it returns from strText, so these calls depend on their order. Blanks
    // before a line are dropped, but a carriage return at its end stays.
    std::string strText = "first\r\n \t second\nthird";
    EXPECT_EQ("first\r", CCatalogue::TakeLine(strText));
    EXPECT_EQ("second", CCatalogue::TakeLine(strText));
    EXPECT_EQ("third", CCatalogue::TakeLine(strText));
    EXPECT_EQ("", strText);
    // At the end of the text the result is empty, just as for an empty line, so a caller must look
    // at the text itself to tell the two apart.
    EXPECT_EQ("", CCatalogue::TakeLine(strText));

    // The start of the line decides, so "#Versions of 2026" and a trailing carriage return still
    // count. A shortened name such as "#Flash" or a blank before the "#" makes it another line.
    EXPECT_EQ(CCatalogue::SECTION_VERSION, CCatalogue::GetSectionKind("#Version"));
    EXPECT_EQ(CCatalogue::SECTION_VERSION, CCatalogue::GetSectionKind("#Versions of 2026"));
    EXPECT_EQ(CCatalogue::SECTION_CHANGES, CCatalogue::GetSectionKind("#Changes\r"));
    EXPECT_EQ(CCatalogue::SECTION_MESSAGE, CCatalogue::GetSectionKind("#Message"));
    EXPECT_EQ(CCatalogue::SECTION_FLASH_VERSION, CCatalogue::GetSectionKind("#FlashVersion"));
    EXPECT_EQ(CCatalogue::SECTION_OTHER, CCatalogue::GetSectionKind("#Flash"));
    EXPECT_EQ(CCatalogue::SECTION_OTHER, CCatalogue::GetSectionKind(" #Version"));
}

// A catalogue at the size bound (4 MiB) is read in one pass: its lines are
// not cut from the front of the rest one by one. Processor time, measured.
TEST(Catalogue, LongCataloguesAreReadInLinearTime)
{
    // With lines of one byte this makes over four million of them. Moving the rest forward after
    // each would copy about 2 MiB on average every time, trillions of bytes in all.
    const size_t uSize = 4u * 1024 * 1024;
    struct LongCase
    {
        const char* pName;
        std::string strText;
    };
    const LongCase aCases[] = {
        {"line feeds", HEADER + std::string(uSize, '\n')},
        {"note lines", HEADER + "#Changes\nRelease\tx\t1.00\t1.00\t1.00\n" + [&]() {
             // About 110 000 lines with no empty line among them, so the one entry's note runs on
             // to the end of the text.
             std::string strNotes;
             while (strNotes.size() < uSize)
                 strNotes += "a note line without a carriage return\n";
             return strNotes;
         }()},
        {"other lines", HEADER + [&]() {
             // About 1.4 million lines that belong to no section. The offer comes after them, so
             // the reader has to pass them all to reach it.
             std::string strLines;
             while (strLines.size() < uSize)
                 strLines += "x\r\n";
             return strLines;
         }() + OFFER_ALL},
    };
    for (const LongCase& longCase : aCases)
    {
        SCOPED_TRACE(longCase.pName);
        CCatalogue catalogue;
        std::string strNotes, strMessage;
        const std::clock_t start = std::clock();
        // The result is ignored, since only the time counts here and not every one of these texts
        // is a valid catalogue.
        catalogue.Read(longCase.strText, nullptr, 0, strNotes, strMessage, nullptr, nullptr, nullptr);
        EXPECT_LT(double(std::clock() - start) / CLOCKS_PER_SEC, 1.0);
    }
}

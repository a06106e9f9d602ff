// Texts from outside on their way to the window: bytes the window cannot show
// become escapes, the rest of the line stays, release notes are bounded.
#include "OutputFixture.h"
#include "output/CSafeText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

TEST(CSafeText, HiddenBytesBecomeEscapesAndTheRestStays)
{
    struct Case
    {
        std::string strIn;
        std::string strOut;
    };
    const Case aCases[] = {
        {"plain text\n", "plain text\n"},
        {"", ""},
        {std::string("OK\0rest\n", 8), "OK\\x00rest\n"},
        {"tab\there\r\n", "tab\there\r\n"},
        {"bell\x07 esc\x1B del\x7F\n", "bell\\x07 esc\\x1B del\\x7F\n"},
        // The five bytes Windows-1252 leaves undefined; its other high bytes are characters.
        {"\x81\x8D\x8F\x90\x9D", "\\x81\\x8D\\x8F\\x90\\x9D"},
        {"\x80\x93quoted\x94 \xE9\xFF", "\x80\x93quoted\x94 \xE9\xFF"},
        {std::string("\0\0", 2), "\\x00\\x00"},
    };
    for (const Case& c : aCases)
        EXPECT_EQ(c.strOut, CSafeText::ForWindow(c.strIn)) << c.strIn;
}

TEST(CSafeText, BoundedKeepsWholeLinesAndSaysWhatWasLeftOut)
{
    EXPECT_EQ("short\n", CSafeText::Bounded("short\n", 10, 100));
    EXPECT_EQ("0123456789", CSafeText::Bounded("0123456789", 11, 100));
    EXPECT_EQ("", CSafeText::Bounded("", 10, 100));
    // Whole lines while they fit.
    EXPECT_EQ("line 1\nline 2\n[The rest, 8 more bytes, was left out.]\n",
              CSafeText::Bounded("line 1\nline 2\nline 3\n\n", 16, 100));
    // A long line is cut, the lines after it stay.
    EXPECT_EQ(std::string(1024, 'x') + " [2048 more bytes of this line were left out]\nnext\n",
              CSafeText::Bounded(std::string(3 * 1024, 'x') + "\nnext\n", 64 * 1024, 1024));
    EXPECT_EQ("abc [3 more bytes of this line were left out]\n", CSafeText::Bounded("abcdef", 100, 3));
}

// A NUL in a reply no longer drops the line from the Log page: GTK refused a
// text with one ("g_utf8_validate failed").
TEST(CSafeText, LogPageShowsLinesWithNulAndControlBytes)
{
    COutputFixture output;
    ::testing::internal::CaptureStderr();
    output.Get()->AppendLog(std::string("Server: 220 hello\0there\n", 24));
    output.Get()->AppendLog("Unit: v\x01\x02 4.20\n");
    output.Get()->SetInstruction(std::string("Handset\0 ready", 14));
    const std::string strErrors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ("Server: 220 hello\\x00there\nUnit: v\\x01\\x02 4.20\n", output.GetLog());
    EXPECT_EQ("Handset\\x00 ready", output.GetInstruction());
    EXPECT_EQ(std::string::npos, strErrors.find("g_utf8_validate")) << strErrors;
}

// A 4 MB note line took the tool from 95 to 510 MB and froze it for 20 s:
// the Changes page now shows about the first 64 KiB, each line to 1 KiB, and
// says what was left out.
TEST(CSafeText, ReleaseNotesAreBounded)
{
    struct Case
    {
        const char* pcName;
        std::string strNotes;
    };
    std::string strManyLines;
    while (strManyLines.size() < 4 * 1024 * 1024)
        strManyLines += std::string(99, 'l') + "\n";
    const Case aCases[] = {
        {"one 4 MB line", "Handset (4.20)\n\n" + std::string(4 * 1024 * 1024, 'n') + "\n"},
        {"4 MB of lines", "Handset (4.20)\n\n" + strManyLines},
    };
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.pcName);
        COutputFixture output;
        const auto tStart = std::chrono::steady_clock::now();
        output.Get()->SetChanges(c.strNotes);
        const long long llMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart).count();
        const std::string strShown = output.GetChanges();
        EXPECT_LE(strShown.size(), CSafeText::MAX_NOTES_BYTES + 100);
        EXPECT_EQ(0u, strShown.find("Handset (4.20)\n\n"));
        EXPECT_NE(std::string::npos, strShown.find(" left out"));
        size_t uLongest = 0;
        for (size_t uStart = 0, uEnd; uStart < strShown.size(); uStart = uEnd + 1)
        {
            uEnd = strShown.find('\n', uStart);
            uEnd = uEnd == std::string::npos ? strShown.size() : uEnd;
            uLongest = std::max(uLongest, uEnd - uStart);
        }
        EXPECT_LE(uLongest, CSafeText::MAX_NOTES_LINE_BYTES + 60);
        EXPECT_LT(llMs, 2000);
        std::printf("SetChanges, %s: %lld ms, %zu bytes shown\n", c.pcName, llMs, strShown.size());
    }
}

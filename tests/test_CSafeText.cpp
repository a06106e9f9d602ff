// Texts from outside on their way to the window: bytes the window cannot show
// become escapes, the rest of the line stays, release notes are bounded. (The
// window's own controls are tested in test_CWxOperatorView.)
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

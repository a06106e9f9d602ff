// The code page every text of the unit, the server and the tool is kept in:
// each byte one character and back, the undefined five included.
#include "output/CWindows1252.h"

#include <gtest/gtest.h>

TEST(Windows1252, EveryByteIsOneCharacterAndBack)
{
    for (unsigned u = 0; u < 256; ++u)
    {
        const unsigned char ucByte = static_cast<unsigned char>(u);
        EXPECT_EQ(static_cast<unsigned char>(CWindows1252::Byte(CWindows1252::CodePoint(ucByte))), ucByte) << u;
    }
    const struct
    {
        unsigned char ucByte;
        unsigned uCode;
    } CASES[] = {{0x41, 0x41}, {0x80, 0x20AC}, {0x8D, 0x8D}, {0x9F, 0x0178}, {0xE9, 0xE9}, {0xFF, 0xFF}};
    for (const auto& c : CASES)
        EXPECT_EQ(CWindows1252::CodePoint(c.ucByte), c.uCode) << int(c.ucByte);
}

TEST(Windows1252, CharactersOutsideTheCodePageBecomeAQuestionMark)
{
    // U+0080 is no character of the code page (its byte stands for the euro sign).
    for (unsigned uCode : {0x80u, 0x9Eu, 0x100u, 0x20ACu + 1, 0x4E2Du, 0x1F600u})
        EXPECT_EQ(CWindows1252::Byte(uCode), '?') << uCode;
}

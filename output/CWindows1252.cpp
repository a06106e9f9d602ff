/*
 * Converts between Windows-1252 bytes and character codes with one table, which CodePoint indexes
 * and Byte searches backwards.
 */
#include "output/CWindows1252.h"

namespace
{
// Characters of the bytes 0x80..0x9F.
const unsigned short HIGH_CODES[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
}

unsigned CWindows1252::CodePoint(unsigned char ucByte)
{
    if (ucByte >= 0x80 && ucByte <= 0x9F)
        return HIGH_CODES[ucByte - 0x80];
    return ucByte;
}

char CWindows1252::Byte(unsigned uCode)
{
    if (uCode < 0x80 || (uCode >= 0xA0 && uCode <= 0xFF))
        return static_cast<char>(uCode);
    // Code 0x20AC is found at index 0 and gives 0x80; code 0x80 itself is not in the table and
    // gives '?'.
    for (unsigned i = 0; i < 32; ++i)
    {
        if (HIGH_CODES[i] == uCode)
            return static_cast<char>(0x80 + i);
    }
    return '?';
}

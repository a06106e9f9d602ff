/*
 * Converts between hexadecimal text and integers with no error result, so flash_data::LoadLine
 * checks a record's digits before calling ParseHex.
 */
#include "reflash/HexDigits.h"

namespace
{
const int MAX_HEX_DIGITS = 8;

unsigned int DigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned int>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned int>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned int>(c - 'a' + 10);
    return 0;
}
}

int ParseHex(const std::string& strText, int iStart, int iCount)
{
    // Eight digits fill uValue's 32 bits; a ninth would push the first one out.
    if (iCount > MAX_HEX_DIGITS)
        iCount = MAX_HEX_DIGITS;
    unsigned int uValue = 0;
    for (int i = 0; i < iCount; ++i)
    {
        const long lPos = static_cast<long>(iStart) + i;
        // Fields of short lines read as 0 rather than past the text.
        const char c = (lPos >= 0 && static_cast<unsigned long>(lPos) < strText.size())
                           ? strText[static_cast<size_t>(lPos)] : '0';
        // Earlier digits move up four bits: "1D" gives 1, then 16 + 13 = 29.
        uValue = (uValue << 4) | DigitValue(c);
    }
    return static_cast<int>(uValue);
}

char HexDigit(int iValue)
{
    static const char HEX_DIGITS[] = "0123456789ABCDEF";
    // The mask keeps the index within 0 to 15 even for negative values: -1 gives 'F'.
    return HEX_DIGITS[iValue & 0x0F];
}

#ifndef VANTORIX_REFLASH_HEXDIGITS_H
#define VANTORIX_REFLASH_HEXDIGITS_H

#include <string>

// Reads iCount (at most 8) characters of strText from iStart as hexadecimal
// digits, most significant first. "0"-"9", "A"-"F", "a"-"f" are digits; any
// other character, and any position past the end of the text, counts as 0.
// Eight digits above 7FFFFFFF come back as the int with the same bits.
int ParseHex(const std::string& strText, int iStart, int iCount);

// The upper-case hexadecimal digit of the low four bits of iValue.
char HexDigit(int iValue);

#endif

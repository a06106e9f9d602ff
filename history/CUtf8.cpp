/*
 * Turns each Windows-1252 byte into its code point through CWindows1252 and appends that as one,
 * two or three UTF-8 bytes.
 */
#include "history/CUtf8.h"

#include "output/CWindows1252.h"

std::string CUtf8::FromWindows1252(const std::string& strBytes)
{
    std::string strText;
    strText.reserve(strBytes.size());
    for (char c : strBytes)
    {
        // Where char is signed, bytes from 0x80 up would otherwise be negative.
        const unsigned char uc = static_cast<unsigned char>(c);
        const unsigned int uiCode = CWindows1252::CodePoint(uc);
        if (uiCode < 0x80)
        {
            strText += static_cast<char>(uiCode);
        }
        else if (uiCode < 0x800)
        {
            strText += static_cast<char>(0xC0 | (uiCode >> 6));
            strText += static_cast<char>(0x80 | (uiCode & 0x3F));
        }
        else
        {
            // The euro sign, 0x20AC, becomes E2 82 AC.
            strText += static_cast<char>(0xE0 | (uiCode >> 12));
            strText += static_cast<char>(0x80 | ((uiCode >> 6) & 0x3F));
            strText += static_cast<char>(0x80 | (uiCode & 0x3F));
        }
    }
    return strText;
}

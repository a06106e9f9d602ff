#include "history/CUtf8.h"

namespace
{
// Code points of the bytes 0x80 to 0x9F; the rest of the code page is Latin-1.
const unsigned short HIGH_CONTROLS[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
}

std::string CUtf8::FromWindows1252(const std::string& strBytes)
{
    std::string strText;
    strText.reserve(strBytes.size());
    for (char c : strBytes)
    {
        const unsigned char uc = static_cast<unsigned char>(c);
        unsigned int uiCode = uc;
        if (uc >= 0x80 && uc <= 0x9F)
            uiCode = HIGH_CONTROLS[uc - 0x80];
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
            strText += static_cast<char>(0xE0 | (uiCode >> 12));
            strText += static_cast<char>(0x80 | ((uiCode >> 6) & 0x3F));
            strText += static_cast<char>(0x80 | (uiCode & 0x3F));
        }
    }
    return strText;
}

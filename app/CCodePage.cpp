#include "app/CCodePage.h"

namespace
{
// Windows-1252 bytes 0x80..0x9F; 0x81, 0x8D, 0x8F, 0x90 and 0x9D are undefined
// and stay at their own value.
const wchar_t HIGH_CONTROL_MAP[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
}

wxString CCodePage::ToWx(const std::string& strBytes)
{
    wxString strText;
    strText.reserve(strBytes.size());
    for (unsigned char uc : strBytes)
    {
        if (uc >= 0x80 && uc <= 0x9F)
            strText += wxUniChar(HIGH_CONTROL_MAP[uc - 0x80]);
        else
            strText += wxUniChar(static_cast<unsigned>(uc));
    }
    return strText;
}

std::string CCodePage::FromWx(const wxString& strText)
{
    std::string strBytes;
    strBytes.reserve(strText.length());
    for (wxString::const_iterator it = strText.begin(); it != strText.end(); ++it)
    {
        const unsigned uCode = static_cast<unsigned>((*it).GetValue());
        // U+0080..U+009F, as a Latin-1 source gives them, keep their own
        // byte too, so no byte of that range is lost whichever way it came.
        if (uCode <= 0xFF)
        {
            strBytes += static_cast<char>(uCode);
            continue;
        }
        char cByte = '?';
        for (unsigned i = 0; i < 32; ++i)
        {
            if (static_cast<unsigned>(HIGH_CONTROL_MAP[i]) == uCode)
            {
                cByte = static_cast<char>(0x80 + i);
                break;
            }
        }
        strBytes += cByte;
    }
    return strBytes;
}

#include "app/CCodePage.h"

#include "output/CWindows1252.h"

wxString CCodePage::ToWx(const std::string& strBytes)
{
    wxString strText;
    strText.reserve(strBytes.size());
    for (unsigned char uc : strBytes)
    {
        strText += wxUniChar(CWindows1252::CodePoint(uc));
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
        strBytes += CWindows1252::Byte(uCode);
    }
    return strBytes;
}

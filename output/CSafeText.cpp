#include "output/CSafeText.h"

namespace
{
bool IsShown(unsigned char uc)
{
    if (uc == '\t' || uc == '\n' || uc == '\r')
        return true;
    if (uc < 0x20 || uc == 0x7F)
        return false;
    // Windows-1252 has no character for these.
    return uc != 0x81 && uc != 0x8D && uc != 0x8F && uc != 0x90 && uc != 0x9D;
}
}

std::string CSafeText::ForWindow(const std::string& strText)
{
    static const char HEX[] = "0123456789ABCDEF";
    size_t uHidden = 0;
    for (unsigned char uc : strText)
        uHidden += IsShown(uc) ? 0 : 1;
    if (uHidden == 0)
        return strText;
    std::string strSafe;
    strSafe.reserve(strText.size() + 3 * uHidden);
    for (unsigned char uc : strText)
    {
        if (IsShown(uc))
        {
            strSafe += static_cast<char>(uc);
            continue;
        }
        strSafe += "\\x";
        strSafe += HEX[uc >> 4];
        strSafe += HEX[uc & 0x0F];
    }
    return strSafe;
}

std::string CSafeText::Bounded(const std::string& strText, size_t uMaxBytes)
{
    if (strText.size() <= uMaxBytes)
        return strText;
    // Cut after the last line end in the second half of the bound, so that no
    // line is shown in part; one very long line is cut at the bound.
    size_t uKept = uMaxBytes;
    const size_t uEnd = uMaxBytes > 0 ? strText.find_last_of('\n', uMaxBytes - 1) : std::string::npos;
    if (uEnd != std::string::npos && uEnd + 1 >= uMaxBytes / 2)
        uKept = uEnd + 1;
    std::string strShown = strText.substr(0, uKept);
    if (strShown.empty() || strShown.back() != '\n')
        strShown += "\n";
    return strShown + "[The rest, " + std::to_string(strText.size() - uKept) + " more bytes, was left out.]\n";
}

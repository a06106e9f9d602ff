/*
 * Makes text fit to display by escaping bytes and by limiting its length, in two independent
 * steps. An escaped byte grows to four, so limits measured by Bounded hold for the escaped text
 * only if ForWindow ran first.
 */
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
    // An escape takes four bytes for one, hence three extra: 5 bytes with one NUL need 8.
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

std::string CSafeText::Bounded(const std::string& strText, size_t uMaxBytes, size_t uMaxLineBytes)
{
    std::string strShown;
    size_t uPos = 0;
    while (uPos < strText.size())
    {
        const size_t uEnd = strText.find('\n', uPos);
        const size_t uLine = (uEnd == std::string::npos ? strText.size() : uEnd) - uPos;
        const size_t uTake = uLine < uMaxLineBytes ? uLine : uMaxLineBytes;
        // The 1 is for the line feed; a line that does not fit ends the loop.
        if (strShown.size() + uTake + 1 > uMaxBytes)
            break;
        strShown.append(strText, uPos, uTake);
        // With a limit of 1024, a line of 1500 bytes reports 476 left out.
        if (uTake < uLine)
            strShown += " [" + std::to_string(uLine - uTake) + " more bytes of this line were left out]";
        if (uEnd != std::string::npos || uTake < uLine)
            strShown += "\n";
        uPos = uEnd == std::string::npos ? strText.size() : uEnd + 1;
    }
    // uPos stands at the first line not taken.
    if (uPos < strText.size())
        strShown += "[The rest, " + std::to_string(strText.size() - uPos) + " more bytes, was left out.]\n";
    return strShown;
}

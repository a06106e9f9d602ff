/*
 * Cuts a text in memory into lines by moving one offset forward, each line copied out.
 */
#include "reflash/CTextLines.h"

#include <cstring>

CTextLines::CTextLines(const unsigned char* pucText, long lSize)
    : m_pucText(pucText), m_uSize((pucText != nullptr && lSize > 0) ? size_t(lSize) : 0), m_uNext(0)
{
}

CTextLines::~CTextLines()
{
}

std::string CTextLines::ReadLine()
{
    if (m_uNext >= m_uSize)
        return std::string();
    const unsigned char* pucStart = m_pucText + m_uNext;
    const size_t uLeft = m_uSize - m_uNext;
    // The search is bounded by uLeft, so the text needs no terminating zero.
    const void* pLineFeed = std::memchr(pucStart, '\n', uLeft);
    const size_t uLength =
        pLineFeed != nullptr ? size_t(static_cast<const unsigned char*>(pLineFeed) - pucStart) : uLeft;
    // With "AB\nC" the offset goes 0, 3, 4, never past m_uSize.
    m_uNext += uLength + (pLineFeed != nullptr ? 1 : 0);
    return std::string(reinterpret_cast<const char*>(pucStart), uLength);
}

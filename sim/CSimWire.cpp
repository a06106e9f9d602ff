/*
 * Converts between numbers and fixed-width hexadecimal text, computes the two XOR checksums,
 * frames reply packets and maps module path pages to flash blocks. The functions are static and
 * share no state: ParseHex() builds on HexValue(), and Packet() on XorBytes().
 */
#include "CSimWire.h"

CSimWire::CSimWire()
{
}

CSimWire::~CSimWire()
{
}

std::string CSimWire::Hex(uint32_t ulValue, int iDigits)
{
    static const char DIGITS[] = "0123456789ABCDEF";
    std::string strText(static_cast<size_t>(iDigits), '0');
    // Fills from the right, so small values keep leading zeros and high digits that do not fit are
    // dropped: Hex(0x1A2B, 2) gives "2B".
    for (int i = iDigits - 1; i >= 0; --i)
    {
        strText[static_cast<size_t>(i)] = DIGITS[ulValue & 0xF];
        ulValue >>= 4;
    }
    return strText;
}

int CSimWire::HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

long CSimWire::ParseHex(const std::string& strText, size_t uPos, int iDigits)
{
    // Checked before the loop, which would otherwise index past the end of a short command.
    if (uPos + static_cast<size_t>(iDigits) > strText.size())
        return -1;
    long lValue = 0;
    for (int i = 0; i < iDigits; ++i)
    {
        const int iDigit = HexValue(strText[uPos + static_cast<size_t>(i)]);
        if (iDigit < 0)
            return -1;
        lValue = lValue * 16 + iDigit;
    }
    return lValue;
}

unsigned char CSimWire::XorBytes(const unsigned char* pData, size_t uLength)
{
    unsigned char ucSum = 0;
    for (size_t i = 0; i < uLength; ++i)
        ucSum ^= pData[i];
    return ucSum;
}

uint32_t CSimWire::XorWords(const unsigned char* pData, size_t uLength)
{
    uint32_t ulSum = 0;
    // Bytes after the last full word do not count: of 10 bytes, the first 8 do.
    for (size_t i = 0; i + 4 <= uLength; i += 4)
        ulSum ^= uint32_t(pData[i]) | (uint32_t(pData[i + 1]) << 8) | (uint32_t(pData[i + 2]) << 16) |
                 (uint32_t(pData[i + 3]) << 24);
    return ulSum;
}

std::string CSimWire::Packet(unsigned char ucType, const unsigned char aucHeader[4], const std::string& strPayload)
{
    std::string strBody;
    const size_t uLength = strPayload.size();
    // The length covers the payload alone, without type and header: 300 bytes are sent as 2C 01.
    strBody += static_cast<char>(uLength & 0xFF);
    strBody += static_cast<char>((uLength >> 8) & 0xFF);
    strBody += static_cast<char>(ucType);
    for (int i = 0; i < 4; ++i)
        strBody += static_cast<char>(aucHeader[i]);
    strBody += strPayload;
    const unsigned char ucCheck =
        XorBytes(reinterpret_cast<const unsigned char*>(strBody.data()), strBody.size());
    return "<<" + strBody + static_cast<char>(ucCheck) + ">>";
}

int CSimWire::LssBlockOfPage(int iPage)
{
    // Must come before the general rule, which would make this page block 68.
    if (iPage == 127)
        return 127;
    return iPage >= 59 ? iPage - 59 : -1;
}

int CSimWire::SensorBlockOfPage(int iPage)
{
    // The general rule would give block 8 here, the same as nothing else but not the block this
    // page stands for.
    if (iPage == 126)
        return 20;
    return iPage >= 118 ? iPage - 118 : -1;
}

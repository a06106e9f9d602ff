#ifndef VANTORIX_TESTS_REPLYPACKETS_H
#define VANTORIX_TESTS_REPLYPACKETS_H

// The unit's reply packets, as tests write them: byte strings from hex text,
// and whole frames built around a payload.
#include <array>
#include <cstdlib>
#include <sstream>
#include <string>

namespace ReplyPackets
{
// "3C 3C 01 00" -> the bytes.
inline std::string Bytes(const char* pszHex)
{
    std::istringstream in(pszHex);
    std::string strByte;
    std::string str;
    while (in >> strByte)
        str += char(std::strtoul(strByte.c_str(), nullptr, 16));
    return str;
}

// "<<", length, type, four header bytes, payload, check byte (XOR of
// everything from the length to the payload's end), ">>".
inline std::string Frame(unsigned char ucType, const std::array<unsigned char, 4>& aucHeader,
                         const std::string& strPayload)
{
    std::string str = "<<";
    str += char(strPayload.size() & 0xFF);
    str += char((strPayload.size() >> 8) & 0xFF);
    str += char(ucType);
    for (unsigned char uc : aucHeader)
        str += char(uc);
    str += strPayload;
    unsigned char ucCheck = 0;
    for (size_t i = 2; i < str.size(); ++i)
        ucCheck ^= static_cast<unsigned char>(str[i]);
    str += char(ucCheck);
    str += ">>";
    return str;
}
}

#endif

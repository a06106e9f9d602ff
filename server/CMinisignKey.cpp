/*
 * Turns the text line of a minisign public key into its key id and Ed25519 key bytes, and a key id
 * back into the hex form shown to people. Parse trims the line, decodes it into a scratch buffer
 * and copies the parts out only after every check has passed. IsSet tells whether the last Parse
 * succeeded and has to be asked before the bytes are used.
 */
#include "server/CMinisignKey.h"

#include <sodium.h>

#include <cstring>

namespace
{
const size_t ALGORITHM_BYTES = 2;
// 2 + 8 + 32 = 42 bytes, which base64 writes as 56 characters with no padding.
const size_t KEY_BYTES = ALGORITHM_BYTES + CMinisignKey::KEY_ID_BYTES + CMinisignKey::PUBLIC_KEY_BYTES;
}

CMinisignKey::CMinisignKey() : m_bSet(false), m_aucKeyId(), m_aucPublicKey() {}

std::string CMinisignKey::KeyIdText(const unsigned char* pucKeyId)
{
    // minisign prints the id as a little-endian 64-bit number in hex, without
    // leading zeros (one key in sixteen has fifteen digits).
    static const char DIGITS[] = "0123456789ABCDEF";
    std::string strText;
    // Goes from the last byte to the first: the bytes B5 A4 EC FA 54 88 B1 29 become
    // "29B18854FAECA4B5".
    for (size_t i = KEY_ID_BYTES; i-- > 0;)
    {
        strText += DIGITS[pucKeyId[i] >> 4];
        strText += DIGITS[pucKeyId[i] & 15];
    }
    // An id of zeros alone has no other digit to start at and is shown as "0".
    const size_t uFirst = strText.find_first_not_of('0');
    return uFirst == std::string::npos ? "0" : strText.substr(uFirst);
}

bool CMinisignKey::Parse(const std::string& strLine, std::string* pstrReason)
{
    // Cleared first, so a failed Parse also unsets a key read earlier by the same object.
    m_bSet = false;
    if (strLine.size() > MAX_LINE_BYTES)
    {
        *pstrReason = "it is " + std::to_string(strLine.size()) + " characters long, a key has 56";
        return false;
    }
    const size_t uFirst = strLine.find_first_not_of(" \t\r\n");
    if (uFirst == std::string::npos)
    {
        *pstrReason = "it is empty";
        return false;
    }
    const size_t uLast = strLine.find_last_not_of(" \t\r\n");
    const std::string strKey = strLine.substr(uFirst, uLast - uFirst + 1);
    // Someone may paste the whole .pub file's comment line instead.
    if (strKey.compare(0, 18, "untrusted comment:") == 0)
    {
        *pstrReason = "it is the comment line of the .pub file, not the key line below it";
        return false;
    }
    unsigned char aucKey[KEY_BYTES + 1];
    size_t uDecoded = 0;
    // With no end pointer given, libsodium fails on characters left over after the base64, and
    // with no ignore list it fails on blanks inside it. The length test then catches valid base64
    // of another size.
    if (sodium_base642bin(aucKey, sizeof(aucKey), strKey.data(), strKey.size(), nullptr, &uDecoded, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        uDecoded != KEY_BYTES)
    {
        *pstrReason = "it is not a minisign public key (one base64 line beginning RW, 56 characters)";
        return false;
    }
    if (aucKey[0] != 'E' || aucKey[1] != 'd')
    {
        *pstrReason = "it is not an Ed25519 key of minisign (it does not begin RW)";
        return false;
    }
    std::memcpy(m_aucKeyId, aucKey + ALGORITHM_BYTES, KEY_ID_BYTES);
    std::memcpy(m_aucPublicKey, aucKey + ALGORITHM_BYTES + KEY_ID_BYTES, PUBLIC_KEY_BYTES);
    m_bSet = true;
    pstrReason->clear();
    return true;
}

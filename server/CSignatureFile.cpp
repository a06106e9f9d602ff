/*
 * Takes a minisign signature file apart into algorithm, key id, signature, trusted comment and
 * global signature, and the comment further into time, file name and hashed mark. Read splits the
 * text into four lines, checks each in turn and leaves the comment's fields to ReadTrustedComment.
 * It judges form only: whether the signatures are genuine is decided by CMinisign::Verify from the
 * parts kept here. The first deviation ends the reading with a reason in words, and the parts
 * count only after Read has returned true.
 */
#include "server/CSignatureFile.h"

#include <sodium.h>

#include <cstring>

namespace
{
const char* const UNTRUSTED_PREFIX = "untrusted comment: ";
const char* const TRUSTED_PREFIX = "trusted comment: ";
const size_t ALGORITHM_BYTES = 2;
// 2 + 8 + 64 = 74 bytes; the global signature line holds just the 64 signature bytes.
const size_t SIGNATURE_LINE_BYTES = ALGORITHM_BYTES + CMinisignKey::KEY_ID_BYTES + CSignatureFile::SIGNATURE_BYTES;
// Seconds since 1970 in at most 19 digits stay inside a long long.
const size_t MAX_TIMESTAMP_DIGITS = 18;

bool StartsWith(const std::string& str, const char* pszPrefix)
{
    // A text shorter than the prefix compares as unequal, so no length test is needed first.
    return str.compare(0, std::strlen(pszPrefix), pszPrefix) == 0;
}

// Exactly uBytes bytes of standard base64, no blanks.
bool Base64(const std::string& strText, unsigned char* pucOut, size_t uBytes)
{
    // Decoding goes to a scratch buffer with one byte to spare, so text one byte too long is
    // decoded and then refused by its length, and pucOut is written on success alone.
    unsigned char aucBuffer[SIGNATURE_LINE_BYTES + 1];
    size_t uDecoded = 0;
    if (uBytes > SIGNATURE_LINE_BYTES ||
        sodium_base642bin(aucBuffer, uBytes + 1, strText.data(), strText.size(), nullptr, &uDecoded, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        uDecoded != uBytes)
        return false;
    std::memcpy(pucOut, aucBuffer, uBytes);
    return true;
}
}

CSignatureFile::CSignatureFile()
    : m_iAlgorithm(ALGORITHM_PLAIN), m_aucKeyId(), m_aucSignature(), m_aucGlobalSignature(), m_llTimestamp(-1),
      m_bSaysHashed(false)
{
}

bool CSignatureFile::Read(const char* pText, size_t uSize, std::string* pstrReason)
{
    // An object can be used for several files, so the results of the trusted comment are reset
    // first; ReadTrustedComment would take a leftover hashed mark for a second one. A read that
    // fails later may still leave some of the new values behind.
    m_strTrustedComment.clear();
    m_strFileName.clear();
    m_llTimestamp = -1;
    m_bSaysHashed = false;
    if (uSize > MAX_BYTES)
    {
        *pstrReason = "the signature file is " + std::to_string(uSize) + " bytes, far more than a signature";
        return false;
    }
    // Four lines of printable text (tabs allowed); CR LF taken as LF.
    std::string astrLines[4];
    size_t uLine = 0;
    size_t uPos = 0;
    while (uPos < uSize && uLine < 4)
    {
        const char* pEnd = static_cast<const char*>(std::memchr(pText + uPos, '\n', uSize - uPos));
        size_t uEnd = pEnd ? static_cast<size_t>(pEnd - pText) : uSize;
        // Taken before the CR is dropped below, so the next line begins after the LF either way. A
        // last line without LF ends at the end of the text.
        const size_t uNext = pEnd ? uEnd + 1 : uSize;
        // One CR is dropped; a second one before it stays in the line and is refused as a control
        // byte.
        if (uEnd > uPos && pText[uEnd - 1] == '\r')
            --uEnd;
        for (size_t i = uPos; i < uEnd; ++i)
        {
            const unsigned char uc = static_cast<unsigned char>(pText[i]);
            // The byte is unsigned here, so values from 0x80 up pass and a UTF-8 file name is not
            // refused.
            if ((uc < 0x20 && uc != '\t') || uc == 0x7F)
            {
                *pstrReason = "the signature file is not text (a control byte in line " + std::to_string(uLine + 1) +
                              ")";
                return false;
            }
        }
        astrLines[uLine++].assign(pText + uPos, uEnd - uPos);
        uPos = uNext;
    }
    // Line ends after the fourth line are tolerated, anything else is not: a blank or a tab there
    // already counts as a fifth line.
    for (; uPos < uSize; ++uPos)
    {
        if (pText[uPos] != '\r' && pText[uPos] != '\n')
        {
            *pstrReason = "the signature file has more than four lines";
            return false;
        }
    }
    // An empty line counts as a line here and fails in the checks below instead.
    if (uLine < 4)
    {
        *pstrReason = uSize == 0 ? std::string("the signature file is empty")
                                 : "the signature file is cut short (" + std::to_string(uLine) + " of 4 lines)";
        return false;
    }
    if (!StartsWith(astrLines[0], UNTRUSTED_PREFIX))
    {
        *pstrReason = "the signature file does not begin with minisign's untrusted comment";
        return false;
    }
    unsigned char aucSignature[SIGNATURE_LINE_BYTES];
    if (!Base64(astrLines[1], aucSignature, sizeof(aucSignature)))
    {
        *pstrReason = "the signature line is not a minisign signature";
        return false;
    }
    // The two forms differ only in the case of the second letter: "Ed" signs the file itself, "ED"
    // its hash.
    if (aucSignature[0] == 'E' && aucSignature[1] == 'd')
        m_iAlgorithm = ALGORITHM_PLAIN;
    else if (aucSignature[0] == 'E' && aucSignature[1] == 'D')
        m_iAlgorithm = ALGORITHM_HASHED;
    else
    {
        *pstrReason = "the signature is of an algorithm other than Ed25519";
        return false;
    }
    // The fixed offsets hold because Base64 accepted exactly 74 bytes: the id is at 2 to 9, the
    // signature at 10 to 73.
    std::memcpy(m_aucKeyId, aucSignature + ALGORITHM_BYTES, CMinisignKey::KEY_ID_BYTES);
    std::memcpy(m_aucSignature, aucSignature + ALGORITHM_BYTES + CMinisignKey::KEY_ID_BYTES, SIGNATURE_BYTES);
    if (!StartsWith(astrLines[2], TRUSTED_PREFIX))
    {
        *pstrReason = "the third line is not minisign's trusted comment";
        return false;
    }
    // Kept byte for byte without the prefix, since Verify appends exactly this text to the
    // signature when it checks the global one.
    m_strTrustedComment = astrLines[2].substr(std::strlen(TRUSTED_PREFIX));
    if (!Base64(astrLines[3], m_aucGlobalSignature, SIGNATURE_BYTES))
    {
        *pstrReason = "the global signature line is not a signature";
        return false;
    }
    return ReadTrustedComment(pstrReason);
}

// "timestamp:<digits>\tfile:<name>", then "\thashed" in minisign's comments
// of hashed signatures; one of each, nothing else (a comment of the maker's
// own with -t names no file and is refused).
bool CSignatureFile::ReadTrustedComment(std::string* pstrReason)
{
    bool bTime = false;
    bool bFile = false;
    size_t uPos = 0;
    const std::string& strText = m_strTrustedComment;
    // With <= an empty comment or a tab at the end still yields an empty field, which is refused
    // below. For "timestamp:1700000000<tab>file:a.bin<tab>hashed", 38 characters long, uPos goes
    // 0, 21, 32 and then 39, which ends the loop.
    while (uPos <= strText.size())
    {
        size_t uEnd = strText.find('\t', uPos);
        if (uEnd == std::string::npos)
            uEnd = strText.size();
        const std::string strField = strText.substr(uPos, uEnd - uPos);
        // Time and file may come in either order, but "hashed" is accepted only after the file. A
        // repeated field matches none of the branches and ends in the refusal.
        if (StartsWith(strField, "timestamp:") && !bTime)
        {
            const std::string strDigits = strField.substr(10);
            // Digits alone, at most 18 of them, keep std::stoll from throwing: 999999999999999999
            // still fits a long long. A sign or a blank is refused too.
            if (strDigits.empty() || strDigits.size() > MAX_TIMESTAMP_DIGITS ||
                strDigits.find_first_not_of("0123456789") != std::string::npos)
            {
                *pstrReason = "the trusted comment's timestamp is not a time";
                return false;
            }
            m_llTimestamp = std::stoll(strDigits);
            bTime = true;
        }
        else if (StartsWith(strField, "file:") && !bFile && strField.size() > 5)
        {
            // The name runs to the next tab and is taken as it stands, with no path handling; an
            // empty one has been refused by the size test.
            m_strFileName = strField.substr(5);
            bFile = true;
        }
        else if (strField == "hashed" && !m_bSaysHashed && bFile)
            m_bSaysHashed = true;
        else
        {
            *pstrReason = "the trusted comment is not minisign's \"timestamp:...<tab>file:...\"";
            return false;
        }
        uPos = uEnd + 1;
    }
    // Reached with well-formed fields only, so what can still be wrong is that one of the two is
    // absent.
    if (!bTime || !bFile)
    {
        *pstrReason = bTime ? "the trusted comment names no file" : "the trusted comment holds no timestamp";
        return false;
    }
    pstrReason->clear();
    return true;
}

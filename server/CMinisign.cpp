/*
 * Checks a file's bytes against the text of its minisign signature and puts the finding into a
 * SignatureCheck. Verify reads the text through CSignatureFile, picks the configured keys that
 * carry the named key id, and tries each on the content and then on the trusted comment. The
 * signed file name is looked at last, once the comment that holds it has been verified. Keys must
 * be added before Verify is called: with none configured, a well-formed signature ends as
 * SIGNATURE_UNKNOWN_KEY. Missing fills in the same result for a file that has no signature, so
 * callers handle one kind of answer.
 */
#include "server/CMinisign.h"

#include "server/CSignatureFile.h"

#include <sodium.h>

#include <cstring>

namespace
{
const size_t HASH_BYTES = 64;  // BLAKE2b-512, minisign's prehash
// In bytes; a longer name is cut here and gets "...", so at most 83 characters of it reach the
// detail text.
const size_t MAX_NAME_SHOWN = 80;

void Set(SignatureCheck* pCheck, int iResult, const std::string& strReason, const std::string& strDetail)
{
    pCheck->m_iResult = iResult;
    pCheck->m_strReason = strReason;
    pCheck->m_strDetail = strDetail;
}
}

// sodium_init gives 0 the first time, 1 when the library is already up and -1 on failure, so a
// second CMinisign in the process counts as started too.
CMinisign::CMinisign() : m_bLibrary(sodium_init() >= 0) {}

bool CMinisign::AddKey(const CMinisignKey& key)
{
    if (!key.IsSet() || m_aKeys.size() >= MAX_KEYS)
        return false;
    m_aKeys.push_back(key);
    return true;
}

void CMinisign::Missing(const std::string& strName, SignatureCheck* pCheck)
{
    *pCheck = SignatureCheck();
    Set(pCheck, SIGNATURE_MISSING, "no signature on the server",
        "the server has no " + strName + ".minisig beside " + strName);
}

bool CMinisign::Verify(const unsigned char* pucData, size_t uSize, const char* pSignature, size_t uSignatureSize,
                       const std::string& strName, SignatureCheck* pCheck) const
{
    *pCheck = SignatureCheck();
    if (!m_bLibrary)
    {
        Set(pCheck, SIGNATURE_NO_LIBRARY, "the signature check could not start",
            "the signature library (libsodium) did not start");
        return false;
    }
    CSignatureFile signature;
    std::string strWhy;
    if (!signature.Read(pSignature, uSignatureSize, &strWhy))
    {
        Set(pCheck, SIGNATURE_MALFORMED, "signature file is damaged", strWhy);
        return false;
    }
    // Filled in before any key is tried, so the refusals below can name the key; after a failed
    // Read it stays "".
    pCheck->m_strKeyId = CMinisignKey::KeyIdText(signature.GetKeyId());
    // minisign's own files say "hashed" exactly when the signature is over
    // the hash; the algorithm bytes are not signed, the comment is.
    if (signature.SaysHashed() != (signature.GetAlgorithm() == CSignatureFile::ALGORITHM_HASHED))
    {
        // For example, an "Ed" signature whose comment ends in "hashed" stops here, before a key
        // is looked at.
        Set(pCheck, SIGNATURE_MALFORMED, "signature file is damaged",
            "its algorithm does not agree with its trusted comment");
        return false;
    }
    unsigned char aucHash[HASH_BYTES];
    const unsigned char* pucMessage = pucData;
    unsigned long long ullMessage = uSize;
    if (signature.GetAlgorithm() == CSignatureFile::ALGORITHM_HASHED)
    {
        // The null key of length 0 asks for the plain, unkeyed hash. From here on the signed
        // message is these 64 bytes and no longer the file itself.
        crypto_generichash(aucHash, sizeof(aucHash), pucData, uSize, nullptr, 0);
        pucMessage = aucHash;
        ullMessage = sizeof(aucHash);
    }
    // The global signature covers the signature and the trusted comment.
    std::string strGlobal(reinterpret_cast<const char*>(signature.GetSignature()), CSignatureFile::SIGNATURE_BYTES);
    // The string was built with an explicit length because the 64 signature bytes are raw and may
    // hold zeros. The order, signature first and then the comment without its prefix, must be the
    // one that was signed.
    strGlobal += signature.GetTrustedComment();

    // Count what verified: a key counts only once both checks passed with it.
    int iKeysWithId = 0;
    int iFileVerified = 0;
    int iVerified = 0;
    for (const CMinisignKey& key : m_aKeys)
    {
        // The id only selects candidates and proves nothing by itself; two configured keys may
        // share one, so the loop goes on after a hit.
        if (std::memcmp(key.GetKeyId(), signature.GetKeyId(), CMinisignKey::KEY_ID_BYTES) != 0)
            continue;
        ++iKeysWithId;
        if (crypto_sign_verify_detached(signature.GetSignature(), pucMessage, ullMessage, key.GetPublicKey()) != 0)
            continue;
        ++iFileVerified;
        if (crypto_sign_verify_detached(signature.GetGlobalSignature(),
                                        reinterpret_cast<const unsigned char*>(strGlobal.data()), strGlobal.size(),
                                        key.GetPublicKey()) != 0)
            continue;
        ++iVerified;
    }
    // Each count is at most the one before it, so the first that is zero tells which stage stopped
    // the check. With one matching key and a changed comment they are 1, 1 and 0, which gives
    // SIGNATURE_COMMENT.
    if (iKeysWithId == 0)
    {
        Set(pCheck, SIGNATURE_UNKNOWN_KEY, "signed with an unknown key",
            "it is signed with key " + pCheck->m_strKeyId + ", which is not a PublicKey in the settings");
        return false;
    }
    if (iFileVerified == 0)
    {
        Set(pCheck, SIGNATURE_MISMATCH, "signature does not match",
            "its signature with key " + pCheck->m_strKeyId + " does not match the file's content");
        return false;
    }
    if (iVerified == 0)
    {
        Set(pCheck, SIGNATURE_COMMENT, "signature does not match",
            "its trusted comment was changed after signing (key " + pCheck->m_strKeyId + ")");
        return false;
    }
    if (signature.GetFileName() != strName)
    {
        // The name is the maker's own (signed), but it is shown only in part.
        std::string strSigned = signature.GetFileName();
        if (strSigned.size() > MAX_NAME_SHOWN)
        {
            strSigned.resize(MAX_NAME_SHOWN);
            strSigned += "...";
        }
        Set(pCheck, SIGNATURE_OTHER_FILE, "signature is for another file",
            "the maker signed it as " + strSigned + ", not as " + strName);
        return false;
    }
    // Set on success alone: every refusal leaves the time at -1.
    pCheck->m_llTimestamp = signature.GetTimestamp();
    Set(pCheck, SIGNATURE_GOOD, "signed by the maker", "signed by key " + pCheck->m_strKeyId);
    return true;
}

#ifndef VANTORIX_SERVER_CMINISIGN_H
#define VANTORIX_SERVER_CMINISIGN_H

#include "server/CMinisignKey.h"

#include <cstddef>
#include <string>
#include <vector>

// What one signature check found.
struct SignatureCheck
{
    int m_iResult = -1;        // CMinisign::SIGNATURE_...
    std::string m_strKeyId;    // the key id the signature names ("" when unread)
    long long m_llTimestamp = -1;  // the signing time, when the signature verified
    std::string m_strReason;   // short words for the operator: "signature does not match"
    std::string m_strDetail;   // the longer cause for the Log page
};

// Verifies a file against the maker's minisign signature with the
// configured public keys (libsodium's Ed25519 and BLAKE2b). A file is good
// only when a configured key whose id the signature names verified both its
// signature and the global signature over the trusted comment, and the
// trusted comment names the file the tool asked for.
class CMinisign
{
public:
    static const size_t MAX_KEYS = 2;  // the maker's key and the one it rolls over to

    enum
    {
        SIGNATURE_GOOD,
        SIGNATURE_MISSING,      // no signature file
        SIGNATURE_MALFORMED,    // not a minisign signature file
        SIGNATURE_UNKNOWN_KEY,  // made with a key that is not configured
        SIGNATURE_MISMATCH,     // the file is not the one that was signed
        SIGNATURE_COMMENT,      // the trusted comment is not the one that was signed
        SIGNATURE_OTHER_FILE,   // signed, but as another file
        SIGNATURE_NO_LIBRARY    // the signature library did not start
    };

    CMinisign();
    virtual ~CMinisign() = default;

    // False when MAX_KEYS are configured already or the key is not set.
    bool AddKey(const CMinisignKey& key);
    void ClearKeys() { m_aKeys.clear(); }
    bool HasKeys() const { return !m_aKeys.empty(); }
    size_t GetKeyCount() const { return m_aKeys.size(); }

    // Checks the file's bytes against the signature file's text; strName is
    // the name the tool downloaded the file under. True only for
    // SIGNATURE_GOOD. Linear in the sizes; a signature file over
    // CSignatureFile::MAX_BYTES is refused before it is read.
    bool Verify(const unsigned char* pucData, size_t uSize, const char* pSignature, size_t uSignatureSize,
                const std::string& strName, SignatureCheck* pCheck) const;
    // The same for a file whose signature file is not there.
    static void Missing(const std::string& strName, SignatureCheck* pCheck);

private:
    std::vector<CMinisignKey> m_aKeys;
    bool m_bLibrary;
};

#endif

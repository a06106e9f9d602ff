#ifndef VANTORIX_SERVER_CMINISIGNKEY_H
#define VANTORIX_SERVER_CMINISIGNKEY_H

#include <cstddef>
#include <string>

// The maker's public key as minisign writes it: one base64 line ("RW...")
// of the algorithm "Ed", the 8-byte key id and the 32-byte Ed25519 key.
class CMinisignKey
{
public:
    static const size_t KEY_ID_BYTES = 8;
    static const size_t PUBLIC_KEY_BYTES = 32;
    // The line is 56 characters; anything much longer is not a key.
    static const size_t MAX_LINE_BYTES = 256;

    CMinisignKey();
    virtual ~CMinisignKey() = default;

    // Reads the key line (blanks around it are ignored). False, with the key
    // left unset, and the reason in *pstrReason, when it is not a key.
    bool Parse(const std::string& strLine, std::string* pstrReason);
    bool IsSet() const { return m_bSet; }
    const unsigned char* GetKeyId() const { return m_aucKeyId; }
    const unsigned char* GetPublicKey() const { return m_aucPublicKey; }
    // The key id as minisign shows it ("minisign public key 29B18854FAECA4B5").
    std::string GetKeyIdText() const { return KeyIdText(m_aucKeyId); }
    static std::string KeyIdText(const unsigned char* pucKeyId);

private:
    bool m_bSet;
    unsigned char m_aucKeyId[KEY_ID_BYTES];
    unsigned char m_aucPublicKey[PUBLIC_KEY_BYTES];
};

#endif

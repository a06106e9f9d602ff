#ifndef VANTORIX_SERVER_CSIGNATUREFILE_H
#define VANTORIX_SERVER_CSIGNATUREFILE_H

#include "server/CMinisignKey.h"

#include <cstddef>
#include <string>

// A minisign signature file (".minisig") read as text, bounded; nothing is
// verified here. Its four lines:
//   untrusted comment: <anything>
//   base64 of the algorithm ("Ed": over the file, "ED": over its BLAKE2b-512
//     hash), the 8-byte key id and the 64-byte signature
//   trusted comment: timestamp:<unix time>\tfile:<name>[\thashed]
//   base64 of the 64-byte global signature over the signature and the
//     trusted comment's text
// Each line may end in CR LF; nothing but line ends may follow the fourth.
class CSignatureFile
{
public:
    // minisign allows 1 KiB of untrusted and 8 KiB of trusted comment.
    static const size_t MAX_BYTES = 12 * 1024;
    static const size_t SIGNATURE_BYTES = 64;

    enum
    {
        ALGORITHM_PLAIN,   // "Ed"
        ALGORITHM_HASHED   // "ED"
    };

    CSignatureFile();
    virtual ~CSignatureFile() = default;

    // False with the reason in *pstrReason (words for the Log page, never a
    // copy of what was read) when the text is not a signature file.
    // Linear in uSize; more than MAX_BYTES is refused before reading.
    bool Read(const char* pText, size_t uSize, std::string* pstrReason);

    int GetAlgorithm() const { return m_iAlgorithm; }
    const unsigned char* GetKeyId() const { return m_aucKeyId; }
    const unsigned char* GetSignature() const { return m_aucSignature; }
    // The trusted comment's text (after "trusted comment: "), as signed.
    const std::string& GetTrustedComment() const { return m_strTrustedComment; }
    const unsigned char* GetGlobalSignature() const { return m_aucGlobalSignature; }
    // From the trusted comment: the signing time, the file's name, and
    // whether it says "hashed" (the form of minisign's own "ED" comments).
    long long GetTimestamp() const { return m_llTimestamp; }
    const std::string& GetFileName() const { return m_strFileName; }
    bool SaysHashed() const { return m_bSaysHashed; }

private:
    bool ReadTrustedComment(std::string* pstrReason);

    int m_iAlgorithm;
    unsigned char m_aucKeyId[CMinisignKey::KEY_ID_BYTES];
    unsigned char m_aucSignature[SIGNATURE_BYTES];
    std::string m_strTrustedComment;
    unsigned char m_aucGlobalSignature[SIGNATURE_BYTES];
    long long m_llTimestamp;
    std::string m_strFileName;
    bool m_bSaysHashed;
};

#endif

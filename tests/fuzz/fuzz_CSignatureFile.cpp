// libFuzzer target for the signature file reader and the verifier around it:
// the input is a .minisig as the server would hold it, checked against a
// fixed file and key. Built by scripts/fuzz.sh, not by CMake.
#include "server/CMinisign.h"
#include "server/CMinisignKey.h"
#include "server/CSignatureFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
void Check(bool bHolds)
{
    if (!bHolds)
        std::abort();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pInput, size_t uSize)
{
    const char* pText = reinterpret_cast<const char*>(pInput);
    CSignatureFile signature;
    std::string strWhy;
    const bool bRead = signature.Read(pText, uSize, &strWhy);
    Check(bRead == strWhy.empty());
    Check(!bRead || (signature.GetTimestamp() >= 0 && !signature.GetFileName().empty()));

    static CMinisign* s_pVerifier = nullptr;
    if (!s_pVerifier)
    {
        s_pVerifier = new CMinisign();
        CMinisignKey key;
        // The key that signed the seeds, made by scripts/fuzz.sh at run time.
        const char* pszKey = std::getenv("FUZZ_MINISIGN_KEY");
        if (pszKey && key.Parse(pszKey, &strWhy))
            s_pVerifier->AddKey(key);
    }
    static const std::string FILE = ":00000001FF\r\n";
    SignatureCheck check;
    const bool bGood = s_pVerifier->Verify(reinterpret_cast<const unsigned char*>(FILE.data()), FILE.size(), pText,
                                           uSize, "VX_HS_200.hex", &check);
    Check(bGood == (check.m_iResult == CMinisign::SIGNATURE_GOOD));
    Check(!bGood || bRead);
    return 0;
}

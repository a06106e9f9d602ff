/*
 * Decides whether fetched firmware data may be used and words the outcome for the operator and the
 * log. SetKeys comes first, since Verify depends on the keys it loads. A catalogue's signing time
 * is compared through CheckCatalogueTime, and KeepCatalogueTime records it in a separate step, so
 * a refused catalogue leaves no trace in the memory. The text functions work on each other's
 * output: AfterWritten and CauseOf search a finished refusal for the shared phrases.
 */
#include "server/CFirmwareSignatures.h"

#include "server/CSignatureFile.h"

#include <cstring>
#include <ctime>

const char* const CFirmwareSignatures::SUFFIX = ".minisig";

namespace
{
// These phrases are both written into refusals and searched for later, so refusals must be built
// from the constants: a differently worded one would pass through AfterWritten and CauseOf uncut.
const char* const REFUSAL_START = "The firmware on the server is ";
const char* const NOTHING_WRITTEN = ". Nothing was written.";
const char* const NOTHING_OF_IT_WRITTEN = ". Nothing of this file was written; ";
}

void CFirmwareSignatures::SetKeys(bool bRequired, const std::vector<CMinisignKey>& aKeys)
{
    // Usable keys switch checking on by themselves. Required with an empty list also counts as on,
    // and Verify then refuses everything instead of letting it pass.
    m_bRequired = bRequired || !aKeys.empty();
    m_verifier.ClearKeys();
    for (const CMinisignKey& key : aKeys)
        m_verifier.AddKey(key);
}

std::string CFirmwareSignatures::TakeUncheckedNotice()
{
    if (m_bRequired || m_bNoticeGiven)
        return std::string();
    m_bNoticeGiven = true;
    return "Firmware signatures are not checked: no PublicKey in the settings.\n";
}

bool CFirmwareSignatures::Verify(const std::string& strData, const std::string* pstrSignature,
                                 const std::string& strName, SignatureCheck* pCheck) const
{
    if (!pstrSignature)
    {
        CMinisign::Missing(strName, pCheck);
        return false;
    }
    if (!m_verifier.HasKeys())
    {
        // A key was given but none is usable: the settings' own line says why.
        *pCheck = SignatureCheck();
        pCheck->m_iResult = CMinisign::SIGNATURE_UNKNOWN_KEY;
        pCheck->m_strReason = "no usable PublicKey in the settings";
        pCheck->m_strDetail = "the settings' PublicKey is not a key, so no signature can be checked";
        return false;
    }
    return m_verifier.Verify(reinterpret_cast<const unsigned char*>(strData.data()), strData.size(),
                             pstrSignature->data(), pstrSignature->size(), strName, pCheck);
}

bool CFirmwareSignatures::CheckCatalogueTime(const std::string& strHost, const std::string& strFolder,
                                             long long llTime, std::string* pstrRefusal, std::string* pstrLog) const
{
    // With no memory function set, any signing time is accepted.
    if (!m_stampCheck)
        return true;
    // Stays -1 if the memory fills in nothing, which TimeText words as an unknown time.
    long long llSeen = -1;
    std::string strCause;
    const int iResult = m_stampCheck(strHost, strFolder, llTime, &llSeen, &strCause);
    // An equal time passes too, so the same catalogue can be used again and again.
    if (iResult == STAMP_NEWER || iResult == STAMP_SAME)
        return true;
    // Only the older case has a time to compare; any other answer, an error included, refuses with
    // the memory's own cause.
    if (iResult == STAMP_OLDER)
    {
        *pstrRefusal = "The server offers an older catalogue than this PC has already seen (" + strFolder +
                       " signed " + TimeText(llTime) + ", one signed " + TimeText(llSeen) +
                       " was used before)" + NOTHING_WRITTEN + " Tell your dealer.";
        *pstrLog = "Signature check: Versions.txt in " + strFolder + " refused: signed " + TimeText(llTime) +
                   ", older than the catalogue this PC accepted from " + strHost + " (signed " + TimeText(llSeen) +
                   ").\n";
    }
    else
    {
        *pstrRefusal = "The server's catalogue cannot be checked: " + strCause + NOTHING_WRITTEN;
        *pstrLog = "Signature check: Versions.txt in " + strFolder + " not used: " + strCause + ".\n";
    }
    return false;
}

bool CFirmwareSignatures::KeepCatalogueTime(const std::string& strHost, const std::string& strFolder,
                                            long long llTime, std::string* pstrCause) const
{
    return !m_stampAccept || m_stampAccept(strHost, strFolder, llTime, pstrCause);
}

std::string CFirmwareSignatures::Refusal(const std::string& strName, const SignatureCheck& check)
{
    return REFUSAL_START + std::string("not signed by the maker (") + strName + ": " + check.m_strReason + ")" +
           NOTHING_WRITTEN + " Tell your dealer.";
}

std::string CFirmwareSignatures::AfterWritten(const std::string& strRefusal, const std::string& strWritten)
{
    std::string strText = strRefusal;
    // The last occurrence is taken, as the name or reason before it is free text. With "the Sensor
    // Module", the ending ". Nothing was written. Tell your dealer." becomes ". Nothing of this
    // file was written; the Sensor Module before. Tell your dealer."
    const size_t uAt = strText.rfind(NOTHING_WRITTEN);
    if (uAt != std::string::npos && !strWritten.empty())
        strText.replace(uAt, std::strlen(NOTHING_WRITTEN), NOTHING_OF_IT_WRITTEN + strWritten + " before.");
    return strText;
}

std::string CFirmwareSignatures::CauseOf(const std::string& strRefusal)
{
    std::string strCause = strRefusal;
    // Either wording may be present, depending on whether AfterWritten ran; everything from it to
    // the end goes, the advice to the operator included.
    for (const char* pEnd : {NOTHING_WRITTEN, NOTHING_OF_IT_WRITTEN})
    {
        const size_t uEnd = strCause.rfind(pEnd);
        if (uEnd != std::string::npos)
            strCause.erase(uEnd);
    }
    // Refusals from CheckCatalogueTime begin differently and keep their opening words.
    if (strCause.compare(0, std::strlen(REFUSAL_START), REFUSAL_START) == 0)
        strCause.erase(0, std::strlen(REFUSAL_START));
    return strCause;
}

std::string CFirmwareSignatures::LogLine(const std::string& strName, const std::string& strPlace,
                                         const SignatureCheck& check)
{
    const std::string strKey = check.m_strKeyId.empty() ? std::string() : " (key " + check.m_strKeyId + ")";
    if (check.m_iResult == CMinisign::SIGNATURE_GOOD)
        return "Signature check: " + strName + " in " + strPlace + " signed by the maker" + strKey + " on " +
               TimeText(check.m_llTimestamp) + ".\n";
    return "Signature check: " + strName + " in " + strPlace + " refused" + strKey + ": " + check.m_strDetail + ".\n";
}

std::string CFirmwareSignatures::TimeText(long long llTime)
{
    const time_t tTime = static_cast<time_t>(llTime);
    struct tm tmUtc;
#ifdef _WIN32
    // The two platforms take the arguments in opposite order and report failure differently: a
    // nonzero code here, a null pointer in the other branch.
    if (llTime < 0 || gmtime_s(&tmUtc, &tTime) != 0)
#else
    if (llTime < 0 || !gmtime_r(&tTime, &tmUtc))
#endif
        return "at an unknown time";
    // A four-digit year gives 23 characters; even a ten-digit one gives 29, which still fits with
    // the terminator.
    char acText[32];
    std::strftime(acText, sizeof(acText), "%Y-%m-%d %H:%M:%S UTC", &tmUtc);
    return acText;
}

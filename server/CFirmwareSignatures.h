#ifndef VANTORIX_SERVER_CFIRMWARESIGNATURES_H
#define VANTORIX_SERVER_CFIRMWARESIGNATURES_H

#include "server/CMinisign.h"
#include "server/CMinisignKey.h"

#include <functional>
#include <string>
#include <vector>

// The rule the server part applies to what it fetches: with the maker's
// public key configured, a catalogue or firmware file is used only when its
// ".minisig" beside it verifies (CMinisign), and a catalogue only when it is
// not older than one this PC accepted before for the same host and version
// folder (the memory itself lives with the history; the server part is
// handed two functions). Without a key nothing is checked, and that is said
// once on the Log page. Also the operator's words for every refusal.
class CFirmwareSignatures
{
public:
    static const char* const SUFFIX;  // ".minisig"

    // How the PC's memory of catalogues answers (CCatalogueStamps' values).
    enum
    {
        STAMP_NEWER,
        STAMP_SAME,
        STAMP_OLDER,
        STAMP_ERROR
    };
    // (host, "Release/Latest", signing time, *newest seen, *cause) -> STAMP_...
    typedef std::function<int(const std::string&, const std::string&, long long, long long*, std::string*)> StampCheck;
    // (host, "Release/Latest", signing time, *cause) -> false when it could not be kept
    typedef std::function<bool(const std::string&, const std::string&, long long, std::string*)> StampAccept;

    CFirmwareSignatures() : m_bRequired(false), m_bNoticeGiven(false) {}
    virtual ~CFirmwareSignatures() = default;

    // bRequired: a key was given in the settings, usable or not; the usable
    // ones in akeys (at most CMinisign::MAX_KEYS).
    void SetKeys(bool bRequired, const std::vector<CMinisignKey>& aKeys);
    bool IsRequired() const { return m_bRequired; }
    void SetStamps(const StampCheck& check, const StampAccept& accept)
    {
        m_stampCheck = check;
        m_stampAccept = accept;
    }

    // The line for the Log page once per run when nothing is checked; ""
    // when checks are on or it was given already.
    std::string TakeUncheckedNotice();

    // Checks strData, fetched as strName, against its signature file's text
    // (pstrSignature null: the server has none). True only when verified.
    bool Verify(const std::string& strData, const std::string* pstrSignature, const std::string& strName,
                SignatureCheck* pCheck) const;
    // A verified catalogue's time against the memory; false, with the
    // operator's line in *pstrRefusal, when it is older or the memory cannot
    // be read. Nothing is kept yet.
    bool CheckCatalogueTime(const std::string& strHost, const std::string& strFolder, long long llTime,
                            std::string* pstrRefusal, std::string* pstrLog) const;
    // Keeps a catalogue's time once it was used; the cause when it could not.
    bool KeepCatalogueTime(const std::string& strHost, const std::string& strFolder, long long llTime,
                           std::string* pstrCause) const;

    // "The firmware on the server is not signed by the maker (VX_HS_200.hex:
    // signature does not match). Nothing was written. Tell your dealer."
    static std::string Refusal(const std::string& strName, const SignatureCheck& check);
    // A refusal of a file that came after other parts of the unit were
    // written ("the Sensor Module"): the refusal then says that nothing of
    // this file was written, and what was written before.
    static std::string AfterWritten(const std::string& strRefusal, const std::string& strWritten);
    // A refusal's words without what the operator is told to do: the cause
    // kept in the service history ("not signed by the maker (VX_HS_200.hex:
    // signature does not match)").
    static std::string CauseOf(const std::string& strRefusal);
    // "Signature check: VX_HS_200.hex in Release/Latest refused (key ...): ..."
    static std::string LogLine(const std::string& strName, const std::string& strPlace, const SignatureCheck& check);
    // The signing time as UTC text, "2026-12-15 10:00:00 UTC".
    static std::string TimeText(long long llTime);

private:
    CMinisign m_verifier;
    bool m_bRequired;
    bool m_bNoticeGiven;
    StampCheck m_stampCheck;
    StampAccept m_stampAccept;
};

#endif

#ifndef VANTORIX_SERVER_CCATALOGUEOPERATION_H
#define VANTORIX_SERVER_CCATALOGUEOPERATION_H

#include "records/UnitVersions.h"
#include "server/CMinisign.h"
#include "server/CServerOperation.h"
#include "server/ServerAccount.h"

#include <string>

class CCatalogue;
class CFirmwareSignatures;
class CVersionFolders;

// The verdict of the last catalogue check, and when the last one failed.
struct CatalogueVerdict
{
    std::string m_strChanges;
    std::string m_strMessage;
    bool m_abFlags[3] = {false, false, false};  // Handset, LSS Module, Sensor Module to update
    long long m_llFailMs = -1;                   // -1 when the last check did not fail
};

// Fetches "Versions.txt" of one version folder and reads it against the
// unit's versions (or, for a boot loader, its version alone): the files to
// write, the release notes, a message. As a firmware file, it is fetched
// in the image type after its size (SIZE), and only a catalogue that arrives
// whole is read: a data connection cut short (without TLS's close_notify, or
// by someone on the path) is a failure, never a shorter catalogue that
// would leave out a newer version or the "#FlashVersion" line. Its line ends
// are read as they come. With the maker's key configured its signature
// "Versions.txt.minisig" comes first, and the catalogue is read only once
// the signature verified and its signing time is not older than the one
// this PC accepted last for the folder.
class CCatalogueOperation : public CServerOperation
{
public:
    static const long MAX_CATALOGUE_BYTES = 4L * 1024 * 1024;
    // A catalogue that failed is not fetched again sooner than this.
    static const long long RETRY_MS = 15000;
    static const char* const FILE_NAME;

    // pVersions may be null (the boot loader's recovery); it is copied.
    CCatalogueOperation(const ServerAccount& account, const CVersionFolders& folders, bool bRelease,
                        unsigned short usDir, const UnitVersions* pVersions, unsigned short usBootVersion,
                        CCatalogue& catalogue, CatalogueVerdict& verdict, const CFirmwareSignatures& signatures);
    void Start(COperationRunner& runner) override;
    void OnTransferDone(COperationRunner& runner, bool bOk) override;

private:
    enum class State
    {
        SIGNATURE,
        SIZE,
        CATALOGUE
    };
    bool StartSize(COperationRunner& runner);
    void SignatureArrived(COperationRunner& runner, bool bOk);
    void SizeArrived(COperationRunner& runner, bool bOk);
    void CatalogueArrived(COperationRunner& runner, bool bOk);
    // The size or the catalogue could not be fetched: missing, or the cause.
    void FetchFailed(COperationRunner& runner);
    // Reads the whole catalogue once trusted: the verdict, or its format error.
    void Judge(COperationRunner& runner, const std::string& strText);
    // The catalogue was fetched; false when its signature or time refuses it.
    bool Trusted(COperationRunner& runner, const std::string& strData);
    void Refuse(COperationRunner& runner, const SignatureCheck& check);
    void Failed(COperationRunner& runner);

    const ServerAccount m_account;
    const CVersionFolders& m_folders;
    const bool m_bRelease;
    const unsigned short m_usDir;
    const bool m_bHaveUnit;
    UnitVersions m_unit;
    const unsigned short m_usBootVersion;
    CCatalogue& m_catalogue;
    CatalogueVerdict& m_verdict;
    const CFirmwareSignatures& m_signatures;
    std::string m_strPlace;  // "Release/Latest"
    State m_eState;
    std::string m_strSignature;
    long long m_llSignedTime;
    long long m_llSize;  // told by SIZE; exactly this many bytes are read
};

#endif

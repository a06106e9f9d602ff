#ifndef VANTORIX_SERVER_CCATALOGUEOPERATION_H
#define VANTORIX_SERVER_CCATALOGUEOPERATION_H

#include "records/UnitVersions.h"
#include "server/CServerOperation.h"
#include "server/ServerAccount.h"

#include <string>

class CCatalogue;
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
// write, the release notes, a message.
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
                        CCatalogue& catalogue, CatalogueVerdict& verdict);
    void Start(COperationRunner& runner) override;
    void OnTransferDone(COperationRunner& runner, bool bOk) override;

private:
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
    std::string m_strPlace;  // "Release/Latest"
};

#endif

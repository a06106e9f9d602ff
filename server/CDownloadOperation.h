#ifndef VANTORIX_SERVER_CDOWNLOADOPERATION_H
#define VANTORIX_SERVER_CDOWNLOADOPERATION_H

#include "server/CServerOperation.h"
#include "server/ServerAccount.h"

#include <string>

class CCatalogue;
class CHeldFirmware;
class CVersionFolders;

// Downloads the file the last catalogue chose for one module into memory:
// its size first, then exactly that many bytes. The same file of the same
// version already held is not fetched again.
class CDownloadOperation : public CServerOperation
{
public:
    // A firmware file larger than this is not a firmware file of this unit
    // (a full 512 KB image in Intel HEX is about 1.5 MB).
    static const long MAX_FIRMWARE_BYTES = 16L * 1024 * 1024;

    CDownloadOperation(const ServerAccount& account, const CVersionFolders& folders, const CCatalogue& catalogue,
                       bool bRelease, int iModule, unsigned short usDir, CHeldFirmware& held);
    void Start(COperationRunner& runner) override;
    void OnTransferDone(COperationRunner& runner, bool bOk) override;

private:
    enum class State
    {
        SIZE,
        FILE
    };
    void SizeKnown(COperationRunner& runner);
    void FileArrived(COperationRunner& runner);
    // A transfer failed: the server's fault or the file's.
    void Failed(COperationRunner& runner);
    // The module holds no file afterwards.
    void Fail(COperationRunner& runner, const std::string& strCause);

    const ServerAccount m_account;
    const CVersionFolders& m_folders;
    const bool m_bRelease;
    const int m_iModule;
    const unsigned short m_usDir;
    CHeldFirmware& m_held;
    const std::string m_strFile;
    const short m_sVersion;
    const std::string m_strPlace;  // "Release/Latest"
    State m_eState;
    long long m_llAnnouncedSize;
};

#endif

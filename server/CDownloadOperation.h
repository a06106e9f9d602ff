#ifndef VANTORIX_SERVER_CDOWNLOADOPERATION_H
#define VANTORIX_SERVER_CDOWNLOADOPERATION_H

#include "server/CMinisign.h"
#include "server/CServerOperation.h"
#include "server/ServerAccount.h"

#include <string>

class CCatalogue;
class CFirmwareSignatures;
class CHeldFirmware;
class CVersionFolders;

// Downloads the file the last catalogue chose for one module into memory:
// its size first, then exactly that many bytes. The same file of the same
// version already held is not fetched again. With the maker's key
// configured the file's ".minisig" follows, and the file is held only once
// it verified: a file that fails is not kept, so nothing of it can be loaded.
class CDownloadOperation : public CServerOperation
{
public:
    // A firmware file larger than this is not a firmware file of this unit
    // (a full 512 KB image in Intel HEX is about 1.5 MB).
    static const long MAX_FIRMWARE_BYTES = 16L * 1024 * 1024;

    CDownloadOperation(const ServerAccount& account, const CVersionFolders& folders, const CCatalogue& catalogue,
                       bool bRelease, int iModule, unsigned short usDir, CHeldFirmware& held,
                       const CFirmwareSignatures& signatures);
    void Start(COperationRunner& runner) override;
    void OnTransferDone(COperationRunner& runner, bool bOk) override;

private:
    enum class State
    {
        SIZE,
        FILE,
        SIGNATURE
    };
    void SizeKnown(COperationRunner& runner);
    void FileArrived(COperationRunner& runner);
    void SignatureArrived(COperationRunner& runner, bool bOk);
    // The file failed the maker's signature: not held, the refusal said.
    void Refuse(COperationRunner& runner, const SignatureCheck& check);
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
    const CFirmwareSignatures& m_signatures;
    const std::string m_strFile;
    const short m_sVersion;
    const std::string m_strPlace;  // "Release/Latest"
    State m_eState;
    long long m_llAnnouncedSize;
    std::string m_strData;  // the file, while its signature is fetched
};

#endif

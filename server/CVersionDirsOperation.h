#ifndef VANTORIX_SERVER_CVERSIONDIRSOPERATION_H
#define VANTORIX_SERVER_CVERSIONDIRSOPERATION_H

#include "server/CServerOperation.h"
#include "server/ServerAccount.h"

class CVersionFolders;

// Reads the version folders of both trees: lists the account's folder, which
// must hold exactly "Dev" and "Release", then each of them ("Dev" may be
// empty, "Release" not).
class CVersionDirsOperation : public CServerOperation
{
public:
    static const long MAX_LIST_BYTES = 4L * 1024 * 1024;

    CVersionDirsOperation(const ServerAccount& account, CVersionFolders& folders);
    void Start(COperationRunner& runner) override;
    void OnTransferDone(COperationRunner& runner, bool bOk) override;

private:
    enum class State
    {
        LIST_TREES,
        LIST_DEV,
        LIST_RELEASE
    };
    void ListTrees(COperationRunner& runner, bool bOk);
    void ListDev(COperationRunner& runner, bool bOk);
    void ListRelease(COperationRunner& runner, bool bOk);

    const ServerAccount m_account;
    CVersionFolders& m_folders;
    State m_eState;
};

#endif

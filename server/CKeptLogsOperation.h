#ifndef VANTORIX_SERVER_CKEPTLOGSOPERATION_H
#define VANTORIX_SERVER_CKEPTLOGSOPERATION_H

#include "server/CServerOperation.h"
#include "server/ServerAccount.h"

#include <string>
#include <vector>

class CKeptLogs;

// What the last send of the kept logs did.
struct KeptLogsResult
{
    std::vector<std::string> m_astrSent;  // names given on the server, in order
    // Kept files that are not a log's alone (another name on the disk, the
    // settings file): neither sent nor deleted, each with its cause.
    std::vector<std::string> m_astrRefused;
    bool m_bAllSent = false;
};

// Sends every log kept on the PC by earlier runs (never the live one) as a
// new numbered log file, oldest first, and deletes each local copy once the
// server has it. Each log's name is chosen from a listing of the log folder
// taken just before it is sent: a bench's cables, or another PC, may have
// stored logs there since the last one. One that cannot be read (another run
// still writes it) waits for a later start.
class CKeptLogsOperation : public CServerOperation
{
public:
    static const long MAX_LIST_BYTES = 4L * 1024 * 1024;

    CKeptLogsOperation(const ServerAccount& account, CKeptLogs& kept, KeptLogsResult& result);
    void Start(COperationRunner& runner) override;
    void OnTransferDone(COperationRunner& runner, bool bOk) override;

private:
    enum class State
    {
        LIST,
        SEND
    };
    // Reads the next log to send into m_strSendingContent; false when none
    // is left.
    bool TakeNext();
    // Lists the log folder for the log taken; false when it ended the operation.
    bool ListFolder(COperationRunner& runner);

    const ServerAccount m_account;
    CKeptLogs& m_kept;
    KeptLogsResult& m_result;
    State m_eState;
    std::vector<std::string> m_astrKept;
    size_t m_uNext;
    std::string m_strSendingPath;
    std::string m_strSendingName;
    std::string m_strSendingContent;
};

#endif

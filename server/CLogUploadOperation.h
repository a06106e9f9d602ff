#ifndef VANTORIX_SERVER_CLOGUPLOADOPERATION_H
#define VANTORIX_SERVER_CLOGUPLOADOPERATION_H

#include "server/CServerOperation.h"
#include "server/ServerAccount.h"

#include <ctime>
#include <string>
#include <vector>

class CKeptLogs;

// What the last log upload did.
struct LogUploadResult
{
    bool m_bStored = false;
    std::string m_strName;  // the name the last stored log got on the server
};

// Stores the run's log as a new numbered file in the log folder: lists the
// folder, then sends the log under the first free name. A log that does not
// reach the server (failed or aborted) is kept on the PC; one that does
// takes the run's live file with it.
class CLogUploadOperation : public CServerOperation
{
public:
    static const long MAX_LIST_BYTES = 4L * 1024 * 1024;

    CLogUploadOperation(const ServerAccount& account, const std::string& strContent, CKeptLogs& kept,
                        LogUploadResult& result);
    void Start(COperationRunner& runner) override;
    void OnTransferDone(COperationRunner& runner, bool bOk) override;
    void OnAbort() override;

    // The log file's header for the given local time: the application line,
    // the 24-character date line and an empty line, each ending "\r\n".
    static std::string Header(float fAppVersion, time_t tNow);
    // "Log_" + (names + 1) + ".txt", counting up past names taken (earlier
    // logs removed leave gaps): a log never replaces a file. Linear in the
    // listing; the name chosen is added to astrNames.
    static std::string FreeLogName(std::vector<std::string>& astrNames);
    // The text as sent in the ASCII type (see the source).
    static std::string AsciiUpload(const std::string& strText);

private:
    enum class State
    {
        LIST,
        STORE
    };
    // The operation ends failed and the log stays on the PC.
    void Fail(COperationRunner& runner);

    const ServerAccount m_account;
    const std::string m_strContent;
    CKeptLogs& m_kept;
    LogUploadResult& m_result;
    State m_eState;
    std::string m_strName;
};

#endif

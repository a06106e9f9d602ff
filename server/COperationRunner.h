#ifndef VANTORIX_SERVER_COPERATIONRUNNER_H
#define VANTORIX_SERVER_COPERATIONRUNNER_H

#include "server/CFtpTransfer.h"
#include "server/CServerOperation.h"
#include "server/CTlsHostMemory.h"
#include "server/ServerAccount.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef void CURLM;

// Runs one server operation at a time on libcurl's multi interface, moved on
// from the window's timers without ever waiting: Start hands it the
// operation, Advance moves its transfer on and tells PENDING, DONE or FAILED,
// Abort ends it at once. Each operation opens its own connection and ends it
// (QUIT, bounded) when it ends. A failure leaves a code (ServerErrors) and
// the cause in words, kept until the next failure; never a password.
class COperationRunner
{
public:
    enum
    {
        OP_PENDING = 0,
        OP_DONE = 1,
        OP_FAILED = 2
    };
    // The notice of a login in clear (Tls=auto, no TLS offered): the
    // window shows it on the red line, the other notices on the Log page.
    static const char* const PLAIN_NOTICE;
    // The end of a finished connection (QUIT) is waited for no longer.
    static const int QUIT_WAIT_SECONDS = 2;

    COperationRunner();
    COperationRunner(const COperationRunner&) = delete;
    COperationRunner& operator=(const COperationRunner&) = delete;
    virtual ~COperationRunner();

    // The transport rules every transfer is set up with (TLS, CA file, time
    // limits); the account's host, user and password are filled in per transfer.
    FtpEndpoint& Rules() { return m_rules; }
    // A CA file that could not be trusted: every transfer fails at once with
    // this cause, nothing contacted ("" for none).
    void SetCaRefusal(const std::string& strCause) { m_strCaRefusal = strCause; }
    // The file of the hosts that have spoken TLS with this PC (see
    // CTlsHostMemory); without one they are remembered for this run only.
    // "" when it was read, else why it is not believed (every host then
    // needs TLS).
    std::string UseTlsHostMemory(const std::string& strPath);
    const CTlsHostMemory& GetTlsHostMemory() const { return m_TlsHosts; }
    // Where lines for the Log page go (the plain-FTP notice); none by default.
    void SetNoticeSink(const std::function<void(const std::string&)>& sink) { m_noticeSink = sink; }

    // False, changing nothing, while another operation runs; otherwise the
    // operation starts (it may be over at once).
    bool Start(std::unique_ptr<CServerOperation> pOperation);
    // Moves the running operation on without waiting; the result of the last
    // operation when none runs.
    int Advance();
    // Ends the running operation at once, as failed, with the cause "aborted".
    void Abort();
    bool IsBusy() const { return m_bRunning; }

    // --- for the operations --------------------------------------------
    // A transfer of the operation on the account, in the folders below the
    // account's own; false (code 10 and the cause) when it cannot start.
    bool StartTransfer(const ServerAccount& account, const std::vector<std::string>& astrFolders,
                       const std::string& strFile, CFtpTransfer::Kind kind, bool bAscii, long long llLimit,
                       const std::string& strUpload = std::string());
    // The transfer that ended last.
    const CFtpTransfer& Transfer() const { return *m_pTransfer; }
    // The operation is over: its connection ends with QUIT.
    void End(bool bDone);
    // The last transfer failed: login and folder failures have their own
    // codes, everything else iCode with the words strWhat + the transfer's cause.
    void Fail(const ServerAccount& account, int iCode, const std::string& strWhat, int iTreeFolderCode);
    void SetError(int iCode, const std::string& strText)
    {
        m_iError = iCode;
        m_strErrorText = strText;
    }
    // A line for the Log page (through the notice sink).
    void Notice(const std::string& strLine)
    {
        if (m_noticeSink && !strLine.empty())
            m_noticeSink(strLine);
    }
    // A cause without a code of its own (the last code stays).
    void SetErrorText(const std::string& strText) { m_strErrorText = strText; }

    int GetError() const { return m_iError; }
    const std::string& GetErrorText() const { return m_strErrorText; }
    bool WasLoginRefused() const { return m_bLoginRefused; }

    // The folders of an account's folder setting ("usr/log": "usr", "log").
    static std::vector<std::string> FolderParts(const std::string& strFolder);

private:
    void CloseConnection(bool bQuit);
    // Drops an operation that has ended (after it returned to the runner).
    void DropEnded();

    FtpEndpoint m_rules;
    std::string m_strCaRefusal;
    CTlsHostMemory m_TlsHosts;
    std::unique_ptr<CServerOperation> m_pOperation;
    bool m_bRunning;
    int m_iLastResult;
    CURLM* m_pMulti;
    std::unique_ptr<CFtpTransfer> m_pTransfer;
    int m_iError;
    std::string m_strErrorText;
    bool m_bLoginRefused;
    bool m_bPlainNoticeGiven;
    std::function<void(const std::string&)> m_noticeSink;
};

#endif

/*
 * Drives one server operation at a time over FTP without blocking while its transfers run. Start
 * lets the operation begin its first transfer; each call of Advance gives libcurl a turn and, when
 * the transfer is over, hands control to the operation, which starts another or calls End. The
 * multi handle lives from an operation's first transfer to its end, so its transfers can share one
 * connection. An operation is deleted only after its own method has returned. Error code and text
 * are shared state, written here and by the operations.
 */
#include "server/COperationRunner.h"

#include "server/ServerErrors.h"

#include <curl/curl.h>

const char* const COperationRunner::PLAIN_NOTICE =
    "The server offers no encryption: the passwords crossed the network in clear.\n";

namespace
{
// libcurl's global set-up, once for the process, before the first handle.
void InitCurl()
{
    // A local static is initialised on the first call only, so further runners do not repeat the
    // set-up.
    static const bool s_bInit = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)s_bInit;
}
}

COperationRunner::COperationRunner()
    : m_bRunning(false),
      m_iLastResult(OP_DONE),
      m_pMulti(nullptr),
      m_iError(0),
      m_bLoginRefused(false),
      m_bPlainNoticeGiven(false)
{
    InitCurl();
}

COperationRunner::~COperationRunner()
{
    CloseConnection(false);
}

std::vector<std::string> COperationRunner::FolderParts(const std::string& strFolder)
{
    // Empty pieces are dropped, so "/usr//log/" gives "usr" and "log", and "" or "/" gives no
    // folders at all.
    std::vector<std::string> astrParts;
    size_t uStart = 0;
    while (uStart <= strFolder.size())
    {
        size_t uSlash = strFolder.find('/', uStart);
        if (uSlash == std::string::npos)
            uSlash = strFolder.size();
        if (uSlash > uStart)
            astrParts.push_back(strFolder.substr(uStart, uSlash - uStart));
        uStart = uSlash + 1;
    }
    return astrParts;
}

bool COperationRunner::Start(std::unique_ptr<CServerOperation> pOperation)
{
    // A refused operation is destroyed on return, as the parameter owns it.
    if (m_bRunning || !pOperation)
        return false;
    m_pOperation = std::move(pOperation);
    // The state is set before the operation's Start, because that may call End straight away; set
    // afterwards, it would mark a finished operation as running.
    m_bRunning = true;
    m_bLoginRefused = false;
    m_iLastResult = OP_PENDING;
    m_pOperation->Start(*this);
    DropEnded();
    return true;
}

void COperationRunner::End(bool bDone)
{
    // Runs inside a method of the operation, so the operation itself must stay alive here;
    // DropEnded deletes it later. The transfer is gone after this line: whatever needs Transfer()
    // or Fail has to come before End.
    CloseConnection(true);
    m_bRunning = false;
    m_iLastResult = bDone ? OP_DONE : OP_FAILED;
}

void COperationRunner::DropEnded()
{
    if (!m_bRunning)
        m_pOperation.reset();
}

void COperationRunner::CloseConnection(bool bQuit)
{
    // An easy handle has to leave the multi handle before either is cleaned up. Advance may have
    // removed it already, which libcurl accepts.
    if (m_pTransfer && m_pMulti && m_pTransfer->Handle())
        curl_multi_remove_handle(m_pMulti, m_pTransfer->Handle());
    m_pTransfer.reset();
    if (!m_pMulti)
        return;
    if (bQuit)
    {
        // libcurl ends the connections it keeps with QUIT and waits for the
        // reply, with the limits of the last handle added: a short-lived one
        // keeps that wait short when a server does not answer.
        CURL* pCloser = curl_easy_init();
        if (pCloser)
        {
            curl_easy_setopt(pCloser, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(QUIT_WAIT_SECONDS));
            curl_easy_setopt(pCloser, CURLOPT_TIMEOUT, static_cast<long>(QUIT_WAIT_SECONDS));
            curl_easy_setopt(pCloser, CURLOPT_NOSIGNAL, 1L);
            curl_multi_add_handle(m_pMulti, pCloser);
            curl_multi_remove_handle(m_pMulti, pCloser);
            curl_easy_cleanup(pCloser);
        }
    }
    // The kept connections belong to the multi handle and go with it. The null pointer makes the
    // next StartTransfer create a new one.
    curl_multi_cleanup(m_pMulti);
    m_pMulti = nullptr;
}

std::string COperationRunner::UseTlsHostMemory(const std::string& strPath)
{
    return m_TlsHosts.Load(strPath) ? std::string() : m_TlsHosts.GetProblem();
}

bool COperationRunner::StartTransfer(const ServerAccount& account, const std::vector<std::string>& astrFolders,
                                     const std::string& strFile, CFtpTransfer::Kind kind, bool bAscii,
                                     long long llLimit, const std::string& strUpload)
{
    // Only the easy handle of the previous transfer leaves; the multi handle keeps the connection,
    // so the next transfer of the operation can use it again without a new login.
    if (m_pTransfer && m_pMulti)
        curl_multi_remove_handle(m_pMulti, m_pTransfer->Handle());
    // Created before the first possible failure, so that Transfer() and Fail have an object to
    // read even when this call returns false.
    m_pTransfer.reset(new CFtpTransfer());
    // A CA file that could not be trusted: nothing is contacted.
    if (!m_strCaRefusal.empty())
    {
        m_iError = ServerErrors::CONNECT;
        m_strErrorText = m_strCaRefusal;
        return false;
    }
    // A copy: the account's data and the TLS decision go into this transfer alone and m_rules
    // stays as configured.
    FtpEndpoint endpoint = m_rules;
    endpoint.m_strHost = account.m_strHost;
    endpoint.m_strUser = account.m_strUser;
    endpoint.m_strPassword = account.m_strPassword;
    std::string strName;
    unsigned short usPort = 0;
    CFtpTransfer::SplitHost(account.m_strHost, &strName, &usPort);
    // Decided anew for each transfer, as the memory of TLS hosts can have changed since the last
    // one.
    endpoint.m_iTls = CFtpTransfer::TlsRule(m_rules.m_iTls, !m_rules.m_strCaPem.empty(), m_TlsHosts.Knows(strName),
                                            &endpoint.m_iTlsReason);
    endpoint.m_pTlsHosts = &m_TlsHosts;
    // The account's folders come first. Fail relies on this order when it tells from the index of
    // a failed folder whose folder it was.
    std::vector<std::string> astrPath = FolderParts(account.m_strDirectory);
    astrPath.insert(astrPath.end(), astrFolders.begin(), astrFolders.end());
    if (!m_pMulti)
        m_pMulti = curl_multi_init();
    // The order matters: without a multi handle Setup is not called, the transfer has no cause of
    // its own and the general words below are used.
    if (!m_pMulti || !m_pTransfer->Setup(endpoint, astrPath, strFile, kind, bAscii, llLimit, strUpload) ||
        curl_multi_add_handle(m_pMulti, m_pTransfer->Handle()) != CURLM_OK)
    {
        m_iError = ServerErrors::CONNECT;
        m_strErrorText = m_pTransfer->GetCause().empty() ? "the network library could not start" : m_pTransfer->GetCause();
        return false;
    }
    return true;
}

int COperationRunner::Advance()
{
    if (!m_bRunning)
        return m_iLastResult;
    if (!m_pTransfer || !m_pMulti)
    {
        // An operation without a transfer under way cannot go on.
        m_strErrorText = "internal: the server operation has no transfer under way";
        // Makes the result OP_FAILED; returning OP_PENDING would keep the caller polling with
        // nothing to wait for.
        End(false);
        DropEnded();
        return m_iLastResult;
    }
    int iRunning = 0;
    // Does what can be done at once and returns; the outcome of a transfer is told by the messages
    // below, not by iRunning.
    curl_multi_perform(m_pMulti, &iRunning);
    int iLeft = 0;
    bool bEnded = false;
    int iCode = CURLE_OK;
    while (CURLMsg* pMessage = curl_multi_info_read(m_pMulti, &iLeft))
    {
        if (pMessage->msg == CURLMSG_DONE && pMessage->easy_handle == m_pTransfer->Handle())
        {
            bEnded = true;
            // Copied out now, because the message is no longer valid once its handle has been
            // removed.
            iCode = pMessage->data.result;
        }
    }
    bool bOk = false;
    if (bEnded)
    {
        curl_multi_remove_handle(m_pMulti, m_pTransfer->Handle());
        bOk = m_pTransfer->Finish(iCode);
    }
    else if (m_pTransfer->OverDeadline())
    {
        // Ended here: the connection goes without a QUIT, as it is stuck.
        curl_multi_remove_handle(m_pMulti, m_pTransfer->Handle());
        // bOk stays false and Finish is not called, so the operation hears of a failed transfer.
        bEnded = true;
    }
    if (!bEnded)
        return OP_PENDING;
    // Plain FTP on a server that offered no TLS: said once per run.
    if (m_pTransfer->WasTlsRefused() && !m_pTransfer->IsTls() && m_pTransfer->GetTlsRule() == CFtpTransfer::TLS_AUTO &&
        m_pTransfer->IsLoggedIn() && !m_bPlainNoticeGiven)
    {
        // Set even when there is no sink, and not reset by Start, so later operations of this
        // runner do not repeat the notice.
        m_bPlainNoticeGiven = true;
        if (m_noticeSink)
            m_noticeSink(PLAIN_NOTICE);
    }
    // The operation either starts its next transfer or calls End in here, and m_bRunning tells
    // afterwards which it was. Deleting it any earlier would pull the object away from under its
    // own method.
    m_pOperation->OnTransferDone(*this, bOk);
    DropEnded();
    return m_bRunning ? OP_PENDING : m_iLastResult;
}

void COperationRunner::Abort()
{
    if (!m_bRunning)
        return;
    m_strErrorText = "the server operation was aborted";
    // Removed in the middle of its transfer, the connection is closed
    // without a word: nothing more is waited for.
    CloseConnection(false);
    // The runner is already idle when OnAbort is called, so the operation finds IsBusy false
    // there. The error code is left as it was; only the text changes.
    m_bRunning = false;
    m_iLastResult = OP_FAILED;
    m_pOperation->OnAbort();
    m_pOperation.reset();
}

void COperationRunner::Fail(const ServerAccount& account, int iCode, const std::string& strWhat, int iTreeFolderCode)
{
    // Needs the failed transfer, so it must be called before End. The causes are tested in the
    // order a session goes through them: login, folders, transfer type, then the transfer itself.
    const CFtpTransfer& transfer = *m_pTransfer;
    const int iAccountFolders = static_cast<int>(FolderParts(account.m_strDirectory).size());
    if (!transfer.IsLoggedIn())
    {
        m_iError = ServerErrors::CONNECT;
        m_strErrorText = transfer.GetCause();
        m_bLoginRefused = transfer.IsLoginRefused();
    }
    else if (transfer.FolderFailed() && transfer.GetFailedFolder() < iAccountFolders)
    {
        // With the account folder "usr/log", indexes 0 and 1 are the account's own, and the whole
        // setting is named because the user has to correct it as one.
        m_iError = ServerErrors::CHDIR;
        m_strErrorText = "the server has no folder \"" + account.m_strDirectory + "\" for user " + account.m_strUser +
                         " (" + transfer.GetFolderReply() + ")";
    }
    else if (transfer.FolderFailed())
    {
        // The tree ("Dev", "Release") first, then the version folder.
        m_iError = transfer.GetFailedFolder() == iAccountFolders ? iTreeFolderCode : ServerErrors::CHDIR;
        m_strErrorText = "the server has no folder \"" + transfer.GetFailedFolderName() + "\" (" +
                         transfer.GetFolderReply() + ")";
    }
    else if (transfer.TypeRefused() && iCode < ServerErrors::DOWNLOAD)
    {
        // Reached only for callers whose code lies below DOWNLOAD; the others keep iCode and their
        // own words.
        m_iError = ServerErrors::ASCII;
        m_strErrorText = "the server refused the ASCII transfer type (" + transfer.GetLastReply() + ")";
    }
    else
    {
        m_iError = iCode;
        // Joined without a separator, so strWhat has to bring its own closing blank or colon.
        m_strErrorText = strWhat + transfer.GetCause();
    }
}

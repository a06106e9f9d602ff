/*
 * Sends the logs kept on the PC one after another, alternating a folder listing and an upload for
 * each. TakeNext picks the next readable log, ListFolder starts the listing, and OnTransferDone
 * names and uploads the log, then begins again until none is left. A failed transfer ends the
 * whole operation, while an unreadable log is only passed over. The result's m_bAllSent starts
 * true and is only ever turned false, so one skipped log makes the operation end as failed even if
 * the others were sent.
 */
#include "server/CKeptLogsOperation.h"

#include "output/CKeptLogs.h"
#include "server/CLogUploadOperation.h"
#include "server/COperationRunner.h"
#include "server/ServerErrors.h"

CKeptLogsOperation::CKeptLogsOperation(const ServerAccount& account, CKeptLogs& kept, KeptLogsResult& result)
    : m_account(account), m_kept(kept), m_result(result), m_eState(State::LIST), m_uNext(0)
{
}

void CKeptLogsOperation::Start(COperationRunner& runner)
{
    m_result = KeptLogsResult();
    m_result.m_bAllSent = true;
    m_astrKept = m_kept.List();
    // Nothing to send: no connection at all.
    if (!TakeNext())
    {
        // Still false here when logs exist but none could be read.
        runner.End(m_result.m_bAllSent);
        return;
    }
    ListFolder(runner);
}

bool CKeptLogsOperation::ListFolder(COperationRunner& runner)
{
    m_eState = State::LIST;
    if (runner.StartTransfer(m_account, {}, "", CFtpTransfer::KIND_LIST, true, MAX_LIST_BYTES))
        return true;
    m_result.m_bAllSent = false;
    runner.End(false);
    return false;
}

void CKeptLogsOperation::OnTransferDone(COperationRunner& runner, bool bOk)
{
    switch (m_eState)
    {
    case State::LIST:
    {
        if (!bOk)
        {
            m_result.m_bAllSent = false;
            runner.Fail(m_account, ServerErrors::LIST, "listing the log folder failed: ", ServerErrors::CHDIR);
            runner.End(false);
            return;
        }
        std::vector<std::string> astrNames = CFtpTransfer::SplitNames(runner.Transfer().GetData());
        // With three names listed the count starts at Log_4.txt; if that is taken, the log becomes
        // Log_5.txt.
        m_strSendingName = CLogUploadOperation::FreeLogName(astrNames);
        m_eState = State::SEND;
        if (!runner.StartTransfer(m_account, {}, m_strSendingName, CFtpTransfer::KIND_UPLOAD, true, 0,
                                  CLogUploadOperation::AsciiUpload(m_strSendingContent)))
        {
            m_result.m_bAllSent = false;
            runner.End(false);
        }
        return;
    }
    case State::SEND:
        if (!bOk)
        {
            // The connection may be gone: the rest waits for the next start.
            m_result.m_bAllSent = false;
            runner.SetErrorText("a kept log was not stored: " + runner.Transfer().GetCause());
            runner.End(false);
            return;
        }
        // The local copy goes only after the upload succeeded, so a failure before this leaves it
        // for a later start.
        m_kept.Remove(m_strSendingPath);
        m_result.m_astrSent.push_back(m_strSendingName);
        // ListFolder ends the operation itself when it cannot start, so its return value is not
        // needed here.
        if (TakeNext())
            ListFolder(runner);
        else
            runner.End(m_result.m_bAllSent);
        return;
    }
    runner.SetErrorText("internal: unknown state of the kept logs' send");
    runner.End(false);
}

bool CKeptLogsOperation::TakeNext()
{
    while (m_uNext < m_astrKept.size())
    {
        // The index moves on before the read, so a log that fails is not tried again in this run.
        m_strSendingPath = m_astrKept[m_uNext++];
        std::string strRefusal;
        if (!m_kept.Read(m_strSendingPath, &m_strSendingContent, &strRefusal))
        {
            if (!strRefusal.empty())
                m_result.m_astrRefused.push_back(strRefusal);
            m_result.m_bAllSent = false;
            continue;
        }
        // An empty log is passed over without being sent or removed, and does not count as a
        // failure.
        if (!m_strSendingContent.empty())
            return true;
    }
    m_strSendingContent.clear();
    return false;
}

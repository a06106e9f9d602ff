#include "server/CLogUploadOperation.h"

#include "output/CKeptLogs.h"
#include "server/COperationRunner.h"
#include "server/ServerErrors.h"

#include <cstdio>
#include <unordered_set>

namespace
{
const char* const WEEKDAYS[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}

CLogUploadOperation::CLogUploadOperation(const ServerAccount& account, const std::string& strContent,
                                         CKeptLogs& kept, LogUploadResult& result)
    : m_account(account), m_strContent(strContent), m_kept(kept), m_result(result), m_eState(State::LIST)
{
}

std::string CLogUploadOperation::Header(float fAppVersion, time_t tNow)
{
    char acVersion[32];
    std::snprintf(acVersion, sizeof(acVersion), "%2.2f", fAppVersion);
    struct tm tmNow = {};
#ifdef _WIN32
    localtime_s(&tmNow, &tNow);
#else
    localtime_r(&tNow, &tmNow);
#endif
    // English names whatever the PC's language, as the log is read by the maker.
    char acDate[64];
    std::snprintf(acDate, sizeof(acDate), "%s %s %2d %02d:%02d:%02d %04d", WEEKDAYS[(tmNow.tm_wday % 7 + 7) % 7],
                  MONTHS[(tmNow.tm_mon % 12 + 12) % 12], tmNow.tm_mday, tmNow.tm_hour, tmNow.tm_min, tmNow.tm_sec,
                  tmNow.tm_year + 1900);
    return std::string("VANTORIX Reprogramming Application v") + acVersion + "\r\n" + acDate + "\r\n\r\n";
}

std::string CLogUploadOperation::FreeLogName(std::vector<std::string>& astrNames)
{
    // A set of the names once, then a count up that passes at most every name.
    const std::unordered_set<std::string> setNames(astrNames.begin(), astrNames.end());
    for (size_t uNumber = astrNames.size() + 1;; ++uNumber)
    {
        std::string strName = "Log_" + std::to_string(uNumber) + ".txt";
        if (setNames.count(strName) == 0)
        {
            astrNames.push_back(strName);
            return strName;
        }
    }
}

// In the ASCII type libcurl sends every line feed as CR LF; a CR LF of the
// text is therefore handed over as a line feed, so that the server receives
// CR LF for it (and not CR CR LF), as a plain FTP client sends it.
std::string CLogUploadOperation::AsciiUpload(const std::string& strText)
{
    std::string strSent;
    strSent.reserve(strText.size());
    for (size_t i = 0; i < strText.size(); ++i)
    {
        if (strText[i] == '\r' && i + 1 < strText.size() && strText[i + 1] == '\n')
            continue;
        strSent += strText[i];
    }
    return strSent;
}

void CLogUploadOperation::Start(COperationRunner& runner)
{
    m_result.m_bStored = false;
    if (!runner.StartTransfer(m_account, {}, "", CFtpTransfer::KIND_LIST, true, MAX_LIST_BYTES))
        Fail(runner);
}

void CLogUploadOperation::Fail(COperationRunner& runner)
{
    runner.End(false);
    // The program is ending and nobody reads the result: a log that did not
    // reach the server is kept on the PC instead of being lost, and sent at
    // the next start.
    m_kept.Keep(m_strContent);
}

void CLogUploadOperation::OnAbort()
{
    m_kept.Keep(m_strContent);
}

void CLogUploadOperation::OnTransferDone(COperationRunner& runner, bool bOk)
{
    switch (m_eState)
    {
    case State::LIST:
    {
        if (!bOk)
        {
            runner.Fail(m_account, ServerErrors::LIST, "listing the log folder failed: ", ServerErrors::CHDIR);
            Fail(runner);
            return;
        }
        std::vector<std::string> astrNames = CFtpTransfer::SplitNames(runner.Transfer().GetData());
        m_strName = FreeLogName(astrNames);
        m_eState = State::STORE;
        if (!runner.StartTransfer(m_account, {}, m_strName, CFtpTransfer::KIND_UPLOAD, true, 0,
                                  AsciiUpload(m_strContent)))
            Fail(runner);
        return;
    }
    case State::STORE:
        if (!bOk)
        {
            // The file did not open or did not arrive whole: no code of its own.
            runner.SetErrorText("the log file was not stored: " + runner.Transfer().GetCause());
            Fail(runner);
            return;
        }
        m_result.m_bStored = true;
        m_result.m_strName = m_strName;
        runner.End(true);
        m_kept.RemoveLive();
        return;
    }
    runner.SetErrorText("internal: unknown state of the log upload");
    Fail(runner);
}

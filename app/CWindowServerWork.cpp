#include "app/CWindowServerWork.h"

#include "history/CServiceHistory.h"
#include "output/CFilePath.h"
#include "output/COperatorView.h"
#include "server/CFirmwareServer.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace
{
// The log upload at exit, after the window is gone, and how often it is
// moved on.
const int EXIT_UPLOAD_MS = 8000;
const int EXIT_POLL_MS = 20;
// The kept logs sent at start: how often the send is moved on, and how long
// it may hold the server before the unit's server check (the logs not sent
// stay kept for the next start).
const int KEPT_LOGS_POLL_MS = 100;
const int KEPT_LOGS_MS = 30000;

// The bounds of the window's server work hold whatever the wall clock does.
long long SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string FileName(const std::string& strPath)
{
    return strPath.substr(strPath.find_last_of("/\\") + 1);
}
}

CWindowServerWork::CWindowServerWork(wxEvtHandler* pOwner, int iTimerId, CFirmwareServer& server,
                                     CServiceHistory& history)
    : m_Server(server), m_History(history), m_pView(nullptr), m_eWork(Work::NONE), m_llEndMs(0)
{
    m_Timer.SetOwner(pOwner, iTimerId);
}

CWindowServerWork::~CWindowServerWork()
{
    Detach();
}

void CWindowServerWork::Detach()
{
    m_Timer.Stop();
    // The file goes with the window; nothing may write to it afterwards.
    if (m_pView)
        m_pView->SetLogFile(nullptr);
    m_Server.SetLiveLog(nullptr);
}

void CWindowServerWork::StartLocalLog()
{
    const std::string strDirectory = m_Server.GetLocalLogDirectory();
    // Starts with the log file's header and what the page holds already;
    // a workflow of one cable names its file after it.
    if (m_LocalLog.Create(strDirectory, m_Server.LogHeader(std::time(nullptr)) + m_pView->GetLogText(),
                          m_Server.GetLogCable()))
    {
        // Until the log reaches the server, the run's rows name the file kept here.
        m_History.SetLogName(FileName(m_LocalLog.GetPath()));
        m_pView->SetLogFile(&m_LocalLog);
        m_Server.SetLiveLog(&m_LocalLog);
    }
    else
    {
        m_pView->AppendLog("The log cannot be kept on this PC as it is written: " + m_LocalLog.GetProblem() + "\n");
    }
}

bool CWindowServerWork::SendKeptLogs()
{
    if (m_eWork != Work::NONE)
        return false;
    // The unit's server check waits for the end of the send, which this
    // bounds: the first step comes a second after the start.
    if (!m_Server.StartUploadKeptLogs())
        return false;
    m_eWork = Work::KEPT_LOGS;
    m_llEndMs = SteadyMs() + KEPT_LOGS_MS;
    m_Timer.Start(KEPT_LOGS_POLL_MS, wxTIMER_CONTINUOUS);
    return true;
}

void CWindowServerWork::EndKeptLogs()
{
    if (m_eWork != Work::KEPT_LOGS)
        return;
    m_eWork = Work::NONE;
    m_Timer.Stop();
    m_Server.Abort();
    const std::vector<std::string>& astrSent = m_Server.GetSentLogs();
    if (!astrSent.empty())
    {
        std::string strNames;
        for (const std::string& strName : astrSent)
            strNames += (strNames.empty() ? "" : ", ") + strName;
        m_pView->AppendLog(std::to_string(astrSent.size()) +
                           (astrSent.size() == 1 ? " earlier log was" : " earlier logs were") +
                           " sent to the server: " + strNames + "\n");
    }
    for (const std::string& strRefused : m_Server.GetRefusedLogs())
        m_pView->AppendLog(strRefused + "\n");
    if (m_Server.Advance() != CFirmwareServer::OP_DONE || !m_Server.AllKeptLogsSent())
        m_pView->AppendLog("Earlier logs kept on this PC could not all be sent; they stay in " +
                           CFilePath::Shown(m_Server.GetLocalLogDirectory()) + " for the next start.\n");
}

bool CWindowServerWork::StartExitUpload()
{
    // The bytes logged, not the control's text: a Windows text control gives
    // every line end back as a bare line feed.
    const std::string strLog = m_pView->GetLogText();
    if (!m_Server.StartUploadLog(strLog))
    {
        NameRunLog(!strLog.empty());
        return false;
    }
    // The window is gone: the process must not outlive it by more than a few
    // seconds, whatever the log server does. A log not sent by then is kept
    // on the PC for the next start.
    m_eWork = Work::EXIT_UPLOAD;
    m_llEndMs = SteadyMs() + EXIT_UPLOAD_MS;
    m_Timer.Start(EXIT_POLL_MS, wxTIMER_CONTINUOUS);
    return true;
}

bool CWindowServerWork::OnTimer()
{
    if (m_eWork == Work::NONE)
    {
        m_Timer.Stop();
        return false;
    }
    if (m_Server.Advance() == CFirmwareServer::OP_PENDING)
    {
        if (SteadyMs() < m_llEndMs)
            return false;
        m_Server.Abort();
    }
    m_Timer.Stop();
    if (m_eWork == Work::KEPT_LOGS)
    {
        EndKeptLogs();
        return false;
    }
    m_eWork = Work::NONE;
    NameRunLog(true);
    return true;
}

void CWindowServerWork::NameRunLog(bool bLogGiven)
{
    // The run's rows name the log where it went: on the server, or kept here.
    if (m_Server.WasLogStored())
    {
        m_History.SetLogName(m_Server.GetUploadedLogName());
        return;
    }
    if (!m_Server.GetLocalLogPath().empty())
        m_History.SetLogName(FileName(m_Server.GetLocalLogPath()));
    // The window is gone: a terminal that started the tool still hears where the log is.
    if (!m_Server.GetLocalLogPath().empty())
        std::fprintf(stderr, "The log could not be uploaded; it is kept in %s\n", m_Server.GetLocalLogPath().c_str());
    else if (!m_Server.GetLocalLogProblem().empty())
        std::fprintf(stderr, "The log could not be uploaded nor kept: %s\n", m_Server.GetLocalLogProblem().c_str());
    if (!bLogGiven)
        return;
    const std::string strCause =
        m_Server.GetErrorText().empty() ? "the log server did not take it in time" : m_Server.GetErrorText();
    const std::string strPath = m_Server.GetLocalLogPath();
    const std::string strWhere =
        strPath.empty() ? "it could not be kept on this PC either" +
                              (m_Server.GetLocalLogProblem().empty() ? std::string() : " (" + m_Server.GetLocalLogProblem() + ")")
                        : "it is kept in " + CFilePath::Shown(strPath) + " and is sent at the next start";
    m_strLogNotUploaded = "The log could not be uploaded (" + strCause + "): " + strWhere + ".";
}

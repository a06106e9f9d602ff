#ifndef VANTORIX_APP_CWINDOWSERVERWORK_H
#define VANTORIX_APP_CWINDOWSERVERWORK_H

#include "output/CLogFile.h"

#include <wx/timer.h>

#include <string>

class CFirmwareServer;
class COperatorView;
class CServiceHistory;
class wxEvtHandler;

// The window's own use of the server, beside the unit's workflow: the run's
// log written to a private file as it grows, the logs earlier runs kept on
// this PC sent at start, and the run's log sent at exit. Each send is
// bounded in time and moved on by its own timer (whose events go to the
// window, which hands them to OnTimer); the controller's server operations
// wait while one runs.
class CWindowServerWork
{
public:
    CWindowServerWork(wxEvtHandler* pOwner, int iTimerId, CFirmwareServer& server, CServiceHistory& history);
    CWindowServerWork(const CWindowServerWork&) = delete;
    CWindowServerWork& operator=(const CWindowServerWork&) = delete;
    virtual ~CWindowServerWork();

    // The Log page, read and told what happened (not owned).
    void SetView(COperatorView* pView) { m_pView = pView; }
    // Writes the Log page to a private local file from now on (a log the
    // server cannot take at exit stays there), named after the server's log
    // cable when it has one.
    void StartLocalLog();
    // Starts sending the logs of earlier runs kept on this PC; once the send
    // is over the Log page says how many went and under which names. False
    // when nothing started (another send runs, or the server is busy).
    bool SendKeptLogs();
    // The kept-log send is ended now if it runs: the Log page says what went.
    void EndKeptLogs();
    // Starts sending the Log page at exit; it goes within a few seconds or
    // is kept on the PC. False when nothing is to be waited for.
    bool StartExitUpload();
    // One tick of the timer: true when the exit upload is over (the main
    // loop, run only for it, may end).
    bool OnTimer();
    // Once the exit upload is over (or could not start): why the log did
    // not reach the server and where it is, in one sentence; empty when it
    // went or there was nothing to send.
    const std::string& GetLogNotUploaded() const { return m_strLogNotUploaded; }
    // The kept logs at start or the log at exit are being sent.
    bool IsRunning() const { return m_eWork != Work::NONE; }
    const CLogFile& GetLocalLog() const { return m_LocalLog; }
    // Lines of the last second reach the disk; after every step.
    void SyncLocalLog() { m_LocalLog.SyncIfDue(); }
    // Stops the timer and lets go of the local file: nothing writes to it
    // afterwards.
    void Detach();

private:
    enum class Work
    {
        NONE,
        KEPT_LOGS,
        EXIT_UPLOAD
    };
    // The service history's rows of this run name where its log went, and
    // a log that did not go is said.
    void NameRunLog(bool bLogGiven);

    CFirmwareServer& m_Server;
    CServiceHistory& m_History;
    COperatorView* m_pView;
    wxTimer m_Timer;
    Work m_eWork;
    long long m_llEndMs;  // given up then (steady clock, ms)
    CLogFile m_LocalLog;
    std::string m_strLogNotUploaded;
};

#endif

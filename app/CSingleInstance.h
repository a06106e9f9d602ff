#ifndef VANTORIX_APP_CSINGLEINSTANCE_H
#define VANTORIX_APP_CSINGLEINSTANCE_H

#include <string>

// One copy of the tool per user: a second copy would fight the first over
// the cables and the service history. The first copy holds a lock on
// "instance.lock" in the history's own folder (private to the user, checked
// as the history's file is), and the system lets go of that lock when the
// process ends, however it ends: a crash leaves nothing that blocks the next
// start, and a folder or lock of another user is never waited on (the copy
// then runs without the guard and says why).
//
// POSIX: a record lock on the file; the second copy learns the holder's
// process id from the system and asks it, over a stream socket next to the
// lock (the caller's user id checked), to bring its window forward. Windows:
// the file held open without write sharing; the holder's process id is in
// the file, and the second copy brings that process's window forward itself
// (the desktop is the session's own).
class CSingleInstance
{
public:
    enum
    {
        INSTANCE_FIRST,          // this copy runs; raise requests arrive
        INSTANCE_OTHER_RUNNING,  // another copy runs: GetOtherProcess
        INSTANCE_UNGUARDED       // no lock could be had: the cause says why
    };

    // The exit status of a copy that ended because another one runs.
    static constexpr int EXIT_ALREADY_RUNNING = 75;

    CSingleInstance();
    virtual ~CSingleInstance();
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    // Once, at start, with the lock's folder (the history's). *pstrCause
    // gets the reason for INSTANCE_UNGUARDED, and for INSTANCE_FIRST why
    // raise requests cannot arrive (empty when they can).
    int Claim(const std::string& strFolder, std::string* pstrCause);
    long GetOtherProcess() const { return m_lOtherProcess; }
    // The second copy: asks the running one to come to the front, within a
    // few seconds. False with the cause when it could not be reached. The
    // running copy's display, where it says, goes to *pstrOtherSession.
    bool AskToRaise(std::string* pstrOtherSession, std::string* pstrCause);
    // The first copy, from a timer: true once for every raise request that
    // came in since the last call. Never waits more than a few milliseconds.
    bool TakeRaiseRequest();

    // This copy's display ($WAYLAND_DISPLAY or $DISPLAY, only letters,
    // digits, '-', '_', '.' and ':'), "console" without one.
    static std::string SessionName();
    // The lock's folder when the tool is started: the history's.
    static std::string DefaultFolder();

private:
    void Release();

    long m_lOtherProcess = 0;
    std::string m_strLockPath;
#ifdef _WIN32
    void* m_pLockFile = nullptr;
#else
    int m_iLockFd = -1;
    int m_iListenFd = -1;
    std::string m_strSocketPath;
#endif
};

#endif

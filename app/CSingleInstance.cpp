#include "app/CSingleInstance.h"

#include "history/CHistoryPath.h"
#include "output/CFilePath.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace
{
const char* const LOCK_NAME = "instance.lock";
const size_t MAX_SESSION_NAME = 64;
// The running copy looks for requests every 200 ms; a busy one (a server
// operation keeps the window's events going) answers within a few ticks.
const int RAISE_ANSWER_MS = 5000;
// Two copies started together: the loser may ask before the winner listens,
// and the winner may still be making its window.
const int CONNECT_RETRY_MS = 3000;
const int RETRY_STEP_MS = 100;

#ifdef _WIN32
const char SEPARATOR = '\\';
#else
const char SEPARATOR = '/';
#endif
}

constexpr int CSingleInstance::EXIT_ALREADY_RUNNING;

CSingleInstance::CSingleInstance() = default;

CSingleInstance::~CSingleInstance()
{
    Release();
}

std::string CSingleInstance::SessionName()
{
    const char* pszDisplay = std::getenv("WAYLAND_DISPLAY");
    if (!pszDisplay || !*pszDisplay)
        pszDisplay = std::getenv("DISPLAY");
    if (!pszDisplay || !*pszDisplay)
        return "console";
    std::string strName;
    for (const char* p = pszDisplay; *p && strName.size() < MAX_SESSION_NAME; ++p)
    {
        const char c = *p;
        const bool bPlain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '_' || c == '.' || c == ':';
        strName += bPlain ? c : '_';
    }
    return strName;
}

std::string CSingleInstance::DefaultFolder()
{
    return CFilePath::DataFolder();
}

#ifdef _WIN32
namespace
{
struct WindowSearch
{
    DWORD dwProcess;
    HWND hWindow;
};

BOOL CALLBACK FindProcessWindow(HWND hWindow, LPARAM lParam)
{
    WindowSearch* pSearch = reinterpret_cast<WindowSearch*>(lParam);
    DWORD dwProcess = 0;
    GetWindowThreadProcessId(hWindow, &dwProcess);
    if (dwProcess != pSearch->dwProcess || !IsWindowVisible(hWindow) || GetWindow(hWindow, GW_OWNER) != nullptr)
        return TRUE;
    pSearch->hWindow = hWindow;
    return FALSE;
}
}

int CSingleInstance::Claim(const std::string& strFolder, std::string* pstrCause)
{
    pstrCause->clear();
    if (strFolder.empty())
    {
        *pstrCause = "no folder for its lock is known (LOCALAPPDATA is not set)";
        return INSTANCE_UNGUARDED;
    }
    m_strLockPath = strFolder + SEPARATOR + LOCK_NAME;
    // %LOCALAPPDATA% is the user's own; its folder rights cover the file.
    if (!CreateDirectoryW(CFilePath::Native(strFolder).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    {
        *pstrCause = "its folder " + strFolder + " could not be made (Windows error " + std::to_string(GetLastError()) + ")";
        return INSTANCE_UNGUARDED;
    }
    // Held open without write sharing: a second open for writing fails at
    // once, and the system closes the handle when the process ends.
    HANDLE hFile = CreateFileW(CFilePath::Native(m_strLockPath).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
    {
        const DWORD dwError = GetLastError();
        if (dwError != ERROR_SHARING_VIOLATION)
        {
            *pstrCause = "its lock " + m_strLockPath + " could not be taken (Windows error " + std::to_string(dwError) + ")";
            return INSTANCE_UNGUARDED;
        }
        HANDLE hRead = CreateFileW(CFilePath::Native(m_strLockPath).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (hRead != INVALID_HANDLE_VALUE)
        {
            char acPid[24] = {};
            DWORD dwRead = 0;
            if (ReadFile(hRead, acPid, sizeof(acPid) - 1, &dwRead, nullptr))
                m_lOtherProcess = std::strtol(acPid, nullptr, 10);
            CloseHandle(hRead);
        }
        return INSTANCE_OTHER_RUNNING;
    }
    m_pLockFile = hFile;
    // The id in the file is how the second copy finds the window.
    const std::string strPid = std::to_string(GetCurrentProcessId()) + "\n";
    DWORD dwWritten = 0;
    if (SetFilePointer(hFile, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER && SetEndOfFile(hFile))
        WriteFile(hFile, strPid.data(), static_cast<DWORD>(strPid.size()), &dwWritten, nullptr);
    FlushFileBuffers(hFile);
    return INSTANCE_FIRST;
}

bool CSingleInstance::AskToRaise(std::string* pstrOtherSession, std::string* pstrCause)
{
    pstrOtherSession->clear();
    if (m_lOtherProcess <= 0)
    {
        *pstrCause = "its process id is not known";
        return false;
    }
    const auto tDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CONNECT_RETRY_MS);
    WindowSearch search = {static_cast<DWORD>(m_lOtherProcess), nullptr};
    for (;;)
    {
        EnumWindows(FindProcessWindow, reinterpret_cast<LPARAM>(&search));
        if (search.hWindow || std::chrono::steady_clock::now() >= tDeadline)
            break;
        Sleep(RETRY_STEP_MS);
    }
    if (!search.hWindow)
    {
        *pstrCause = "no window of process " + std::to_string(m_lOtherProcess) + " was found on this desktop";
        return false;
    }
    // The copy just started is the foreground process: it may hand that on.
    if (IsIconic(search.hWindow))
        ShowWindow(search.hWindow, SW_RESTORE);
    SetForegroundWindow(search.hWindow);
    return true;
}

bool CSingleInstance::TakeRaiseRequest()
{
    // The second copy brings the window forward itself.
    return false;
}

void CSingleInstance::Release()
{
    if (m_pLockFile)
    {
        CloseHandle(static_cast<HANDLE>(m_pLockFile));
        m_pLockFile = nullptr;
    }
}

#else

namespace
{
const int MAX_REQUESTS_PER_TICK = 8;
const int REQUEST_READ_MS = 50;
const char REQUEST[] = "raise\n";
const char ANSWER[] = "raised ";
const size_t MAX_ANSWER = sizeof(ANSWER) + MAX_SESSION_NAME + 1;

bool FillAddress(const std::string& strPath, sockaddr_un* pAddress)
{
    std::memset(pAddress, 0, sizeof(*pAddress));
    pAddress->sun_family = AF_UNIX;
    if (strPath.size() >= sizeof(pAddress->sun_path))
        return false;
    std::memcpy(pAddress->sun_path, strPath.c_str(), strPath.size());
    return true;
}

bool IsOurUser(int iFd)
{
#ifdef SO_PEERCRED
    struct ucred cred;
    socklen_t uLen = sizeof(cred);
    return getsockopt(iFd, SOL_SOCKET, SO_PEERCRED, &cred, &uLen) == 0 && cred.uid == geteuid();
#else
    uid_t uid = 0;
    gid_t gid = 0;
    return getpeereid(iFd, &uid, &gid) == 0 && uid == geteuid();
#endif
}

// Waits at most iMs for iFd to become readable.
bool WaitReadable(int iFd, int iMs)
{
    pollfd pfd = {iFd, POLLIN, 0};
    int iReady = 0;
    do
        iReady = poll(&pfd, 1, iMs);
    while (iReady < 0 && errno == EINTR);
    return iReady > 0;
}

int MsUntil(std::chrono::steady_clock::time_point tEnd)
{
    const auto tNow = std::chrono::steady_clock::now();
    if (tNow >= tEnd)
        return 0;
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - tNow).count()) + 1;
}
}

int CSingleInstance::Claim(const std::string& strFolder, std::string* pstrCause)
{
    pstrCause->clear();
    if (strFolder.empty())
    {
        *pstrCause = "no folder for its lock is known (neither XDG_DATA_HOME nor HOME is set)";
        return INSTANCE_UNGUARDED;
    }
    m_strLockPath = strFolder + SEPARATOR + LOCK_NAME;
    // The folder and the file the user's own, no link followed.
    std::string strReason;
    if (!CHistoryPath::Prepare(m_strLockPath, &strReason))
    {
        *pstrCause = "its lock " + m_strLockPath + " cannot be used: " + strReason;
        return INSTANCE_UNGUARDED;
    }
    const int iFd = open(m_strLockPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (iFd < 0 || fstat(iFd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
    {
        if (iFd >= 0)
            close(iFd);
        *pstrCause = "its lock " + m_strLockPath + " is not a plain file of this user";
        return INSTANCE_UNGUARDED;
    }
    // A record lock: the system drops it with the process, a crash included.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    m_strSocketPath = strFolder + "/instance.sock";
    if (fcntl(iFd, F_SETLK, &lock) != 0)
    {
        const int iError = errno;
        if (iError != EACCES && iError != EAGAIN)
        {
            close(iFd);
            *pstrCause = "its lock " + m_strLockPath + " could not be taken (" + std::strerror(iError) + ")";
            return INSTANCE_UNGUARDED;
        }
        // The holder as the system knows it, not as a file says.
        struct flock holder = {};
        holder.l_type = F_WRLCK;
        holder.l_whence = SEEK_SET;
        if (fcntl(iFd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK)
            m_lOtherProcess = static_cast<long>(holder.l_pid);
        close(iFd);
        return INSTANCE_OTHER_RUNNING;
    }
    m_iLockFd = iFd;
    // The id in the file is for people; the lock does not need it.
    const std::string strPid = std::to_string(static_cast<long>(getpid())) + "\n";
    const bool bNoted = ftruncate(iFd, 0) == 0 && write(iFd, strPid.data(), strPid.size()) > 0;
    (void)bNoted;

    // The socket of a copy that crashed is left behind: the lock is ours now.
    sockaddr_un address;
    if (!FillAddress(m_strSocketPath, &address))
    {
        *pstrCause = "the path " + m_strSocketPath + " is too long for a socket";
        return INSTANCE_FIRST;
    }
    unlink(m_strSocketPath.c_str());
    const int iListen = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (iListen < 0)
    {
        *pstrCause = std::string("no socket (") + std::strerror(errno) + ")";
        return INSTANCE_FIRST;
    }
    if (bind(iListen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        chmod(m_strSocketPath.c_str(), 0600) != 0 || listen(iListen, MAX_REQUESTS_PER_TICK) != 0)
    {
        *pstrCause = "the socket " + m_strSocketPath + " could not be opened (" + std::strerror(errno) + ")";
        close(iListen);
        return INSTANCE_FIRST;
    }
    m_iListenFd = iListen;
    return INSTANCE_FIRST;
}

bool CSingleInstance::AskToRaise(std::string* pstrOtherSession, std::string* pstrCause)
{
    pstrOtherSession->clear();
    sockaddr_un address;
    if (!FillAddress(m_strSocketPath, &address))
    {
        *pstrCause = "the path " + m_strSocketPath + " is too long for a socket";
        return false;
    }
    const auto tConnectEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(CONNECT_RETRY_MS);
    int iFd = -1;
    for (;;)
    {
        iFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (iFd < 0)
        {
            *pstrCause = std::string("no socket (") + std::strerror(errno) + ")";
            return false;
        }
        if (connect(iFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
            break;
        const int iError = errno;
        close(iFd);
        if ((iError != ENOENT && iError != ECONNREFUSED) || std::chrono::steady_clock::now() >= tConnectEnd)
        {
            *pstrCause = "the running copy did not take the request at " + m_strSocketPath + " (" +
                         std::strerror(iError) + ")";
            return false;
        }
        usleep(RETRY_STEP_MS * 1000);
    }
    if (!IsOurUser(iFd))
    {
        close(iFd);
        *pstrCause = "the socket " + m_strSocketPath + " is held by another user";
        return false;
    }
    // The answer names the running copy's display: at most one short line.
    std::string strAnswer;
    bool bLine = false;
    if (send(iFd, REQUEST, sizeof(REQUEST) - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(REQUEST) - 1))
    {
        const auto tAnswerEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(RAISE_ANSWER_MS);
        char acPiece[MAX_ANSWER];
        while (!bLine && strAnswer.size() < MAX_ANSWER && WaitReadable(iFd, MsUntil(tAnswerEnd)))
        {
            const ssize_t iGot = recv(iFd, acPiece, MAX_ANSWER - strAnswer.size(), 0);
            if (iGot <= 0)
                break;
            strAnswer.append(acPiece, static_cast<size_t>(iGot));
            bLine = strAnswer.find('\n') != std::string::npos;
        }
    }
    close(iFd);
    const size_t uPrefix = sizeof(ANSWER) - 1;
    if (!bLine || strAnswer.compare(0, uPrefix, ANSWER) != 0)
    {
        *pstrCause = "the running copy did not answer within " + std::to_string(RAISE_ANSWER_MS / 1000) + " s";
        return false;
    }
    const std::string strSession = strAnswer.substr(uPrefix, strAnswer.find('\n') - uPrefix);
    for (char c : strSession)
        *pstrOtherSession += (c >= ' ' && c < 127) ? c : '_';
    return true;
}

bool CSingleInstance::TakeRaiseRequest()
{
    if (m_iListenFd < 0)
        return false;
    bool bRequested = false;
    for (int i = 0; i < MAX_REQUESTS_PER_TICK; ++i)
    {
        const int iFd = accept4(m_iListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (iFd < 0)
            break;
        // The folder keeps others out; the caller's id is checked all the same.
        if (IsOurUser(iFd) && WaitReadable(iFd, REQUEST_READ_MS))
        {
            char acRequest[sizeof(REQUEST)] = {};
            const ssize_t iGot = recv(iFd, acRequest, sizeof(REQUEST) - 1, MSG_DONTWAIT);
            if (iGot == static_cast<ssize_t>(sizeof(REQUEST) - 1) &&
                std::memcmp(acRequest, REQUEST, sizeof(REQUEST) - 1) == 0)
            {
                bRequested = true;
                const std::string strAnswer = ANSWER + SessionName() + "\n";
                send(iFd, strAnswer.data(), strAnswer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        }
        close(iFd);
    }
    return bRequested;
}

void CSingleInstance::Release()
{
    if (m_iListenFd >= 0)
    {
        close(m_iListenFd);
        m_iListenFd = -1;
        unlink(m_strSocketPath.c_str());
    }
    if (m_iLockFd >= 0)
    {
        close(m_iLockFd);
        m_iLockFd = -1;
    }
}
#endif

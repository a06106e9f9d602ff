#include "link/CComPort.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace
{
// The rates the open accepts; the tool itself only ever uses 9600.
const int BAUD_RATES[] = {110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 128000, 256000};

bool IsKnownRate(int iBaudRate)
{
    for (int iRate : BAUD_RATES)
    {
        if (iRate == iBaudRate)
            return true;
    }
    return false;
}
}

#ifdef _WIN32

namespace
{
// The system's own text for an error, in the program's code page, without the
// line end the system puts after it; the number when it has no text.
std::string SystemText(DWORD dwError)
{
    wchar_t awcText[512];
    DWORD dwLength = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, dwError, 0,
                                    awcText, sizeof(awcText) / sizeof(awcText[0]), NULL);
    while (dwLength > 0 && (awcText[dwLength - 1] == L'\r' || awcText[dwLength - 1] == L'\n' ||
                            awcText[dwLength - 1] == L' '))
        --dwLength;
    if (dwLength == 0)
        return "error " + std::to_string(dwError);
    char acText[1024];
    const int iBytes = WideCharToMultiByte(1252, 0, awcText, static_cast<int>(dwLength), acText, sizeof(acText), "?",
                                           NULL);
    if (iBytes <= 0)
        return "error " + std::to_string(dwError);
    return std::string(acText, static_cast<size_t>(iBytes)) + " (error " + std::to_string(dwError) + ")";
}
}

CComPort::CComPort()
    : m_hPort(INVALID_HANDLE_VALUE)
{
}

CComPort::~CComPort()
{
    Close();
}

bool CComPort::IsOpen() const
{
    return m_hPort != INVALID_HANDLE_VALUE;
}

void CComPort::Fail(const char* pszWhat, int iError)
{
    const DWORD dwError = static_cast<DWORD>(iError);
    std::string strReason = SystemText(dwError);
    if (dwError == ERROR_ACCESS_DENIED)
        strReason += " - another program may hold the port";
    m_strMessage = std::string(pszWhat) + " " + m_strPath + ": " + strReason;
    // A port that is not there is no failure the operator has to act on.
    const bool bAbsent = dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND;
    m_strFailure = bAbsent ? std::string() : m_strPath + ": " + strReason;
}

int CComPort::Open(const std::string& strPath, int iBaudRate)
{
    Close();
    m_strPath = strPath;
    m_strMessage.clear();
    m_strFailure.clear();
    if (!IsKnownRate(iBaudRate))
    {
        m_strMessage = "invalid baudrate";
        return 1;
    }
    // The path is ASCII ("\\.\COMn", or what the settings name): the wide call
    // takes it as it is.
    const std::wstring strWide(strPath.begin(), strPath.end());
    HANDLE hPort = CreateFileW(strWide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (hPort == INVALID_HANDLE_VALUE)
    {
        Fail("unable to open comport", static_cast<int>(GetLastError()));
        return 1;
    }
    m_hPort = hPort;

    // Every field the line depends on is set here, the same as the POSIX side
    // sets its terminal: binary, 8N1, no flow control of any kind, DTR and RTS
    // raised (some bridges pass nothing while they are low).
    DCB dcb;
    std::memset(&dcb, 0, sizeof(dcb));
    dcb.DCBlength = sizeof(dcb);
    dcb.BaudRate = static_cast<DWORD>(iBaudRate);
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    // Unused without XON/XOFF, but the system refuses equal characters.
    dcb.XonLim = 2048;
    dcb.XoffLim = 512;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    if (!SetCommState(m_hPort, &dcb))
    {
        Fail("unable to set comport cfg settings", static_cast<int>(GetLastError()));
        Close();
        return 1;
    }

    // All bits set in the read interval with zero totals: a read returns at
    // once with whatever has been received. A write that makes no progress
    // for 2 seconds fails instead of holding the window's thread.
    COMMTIMEOUTS timeouts;
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = WRITE_LIMIT_MS;
    if (!SetCommTimeouts(m_hPort, &timeouts))
    {
        Fail("unable to set comport time-out settings", static_cast<int>(GetLastError()));
        Close();
        return 1;
    }
    // What arrived before the line was set up may have been mangled: drop it.
    PurgeComm(m_hPort, PURGE_RXCLEAR);
    return 0;
}

int CComPort::Read(char* pBuffer, int iSize)
{
    if (m_hPort == INVALID_HANDLE_VALUE || pBuffer == NULL || iSize <= 0)
        return 0;
    if (iSize > MAX_READ)
        iSize = MAX_READ;
    DWORD dwRead = 0;
    if (!ReadFile(m_hPort, pBuffer, static_cast<DWORD>(iSize), &dwRead, NULL))
        return -1;
    if (dwRead > 0)
        return static_cast<int>(dwRead);
    // Some drivers let a read of a removed device succeed with nothing; the
    // status call fails on it.
    DWORD dwErrors = 0;
    COMSTAT status;
    if (!ClearCommError(m_hPort, &dwErrors, &status))
        return -1;
    return 0;
}

int CComPort::Write(const char* pBuffer, int iSize)
{
    if (m_hPort == INVALID_HANDLE_VALUE || pBuffer == NULL || iSize < 0)
        return -1;
    DWORD dwWritten = 0;
    // A short count means the 2 s write time-out ran out.
    if (!WriteFile(m_hPort, pBuffer, static_cast<DWORD>(iSize), &dwWritten, NULL) ||
        dwWritten != static_cast<DWORD>(iSize))
        return -1;
    return static_cast<int>(dwWritten);
}

void CComPort::Close()
{
    if (m_hPort == INVALID_HANDLE_VALUE)
        return;
    CloseHandle(m_hPort);
    m_hPort = INVALID_HANDLE_VALUE;
}

#else

namespace
{
speed_t SpeedOf(int iBaudRate, bool* pbFound)
{
    *pbFound = true;
    switch (iBaudRate)
    {
    case 110: return B110;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: break;
    }
    // 128000 and 256000 have no termios speed: the line cannot be set up.
    *pbFound = false;
    return B0;
}

// The system's reason in words the operator can act on.
std::string Reason(int iErrno)
{
    std::string strReason = std::strerror(iErrno);
    if (iErrno == EACCES || iErrno == EPERM)
        strReason += " (add your user to the dialout group: sudo usermod -aG dialout $USER, then log in again;"
                     " or install the tool's package, whose udev rule gives the logged-in user the CP210x cable)";
    else if (iErrno == EBUSY)
        strReason += " (another program holds the port)";
    else if (iErrno == ENOTTY)
        strReason = "not a serial device";
    return strReason;
}
}

CComPort::CComPort()
    : m_iFd(-1)
{
}

CComPort::~CComPort()
{
    Close();
}

bool CComPort::IsOpen() const
{
    return m_iFd >= 0;
}

void CComPort::Fail(const char* pszWhat, int iErrno)
{
    const std::string strReason = Reason(iErrno);
    m_strMessage = std::string(pszWhat) + " " + m_strPath + ": " + strReason;
    const bool bAbsent = iErrno == ENOENT || iErrno == ENODEV || iErrno == ENXIO;
    m_strFailure = bAbsent ? std::string() : m_strPath + ": " + strReason;
}

int CComPort::Open(const std::string& strPath, int iBaudRate)
{
    Close();
    m_strPath = strPath;
    m_strMessage.clear();
    m_strFailure.clear();
    if (!IsKnownRate(iBaudRate))
    {
        m_strMessage = "invalid baudrate";
        return 1;
    }
    bool bSpeedFound = false;
    const speed_t speed = SpeedOf(iBaudRate, &bSpeedFound);

    // Non-blocking, so that a write can give up on a device that takes no
    // data instead of hanging the window's thread.
    const int iFd = strPath.empty() ? -1 : open(strPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (iFd < 0)
    {
        Fail("unable to open comport", strPath.empty() ? ENOENT : errno);
        return 1;
    }
    m_iFd = iFd;
    // No sharing, as on Windows: a second open of the port is refused.
    if (ioctl(iFd, TIOCEXCL) != 0)
    {
        Fail("unable to open comport", errno);
        Close();
        return 1;
    }
    if (!bSpeedFound)
    {
        m_strMessage = "unable to set comport dcb settings " + strPath + ": no line speed of " +
                       std::to_string(iBaudRate) + " baud";
        Close();
        return 1;
    }
    struct termios tio;
    if (tcgetattr(iFd, &tio) != 0)
    {
        Fail("unable to set comport dcb settings", errno);
        Close();
        return 1;
    }
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSTOPB | PARENB | CSIZE | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // VMIN 0 with VTIME 0: a read returns at once with whatever has arrived.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0 || tcsetattr(iFd, TCSANOW, &tio) != 0)
    {
        Fail("unable to set comport cfg settings", errno);
        Close();
        return 1;
    }
    // DTR and RTS up, as the Windows side sets them (a pseudo-terminal has
    // no modem lines and refuses: nothing to do then).
    const int iLines = TIOCM_DTR | TIOCM_RTS;
    ioctl(iFd, TIOCMBIS, &iLines);
    // What arrived before the line was raw may have been mangled: drop it.
    tcflush(iFd, TCIFLUSH);
    return 0;
}

int CComPort::Read(char* pBuffer, int iSize)
{
    if (m_iFd < 0 || pBuffer == nullptr || iSize <= 0)
        return 0;
    if (iSize > MAX_READ)
        iSize = MAX_READ;
    const ssize_t iRead = read(m_iFd, pBuffer, static_cast<size_t>(iSize));
    if (iRead > 0)
        return static_cast<int>(iRead);
    if (iRead < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
    // With VMIN and VTIME 0 an empty line and a hung-up terminal (a USB
    // adapter pulled out) both read as 0; only the hang-up polls as such.
    struct pollfd pfd = {m_iFd, POLLIN, 0};
    if (poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        return -1;
    return 0;
}

int CComPort::Write(const char* pBuffer, int iSize)
{
    if (m_iFd < 0 || pBuffer == nullptr || iSize < 0)
        return -1;
    const auto tDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WRITE_LIMIT_MS);
    int iDone = 0;
    while (iDone < iSize)
    {
        const ssize_t iWritten = write(m_iFd, pBuffer + iDone, static_cast<size_t>(iSize - iDone));
        if (iWritten > 0)
        {
            iDone += static_cast<int>(iWritten);
            continue;
        }
        if (iWritten < 0 && errno == EINTR)
            continue;
        if (iWritten < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        // The driver's buffer is full: wait for room, but not for ever.
        const auto tLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
            tDeadline - std::chrono::steady_clock::now());
        if (tLeft.count() <= 0)
            return -1;
        struct pollfd pfd = {m_iFd, POLLOUT, 0};
        if (poll(&pfd, 1, static_cast<int>(tLeft.count())) < 0 && errno != EINTR)
            return -1;
        if (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))
            return -1;
    }
    return iDone;
}

void CComPort::Close()
{
    if (m_iFd < 0)
        return;
    // Exclusive use is a property of the terminal, not of this descriptor: give
    // it back, or a later open would be refused while another holder keeps the
    // terminal alive.
    ioctl(m_iFd, TIOCNXCL);
    close(m_iFd);
    m_iFd = -1;
}

#endif

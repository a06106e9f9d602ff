#include "link/ComPort.h"

#include <cstdio>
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
struct BaudSetting
{
    int iBaudRate;
    const char* pszSettings;  // the form the device-control-block builder takes
};

const BaudSetting BAUD_TABLE[] = {
    {110, "baud=110 data=8 parity=N stop=1"},
    {300, "baud=300 data=8 parity=N stop=1"},
    {600, "baud=600 data=8 parity=N stop=1"},
    {1200, "baud=1200 data=8 parity=N stop=1"},
    {2400, "baud=2400 data=8 parity=N stop=1"},
    {4800, "baud=4800 data=8 parity=N stop=1"},
    {9600, "baud=9600 data=8 parity=N stop=1"},
    {19200, "baud=19200 data=8 parity=N stop=1"},
    {38400, "baud=38400 data=8 parity=N stop=1"},
    {57600, "baud=57600 data=8 parity=N stop=1"},
    {115200, "baud=115200 data=8 parity=N stop=1"},
    {128000, "baud=128000 data=8 parity=N stop=1"},
    {256000, "baud=256000 data=8 parity=N stop=1"},
};

const int SETTINGS_SIZE = 64;
char s_acSettings[SETTINGS_SIZE];  // settings string of the last open

// The messages of the open go to standard output: a windowed program has
// nobody reading them, but a console run or a test can.
void Report(const char* pszMessage)
{
    std::fputs(pszMessage, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string s_astrFailures[COMPORT_COUNT];  // for the operator, see GetComPortFailure
std::string s_astrPrinted[COMPORT_COUNT];   // the last open failure printed per port
const std::string NO_FAILURE;

// The open's failures of one port: printed when they differ from the last
// one printed, so that a search that retries every second prints it once.
void ReportOpenFailure(int iPort, const std::string& strMessage)
{
    if (s_astrPrinted[iPort] == strMessage)
        return;
    s_astrPrinted[iPort] = strMessage;
    Report(strMessage.c_str());
}

bool IsValidIndex(int iPort)
{
    return static_cast<unsigned>(iPort) < static_cast<unsigned>(COMPORT_COUNT);
}

// Step 2 of the open: the rate must be one of the table's.
bool SelectSettings(int iBaudRate)
{
    for (const BaudSetting& setting : BAUD_TABLE)
    {
        if (setting.iBaudRate == iBaudRate)
        {
            std::strncpy(s_acSettings, setting.pszSettings, SETTINGS_SIZE - 1);
            s_acSettings[SETTINGS_SIZE - 1] = '\0';
            return true;
        }
    }
    return false;
}
}

#ifdef _WIN32

namespace
{
// "\\.\COMn": the device namespace form, so that COM10..COM16 open as well.
const char PORT_NAMES[COMPORT_COUNT][10] = {
    "\\\\.\\COM1", "\\\\.\\COM2", "\\\\.\\COM3", "\\\\.\\COM4",
    "\\\\.\\COM5", "\\\\.\\COM6", "\\\\.\\COM7", "\\\\.\\COM8",
    "\\\\.\\COM9", "\\\\.\\COM10", "\\\\.\\COM11", "\\\\.\\COM12",
    "\\\\.\\COM13", "\\\\.\\COM14", "\\\\.\\COM15", "\\\\.\\COM16"};

HANDLE s_ahPorts[COMPORT_COUNT] = {
    INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE,
    INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE,
    INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE,
    INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};

void CloseIndex(int iPort)
{
    CloseHandle(s_ahPorts[iPort]);
    // Cleared so that a second close cannot close a handle reused by another open.
    s_ahPorts[iPort] = INVALID_HANDLE_VALUE;
}
}

void SetComPortPath(int, const std::string&)
{
}

const std::string& GetComPortFailure(int iPort)
{
    return IsValidIndex(iPort) ? s_astrFailures[iPort] : NO_FAILURE;
}

int OpenComPort(int iPort, int iBaudRate)
{
    if (!IsValidIndex(iPort))
    {
        Report("illegal comport number");
        return 1;
    }
    if (!SelectSettings(iBaudRate))
    {
        Report("invalid baudrate");
        return 1;
    }
    if (s_ahPorts[iPort] != INVALID_HANDLE_VALUE)
        CloseIndex(iPort);  // an earlier open of this index was never closed

    s_ahPorts[iPort] = CreateFileA(PORT_NAMES[iPort], GENERIC_READ | GENERIC_WRITE, 0, NULL,
                                   OPEN_EXISTING, 0, NULL);
    if (s_ahPorts[iPort] == INVALID_HANDLE_VALUE)
    {
        const DWORD dwError = GetLastError();
        ReportOpenFailure(iPort, std::string("unable to open comport ") + PORT_NAMES[iPort] + ": error " +
                                     std::to_string(dwError));
        // A port that is not there is no failure the operator has to act on.
        s_astrFailures[iPort] = dwError == ERROR_FILE_NOT_FOUND ? std::string()
                                    : std::string(PORT_NAMES[iPort]) + ": error " + std::to_string(dwError) +
                                          (dwError == ERROR_ACCESS_DENIED ? " (in use by another program?)" : "");
        return 1;
    }
    s_astrFailures[iPort].clear();
    s_astrPrinted[iPort].clear();

    DCB dcb;
    std::memset(&dcb, 0, sizeof(dcb));
    dcb.DCBlength = sizeof(dcb);
    if (!BuildCommDCBA(s_acSettings, &dcb))
    {
        Report("unable to set comport dcb settings");
        CloseIndex(iPort);
        return 1;
    }
    if (!SetCommState(s_ahPorts[iPort], &dcb))
    {
        Report("unable to set comport cfg settings");
        CloseIndex(iPort);
        return 1;
    }

    // All bits set in the interval with zero totals: a read returns at once
    // with whatever has been received.
    COMMTIMEOUTS timeouts;
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 0;
    if (!SetCommTimeouts(s_ahPorts[iPort], &timeouts))
    {
        Report("unable to set comport time-out settings");
        CloseIndex(iPort);
        return 1;
    }
    return 0;
}

int ReadComPort(int iPort, char* pBuffer, int iSize)
{
    if (!IsValidIndex(iPort) || pBuffer == NULL || iSize <= 0)
        return 0;
    if (iSize > COMPORT_MAX_READ)
        iSize = COMPORT_MAX_READ;
    DWORD dwRead = 0;
    if (!ReadFile(s_ahPorts[iPort], pBuffer, static_cast<DWORD>(iSize), &dwRead, NULL))
        return 0;
    return static_cast<int>(dwRead);
}

int WriteComPort(int iPort, const char* pBuffer, int iSize)
{
    if (!IsValidIndex(iPort) || pBuffer == NULL || iSize < 0)
        return -1;
    DWORD dwWritten = 0;
    if (!WriteFile(s_ahPorts[iPort], pBuffer, static_cast<DWORD>(iSize), &dwWritten, NULL))
        return -1;
    return static_cast<int>(dwWritten);
}

void CloseComPort(int iPort)
{
    if (!IsValidIndex(iPort) || s_ahPorts[iPort] == INVALID_HANDLE_VALUE)
        return;
    CloseIndex(iPort);
}

#else

namespace
{
const int WRITE_LIMIT_MS = 2000;  // a device that takes nothing this long has gone

std::string s_astrPaths[COMPORT_COUNT];
int s_aiPorts[COMPORT_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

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

void CloseIndex(int iPort)
{
    // Exclusive use is a property of the terminal, not of this descriptor: give
    // it back, or a later open would be refused while another holder keeps the
    // terminal alive.
    ioctl(s_aiPorts[iPort], TIOCNXCL);
    close(s_aiPorts[iPort]);
    // Cleared so that a second close cannot close a descriptor reused by another open.
    s_aiPorts[iPort] = -1;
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

// One failure of the open: printed (once while it repeats) and kept for the
// operator unless the device is simply not there.
void FailOpen(int iPort, const char* pszWhat, int iErrno)
{
    const std::string& strPath = s_astrPaths[iPort];
    const std::string strReason = strPath.empty() ? "no device set for this port" : Reason(iErrno);
    ReportOpenFailure(iPort, std::string(pszWhat) + " " + (strPath.empty() ? "COM" + std::to_string(iPort + 1) : strPath) +
                                 ": " + strReason);
    const bool bAbsent = strPath.empty() || iErrno == ENOENT || iErrno == ENODEV || iErrno == ENXIO;
    s_astrFailures[iPort] = bAbsent ? std::string() : strPath + ": " + strReason;
}
}

void SetComPortPath(int iIndex, const std::string& strPath)
{
    if (!IsValidIndex(iIndex))
        return;
    s_astrPaths[iIndex] = strPath;
    s_astrFailures[iIndex].clear();
    s_astrPrinted[iIndex].clear();
}

const std::string& GetComPortFailure(int iPort)
{
    return IsValidIndex(iPort) ? s_astrFailures[iPort] : NO_FAILURE;
}

namespace
{
void SucceedOpen(int iPort)
{
    s_astrFailures[iPort].clear();
    s_astrPrinted[iPort].clear();
}
}

int OpenComPort(int iPort, int iBaudRate)
{
    if (!IsValidIndex(iPort))
    {
        Report("illegal comport number");
        return 1;
    }
    if (!SelectSettings(iBaudRate))
    {
        Report("invalid baudrate");
        return 1;
    }
    if (s_aiPorts[iPort] >= 0)
        CloseIndex(iPort);  // an earlier open of this index was never closed

    // Non-blocking, so that a write can give up on a device that takes no
    // data instead of hanging the window's thread.
    const std::string& strPath = s_astrPaths[iPort];
    const int iFd = strPath.empty() ? -1 : open(strPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (iFd < 0)
    {
        FailOpen(iPort, "unable to open comport", errno);
        return 1;
    }
    s_aiPorts[iPort] = iFd;
    // No sharing, as on Windows: a second open of the port is refused.
    if (ioctl(iFd, TIOCEXCL) != 0)
    {
        FailOpen(iPort, "unable to open comport", errno);
        CloseIndex(iPort);
        return 1;
    }

    struct termios tio;
    bool bSpeedFound = false;
    const speed_t speed = SpeedOf(iBaudRate, &bSpeedFound);
    if (!bSpeedFound)
    {
        ReportOpenFailure(iPort, "unable to set comport dcb settings " + strPath + ": no line speed of " +
                                     std::to_string(iBaudRate) + " baud");
        CloseIndex(iPort);
        return 1;
    }
    if (tcgetattr(iFd, &tio) != 0)
    {
        FailOpen(iPort, "unable to set comport dcb settings", errno);
        CloseIndex(iPort);
        return 1;
    }
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSTOPB | PARENB | CSIZE | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0 || tcsetattr(iFd, TCSANOW, &tio) != 0)
    {
        FailOpen(iPort, "unable to set comport cfg settings", errno);
        CloseIndex(iPort);
        return 1;
    }

    // VMIN 0 with VTIME 0: a read returns at once with whatever has arrived.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(iFd, TCSANOW, &tio) != 0)
    {
        FailOpen(iPort, "unable to set comport time-out settings", errno);
        CloseIndex(iPort);
        return 1;
    }
    // What arrived before the line was raw may have been mangled: drop it.
    tcflush(iFd, TCIFLUSH);
    SucceedOpen(iPort);
    return 0;
}

int ReadComPort(int iPort, char* pBuffer, int iSize)
{
    if (!IsValidIndex(iPort) || s_aiPorts[iPort] < 0 || pBuffer == nullptr || iSize <= 0)
        return 0;
    if (iSize > COMPORT_MAX_READ)
        iSize = COMPORT_MAX_READ;
    const ssize_t iRead = read(s_aiPorts[iPort], pBuffer, static_cast<size_t>(iSize));
    // Nothing waiting (EAGAIN), a device that went away (0, EIO, ENXIO, ENODEV)
    // and any other failure all read as no data.
    return iRead > 0 ? static_cast<int>(iRead) : 0;
}

int WriteComPort(int iPort, const char* pBuffer, int iSize)
{
    if (!IsValidIndex(iPort) || s_aiPorts[iPort] < 0 || pBuffer == nullptr || iSize < 0)
        return -1;
    const int iFd = s_aiPorts[iPort];
    const auto tDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WRITE_LIMIT_MS);
    int iDone = 0;
    while (iDone < iSize)
    {
        const ssize_t iWritten = write(iFd, pBuffer + iDone, static_cast<size_t>(iSize - iDone));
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
        struct pollfd pfd = {iFd, POLLOUT, 0};
        if (poll(&pfd, 1, static_cast<int>(tLeft.count())) < 0 && errno != EINTR)
            return -1;
        if (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))
            return -1;
    }
    return iDone;
}

void CloseComPort(int iPort)
{
    if (!IsValidIndex(iPort) || s_aiPorts[iPort] < 0)
        return;
    CloseIndex(iPort);
}

#endif

#ifndef VANTORIX_LINK_CCOMPORT_H
#define VANTORIX_LINK_CCOMPORT_H

// One serial port of the PC, opened by its device path: the only place that
// touches the serial driver. On Windows the path is the device namespace name
// ("\\.\COM23"), on POSIX systems the device file ("/dev/ttyUSB0").
// No call waits for the far end: reads return at once, a write gives up after
// 2 seconds without progress.
#include <string>

class CComPort
{
public:
    static constexpr int MAX_READ = 4096;       // a read never returns more
    static constexpr int WRITE_LIMIT_MS = 2000;  // a device that takes nothing this long has gone

    CComPort();
    virtual ~CComPort();  // closes the port

    // Opens strPath raw 8N1 at iBaudRate, DTR and RTS raised, no flow control,
    // with reads that return at once. Returns 0 on success, 1 on any failure
    // (nothing left open); GetOpenMessage() and GetFailure() then tell why.
    int Open(const std::string& strPath, int iBaudRate);
    bool IsOpen() const;

    // The failed open as one line for standard output ("unable to open comport
    // <path>: <reason>"); empty after a good open.
    const std::string& GetOpenMessage() const { return m_strMessage; }
    // The failed open for the operator ("<path>: <reason>", with the system's
    // own text), empty when the device is simply not there: that only means
    // "not this one".
    const std::string& GetFailure() const { return m_strFailure; }

    // Reads what has arrived, at most min(iSize, 4096) bytes; never waits.
    // Returns the count placed in pBuffer, 0 when nothing came (or the port is
    // not open), -1 when the device has gone (unplugged, hung up) or the read
    // failed: the port is then useless until opened again.
    int Read(char* pBuffer, int iSize);

    // Writes all iSize bytes before returning. Returns the count written, or
    // -1 when the write failed (device gone, or it took no data for 2 seconds).
    int Write(const char* pBuffer, int iSize);

    // Closes the port; a port that is not open is left alone.
    void Close();

private:
    CComPort(const CComPort&) = delete;
    CComPort& operator=(const CComPort&) = delete;

    void Fail(const char* pszWhat, int iError);

#ifdef _WIN32
    void* m_hPort;  // the system's handle, INVALID_HANDLE_VALUE when closed
#else
    int m_iFd;
#endif
    std::string m_strPath;
    std::string m_strMessage;
    std::string m_strFailure;
};

#endif

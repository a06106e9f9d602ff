// The serial port primitives over real pseudo-terminals.
#include "link/CComPort.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace
{
// The far end of a pseudo-terminal, as the device behind a COM port.
class CPtyPeer
{
public:
    CPtyPeer()
    {
        m_iMaster = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        grantpt(m_iMaster);
        unlockpt(m_iMaster);
        char acName[128] = {0};
        ptsname_r(m_iMaster, acName, sizeof(acName));
        m_strPath = acName;
    }
    virtual ~CPtyPeer() { CloseMaster(); }
    void CloseMaster()
    {
        if (m_iMaster >= 0)
            close(m_iMaster);
        m_iMaster = -1;
    }
    void Write(const std::string& strBytes) { ASSERT_EQ(write(m_iMaster, strBytes.data(), strBytes.size()), ssize_t(strBytes.size())); }
    std::string ReadAll()
    {
        std::string strAll;
        char acBuffer[4096];
        ssize_t iRead;
        while ((iRead = read(m_iMaster, acBuffer, sizeof(acBuffer))) > 0)
            strAll.append(acBuffer, size_t(iRead));
        return strAll;
    }
    const std::string& GetPath() const { return m_strPath; }

private:
    int m_iMaster;
    std::string m_strPath;
};

// The open's result and its message.
std::pair<int, std::string> Open(CComPort& port, const std::string& strPath, int iBaud)
{
    const int iResult = port.Open(strPath, iBaud);
    return {iResult, port.GetOpenMessage()};
}
}

TEST(ComPort, FailedOpensGiveTheirReasonAndLeaveNothingOpen)
{
    CPtyPeer peer;
    const std::string strFile = ::testing::TempDir() + "comport_not_a_tty";
    { FILE* pFile = std::fopen(strFile.c_str(), "w"); ASSERT_NE(pFile, nullptr); std::fclose(pFile); }
    const std::string strDir = ::testing::TempDir();

    // The message names the path and the system's reason; the operator is
    // shown only what stops a port that is there.
    struct Case { std::string strPath; int iBaud; std::string strMessage; std::string strFailure; };
    const Case CASES[] = {
        {peer.GetPath(), 14400, "invalid baudrate", ""},
        {peer.GetPath(), 0, "invalid baudrate", ""},
        {"", 9600, "unable to open comport : No such file or directory", ""},
        {"/dev/nonexistent-vantorix-port", 9600, "unable to open comport /dev/nonexistent-vantorix-port: No such file or directory", ""},
        {strFile, 9600, "unable to open comport " + strFile + ": not a serial device", strFile + ": not a serial device"},
        {strDir, 9600, "unable to open comport " + strDir + ": Is a directory", strDir + ": Is a directory"},
        {peer.GetPath(), 128000, "unable to set comport dcb settings " + peer.GetPath() + ": no line speed of 128000 baud", ""},
    };
    CComPort port;
    for (const Case& c : CASES)
    {
        EXPECT_EQ(Open(port, c.strPath, c.iBaud), std::make_pair(1, c.strMessage)) << c.strPath << " " << c.iBaud;
        EXPECT_EQ(port.GetFailure(), c.strFailure) << c.strPath;
        EXPECT_FALSE(port.IsOpen());
    }
    // A failed open leaves nothing open: the port is still free for a good open.
    EXPECT_EQ(Open(port, peer.GetPath(), 9600), std::make_pair(0, std::string()));
    EXPECT_EQ(port.GetFailure(), "");
    std::remove(strFile.c_str());
}

TEST(ComPort, OpenPortReadsAtOnceAndDropsWhatCameBeforeTheOpen)
{
    CPtyPeer peer;
    CComPort port;
    peer.Write("stale");
    ASSERT_EQ(port.Open(peer.GetPath(), 9600), 0);
    peer.ReadAll();  // the terminal's echo of "stale", made before the port was raw

    char acBuffer[10000];
    EXPECT_EQ(port.Read(acBuffer, sizeof(acBuffer)), 0);

    peer.Write(std::string(5000, 'x'));
    // The terminal hands the bytes over in pieces; none is above the cap.
    int iTotal = 0;
    for (int iRead; (iRead = port.Read(acBuffer, 10000)) > 0; iTotal += iRead)
        EXPECT_LE(iRead, CComPort::MAX_READ);
    EXPECT_EQ(iTotal, 5000);

    // Raw: no echo, no line-end translation, every byte value passes.
    std::string strAll;
    for (int i = 0; i < 256; ++i)
        strAll += char(i);
    EXPECT_EQ(port.Write(strAll.data(), int(strAll.size())), 256);
    EXPECT_EQ(peer.ReadAll(), strAll);
    peer.Write(strAll);
    ASSERT_EQ(port.Read(acBuffer, sizeof(acBuffer)), 256);
    EXPECT_EQ(std::string(acBuffer, 256), strAll);
    EXPECT_EQ(peer.ReadAll(), "");

    struct termios tio;
    const int iFd = open(peer.GetPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(iFd, 0);
    ASSERT_EQ(tcgetattr(iFd, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B9600));
    EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB), tcflag_t(0));
    close(iFd);
}

TEST(ComPort, PortIsHeldExclusivelyUntilClosed)
{
    CPtyPeer peer;
    CComPort port;
    ASSERT_EQ(port.Open(peer.GetPath(), 9600), 0);
    const int iFd = open(peer.GetPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(iFd, 0);  // root may open an exclusive terminal: ask the flag instead
    int iExclusive = 0;
    ASSERT_EQ(ioctl(iFd, TIOCGEXCL, &iExclusive), 0);
    EXPECT_EQ(iExclusive, 1);
    port.Close();
    port.Close();  // a second close touches nothing
    ASSERT_EQ(ioctl(iFd, TIOCGEXCL, &iExclusive), 0);
    EXPECT_EQ(iExclusive, 0);
    close(iFd);
    EXPECT_EQ(port.Open(peer.GetPath(), 9600), 0);
}

// A device that went away (the pseudo-terminal's far end closed, as a USB
// adapter pulled out hangs up its terminal) fails reads and writes at once.
TEST(ComPort, DeviceThatWentAwayFailsReadsAndWrites)
{
    CPtyPeer peer;
    CComPort port;
    ASSERT_EQ(port.Open(peer.GetPath(), 9600), 0);
    char acBuffer[16];
    EXPECT_EQ(port.Read(acBuffer, sizeof(acBuffer)), 0);  // there, silent
    peer.CloseMaster();
    EXPECT_EQ(port.Read(acBuffer, sizeof(acBuffer)), -1);
    EXPECT_EQ(port.Write("**?", 3), -1);
    // Calls on a port that is not open do nothing.
    port.Close();
    EXPECT_EQ(port.Read(acBuffer, sizeof(acBuffer)), 0);
    EXPECT_EQ(port.Write("**?", 3), -1);
}

// The read cap holds whatever the device has waiting: a pseudo-terminal never
// holds more than 4096 bytes, so here the port's descriptor is replaced by a
// pipe that has 10 000 bytes readable at once.
TEST(ComPort, ReadNeverReturnsMoreThanItsCap)
{
    CPtyPeer peer;
    CComPort port;
    ASSERT_EQ(port.Open(peer.GetPath(), 9600), 0);
    int iPortFd = -1;
    for (int iFd = 0; iFd < 1024 && iPortFd < 0; ++iFd)
    {
        char acTarget[256] = {0};
        const std::string strLink = "/proc/self/fd/" + std::to_string(iFd);
        const ssize_t iLength = readlink(strLink.c_str(), acTarget, sizeof(acTarget) - 1);
        if (iLength > 0 && peer.GetPath() == std::string(acTarget, size_t(iLength)))
            iPortFd = iFd;
    }
    ASSERT_GE(iPortFd, 0);
    int aiPipe[2];
    ASSERT_EQ(pipe(aiPipe), 0);
    const std::string strData(10000, 'y');
    ASSERT_EQ(write(aiPipe[1], strData.data(), strData.size()), ssize_t(strData.size()));
    ASSERT_EQ(dup2(aiPipe[0], iPortFd), iPortFd);
    close(aiPipe[0]);
    // Its writer stays: an empty pipe then reads as a silent line, not as a
    // device that went away.
    fcntl(iPortFd, F_SETFL, fcntl(iPortFd, F_GETFL) | O_NONBLOCK);

    char acBuffer[10000];
    EXPECT_EQ(port.Read(acBuffer, sizeof(acBuffer)), CComPort::MAX_READ);
    EXPECT_EQ(port.Read(acBuffer, sizeof(acBuffer)), CComPort::MAX_READ);
    EXPECT_EQ(port.Read(acBuffer, sizeof(acBuffer)), 10000 - 2 * CComPort::MAX_READ);
    EXPECT_EQ(port.Read(acBuffer, sizeof(acBuffer)), 0);
    close(aiPipe[1]);
    EXPECT_EQ(port.Read(acBuffer, sizeof(acBuffer)), -1);
}

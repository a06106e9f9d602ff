// The serial port primitives over real pseudo-terminals.
#include "link/ComPort.h"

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

class ComPortTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int i = 0; i < COMPORT_COUNT; ++i)
            SetComPortPath(i, "");
    }
    void TearDown() override
    {
        for (int i = 0; i < COMPORT_COUNT; ++i)
        {
            CloseComPort(i);
            SetComPortPath(i, "");
        }
    }
    // The open's result and what it printed.
    static std::pair<int, std::string> Open(int iPort, int iBaud)
    {
        ::testing::internal::CaptureStdout();
        const int iResult = OpenComPort(iPort, iBaud);
        return {iResult, ::testing::internal::GetCapturedStdout()};
    }
};
}

TEST_F(ComPortTest, FailedOpensPrintTheirReasonOnceAndReturnOne)
{
    CPtyPeer peer;
    const std::string strFile = ::testing::TempDir() + "comport_not_a_tty";
    { FILE* pFile = std::fopen(strFile.c_str(), "w"); ASSERT_NE(pFile, nullptr); std::fclose(pFile); }
    const std::string strDir = ::testing::TempDir();
    SetComPortPath(0, peer.GetPath());
    SetComPortPath(1, strFile);
    SetComPortPath(2, "/dev/nonexistent-vantorix-port");
    SetComPortPath(3, strDir);

    // Printed with the path and the system's reason; the operator is shown
    // only what stops a port that is there.
    struct Case { int iPort; int iBaud; std::string strMessage; std::string strFailure; };
    const Case CASES[] = {
        {16, 9600, "illegal comport number\n", ""},
        {-1, 9600, "illegal comport number\n", ""},
        {0, 14400, "invalid baudrate\n", ""},
        {0, 0, "invalid baudrate\n", ""},
        {6, 9600, "unable to open comport COM7: no device set for this port\n", ""},
        {2, 9600, "unable to open comport /dev/nonexistent-vantorix-port: No such file or directory\n", ""},
        {1, 9600, "unable to open comport " + strFile + ": not a serial device\n", strFile + ": not a serial device"},
        {3, 9600, "unable to open comport " + strDir + ": Is a directory\n", strDir + ": Is a directory"},
        {0, 128000, "unable to set comport dcb settings " + peer.GetPath() + ": no line speed of 128000 baud\n", ""},
    };
    for (const Case& c : CASES)
    {
        const auto result = Open(c.iPort, c.iBaud);
        EXPECT_EQ(result.first, 1) << c.iPort << " " << c.iBaud;
        EXPECT_EQ(result.second, c.strMessage) << c.iPort << " " << c.iBaud;
        EXPECT_EQ(GetComPortFailure(c.iPort), c.strFailure) << c.iPort;
    }
    // The search tries every second: the same failure is not printed again.
    EXPECT_EQ(Open(1, 9600), std::make_pair(1, std::string()));
    EXPECT_EQ(Open(6, 9600), std::make_pair(1, std::string()));
    EXPECT_EQ(Open(16, 9600).second, "illegal comport number\n");
    // A failed open leaves nothing open: the port is still free for a good open.
    EXPECT_EQ(Open(0, 9600), std::make_pair(0, std::string()));
    EXPECT_EQ(GetComPortFailure(0), "");
    // A new path for the port: its failure is printed afresh.
    SetComPortPath(1, strFile);
    EXPECT_NE(Open(1, 9600).second, "");
    std::remove(strFile.c_str());
}

TEST_F(ComPortTest, OpenPortReadsAtOnceAndDropsWhatCameBeforeTheOpen)
{
    CPtyPeer peer;
    SetComPortPath(15, peer.GetPath());
    peer.Write("stale");
    ASSERT_EQ(Open(15, 9600).first, 0);
    peer.ReadAll();  // the terminal's echo of "stale", made before the port was raw

    char acBuffer[10000];
    EXPECT_EQ(ReadComPort(15, acBuffer, sizeof(acBuffer)), 0);

    peer.Write(std::string(5000, 'x'));
    // The terminal hands the bytes over in pieces; none is above the cap.
    int iTotal = 0;
    for (int iRead; (iRead = ReadComPort(15, acBuffer, 10000)) > 0; iTotal += iRead)
        EXPECT_LE(iRead, COMPORT_MAX_READ);
    EXPECT_EQ(iTotal, 5000);

    // Raw: no echo, no line-end translation, every byte value passes.
    std::string strAll;
    for (int i = 0; i < 256; ++i)
        strAll += char(i);
    EXPECT_EQ(WriteComPort(15, strAll.data(), int(strAll.size())), 256);
    EXPECT_EQ(peer.ReadAll(), strAll);
    peer.Write(strAll);
    ASSERT_EQ(ReadComPort(15, acBuffer, sizeof(acBuffer)), 256);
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

TEST_F(ComPortTest, PortIsHeldExclusivelyUntilClosed)
{
    CPtyPeer peer;
    SetComPortPath(3, peer.GetPath());
    ASSERT_EQ(Open(3, 9600).first, 0);
    const int iFd = open(peer.GetPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(iFd, 0);  // root may open an exclusive terminal: ask the flag instead
    int iExclusive = 0;
    ASSERT_EQ(ioctl(iFd, TIOCGEXCL, &iExclusive), 0);
    EXPECT_EQ(iExclusive, 1);
    CloseComPort(3);
    CloseComPort(3);  // a second close touches nothing
    ASSERT_EQ(ioctl(iFd, TIOCGEXCL, &iExclusive), 0);
    EXPECT_EQ(iExclusive, 0);
    close(iFd);
    EXPECT_EQ(Open(3, 9600).first, 0);
}

TEST_F(ComPortTest, DeviceThatWentAwayReadsNothingAndFailsWrites)
{
    CPtyPeer peer;
    SetComPortPath(4, peer.GetPath());
    ASSERT_EQ(Open(4, 9600).first, 0);
    peer.CloseMaster();
    char acBuffer[16];
    EXPECT_EQ(ReadComPort(4, acBuffer, sizeof(acBuffer)), 0);
    EXPECT_EQ(WriteComPort(4, "**?", 3), -1);
    // Calls on a port that is not open do nothing.
    CloseComPort(4);
    EXPECT_EQ(ReadComPort(4, acBuffer, sizeof(acBuffer)), 0);
    EXPECT_EQ(WriteComPort(4, "**?", 3), -1);
    EXPECT_EQ(ReadComPort(99, acBuffer, sizeof(acBuffer)), 0);
}

// The read cap holds whatever the device has waiting: a pseudo-terminal never
// holds more than 4096 bytes, so here the port's descriptor is replaced by a
// pipe that has 10 000 bytes readable at once.
TEST_F(ComPortTest, ReadNeverReturnsMoreThanItsCap)
{
    CPtyPeer peer;
    SetComPortPath(15, peer.GetPath());
    ASSERT_EQ(Open(15, 9600).first, 0);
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
    close(aiPipe[1]);

    char acBuffer[10000];
    EXPECT_EQ(ReadComPort(15, acBuffer, sizeof(acBuffer)), COMPORT_MAX_READ);
    EXPECT_EQ(ReadComPort(15, acBuffer, sizeof(acBuffer)), COMPORT_MAX_READ);
    EXPECT_EQ(ReadComPort(15, acBuffer, sizeof(acBuffer)), 10000 - 2 * COMPORT_MAX_READ);
    EXPECT_EQ(ReadComPort(15, acBuffer, sizeof(acBuffer)), 0);
}

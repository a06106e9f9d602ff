// The line channel against the simulated unit and raw peers on real pseudo-terminals.
#include "link/CClock.h"
#include "link/CPort.h"
#include "sim/CSimUnit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
// A far end that answers as the test says. Bytes cross a pseudo-terminal
// later on a busy machine: each side waits for what it expects, within a bound.
class CRawPeer
{
public:
    static constexpr int WAIT_MS = 30000;

    CRawPeer()
    {
        m_iMaster = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        grantpt(m_iMaster);
        unlockpt(m_iMaster);
        char acName[128] = {0};
        ptsname_r(m_iMaster, acName, sizeof(acName));
        m_strPath = acName;
        // Held open to see when written bytes have reached the tool's side.
        m_iSlave = open(acName, O_RDWR | O_NOCTTY | O_NONBLOCK);
    }
    virtual ~CRawPeer()
    {
        close(m_iSlave);
        close(m_iMaster);
    }
    // Writes, and returns once the tool's side can read the bytes.
    void Write(const std::string& strBytes)
    {
        int iBefore = 0;
        ioctl(m_iSlave, FIONREAD, &iBefore);
        ASSERT_EQ(write(m_iMaster, strBytes.data(), strBytes.size()), ssize_t(strBytes.size()));
        const auto tDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
        int iWaiting = 0;
        while (ioctl(m_iSlave, FIONREAD, &iWaiting) == 0 && iWaiting < iBefore + int(strBytes.size()) &&
               std::chrono::steady_clock::now() < tDeadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // What the tool wrote: waits until uLength bytes came (at most WAIT_MS),
    // or, for none expected, a short while for any that should not come.
    std::string ReadFor(size_t uLength)
    {
        std::string strAll;
        const int iBoundMs = uLength > 0 ? WAIT_MS : 50;
        const auto tDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iBoundMs);
        do
        {
            struct pollfd pfd = {m_iMaster, POLLIN, 0};
            poll(&pfd, 1, 10);
            char acBuffer[4096];
            ssize_t iRead;
            while ((iRead = read(m_iMaster, acBuffer, sizeof(acBuffer))) > 0)
                strAll.append(acBuffer, size_t(iRead));
        } while ((uLength == 0 || strAll.size() < uLength) && std::chrono::steady_clock::now() < tDeadline);
        return strAll;
    }
    const std::string& GetPath() const { return m_strPath; }

private:
    int m_iMaster;
    int m_iSlave;
    std::string m_strPath;
};

// One search step; the lines the failed opens print are kept out of the test's output.
bool Find(CPort& port)
{
    ::testing::internal::CaptureStdout();
    const bool bFound = port.FindUnit();
    ::testing::internal::GetCapturedStdout();
    return bFound;
}

class CPortTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_strDir = ::testing::TempDir() + "cport_" + std::to_string(getpid());
        mkdir(m_strDir.c_str(), 0700);
        // Sixteen ports as the settings name them, none of them there: each
        // takes one step of the search. Tests put devices on some.
        for (int i = 1; i <= 16; ++i)
            SetPath(m_Port, i, m_strDir + "/no-port-" + std::to_string(i));
    }
    void TearDown() override
    {
        m_Port.Close();
        m_Unit.Close();
        Run("rm -rf '" + m_strDir + "'");
    }
    static void SetPath(CPort& port, int iNumber, const std::string& strPath)
    {
        port.GetPorts().SetFixed(iNumber, strPath);
    }
    // The port's search answered by peer on COM1, and the port opened again
    // for the work, as the workflow does once the unit is found.
    void ConnectTo(CRawPeer& peer)
    {
        SetPath(m_Port, 1, peer.GetPath());
        for (int i = 0; i < CPort::PING_REPLIES_NEEDED; ++i)
        {
            m_Port.FindUnit();
            peer.ReadFor(3);
            peer.Write("PING OK\n");
        }
        ASSERT_TRUE(m_Port.FindUnit());
        ASSERT_TRUE(m_Port.Reopen());
    }
    static void Run(const std::string& strCommand)
    {
        ASSERT_EQ(std::system(strCommand.c_str()), 0) << strCommand;
    }
    // One search step of the tool, then the unit's turn. Returns FindUnit's
    // result. Only the unit's port opens here: a port being tried has just
    // been pinged, and the unit waits for the ping to arrive.
    bool Step()
    {
        const bool bFound = Find(m_Port);
        if (m_Port.GetSearchProgress() > 0)
            m_Unit.ServiceAwaiting(1);
        else
            m_Unit.Service();
        return bFound;
    }
    // Search steps until the unit is found; the number of steps, or -1 after iLimit.
    int StepsToFind(int iLimit)
    {
        for (int i = 1; i <= iLimit; ++i)
            if (Step())
                return i;
        return -1;
    }
    void Connect(int iIndex)
    {
        ASSERT_TRUE(m_Unit.Open(m_strDir + "/com"));
        SetPath(m_Port, iIndex + 1, m_Unit.GetPath());
        ASSERT_GT(StepsToFind(100), 0);
        ASSERT_TRUE(m_Port.Reopen());
    }

    std::string m_strDir;
    CPort m_Port;
    CSimUnit m_Unit;
};
}

TEST_F(CPortTest, SearchAcceptsTheFifthAnsweredPing)
{
    ASSERT_TRUE(m_Unit.Open(m_strDir + "/com3"));
    SetPath(m_Port, 3, m_Unit.GetPath());
    EXPECT_EQ(m_Port.GetComNumber(), 0);
    m_Port.Send("**?");  // not connected: nothing goes out
    m_Unit.Service();
    EXPECT_EQ(m_Unit.GetReceivedBytes(), "");

    // COM1 and COM2 do not exist: one step each. COM3 opens and is pinged,
    // then each step reads one answer and pings again.
    const short EXPECTED_PROGRESS[] = {0, 0, 20, 40, 60, 80, 100};
    for (short sProgress : EXPECTED_PROGRESS)
    {
        EXPECT_FALSE(Step());
        EXPECT_EQ(m_Port.GetSearchProgress(), sProgress);
    }
    EXPECT_TRUE(Step());
    EXPECT_EQ(m_Port.GetComNumber(), 3);
    EXPECT_EQ(m_Port.GetSearchProgress(), 0);
    EXPECT_EQ(m_Unit.CountCommands("**?"), 5);
    EXPECT_EQ(m_Unit.CountCommands("#PING\n"), 0);
    EXPECT_TRUE(m_Port.FindUnit());  // stays found

    // The search closed the port; the channel opens it again.
    ASSERT_TRUE(m_Port.Reopen());
    m_Port.Send("**?");
    m_Unit.ServiceAwaiting(3);
    EXPECT_TRUE(m_Port.Poll());
    EXPECT_EQ(m_Port.GetRxLength(), 8);
}

TEST_F(CPortTest, FourAnswersAreNotEnoughAndTheSearchMovesOn)
{
    ASSERT_TRUE(m_Unit.Open(m_strDir + "/com1"));
    SetPath(m_Port, 1, m_Unit.GetPath());
    EXPECT_FALSE(Step());  // open, ping 1
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(Step());  // answers 1 to 3, pings 2 to 4
    EXPECT_FALSE(Find(m_Port));  // answer 4, ping 5: the unit does not get its turn
    EXPECT_EQ(m_Port.GetSearchProgress(), 100);
    // So the fifth ping is never answered.
    EXPECT_FALSE(Find(m_Port));
    EXPECT_EQ(m_Port.GetSearchProgress(), 0);
    EXPECT_EQ(m_Port.GetComNumber(), 0);
    // COM2 to COM16 fail to open, then COM1 is tried again with the other ping,
    // which the Handset's application does not answer.
    for (int i = 0; i < 15; ++i)
        EXPECT_FALSE(Step());
    EXPECT_FALSE(Step());
    EXPECT_EQ(m_Unit.CountCommands("#PING\n"), 1);
    EXPECT_EQ(m_Port.GetSearchProgress(), 20);
    EXPECT_FALSE(Step());
    EXPECT_EQ(m_Port.GetSearchProgress(), 0);
}

TEST_F(CPortTest, SweepsAlternateThePingForms)
{
    // A Handset in its boot loader answers only "#PING\n": the first sweep
    // ("**?") passes it, the second finds it.
    m_Unit.SetStartInBootLoader(true);
    ASSERT_TRUE(m_Unit.Open(m_strDir + "/com5"));
    SetPath(m_Port, 5, m_Unit.GetPath());
    // Sweep 1: COM1-4 (4 steps), COM5 open + read (2), COM6-16 (11) = 17 steps.
    // Sweep 2: COM1-4 (4), COM5 open and 5 answers (6) = 10 steps.
    EXPECT_EQ(StepsToFind(100), 27);
    const std::vector<std::string> astrExpected = {"**?", "#PING\n", "#PING\n", "#PING\n", "#PING\n", "#PING\n"};
    EXPECT_EQ(m_Unit.GetCommands(), astrExpected);
    EXPECT_EQ(m_Port.GetComNumber(), 5);
}

TEST_F(CPortTest, PingReplyIsFoundOnlyWhole)
{
    struct Case { const char* pszReply; size_t uLength; bool bCounts; };
    const Case CASES[] = {
        {"PING OK\n", 8, true},
        {"xyPING OK\nz", 11, true},        // inside other text
        {"\0PING OK\n", 9, true},          // behind a zero byte
        {"PING OK", 7, false},             // no line feed
        {"PING OK\r", 8, false},
        {"ping ok\n", 8, false},
    };
    for (const Case& c : CASES)
    {
        CRawPeer peer;
        CPort port;
        SetPath(port, 1, peer.GetPath());
        EXPECT_FALSE(port.FindUnit());
        EXPECT_EQ(peer.ReadFor(3), "**?");
        peer.Write(std::string(c.pszReply, c.uLength));
        EXPECT_FALSE(port.FindUnit());
        EXPECT_EQ(port.GetSearchProgress(), c.bCounts ? 40 : 0) << c.pszReply;
        EXPECT_EQ(peer.ReadFor(c.bCounts ? 3 : 0), c.bCounts ? "**?" : "") << c.pszReply;
    }
}

TEST_F(CPortTest, ThreeHundredthEmptyReadLosesTheLink)
{
    Connect(0);
    char acBuffer[20];
    for (int i = 0; i < 299; ++i)
        ASSERT_EQ(i % 2 ? m_Port.Read(acBuffer, sizeof(acBuffer)) : int(m_Port.Poll()), i % 2 ? 0 : 1);
    // Data after 299 empty reads starts the count again.
    m_Port.Send("**?");
    m_Unit.ServiceAwaiting(3);
    EXPECT_EQ(m_Port.Read(acBuffer, sizeof(acBuffer)), 8);
    EXPECT_STREQ(acBuffer, "PING OK\n");
    for (int i = 0; i < 299; ++i)
        ASSERT_TRUE(m_Port.Poll());
    EXPECT_EQ(m_Port.Read(acBuffer, sizeof(acBuffer)), -1);
    EXPECT_EQ(m_Port.GetComNumber(), 0);
    // Not connected: nothing is read or written.
    EXPECT_FALSE(m_Port.Poll());
    EXPECT_EQ(m_Port.Read(acBuffer, sizeof(acBuffer)), 0);
    EXPECT_FALSE(m_Port.Reopen());
    const size_t uBefore = m_Unit.GetReceivedBytes().size();
    m_Port.Send("**?");
    m_Unit.Service();
    EXPECT_EQ(m_Unit.GetReceivedBytes().size(), uBefore);
}

// A transfer reads every few milliseconds: with the spacing of its 100 ms
// step the limit is still 30 s of silence, not 300 reads; without it, reads
// count one by one again.
TEST_F(CPortTest, FrequentReadsLoseTheLinkAfterThirtySecondsOfSilence)
{
    Connect(0);
    CClock::SetManual(true);
    m_Port.SetIdleReadSpacing(100);
    char acBuffer[20];
    long long llSilentMs = 0;
    bool bLost = false;
    while (!bLost && llSilentMs < 60000)
    {
        bLost = llSilentMs % 10 ? m_Port.Read(acBuffer, sizeof(acBuffer)) == -1 : !m_Port.Poll();
        if (!bLost)
        {
            CClock::Advance(5);
            llSilentMs += 5;
        }
    }
    EXPECT_TRUE(bLost);
    EXPECT_GE(llSilentMs, 29900);
    EXPECT_LE(llSilentMs, 30000);

    // Found again, and back to counting reads.
    ASSERT_GT(StepsToFind(100), 0);
    ASSERT_TRUE(m_Port.Reopen());
    m_Port.SetIdleReadSpacing(0);
    int iReads = 0;
    while (m_Port.Poll() && iReads < 1000)
        ++iReads;
    EXPECT_EQ(iReads, 299);
    CClock::SetManual(false);
}

TEST_F(CPortTest, ReadLeavesRoomForTheTerminatingZero)
{
    Connect(1);
    m_Port.Send("**?");
    m_Unit.ServiceAwaiting(3);
    char acBuffer[6];
    std::memset(acBuffer, 'x', sizeof(acBuffer));
    EXPECT_EQ(m_Port.Read(acBuffer, sizeof(acBuffer)), 5);
    EXPECT_EQ(std::string(acBuffer, 6), std::string("PING \0", 6));
    EXPECT_EQ(m_Port.Read(acBuffer, sizeof(acBuffer)), 3);
    EXPECT_STREQ(acBuffer, "OK\n");
    EXPECT_EQ(m_Port.Read(acBuffer, 0), 0);  // no room at all: nothing read
}

TEST_F(CPortTest, SendDiscardsWhatWasAlreadyWaiting)
{
    CRawPeer peer;
    ASSERT_NO_FATAL_FAILURE(ConnectTo(peer));
    peer.Write("stale");
    ASSERT_TRUE(m_Port.Poll());
    EXPECT_EQ(m_Port.GetRxLength(), 5);
    peer.Write("more stale");
    m_Port.Send("**V");
    EXPECT_EQ(peer.ReadFor(3), "**V");
    EXPECT_EQ(m_Port.GetRxLength(), 0);
    peer.Write("v");
    ASSERT_TRUE(m_Port.Poll());
    EXPECT_EQ(m_Port.PeekRx(0), 'v');
    EXPECT_EQ(m_Port.GetRxLength(), 1);
}

// One receive buffer, one way of reading it: what a poll collected is what
// the next read returns first, and a reply taken out of the middle leaves
// the bytes around it to their own reader.
TEST_F(CPortTest, ReadsTakeFromTheOneReceiveBuffer)
{
    CRawPeer peer;
    ASSERT_NO_FATAL_FAILURE(ConnectTo(peer));

    peer.Write("v12r\r\n34");
    ASSERT_TRUE(m_Port.Poll());
    ASSERT_EQ(m_Port.FindRx("r\r\n"), 3u);
    m_Port.DropRx(3, 3);
    EXPECT_EQ(m_Port.RxBytes(), "v1234");
    EXPECT_EQ(m_Port.FindRx("r\r\n"), std::string::npos);
    peer.Write("56");
    char acBuffer[4];
    EXPECT_EQ(m_Port.Read(acBuffer, sizeof(acBuffer)), 3);  // from the buffer, the port not read
    EXPECT_STREQ(acBuffer, "v12");
    EXPECT_EQ(m_Port.Read(acBuffer, sizeof(acBuffer)), 2);
    EXPECT_STREQ(acBuffer, "34");
    EXPECT_EQ(m_Port.Read(acBuffer, sizeof(acBuffer)), 2);  // the buffer empty: the port read
    EXPECT_STREQ(acBuffer, "56");
    EXPECT_EQ(m_Port.GetRxLength(), 0);
}

TEST_F(CPortTest, PeekAndTakeAtAndPastTheEnd)
{
    CRawPeer peer;
    ASSERT_NO_FATAL_FAILURE(ConnectTo(peer));
    EXPECT_EQ(m_Port.PeekRx(0), '\n');  // empty buffer

    peer.Write(std::string("ab\0cd", 5));
    ASSERT_TRUE(m_Port.Poll());
    EXPECT_EQ(m_Port.PeekRx(1), 'b');
    EXPECT_EQ(m_Port.PeekRx(2), '\0');
    EXPECT_EQ(m_Port.PeekRx(4), 'd');
    EXPECT_EQ(m_Port.PeekRx(5), '\n');
    EXPECT_EQ(m_Port.PeekRx(65535), '\n');

    char acTaken[8];
    EXPECT_FALSE(m_Port.TakeRx(acTaken, 6));  // one more than waiting: nothing changes
    EXPECT_EQ(m_Port.GetRxLength(), 5);
    std::memset(acTaken, 'x', sizeof(acTaken));
    EXPECT_TRUE(m_Port.TakeRx(acTaken, 4));   // the copy stops at the zero byte
    EXPECT_STREQ(acTaken, "ab");
    EXPECT_EQ(m_Port.GetRxLength(), 1);
    EXPECT_TRUE(m_Port.TakeRx(nullptr, 1));   // exactly what is waiting
    EXPECT_EQ(m_Port.GetRxLength(), 0);
    EXPECT_TRUE(m_Port.TakeRx(acTaken, 0));
    EXPECT_STREQ(acTaken, "");

    peer.Write("xyz");
    ASSERT_TRUE(m_Port.Poll());
    m_Port.ClearRx();
    EXPECT_EQ(m_Port.GetRxLength(), 0);
}

// A USB adapter pulled out hangs its terminal up: the link is lost at the
// next read, not after 30 s of silence, and the search finds the unit again.
TEST_F(CPortTest, PulledCableLosesTheLinkAtOnceAndTheSearchFindsTheUnitAgain)
{
    Connect(6);
    EXPECT_EQ(m_Port.GetComNumber(), 7);
    m_Unit.PullCable();
    m_Port.Send("**?");  // the write fails; nothing is done about it
    EXPECT_FALSE(m_Port.Poll());
    EXPECT_EQ(m_Port.GetComNumber(), 0);

    // While the cable is out, no port opens.
    for (int i = 0; i < 40; ++i)
        EXPECT_FALSE(Step());
    ASSERT_TRUE(m_Unit.PlugCable());
    EXPECT_GT(StepsToFind(40), 0);
    EXPECT_EQ(m_Port.GetComNumber(), 7);
    ASSERT_TRUE(m_Port.Reopen());
    m_Port.Send("**?");
    m_Unit.ServiceAwaiting(3);
    char acBuffer[20];
    EXPECT_EQ(m_Port.Read(acBuffer, sizeof(acBuffer)), 8);

    // Pulled again while the transfer reads into its own buffer.
    m_Unit.PullCable();
    EXPECT_EQ(m_Port.Read(acBuffer, sizeof(acBuffer)), -1);
    EXPECT_EQ(m_Port.GetComNumber(), 0);
}

// The machine's devices are listed at each round of the search: a /dev of
// the test's own, whose by-id names and ttyUSB nodes lead to the simulated
// unit and to a device that never answers, changed while the search runs.
TEST_F(CPortTest, SearchFollowsTheDevicesOfTheMachine)
{
    const std::string strDev = m_strDir + "/dev";
    const std::string strById = strDev + "/serial/by-id";
    Run("mkdir -p '" + strById + "'");
    CPort port;  // no ports from the settings
    port.SetDeviceRoot(strDev);
    // A port being tried has just been pinged; it may be the silent adapter,
    // so the unit waits only a short while for the ping.
    auto step = [&]() {
        ::testing::internal::CaptureStdout();
        const bool bFound = port.FindUnit();
        ::testing::internal::GetCapturedStdout();
        if (port.GetSearchProgress() > 0)
            m_Unit.ServiceAwaiting(1, 1000);
        else
            m_Unit.Service();
        return bFound;
    };
    auto stepsToFind = [&](int iLimit) {
        for (int i = 1; i <= iLimit; ++i)
            if (step())
                return i;
        return -1;
    };

    // Nothing plugged in: every step is a round (and changes the ping form,
    // so after four the next is "**?" again), nothing is found or logged.
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(step());
    EXPECT_EQ(port.TakePortNews(), "");
    EXPECT_EQ(port.GetPorts().GetCount(), 0);

    // Plugged in after the start: an FTDI adapter that never answers (listed
    // first by name) and the unit's CP210x cable; the ttyUSB nodes the by-id
    // names lead to are not listed again, a third node without one is.
    CRawPeer silent;
    CRawPeer other;
    ASSERT_TRUE(m_Unit.Open(m_strDir + "/unit"));
    const std::string strCable = "usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0";
    Run("ln -s '" + silent.GetPath() + "' '" + strDev + "/ttyUSB0'");
    Run("ln -s '" + m_Unit.GetPath() + "' '" + strDev + "/ttyUSB1'");
    Run("ln -s '" + other.GetPath() + "' '" + strDev + "/ttyACM0'");
    Run("ln -s ../../ttyUSB0 '" + strById + "/usb-FTDI_FT232R_USB_UART_A1-if00-port0'");
    Run("ln -s ../../ttyUSB1 '" + strById + "/" + strCable + "'");
    const int iSteps = stepsToFind(20);
    // One round: the cable first, opened and answering five pings to "**?".
    EXPECT_EQ(iSteps, 6);
    EXPECT_EQ(port.TakePortNews(), "Serial port found: " + strCable + " (COM1)\n"
                                   "Serial port found: usb-FTDI_FT232R_USB_UART_A1-if00-port0 (COM2)\n"
                                   "Serial port found: ttyACM0 (COM3)\n");
    EXPECT_EQ(port.GetComNumber(), 1);
    ASSERT_TRUE(port.Reopen());

    // Pulled out: its names go, the link is lost at the next read.
    m_Unit.PullCable();
    Run("rm '" + strById + "/" + strCable + "' '" + strDev + "/ttyUSB1'");
    EXPECT_FALSE(port.Poll());
    EXPECT_FALSE(step());
    EXPECT_EQ(port.TakePortNews(), "Serial port gone: " + strCable + " (COM1)\n");

    // Back under another name: found at a later round, and named in the log.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(step());
    ASSERT_TRUE(m_Unit.PlugCable());
    const std::string strCableAgain = "usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0-again";
    Run("ln -s '" + m_Unit.GetPath() + "' '" + strDev + "/ttyUSB2'");
    Run("ln -s ../../ttyUSB2 '" + strById + "/" + strCableAgain + "'");
    EXPECT_GT(stepsToFind(30), 0);
    EXPECT_EQ(port.TakePortNews(), "Serial port found: " + strCableAgain + " (COM1)\n");
    EXPECT_EQ(port.GetComNumber(), 1);
    ASSERT_TRUE(port.Reopen());
    port.Send("**?");
    m_Unit.ServiceAwaiting(3);
    EXPECT_TRUE(port.Poll());
    EXPECT_EQ(port.GetRxLength(), 8);
    port.Close();
}

// The settings' ports come first and keep their numbers; the machine's take
// the free numbers and keep them while they are there.
TEST(CPortTable, SettingsWinAndNumbersStayWhileADeviceIsThere)
{
    CPortTable table;
    table.SetFixed(2, "/dev/ttyUSB7");
    table.SetFixed(0, "/dev/ignored");   // no such number
    table.SetFixed(3, "");                // nothing named
    const std::vector<SerialDevice> aFirst = {
        {"/dev/serial/by-id/usb-Silicon_Labs_CP2102-port0", "usb-Silicon_Labs_CP2102-port0", 0, true},
        {"/dev/ttyUSB7", "ttyUSB7", 0, false},  // the settings name it already
        {"/dev/ttyACM0", "ttyACM0", 0, false},
    };
    EXPECT_EQ(table.Update(aFirst), "Serial port found: usb-Silicon_Labs_CP2102-port0 (COM1)\n"
                                    "Serial port found: ttyACM0 (COM3)\n");
    EXPECT_EQ(table.Describe(), "COM2=/dev/ttyUSB7, COM1=/dev/serial/by-id/usb-Silicon_Labs_CP2102-port0, COM3=/dev/ttyACM0");
    EXPECT_EQ(table.Update(aFirst), "");

    // The bridge goes, another comes: COM3 keeps its number, the new one takes COM1.
    const std::vector<SerialDevice> aSecond = {
        {"/dev/ttyUSB9", "ttyUSB9", 0, false},
        {"/dev/ttyACM0", "ttyACM0", 0, false},
    };
    EXPECT_EQ(table.Update(aSecond), "Serial port gone: usb-Silicon_Labs_CP2102-port0 (COM1)\n"
                                     "Serial port found: ttyUSB9 (COM1)\n");
    EXPECT_EQ(table.Describe(), "COM2=/dev/ttyUSB7, COM1=/dev/ttyUSB9, COM3=/dev/ttyACM0");
    // The settings' port stays whatever the machine lists.
    EXPECT_EQ(table.Update({}), "Serial port gone: ttyUSB9 (COM1)\nSerial port gone: ttyACM0 (COM3)\n");
    EXPECT_EQ(table.Describe(), "COM2=/dev/ttyUSB7");

    // A machine with more devices than port numbers: the rest wait for a free one.
    std::vector<SerialDevice> aMany;
    for (int i = 0; i < CPortTable::MAX_NUMBER + 5; ++i)
        aMany.push_back({"/dev/ttyUSB" + std::to_string(100 + i), "x", 0, false});
    table.Update(aMany);
    EXPECT_EQ(table.GetCount(), CPortTable::MAX_NUMBER);
}

// The machine's list: by-id names first (CP210x bridges first among them),
// then the ttyUSB and ttyACM nodes that no by-id name leads to; a by-id name
// whose device has gone is no device.
TEST(CSerialDevices, BridgesFirstAndEachDeviceOnce)
{
    char acTemplate[] = "/tmp/vantorix-dev-XXXXXX";
    ASSERT_NE(mkdtemp(acTemplate), nullptr);
    const std::string strDev = acTemplate;
    ASSERT_EQ(std::system(("mkdir -p '" + strDev + "/serial/by-id'").c_str()), 0);
    for (const char* pName : {"ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyUSB10", "ttyACM0", "ttyS0"})
        ASSERT_EQ(std::system(("touch '" + strDev + "/" + pName + "'").c_str()), 0);
    const std::string strById = strDev + "/serial/by-id/";
    ASSERT_EQ(symlink("../../ttyUSB1", (strById + "usb-FTDI_FT232R_A1-if00-port0").c_str()), 0);
    ASSERT_EQ(symlink("../../ttyUSB0", (strById + "usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_0001-if00-port0").c_str()), 0);
    ASSERT_EQ(symlink("../../ttyUSB7", (strById + "usb-Prolific_gone-if00-port0").c_str()), 0);
    std::vector<std::string> astrPaths;
    std::vector<std::string> astrNames;
    for (const SerialDevice& device : CSerialDevices::List(strDev))
    {
        astrPaths.push_back(device.strPath);
        astrNames.push_back(device.strName + (device.bBridge ? " bridge" : ""));
    }
    const std::vector<std::string> astrExpected = {
        strById + "usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_0001-if00-port0",
        strById + "usb-FTDI_FT232R_A1-if00-port0",
        strDev + "/ttyUSB2",
        strDev + "/ttyUSB10",
        strDev + "/ttyACM0",
    };
    EXPECT_EQ(astrPaths, astrExpected);
    EXPECT_EQ(astrNames[0], "usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_0001-if00-port0 bridge");
    EXPECT_EQ(astrNames[2], "ttyUSB2");
    EXPECT_TRUE(CSerialDevices::List(strDev + "/missing").empty());
    ASSERT_EQ(std::system(("rm -rf '" + strDev + "'").c_str()), 0);
}

#ifndef VANTORIX_LINK_CPORT_H
#define VANTORIX_LINK_CPORT_H

#include "link/CComPort.h"
#include "link/CPortTable.h"

#include <map>
#include <string>

// The tool's one connection to the unit: finds it by pinging the ports of its
// port table one after another, then sends commands and collects replies as
// raw bytes. No call waits for the unit.
class CPort
{
public:
    static constexpr int BAUD_RATE = 9600;
    static constexpr int PING_REPLIES_NEEDED = 5;  // answered pings in a row that accept a port
    static constexpr int IDLE_READ_LIMIT = 300;    // empty reads in a row that count as a lost link
    static constexpr int READ_BUFFER_SIZE = 4096;

    CPort();
    virtual ~CPort();

    // The ports the search tries. The settings' ports go in with SetFixed;
    // the machine's devices are added at each search round when a device
    // root is set.
    CPortTable& GetPorts() { return m_Ports; }
    // Lists the machine's serial devices at the start of every search round
    // (strDevRoot "/dev" on POSIX systems, any non-empty text on Windows);
    // empty, the default, leaves the table as it is given.
    void SetDeviceRoot(const std::string& strDevRoot);
    // Lists the machine's devices now (as a search round does).
    void RefreshPorts();
    // The log lines of ports found and gone since the last call.
    std::string TakePortNews();

    // One step of the search; true as soon as, and as long as, a unit is connected.
    bool FindUnit();
    // Percentage of the ping replies collected on the port being tried; 0 once connected.
    short GetSearchProgress() const;
    // COM number of the connected unit, 0 when none.
    int GetComNumber() const;
    // Opens the found port again (the search closes it); false, and no unit, on failure.
    bool Reopen();
    void Close();

    // Writes the command in one write, then throws away what is already waiting.
    void Send(const std::string& strCommand);
    // Appends what arrived to the receive buffer; false only when the link is lost
    // (the device went away, or the idle limit) or no unit is connected.
    bool Poll();
    // Takes at most usSize - 1 bytes from the head of the receive buffer into
    // a zeroed pBuffer, reading the port first when the buffer is empty; the
    // count, 0 for none, -1 when the link was lost at this read (the device
    // went away, or this was the idle read that reached the limit). Every
    // reader takes what it reads from the one receive buffer: bytes an earlier
    // poll collected are never thrown away by a later read.
    int Read(char* pBuffer, unsigned short usSize);

    // Empty reads closer together than iMs count once per iMs toward the
    // lost-link limit (0: every empty read counts). The transfers read every few
    // milliseconds; with the 100 ms step set here their limit stays 30 s of
    // silence, as when they read every 100 ms.
    void SetIdleReadSpacing(int iMs);
    // Milliseconds since the unit last sent a byte (or since the port was
    // reopened): how long it has been silent.
    long long GetSilenceMs() const;

    int GetRxLength() const;
    // The byte at usPosition, or a line feed at or past the end.
    char PeekRx(unsigned short usPosition) const;
    // Removes the first usCount bytes, copying them to pDestination (when not null)
    // as a zero-terminated string; it must hold usCount + 1 bytes. False, and
    // nothing changed, when fewer are waiting.
    bool TakeRx(char* pDestination, unsigned short usCount);
    void ClearRx();
    // Where strPattern begins in the receive buffer (std::string::npos: nowhere),
    // and the removal of one reply found there, leaving what is around it.
    size_t FindRx(const std::string& strPattern) const;
    void DropRx(size_t uPosition, size_t uCount);
    // The receive buffer itself, for a decoder that removes from its head
    // what it has used and leaves the rest for the next poll.
    std::string& RxBytes() { return m_strRx; }

    // Why a port that is there could not be opened ("<path>: <reason>"), when
    // that is new since the last call: each port's reason is given once, not
    // at every sweep of the search. Empty when there is nothing new.
    std::string TakeOpenFailure();

private:
    static const char* const PING_STAR;     // first form of the ping
    static const char* const PING_HASH;     // second form
    static const char* const PING_REPLY;

    void SendPing();
    void DiscardInput();
    void NextScanPort();
    bool CountIdleRead();
    // Appends what the port holds to the receive buffer: the count, 0 for
    // none (counted as an idle read), -1 when the link was lost.
    int PollPort();
    // The link is gone: the port is closed, the search starts again.
    void LoseLink();
    // Opens strPath at the line's rate, noting a new reason when that fails.
    bool OpenPort(const std::string& strPath);

    CPortTable m_Ports;
    CComPort m_ComPort;      // the port being tried, or the unit's
    std::string m_strDevRoot;
    std::string m_strNews;
    int m_iScanPort;         // index into the table of the port being tried
    int m_iPingCount;
    int m_iIdleReads;
    int m_iIdleReadSpacingMs;
    long long m_llIdleCountedMs;  // when the last empty read was counted
    long long m_llLastByteMs;     // when a byte last arrived, or the port was reopened
    bool m_bPingHash;
    int m_iPort;             // COM number of the connected unit, -1 when none
    std::string m_strPortPath;  // and what its port is opened by
    std::string m_strRx;
    std::map<std::string, std::string> m_mapOpenFailures;  // the open's message last noted per port
    std::string m_strNewFailure;
};

#endif

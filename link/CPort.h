#ifndef VANTORIX_LINK_CPORT_H
#define VANTORIX_LINK_CPORT_H

#include <string>

// The tool's one connection to the unit: finds it by pinging COM1..COM16, then
// sends commands and collects replies as raw bytes. No call waits for the unit.
class CPort
{
public:
    static constexpr int NUM_PORTS = 16;
    static constexpr int BAUD_RATE = 9600;
    static constexpr int PING_REPLIES_NEEDED = 5;  // answered pings in a row that accept a port
    static constexpr int IDLE_READ_LIMIT = 300;    // empty reads in a row that count as a lost link
    static constexpr int READ_BUFFER_SIZE = 4096;

    CPort();
    virtual ~CPort();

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
    // (or no unit is connected).
    bool Poll();
    // Reads at most usSize - 1 bytes into a zeroed pBuffer; the count, 0 for none,
    // -1 when this was the idle read that lost the link.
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
    void DiscardInput(int iPort);
    void NextScanPort();
    bool CountIdleRead();
    // Opens iPort at the line's rate, noting a new reason when that fails.
    bool OpenPort(int iPort);

    int m_iScanPort;
    int m_iPingCount;
    int m_iIdleReads;
    int m_iIdleReadSpacingMs;
    long long m_llIdleCountedMs;  // when the last empty read was counted
    long long m_llLastByteMs;     // when a byte last arrived, or the port was reopened
    bool m_bPingHash;
    int m_iPort;
    std::string m_strRx;
    std::string m_astrOpenFailures[NUM_PORTS];  // the reason last noted per port
    std::string m_strNewFailure;
};

#endif

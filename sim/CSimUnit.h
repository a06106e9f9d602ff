#ifndef VANTORIX_SIM_CSIMUNIT_H
#define VANTORIX_SIM_CSIMUNIT_H

// A simulated VANTORIX unit (Handset, LSS Module, Sensor Module) at the far end
// of a pseudo-terminal, written from the unit's side of the serial protocol.
//
// Usage in a test, stepped with the tool (fast and repeatable):
//
//     CSimUnit unit;
//     ASSERT_TRUE(unit.Open(strDir + "/com3"));   // pty plus a fixed symlink to it
//     port.GetPorts().SetFixed(3, unit.GetPath()); // the tool's COM3
//     for (...) { tool.Step(); unit.Service(); }  // tool writes, unit answers
//
// Service() never blocks: it reads every byte that arrived, acts on each
// complete command and writes the replies; when it returns, the replies can be
// read by the tool. Without pacing and with the default reply delay of 0 the
// whole exchange happens inside Service().
//
// Usage with a running program (dialog tests, demo):
//
//     unit.Open(strLink); unit.Start(); ... unit.Stop();
//
// Start() services the line on a background thread; replies then follow a
// command after GetReplyDelay() ms (20 by default on the thread), so that they
// arrive after the tool's discard read and before its next step. SetPacing(true)
// adds the wire's 9600 baud in both directions: a command is acted on only once
// its last byte would have arrived, replies trickle out at 960 bytes/s.
//
// The cable: PullCable() closes the pty's master side (the tool's reads return
// nothing, writes fail, the pts node disappears); PlugCable() opens a new pty
// and re-points the symlink, so the same GetPath() works again. Use a link path
// whenever a test pulls the cable: without one GetPath() changes on re-plugging.
// The unit's own state (mode, memory, received commands) survives the pull.
//
// What the unit answers (its application, unless the Handset is in its boot loader):
//   "**?"  -> "PING OK\n"            "**F" -> "f\r\n" (unless SetLssReflashRefused)
//   "**V", "#VERNOA\n" -> "v" + framed packets with the type 7 version record
//   "**R"  -> "r\r\n" (or, in some cycles, "r^\r\n") until CONTINUE is pressed, then "r^^\r\n"
//   "**H"  -> into the boot loader;  "**t..", "**S", "**#P.." -> no reply
//   "**#FS" n + 256 bytes -> "OK" n ee "00\r\n" (ee = bytes off the test pattern)
//   "**#FB" n + 256 bytes -> "OK" n cc "\r\n";  "**#FC" -> "OK" xxxxxxxx "\r\n"
//   "**#FT00" pp "\n", "**#FL00" pp "\n" -> "OK00" pp "\r\n" (page pp programmed)
//   "**L" -> "l\r" (pages go to the Sensor Module), "**B" -> "b\r" (to the LSS Module)
// The Handset's boot loader answers only "#" commands:
//   "#PING\n" -> "PING OK\n";  "#VERNOA\n" -> "B" (or "A") + 8 digits + "\n"
//   "#FB" n "\n" -> "OK" n "\n", then 256 data bytes -> "OK" cc "\n"
//   "#FCHK\n" -> "OK" xxxxxxxx "\n";  "#FL00" bb "\n" -> "OK00" bb "\n" (asks to
//   confirm), the same again -> "OK\n" (block bb written);  "#FLFFFF\n" -> "OKFFFF\n"
//   "#FEND\n" -> restarts into its application (see SetHandsetBootAreaPass and
//   InjectReturnToBootLoader).
// Checksums are those of what the unit actually received. The two free
// characters of the page and link test replies vary (SetReplyVariation).
//
// The unit keeps its rules and does not act on (and records, GetViolations):
// link test packets and block commands before "r^^" was answered in this
// reflash cycle; module block commands before "**F" was answered (or after "**B");
// module commands after the line was lost (a pulled cable) and before "**F" was
// answered again; "**#FL00pp" without a complete "**#FT00pp" (all 16 sub-blocks before it) since
// the last page program, unless it repeats that program with nothing in between;
// "#FL00bb" without "#FCHK" answered since the last sub-block data; bytes that
// form no command.
//
// Module numbers: 0 Handset, 1 LSS Module, 2 Sensor Module, 3 CO2 Sensor.
// Thread-safe: every public operation may be called while the thread runs.
#include "CSimDevice.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

class CSimUnit
{
public:
    static constexpr int THREAD_REPLY_DELAY_MS = 20;

    CSimUnit();
    virtual ~CSimUnit();

    // Opens a pty; with a link path, also keeps a symlink there to its slave
    // side (replacing what is there). False when the pty could not be made.
    // Open() and Close() stop the thread first.
    bool Open(const std::string& strLinkPath = std::string());
    // Stops the thread, closes the pty and removes the symlink.
    void Close();
    bool IsOpen() const;
    // The path the tool opens: the symlink if one was given, else the slave.
    std::string GetPath() const;
    std::string GetSlavePath() const;

    // Non-blocking; true when it read or wrote anything.
    bool Service();
    // Services until at least lBytes more have come from the tool (or the
    // cable is out), at most iMaxMs: a command just written crosses the
    // terminal layer later on a busy machine. True when they came.
    bool ServiceAwaiting(long lBytes, int iMaxMs = AWAIT_MS);
    static constexpr int AWAIT_MS = 30000;
    // Services the line on a background thread until Stop().
    bool Start();
    void Stop();
    bool IsRunning() const;

    void SetPacing(bool bPacing);
    // Delay from a command's arrival to its reply; -1 (default): 0 when stepped,
    // THREAD_REPLY_DELAY_MS on the thread.
    void SetReplyDelay(int iMs);
    int GetReplyDelay() const;

    // The cable. After InjectCablePull(n, ms) the cable is pulled right after
    // the n-th further command and plugged back ms later (by Service or the thread;
    // ms < 0: only by PlugCable()).
    void PullCable();
    bool PlugCable();
    bool IsCablePlugged() const;
    void InjectCablePull(int iAfterCommands, int iPluggedAgainAfterMs);
    // Once: the cable is pulled as soon as the LSS Module has programmed
    // iPages pages (CSimDevice::GetLssPagesProgrammed), in the middle of its
    // writing, and plugged back iPluggedAgainAfterMs later (-1: never).
    void InjectCablePullInLss(int iPages, int iPluggedAgainAfterMs);
    // A pull for every iEveryUnits-th unit (see CSimDevice::SetNewUnitOnClock):
    // after a number of that unit's commands drawn from iMinCommands..iMaxCommands
    // (seeded with uSeed), plugged back iForMs later. iEveryUnits 0: none.
    void SetCablePullPlan(int iEveryUnits, int iMinCommands, int iMaxCommands, int iForMs, unsigned uSeed);
    int GetCablePulls() const;  // pulls made so far, by hand or injected
    long GetBytesFromTool() const;  // bytes read from the line, and written to it, so far
    long GetBytesToTool() const;

    // The unit itself: its configuration, faults and what it received.
    // The calls are those of CSimDevice (see CSimDevice.h), made under the lock.
    void SetVersion(int iModule, const std::string& strSoftware);
    void SetHardware(int iModule, const std::string& strHardware);
    void SetIdentification(int iModule, const std::string& strIdentification);
    void SetSerial(int iModule, const std::string& strSerial);
    void SetWrittenVersion(int iModule, const std::string& strSoftware);
    void SetBattery(unsigned char ucBattery);
    void SetSensorCommsLoss(uint32_t ulCommsLoss);
    void SetBootLoaderVersion(int iHundredths);
    void SetStartInBootLoader(bool bBootLoader);
    void SetLssReflashRefused(bool bRefused);
    void SetPageIgnored(bool bIgnored);
    void SetContinueAfter(int iRequests, int iMs);
    void PressContinue();
    void SetExtraPackets(bool bExtra);
    void SetJunkBetweenPackets(bool bJunk);
    void SetHandsetBootAreaPass(bool bBootArea);

    void InjectCorruptSubBlocks(int iCount);
    void InjectCorruptBlockBuffer(int iCount);
    void InjectGarbage(int iCount, const std::string& strGarbage = CSimDevice::DEFAULT_GARBAGE);
    void InjectDroppedReplies(int iCount);
    void InjectReturnToBootLoader(int iCount);
    void InjectWrongAddress(int iCount);
    void InjectSpoiledReply(const std::string& strPrefix, int iHow);
    std::string GetSpoiledCommand() const;
    void InjectLostEndCommand(int iModule);
    void SetFaultRates(double dCorruptSubBlocks, double dGarbage, double dDroppedReplies, unsigned uSeed);
    void SetNewUnitOnClock(bool bNewUnit);
    // Late replies, slow page programming and the replies' free characters:
    // see CSimDevice. Delays count from when the reply was due.
    void SetLateReplies(double dRate, int iLateMs);
    void SetSlowFlash(double dRate, int iSlowMs);
    void SetReplyVariation(bool bVary, unsigned uSeed = 1);
    // The unit's rules: every command it refused (see CSimDevice::Violation).
    std::vector<CSimDevice::Violation> GetViolations() const;
    int CountViolations() const;
    std::string DescribeViolations() const;
    void ClearViolations();
    CSimDevice::Counts GetCounts() const;
    int GetFinishedUnits() const;
    // Writes finished unit iUnit's memory (0xFF where unwritten) to DIR/handset.bin, lss.bin, sensor.bin.
    bool WriteFinishedMemory(int iUnit, const std::string& strDir) const;

    std::vector<std::string> GetCommands() const;
    int CountCommands(const std::string& strPrefix) const;
    void ClearCommands();
    std::string GetReceivedBytes() const;  // every byte that arrived, in order
    bool IsInBootLoader() const;
    std::vector<unsigned char> GetMemory(int iModule) const;  // 128 x 4096, 0xFF where unwritten
    std::vector<unsigned char> GetBlock(int iModule, int iBlock) const;
    bool IsBlockWritten(int iModule, int iBlock) const;
    int GetBlockWrites(int iModule, int iBlock) const;
    std::vector<int> GetWrittenBlocks(int iModule) const;
    std::vector<int> GetStagedPages() const;  // module path pages not yet claimed by "**L"/"**B"
    int GetLastProgress() const;
    std::string GetClockText() const;  // the 8 digits of the last "**t", empty if none
    int GetLinkTestPackets() const;
    int GetPageRequests() const;
    // Writes the commands, the unit's mode and the written blocks as text.
    bool WriteReport(const std::string& strPath) const;
    // Writes each module's memory (0xFF where unwritten) to DIR/handset.bin, lss.bin, sensor.bin.
    bool WriteMemory(const std::string& strDir) const;

private:
    typedef std::chrono::steady_clock Clock;

    struct Pending
    {
        unsigned char ucByte;
        Clock::time_point tDue;
    };

    bool OpenPty();
    void ClosePty();
    bool PointLink();
    void PlanPullLocked();
    void PullLocked(std::chrono::steady_clock::time_point tNow, int iForMs);
    bool ServiceLocked();
    void ThreadMain();
    int ReplyDelayLocked() const;
    void WaitVisible(int iBefore, int iWritten);
    int NowMs() const;

    mutable std::mutex m_mutex;
    CSimDevice m_Device;
    int m_iMaster;
    int m_iSlave;  // held open, so the line settings persist between the tool's opens
    std::string m_strSlavePath;
    std::string m_strLinkPath;
    bool m_bPlugged;
    bool m_bPacing;
    int m_iReplyDelayMs;
    int m_iPullAfterCommands;   // -1: no pull planned
    int m_iPullForMs;
    int m_iPullLssPages;  // -1: no pull in the LSS Module planned
    int m_iPullLssForMs;
    bool m_bReplugPlanned;
    int m_iPullEveryUnits;  // cable pull plan, 0: none
    int m_iPullMinCommands;
    int m_iPullMaxCommands;
    int m_iPlanForMs;
    int m_iPlannedUnit;     // unit whose pull was last decided, -1 none
    std::mt19937 m_PullRandom;
    int m_iCablePulls;
    long m_lBytesIn;
    long m_lBytesOut;
    Clock::time_point m_tReplugAt;
    Clock::time_point m_tStart;
    std::deque<Pending> m_aInbound;   // read, but still on the wire (pacing)
    std::deque<Pending> m_aOutbound;  // replies waiting for their time
    Clock::time_point m_tLastIn;
    Clock::time_point m_tLastOut;
    std::thread m_Thread;
    std::atomic<bool> m_bStopThread;
    bool m_bThreaded;
};

#endif

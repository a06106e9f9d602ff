#ifndef VANTORIX_SIM_CSIMDEVICE_H
#define VANTORIX_SIM_CSIMDEVICE_H

// The simulated unit's behaviour, without any I/O: it takes the bytes that
// arrived and gives back the bytes it answers. CSimUnit puts it on a pty.
#include "CSimMemory.h"
#include "CSimVersions.h"
#include "CSimWire.h"

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

class CSimDevice
{
public:
    static constexpr int MODULE_HANDSET = 0;
    static constexpr int MODULE_LSS = 1;
    static constexpr int MODULE_SENSOR = 2;
    static constexpr int MODULE_CO2 = 3;
    static constexpr int NUM_FLASHED = 3;      // Handset, LSS Module, Sensor Module
    static constexpr int DATA_WAIT_MS = 2000;  // the boot loader gives up on missing sub-block data
    static const char* const DEFAULT_GARBAGE;

    // What the unit has seen over a whole run (kept across new units).
    struct Counts
    {
        int iUnitsDone = 0;         // clock commands that ended an update (see SetNewUnitOnClock)
        int iSubBlocks = 0;         // sub-blocks of firmware data received (both paths)
        int iSubBlocksAgain = 0;    // ... of them a sub-block already received for the same block
        int iBlocksAgain = 0;       // blocks or pages written or programmed again for the same unit
        int iCorrupted = 0;         // sub-blocks corrupted by the random faults
        int iGarbage = 0;           // replies preceded by garbage by the random faults
        int iDropped = 0;           // replies lost by the random faults
        int iBootRecords = 0;       // boot loader version records answered (the tool's recovery asks)
        int iLate = 0;              // replies held back past the tool's time-out by the random faults
        int iSlowFlash = 0;         // module pages programmed slowly by the random faults
        int iViolations = 0;        // commands that broke the unit's rules (see GetViolations)
    };

    // A breach of the unit's rules: the unit did not act on the command.
    struct Violation
    {
        std::string strKind;     // one of the VIOLATION_ texts
        std::string strCommand;  // the command's first bytes (at most VIOLATION_HEAD)
        int iCount = 0;          // how often this kind with these first bytes came
    };
    static const char* const VIOLATION_NO_CONTINUE;    // link test or block command before "r^^" was answered
    static const char* const VIOLATION_NO_REFLASH;     // module block command before "**F" was answered
    static const char* const VIOLATION_LINE_LOST;      // module command after the line was lost, before "**F" was answered again
    static const char* const VIOLATION_NO_TRANSFER;    // "**#FL" without a complete "**#FT" of that page
    static const char* const VIOLATION_NO_CHECKSUM;    // "#FL00bb" without "#FCHK" answered over the data
    static const char* const VIOLATION_NO_COMMAND;     // bytes that form no command
    static constexpr size_t VIOLATION_HEAD = 8;

    CSimDevice();
    virtual ~CSimDevice();

    // Takes bytes that arrived at iNowMs (any clock in ms), acts on every
    // complete command and appends the replies. Returns the commands received.
    int Receive(const std::string& strBytes, int iNowMs, std::string& strReplies);
    // The line was broken: a command in progress is lost.
    void LineLost();

    // Version record fields (module 0..3), battery level, Sensor Module comms
    // loss; a fresh unit (SetNewUnitOnClock) starts with them too.
    void SetVersion(int iModule, const std::string& strSoftware);
    void SetHardware(int iModule, const std::string& strText);
    void SetIdentification(int iModule, const std::string& strText);
    void SetSerial(int iModule, const std::string& strText);
    void SetBattery(unsigned char ucBattery);
    void SetSensorCommsLoss(uint32_t ulCommsLoss);
    // The software version module 0..2 reports once firmware was written to it
    // (its end command, or the Handset leaving its boot loader). Empty (the
    // default): it goes on reporting the version it had, as a unit whose
    // update did not take.
    void SetWrittenVersion(int iModule, const std::string& strSoftware);
    // Handset version in hundredths that the boot loader reports (8 decimal digits).
    void SetBootLoaderVersion(int iHundredths) { m_iBootVersion = iHundredths; }
    // The Handset starts in its boot loader (a reprogramming that did not finish).
    void SetStartInBootLoader(bool bBootLoader);
    // The LSS Module does not go into reflash mode: "**F" is not answered.
    void SetLssReflashRefused(bool bRefused) { m_bLssRefused = bRefused; }
    // The Handset is not on a page that shows the reflash page: "**R" is not answered.
    void SetPageIgnored(bool bIgnored) { m_bPageIgnored = bIgnored; }
    // CONTINUE is pressed once more than iRequests "**R" were answered and iMs
    // have passed since the first (default 1, 0: the second "**R" gets "r^^\r\n").
    void SetContinueAfter(int iRequests, int iMs);
    void PressContinue() { m_bContinuePressed = true; }
    // The version reply also carries a set selection, a status and an event packet.
    void SetExtraPackets(bool bExtra) { m_bExtraPackets = bExtra; }
    // Junk bytes between the packets of the version reply.
    void SetJunkBetweenPackets(bool bJunk) { m_bJunk = bJunk; }
    // After "#FEND\n" that ends an application area write ("B"), the Handset
    // restarts into its boot loader once more and answers "A": boot area next.
    void SetHandsetBootAreaPass(bool bBootArea) { m_bBootAreaPass = bBootArea; }

    // Faults, each for the next iCount occasions:
    // sub-block or test packet data corrupted on the wire (both checksums show it);
    void InjectCorruptSubBlocks(int iCount) { m_iCorruptWire = iCount; }
    // sub-block data corrupted after its checksum was answered (the block checksum shows it);
    void InjectCorruptBlockBuffer(int iCount) { m_iCorruptBuffer = iCount; }
    // replies preceded by garbage bytes (never an "O");
    void InjectGarbage(int iCount, const std::string& strGarbage = DEFAULT_GARBAGE);
    // commands that would be answered are lost on the wire: no action, no reply;
    void InjectDroppedReplies(int iCount) { m_iDrop = iCount; }
    // "#FEND\n" leaves the Handset in its boot loader, answering "B" again.
    void InjectReturnToBootLoader(int iCount) { m_iReturnToBoot = iCount; }
    // page and flash commands answered with the next page or block number, not acted on.
    void InjectWrongAddress(int iCount) { m_iWrongAddress = iCount; }
    // One fault for one kind of command: the next command whose entry in the
    // command log (GetCommands) starts with strPrefix is lost on the wire
    // (SPOIL_DROPPED), or acted on with its reply lost (SPOIL_LOST), or acted
    // on with the reply's character at iHow (0-based) turned into the next
    // hexadecimal digit (a wrong number or checksum).
    static constexpr int SPOIL_LOST = -1;
    static constexpr int SPOIL_DROPPED = -2;
    void InjectSpoiledReply(const std::string& strPrefix, int iHow);
    // The command the last spoiled reply belonged to, empty while none was spoiled.
    const std::string& GetSpoiledCommand() const { return m_strSpoiled; }
    // the next end command of a module ("**L" Sensor Module, "**B" LSS Module)
    // is lost on the wire: its pages stay waiting, nothing is answered.
    void InjectLostEndCommand(int iModule) { m_iLoseEndOf = iModule; }

    // Random faults: each occasion of a kind (a sub-block or test packet on the
    // wire, a reply, a command that would be answered) gets the fault with the
    // given chance (0..1), drawn from a generator seeded with uSeed, so a run is
    // repeatable. Counted faults (Inject...) come first.
    void SetFaultRates(double dCorruptSubBlocks, double dGarbage, double dDroppedReplies, unsigned uSeed);
    // A clock command "**t" from the application ends an update: the unit on the
    // cable is then replaced by a fresh one with the versions first set (so it
    // needs the same update), erased memory and its own Handset serial number
    // (the first one's with "/2", "/3", ... after it). The finished unit's memory is kept
    // (GetFinishedMemory); the counts go on.
    void SetNewUnitOnClock(bool bNewUnit) { m_bNewUnitOnClock = bNewUnit; }
    int GetFinishedUnits() const { return static_cast<int>(m_aFinished.size()); }
    // Module 0..2 memory of finished unit iUnit (0 = first); nullptr when there is none.
    const CSimMemory* GetFinishedMemory(int iUnit, int iModule) const;
    Counts GetCounts() const;

    // Replies that come late: each "OK" reply of the block protocol (not the
    // boot loader's sub-block announcement, whose data follows at once) with
    // chance dRate, iLateMs after it was due; the replies behind it wait too.
    void SetLateReplies(double dRate, int iLateMs);
    // Slow page programming: each module page program ("**#FL") answered iSlowMs
    // late with chance dRate.
    void SetSlowFlash(double dRate, int iSlowMs);
    // The free characters of the module page and link test replies, and whether a
    // reflash cycle answers "r^\r\n" before CONTINUE, are drawn from a generator
    // seeded with uSeed; off: "00" and "r\r\n" always.
    void SetReplyVariation(bool bVary, unsigned uSeed = 1);
    // Extra delays of the replies appended by the last Receive: offset into
    // those replies, delay in ms from there on. Emptied by the call.
    std::vector<std::pair<size_t, int>> TakeReplyDelays();

    // The unit's rules: what was refused, in order of first breach.
    const std::vector<Violation>& GetViolations() const { return m_aViolations; }
    int CountViolations() const { return m_Counts.iViolations; }
    // "kind: first bytes xN" lines, one per record.
    std::string DescribeViolations() const;
    void ClearViolations();

    // Every command received, in order; data-carrying commands without their
    // data ("**#FB3"), the boot loader's sub-block data as "<256 data bytes>".
    const std::vector<std::string>& GetCommands() const { return m_astrCommands; }
    void ClearCommands() { m_astrCommands.clear(); }
    const std::string& GetReceivedBytes() const { return m_strReceived; }
    bool IsInBootLoader() const { return m_bBootLoader; }
    // Flashed memory of module 0..2 (the CO2 Sensor is never flashed).
    const CSimMemory* GetMemory(int iModule) const;
    std::vector<int> GetStagedPages() const;
    int GetLastProgress() const { return m_iProgress; }
    const std::string& GetClockText() const { return m_strClock; }
    int GetLinkTestPackets() const { return m_iTestPackets; }
    int GetPageRequests() const { return m_iPageRequests; }
    // Pages the LSS Module has programmed in this reflash: the module pages
    // after the Sensor Module's end ("**L") and before the LSS Module's own
    // ("**B"), as a unit whose three parts are written takes them. 0 outside.
    int GetLssPagesProgrammed() const { return m_iLssPages > 0 ? m_iLssPages : 0; }

private:
    enum Step
    {
        STEP_DONE,        // a command (or a noise byte) was taken
        STEP_INCOMPLETE,  // more bytes are needed
    };

    Step TakeOne(int iNowMs, std::string& strReplies);
    Step TakeStar(std::string& strReplies);
    Step TakeModuleCommand(std::string& strReplies);
    Step TakeHash(std::string& strReplies);
    void TakeHandsetData(std::string& strReplies);

    void OnStarCommand(char cCommand, std::string& strReplies);
    void OnHashLine(const std::string& strLine, std::string& strReplies);
    void OnModuleSubBlock(int iSubBlock, std::string strData, std::string& strReplies);
    void OnLinkTestPacket(int iPacket, std::string strData, std::string& strReplies);
    void OnModulePage(const std::string& strCommand, bool bProgram, std::string& strReplies);
    void OnHandsetFlash(const std::string& strLine, std::string& strReplies);
    void OnHandsetEnd();
    bool ClaimStagedPages(int iModule);
    void ReportWritten(int iModule);

    std::string VersionReply() const;
    std::string BootRecord() const;
    void Reply(const std::string& strReply, std::string& strReplies, int iDelayMs = 0);
    int LateDelay();
    int SlowFlashDelay();
    std::string FreeCharacters();
    void Violate(const char* pszKind, const std::string& strBytes);
    bool ModuleBlockAllowed(const std::string& strCommand);
    bool DropThisOne();
    // True, and recorded, when a module command comes after the line was lost
    // and before "**F" was answered again.
    bool LineLostBefore(const std::string& strCommand);
    bool LoseEndOf(int iModule);
    void CorruptOnWire(std::string& strData);
    void Log(const std::string& strCommand)
    {
        m_astrCommands.push_back(strCommand);
        m_strCurrent = strCommand;
    }
    bool SpoilsCurrent(int iHow) const;
    bool Chance(double dRate);
    void NoteSubBlock(unsigned& uMask, int iSubBlock);
    int ExtraWrites() const;
    void NextUnit();
    // The configuration goes to the unit on the cable and to every fresh one.
    template <class TSet> void ForBothRecords(TSet set)
    {
        set(m_Versions);
        set(m_NewUnitVersions);
    }

    CSimVersions m_Versions;
    CSimVersions m_NewUnitVersions;  // the version record each fresh unit starts with
    std::string m_strHandsetSerial;
    std::string m_astrWrittenVersion[NUM_FLASHED];
    CSimMemory m_aMemory[NUM_FLASHED];
    std::map<int, std::vector<unsigned char>> m_mapStaged;  // module path: page -> block
    std::string m_strIn;
    std::string m_strReceived;
    std::vector<std::string> m_astrCommands;
    int m_iLastRxMs;
    int m_iNowMs;

    bool m_bBootLoader;
    char m_cBootLetter;
    int m_iBootVersion;
    bool m_bBootAreaPass;
    bool m_bLssRefused;
    bool m_bPageIgnored;
    // The line was lost since "**F" was last answered: the unit may have been
    // switched off or changed meanwhile, and its application would read
    // module commands as its own.
    bool m_bLineLost;
    int m_iContinueRequests;
    int m_iContinueMs;
    int m_iPageRequests;
    int m_iFirstPageRequestMs;
    bool m_bContinuePressed;
    bool m_bExtraPackets;
    bool m_bJunk;

    unsigned char m_aucModuleBlock[CSimWire::BLOCK_SIZE];
    int m_iTransferPage;  // page named by the last "**#FT", -1 none
    unsigned char m_aucHandsetBlock[CSimWire::BLOCK_SIZE];
    int m_iDataSubBlock;  // boot loader: sub-block whose 256 data bytes are awaited, -1 none
    int m_iConfirmBlock;  // boot loader: block whose flash command was answered with a request to confirm

    int m_iProgress;
    std::string m_strClock;
    int m_iTestPackets;

    int m_iCorruptWire;
    int m_iCorruptBuffer;
    int m_iGarbage;
    std::string m_strGarbage;
    int m_iDrop;
    int m_iReturnToBoot;
    int m_iWrongAddress;
    int m_iLoseEndOf;  // module whose next end command is lost, -1 none

    double m_dCorruptRate;
    double m_dGarbageRate;
    double m_dDropRate;
    std::mt19937 m_Random;
    bool m_bNewUnitOnClock;
    std::vector<std::vector<CSimMemory>> m_aFinished;
    Counts m_Counts;
    unsigned m_uModuleMask;   // sub-blocks received for the module block buffer since its last page
    unsigned m_uHandsetMask;  // the same for the boot loader's block buffer
    int m_iFinishedExtraWrites;  // blocks written again on finished units

    // The unit's rules.
    bool m_bContinueAnswered;  // "r^^" answered in this reflash cycle
    bool m_bLssReflashMode;    // "f\r\n" answered, and the LSS Module not yet rebooted by "**B"
    int m_iLssPages;           // module pages programmed since "**L" in this reflash, -1 before it
    bool m_bTransferComplete;  // the page named by m_iTransferPage got all 16 sub-blocks before "**#FT"
    int m_iFlashedPage;        // page programmed last, while nothing came since (a repeat is allowed), -1 none
    bool m_bHandsetChecked;    // "#FCHK" answered since the boot loader's last sub-block data
    bool m_bDataRefused;       // the awaited sub-block data is taken, but not acted on
    std::vector<Violation> m_aViolations;

    // Reply timing and variation.
    double m_dLateRate;
    int m_iLateMs;
    double m_dSlowRate;
    int m_iSlowMs;
    std::mt19937 m_DelayRandom;
    bool m_bVary;
    bool m_bCaretCycle;  // this reflash cycle answers "r^\r\n" before CONTINUE
    std::mt19937 m_VaryRandom;
    std::vector<std::pair<size_t, int>> m_aReplyDelays;

    std::string m_strCurrent;      // the command being acted on
    std::string m_strSpoilPrefix;  // targeted fault, empty: none
    int m_iSpoilHow;
    std::string m_strSpoiled;
};

#endif

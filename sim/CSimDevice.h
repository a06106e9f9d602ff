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
    };

    CSimDevice();
    virtual ~CSimDevice();

    // Takes bytes that arrived at iNowMs (any clock in ms), acts on every
    // complete command and appends the replies. Returns the commands received.
    int Receive(const std::string& strBytes, int iNowMs, std::string& strReplies);
    // The line was broken: a command in progress is lost.
    void LineLost();

    // Version record fields (module 0..3), battery level, Sensor Module comms loss.
    void SetVersion(int iModule, const std::string& strSoftware) { m_Versions.SetSoftware(iModule, strSoftware); }
    void SetHardware(int iModule, const std::string& strText) { m_Versions.SetHardware(iModule, strText); }
    void SetIdentification(int iModule, const std::string& strText) { m_Versions.SetIdentification(iModule, strText); }
    void SetSerial(int iModule, const std::string& strText) { m_Versions.SetSerial(iModule, strText); }
    void SetBattery(unsigned char ucBattery) { m_Versions.SetBattery(ucBattery); }
    void SetSensorCommsLoss(uint32_t ulCommsLoss) { m_Versions.SetSensorCommsLoss(ulCommsLoss); }
    // Handset version in hundredths that the boot loader reports (8 decimal digits).
    void SetBootLoaderVersion(int iHundredths) { m_iBootVersion = iHundredths; }
    // The Handset starts in its boot loader (a reprogramming that did not finish).
    void SetStartInBootLoader(bool bBootLoader);
    // The LSS Module does not go into reflash mode: "**F" is not answered.
    void SetLssReflashRefused(bool bRefused) { m_bLssRefused = bRefused; }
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
    // the next end command of a module ("**L" Sensor Module, "**B" LSS Module)
    // is lost on the wire: its pages stay waiting, nothing is answered.
    void InjectLostEndCommand(int iModule) { m_iLoseEndOf = iModule; }

    // Random faults: each occasion of a kind (a sub-block or test packet on the
    // wire, a reply, a command that would be answered) gets the fault with the
    // given chance (0..1), drawn from a generator seeded with uSeed, so a run is
    // repeatable. Counted faults (Inject...) come first.
    void SetFaultRates(double dCorruptSubBlocks, double dGarbage, double dDroppedReplies, unsigned uSeed);
    // A clock command "**t" from the application ends an update: the unit on the
    // cable is then replaced by a fresh one with the same versions (so it needs
    // the same update) and erased memory. The finished unit's memory is kept
    // (GetFinishedMemory); the counts go on.
    void SetNewUnitOnClock(bool bNewUnit) { m_bNewUnitOnClock = bNewUnit; }
    int GetFinishedUnits() const { return static_cast<int>(m_aFinished.size()); }
    // Module 0..2 memory of finished unit iUnit (0 = first); nullptr when there is none.
    const CSimMemory* GetFinishedMemory(int iUnit, int iModule) const;
    Counts GetCounts() const;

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
    void ClaimStagedPages(int iModule);

    std::string VersionReply() const;
    std::string BootRecord() const;
    void Reply(const std::string& strReply, std::string& strReplies);
    bool DropThisOne();
    bool LoseEndOf(int iModule);
    void CorruptOnWire(std::string& strData);
    void Log(const std::string& strCommand) { m_astrCommands.push_back(strCommand); }
    bool Chance(double dRate);
    void NoteSubBlock(unsigned& uMask, int iSubBlock);
    int ExtraWrites() const;
    void NextUnit();

    CSimVersions m_Versions;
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
};

#endif

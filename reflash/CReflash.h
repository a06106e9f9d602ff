#ifndef VANTORIX_REFLASH_CREFLASH_H
#define VANTORIX_REFLASH_CREFLASH_H

#include "reflash/flash_data.h"

#include <string>

class CPort;
class COperatorView;

// Engine states: values as the unit's protocol documents them.
const int comport_state_Idle = 0;
const int comport_state_End = 1;
const int comport_state_Reboot = 2;
const int comport_state_Block_init = 15;
const int comport_state_Block_Blk_SubBlock_cmd = 23;
const int comport_state_Block_Blk_SubBlock_snd = 24;
const int comport_state_Block_Blk_ChkSum = 25;
const int comport_state_Block_Blk_Flash = 26;
const int comport_state_Block_Blk_Start = 27;
const int comport_state_Block_LSS_Blk_Block = 28;
const int comport_state_Block_LSS_Blk_SubBlock_snd = 29;
const int comport_state_Block_LSS_Blk_ChkSum = 30;
const int comport_state_Block_LSS_Blk_Flash = 31;
const int comport_state_Block_LSS_Blk_SubBlock_Test_snd = 32;

const int SUB_BLOCK_SIZE = 256;
const int SUB_BLOCKS_PER_BLOCK = IMAGE_BLOCK_SIZE / SUB_BLOCK_SIZE;   // 16
const int REPLY_BUFFER_SIZE = 16;

// Progress weights of the parts: the Handset's application area counts 124
// blocks and its boot area 4.
const unsigned short WEIGHT_HANDSET = 128;
const unsigned short WEIGHT_HANDSET_APP = 124;
const unsigned short WEIGHT_HANDSET_BOOT = 4;
const unsigned short WEIGHT_LSS = 60;
const unsigned short WEIGHT_SENSOR = 9;

// The reflash protocol: the firmware image, the unit's command set and the
// block transfer engine. Every call comes from one step of the step timer and
// never waits for the unit; time-outs are measured on the monotonic clock
// (CClock) from the last command sent, whatever the step rate.
class CReflash
{
public:
    CReflash();
    virtual ~CReflash();

    void ResetProgress();
    void AddHandsetShare();
    void AddLssShare();
    void AddSensorShare();
    void GetLinkTestCounts(int* piGood, int* piBad) const;

    void RequestVersion(CPort& port, COperatorView* pOutput);
    void StartLinkTest(CPort& port, COperatorView* pOutput);
    void SendTestPattern(CPort& port, COperatorView* pOutput, unsigned short usLength);
    void StartSensorModule(CPort& port, COperatorView* pOutput);
    void StartLssModule(CPort& port, COperatorView* pOutput);

    // Rebuilds the image from module iModule's Intel HEX file, the lSize
    // bytes at pucText as downloaded (none: an empty image); false when the
    // file must not be written (GetImage().DescribeProblem()).
    bool LoadImage(int iModule, const unsigned char* pucText, long lSize);

    // One step of the transfer: true in the step that finishes the image (or
    // in which waiting for the unit's restart runs out); *pbLinkUp is cleared
    // when the line channel reports the link lost.
    bool TransferStep(CPort& port, COperatorView* pOutput, bool* pbLinkUp);

    int GetEngineState() const { return m_iEngineState; }
    // How far the update of all parts to be programmed has come, in the
    // progress weights' units: what is written so far and the whole.
    void GetProgressUnits(double* pdDone, double* pdTotal) const;
    // Milliseconds until the reply the engine waits for can have arrived at
    // the earliest: the bytes sent and the reply's own bytes at the wire's
    // speed; 0 when it may be there now or nothing is awaited. The module
    // programming steps take their next step no sooner.
    int GetReplyWaitMs() const;
    // Blocks the unit has confirmed in the current transfer (or area).
    int GetBlocksDone() const { return m_usBlocksDone; }
    // Bytes received that matched no reply (noise in front of a reply, or
    // trailing bytes behind one) and were dropped.
    int GetDroppedBytes() const { return m_iDroppedBytes; }
    flash_data& GetImage() { return m_Image; }

private:
    void SendSubBlock(CPort& port, COperatorView* pOutput);
    int CountBlocks(bool bSkip) const;
    bool NextHandsetBlock(CPort& port, COperatorView* pOutput);
    bool NextModuleBlock(CPort& port, COperatorView* pOutput);
    // Progress, then the first flagged block after iAfter (with the skip rule
    // when bSkip), or the module's end command when none is left.
    bool ModuleBlock(CPort& port, COperatorView* pOutput, int iAfter, bool bSkip);
    void AnnounceHandsetSubBlock(CPort& port);
    void ResendModuleSubBlock(CPort& port, COperatorView* pOutput);
    void SendTestPacket(CPort& port, COperatorView* pOutput);
    void LogChecksum(COperatorView* pOutput, unsigned long ulSum);

    // Handlers of the waiting states; each may move the engine on.
    bool StepReboot(CPort& port, COperatorView* pOutput, bool* pbLinkUp);
    bool StepBlockInit(CPort& port, COperatorView* pOutput, bool* pbLinkUp);
    bool StepBlkStart(CPort& port, COperatorView* pOutput);
    bool StepBlkSubBlockCmd(CPort& port, COperatorView* pOutput, bool* pbLinkUp);
    bool StepBlkSubBlockSnd(CPort& port, COperatorView* pOutput, bool* pbLinkUp);
    bool StepBlkChkSum(CPort& port, COperatorView* pOutput, bool* pbLinkUp);
    bool StepBlkFlash(CPort& port, COperatorView* pOutput, bool* pbLinkUp);
    bool StepTestSnd(CPort& port, COperatorView* pOutput, bool* pbLinkUp);
    bool StepLssSubBlockSnd(CPort& port, COperatorView* pOutput, bool* pbLinkUp);
    bool StepLssChkSum(CPort& port, COperatorView* pOutput, bool* pbLinkUp);
    bool StepLssBlock(CPort& port, COperatorView* pOutput, bool* pbLinkUp);
    bool StepLssFlash(CPort& port, COperatorView* pOutput, bool* pbLinkUp);

    // Collects input; false (and the link flag cleared) when the link is lost.
    bool Collect(CPort& port, bool* pbLinkUp);
    // Drops bytes in front of a reply until it starts with cFirst; true when
    // a whole reply of iLength bytes starting with it is waiting.
    bool ReplyWaiting(CPort& port, int iLength, const char* pcFirst);
    // Takes iLength bytes into m_aucReply, drops the rest and logs the reply.
    void TakeReply(CPort& port, COperatorView* pOutput, int iLength);
    std::string Reply() const;

    void Send(CPort& port, const std::string& strCommand);
    // True once more than llMs have passed since the last command was sent.
    bool TimedOut(long long llMs) const;
    static long long WireMs(long long llBytes);
    // A reply has arrived: the line is free of what was sent before it.
    void LineFree();
    void SendProgress(CPort& port, COperatorView* pOutput, const char* pcPrefix);
    // Progress units written so far, never above the total.
    double ProgressDone() const;
    // The current area is written: its weight joins the finished areas'.
    void FinishArea();
    // The next block of the current range that the module's block map sends.
    int NextBlock(int iAfter, bool bSkip) const;
    int PageNumber() const;
    unsigned long BlockChecksum() const;
    std::string TwoDigits(int iValue) const;
    bool IsSensorRange() const;

    unsigned char m_aucWork[IMAGE_BLOCK_SIZE];
    unsigned char m_aucReply[REPLY_BUFFER_SIZE];
    long long m_llSentMs;  // when the last command went out: the time-outs count from it
    long long m_llLineFreeMs;  // when the last byte sent has left at the wire's speed
    int m_iFirstBlock;
    int m_iLastBlock;
    int m_iSubBlock;
    unsigned char m_ucSubBlockSum;
    int m_iTestGood;
    int m_iTestBad;
    int m_iBlock;
    unsigned short m_usWeight;
    unsigned short m_usBlockCount;
    unsigned short m_usBlocksDone;
    unsigned short m_usProgressBase;
    unsigned short m_usProgressTotal;
    int m_iEngineState;
    int m_iModule;   // the module being written: its block map (CBlockMap)
    flash_data m_Image;
    int m_iDroppedBytes;
};

#endif

#include "reflash/CReflash.h"

#include "link/CClock.h"
#include "link/CPort.h"
#include "output/COperatorView.h"
#include "reflash/CBlockMap.h"
#include "reflash/CTextLines.h"
#include "reflash/HexDigits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
// Time-outs from the last command sent, in milliseconds on the monotonic
// clock, so that they hold however often TransferStep is called: the lengths
// of 9, 29 and 49 steps of 100 ms. A time-out fires once it is exceeded, at
// the tenth (30th, 50th) step of 100 ms, as it did when steps were counted.
const long long REPLY_TIMEOUT_MS = 900;     // every waiting state but these two
const long long FLASH_TIMEOUT_MS = 2900;    // a module page takes longer to program
// Has to stay the longest of the three: TransferStep applies it whatever the state, so a shorter
// value would end a wait before its handler had the chance to resend.
const long long REBOOT_TIMEOUT_MS = 4900;   // waiting for a module's answer after its end command

// 9600 baud, ten bits a byte.
const long long WIRE_BYTES_PER_SECOND = 960;

// Reply lengths, in bytes.
const int VERSION_REPLY_LENGTH = 10;         // "B"/"A" + 8 digits + "\n"
// The version reply without its line feed, so that the text about the code to reflash follows on
// the same log line.
const int VERSION_LOG_LENGTH = 9;
const int HANDSET_ACK_LENGTH = 4;            // "OK" n "\n"
const int HANDSET_SUM_LENGTH = 5;            // "OK" cc "\n"
const int HANDSET_BLOCK_SUM_LENGTH = 11;     // "OK" xxxxxxxx "\n"
const int HANDSET_FLASH_ASK_LENGTH = 7;      // "OK" aaaa "\n"
// The shorter of the two answers possible while flashing; StepBlkFlash looks at the third byte to
// tell it from the 7-byte question.
const int HANDSET_FLASH_DONE_LENGTH = 3;     // "OK\n"
const int MODULE_SUM_LENGTH = 7;             // "OK" n cc "\r\n"
const int MODULE_BLOCK_SUM_LENGTH = 12;      // "OK" xxxxxxxx "\r\n"
const int MODULE_PAGE_LENGTH = 8;            // "OK" ?? pp "\r\n"
const int TEST_REPLY_LENGTH = 9;             // "OK" n ee ?? "\r\n"

const int HANDSET_APP_FIRST = 0;
const int HANDSET_APP_LAST = 123;
const int HANDSET_BOOT_FIRST = 124;
const int HANDSET_BOOT_LAST = 127;

// Lies outside the block numbers, so it cannot be mistaken for one when the Handset's four address
// digits are compared.
const unsigned short FLASH_ADDRESS_CANCELLED = 0xFFFF;

// Handset commands.
const char* const CMD_VERSION = "#VERNOA\n";
const char* const CMD_HANDSET_PROGRESS = "#PC";
const char* const CMD_HANDSET_SUB_BLOCK = "#FB";
const char* const CMD_HANDSET_CHECKSUM = "#FCHK\n";
// The two zeros are the high byte of a four-digit address: block 10 goes out as 000A. The cancel
// command fills all four digits with F.
const char* const CMD_HANDSET_FLASH = "#FL00";
const char* const CMD_HANDSET_CANCEL = "#FLFFFF\n";
const char* const CMD_HANDSET_END = "#FEND\n";
// Module commands.
const char* const CMD_MODULE_PROGRESS = "**#P";
// Sent without a line feed, unlike the Handset's: one sub-block digit and then the raw data follow
// directly.
const char* const CMD_MODULE_SUB_BLOCK = "**#FB";
const char* const CMD_MODULE_CHECKSUM = "**#FC";
const char* const CMD_MODULE_TRANSFER = "**#FT00";
const char* const CMD_MODULE_FLASH = "**#FL00";
const char* const CMD_SENSOR_END = "**L";
const char* const CMD_LSS_END = "**B";
const char* const CMD_TEST_PACKET = "**#FS";

// The order in which one TransferStep offers itself to the states.
const int HANDLER_ORDER[] = {
    comport_state_Reboot,
    comport_state_Block_init,
    comport_state_Block_Blk_Start,
    comport_state_Block_Blk_SubBlock_cmd,
    comport_state_Block_Blk_SubBlock_snd,
    comport_state_Block_LSS_Blk_SubBlock_Test_snd,
    comport_state_Block_LSS_Blk_SubBlock_snd,
    comport_state_Block_Blk_ChkSum,
    comport_state_Block_LSS_Blk_ChkSum,
    comport_state_Block_Blk_Flash,
    comport_state_Block_LSS_Blk_Block,
    comport_state_Block_LSS_Blk_Flash,
};

// A null view is allowed here and in ShowProgress, so a transfer can run without any display.
void Log(COperatorView* pOutput, const std::string& strText)
{
    if (pOutput)
        pOutput->AppendLog(strText);
}

void ShowProgress(COperatorView* pOutput, int iPercent)
{
    if (pOutput)
        pOutput->SetProgress(iPercent);
}
}

CReflash::CReflash()
    : m_llSentMs(0), m_llLineFreeMs(0), m_iFirstBlock(0), m_iLastBlock(HANDSET_APP_LAST), m_iSubBlock(0), m_ucSubBlockSum(0),
      m_iTestGood(0), m_iTestBad(0), m_iBlock(0), m_usWeight(0), m_usBlockCount(0), m_usBlocksDone(0),
      m_usProgressBase(0), m_usProgressTotal(0), m_iEngineState(comport_state_Idle), m_iModule(IMAGE_MODULE_HANDSET), m_iDroppedBytes(0)
{
    for (int i = 0; i < IMAGE_BLOCK_SIZE; ++i)
        m_aucWork[i] = static_cast<unsigned char>(i);
    std::memset(m_aucReply, 0, sizeof(m_aucReply));
}

CReflash::~CReflash()
{
}

void CReflash::ResetProgress()
{
    // Starts a new plan. While the total is still 0, ProgressDone is capped at 0 and the unit is
    // told 0 percent.
    m_usProgressBase = 0;
    m_usProgressTotal = 0;
}

void CReflash::AddHandsetShare()
{
    // Planned as one share, but spent in two passes: StepBlockInit gives the App and the Boot
    // range a weight each. The two have to add up to this one, or the overall figure would not
    // come out at the end of both passes.
    m_usProgressTotal += WEIGHT_HANDSET;
}

void CReflash::AddLssShare()
{
    m_usProgressTotal += WEIGHT_LSS;
}

void CReflash::AddSensorShare()
{
    m_usProgressTotal += WEIGHT_SENSOR;
}

// Either pointer may be null. Packets that got no usable answer before the time-out appear in
// neither count; a packet is counted when its reply has been judged.
void CReflash::GetLinkTestCounts(int* piGood, int* piBad) const
{
    if (piGood)
        *piGood = m_iTestGood;
    if (piBad)
        *piBad = m_iTestBad;
}

bool CReflash::LoadImage(int iModule, const unsigned char* pucText, long lSize)
{
    CTextLines lines(pucText, lSize);
    // The lambda holds a reference to the local reader, so it may be called during Load but must
    // not be kept beyond it.
    return m_Image.Load(iModule, [&lines]() { return lines.ReadLine(); });
}

void CReflash::RequestVersion(CPort& port, COperatorView* pOutput)
{
    Log(pOutput, "Start VR >>>\n");
    Log(pOutput, "Req Version ");
    Send(port, CMD_VERSION);
    m_iModule = IMAGE_MODULE_HANDSET;
    m_iEngineState = comport_state_Block_init;
}

void CReflash::StartLinkTest(CPort& port, COperatorView* pOutput)
{
    Log(pOutput, "Start Test >>>\n");
    m_iTestGood = 0;
    m_iTestBad = 0;
    m_llSentMs = CClock::NowMs();
    const std::string strFirst = std::string(CMD_TEST_PACKET) + "0";
    Send(port, strFirst);
    Log(pOutput, strFirst);
    // Must come before the pattern is sent, since SendTestPattern derives its bytes from this
    // number.
    m_iSubBlock = 0;
    SendTestPattern(port, pOutput, SUB_BLOCK_SIZE);
    m_iEngineState = comport_state_Block_LSS_Blk_SubBlock_Test_snd;
}

// Sends bytes counting up from the sub-block number, so consecutive packets differ. With
// m_iSubBlock 1 and a length of 4 the bytes are 1, 2, 3, 4 and their XOR is 4. A length above
// SUB_BLOCK_SIZE is cut down to it.
void CReflash::SendTestPattern(CPort& port, COperatorView* pOutput, unsigned short usLength)
{
    if (usLength > SUB_BLOCK_SIZE)
        usLength = SUB_BLOCK_SIZE;
    std::string strPattern(usLength, '\0');
    unsigned char ucSum = 0;
    for (unsigned short i = 0; i < usLength; ++i)
    {
        const unsigned char uc = static_cast<unsigned char>(m_iSubBlock + i);
        strPattern[i] = static_cast<char>(uc);
        ucSum ^= uc;
    }
    m_ucSubBlockSum = ucSum;
    Send(port, strPattern);
    Log(pOutput, "Test -> ");
}

void CReflash::StartSensorModule(CPort& port, COperatorView* pOutput)
{
    Log(pOutput, "Start SM >>>\n");
    m_iModule = IMAGE_MODULE_SENSOR;
    m_iFirstBlock = 0;
    m_iLastBlock = CBlockMap::Of(m_iModule).GetLastBlock();
    m_iBlock = -1;
    m_usBlockCount = static_cast<unsigned short>(CountBlocks(true));
    m_usWeight = WEIGHT_SENSOR;
    m_usBlocksDone = 0;
    NextModuleBlock(port, pOutput);
    ShowProgress(pOutput, 0);
    m_llSentMs = CClock::NowMs();
}

void CReflash::StartLssModule(CPort& port, COperatorView* pOutput)
{
    Log(pOutput, "Start LSS >>>\n");
    m_iModule = IMAGE_MODULE_LSS;
    m_iFirstBlock = 0;
    m_iLastBlock = CBlockMap::Of(m_iModule).GetLastBlock();
    m_iBlock = -1;
    m_usBlockCount = static_cast<unsigned short>(CountBlocks(true));
    m_usWeight = WEIGHT_LSS;
    m_usBlocksDone = 0;
    NextModuleBlock(port, pOutput);
    ShowProgress(pOutput, 0);
    m_llSentMs = CClock::NowMs();
}

// To be called repeatedly while a transfer runs. True means that an area's end command has gone
// out, or that the last wait ran out; it does not mean the engine is idle, since after an end
// command it is still waiting in the Reboot state. An answer to that command ends the wait with
// false.
bool CReflash::TransferStep(CPort& port, COperatorView* pOutput, bool* pbLinkUp)
{
    if (m_iEngineState == comport_state_Idle)
        return false;

    // Checked up front, because a state missing from HANDLER_ORDER would match no handler below
    // and stay as it is.
    bool bKnown = false;
    for (int iState : HANDLER_ORDER)
        bKnown = bKnown || iState == m_iEngineState;
    if (!bKnown)
    {
        // Never reached through the protocol; say so rather than hang silently.
        char acText[64];
        std::snprintf(acText, sizeof(acText), "Unhandled engine state: %d\n", m_iEngineState);
        Log(pOutput, acText);
        m_iEngineState = comport_state_Idle;
        return false;
    }

    bool bFinished = false;
    // A handler that moves the engine on lets the later ones see the new state
    // in this same call: one call may send the progress, the first announcement
    // and already look for its answer.
    for (int iState : HANDLER_ORDER)
    {
        // The order limits how far one call can go. A version reply can lead through Blk_Start to
        // the wait for the first acknowledgement, but a step back, such as from sub-block data to
        // the next announcement, waits for the next call. Reboot stands first, so an end command
        // sent in this call is not followed by a read in the same call.
        if (m_iEngineState != iState)
            continue;
        bool bResult = false;
        switch (iState)
        {
        case comport_state_Reboot: bResult = StepReboot(port, pOutput, pbLinkUp); break;
        case comport_state_Block_init: bResult = StepBlockInit(port, pOutput, pbLinkUp); break;
        case comport_state_Block_Blk_Start: bResult = StepBlkStart(port, pOutput); break;
        case comport_state_Block_Blk_SubBlock_cmd: bResult = StepBlkSubBlockCmd(port, pOutput, pbLinkUp); break;
        case comport_state_Block_Blk_SubBlock_snd: bResult = StepBlkSubBlockSnd(port, pOutput, pbLinkUp); break;
        case comport_state_Block_LSS_Blk_SubBlock_Test_snd: bResult = StepTestSnd(port, pOutput, pbLinkUp); break;
        case comport_state_Block_LSS_Blk_SubBlock_snd: bResult = StepLssSubBlockSnd(port, pOutput, pbLinkUp); break;
        case comport_state_Block_Blk_ChkSum: bResult = StepBlkChkSum(port, pOutput, pbLinkUp); break;
        case comport_state_Block_LSS_Blk_ChkSum: bResult = StepLssChkSum(port, pOutput, pbLinkUp); break;
        case comport_state_Block_Blk_Flash: bResult = StepBlkFlash(port, pOutput, pbLinkUp); break;
        case comport_state_Block_LSS_Blk_Block: bResult = StepLssBlock(port, pOutput, pbLinkUp); break;
        case comport_state_Block_LSS_Blk_Flash: bResult = StepLssFlash(port, pOutput, pbLinkUp); break;
        default: break;
        }
        // Gathered rather than returned at once, so that handlers later in the order still get
        // their turn.
        bFinished = bFinished || bResult;
    }

    // Every waiting state resends long before this; only the wait for a
    // module's answer after its end command gets here.
    if (TimedOut(REBOOT_TIMEOUT_MS))
    {
        Log(pOutput, "*TIMEOUT*\n");
        m_llSentMs = CClock::NowMs();
        m_iEngineState = comport_state_Idle;
        return true;
    }
    return bFinished;
}

// ---------------------------------------------------------------- replies

bool CReflash::Collect(CPort& port, bool* pbLinkUp)
{
    // Brings received bytes in before the handler looks at them.
    if (port.Poll())
        return true;
    // The flag is only ever cleared, here and in StepReboot; the caller has to set it to true
    // beforehand to be able to read it.
    if (pbLinkUp)
        *pbLinkUp = false;
    // Handlers return at once on this, ahead of their own time-out check, so nothing is resent
    // through a failing port. If that lasts, the REBOOT_TIMEOUT_MS check in TransferStep ends the
    // transfer.
    return false;
}

// Tells whether iLength bytes are there and the first is one of the letters in pcFirst. It judges
// nothing else: the handler still checks the rest of the reply after taking it.
bool CReflash::ReplyWaiting(CPort& port, int iLength, const char* pcFirst)
{
    if (port.GetRxLength() < iLength)
        return false;
    // The NUL is excluded by hand because strchr also finds the terminator of pcFirst, which would
    // let a zero byte pass as a start.
    const auto IsStart = [pcFirst](char c) { return c != '\0' && std::strchr(pcFirst, c) != nullptr; };
    if (IsStart(port.PeekRx(0)))
        return true;
    // Noise in front of a reply: drop it byte by byte; the reply is taken on a
    // later step, once it is complete.
    while (port.GetRxLength() >= iLength && !IsStart(port.PeekRx(0)))
    {
        // With iLength 4 and the bytes x O K 3 and a line feed, the x is dropped, four bytes are
        // left and the next step accepts them. Dropping also stops once fewer than iLength bytes
        // are left, even if noise is still in front.
        port.TakeRx(nullptr, 1);
        ++m_iDroppedBytes;
    }
    return false;
}

// Needs a true result from ReplyWaiting for the same length, and a length no greater than the
// reply buffer.
void CReflash::TakeReply(CPort& port, COperatorView* pOutput, int iLength)
{
    LineFree();
    // Clears what a longer, earlier reply left behind, since Reply reads up to the first zero
    // byte.
    std::memset(m_aucReply, 0, sizeof(m_aucReply));
    port.TakeRx(reinterpret_cast<char*>(m_aucReply), static_cast<unsigned short>(iLength));
    // Every reply ends with a line feed. Bytes that do not end there are no
    // answer to this state: a late reply to the command before the resend has
    // run into the answer, which may follow it, so what follows is kept and
    // searched on the next step. After a reply, whatever followed it belongs
    // to no command that is still open.
    if (m_aucReply[iLength - 1] == '\n')
    {
        // Has to be read before ClearRx empties the buffer, or the discarded bytes would not be
        // counted.
        m_iDroppedBytes += port.GetRxLength();
        port.ClearRx();
    }
    Log(pOutput, Reply());
}

// Text of the last reply up to its first zero byte. The bound on the buffer matters when
// StepReboot has filled it completely and no zero is left.
std::string CReflash::Reply() const
{
    size_t uLength = 0;
    while (uLength < sizeof(m_aucReply) && m_aucReply[uLength] != 0)
        ++uLength;
    return std::string(reinterpret_cast<const char*>(m_aucReply), uLength);
}

// ---------------------------------------------------------------- sending

void CReflash::Send(CPort& port, const std::string& strCommand)
{
    // Taken before the write, which may block. The new bytes queue behind those still on the wire:
    // 48 bytes written at 1000 while the line is busy until 1020 take 50 ms and leave it free at
    // 1070.
    const long long llBefore = CClock::NowMs();
    port.Send(strCommand);
    // Every time-out counts from the last command sent.
    m_llSentMs = CClock::NowMs();
    // The bytes leave one after the other at the wire's speed, from the write
    // on (a write that waits for them ends about when the last one has left).
    m_llLineFreeMs = std::max(llBefore, m_llLineFreeMs) + WireMs(static_cast<long long>(strCommand.size()));
}

void CReflash::LineFree()
{
    // The unit answers only what it has received: whatever was sent before
    // has left by now.
    m_llLineFreeMs = std::min(m_llLineFreeMs, CClock::NowMs());
}

long long CReflash::WireMs(long long llBytes)
{
    // Multiplied first because the division truncates: 10 bytes give 10000 / 960 = 10 ms, whereas
    // 10 / 960 would give 0.
    return llBytes * 1000 / WIRE_BYTES_PER_SECOND;
}

// Estimates how long the caller can wait before the awaited reply could be complete. The result is
// 0 when it may be there already, or when the state expects no reply of a known length, as in
// Reboot.
int CReflash::GetReplyWaitMs() const
{
    int iLength = 0;
    switch (m_iEngineState)
    {
    case comport_state_Block_init: iLength = VERSION_REPLY_LENGTH; break;
    case comport_state_Block_Blk_SubBlock_cmd: iLength = HANDSET_ACK_LENGTH; break;
    case comport_state_Block_Blk_SubBlock_snd: iLength = HANDSET_SUM_LENGTH; break;
    case comport_state_Block_Blk_ChkSum: iLength = HANDSET_BLOCK_SUM_LENGTH; break;
    case comport_state_Block_Blk_Flash: iLength = HANDSET_FLASH_DONE_LENGTH; break;
    case comport_state_Block_LSS_Blk_SubBlock_snd: iLength = MODULE_SUM_LENGTH; break;
    case comport_state_Block_LSS_Blk_ChkSum: iLength = MODULE_BLOCK_SUM_LENGTH; break;
    case comport_state_Block_LSS_Blk_Block: iLength = MODULE_PAGE_LENGTH; break;
    case comport_state_Block_LSS_Blk_Flash: iLength = MODULE_PAGE_LENGTH; break;
    case comport_state_Block_LSS_Blk_SubBlock_Test_snd: iLength = TEST_REPLY_LENGTH; break;
    default: return 0;
    }
    // If the line is free at 1050, the reply has 4 bytes (4 ms) and it is now 1040, 14 ms remain.
    // The cap on the next line keeps a long backlog from making the caller wait past the usual
    // reply time-out.
    const long long llWait = m_llLineFreeMs + WireMs(iLength) - CClock::NowMs();
    return llWait > 0 ? static_cast<int>(std::min(llWait, static_cast<long long>(REPLY_TIMEOUT_MS))) : 0;
}

bool CReflash::TimedOut(long long llMs) const
{
    return CClock::NowMs() - m_llSentMs > llMs;
}

std::string CReflash::TwoDigits(int iValue) const
{
    // Passes the whole value for the second digit, so it relies on HexDigit using just the low
    // four bits: 125 has to come out as 7D.
    return std::string(1, HexDigit(iValue >> 4)) + HexDigit(iValue);
}

void CReflash::GetProgressUnits(double* pdDone, double* pdTotal) const
{
    *pdDone = ProgressDone();
    *pdTotal = m_usProgressTotal;
}

double CReflash::ProgressDone() const
{
    // An area's share moves into the base when its end command goes out
    // (FinishArea), so a finished area is never counted twice; the bound
    // holds even when a part is written again without a new plan.
    double dArea = 0.0;
    // The test avoids a division by zero before an area has been started. With 5 of 20 blocks done
    // and a weight of 40, the area adds 10 units.
    if (m_usBlockCount > 0)
        dArea = std::min(1.0, static_cast<double>(m_usBlocksDone) / m_usBlockCount) * m_usWeight;
    return std::min(static_cast<double>(m_usProgressTotal), m_usProgressBase + dArea);
}

void CReflash::FinishArea()
{
    // The weight moves to the base and is then zeroed, so the current area's part in ProgressDone
    // drops to 0 as the base grows by the same amount.
    m_usProgressBase = static_cast<unsigned short>(m_usProgressBase + m_usWeight);
    m_usWeight = 0;
}

// Reports two different figures: the unit gets the progress over all planned areas, the operator's
// view that of the current area alone.
void CReflash::SendProgress(CPort& port, COperatorView* pOutput, const char* pcPrefix)
{
    int iPercent = 0;
    if (m_usProgressTotal > 0 && m_usBlockCount > 0)
        iPercent = static_cast<int>(std::lround(ProgressDone() * 100.0 / m_usProgressTotal));
    // The percentage travels as two hex digits: 50 percent is sent as 32, and 100 percent as 64.
    Send(port, std::string(pcPrefix) + TwoDigits(iPercent & 0xFF) + "\n");
    ShowProgress(pOutput, m_usBlockCount > 0 ? m_usBlocksDone * 100 / m_usBlockCount : 0);
}

void CReflash::SendSubBlock(CPort& port, COperatorView* pOutput)
{
    // m_iSubBlock must be below SUB_BLOCKS_PER_BLOCK here, or the pointer would run past the
    // working copy. The handlers reset it to 0 after the last sub-block.
    const unsigned char* puc = m_aucWork + m_iSubBlock * SUB_BLOCK_SIZE;
    unsigned char ucSum = 0;
    for (int i = 0; i < SUB_BLOCK_SIZE; ++i)
        ucSum ^= puc[i];
    // Kept for the handler that reads the reply, which compares it with the sum the unit returns.
    m_ucSubBlockSum = ucSum;
    // The length is given explicitly because image data may contain zero bytes, at which a plain C
    // string would end.
    Send(port, std::string(reinterpret_cast<const char*>(puc), SUB_BLOCK_SIZE));
    Log(pOutput, "Data -> ");
}

// XOR of the block's little-endian 32-bit words: the bytes 01 00 00 00 and 03 00 00 00 give 2. It
// reads m_aucWork, so that copy has to stay unchanged from the first sub-block until the unit's
// sum has been compared. The block size must be a multiple of 4.
unsigned long CReflash::BlockChecksum() const
{
    unsigned long ulSum = 0;
    for (int i = 0; i < IMAGE_BLOCK_SIZE; i += 4)
        ulSum ^= static_cast<unsigned long>(m_aucWork[i]) | static_cast<unsigned long>(m_aucWork[i + 1]) << 8
                 | static_cast<unsigned long>(m_aucWork[i + 2]) << 16 | static_cast<unsigned long>(m_aucWork[i + 3]) << 24;
    return ulSum;
}

// ---------------------------------------------------------------- blocks

bool CReflash::IsSensorRange() const
{
    return m_iModule == IMAGE_MODULE_SENSOR;
}

int CReflash::NextBlock(int iAfter, bool bSkip) const
{
    const CBlockMap& map = CBlockMap::Of(m_iModule);
    int i = map.NextBlock(m_Image.m_aiHasData, iAfter, m_iLastBlock, bSkip);
    // A block without a page of its own would overwrite another block's page:
    // never sent (the loader refuses a file that holds one, so only an image
    // made some other way can).
    while (i >= 0 && map.PageOfBlock(i) < 0)
        i = map.NextBlock(m_Image.m_aiHasData, i, m_iLastBlock, false);
    return i;
}

int CReflash::CountBlocks(bool bSkip) const
{
    // The first block is counted without a look at its data flag, so the result is at least 1.
    // Data in blocks 0, 1 and 5 gives 3.
    int iCount = 1;
    for (int i = NextBlock(m_iFirstBlock, bSkip); i >= 0; i = NextBlock(i, bSkip))
        ++iCount;
    return iCount;
}

int CReflash::PageNumber() const
{
    return CBlockMap::Of(m_iModule).PageOfBlock(m_iBlock);
}

// Moves to the next Handset block with data and leaves its sending to StepBlkStart, or ends the
// pass when there is none. Returns true just in the second case.
bool CReflash::NextHandsetBlock(CPort& port, COperatorView* pOutput)
{
    const int iNext = NextBlock(m_iBlock, false);
    if (iNext >= 0)
    {
        m_iBlock = iNext;
        SendProgress(port, pOutput, CMD_HANDSET_PROGRESS);
        m_iEngineState = comport_state_Block_Blk_Start;
        return false;
    }
    m_iEngineState = comport_state_Idle;
    m_iBlock = 0;
    // The End state set next is passed through within this method; Reboot is what TransferStep
    // gets to see.
    FinishArea();
    m_iEngineState = comport_state_End;
    Send(port, CMD_HANDSET_END);
    m_iEngineState = comport_state_Reboot;
    Log(pOutput, "Rebooting Handset\n");
    ShowProgress(pOutput, 100);
    return true;
}

bool CReflash::NextModuleBlock(CPort& port, COperatorView* pOutput)
{
    return ModuleBlock(port, pOutput, m_iBlock, true);
}

// Sends the next block with data after iAfter, or the end command if there is none. bSkip is false
// when a block is repeated: to repeat Sensor Module block 8 the search starts after 7, and with
// the skip it would land on block 20.
bool CReflash::ModuleBlock(CPort& port, COperatorView* pOutput, int iAfter, bool bSkip)
{
    // Sent even when no block is left, so the module gets a last progress figure before its end
    // command.
    SendProgress(port, pOutput, CMD_MODULE_PROGRESS);
    const int iNext = NextBlock(iAfter, bSkip);
    if (iNext >= 0)
    {
        m_iBlock = iNext;
        const std::string strAnnounce = std::string(CMD_MODULE_SUB_BLOCK) + "0";
        Send(port, strAnnounce);
        Log(pOutput, strAnnounce);
        // Repeats of a sub-block are taken from this copy, and so is the checksum of the whole
        // block.
        std::memcpy(m_aucWork, m_Image.m_aaucBlock[m_iBlock], IMAGE_BLOCK_SIZE);
        m_iSubBlock = 0;
        // The module takes the data right behind its announcement.
        SendSubBlock(port, pOutput);
        m_iEngineState = comport_state_Block_LSS_Blk_SubBlock_snd;
        return false;
    }
    m_iEngineState = comport_state_Idle;
    m_iBlock = 0;
    // Relies on the range still being the one set at the start, since it selects which end command
    // goes out.
    if (IsSensorRange())
    {
        Send(port, CMD_SENSOR_END);
        Log(pOutput, "Sending SM reflash\n");
    }
    else
    {
        Send(port, CMD_LSS_END);
        Log(pOutput, "Rebooting Main Unit\n");
    }
    FinishArea();
    m_iEngineState = comport_state_Reboot;
    return true;
}

// ---------------------------------------------------------------- both paths

bool CReflash::StepReboot(CPort& port, COperatorView* pOutput, bool* pbLinkUp)
{
    std::memset(m_aucReply, 0, sizeof(m_aucReply));
    // Reads directly instead of going through Collect and ReplyWaiting, as any byte at all counts
    // as the answer and its length is not known beforehand.
    const int iRead = port.Read(reinterpret_cast<char*>(m_aucReply), sizeof(m_aucReply));
    if (iRead > 0)
    {
        m_iEngineState = comport_state_Idle;
        // Restarts the clock because TransferStep checks its long time-out right after the
        // handlers: an answer picked up late would otherwise be reported as a time-out.
        m_llSentMs = CClock::NowMs();
        Log(pOutput, Reply());
    }
    else if (iRead < 0 && pbLinkUp)
        *pbLinkUp = false;
    // The area was already reported as finished when its end command went out, so the answer is
    // not reported a second time.
    return false;
}

// ---------------------------------------------------------------- Handset path

bool CReflash::StepBlockInit(CPort& port, COperatorView* pOutput, bool* pbLinkUp)
{
    if (!Collect(port, pbLinkUp))
        return false;
    if (ReplyWaiting(port, VERSION_REPLY_LENGTH, "AB"))
    {
        LineFree();
        std::memset(m_aucReply, 0, sizeof(m_aucReply));
        port.TakeRx(reinterpret_cast<char*>(m_aucReply), VERSION_REPLY_LENGTH);
        // Unlike TakeReply, this drops what follows even when the reply does not end in a line
        // feed. The request is then repeated after the time-out.
        m_iDroppedBytes += port.GetRxLength();
        port.ClearRx();
        if (m_aucReply[VERSION_REPLY_LENGTH - 1] == '\n')
        {
            Log(pOutput, Reply().substr(0, VERSION_LOG_LENGTH));
            // ReplyWaiting let just A and B through, so the other branch means A. B leads to
            // blocks 0 to 123, A to blocks 124 to 127.
            if (m_aucReply[0] == 'B')
            {
                m_iFirstBlock = HANDSET_APP_FIRST;
                m_iLastBlock = HANDSET_APP_LAST;
                m_usWeight = WEIGHT_HANDSET_APP;
                Log(pOutput, " - reflash App code\n");
            }
            else
            {
                m_iFirstBlock = HANDSET_BOOT_FIRST;
                m_iLastBlock = HANDSET_BOOT_LAST;
                m_usWeight = WEIGHT_HANDSET_BOOT;
                Log(pOutput, " - reflash Boot code\n");
            }
            // Needs the range chosen above. The skip is off because it belongs to the modules'
            // block layout.
            m_usBlockCount = static_cast<unsigned short>(CountBlocks(false));
            m_usBlocksDone = 0;
            // Gives -1 for the App range and 123 for the Boot range, so the search starts at the
            // first block itself.
            m_iBlock = m_iFirstBlock - 1;
            ShowProgress(pOutput, 0);
            return NextHandsetBlock(port, pOutput);
        }
    }
    if (TimedOut(REPLY_TIMEOUT_MS))
    {
        Log(pOutput, "comport_state_Block_init timeout\n");
        RequestVersion(port, pOutput);
    }
    return false;
}

bool CReflash::StepBlkStart(CPort& port, COperatorView* pOutput)
{
    // Also reached when a whole block is repeated, which then starts again from a fresh copy and
    // sub-block 0.
    std::memcpy(m_aucWork, m_Image.m_aaucBlock[m_iBlock], IMAGE_BLOCK_SIZE);
    m_iSubBlock = 0;
    Send(port, std::string(CMD_HANDSET_SUB_BLOCK) + "0\n");
    Log(pOutput, std::string(CMD_HANDSET_SUB_BLOCK) + "0");
    m_iEngineState = comport_state_Block_Blk_SubBlock_cmd;
    return false;
}

// Used for the next sub-block and for a repeat alike; m_iSubBlock decides which. It returns to the
// waiting state because the Handset gets the data only after it has acknowledged the announcement.
void CReflash::AnnounceHandsetSubBlock(CPort& port)
{
    // The number travels as a single hex digit, so a block cannot have more than 16 sub-blocks.
    Send(port, std::string(CMD_HANDSET_SUB_BLOCK) + HexDigit(m_iSubBlock) + "\n");
    m_iEngineState = comport_state_Block_Blk_SubBlock_cmd;
}

bool CReflash::StepBlkSubBlockCmd(CPort& port, COperatorView* pOutput, bool* pbLinkUp)
{
    if (!Collect(port, pbLinkUp))
        return false;
    if (ReplyWaiting(port, HANDSET_ACK_LENGTH, "O"))
    {
        TakeReply(port, pOutput, HANDSET_ACK_LENGTH);
        if (m_aucReply[1] == 'K' && m_aucReply[3] == '\n')
        {
            // The third byte names the sub-block: OK3 is accepted while m_iSubBlock is 3. Sending
            // data on a late acknowledgement of another one would put it in the wrong place.
            if (ParseHex(Reply(), 2, 1) == m_iSubBlock)
            {
                SendSubBlock(port, pOutput);
                m_iEngineState = comport_state_Block_Blk_SubBlock_snd;
                return false;
            }
            // The unit acknowledged another sub-block: announce the one due.
            Log(pOutput, "sub-block command fail - resending\n");
            AnnounceHandsetSubBlock(port);
            return false;
        }
    }
    // Also the way out for a reply of the right length but the wrong form: it is dropped, and the
    // command is repeated once the time has passed.
    if (TimedOut(REPLY_TIMEOUT_MS))
    {
        Log(pOutput, "comport_state_Block_Blk_SubBlock_cmd timeout - resending\n");
        AnnounceHandsetSubBlock(port);
    }
    return false;
}

bool CReflash::StepBlkSubBlockSnd(CPort& port, COperatorView* pOutput, bool* pbLinkUp)
{
    if (!Collect(port, pbLinkUp))
        return false;
    if (ReplyWaiting(port, HANDSET_SUM_LENGTH, "O"))
    {
        TakeReply(port, pOutput, HANDSET_SUM_LENGTH);
        if (m_aucReply[1] == 'K' && m_aucReply[4] == '\n')
        {
            // Two hex digits follow OK, so OK5A matches a sum of 0x5A. The number moves on only
            // after a match; otherwise the same sub-block is announced again.
            if (ParseHex(Reply(), 2, 2) == m_ucSubBlockSum)
            {
                ++m_iSubBlock;
                if (m_iSubBlock < SUB_BLOCKS_PER_BLOCK)
                {
                    AnnounceHandsetSubBlock(port);
                    return false;
                }
                m_iSubBlock = 0;
                Log(pOutput, CMD_HANDSET_CHECKSUM);
                Send(port, CMD_HANDSET_CHECKSUM);
                m_iEngineState = comport_state_Block_Blk_ChkSum;
                return false;
            }
            Log(pOutput, "sub-block CKSUM fail - resending\n");
            AnnounceHandsetSubBlock(port);
            return false;
        }
    }
    if (TimedOut(REPLY_TIMEOUT_MS))
    {
        Log(pOutput, "comport_state_Block_Blk_SubBlock_snd timeout - resending\n");
        AnnounceHandsetSubBlock(port);
    }
    return false;
}

bool CReflash::StepBlkChkSum(CPort& port, COperatorView* pOutput, bool* pbLinkUp)
{
    if (!Collect(port, pbLinkUp))
        return false;
    if (ReplyWaiting(port, HANDSET_BLOCK_SUM_LENGTH, "O"))
    {
        TakeReply(port, pOutput, HANDSET_BLOCK_SUM_LENGTH);
        if (m_aucReply[1] == 'K' && m_aucReply[10] == '\n')
        {
            const unsigned long ulSum = BlockChecksum();
            LogChecksum(pOutput, ulSum);
            // The step through unsigned int keeps a negative result, from a sum with its top bit
            // set, from being sign-extended where unsigned long has 64 bits.
            if (static_cast<unsigned long>(static_cast<unsigned int>(ParseHex(Reply(), 2, 8))) == ulSum)
            {
                Log(pOutput, " ... OK\n");
                const std::string strFlash = std::string(CMD_HANDSET_FLASH) + TwoDigits(m_iBlock);
                Send(port, strFlash + "\n");
                Log(pOutput, strFlash);
                m_iEngineState = comport_state_Block_Blk_Flash;
                return false;
            }
            // The unit holds a different block: send all of it again.
            Log(pOutput, " ... Fail, Resending\n");
            // Stepping back one makes NextBlock find this same block again, as its data flag is
            // still set. m_usBlocksDone stays as it is, so the progress does not advance.
            --m_iBlock;
            return NextHandsetBlock(port, pOutput);
        }
    }
    if (TimedOut(REPLY_TIMEOUT_MS))
    {
        Log(pOutput, "comport_state_Block_Blk_ChkSum timeout - resending\n");
        // Asks for the sum again without resending data, since the block itself has not been found
        // wrong.
        Send(port, CMD_HANDSET_CHECKSUM);
    }
    return false;
}

bool CReflash::StepBlkFlash(CPort& port, COperatorView* pOutput, bool* pbLinkUp)
{
    if (!Collect(port, pbLinkUp))
        return false;
    const std::string strFlash = std::string(CMD_HANDSET_FLASH) + TwoDigits(m_iBlock) + "\n";
    if (ReplyWaiting(port, HANDSET_FLASH_DONE_LENGTH, "O"))
    {
        // Looks at the third byte before taking anything: a line feed there means the page is
        // done. Any other byte belongs to the longer question, which is left in the buffer until
        // all 7 bytes have arrived.
        if (port.PeekRx(2) == '\n')
        {
            TakeReply(port, pOutput, HANDSET_FLASH_DONE_LENGTH);
            if (m_aucReply[1] == 'K')
            {
                const bool bFinished = NextHandsetBlock(port, pOutput);
                // Counted after the call, so the progress sent inside it does not yet include this
                // block. After the last block FinishArea has zeroed the weight, and the late count
                // adds nothing.
                ++m_usBlocksDone;
                return bFinished;
            }
        }
        else if (port.GetRxLength() >= HANDSET_FLASH_ASK_LENGTH)
        {
            TakeReply(port, pOutput, HANDSET_FLASH_ASK_LENGTH);
            if (m_aucReply[1] == 'K' && m_aucReply[6] == '\n')
            {
                const int iAddress = ParseHex(Reply(), 2, 4);
                // The unit asks to confirm the block (or has cancelled): confirm it.
                if (iAddress == m_iBlock || iAddress == FLASH_ADDRESS_CANCELLED)
                {
                    Send(port, strFlash);
                    return false;
                }
                Log(pOutput, "comport_state_Block_Blk_Flash timeout - address mismatch\n");
                // The state stays the same: if the unit then answers with FFFF, the branch above
                // sends the flash command with the right block.
                Send(port, CMD_HANDSET_CANCEL);
                return false;
            }
        }
    }
    if (TimedOut(REPLY_TIMEOUT_MS))
    {
        Log(pOutput, "comport_state_Block_Blk_Flash timeout - resending\n");
        Send(port, strFlash);
    }
    return false;
}

void CReflash::LogChecksum(COperatorView* pOutput, unsigned long ulSum)
{
    char acText[32];
    std::snprintf(acText, sizeof(acText), "0x%08lX TX Chk", ulSum & 0xFFFFFFFFUL);
    Log(pOutput, acText);
}

// ---------------------------------------------------------------- module path

void CReflash::ResendModuleSubBlock(CPort& port, COperatorView* pOutput)
{
    // Serves for the next sub-block as well as for a repeat. The data follows at once and the
    // state does not change, because a single reply covers both the number and the sum.
    Send(port, std::string(CMD_MODULE_SUB_BLOCK) + HexDigit(m_iSubBlock));
    SendSubBlock(port, pOutput);
}

bool CReflash::StepLssSubBlockSnd(CPort& port, COperatorView* pOutput, bool* pbLinkUp)
{
    if (!Collect(port, pbLinkUp))
        return false;
    if (ReplyWaiting(port, MODULE_SUM_LENGTH, "O"))
    {
        TakeReply(port, pOutput, MODULE_SUM_LENGTH);
        if (m_aucReply[1] == 'K' && m_aucReply[5] == '\r' && m_aucReply[6] == '\n')
        {
            const std::string strReply = Reply();
            // A reply of OK35A names sub-block 3 and the sum 5A. The number is checked first,
            // because the sum of another sub-block says nothing about this one.
            if (ParseHex(strReply, 2, 1) != m_iSubBlock)
            {
                Log(pOutput, "sub-block command fail - resending\n");
                ResendModuleSubBlock(port, pOutput);
                return false;
            }
            if (ParseHex(strReply, 3, 2) != m_ucSubBlockSum)
            {
                Log(pOutput, "sub-block checksum fail - resending\n");
                ResendModuleSubBlock(port, pOutput);
                return false;
            }
            ++m_iSubBlock;
            if (m_iSubBlock < SUB_BLOCKS_PER_BLOCK)
            {
                ResendModuleSubBlock(port, pOutput);
                return false;
            }
            m_iSubBlock = 0;
            Log(pOutput, CMD_MODULE_CHECKSUM);
            Send(port, CMD_MODULE_CHECKSUM);
            m_iEngineState = comport_state_Block_LSS_Blk_ChkSum;
            return false;
        }
    }
    if (TimedOut(REPLY_TIMEOUT_MS))
    {
        Log(pOutput, "comport_state_Block_LSS_Blk_SubBlock_snd timeout\n");
        ResendModuleSubBlock(port, pOutput);
    }
    return false;
}

bool CReflash::StepLssChkSum(CPort& port, COperatorView* pOutput, bool* pbLinkUp)
{
    if (!Collect(port, pbLinkUp))
        return false;
    if (ReplyWaiting(port, MODULE_BLOCK_SUM_LENGTH, "O"))
    {
        TakeReply(port, pOutput, MODULE_BLOCK_SUM_LENGTH);
        if (m_aucReply[1] == 'K' && m_aucReply[10] == '\r' && m_aucReply[11] == '\n')
        {
            const unsigned long ulSum = BlockChecksum();
            LogChecksum(pOutput, ulSum);
            if (static_cast<unsigned long>(static_cast<unsigned int>(ParseHex(Reply(), 2, 8))) == ulSum)
            {
                // From here on the module is addressed by flash page, not by block: Sensor Module
                // block 7 is page 125, sent as 7D.
                const std::string strTransfer = std::string(CMD_MODULE_TRANSFER) + TwoDigits(PageNumber()) + "\n";
                Send(port, strTransfer);
                Log(pOutput, strTransfer);
                m_iEngineState = comport_state_Block_LSS_Blk_Block;
                return false;
            }
            Log(pOutput, " Fail, Resending \n");
            // The same block again, searched without the skip: the skip only
            // follows a block that was written, and this one was not.
            return ModuleBlock(port, pOutput, m_iBlock - 1, false);
        }
    }
    if (TimedOut(REPLY_TIMEOUT_MS))
    {
        // The module's state is unknown: write its whole image again.
        Log(pOutput, "comport_state_Block_LSS_Blk_ChkSum timeout\n");
        // Both starts reset the block, the counts and the state, so nothing of the interrupted
        // block needs to be undone here.
        if (IsSensorRange())
            StartSensorModule(port, pOutput);
        else
            StartLssModule(port, pOutput);
    }
    return false;
}

bool CReflash::StepLssBlock(CPort& port, COperatorView* pOutput, bool* pbLinkUp)
{
    if (!Collect(port, pbLinkUp))
        return false;
    const int iPage = PageNumber();
    const std::string strTransfer = std::string(CMD_MODULE_TRANSFER) + TwoDigits(iPage) + "\n";
    if (ReplyWaiting(port, MODULE_PAGE_LENGTH, "O"))
    {
        TakeReply(port, pOutput, MODULE_PAGE_LENGTH);
        if (m_aucReply[1] == 'K' && m_aucReply[6] == '\r' && m_aucReply[7] == '\n')
        {
            // The page is in the fifth and sixth bytes; the two before them are not looked at.
            // Flashing is ordered only when it is the page just transferred.
            if (ParseHex(Reply(), 4, 2) == iPage)
            {
                Send(port, std::string(CMD_MODULE_FLASH) + TwoDigits(iPage) + "\n");
                m_iEngineState = comport_state_Block_LSS_Blk_Flash;
                return false;
            }
            Log(pOutput, "Fail, Resending\n");
            Send(port, strTransfer);
            return false;
        }
    }
    if (TimedOut(REPLY_TIMEOUT_MS))
    {
        Log(pOutput, "comport_state_Block_LSS_Blk_Block timeout\n");
        Log(pOutput, "Resending\n");
        Send(port, strTransfer);
    }
    return false;
}

bool CReflash::StepLssFlash(CPort& port, COperatorView* pOutput, bool* pbLinkUp)
{
    if (!Collect(port, pbLinkUp))
        return false;
    const int iPage = PageNumber();
    const std::string strFlash = std::string(CMD_MODULE_FLASH) + TwoDigits(iPage) + "\n";
    if (ReplyWaiting(port, MODULE_PAGE_LENGTH, "O"))
    {
        TakeReply(port, pOutput, MODULE_PAGE_LENGTH);
        if (m_aucReply[1] == 'K' && m_aucReply[6] == '\r' && m_aucReply[7] == '\n')
        {
            if (ParseHex(Reply(), 4, 2) == iPage)
            {
                // Called with the skip on, since this block has now been written: after Sensor
                // Module block 7 the next one sought is block 20.
                const bool bFinished = NextModuleBlock(port, pOutput);
                ++m_usBlocksDone;
                return bFinished;
            }
            Log(pOutput, "Fail, Resending\n");
            Send(port, strFlash);
            return false;
        }
    }
    // Uses the longer limit, so that the flash command is not repeated while the module may still
    // be programming the page.
    if (TimedOut(FLASH_TIMEOUT_MS))
    {
        Log(pOutput, "comport_state_Block_LSS_Blk_Flash timeout\n");
        Log(pOutput, "Resending\n");
        Send(port, strFlash);
    }
    return false;
}

// ---------------------------------------------------------------- link test

void CReflash::SendTestPacket(CPort& port, COperatorView* pOutput)
{
    Send(port, std::string(CMD_TEST_PACKET) + HexDigit(m_iSubBlock));
    SendTestPattern(port, pOutput, SUB_BLOCK_SIZE);
}

// Keeps the link test going: each judged reply leads to another packet. No path in here leaves the
// state or returns true, so the test runs until another call starts something else or
// TransferStep's long time-out ends it.
bool CReflash::StepTestSnd(CPort& port, COperatorView* pOutput, bool* pbLinkUp)
{
    if (!Collect(port, pbLinkUp))
        return false;
    if (ReplyWaiting(port, TEST_REPLY_LENGTH, "O"))
    {
        TakeReply(port, pOutput, TEST_REPLY_LENGTH);
        if (m_aucReply[1] == 'K' && m_aucReply[7] == '\r' && m_aucReply[8] == '\n')
        {
            const std::string strReply = Reply();
            if (ParseHex(strReply, 2, 1) != m_iSubBlock)
            {
                ++m_iTestBad;
                Log(pOutput, "TEST command fail - resending\n");
                SendTestPacket(port, pOutput);
                return false;
            }
            // The two digits after the packet number must be zero for a good packet. The sum kept
            // by SendTestPattern is not compared here.
            if (ParseHex(strReply, 3, 2) == 0)
            {
                ++m_iTestGood;
                // Wraps to 0 after the last sub-block number. A failed packet is sent again under
                // the same number.
                m_iSubBlock = (m_iSubBlock + 1) % SUB_BLOCKS_PER_BLOCK;
                SendTestPacket(port, pOutput);
                return false;
            }
            ++m_iTestBad;
            Log(pOutput, "TEST data fail - resending\n");
            SendTestPacket(port, pOutput);
            return false;
        }
    }
    if (TimedOut(REPLY_TIMEOUT_MS))
    {
        Log(pOutput, "comport_state_Block_LSS_Blk_SubBlock_Test_snd timeout\n");
        SendTestPacket(port, pOutput);
    }
    return false;
}

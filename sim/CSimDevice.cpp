/*
 * Plays the unit at the far end of the line: Receive buffers incoming bytes, cuts them into
 * commands and appends the replies to the caller's string. "**" commands act on the running
 * application and "#" commands mainly on the Handset's boot loader, with m_bBootLoader deciding
 * which side answers. Module data gathers in a block buffer, is staged page by page and goes to a
 * module's memory at "**L" or "**B"; Handset blocks are written directly. Commands out of order
 * are recorded as violations. Injected faults strike in DropThisOne, CorruptOnWire and Reply, and
 * around the buffers.
 */
#include "CSimDevice.h"

#include <cstdio>
#include <cstring>

const char* const CSimDevice::DEFAULT_GARBAGE = "\x11#~\xA5";
const char* const CSimDevice::VIOLATION_NO_CONTINUE = "before CONTINUE";
const char* const CSimDevice::VIOLATION_NO_REFLASH = "LSS Module not in reflash mode";
const char* const CSimDevice::VIOLATION_NO_TRANSFER = "page flashed without its transfer";
const char* const CSimDevice::VIOLATION_NO_CHECKSUM = "Handset block flashed without its checksum";
const char* const CSimDevice::VIOLATION_NO_COMMAND = "no command";
const char* const CSimDevice::VIOLATION_LINE_LOST = "line lost since the LSS Module was put in reflash mode";

namespace
{
const size_t DATA_SIZE = CSimWire::SUB_BLOCK_SIZE;
const size_t PACKET_COMMAND_SIZE = 6;                  // "**#FB" n, "**#FS" n
const size_t CLOCK_COMMAND_SIZE = 13;                  // "**t" xxxxxxxx "\r\n"
const size_t PROGRESS_COMMAND_SIZE = 7;                // "**#P" pp "\n"
const size_t PAGE_COMMAND_SIZE = 10;                   // "**#FT00" pp "\n", "**#FL00" pp "\n"
const size_t LONGEST_HASH_LINE = 16;                   // "#" commands end in a line feed well before this
const size_t CORRUPT_OFFSET = 17;                      // the byte a noisy wire flips
const unsigned char CORRUPT_MASK = 0x5A;
const char* const DATA_ENTRY = "<256 data bytes>";     // the boot loader's sub-block data in the command log
const char* const VERSION_JUNK = "\x00\x13junk>";      // bytes between packets that are no packet
const unsigned FULL_BLOCK = 0xFFFF;                    // all 16 sub-blocks received
const char* const FREE_CHARACTERS = "0123456789ABCDEF";
}

CSimDevice::CSimDevice()
    : m_strHandsetSerial("SN-HANDSET-0001")
    , m_iLastRxMs(0)
    , m_iNowMs(0)
    , m_bBootLoader(false)
    , m_cBootLetter('B')
    , m_iBootVersion(100)
    , m_bBootAreaPass(false)
    , m_bLssRefused(false)
    , m_bPageIgnored(false)
    , m_bLineLost(false)
    , m_iContinueRequests(1)
    , m_iContinueMs(0)
    , m_iPageRequests(0)
    , m_iFirstPageRequestMs(0)
    , m_bContinuePressed(false)
    , m_bExtraPackets(false)
    , m_bJunk(false)
    , m_iTransferPage(-1)
    , m_iDataSubBlock(-1)
    , m_iConfirmBlock(-1)
    , m_iProgress(-1)
    , m_iTestPackets(0)
    , m_iCorruptWire(0)
    , m_iCorruptBuffer(0)
    , m_iGarbage(0)
    , m_strGarbage(DEFAULT_GARBAGE)
    , m_iDrop(0)
    , m_iReturnToBoot(0)
    , m_iWrongAddress(0)
    , m_iLoseEndOf(-1)
    , m_dCorruptRate(0.0)
    , m_dGarbageRate(0.0)
    , m_dDropRate(0.0)
    , m_Random(1)
    , m_bNewUnitOnClock(false)
    , m_uModuleMask(0)
    , m_uHandsetMask(0)
    , m_iFinishedExtraWrites(0)
    , m_bContinueAnswered(false)
    , m_bLssReflashMode(false)
    , m_iLssPages(-1)
    , m_bTransferComplete(false)
    , m_iFlashedPage(-1)
    , m_bHandsetChecked(false)
    , m_bDataRefused(false)
    , m_dLateRate(0.0)
    , m_iLateMs(0)
    , m_dSlowRate(0.0)
    , m_iSlowMs(0)
    , m_DelayRandom(1)
    , m_bVary(true)
    , m_bCaretCycle(false)
    , m_VaryRandom(1)
    , m_iSpoilHow(0)
{
    // Until a sub-block arrives its place counts as 0xFF in the block checksums. Later blocks do
    // not start from 0xFF again: the buffers keep the previous block's data, and only the masks of
    // received sub-blocks are cleared.
    std::memset(m_aucModuleBlock, 0xFF, sizeof(m_aucModuleBlock));
    std::memset(m_aucHandsetBlock, 0xFF, sizeof(m_aucHandsetBlock));
}

CSimDevice::~CSimDevice()
{
}

int CSimDevice::Receive(const std::string& strBytes, int iNowMs, std::string& strReplies)
{
    m_iNowMs = iNowMs;
    // A command whose rest (or whose sub-block data) never came is abandoned,
    // as the unit's own receive time-out would: otherwise it would swallow the
    // next command as its data.
    if ((!m_strIn.empty() || m_iDataSubBlock >= 0) && iNowMs - m_iLastRxMs > DATA_WAIT_MS)
    {
        m_strIn.clear();
        m_iDataSubBlock = -1;
    }
    // A call without bytes does not renew the time, so a caller that merely polls lets the wait
    // for a missing rest run out.
    if (!strBytes.empty())
        m_iLastRxMs = iNowMs;
    m_strIn += strBytes;
    m_strReceived += strBytes;

    // Each STEP_DONE must have taken at least one byte, or this loop would not end.
    // STEP_INCOMPLETE leaves the buffer as it is for the next call. The result counts entries
    // added to the command log, so the data after "#FB" counts as an entry of its own and noise
    // between commands does not.
    const size_t uBefore = m_astrCommands.size();
    while (!m_strIn.empty() && TakeOne(iNowMs, strReplies) == STEP_DONE)
    {
    }
    return static_cast<int>(m_astrCommands.size() - uBefore);
}

void CSimDevice::SetVersion(int iModule, const std::string& strSoftware)
{
    ForBothRecords([&](CSimVersions& record) { record.SetSoftware(iModule, strSoftware); });
}

void CSimDevice::SetHardware(int iModule, const std::string& strText)
{
    ForBothRecords([&](CSimVersions& record) { record.SetHardware(iModule, strText); });
}

void CSimDevice::SetIdentification(int iModule, const std::string& strText)
{
    ForBothRecords([&](CSimVersions& record) { record.SetIdentification(iModule, strText); });
}

void CSimDevice::SetSerial(int iModule, const std::string& strText)
{
    ForBothRecords([&](CSimVersions& record) { record.SetSerial(iModule, strText); });
    // Kept apart from the records because NextUnit builds later serials from it: after the first
    // finished unit "SN-HANDSET-0001" becomes "SN-HANDSET-0001/2".
    if (iModule == MODULE_HANDSET)
        m_strHandsetSerial = strText;
}

void CSimDevice::SetBattery(unsigned char ucBattery)
{
    ForBothRecords([&](CSimVersions& record) { record.SetBattery(ucBattery); });
}

void CSimDevice::SetSensorCommsLoss(uint32_t ulCommsLoss)
{
    ForBothRecords([&](CSimVersions& record) { record.SetSensorCommsLoss(ulCommsLoss); });
}

void CSimDevice::SetWrittenVersion(int iModule, const std::string& strSoftware)
{
    if (iModule >= 0 && iModule < NUM_FLASHED)
        m_astrWrittenVersion[iModule] = strSoftware;
}

void CSimDevice::ReportWritten(int iModule)
{
    // Changes the current unit's record only. NextUnit starts again from m_NewUnitVersions, so the
    // next unit shows its version from before the write. An empty text means the version stays as
    // it is.
    if (!m_astrWrittenVersion[iModule].empty())
        m_Versions.SetSoftware(iModule, m_astrWrittenVersion[iModule]);
}

void CSimDevice::LineLost()
{
    // Half a command and awaited data are gone, but the staged pages, block buffers and the
    // CONTINUE state stay. m_bLineLost makes the module commands go unanswered, each recorded as a
    // violation, until an accepted "**F" clears it.
    m_strIn.clear();
    m_iDataSubBlock = -1;
    m_bDataRefused = false;
    m_bLineLost = true;
}

void CSimDevice::SetStartInBootLoader(bool bBootLoader)
{
    m_bBootLoader = bBootLoader;
    m_cBootLetter = 'B';
    // A reprogramming that did not finish: the operator had confirmed it.
    m_bContinueAnswered = bBootLoader;
}

void CSimDevice::InjectSpoiledReply(const std::string& strPrefix, int iHow)
{
    // iHow is SPOIL_DROPPED, SPOIL_LOST or else the position of the reply character to change. The
    // fault strikes once: the prefix is cleared when a matching command is hit, and m_strSpoiled
    // then names that command.
    m_strSpoilPrefix = strPrefix;
    m_iSpoilHow = iHow;
    m_strSpoiled.clear();
}

bool CSimDevice::SpoilsCurrent(int iHow) const
{
    if (m_strSpoilPrefix.empty() || m_strCurrent.compare(0, m_strSpoilPrefix.size(), m_strSpoilPrefix) != 0)
        return false;
    // The two callers ask at different moments. DropThisOne asks for SPOIL_DROPPED before the
    // command has its effect; Reply asks afterwards, and there both a lost reply and a changed
    // character count as a match.
    return iHow == SPOIL_DROPPED ? m_iSpoilHow == SPOIL_DROPPED : m_iSpoilHow != SPOIL_DROPPED;
}

void CSimDevice::SetLateReplies(double dRate, int iLateMs)
{
    m_dLateRate = dRate;
    m_iLateMs = iLateMs;
}

void CSimDevice::SetSlowFlash(double dRate, int iSlowMs)
{
    m_dSlowRate = dRate;
    m_iSlowMs = iSlowMs;
}

void CSimDevice::SetReplyVariation(bool bVary, unsigned uSeed)
{
    m_bVary = bVary;
    m_VaryRandom.seed(uSeed);
    // A second seed derived from the first (1 gives 10) keeps the two generators from running
    // through the same numbers. Being separate, draws for delays do not shift the draws for reply
    // characters.
    m_DelayRandom.seed(uSeed * 7u + 3u);
}

std::vector<std::pair<size_t, int>> CSimDevice::TakeReplyDelays()
{
    // Swapping empties the member, so a delay is handed out once. The first value of each pair is
    // the offset in the reply string from which the reply is late, the second the milliseconds.
    std::vector<std::pair<size_t, int>> aDelays;
    aDelays.swap(m_aReplyDelays);
    return aDelays;
}

std::string CSimDevice::DescribeViolations() const
{
    std::string strText;
    for (const Violation& violation : m_aViolations)
    {
        strText += violation.strKind + ": ";
        // Read as unsigned so that a byte such as 0xA5 prints as \xA5; a negative char would be
        // widened to eight digits and overrun the text meant here.
        for (unsigned char c : violation.strCommand)
        {
            if (c >= 0x20 && c <= 0x7E)
            {
                strText += static_cast<char>(c);
            }
            else
            {
                char acHex[8];
                std::snprintf(acHex, sizeof(acHex), "\\x%02X", c);
                strText += acHex;
            }
        }
        strText += " x" + std::to_string(violation.iCount) + "\n";
    }
    return strText;
}

void CSimDevice::ClearViolations()
{
    m_aViolations.clear();
    m_Counts.iViolations = 0;
}

void CSimDevice::SetContinueAfter(int iRequests, int iMs)
{
    m_iContinueRequests = iRequests;
    m_iContinueMs = iMs;
}

void CSimDevice::InjectGarbage(int iCount, const std::string& strGarbage)
{
    m_iGarbage = iCount;
    m_strGarbage = strGarbage;
}

const CSimMemory* CSimDevice::GetMemory(int iModule) const
{
    if (iModule < 0 || iModule >= NUM_FLASHED)
        return nullptr;
    return &m_aMemory[iModule];
}

std::vector<int> CSimDevice::GetStagedPages() const
{
    std::vector<int> aiPages;
    for (const auto& page : m_mapStaged)
        aiPages.push_back(page.first);
    return aiPages;
}

CSimDevice::Step CSimDevice::TakeOne(int, std::string& strReplies)
{
    // Awaited sub-block data is looked for before any command, because its bytes may well contain
    // "*" or "#" and must not be read as commands.
    if (m_iDataSubBlock >= 0)
    {
        if (m_strIn.size() < DATA_SIZE)
            return STEP_INCOMPLETE;
        TakeHandsetData(strReplies);
        return STEP_DONE;
    }
    if (m_strIn[0] == '*')
        return TakeStar(strReplies);
    if (m_strIn[0] == '#')
        return TakeHash(strReplies);
    // Noise between commands: the unit waits for the next "*" or "#".
    size_t uNoise = 1;
    while (uNoise < m_strIn.size() && m_strIn[uNoise] != '*' && m_strIn[uNoise] != '#')
        ++uNoise;
    Violate(VIOLATION_NO_COMMAND, m_strIn.substr(0, uNoise));
    m_strIn.erase(0, uNoise);
    return STEP_DONE;
}

CSimDevice::Step CSimDevice::TakeStar(std::string& strReplies)
{
    if (m_strIn.size() < 2)
        return STEP_INCOMPLETE;
    if (m_strIn[1] != '*')
    {
        // Two bytes are reported but only the star is taken, since the second may begin a command
        // itself: of "*#PING\n" the star goes and "#PING\n" is read next.
        Violate(VIOLATION_NO_COMMAND, m_strIn.substr(0, 2));
        m_strIn.erase(0, 1);
        return STEP_DONE;
    }
    if (m_strIn.size() < 3)
        return STEP_INCOMPLETE;

    const char cCommand = m_strIn[2];
    if (cCommand == '#')
        return TakeModuleCommand(strReplies);
    if (cCommand == 't')
    {
        if (m_strIn.size() < CLOCK_COMMAND_SIZE)
            return STEP_INCOMPLETE;
        const std::string strCommand = m_strIn.substr(0, CLOCK_COMMAND_SIZE);
        // The eight digits stand at 3 to 10, followed by the line end at 11 and 12. If that does
        // not fit, the ten bytes after "**t" stay in the buffer, as they may hold the next
        // commands.
        if (CSimWire::ParseHex(strCommand, 3, 8) < 0 || strCommand[11] != '\r' || strCommand[12] != '\n')
        {
            // Not a clock: only the three bytes that were recognised are taken.
            Violate(VIOLATION_NO_COMMAND, strCommand);
            m_strIn.erase(0, 3);
            Log("**t");
            return STEP_DONE;
        }
        m_strIn.erase(0, CLOCK_COMMAND_SIZE);
        Log(strCommand);
        if (!m_bBootLoader)
        {
            m_strClock = strCommand.substr(3, 8);
            // With this switch on, a valid clock command marks the moment a fresh unit is plugged
            // in: the present one is filed as finished.
            if (m_bNewUnitOnClock)
                NextUnit();
        }
        return STEP_DONE;
    }

    m_strIn.erase(0, 3);
    // Logged before the mode is looked at, so the log also shows commands that the boot loader
    // ignores.
    Log(std::string("**") + cCommand);
    // The Handset's boot loader knows only the "#" commands.
    if (!m_bBootLoader)
        OnStarCommand(cCommand, strReplies);
    return STEP_DONE;
}

CSimDevice::Step CSimDevice::TakeModuleCommand(std::string& strReplies)
{
    if (m_strIn.size() < 4)
        return STEP_INCOMPLETE;
    if (m_strIn[3] == 'P')
    {
        if (m_strIn.size() < PROGRESS_COMMAND_SIZE)
            return STEP_INCOMPLETE;
        const std::string strCommand = m_strIn.substr(0, PROGRESS_COMMAND_SIZE);
        m_strIn.erase(0, PROGRESS_COMMAND_SIZE);
        Log(strCommand);
        const long lProgress = CSimWire::ParseHex(strCommand, 4, 2);
        // A progress command is taken whole and gets no reply; one with bad digits or a wrong end
        // is ignored without a violation.
        if (!m_bBootLoader && lProgress >= 0 && strCommand[6] == '\n')
            m_iProgress = static_cast<int>(lProgress);
        return STEP_DONE;
    }
    if (m_strIn[3] != 'F')
    {
        Violate(VIOLATION_NO_COMMAND, m_strIn.substr(0, 4));
        Log(m_strIn.substr(0, 4));
        m_strIn.erase(0, 4);
        return STEP_DONE;
    }
    if (m_strIn.size() < 5)
        return STEP_INCOMPLETE;
    const char cKind = m_strIn[4];
    if (cKind == 'S' || cKind == 'B')
    {
        // Head and data are taken together, 6 + 256 = 262 bytes, even when the packet is refused
        // further down. Otherwise the data of a refused packet would be parsed as commands.
        if (m_strIn.size() < PACKET_COMMAND_SIZE + DATA_SIZE)
            return STEP_INCOMPLETE;
        const std::string strHead = m_strIn.substr(0, PACKET_COMMAND_SIZE);
        const std::string strData = m_strIn.substr(PACKET_COMMAND_SIZE, DATA_SIZE);
        m_strIn.erase(0, PACKET_COMMAND_SIZE + DATA_SIZE);
        Log(strHead);
        const int iNumber = CSimWire::HexValue(strHead[5]);
        if (m_bBootLoader || LineLostBefore(strHead))
            return STEP_DONE;
        if (iNumber < 0)
        {
            Violate(VIOLATION_NO_COMMAND, strHead);
            return STEP_DONE;
        }
        // A link test writes nothing, so it needs CONTINUE but not the reflash mode that "**#FB"
        // needs as well.
        if (cKind == 'S')
        {
            if (!m_bContinueAnswered)
                Violate(VIOLATION_NO_CONTINUE, strHead);
            else
                OnLinkTestPacket(iNumber, strData, strReplies);
        }
        else if (ModuleBlockAllowed(strHead))
        {
            OnModuleSubBlock(iNumber, strData, strReplies);
        }
        return STEP_DONE;
    }
    if (cKind == 'C')
    {
        m_strIn.erase(0, 5);
        Log("**#FC");
        // The chain stops at the first hit, so a dropped command is not checked for its order
        // either: to the unit it never came. The checksum covers the whole buffer, including
        // places still filled by an earlier block.
        if (m_bBootLoader || LineLostBefore("**#FC") || DropThisOne() || !ModuleBlockAllowed("**#FC"))
            return STEP_DONE;
        Reply("OK" + CSimWire::Hex(CSimWire::XorWords(m_aucModuleBlock, sizeof(m_aucModuleBlock)), 8) + "\r\n",
              strReplies, LateDelay());
        return STEP_DONE;
    }
    if (cKind == 'T' || cKind == 'L')
    {
        if (m_strIn.size() < PAGE_COMMAND_SIZE)
            return STEP_INCOMPLETE;
        const std::string strCommand = m_strIn.substr(0, PAGE_COMMAND_SIZE);
        m_strIn.erase(0, PAGE_COMMAND_SIZE);
        Log(strCommand);
        if (!m_bBootLoader && !LineLostBefore(strCommand))
            OnModulePage(strCommand, cKind == 'L', strReplies);
        return STEP_DONE;
    }
    Violate(VIOLATION_NO_COMMAND, m_strIn.substr(0, 5));
    Log(m_strIn.substr(0, 5));
    m_strIn.erase(0, 5);
    return STEP_DONE;
}

CSimDevice::Step CSimDevice::TakeHash(std::string& strReplies)
{
    const size_t uEnd = m_strIn.find('\n');
    if (uEnd == std::string::npos)
    {
        // With 16 bytes and no line feed this cannot be a command; the longest known ones, such as
        // "#VERNOA\n", have 8. Only the "#" is thrown away, so a real command further on is still
        // found.
        if (m_strIn.size() < LONGEST_HASH_LINE)
            return STEP_INCOMPLETE;
        Violate(VIOLATION_NO_COMMAND, m_strIn.substr(0, LONGEST_HASH_LINE));
        m_strIn.erase(0, 1);
        return STEP_DONE;
    }
    if (uEnd >= LONGEST_HASH_LINE)
    {
        Violate(VIOLATION_NO_COMMAND, m_strIn.substr(0, uEnd));
        m_strIn.erase(0, 1);
        return STEP_DONE;
    }
    const std::string strLine = m_strIn.substr(0, uEnd + 1);
    m_strIn.erase(0, uEnd + 1);
    Log(strLine);
    OnHashLine(strLine, strReplies);
    return STEP_DONE;
}

void CSimDevice::OnStarCommand(char cCommand, std::string& strReplies)
{
    switch (cCommand)
    {
    case '?':
        if (!DropThisOne())
            Reply("PING OK\n", strReplies);
        return;
    case 'F':
        // Refusing: the LSS Module stays out of reflash mode and says nothing.
        if (!m_bLssRefused && !DropThisOne())
        {
            // Accepting "**F" also ends the state after a lost line. When the command is refused
            // or dropped both flags stay, and the module commands that follow are still recorded
            // as violations.
            m_bLssReflashMode = true;
            m_bLineLost = false;
            Reply("f\r\n", strReplies);
        }
        return;
    case 'V':
        if (!DropThisOne())
            Reply(VersionReply(), strReplies);
        return;
    case 'R':
    {
        if (m_bPageIgnored || DropThisOne())
            return;
        // The first request of a cycle fixes the start of the waiting time and, once for the whole
        // cycle, which form of the page reply is used before CONTINUE.
        if (m_iPageRequests == 0)
        {
            m_iFirstPageRequestMs = m_iNowMs;
            // Some cycles show the page with its marker: "r^\r\n" until CONTINUE.
            m_bCaretCycle = m_bVary && (m_VaryRandom() & 1u) != 0;
        }
        ++m_iPageRequests;
        // Both limits must be met. With the constructor's values (1 request, 0 ms) the first
        // request finds 1 > 1 false and gets the plain page; the second finds 2 > 1 and gets
        // "r^^". Once pressed, it stays so until the cycle is reset.
        if (m_iPageRequests > m_iContinueRequests && m_iNowMs - m_iFirstPageRequestMs >= m_iContinueMs)
            m_bContinuePressed = true;
        if (m_bContinuePressed)
            m_bContinueAnswered = true;
        Reply(m_bContinuePressed ? "r^^\r\n" : (m_bCaretCycle ? "r^\r\n" : "r\r\n"), strReplies);
        return;
    }
    case 'H':
        // The Handset restarts into its boot loader; nothing is answered.
        m_bBootLoader = true;
        // m_bContinueAnswered is deliberately left as it is here: the boot loader keeps no data
        // after "#FB" unless CONTINUE was given in the application before.
        m_cBootLetter = 'B';
        m_iDataSubBlock = -1;
        m_iConfirmBlock = -1;
        return;
    case 'S':
        // The unit leaves its reflash page: the next cycle needs CONTINUE again.
        m_iPageRequests = 0;
        m_bContinuePressed = false;
        m_bContinueAnswered = false;
        return;
    case 'L':
        // A lost or dropped end command must leave the staged pages alone, so that the repeated
        // command can still claim them.
        if (LineLostBefore("**L") || LoseEndOf(MODULE_SENSOR) || DropThisOne())
            return;
        // The pages staged so far become the Sensor's, so this has to come before pages of the LSS
        // Module arrive. If "**L" is repeated because its reply was lost, nothing is staged any
        // more and just the reply is sent again.
        if (ClaimStagedPages(MODULE_SENSOR))
            ReportWritten(MODULE_SENSOR);
        // The pages that follow in this reflash are the LSS Module's.
        m_iLssPages = 0;
        Reply("l\r", strReplies);
        return;
    case 'B':
        if (LineLostBefore("**B") || LoseEndOf(MODULE_LSS) || DropThisOne())
            return;
        if (ClaimStagedPages(MODULE_LSS))
            ReportWritten(MODULE_LSS);
        // The LSS Module restarts with its new firmware, out of reflash mode.
        m_bLssReflashMode = false;
        m_iLssPages = -1;
        Reply("b\r", strReplies);
        return;
    default:
        Violate(VIOLATION_NO_COMMAND, std::string("**") + cCommand);
        return;
    }
}

void CSimDevice::OnHashLine(const std::string& strLine, std::string& strReplies)
{
    if (!m_bBootLoader)
    {
        // The application answers the version request in either form, and no other "#" command.
        if (strLine == "#VERNOA\n" && !DropThisOne())
            Reply(VersionReply(), strReplies);
        return;
    }

    if (strLine == "#PING\n")
    {
        if (!DropThisOne())
            Reply("PING OK\n", strReplies);
    }
    else if (strLine == "#VERNOA\n")
    {
        if (!DropThisOne())
        {
            ++m_Counts.iBootRecords;
            Reply(BootRecord(), strReplies);
        }
    }
    else if (strLine.size() == 6 && strLine.compare(0, 3, "#PC") == 0)
    {
        const long lProgress = CSimWire::ParseHex(strLine, 3, 2);
        if (lProgress >= 0)
            m_iProgress = static_cast<int>(lProgress);
    }
    else if (strLine.size() == 5 && strLine.compare(0, 3, "#FB") == 0)
    {
        const int iSubBlock = CSimWire::HexValue(strLine[3]);
        if (iSubBlock < 0 || strLine[4] != '\n')
        {
            Violate(VIOLATION_NO_COMMAND, strLine);
            return;
        }
        // A dropped "#FB" does not open the wait for data. If the PC sends the 256 bytes all the
        // same, they are read as commands or noise.
        if (DropThisOne())
            return;
        m_iDataSubBlock = iSubBlock;
        // Without CONTINUE the data is still taken (it is no command), but not kept.
        m_bDataRefused = !m_bContinueAnswered;
        if (m_bDataRefused)
        {
            Violate(VIOLATION_NO_CONTINUE, strLine);
            return;
        }
        Reply("OK" + CSimWire::Hex(static_cast<uint32_t>(iSubBlock), 1) + "\n", strReplies);
    }
    else if (strLine == "#FCHK\n")
    {
        if (!DropThisOne())
        {
            // Opens the way for "#FL": the flash command is refused until this checksum has been
            // asked for, and the next sub-block closes it again.
            m_bHandsetChecked = true;
            Reply("OK" + CSimWire::Hex(CSimWire::XorWords(m_aucHandsetBlock, sizeof(m_aucHandsetBlock)), 8) + "\n",
                  strReplies, LateDelay());
        }
    }
    else if (strLine.size() == 8 && strLine.compare(0, 3, "#FL") == 0)
    {
        OnHandsetFlash(strLine, strReplies);
    }
    else if (strLine == "#FEND\n")
    {
        OnHandsetEnd();
    }
    else
    {
        Violate(VIOLATION_NO_COMMAND, strLine);
    }
}

void CSimDevice::TakeHandsetData(std::string& strReplies)
{
    std::string strData = m_strIn.substr(0, DATA_SIZE);
    m_strIn.erase(0, DATA_SIZE);
    const int iSubBlock = m_iDataSubBlock;
    // The wait ends before anything can return, so refused or dropped data does not leave the unit
    // taking the next command as data.
    m_iDataSubBlock = -1;
    Log(DATA_ENTRY);
    if (m_bDataRefused)
    {
        m_bDataRefused = false;
        return;
    }
    if (DropThisOne())
        return;
    NoteSubBlock(m_uHandsetMask, iSubBlock);
    // The buffer is about to change, so a checksum reported earlier no longer covers it and
    // "#FCHK" must come again before the block can be flashed.
    m_bHandsetChecked = false;
    CorruptOnWire(strData);
    unsigned char* pTarget = m_aucHandsetBlock + iSubBlock * CSimWire::SUB_BLOCK_SIZE;
    std::memcpy(pTarget, strData.data(), DATA_SIZE);
    // The sum is taken between the two faults. Damage on the wire is already in the data and shows
    // in this reply; damage in the buffer comes after it, so this reply looks right and only the
    // block checksum of "#FCHK" can reveal it.
    const unsigned char ucSum = CSimWire::XorBytes(pTarget, DATA_SIZE);
    if (m_iCorruptBuffer > 0)
    {
        --m_iCorruptBuffer;
        pTarget[CORRUPT_OFFSET] ^= CORRUPT_MASK;
    }
    Reply("OK" + CSimWire::Hex(ucSum, 2) + "\n", strReplies, LateDelay());
}

void CSimDevice::OnModuleSubBlock(int iSubBlock, std::string strData, std::string& strReplies)
{
    if (DropThisOne())
        return;
    NoteSubBlock(m_uModuleMask, iSubBlock);
    // New data spoils a transfer already made and ends the repeat of a page program.
    m_bTransferComplete = false;
    m_iFlashedPage = -1;
    CorruptOnWire(strData);
    unsigned char* pTarget = m_aucModuleBlock + iSubBlock * CSimWire::SUB_BLOCK_SIZE;
    std::memcpy(pTarget, strData.data(), DATA_SIZE);
    // As with the Handset, the buffer fault comes after this sum and can be seen only in the block
    // checksum of "**#FC".
    const unsigned char ucSum = CSimWire::XorBytes(pTarget, DATA_SIZE);
    if (m_iCorruptBuffer > 0)
    {
        --m_iCorruptBuffer;
        pTarget[CORRUPT_OFFSET] ^= CORRUPT_MASK;
    }
    // The reply names the sub-block and its sum: sub-block 3 with sum 0x41 gives "OK341" and the
    // line end.
    Reply("OK" + CSimWire::Hex(static_cast<uint32_t>(iSubBlock), 1) + CSimWire::Hex(ucSum, 2) + "\r\n",
          strReplies, LateDelay());
}

void CSimDevice::OnLinkTestPacket(int iPacket, std::string strData, std::string& strReplies)
{
    if (DropThisOne())
        return;
    ++m_iTestPackets;
    CorruptOnWire(strData);
    // The error figure: bytes that differ from the pattern n, n+1, ... of packet n.
    int iErrors = 0;
    // Packet 3 should hold 3, 4, 5 and so on, wrapping to 0 at index 253. One byte flipped on the
    // wire therefore gives a figure of 1.
    for (size_t i = 0; i < DATA_SIZE; ++i)
        if (static_cast<unsigned char>(strData[i]) != static_cast<unsigned char>((static_cast<size_t>(iPacket) + i) & 0xFF))
            ++iErrors;
    // All 256 bytes may differ, but the reply has two hex digits for the figure, so it stops at
    // 255.
    if (iErrors > 0xFF)
        iErrors = 0xFF;
    Reply("OK" + CSimWire::Hex(static_cast<uint32_t>(iPacket), 1) + CSimWire::Hex(static_cast<uint32_t>(iErrors), 2) +
              FreeCharacters() + "\r\n",
          strReplies, LateDelay());
}

void CSimDevice::OnModulePage(const std::string& strCommand, bool bProgram, std::string& strReplies)
{
    // In "**#FT0012\n" the "00" at 5 must be there, the page 0x12 (18) is read at 7 and the line
    // feed stands at 9.
    const long lPage = CSimWire::ParseHex(strCommand, 7, 2);
    if (strCommand.compare(5, 2, "00") != 0 || lPage < 0 || strCommand[9] != '\n')
    {
        Violate(VIOLATION_NO_COMMAND, strCommand);
        return;
    }
    if (DropThisOne() || !ModuleBlockAllowed(strCommand))
        return;
    const int iPage = static_cast<int>(lPage);
    // A page is programmed only from a complete transfer of that page; the
    // program command repeated with nothing in between (its reply was lost or
    // late) programs the same data again.
    if (bProgram && !(m_iTransferPage == iPage && m_bTransferComplete) && m_iFlashedPage != iPage)
    {
        Violate(VIOLATION_NO_TRANSFER, strCommand);
        return;
    }
    // The reply names the following page and nothing is transferred or programmed, so a PC that
    // does not compare the number goes on with a page missing.
    if (m_iWrongAddress > 0)
    {
        --m_iWrongAddress;
        Reply("OK" + FreeCharacters() + CSimWire::Hex(static_cast<uint32_t>(iPage + 1), 2) + "\r\n", strReplies);
        return;
    }
    int iDelayMs = 0;
    if (!bProgram)
    {
        m_iTransferPage = iPage;
        // All 16 bits must be set. If sub-block 4 never came the mask is 0xFFEF: the transfer is
        // still answered, but the program command for the page is then refused as a violation.
        m_bTransferComplete = m_uModuleMask == FULL_BLOCK;
        m_iFlashedPage = -1;
        iDelayMs = LateDelay();
    }
    else
    {
        iDelayMs = SlowFlashDelay();
        // Which module a page belongs to is known only at the end of the image
        // ("**L" or "**B"): the pages wait until then.
        if (m_mapStaged.count(iPage) > 0)
            ++m_Counts.iBlocksAgain;
        m_mapStaged[iPage].assign(m_aucModuleBlock, m_aucModuleBlock + sizeof(m_aucModuleBlock));
        // Programming uses up the transfer and empties the mask, so the next page needs all its
        // sub-blocks again. m_iFlashedPage remembers this page, which alone may be programmed once
        // more from the unchanged buffer.
        m_iTransferPage = -1;
        m_bTransferComplete = false;
        m_iFlashedPage = iPage;
        m_uModuleMask = 0;
        // -1 until "**L" has been taken, so the Sensor's pages are not counted here; a page
        // programmed again counts again.
        if (m_iLssPages >= 0)
            ++m_iLssPages;
    }
    Reply("OK" + FreeCharacters() + CSimWire::Hex(static_cast<uint32_t>(iPage), 2) + "\r\n", strReplies, iDelayMs);
}

void CSimDevice::OnHandsetFlash(const std::string& strLine, std::string& strReplies)
{
    // Has to be tested before the block number is parsed, as its "FF" in the upper digits would be
    // refused there. It writes nothing and cancels a confirmation that is still open.
    if (strLine == "#FLFFFF\n")
    {
        m_iConfirmBlock = -1;
        if (!DropThisOne())
            Reply("OKFFFF\n", strReplies);
        return;
    }
    const long lBlock = CSimWire::ParseHex(strLine, 5, 2);
    if (strLine.compare(3, 2, "00") != 0 || lBlock < 0 || strLine[7] != '\n')
    {
        Violate(VIOLATION_NO_COMMAND, strLine);
        return;
    }
    if (DropThisOne())
        return;
    // The boot loader writes only a buffer whose checksum it has reported.
    if (!m_bHandsetChecked)
    {
        Violate(VIOLATION_NO_CHECKSUM, strLine);
        return;
    }
    const int iBlock = static_cast<int>(lBlock);
    if (m_iWrongAddress > 0)
    {
        --m_iWrongAddress;
        Reply("OK00" + CSimWire::Hex(static_cast<uint32_t>(iBlock + 1), 2) + "\n", strReplies);
        return;
    }
    // The boot loader has each block's flash command confirmed: the first one
    // is answered with the block number, the repeat writes the block.
    if (m_iConfirmBlock != iBlock)
    {
        m_iConfirmBlock = iBlock;
        Reply("OK00" + CSimWire::Hex(static_cast<uint32_t>(iBlock), 2) + "\n", strReplies, LateDelay());
        return;
    }
    // For block 5 the first "#FL0005" was answered "OK0005"; this second one writes and answers
    // "OK". m_bHandsetChecked stays set, so if that last reply is lost the PC can go through both
    // steps again, which writes the same data a second time.
    m_aMemory[MODULE_HANDSET].WriteBlock(iBlock, m_aucHandsetBlock);
    m_iConfirmBlock = -1;
    m_uHandsetMask = 0;
    Reply("OK\n", strReplies, LateDelay());
}

void CSimDevice::OnHandsetEnd()
{
    m_iDataSubBlock = -1;
    m_iConfirmBlock = -1;
    // A counted fault: the unit comes back in its boot loader as if the end command had not
    // worked, with the CONTINUE state kept so that the flashing can be repeated.
    if (m_iReturnToBoot > 0)
    {
        --m_iReturnToBoot;
        m_cBootLetter = 'B';
        return;
    }
    // With a boot area pass the first "#FEND" stays in the boot loader and only changes the letter
    // of the version record from B to A. The second finds A and goes on to start the application.
    if (m_bBootAreaPass && m_cBootLetter == 'B')
    {
        m_cBootLetter = 'A';
        return;
    }
    m_bBootLoader = false;
    m_cBootLetter = 'B';
    // A "#FEND" without any block written starts the application with its old version. As after
    // "**S", the next cycle then needs CONTINUE again.
    if (!m_aMemory[MODULE_HANDSET].GetWrittenBlocks().empty())
        ReportWritten(MODULE_HANDSET);
    m_iPageRequests = 0;
    m_bContinuePressed = false;
    m_bContinueAnswered = false;
}

bool CSimDevice::ClaimStagedPages(int iModule)
{
    const bool bClaimed = !m_mapStaged.empty();
    for (const auto& page : m_mapStaged)
    {
        // The same page number leads to different blocks depending on the module. A page that
        // belongs to no block of this module gives a negative number and is thrown away with the
        // clearing below; the result still says that pages were staged.
        const int iBlock =
            iModule == MODULE_SENSOR ? CSimWire::SensorBlockOfPage(page.first) : CSimWire::LssBlockOfPage(page.first);
        if (iBlock >= 0)
            m_aMemory[iModule].WriteBlock(iBlock, page.second.data());
    }
    m_mapStaged.clear();
    return bClaimed;
}

std::string CSimDevice::VersionReply() const
{
    const unsigned char aucNoHeader[4] = {0, 0, 0, 0};
    std::string strReply = "v";
    // The length is given because the text begins with a zero byte; built from the bare pointer
    // the string would be empty. The junk is sent only along with the extra packets.
    const std::string strJunk = m_bJunk ? std::string(VERSION_JUNK, 7) : std::string();
    if (m_bExtraPackets)
    {
        // Two packets before the version record and one after it force the PC to pick out the
        // right packet instead of taking the first.
        strReply += CSimWire::Packet(9, aucNoHeader, std::string(1, '\x01')) + strJunk;
        const unsigned char aucStatusHeader[4] = {1, 0, 0, 0};
        strReply += CSimWire::Packet(6, aucStatusHeader, std::string(1, '\x06')) + strJunk;
    }
    strReply += CSimWire::Packet(7, aucNoHeader, m_Versions.GetRecord());
    if (m_bExtraPackets)
    {
        const unsigned char aucEventHeader[4] = {0, 0, 0, 0};
        const char acEvent[9] = {2, 0, 0, 0, 0, 0, 0, 0, 1};  // "Power Up", slot in use
        strReply += strJunk + CSimWire::Packet(2, aucEventHeader, std::string(acEvent, sizeof(acEvent)));
    }
    return strReply;
}

std::string CSimDevice::BootRecord() const
{
    // Held within what eight digits can show, since a sign or a ninth digit would change the
    // line's form: 100 gives "B00000100\n".
    int iVersion = m_iBootVersion;
    if (iVersion < 0)
        iVersion = 0;
    if (iVersion > 99999999)
        iVersion = 99999999;
    char acDigits[16];
    std::snprintf(acDigits, sizeof(acDigits), "%08d", iVersion);
    return std::string(1, m_cBootLetter) + acDigits + "\n";
}

void CSimDevice::Reply(const std::string& strReply, std::string& strReplies, int iDelayMs)
{
    if (SpoilsCurrent(SPOIL_LOST))
    {
        // The command has already had its effect here, unlike in DropThisOne. The PC must
        // therefore cope with repeating something the unit has done. A spoiled reply gets neither
        // garbage nor a delay.
        m_strSpoiled = m_strCurrent;
        m_strSpoilPrefix.clear();
        if (m_iSpoilHow == SPOIL_LOST)
            return;
        std::string strSpoilt = strReply;
        const size_t uPos = static_cast<size_t>(m_iSpoilHow);
        if (uPos < strSpoilt.size())
        {
            // Raising a hex digit by one keeps the reply well formed but wrong, for example "3"
            // becomes "4"; a character that is no hex digit becomes "0". A position behind the end
            // leaves the reply unchanged.
            const int iDigit = CSimWire::HexValue(strSpoilt[uPos]);
            strSpoilt[uPos] = CSimWire::Hex(static_cast<uint32_t>(iDigit < 0 ? 0 : iDigit + 1), 1)[0];
        }
        strReplies += strSpoilt;
        return;
    }
    // The offset is noted before garbage is added, so the garbage is held back together with its
    // reply.
    if (iDelayMs > 0)
        m_aReplyDelays.emplace_back(strReplies.size(), iDelayMs);
    // Counted garbage comes first and takes no random draw; only garbage from the rate goes into
    // m_Counts.
    if (m_iGarbage > 0)
    {
        --m_iGarbage;
        strReplies += m_strGarbage;
    }
    else if (Chance(m_dGarbageRate))
    {
        ++m_Counts.iGarbage;
        strReplies += m_strGarbage;
    }
    strReplies += strReply;
}

int CSimDevice::LateDelay()
{
    // Drawn from a generator of its own, so turning delays on does not change which sub-blocks or
    // replies the random faults hit. A draw lies from 0 up to but below 1, so a rate of 1.0 makes
    // every such reply late.
    if (m_dLateRate <= 0.0 || std::uniform_real_distribution<double>(0.0, 1.0)(m_DelayRandom) >= m_dLateRate)
        return 0;
    ++m_Counts.iLate;
    return m_iLateMs;
}

int CSimDevice::SlowFlashDelay()
{
    // Same draw as for late replies but with its own rate and time, used when a module page is
    // programmed.
    if (m_dSlowRate <= 0.0 || std::uniform_real_distribution<double>(0.0, 1.0)(m_DelayRandom) >= m_dSlowRate)
        return 0;
    ++m_Counts.iSlowFlash;
    return m_iSlowMs;
}

std::string CSimDevice::FreeCharacters()
{
    // These two reply characters have no fixed meaning for the PC. Varying them shows up a reader
    // that compares them; with variation off they are "00" and no draw is made.
    if (!m_bVary)
        return "00";
    const size_t uCount = std::strlen(FREE_CHARACTERS);
    std::string strFree;
    strFree += FREE_CHARACTERS[m_VaryRandom() % uCount];
    strFree += FREE_CHARACTERS[m_VaryRandom() % uCount];
    return strFree;
}

void CSimDevice::Violate(const char* pszKind, const std::string& strBytes)
{
    ++m_Counts.iViolations;
    // Cut short so that repeats of a command fall into one entry: kind and head together identify
    // it, and a further case only raises its count. Recording refuses nothing; the caller decides
    // whether the command still has an effect.
    const std::string strHead = strBytes.substr(0, VIOLATION_HEAD);
    for (Violation& violation : m_aViolations)
    {
        if (violation.strKind == pszKind && violation.strCommand == strHead)
        {
            ++violation.iCount;
            return;
        }
    }
    Violation violation;
    violation.strKind = pszKind;
    violation.strCommand = strHead;
    violation.iCount = 1;
    m_aViolations.push_back(violation);
}

// Module block commands need CONTINUE in this cycle and the LSS Module in reflash mode.
bool CSimDevice::ModuleBlockAllowed(const std::string& strCommand)
{
    // CONTINUE is tested first, so a command that lacks both conditions is recorded once, under
    // the missing CONTINUE.
    if (!m_bContinueAnswered)
    {
        Violate(VIOLATION_NO_CONTINUE, strCommand);
        return false;
    }
    if (!m_bLssReflashMode)
    {
        Violate(VIOLATION_NO_REFLASH, strCommand);
        return false;
    }
    return true;
}

bool CSimDevice::LineLostBefore(const std::string& strCommand)
{
    // The flag is not cleared here, so each further module command is recorded too until "**F"
    // succeeds.
    if (!m_bLineLost)
        return false;
    Violate(VIOLATION_LINE_LOST, strCommand);
    return true;
}

bool CSimDevice::LoseEndOf(int iModule)
{
    if (m_iLoseEndOf != iModule)
        return false;
    // Disarmed at the first hit, so the end command gets through when the PC repeats it.
    m_iLoseEndOf = -1;
    return true;
}

bool CSimDevice::DropThisOne()
{
    // The aimed fault goes first, then the counted ones, then chance; the first two take no random
    // draw and are not in iDropped. Since this is asked before a sub-block is stored or a page
    // programmed, a dropped command changes no flash data.
    if (SpoilsCurrent(SPOIL_DROPPED))
    {
        m_strSpoiled = m_strCurrent;
        m_strSpoilPrefix.clear();
        return true;
    }
    if (m_iDrop > 0)
    {
        --m_iDrop;
        return true;
    }
    if (!Chance(m_dDropRate))
        return false;
    ++m_Counts.iDropped;
    return true;
}

void CSimDevice::CorruptOnWire(std::string& strData)
{
    // Keeps the index below within the data; anything of 17 bytes or less passes unharmed.
    if (strData.size() <= CORRUPT_OFFSET)
        return;
    // Counted faults are used up first, without a draw and without showing in iCorrupted. Flipping
    // with 0x5A turns 0x41 into 0x1B and, as the mask is not zero, always changes the byte.
    if (m_iCorruptWire > 0)
        --m_iCorruptWire;
    else if (Chance(m_dCorruptRate))
        ++m_Counts.iCorrupted;
    else
        return;
    strData[CORRUPT_OFFSET] = static_cast<char>(strData[CORRUPT_OFFSET] ^ CORRUPT_MASK);
}

void CSimDevice::SetFaultRates(double dCorruptSubBlocks, double dGarbage, double dDroppedReplies, unsigned uSeed)
{
    m_dCorruptRate = dCorruptSubBlocks;
    m_dGarbageRate = dGarbage;
    m_dDropRate = dDroppedReplies;
    // The same seed with the same commands gives the same faults again. Delays and reply variation
    // are seeded in SetReplyVariation instead.
    m_Random.seed(uSeed);
}

const CSimMemory* CSimDevice::GetFinishedMemory(int iUnit, int iModule) const
{
    if (iUnit < 0 || iUnit >= static_cast<int>(m_aFinished.size()) || iModule < 0 || iModule >= NUM_FLASHED)
        return nullptr;
    return &m_aFinished[static_cast<size_t>(iUnit)][static_cast<size_t>(iModule)];
}

CSimDevice::Counts CSimDevice::GetCounts() const
{
    // Worked out on a copy, so asking repeatedly does not add the extra writes twice. Repeats come
    // from three places: pages staged again, finished units, and the memories of the current unit.
    Counts counts = m_Counts;
    counts.iUnitsDone = static_cast<int>(m_aFinished.size());
    counts.iBlocksAgain += m_iFinishedExtraWrites + ExtraWrites();
    return counts;
}

bool CSimDevice::Chance(double dRate)
{
    // No draw without a rate, so counted faults alone leave the generator untouched.
    if (dRate <= 0.0)
        return false;
    return std::uniform_real_distribution<double>(0.0, 1.0)(m_Random) < dRate;
}

void CSimDevice::NoteSubBlock(unsigned& uMask, int iSubBlock)
{
    ++m_Counts.iSubBlocks;
    // Limiting the number to 0 to 31 keeps the shift defined. Sub-block 3 sets bit 0x8; finding it
    // already set means the sub-block was sent again for the same block.
    const unsigned uBit = 1u << (iSubBlock & 0x1F);
    if ((uMask & uBit) != 0)
        ++m_Counts.iSubBlocksAgain;
    uMask |= uBit;
}

int CSimDevice::ExtraWrites() const
{
    // The first write of a block is the normal one, so a block written three times adds 2.
    int iExtra = 0;
    for (int iModule = 0; iModule < NUM_FLASHED; ++iModule)
        for (int iBlock : m_aMemory[iModule].GetWrittenBlocks())
            iExtra += m_aMemory[iModule].GetWrites(iBlock) - 1;
    return iExtra;
}

void CSimDevice::NextUnit()
{
    // Must come before the memories are replaced below, as the write counts are read from them.
    m_iFinishedExtraWrites += ExtraWrites();
    // Copies the memories of all flashed modules, so GetFinishedMemory can still show them after
    // the reset. The new size also gives the next serial its number.
    m_aFinished.emplace_back(m_aMemory, m_aMemory + NUM_FLASHED);
    for (int iModule = 0; iModule < NUM_FLASHED; ++iModule)
        m_aMemory[iModule] = CSimMemory();
    // Pages staged without a closing "**L" or "**B" are lost with the unit and appear in no
    // memory.
    m_mapStaged.clear();
    m_iLssPages = -1;
    m_Versions = m_NewUnitVersions;
    m_Versions.SetSerial(MODULE_HANDSET, m_strHandsetSerial + "/" + std::to_string(m_aFinished.size() + 1));
    m_uModuleMask = 0;
    m_uHandsetMask = 0;
    // The fresh unit has not seen its reflash page yet, nor "**F".
    m_iPageRequests = 0;
    m_bContinuePressed = false;
    m_bContinueAnswered = false;
    m_bLssReflashMode = false;
    // Without this reset a page transferred or programmed on the old unit could be programmed on
    // the new one without data of its own.
    m_iTransferPage = -1;
    m_bTransferComplete = false;
    m_iFlashedPage = -1;
    m_bHandsetChecked = false;
}

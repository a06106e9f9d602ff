/*
 * Plays the unit on the far side of a serial cable: a pseudo-terminal stands for the line, and the
 * master's bytes are fed to m_Device, whose replies go back the same way. ServiceLocked does one
 * pass of that work, with every byte queued under a due time so that wire speed, late replies and
 * cable pulls can be imitated. Passes are driven either by the caller, through Service and
 * ServiceAwaiting, or by the thread that Start launches. One mutex guards the device, the queues
 * and the descriptors. It is not recursive, so methods named Locked, and the pty helpers, expect
 * the caller to hold it already.
 */
#include "CSimUnit.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace
{
// Comes to 1041666 ns, so a paced reply of 10 bytes needs about 10.4 ms to cross.
const std::chrono::nanoseconds BYTE_TIME(1000000000 / 960);  // 9600 baud, 10 bits a byte
// Replies reach the tool's side in microseconds, but a loaded machine has
// delayed them by more than a second: this only ends a failing case.
const int VISIBLE_WAIT_MS = 30000;
const int TTY_INPUT_LIMIT = 4095;  // what the tool's side holds unread at most
// Longest wait of the idle thread. Arriving bytes end the poll sooner, so this only bounds how
// late the device learns that time has passed.
const int IDLE_POLL_MS = 20;
// Used while something waits for its due time, which poll cannot signal.
const int BUSY_POLL_MS = 1;

// Indexed by module number, so the order must match the device's numbering. Names both the
// report's "written" lines and the .bin files.
const char* const MODULE_FILES[CSimDevice::NUM_FLASHED] = {"handset", "lss", "sensor"};

// Commands as readable text: control bytes and bytes above 0x7E as \xNN.
std::string Escape(const std::string& strText)
{
    // The report holds one record a line, so a raw line end in a command would split its record. A
    // backslash is doubled to keep it apart from the start of an escape: the bytes 41 0D 02 come
    // out as A\r\x02.
    std::string strOut;
    // Taken as unsigned char, since a signed one would make bytes from 0x80 up negative and the
    // range tests and %02X would go wrong.
    for (unsigned char c : strText)
    {
        if (c == '\n')
            strOut += "\\n";
        else if (c == '\r')
            strOut += "\\r";
        else if (c == '\\')
            strOut += "\\\\";
        else if (c < 0x20 || c > 0x7E)
        {
            char acHex[8];
            std::snprintf(acHex, sizeof(acHex), "\\x%02X", c);
            strOut += acHex;
        }
        else
            strOut += static_cast<char>(c);
    }
    return strOut;
}
}

// A value of -1 means "not set" for the delay and the pull counters. No finished-unit count equals
// -1, so the first pass with a pull plan always evaluates it. The fixed seed makes the pulls
// repeatable even if no seed is given.
CSimUnit::CSimUnit()
    : m_iMaster(-1)
    , m_iSlave(-1)
    , m_bPlugged(false)
    , m_bPacing(false)
    , m_iReplyDelayMs(-1)
    , m_iPullAfterCommands(-1)
    , m_iPullForMs(-1)
    , m_iPullLssPages(-1)
    , m_iPullLssForMs(-1)
    , m_bReplugPlanned(false)
    , m_iPullEveryUnits(0)
    , m_iPullMinCommands(0)
    , m_iPullMaxCommands(0)
    , m_iPlanForMs(0)
    , m_iPlannedUnit(-1)
    , m_PullRandom(1)
    , m_iCablePulls(0)
    , m_lBytesIn(0)
    , m_lBytesOut(0)
    , m_tStart(Clock::now())
    , m_tLastIn(Clock::now())
    , m_tLastOut(Clock::now())
    , m_bStopThread(false)
    , m_bThreaded(false)
{
}

// Close also joins the thread, which must happen before the members it uses go away; destroying a
// joinable std::thread would end the program.
CSimUnit::~CSimUnit()
{
    Close();
}

// Starts over on a new terminal. A running thread is stopped and not started again, so the caller
// has to call Start afterwards. With an empty path no link is made and the tool must use the
// slave's own name.
bool CSimUnit::Open(const std::string& strLinkPath)
{
    // Must come before the lock: Stop takes the same mutex and waits for a thread that needs it
    // too.
    Stop();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Runs while m_strLinkPath still holds the old path, so that the old link is removed before
    // the new name replaces it.
    ClosePty();
    m_strLinkPath = strLinkPath;
    if (!OpenPty())
        return false;
    return PointLink();
}

// Closing a plugged unit counts as a cable pull. A planned replug is dropped, so a later Service
// does not bring the terminal back.
void CSimUnit::Close()
{
    Stop();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bPlugged)
        ++m_iCablePulls;
    ClosePty();
    m_bReplugPlanned = false;
    if (!m_strLinkPath.empty())
        unlink(m_strLinkPath.c_str());
    // Cleared last, because ClosePty and the unlink above need the path.
    m_strLinkPath.clear();
}

bool CSimUnit::IsOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bPlugged;
}

// The name the tool should open: the link if one was asked for, otherwise the terminal itself. The
// link keeps its name over a replug, while the terminal behind it may get another number.
std::string CSimUnit::GetPath() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strLinkPath.empty() ? m_strSlavePath : m_strLinkPath;
}

std::string CSimUnit::GetSlavePath() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strSlavePath;
}

bool CSimUnit::Service()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ServiceLocked();
}

// Runs passes until lBytes more bytes have been read from the tool, counted from the moment of the
// call: with 100 already in and lBytes 20, it ends at 120. Bytes count once read, even if pacing
// still holds them back from the device. At least one pass is made, even with iMaxMs 0.
bool CSimUnit::ServiceAwaiting(long lBytes, int iMaxMs)
{
    const Clock::time_point tDeadline = Clock::now() + std::chrono::milliseconds(iMaxMs);
    long lTarget = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        lTarget = m_lBytesIn + lBytes;
    }
    for (;;)
    {
        int iMaster = -1;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ServiceLocked();
            if (m_lBytesIn >= lTarget)
                return true;
            // Tested after the pass, which may just have plugged the cable in again. If it is
            // still out, the call gives up at once instead of waiting for the planned replug.
            if (!m_bPlugged || Clock::now() >= tDeadline)
                return false;
            iMaster = m_iMaster;
        }
        // Waits without the lock, so other threads can use the unit meanwhile. The 10 ms limit
        // lets queued replies and the deadline be looked at even when the tool sends nothing.
        struct pollfd pfd = {iMaster, POLLIN, 0};
        poll(&pfd, 1, 10);
    }
}

// Does nothing if the thread already runs. Both flags are set before the thread exists, and its
// first pass has to wait until this lock is released.
bool CSimUnit::Start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bThreaded)
        return true;
    m_bStopThread = false;
    m_bThreaded = true;
    m_Thread = std::thread(&CSimUnit::ThreadMain, this);
    return true;
}

// Returns once the thread has ended; without a thread it returns at once.
void CSimUnit::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bThreaded)
            return;
        m_bStopThread = true;
    }
    // Joined without the lock, since ThreadMain takes the mutex in each round and could otherwise
    // never reach its stop test. m_bThreaded stays true until the thread is really gone.
    m_Thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bThreaded = false;
}

bool CSimUnit::IsRunning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bThreaded;
}

void CSimUnit::SetPacing(bool bPacing)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bPacing = bPacing;
}

// A negative value brings back the default, which depends on whether the thread runs; see
// ReplyDelayLocked.
void CSimUnit::SetReplyDelay(int iMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_iReplyDelayMs = iMs;
}

int CSimUnit::GetReplyDelay() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ReplyDelayLocked();
}

// Pulls the cable until PlugCable is called: a replug already planned is cancelled. Only a cable
// that was plugged is counted.
void CSimUnit::PullCable()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bPlugged)
        ++m_iCablePulls;
    ClosePty();
    m_bReplugPlanned = false;
}

// Plugging in a plugged cable succeeds and keeps the present terminal. Otherwise a new one is
// opened and the link is moved to it.
bool CSimUnit::PlugCable()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bReplugPlanned = false;
    if (m_bPlugged)
        return true;
    return OpenPty() && PointLink();
}

bool CSimUnit::IsCablePlugged() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bPlugged;
}

// Pulls the cable once iAfterCommands more commands have come in; 0 acts like 1, and a negative
// count switches it off. A negative iPluggedAgainAfterMs leaves the cable out. An active pull plan
// overwrites this setting when it turns to its next unit.
void CSimUnit::InjectCablePull(int iAfterCommands, int iPluggedAgainAfterMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_iPullAfterCommands = iAfterCommands;
    m_iPullForMs = iPluggedAgainAfterMs;
}

// Unlike InjectCablePull this is not a countdown: iPages is compared with the device's own count
// of programmed pages. Zero or less switches it off.
void CSimUnit::InjectCablePullInLss(int iPages, int iPluggedAgainAfterMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_iPullLssPages = iPages;
    m_iPullLssForMs = iPluggedAgainAfterMs;
}

// The caller must have found the cable plugged, as the pull is counted without a test. With iForMs
// 0 the next pass plugs it in again; a negative value plans nothing.
void CSimUnit::PullLocked(Clock::time_point tNow, int iForMs)
{
    ClosePty();
    ++m_iCablePulls;
    if (iForMs >= 0)
    {
        m_bReplugPlanned = true;
        m_tReplugAt = tNow + std::chrono::milliseconds(iForMs);
    }
}

// The unit's configuration and faults, under the lock.
#define SIM_FORWARD(Call)                           \
    do                                              \
    {                                               \
        std::lock_guard<std::mutex> lock(m_mutex);  \
        m_Device.Call;                              \
    } while (false)

// The mutex keeps a setting from changing in the middle of a pass, when the thread may be inside
// m_Device.Receive.
void CSimUnit::SetVersion(int iModule, const std::string& strSoftware) { SIM_FORWARD(SetVersion(iModule, strSoftware)); }
void CSimUnit::SetHardware(int iModule, const std::string& strHardware) { SIM_FORWARD(SetHardware(iModule, strHardware)); }
void CSimUnit::SetIdentification(int iModule, const std::string& strIdentification) { SIM_FORWARD(SetIdentification(iModule, strIdentification)); }
void CSimUnit::SetSerial(int iModule, const std::string& strSerial) { SIM_FORWARD(SetSerial(iModule, strSerial)); }
void CSimUnit::SetWrittenVersion(int iModule, const std::string& strSoftware) { SIM_FORWARD(SetWrittenVersion(iModule, strSoftware)); }
void CSimUnit::SetBattery(unsigned char ucBattery) { SIM_FORWARD(SetBattery(ucBattery)); }
void CSimUnit::SetSensorCommsLoss(uint32_t ulCommsLoss) { SIM_FORWARD(SetSensorCommsLoss(ulCommsLoss)); }
void CSimUnit::SetBootLoaderVersion(int iHundredths) { SIM_FORWARD(SetBootLoaderVersion(iHundredths)); }
void CSimUnit::SetStartInBootLoader(bool bBootLoader) { SIM_FORWARD(SetStartInBootLoader(bBootLoader)); }
void CSimUnit::SetLssReflashRefused(bool bRefused) { SIM_FORWARD(SetLssReflashRefused(bRefused)); }
void CSimUnit::SetPageIgnored(bool bIgnored) { SIM_FORWARD(SetPageIgnored(bIgnored)); }
void CSimUnit::SetContinueAfter(int iRequests, int iMs) { SIM_FORWARD(SetContinueAfter(iRequests, iMs)); }
void CSimUnit::PressContinue() { SIM_FORWARD(PressContinue()); }
void CSimUnit::SetExtraPackets(bool bExtra) { SIM_FORWARD(SetExtraPackets(bExtra)); }
void CSimUnit::SetJunkBetweenPackets(bool bJunk) { SIM_FORWARD(SetJunkBetweenPackets(bJunk)); }
void CSimUnit::SetHandsetBootAreaPass(bool bBootArea) { SIM_FORWARD(SetHandsetBootAreaPass(bBootArea)); }
void CSimUnit::InjectCorruptSubBlocks(int iCount) { SIM_FORWARD(InjectCorruptSubBlocks(iCount)); }
void CSimUnit::InjectCorruptBlockBuffer(int iCount) { SIM_FORWARD(InjectCorruptBlockBuffer(iCount)); }
void CSimUnit::InjectGarbage(int iCount, const std::string& strGarbage) { SIM_FORWARD(InjectGarbage(iCount, strGarbage)); }
void CSimUnit::InjectDroppedReplies(int iCount) { SIM_FORWARD(InjectDroppedReplies(iCount)); }
void CSimUnit::InjectReturnToBootLoader(int iCount) { SIM_FORWARD(InjectReturnToBootLoader(iCount)); }
void CSimUnit::InjectWrongAddress(int iCount) { SIM_FORWARD(InjectWrongAddress(iCount)); }
void CSimUnit::InjectLostEndCommand(int iModule) { SIM_FORWARD(InjectLostEndCommand(iModule)); }
void CSimUnit::ClearCommands() { SIM_FORWARD(ClearCommands()); }
void CSimUnit::SetLateReplies(double dRate, int iLateMs) { SIM_FORWARD(SetLateReplies(dRate, iLateMs)); }
void CSimUnit::SetSlowFlash(double dRate, int iSlowMs) { SIM_FORWARD(SetSlowFlash(dRate, iSlowMs)); }
void CSimUnit::SetReplyVariation(bool bVary, unsigned uSeed) { SIM_FORWARD(SetReplyVariation(bVary, uSeed)); }
void CSimUnit::ClearViolations() { SIM_FORWARD(ClearViolations()); }
void CSimUnit::InjectSpoiledReply(const std::string& strPrefix, int iHow) { SIM_FORWARD(InjectSpoiledReply(strPrefix, iHow)); }

#undef SIM_FORWARD

std::vector<std::string> CSimUnit::GetCommands() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_Device.GetCommands();
}

// An empty prefix matches each command; a command shorter than the prefix does not match.
int CSimUnit::CountCommands(const std::string& strPrefix) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int iCount = 0;
    for (const std::string& strCommand : m_Device.GetCommands())
        if (strCommand.compare(0, strPrefix.size(), strPrefix) == 0)
            ++iCount;
    return iCount;
}

std::string CSimUnit::GetReceivedBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_Device.GetReceivedBytes();
}

bool CSimUnit::IsInBootLoader() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_Device.IsInBootLoader();
}

// Returns a copy, so the caller can inspect it while the thread goes on writing flash. A module
// without memory gives an empty vector.
std::vector<unsigned char> CSimUnit::GetMemory(int iModule) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const CSimMemory* pMemory = m_Device.GetMemory(iModule);
    return pMemory ? pMemory->GetImage() : std::vector<unsigned char>();
}

std::vector<unsigned char> CSimUnit::GetBlock(int iModule, int iBlock) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const CSimMemory* pMemory = m_Device.GetMemory(iModule);
    return pMemory ? pMemory->GetBlock(iBlock) : std::vector<unsigned char>();
}

// Takes no lock of its own: GetBlockWrites does, and locking twice would hang.
bool CSimUnit::IsBlockWritten(int iModule, int iBlock) const
{
    return GetBlockWrites(iModule, iBlock) > 0;
}

int CSimUnit::GetBlockWrites(int iModule, int iBlock) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const CSimMemory* pMemory = m_Device.GetMemory(iModule);
    return pMemory ? pMemory->GetWrites(iBlock) : 0;
}

std::vector<int> CSimUnit::GetWrittenBlocks(int iModule) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const CSimMemory* pMemory = m_Device.GetMemory(iModule);
    return pMemory ? pMemory->GetWrittenBlocks() : std::vector<int>();
}

std::vector<int> CSimUnit::GetStagedPages() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_Device.GetStagedPages();
}

int CSimUnit::GetLastProgress() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_Device.GetLastProgress();
}

std::string CSimUnit::GetClockText() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_Device.GetClockText();
}

int CSimUnit::GetLinkTestPackets() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_Device.GetLinkTestPackets();
}

std::vector<CSimDevice::Violation> CSimUnit::GetViolations() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_Device.GetViolations();
}

std::string CSimUnit::GetSpoiledCommand() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_Device.GetSpoiledCommand();
}

int CSimUnit::CountViolations() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_Device.CountViolations();
}

std::string CSimUnit::DescribeViolations() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_Device.DescribeViolations();
}

int CSimUnit::GetPageRequests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_Device.GetPageRequests();
}

// Holds the lock throughout, so all lines describe the same moment. An existing report is
// replaced.
bool CSimUnit::WriteReport(const std::string& strPath) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::ofstream file(strPath, std::ios::binary | std::ios::trunc);
    if (!file)
        return false;
    for (const std::string& strCommand : m_Device.GetCommands())
        file << "command " << Escape(strCommand) << "\n";
    file << "mode " << (m_Device.IsInBootLoader() ? "bootloader" : "application") << "\n";
    file << "clock " << m_Device.GetClockText() << "\n";
    file << "progress " << m_Device.GetLastProgress() << "\n";
    for (int i = 0; i < CSimDevice::NUM_FLASHED; ++i)
    {
        file << "written " << MODULE_FILES[i];
        // Gives lines such as "written lss 3 4"; a module with no written block still gets its
        // line, with the name alone.
        for (int iBlock : m_Device.GetMemory(i)->GetWrittenBlocks())
            file << " " << iBlock;
        file << "\n";
    }
    file << "violations " << m_Device.CountViolations() << "\n";
    for (const CSimDevice::Violation& violation : m_Device.GetViolations())
        file << "violation " << violation.strKind << ": " << Escape(violation.strCommand) << " x" << violation.iCount
             << "\n";
    return static_cast<bool>(file);
}

// Plans a pull in one unit out of iEveryUnits, at a random command between the two limits. Zero or
// less for iEveryUnits stops further planning.
void CSimUnit::SetCablePullPlan(int iEveryUnits, int iMinCommands, int iMaxCommands, int iForMs, unsigned uSeed)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_iPullEveryUnits = iEveryUnits;
    // The limits are forced into order because uniform_int_distribution requires its minimum not
    // to exceed its maximum: 5 and 2 become 5 and 5.
    m_iPullMinCommands = std::max(1, iMinCommands);
    m_iPullMaxCommands = std::max(m_iPullMinCommands, iMaxCommands);
    m_iPlanForMs = iForMs;
    // Makes the next pass evaluate the new plan even for the unit now in work.
    m_iPlannedUnit = -1;
    m_PullRandom.seed(uSeed);
}

long CSimUnit::GetBytesFromTool() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lBytesIn;
}

long CSimUnit::GetBytesToTool() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lBytesOut;
}

int CSimUnit::GetCablePulls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_iCablePulls;
}

void CSimUnit::SetFaultRates(double dCorruptSubBlocks, double dGarbage, double dDroppedReplies, unsigned uSeed)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_Device.SetFaultRates(dCorruptSubBlocks, dGarbage, dDroppedReplies, uSeed);
}

void CSimUnit::SetNewUnitOnClock(bool bNewUnit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_Device.SetNewUnitOnClock(bNewUnit);
}

CSimDevice::Counts CSimUnit::GetCounts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_Device.GetCounts();
}

int CSimUnit::GetFinishedUnits() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_Device.GetFinishedUnits();
}

// Writes the memories kept for a finished unit, one .bin file a module. strDir must exist, as
// ofstream creates no directories. On false, files of earlier modules may already have been
// written.
bool CSimUnit::WriteFinishedMemory(int iUnit, const std::string& strDir) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int i = 0; i < CSimDevice::NUM_FLASHED; ++i)
    {
        const CSimMemory* pMemory = m_Device.GetFinishedMemory(iUnit, i);
        if (pMemory == nullptr)
            return false;
        std::ofstream file(strDir + "/" + MODULE_FILES[i] + ".bin", std::ios::binary | std::ios::trunc);
        const std::vector<unsigned char>& aucImage = pMemory->GetImage();
        file.write(reinterpret_cast<const char*>(aucImage.data()), static_cast<std::streamsize>(aucImage.size()));
        if (!file)
            return false;
    }
    return true;
}

// Called in each pass but acts once per unit: the count of finished units identifies the one now
// in work.
void CSimUnit::PlanPullLocked()
{
    const int iUnit = m_Device.GetFinishedUnits();
    if (m_iPullEveryUnits <= 0 || iUnit == m_iPlannedUnit)
        return;
    m_iPlannedUnit = iUnit;
    // A planned pull that did not come within its own unit is dropped.
    m_iPullAfterCommands = -1;
    // Picks the last unit of each group: with 3, the pull comes while 2, 5 or 8 units are
    // finished, that is in the third, sixth and ninth.
    if (iUnit % m_iPullEveryUnits != m_iPullEveryUnits - 1)
        return;
    m_iPullAfterCommands =
        std::uniform_int_distribution<int>(m_iPullMinCommands, m_iPullMaxCommands)(m_PullRandom);
    m_iPullForMs = m_iPlanForMs;
}

bool CSimUnit::WriteMemory(const std::string& strDir) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int i = 0; i < CSimDevice::NUM_FLASHED; ++i)
    {
        std::ofstream file(strDir + "/" + MODULE_FILES[i] + ".bin", std::ios::binary | std::ios::trunc);
        const std::vector<unsigned char>& aucImage = m_Device.GetMemory(i)->GetImage();
        file.write(reinterpret_cast<const char*>(aucImage.data()), static_cast<std::streamsize>(aucImage.size()));
        if (!file)
            return false;
    }
    return true;
}

// Stores the descriptors only after every step that can fail has succeeded; until then each
// failure closes what was opened, and the members stay as they were.
bool CSimUnit::OpenPty()
{
    // Non-blocking, so the read loop of a pass ends when nothing is waiting and a full line cannot
    // hold up a write under the lock. O_NOCTTY keeps the terminal from becoming this process's
    // controlling one.
    const int iMaster = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (iMaster < 0)
        return false;
    // The slave cannot be opened until it has been unlocked.
    if (grantpt(iMaster) != 0 || unlockpt(iMaster) != 0)
    {
        close(iMaster);
        return false;
    }
    char acName[128];
    if (ptsname_r(iMaster, acName, sizeof(acName)) != 0)
    {
        close(iMaster);
        return false;
    }
    // The unit keeps its own end of the slave open: the line settings the tool
    // makes then last across its closes and opens, and the master never sees a
    // hang-up when the tool closes the port.
    const int iSlave = open(acName, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (iSlave < 0)
    {
        close(iMaster);
        return false;
    }
    struct termios tio;
    if (tcgetattr(iSlave, &tio) == 0)
    {
        // Raw mode lets all byte values through unchanged. With the usual settings the terminal
        // would translate line ends and echo replies back to the master, where they would look
        // like input from the tool.
        cfmakeraw(&tio);
        tcsetattr(iSlave, TCSANOW, &tio);
    }
    m_iMaster = iMaster;
    m_iSlave = iSlave;
    m_strSlavePath = acName;
    m_bPlugged = true;
    m_aInbound.clear();
    m_aOutbound.clear();
    return true;
}

// May be called with the cable already out: the descriptors are then -1, and the device is told of
// a lost line only when there was one.
void CSimUnit::ClosePty()
{
    const bool bWasPlugged = m_bPlugged;
    if (m_iSlave >= 0)
        close(m_iSlave);
    if (m_iMaster >= 0)
        close(m_iMaster);
    m_iSlave = -1;
    m_iMaster = -1;
    m_bPlugged = false;
    // The device node goes with the cable: a link left to the freed terminal
    // would lead, once another program is given its number, to that one.
    if (!m_strLinkPath.empty())
        unlink(m_strLinkPath.c_str());
    // What was on the wire is lost with the cable.
    m_aInbound.clear();
    m_aOutbound.clear();
    if (bWasPlugged)
        m_Device.LineLost();
}

// The symlink is replaced in one rename, so the tool never sees it missing
// while the cable is plugged.
bool CSimUnit::PointLink()
{
    if (m_strLinkPath.empty())
        return true;
    const std::string strTemporary = m_strLinkPath + ".new";
    // A leftover from an earlier run would make symlink fail, since it does not replace an
    // existing name.
    unlink(strTemporary.c_str());
    if (symlink(m_strSlavePath.c_str(), strTemporary.c_str()) != 0)
        return false;
    if (rename(strTemporary.c_str(), m_strLinkPath.c_str()) != 0)
    {
        unlink(strTemporary.c_str());
        return false;
    }
    return true;
}

// An explicit delay wins, including 0. Otherwise only the thread delays replies; a caller who
// steps the unit gets them in the same pass.
int CSimUnit::ReplyDelayLocked() const
{
    if (m_iReplyDelayMs >= 0)
        return m_iReplyDelayMs;
    return m_bThreaded ? THREAD_REPLY_DELAY_MS : 0;
}

// Counted from construction rather than from Open, so the device's time runs on through cable
// pulls.
int CSimUnit::NowMs() const
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_tStart).count());
}

// One pass: plug in if due, read, hand over what has arrived, queue the replies, pull if due,
// send. The result tells whether bytes moved or the cable was pulled; plugging in alone does not
// count. tNow is taken once, so all due times in the pass are judged against the same moment.
bool CSimUnit::ServiceLocked()
{
    const Clock::time_point tNow = Clock::now();
    if (!m_bPlugged)
    {
        if (!m_bReplugPlanned || tNow < m_tReplugAt)
            return false;
        m_bReplugPlanned = false;
        if (!OpenPty() || !PointLink())
            return false;
    }

    bool bActive = false;
    // Everything the tool wrote before this call is readable now: a read that
    // finds nothing waiting first lets the terminal layer deliver what is in flight.
    char acBuffer[4096];
    for (;;)
    {
        const ssize_t iRead = read(m_iMaster, acBuffer, sizeof(acBuffer));
        if (iRead <= 0)
            break;
        bActive = true;
        m_lBytesIn += iRead;
        for (ssize_t i = 0; i < iRead; ++i)
        {
            Clock::time_point tDue = tNow;
            // Three bytes read together on an idle line fall due about 1.04, 2.08 and 3.13 ms from
            // now. m_tLastIn carries the spacing on into the next read.
            if (m_bPacing)
            {
                // On the wire each byte takes 1/960 s after the one before it.
                tDue = std::max(tNow, m_tLastIn) + BYTE_TIME;
                m_tLastIn = tDue;
            }
            m_aInbound.push_back(Pending{static_cast<unsigned char>(acBuffer[i]), tDue});
        }
    }

    std::string strArrived;
    while (!m_aInbound.empty() && m_aInbound.front().tDue <= tNow)
    {
        strArrived += static_cast<char>(m_aInbound.front().ucByte);
        m_aInbound.pop_front();
    }
    // Comes before Receive, so the commands of this pass already count towards a pull planned for
    // the unit in work.
    PlanPullLocked();
    std::string strReplies;
    // Called even when nothing arrived, which is how the device learns that time has passed.
    const int iCommands = m_Device.Receive(strArrived, NowMs(), strReplies);
    const std::vector<std::pair<size_t, int>> aDelays = m_Device.TakeReplyDelays();
    if (!strReplies.empty())
    {
        // Each pair in aDelays is an offset into strReplies and extra milliseconds. With a base
        // delay of 5 and the pair (10, 200), bytes 0 to 9 are due after 5 ms and the rest after
        // 205. The offsets must rise, as uDelay only moves forward.
        Clock::time_point tDue = tNow + std::chrono::milliseconds(ReplyDelayLocked());
        size_t uDelay = 0;
        for (size_t u = 0; u < strReplies.size(); ++u)
        {
            // A late reply holds back everything behind it: the unit answers in order.
            for (; uDelay < aDelays.size() && aDelays[uDelay].first == u; ++uDelay)
                tDue += std::chrono::milliseconds(aDelays[uDelay].second);
            m_aOutbound.push_back(Pending{static_cast<unsigned char>(strReplies[u]), tDue});
        }
    }

    // Stands before the sending step, so that the pull still finds the replies in the queue and
    // discards them. A count of 3 with two commands in each pass goes to 1, then to -1, and pulls
    // in the second pass.
    if (m_iPullAfterCommands >= 0 && iCommands > 0)
    {
        m_iPullAfterCommands -= iCommands;
        if (m_iPullAfterCommands <= 0)
        {
            // Pulled mid-exchange: the replies of these commands never leave.
            m_iPullAfterCommands = -1;
            PullLocked(tNow, m_iPullForMs);
            // Leaves at once, because the descriptors used below are closed.
            return true;
        }
    }
    if (m_iPullLssPages > 0 && m_Device.GetLssPagesProgrammed() >= m_iPullLssPages)
    {
        // The reply to the page that reached the count never leaves either.
        m_iPullLssPages = -1;
        PullLocked(tNow, m_iPullLssForMs);
        return true;
    }

    std::string strSend;
    // Stops at the first byte that is not yet due, so bytes leave in the order they were queued.
    while (!m_aOutbound.empty())
    {
        Clock::time_point tDue = m_aOutbound.front().tDue;
        // A byte reaches the tool once it has crossed the wire, after the one before it.
        if (m_bPacing)
            tDue = std::max(tDue, m_tLastOut) + BYTE_TIME;
        if (tDue > tNow)
            break;
        if (m_bPacing)
            m_tLastOut = tDue;
        strSend += static_cast<char>(m_aOutbound.front().ucByte);
        m_aOutbound.pop_front();
    }
    if (!strSend.empty())
    {
        // What the tool has not yet read must be known before writing, for WaitVisible to tell old
        // bytes from new ones.
        int iBefore = 0;
        ioctl(m_iSlave, FIONREAD, &iBefore);
        size_t uDone = 0;
        while (uDone < strSend.size())
        {
            const ssize_t iWritten = write(m_iMaster, strSend.data() + uDone, strSend.size() - uDone);
            if (iWritten <= 0)
                break;  // the tool's side is full: the rest is lost, as on a real line
            uDone += static_cast<size_t>(iWritten);
        }
        m_lBytesOut += static_cast<long>(uDone);
        // Stepped with the tool: make sure the replies can be read when this returns.
        if (!m_bThreaded)
            WaitVisible(iBefore, static_cast<int>(uDone));
        bActive = true;
    }
    return bActive;
}

// Waits until the slave side reports the earlier and the new bytes as readable. Nothing may read
// from the slave meanwhile, or the count falls short and only the deadline ends the wait.
void CSimUnit::WaitVisible(int iBefore, int iWritten)
{
    int iTarget = iBefore + iWritten;
    // The count never gets past the limit: 4000 unread and 200 written would give 4200, so 4095 is
    // awaited instead.
    if (iTarget > TTY_INPUT_LIMIT)
        iTarget = TTY_INPUT_LIMIT;
    const Clock::time_point tDeadline = Clock::now() + std::chrono::milliseconds(VISIBLE_WAIT_MS);
    for (;;)
    {
        int iWaiting = 0;
        if (ioctl(m_iSlave, FIONREAD, &iWaiting) != 0 || iWaiting >= iTarget || Clock::now() > tDeadline)
            return;
        // Sleeps rather than spins: the terminal layer's delivery needs the CPU.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Holds the lock only for the pass and for copying what the wait depends on; waiting under it
// would block every other method.
void CSimUnit::ThreadMain()
{
    while (!m_bStopThread)
    {
        int iMaster = -1;
        bool bBusy = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ServiceLocked();
            iMaster = m_iMaster;
            // Queued bytes and a planned replug depend on the clock alone, so they need the short
            // interval.
            bBusy = !m_aInbound.empty() || !m_aOutbound.empty() || m_bReplugPlanned;
        }
        const int iWaitMs = bBusy ? BUSY_POLL_MS : IDLE_POLL_MS;
        if (iMaster >= 0)
        {
            // The descriptor may be closed by a cable pull meanwhile: poll then
            // returns at once, which does no harm.
            struct pollfd pfd = {iMaster, POLLIN, 0};
            poll(&pfd, 1, iWaitMs);
        }
        else
        {
            // With the cable out there is no descriptor to poll, and without a sleep the loop
            // would spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(iWaitMs));
        }
    }
}

#include "link/CPort.h"

#include "link/CClock.h"
#include "link/CSerialDevices.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

const char* const CPort::PING_STAR = "**?";
const char* const CPort::PING_HASH = "#PING\n";
const char* const CPort::PING_REPLY = "PING OK\n";

CPort::CPort()
    : m_iScanPort(0)
    , m_iPingCount(0)
    , m_iIdleReads(0)
    , m_iIdleReadSpacingMs(0)
    , m_llIdleCountedMs(0)
    , m_llLastByteMs(0)
    , m_bPingHash(false)
    , m_iPort(-1)
{
}

// The port is not closed here: the controller closes it explicitly.
CPort::~CPort()
{
}

void CPort::SetDeviceRoot(const std::string& strDevRoot)
{
    m_strDevRoot = strDevRoot;
}

void CPort::RefreshPorts()
{
    if (m_strDevRoot.empty())
        return;
    m_strNews += m_Ports.Update(CSerialDevices::List(m_strDevRoot));
    // Reasons are kept only for the ports there are.
    for (auto it = m_mapOpenFailures.begin(); it != m_mapOpenFailures.end();)
        it = m_Ports.Find(it->first) < 0 ? m_mapOpenFailures.erase(it) : std::next(it);
}

std::string CPort::TakePortNews()
{
    std::string strNews;
    strNews.swap(m_strNews);
    return strNews;
}

bool CPort::FindUnit()
{
    if (m_iPort != -1)
        return true;

    if (m_iPingCount == 0)
    {
        // Each round of the search starts from the machine's devices as they
        // are now: a cable plugged in after the start, or back under a new name.
        if (m_iScanPort == 0)
            RefreshPorts();
        if (m_iScanPort >= m_Ports.GetCount())
        {
            m_iScanPort = 0;
            m_bPingHash = !m_bPingHash;
            return false;
        }
        // A port that does not open (absent, or held by other software) only
        // moves the search on.
        if (!OpenPort(m_Ports.Get(m_iScanPort).strPath))
        {
            NextScanPort();
            return false;
        }
        m_iPingCount = 1;
        SendPing();
        return false;
    }

    char acBuffer[READ_BUFFER_SIZE];
    std::memset(acBuffer, 0, sizeof(acBuffer));
    const int iRead = m_ComPort.Read(acBuffer, READ_BUFFER_SIZE - 1);
    // Searched as bytes, so a zero byte before the reply cannot hide it.
    const std::string strReply(acBuffer, iRead > 0 ? static_cast<size_t>(iRead) : 0);
    if (strReply.find(PING_REPLY) != std::string::npos)
    {
        if (m_iPingCount == PING_REPLIES_NEEDED)
        {
            const PortEntry& entry = m_Ports.Get(m_iScanPort);
            m_iPort = entry.iNumber;
            m_strPortPath = entry.strPath;
            m_iIdleReads = 0;
            m_ComPort.Close();
            m_iPingCount = 0;
            return true;
        }
        ++m_iPingCount;
        SendPing();
        return false;
    }

    // One step without the reply abandons the port.
    m_iPingCount = 0;
    m_ComPort.Close();
    NextScanPort();
    return false;
}

namespace
{
// The open's messages go to standard output: a windowed program has nobody
// reading them, but a console run or a test can.
void Report(const std::string& strMessage)
{
    std::fputs(strMessage.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
}

bool CPort::OpenPort(const std::string& strPath)
{
    if (m_ComPort.Open(strPath, BAUD_RATE) == 0)
    {
        m_mapOpenFailures.erase(strPath);
        return true;
    }
    // The search retries every round: each port's reason is printed, and
    // given to the operator, once for as long as it stays the same.
    std::string& strLast = m_mapOpenFailures[strPath];
    if (m_ComPort.GetOpenMessage() != strLast)
    {
        strLast = m_ComPort.GetOpenMessage();
        Report(strLast);
        if (!m_ComPort.GetFailure().empty())
            m_strNewFailure = m_ComPort.GetFailure();
    }
    return false;
}

std::string CPort::TakeOpenFailure()
{
    std::string strFailure;
    strFailure.swap(m_strNewFailure);
    return strFailure;
}

short CPort::GetSearchProgress() const
{
    if (m_iPort != -1)
        return 0;
    return static_cast<short>((m_iPingCount * 100 + PING_REPLIES_NEEDED / 2) / PING_REPLIES_NEEDED);
}

int CPort::GetComNumber() const
{
    return m_iPort == -1 ? 0 : m_iPort;
}

bool CPort::Reopen()
{
    if (m_iPort == -1)
        return false;
    if (!OpenPort(m_strPortPath))
    {
        m_iPort = -1;
        return false;
    }
    m_llLastByteMs = CClock::NowMs();
    return true;
}

void CPort::Close()
{
    if (m_iPort == -1)
        return;
    m_ComPort.Close();
    m_iPort = -1;
}

void CPort::LoseLink()
{
    m_ComPort.Close();
    m_iPort = -1;
}

void CPort::Send(const std::string& strCommand)
{
    if (m_iPort == -1)
        return;
    // A failed write is not acted on: the caller's time-out notices the missing reply.
    m_ComPort.Write(strCommand.data(), static_cast<int>(strCommand.size()));
    DiscardInput();
}

bool CPort::Poll()
{
    if (m_iPort == -1)
        return false;
    return PollPort() >= 0;
}

int CPort::PollPort()
{
    char acBuffer[READ_BUFFER_SIZE];
    const int iRead = m_ComPort.Read(acBuffer, READ_BUFFER_SIZE - 1);
    if (iRead > 0)
    {
        m_iIdleReads = 0;
        m_llLastByteMs = CClock::NowMs();
        m_strRx.append(acBuffer, static_cast<size_t>(iRead));
        return iRead;
    }
    // A device that went away is a lost link now, not after the silence limit.
    if (iRead < 0)
    {
        LoseLink();
        return -1;
    }
    return CountIdleRead() ? -1 : 0;
}

int CPort::Read(char* pBuffer, unsigned short usSize)
{
    if (m_iPort == -1)
        return 0;
    // No room even for the terminating zero: nothing can be read.
    if (pBuffer == nullptr || usSize == 0)
        return 0;
    std::memset(pBuffer, 0, usSize);
    // What an earlier poll collected comes first: nothing received is thrown
    // away behind the back of the reader it was meant for.
    if (m_strRx.empty() && PollPort() < 0)
        return -1;
    const size_t uTaken = std::min(m_strRx.size(), static_cast<size_t>(usSize - 1));
    std::memcpy(pBuffer, m_strRx.data(), uTaken);
    m_strRx.erase(0, uTaken);
    return static_cast<int>(uTaken);
}

size_t CPort::FindRx(const std::string& strPattern) const
{
    return m_strRx.find(strPattern);
}

void CPort::DropRx(size_t uPosition, size_t uCount)
{
    if (uPosition < m_strRx.size())
        m_strRx.erase(uPosition, uCount);
}

long long CPort::GetSilenceMs() const
{
    return CClock::NowMs() - m_llLastByteMs;
}

void CPort::SetIdleReadSpacing(int iMs)
{
    m_iIdleReadSpacingMs = iMs > 0 ? iMs : 0;
}

int CPort::GetRxLength() const
{
    return static_cast<int>(m_strRx.size());
}

char CPort::PeekRx(unsigned short usPosition) const
{
    if (usPosition >= m_strRx.size())
        return '\n';
    return m_strRx[usPosition];
}

bool CPort::TakeRx(char* pDestination, unsigned short usCount)
{
    if (m_strRx.size() < usCount)
        return false;
    if (pDestination != nullptr)
    {
        size_t uCopied = 0;
        while (uCopied < usCount && m_strRx[uCopied] != '\0')
        {
            pDestination[uCopied] = m_strRx[uCopied];
            ++uCopied;
        }
        pDestination[uCopied] = '\0';
    }
    m_strRx.erase(0, usCount);
    return true;
}

void CPort::ClearRx()
{
    m_strRx.clear();
}

void CPort::SendPing()
{
    const char* pszPing = m_bPingHash ? PING_HASH : PING_STAR;
    m_ComPort.Write(pszPing, static_cast<int>(std::strlen(pszPing)));
    DiscardInput();
}

// Whatever was already waiting when a command went out is not its reply.
void CPort::DiscardInput()
{
    char acBuffer[READ_BUFFER_SIZE];
    m_ComPort.Read(acBuffer, READ_BUFFER_SIZE - 1);
    m_strRx.clear();
}

void CPort::NextScanPort()
{
    ++m_iScanPort;
    if (m_iScanPort >= m_Ports.GetCount())
    {
        m_iScanPort = 0;
        m_bPingHash = !m_bPingHash;
    }
}

// One more read of the connected port without data; the limit closes the port.
bool CPort::CountIdleRead()
{
    const long long llNow = CClock::NowMs();
    if (m_iIdleReadSpacingMs > 0 && m_iIdleReads > 0)
    {
        // Frequent reads: one count for every spacing that has passed.
        const long long llSpaces = (llNow - m_llIdleCountedMs) / m_iIdleReadSpacingMs;
        if (llSpaces <= 0)
            return false;
        m_llIdleCountedMs += llSpaces * m_iIdleReadSpacingMs;
        m_iIdleReads += static_cast<int>(llSpaces < IDLE_READ_LIMIT ? llSpaces : IDLE_READ_LIMIT);
    }
    else
    {
        m_llIdleCountedMs = llNow;
        ++m_iIdleReads;
    }
    if (m_iIdleReads < IDLE_READ_LIMIT)
        return false;
    LoseLink();
    return true;
}

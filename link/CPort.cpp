#include "link/CPort.h"

#include "link/CClock.h"
#include "link/ComPort.h"

#include <cstring>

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

bool CPort::FindUnit()
{
    if (m_iPort != -1)
        return true;

    if (m_iPingCount == 0)
    {
        // A port that does not open (absent, or held by other software) only
        // moves the search on.
        if (!OpenPort(m_iScanPort))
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
    const int iRead = ReadComPort(m_iScanPort, acBuffer, READ_BUFFER_SIZE - 1);
    // Searched as bytes, so a zero byte before the reply cannot hide it.
    const std::string strReply(acBuffer, iRead > 0 ? static_cast<size_t>(iRead) : 0);
    if (strReply.find(PING_REPLY) != std::string::npos)
    {
        if (m_iPingCount == PING_REPLIES_NEEDED)
        {
            m_iPort = m_iScanPort;
            m_iIdleReads = 0;
            CloseComPort(m_iScanPort);
            m_iPingCount = 0;
            return true;
        }
        ++m_iPingCount;
        SendPing();
        return false;
    }

    // One step without the reply abandons the port.
    m_iPingCount = 0;
    CloseComPort(m_iScanPort);
    NextScanPort();
    return false;
}

bool CPort::OpenPort(int iPort)
{
    if (OpenComPort(iPort, BAUD_RATE) == 0)
    {
        m_astrOpenFailures[iPort].clear();
        return true;
    }
    const std::string& strFailure = GetComPortFailure(iPort);
    if (!strFailure.empty() && strFailure != m_astrOpenFailures[iPort])
        m_strNewFailure = strFailure;
    m_astrOpenFailures[iPort] = strFailure;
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
    return m_iPort + 1;
}

bool CPort::Reopen()
{
    if (m_iPort == -1)
        return false;
    if (!OpenPort(m_iPort))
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
    CloseComPort(m_iPort);
    m_iPort = -1;
}

void CPort::Send(const std::string& strCommand)
{
    if (m_iPort == -1)
        return;
    // A failed write is not acted on: the caller's time-out notices the missing reply.
    WriteComPort(m_iPort, strCommand.data(), static_cast<int>(strCommand.size()));
    DiscardInput(m_iPort);
}

bool CPort::Poll()
{
    if (m_iPort == -1)
        return false;
    char acBuffer[READ_BUFFER_SIZE];
    const int iRead = ReadComPort(m_iPort, acBuffer, READ_BUFFER_SIZE - 1);
    if (iRead > 0)
    {
        m_iIdleReads = 0;
        m_llLastByteMs = CClock::NowMs();
        m_strRx.append(acBuffer, static_cast<size_t>(iRead));
        return true;
    }
    return !CountIdleRead();
}

int CPort::Read(char* pBuffer, unsigned short usSize)
{
    if (m_iPort == -1)
        return 0;
    // No room even for the terminating zero: nothing can be read.
    if (pBuffer == nullptr || usSize == 0)
        return 0;
    m_strRx.clear();
    std::memset(pBuffer, 0, usSize);
    const int iRead = ReadComPort(m_iPort, pBuffer, usSize - 1);
    if (iRead > 0)
    {
        m_iIdleReads = 0;
        m_llLastByteMs = CClock::NowMs();
        return iRead;
    }
    return CountIdleRead() ? -1 : 0;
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
    WriteComPort(m_iScanPort, pszPing, static_cast<int>(std::strlen(pszPing)));
    DiscardInput(m_iScanPort);
}

// Whatever was already waiting when a command went out is not its reply.
void CPort::DiscardInput(int iPort)
{
    char acBuffer[READ_BUFFER_SIZE];
    ReadComPort(iPort, acBuffer, READ_BUFFER_SIZE - 1);
    m_strRx.clear();
}

void CPort::NextScanPort()
{
    ++m_iScanPort;
    if (m_iScanPort >= NUM_PORTS)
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
    CloseComPort(m_iPort);
    m_iPort = -1;
    return true;
}

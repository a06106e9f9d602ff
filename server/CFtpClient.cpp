#include "server/CFtpClient.h"

#include "output/CCodePage.h"

#include <wx/log.h>
#include <wx/sckaddr.h>
#include <wx/socket.h>
#include <wx/thread.h>

namespace
{
const unsigned short FTP_PORT = 21;
const size_t READ_CHUNK = 4096;
const size_t CODE_LENGTH = 3;
// A name list longer than this is not a directory of this server.
const size_t MAX_LIST_BYTES = 1024 * 1024;

bool IsDigits(const std::string& strText)
{
    if (strText.empty())
        return false;
    for (char c : strText)
    {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}
}

CFtpClient::CFtpClient()
    : m_iWaitSeconds(DEFAULT_WAIT_SECONDS),
      m_cType(0),
      m_bBroken(false)
{
    // Waits dispatch events in the GUI thread; elsewhere they block.
    SetFlags(wxIsMainThread() ? wxSOCKET_WAITALL : (wxSOCKET_WAITALL | wxSOCKET_BLOCK));
    SetWaitLimit(DEFAULT_WAIT_SECONDS);
}

CFtpClient::~CFtpClient()
{
    // wxFTP's own close would read the QUIT reply with its unbounded reader.
    CloseControl();
}

void CFtpClient::SetWaitLimit(int iSeconds)
{
    m_iWaitSeconds = iSeconds > 0 ? iSeconds : DEFAULT_WAIT_SECONDS;
    SetDefaultTimeout(static_cast<wxUint32>(m_iWaitSeconds));
    SetTimeout(m_iWaitSeconds);
}

bool CFtpClient::Close()
{
    return CloseControl();
}

bool CFtpClient::CloseControl()
{
    if (IsConnected() && !m_bBroken)
        SendBytes("QUIT");
    m_strPending.clear();
    return wxSocketClient::Close(); // NOLINT(bugprone-parent-virtual-call)
}

bool CFtpClient::SetType(char cType)
{
    if (m_cType == cType)
        return true;
    if (SendBytes(std::string("TYPE ") + cType) != '2')
        return false;
    m_cType = cType;
    return true;
}

void CFtpClient::SplitHost(const std::string& strSetting, std::string* pstrName, unsigned short* pusPort)
{
    *pstrName = strSetting;
    *pusPort = FTP_PORT;
    const size_t uColon = strSetting.rfind(':');
    if (uColon == std::string::npos)
        return;
    const std::string strPort = strSetting.substr(uColon + 1);
    // At most five digits, so the value cannot overflow before the range test.
    if (!IsDigits(strPort) || strPort.size() > 5)
        return;
    const unsigned long ulPort = std::stoul(strPort);
    if (ulPort == 0 || ulPort > 65535)
        return;
    *pstrName = strSetting.substr(0, uColon);
    *pusPort = static_cast<unsigned short>(ulPort);
}

bool CFtpClient::Login(const std::string& strHost, unsigned short usPort)
{
    wxIPV4address address;
    if (strHost.empty() || !address.Hostname(CCodePage::ToWx(strHost)) || !address.Service(usPort))
        return false;
    // Started without waiting, then waited on with the event loop; wxFTP's
    // own Connect would block in a select() for the whole time-out.
    wxSocketClient::Connect(address, false); // NOLINT(bugprone-parent-virtual-call)
    if (!IsOk())
        return false;
    if (!IsConnected() && LastError() == wxSOCKET_WOULDBLOCK)
        WaitOnConnect(m_iWaitSeconds);
    if (!IsConnected())
    {
        Close(); // nothing to QUIT: only the socket is closed
        return false;
    }
    // "220" greeting, then the user and, when asked for, the password.
    if (ReadReply() != '2')
    {
        Close();
        return false;
    }
    const char cUser = SendBytes("USER " + CCodePage::FromWx(m_username));
    if (cUser == '2')
        return true;
    if (cUser != '3' || SendBytes("PASS " + CCodePage::FromWx(m_password)) != '2')
    {
        Close();
        return false;
    }
    return true;
}

char CFtpClient::SendBytes(const std::string& strCommand)
{
    if (m_bBroken)
        return 0;
    const std::string strLine = strCommand + "\r\n";
    Write(strLine.data(), strLine.size());
    if (Error() || LastCount() != strLine.size())
    {
        m_lastError = wxPROTO_NETERR;
        m_bBroken = true;
        return 0;
    }
    return ReadReply();
}

bool CFtpClient::ReadControlLine(std::string* pstrLine, size_t uLimit)
{
    for (;;)
    {
        const size_t uLineFeed = m_strPending.find('\n');
        if (uLineFeed != std::string::npos)
        {
            if (uLineFeed > uLimit)
                return false;
            pstrLine->assign(m_strPending, 0, uLineFeed);
            if (!pstrLine->empty() && pstrLine->back() == '\r')
                pstrLine->pop_back();
            m_strPending.erase(0, uLineFeed + 1);
            return true;
        }
        // A server that sends on and on without a line end is cut off here,
        // before the buffer grows any further.
        if (m_strPending.size() > uLimit)
            return false;
        char acChunk[READ_CHUNK];
        // Whatever has arrived, waiting (with the event loop) only while
        // nothing has: the reply's end may come in the same packet as more.
        const wxSocketFlags flags = GetFlags();
        SetFlags(flags & ~wxSOCKET_WAITALL);
        Read(acChunk, sizeof(acChunk));
        SetFlags(flags);
        const size_t uCount = LastCount();
        if (uCount == 0)
            return false;
        m_strPending.append(acChunk, uCount);
    }
}

char CFtpClient::ReadReply()
{
    m_lastResult.clear();
    if (m_bBroken)
        return 0;
    // A reply is "xyz text", or "xyz-text" followed by lines up to one that
    // begins "xyz ". The bound counts all its lines together.
    std::string strReply;
    std::string strCode;
    for (;;)
    {
        std::string strLine;
        if (!ReadControlLine(&strLine, MAX_REPLY_BYTES - strReply.size()))
        {
            m_lastError = wxPROTO_NETERR;
            m_bBroken = true;
            return 0;
        }
        if (!strReply.empty())
            strReply += '\n';
        strReply += strLine;
        // Many short lines count as much as one long one.
        if (strReply.size() >= MAX_REPLY_BYTES)
        {
            m_lastError = wxPROTO_PROTERR;
            m_bBroken = true;
            return 0;
        }
        const bool bCoded = strLine.size() > CODE_LENGTH && IsDigits(strLine.substr(0, CODE_LENGTH));
        if (strCode.empty())
        {
            if (!bCoded || (strLine[CODE_LENGTH] != ' ' && strLine[CODE_LENGTH] != '-'))
            {
                m_lastError = wxPROTO_PROTERR;
                m_bBroken = true;
                m_lastResult = CCodePage::ToWx(strReply);
                return 0;
            }
            strCode = strLine.substr(0, CODE_LENGTH);
            if (strLine[CODE_LENGTH] == ' ')
                break;
        }
        else if (bCoded && strLine.compare(0, CODE_LENGTH, strCode) == 0 && strLine[CODE_LENGTH] == ' ')
        {
            break;
        }
    }
    m_lastResult = CCodePage::ToWx(strReply);
    m_lastError = wxPROTO_NOERR;
    return strCode[0];
}

bool CFtpClient::ChangeDir(const std::string& strName)
{
    return SendBytes("CWD " + strName) == '2';
}

unsigned short CFtpClient::PassivePort(const std::string& strReply)
{
    // "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)": the numbers are found
    // wherever they stand after the code, as servers word the text freely.
    size_t uPos = CODE_LENGTH;
    while (uPos < strReply.size())
    {
        while (uPos < strReply.size() && (strReply[uPos] < '0' || strReply[uPos] > '9'))
            ++uPos;
        unsigned auNumbers[6] = {};
        int iCount = 0;
        size_t uScan = uPos;
        while (iCount < 6 && uScan < strReply.size() && strReply[uScan] >= '0' && strReply[uScan] <= '9')
        {
            unsigned uValue = 0;
            size_t uDigits = 0;
            while (uScan < strReply.size() && strReply[uScan] >= '0' && strReply[uScan] <= '9' && uDigits < 4)
            {
                uValue = uValue * 10 + static_cast<unsigned>(strReply[uScan] - '0');
                ++uScan;
                ++uDigits;
            }
            if (uValue > 255)
                break;
            auNumbers[iCount++] = uValue;
            if (iCount < 6)
            {
                if (uScan >= strReply.size() || strReply[uScan] != ',')
                    break;
                ++uScan;
            }
        }
        if (iCount == 6)
            return static_cast<unsigned short>(auNumbers[4] * 256 + auNumbers[5]);
        // Not six numbers here: look on after this run of digits.
        while (uPos < strReply.size() && strReply[uPos] >= '0' && strReply[uPos] <= '9')
            ++uPos;
    }
    return 0;
}

wxSocketBase* CFtpClient::OpenPassiveData()
{
    if (SendBytes("PASV") != '2')
        return nullptr;
    const unsigned short usPort = PassivePort(CCodePage::FromWx(m_lastResult));
    // The address in the reply is not used: a server's reply must not send
    // the tool to another host.
    wxIPV4address address;
    if (usPort == 0 || !GetPeer(address) || !address.Service(usPort))
        return nullptr;
    wxSocketClient* pSocket = new wxSocketClient(GetFlags());
    pSocket->SetTimeout(m_iWaitSeconds);
    pSocket->Notify(false);
    // Started without waiting, then waited on with the event loop, like the
    // control connection: a port whose packets are dropped must not freeze
    // the window for the system's connect time-out.
    pSocket->Connect(address, false);
    if (pSocket->IsOk() && !pSocket->IsConnected() && pSocket->LastError() == wxSOCKET_WOULDBLOCK)
        pSocket->WaitOnConnect(m_iWaitSeconds);
    if (!pSocket->IsConnected())
    {
        delete pSocket;
        return nullptr;
    }
    return pSocket;
}

wxSocketBase* CFtpClient::OpenData(const std::string& strCommand)
{
    wxSocketBase* pSocket = nullptr;
    if (m_bPassive)
    {
        pSocket = OpenPassiveData();
    }
    else
    {
        // Active mode (never chosen by the tool's settings) stays wxFTP's.
        wxLogNull noLog;
        pSocket = GetPort();
    }
    if (!pSocket)
        return nullptr;
    if (SendBytes(strCommand) != '1')
    {
        delete pSocket;
        return nullptr;
    }
    pSocket = AcceptIfActive(pSocket);
    if (!pSocket)
        return nullptr;
    pSocket->SetTimeout(m_iWaitSeconds);
    pSocket->SetFlags(wxIsMainThread() ? wxSOCKET_NONE : wxSOCKET_BLOCK);
    return pSocket;
}

bool CFtpClient::CloseData(wxSocketBase* pSocket)
{
    // The server sends its end-of-transfer reply once the data connection is gone.
    delete pSocket;
    return ReadReply() == '2';
}

bool CFtpClient::NameList(wxArrayString* pastrNames)
{
    pastrNames->Clear();
    std::string strData;
    if (!ReadData("NLST", &strData, MAX_LIST_BYTES))
        return false;
    size_t uStart = 0;
    while (uStart < strData.size())
    {
        size_t uEnd = strData.find('\n', uStart);
        if (uEnd == std::string::npos)
            uEnd = strData.size();
        std::string strName = strData.substr(uStart, uEnd - uStart);
        if (!strName.empty() && strName.back() == '\r')
            strName.pop_back();
        if (!strName.empty())
            pastrNames->Add(CCodePage::ToWx(strName));
        uStart = uEnd + 1;
    }
    return true;
}

long CFtpClient::FileSize(const std::string& strName, long lLimit)
{
    if (!SetType('I'))
        return -1;
    if (SendBytes("SIZE " + strName) != '2')
        return -1;
    // "213 <size>": the size is outside input, so it is read digit by digit
    // and refused above the limit before it can overflow.
    const std::string strReply = CCodePage::FromWx(GetLastResult());
    if (strReply.size() < 5 || strReply.compare(0, 4, "213 ") != 0)
        return -1;
    std::string strSize = strReply.substr(4);
    while (!strSize.empty() && (strSize.back() == ' ' || strSize.back() == '\r'))
        strSize.pop_back();
    if (!IsDigits(strSize))
        return -1;
    long lSize = 0;
    for (char c : strSize)
    {
        lSize = lSize * 10 + (c - '0');
        if (lSize > lLimit)
            return -1;
    }
    return lSize;
}

bool CFtpClient::RetrieveAll(const std::string& strName, std::string* pstrData, long lLimit)
{
    return ReadData("RETR " + strName, pstrData, lLimit);
}

bool CFtpClient::ReadData(const std::string& strCommand, std::string* pstrData, long lLimit)
{
    pstrData->clear();
    wxSocketBase* pSocket = OpenData(strCommand);
    if (!pSocket)
        return false;
    char acChunk[READ_CHUNK];
    bool bOk = true;
    for (;;)
    {
        pSocket->Read(acChunk, sizeof(acChunk));
        const size_t uCount = pSocket->LastCount();
        if (uCount == 0)
        {
            // The server ends the data with a close; a time-out is a failure.
            if (pSocket->Error() && pSocket->LastError() == wxSOCKET_TIMEDOUT)
                bOk = false;
            break;
        }
        pstrData->append(acChunk, uCount);
        if (pstrData->size() > static_cast<size_t>(lLimit))
        {
            bOk = false;
            break;
        }
    }
    const bool bConfirmed = CloseData(pSocket);
    return bOk && bConfirmed;
}

bool CFtpClient::RetrieveInto(const std::string& strName, unsigned char* pBuffer, int iSize, int* piReceived)
{
    *piReceived = 0;
    wxSocketBase* pSocket = OpenData("RETR " + strName);
    if (!pSocket)
        return false;
    if (iSize > 0)
    {
        pSocket->SetFlags(pSocket->GetFlags() | wxSOCKET_WAITALL);
        pSocket->Read(pBuffer, static_cast<wxUint32>(iSize));
        *piReceived = static_cast<int>(pSocket->LastCount());
    }
    // The count decides; the closing reply is read only to keep the control
    // connection in step before QUIT.
    CloseData(pSocket);
    return true;
}

bool CFtpClient::Store(const std::string& strName, const std::string& strData)
{
    wxSocketBase* pSocket = OpenData("STOR " + strName);
    if (!pSocket)
        return false;
    bool bOk = true;
    if (!strData.empty())
    {
        pSocket->SetFlags(pSocket->GetFlags() | wxSOCKET_WAITALL);
        pSocket->Write(strData.data(), static_cast<wxUint32>(strData.size()));
        bOk = !pSocket->Error() && pSocket->LastCount() == strData.size();
    }
    const bool bConfirmed = CloseData(pSocket);
    return bOk && bConfirmed;
}

#include "server/CFtpClient.h"

#include "output/CCodePage.h"

#include <wx/log.h>
#include <wx/sckaddr.h>
#include <wx/socket.h>
#include <wx/thread.h>

#include <cstring>
#ifndef _WIN32
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace
{
const unsigned short FTP_PORT = 21;
const int WAIT_TIMEOUT = 60; // seconds, the client's own default for every wait
const size_t READ_CHUNK = 4096;
const int PROBE_MS = 3000;  // the second connect that asks the system's reason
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
{
    // Waits dispatch events in the GUI thread; elsewhere they block.
    SetFlags(wxIsMainThread() ? wxSOCKET_WAITALL : (wxSOCKET_WAITALL | wxSOCKET_BLOCK));
}

CFtpClient::~CFtpClient() = default;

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
    const std::string strWhere = strHost + ":" + std::to_string(usPort);
    m_strLoginFailure.clear();
    if (strHost.empty())
    {
        m_strLoginFailure = "no server host is set";
        return false;
    }
    wxIPV4address address;
    if (!address.Hostname(CCodePage::ToWx(strHost)) || !address.Service(usPort))
    {
        m_strLoginFailure = "host " + strHost + " not found (name lookup failed)";
        return false;
    }
    // Started without waiting, then waited on with the event loop; wxFTP's
    // own Connect would block in a select() for the whole time-out.
    wxSocketClient::Connect(address, false); // NOLINT(bugprone-parent-virtual-call)
    if (!IsOk())
    {
        m_strLoginFailure = "cannot reach " + strWhere + ": " + SystemReason(address);
        return false;
    }
    if (!IsConnected() && LastError() == wxSOCKET_WOULDBLOCK)
        WaitOnConnect(WAIT_TIMEOUT);
    if (!IsConnected())
    {
        m_strLoginFailure = "cannot reach " + strWhere + ": " + SystemReason(address);
        Close(); // nothing to QUIT: only the socket is closed
        return false;
    }
    // "220" greeting, then the user and, when asked for, the password.
    if (GetResult() != '2')
        return RefuseLogin("server at " + strWhere + " did not greet: ");
    const char cUser = SendBytes("USER " + CCodePage::FromWx(m_username));
    if (cUser == '2')
        return true;
    if (cUser != '3' || SendBytes("PASS " + CCodePage::FromWx(m_password)) != '2')
        return RefuseLogin("login as " + CCodePage::FromWx(m_username) + " at " + strWhere + " refused: ");
    return true;
}

bool CFtpClient::RefuseLogin(const std::string& strWhat)
{
    std::string strReply = CCodePage::FromWx(GetLastResult());
    strReply.erase(strReply.find_last_not_of("\r\n") + 1);
    m_strLoginFailure = strWhat + (strReply.empty() ? "no reply" : strReply);
    Close();
    return false;
}

std::string CFtpClient::SystemReason(const wxIPV4address& address) const
{
    if (LastError() == wxSOCKET_TIMEDOUT)
        return "no answer within " + std::to_string(WAIT_TIMEOUT) + " s";
#ifndef _WIN32
    // wx keeps only its own error class; a second, short connect to the same
    // address tells the system's reason ("Connection refused").
    const int iFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (iFd >= 0)
    {
        const struct sockaddr* pAddress = address.GetAddressData();
        int iErrno = 0;
        if (pAddress && connect(iFd, pAddress, static_cast<socklen_t>(address.GetAddressDataLen())) != 0)
        {
            iErrno = errno;
            if (iErrno == EINPROGRESS)
            {
                struct pollfd pfd = {iFd, POLLOUT, 0};
                iErrno = ETIMEDOUT;
                if (poll(&pfd, 1, PROBE_MS) == 1)
                {
                    socklen_t iLength = sizeof(iErrno);
                    if (getsockopt(iFd, SOL_SOCKET, SO_ERROR, &iErrno, &iLength) != 0)
                        iErrno = errno;
                }
            }
        }
        close(iFd);
        if (iErrno != 0)
            return std::strerror(iErrno);
    }
#else
    (void)address;
#endif
    return "connection failed";
}

char CFtpClient::SendBytes(const std::string& strCommand)
{
    const std::string strLine = strCommand + "\r\n";
    Write(strLine.data(), strLine.size());
    if (Error() || LastCount() != strLine.size())
    {
        m_lastError = wxPROTO_NETERR;
        return 0;
    }
    return GetResult();
}

bool CFtpClient::ChangeDir(const std::string& strName)
{
    return SendBytes("CWD " + strName) == '2';
}

wxSocketBase* CFtpClient::OpenData(const std::string& strCommand)
{
    wxSocketBase* pSocket = nullptr;
    {
        // wx reports a refused PASV with wxLogError; the caller has its own code.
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
    pSocket->SetTimeout(WAIT_TIMEOUT);
    pSocket->SetFlags(wxSOCKET_NONE);
    return pSocket;
}

bool CFtpClient::CloseData(wxSocketBase* pSocket)
{
    // The server sends its end-of-transfer reply once the data connection is gone.
    delete pSocket;
    return GetResult() == '2';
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
    {
        wxLogNull noLog;
        if (!SetBinary())
            return -1;
    }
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
        pSocket->SetFlags(wxSOCKET_WAITALL);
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
        pSocket->SetFlags(wxSOCKET_WAITALL);
        pSocket->Write(strData.data(), static_cast<wxUint32>(strData.size()));
        bOk = !pSocket->Error() && pSocket->LastCount() == strData.size();
    }
    const bool bConfirmed = CloseData(pSocket);
    return bOk && bConfirmed;
}

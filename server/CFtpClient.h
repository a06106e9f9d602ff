#ifndef VANTORIX_SERVER_CFTPCLIENT_H
#define VANTORIX_SERVER_CFTPCLIENT_H

#include <wx/protocol/ftp.h>
#include <wx/sckaddr.h>

#include <string>

// The FTP client of the server part. wxFTP 3.2.2's own listing and size
// queries can spin for good at full CPU while reading a reply, and its
// download decodes "%XX" in a file name; these few commands are therefore
// done here on the data socket, with names sent byte for byte as the catalogue
// and the server's lists give them.
//
// Every wait uses the client's 60 s time-out and, in the GUI thread, lets the
// active event loop dispatch window events: wxProtocol blocks (wxSOCKET_BLOCK)
// unless the application's main loop runs, which it does not while the
// dialog runs modally from OnInit, so the flags are set here.
class CFtpClient : public wxFTP
{
public:
    CFtpClient();
    virtual ~CFtpClient();

    // Splits "name:port" (port 1 to 65535); a host without a port, or with a
    // port that is not a number in range, gets the standard FTP port 21.
    static void SplitHost(const std::string& strSetting, std::string* pstrName, unsigned short* pusPort);

    // Connects to the server and logs in with the user and password set
    // before (USER, then PASS when the server asks for it). Unlike
    // wxFTP::Connect, the connect itself waits with the event loop too. A
    // refused login is closed by the client (QUIT) before it returns false.
    bool Login(const std::string& strHost, unsigned short usPort);
    // Why the last Login failed, for the operator: the host and port with the
    // system's reason, or the server's reply to the login. Never the password.
    const std::string& GetLoginFailure() const { return m_strLoginFailure; }

    // Sends one command made of raw bytes and returns the first digit of the
    // reply, or 0 when the connection failed.
    char SendBytes(const std::string& strCommand);

    // Changes directory to a name given as bytes. True on a 2xx reply.
    bool ChangeDir(const std::string& strName);

    // NLST of the current directory: the names, one per line, without line
    // ends and without empty lines. False when the listing failed.
    bool NameList(wxArrayString* pastrNames);

    // SIZE in the image type (the server refuses it in ASCII). -1 when the
    // size is unknown, the reply is not a plain number, or it exceeds lLimit.
    long FileSize(const std::string& strName, long lLimit);

    // RETR of the whole file into *pstrData, reading until the server ends the
    // data connection. False when the file did not open, the data connection
    // broke, more than lLimit bytes came, or the server did not confirm.
    bool RetrieveAll(const std::string& strName, std::string* pstrData, long lLimit);

    // RETR with one read request of exactly iSize bytes into pBuffer;
    // *piReceived tells how many arrived. False when the file did not open.
    bool RetrieveInto(const std::string& strName, unsigned char* pBuffer, int iSize, int* piReceived);

    // STOR of the given bytes. False when the file did not open or the
    // transfer was not confirmed.
    bool Store(const std::string& strName, const std::string& strData);

private:
    // Notes a failed login with the server's last reply line.
    bool RefuseLogin(const std::string& strWhat);
    // The system's reason of a failed connect, in words.
    std::string SystemReason(const wxIPV4address& address) const;

    std::string m_strLoginFailure;

    // Opens the data connection and sends the command; the socket to read or
    // write, or null when either failed.
    wxSocketBase* OpenData(const std::string& strCommand);
    // Sends the command and reads its data until the server ends the data
    // connection; false on a time-out, beyond lLimit bytes, or unconfirmed.
    bool ReadData(const std::string& strCommand, std::string* pstrData, long lLimit);
    // Closes the data connection and reads the server's end-of-transfer reply.
    bool CloseData(wxSocketBase* pSocket);
};

#endif

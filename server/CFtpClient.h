#ifndef VANTORIX_SERVER_CFTPCLIENT_H
#define VANTORIX_SERVER_CFTPCLIENT_H

#include <wx/protocol/ftp.h>

#include <string>

// The FTP client of the server part. wxFTP 3.2.2's own listing and size
// queries can spin for good at full CPU while reading a reply, and its
// download decodes "%XX" in a file name; these few commands are therefore
// done here on the data socket, with names sent byte for byte as the catalogue
// and the server's lists give them.
//
// Every wait uses the client's time-out (60 s unless set) and, in the GUI
// thread, lets the active event loop dispatch window events: wxProtocol blocks
// (wxSOCKET_BLOCK) unless the application's main loop runs, which it does not
// while the dialog runs modally from OnInit, so the flags are set here. The
// replies on the control connection are read here too, with a bound on their
// length, and the passive data connection is opened without blocking, to the
// control connection's own peer: the server's PASV reply gives only the port.
class CFtpClient : public wxFTP
{
public:
    // The client's own limit for every wait on the server.
    static const int DEFAULT_WAIT_SECONDS = 60;
    // A control reply longer than this (all its lines) is not an FTP reply.
    static const size_t MAX_REPLY_BYTES = 64 * 1024;

    CFtpClient();
    virtual ~CFtpClient();

    // The limit of every wait (connect, reply, data), in seconds.
    void SetWaitLimit(int iSeconds);

    // Sends QUIT when the connection still answers, then closes the socket;
    // a connection whose reply failed or overran is closed without a word.
    bool Close() override;

    // TYPE A or TYPE I ('A' or 'I'); sent only when the type changes.
    bool SetType(char cType);

    // Splits "name:port" (port 1 to 65535); a host without a port, or with a
    // port that is not a number in range, gets the standard FTP port 21.
    static void SplitHost(const std::string& strSetting, std::string* pstrName, unsigned short* pusPort);

    // Connects to the server and logs in with the user and password set
    // before (USER, then PASS when the server asks for it). Unlike
    // wxFTP::Connect, the connect itself waits with the event loop too. A
    // refused login is closed by the client (QUIT) before it returns false.
    bool Login(const std::string& strHost, unsigned short usPort);

    // Sends one command made of raw bytes and returns the first digit of the
    // reply, or 0 when the connection failed or the reply was not one.
    char SendBytes(const std::string& strCommand);

    // Reads one whole reply (all lines of a multi-line one) into
    // GetLastResult; its first digit, or 0 on a time-out, a closed
    // connection, a malformed reply or one beyond MAX_REPLY_BYTES.
    char ReadReply();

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

    // The port of a "227" reply: six numbers h1,h2,h3,h4,p1,p2 (0 to 255
    // each) after the code; 0 when there are none or the port is 0.
    static unsigned short PassivePort(const std::string& strReply);

private:
    // Close without the virtual call, for the destructor too.
    bool CloseControl();
    // Opens the data connection and sends the command; the socket to read or
    // write, or null when either failed.
    wxSocketBase* OpenData(const std::string& strCommand);
    // PASV, then a connect to the control connection's peer at the port it
    // names, waited for with the event loop; null when either failed.
    wxSocketBase* OpenPassiveData();
    // One line of the control connection without its line end; false on a
    // time-out, a closed connection, or beyond MAX_REPLY_BYTES.
    bool ReadControlLine(std::string* pstrLine, size_t uLimit);
    // Sends the command and reads its data until the server ends the data
    // connection; false on a time-out, beyond lLimit bytes, or unconfirmed.
    bool ReadData(const std::string& strCommand, std::string* pstrData, long lLimit);
    // Closes the data connection and reads the server's end-of-transfer reply.
    bool CloseData(wxSocketBase* pSocket);

    int m_iWaitSeconds;
    char m_cType;            // transfer type set on this connection, 0 when none
    bool m_bBroken;          // a reply failed: nothing more is said on it
    std::string m_strPending; // control bytes received after the last line
};

#endif

#ifndef VANTORIX_SERVER_CFTPTRANSFER_H
#define VANTORIX_SERVER_CFTPTRANSFER_H

#include <chrono>
#include <string>
#include <vector>

typedef void CURL;
class CTlsHostMemory;

// Where and how the server is reached: one account and the transport rules.
struct FtpEndpoint
{
    std::string m_strHost;      // "name", "name:port", "[v6 address]:port"
    std::string m_strUser;
    std::string m_strPassword;  // handed to libcurl only, never in a URL
    int m_iTls = 0;             // the rule in force: CFtpTransfer::TLS_AUTO, TLS_REQUIRED, TLS_OFF
    int m_iTlsReason = 0;       // why: CFtpTransfer::TLS_BY_SETTING, TLS_BY_CA_FILE, TLS_BY_HOST_MEMORY
    // The certificates (PEM) of the only CAs trusted, read by the caller
    // within its bound; "" = the system's store.
    std::string m_strCaPem;
    // The hosts that have spoken TLS with this PC (not owned; null for none):
    // a host that logs in over TLS is added.
    CTlsHostMemory* m_pTlsHosts = nullptr;
    int m_iWaitSeconds = 60;    // every single wait on the server
    int m_iOverallSeconds = 120;  // a login, a listing, the start of a transfer
    int m_iSlowSeconds = 60;      // the window of the minimum average speed
};

// One FTP transfer on libcurl's easy handle, run by the multi handle of the
// server part: a name list, a size query, a download into memory or an upload
// from memory, in a folder below the account's login folder. Names travel
// percent-encoded in the URL (libcurl sends them back byte for byte); user and
// password go through their own options.
//
// What the server said is followed through libcurl's debug stream: the last
// reply line (for causes), whether the login went through, whether TLS was
// offered, whether a transfer was started ("150"), so that a failure can be
// told by where it happened. The password is never kept.
class CFtpTransfer
{
public:
    enum
    {
        TLS_AUTO = 0,
        TLS_REQUIRED = 1,
        TLS_OFF = 2
    };
    enum
    {
        TLS_BY_SETTING = 0,
        TLS_BY_CA_FILE = 1,      // a CA file is set: TLS is required
        TLS_BY_HOST_MEMORY = 2   // the host has spoken TLS with this PC before
    };
    // The rule for a connection: the setting, made TLS_REQUIRED under
    // TLS_AUTO by a CA file or by a host that has spoken TLS before (a "no"
    // to AUTH TLS on the path is then a refusal, not plain FTP); *piReason
    // says which.
    static int TlsRule(int iSetting, bool bCaFile, bool bKnownHost, int* piReason);
    enum Kind
    {
        KIND_LIST,      // NLST of the folder
        KIND_SIZE,      // SIZE of the file (image type)
        KIND_DOWNLOAD,  // RETR into memory
        KIND_UPLOAD     // STOR from memory
    };
    // A transfer slower than this on average, once its data has flowed for
    // the endpoint's slow window (60 s), has failed.
    static const long MIN_BYTES_PER_SECOND = 1024;

    CFtpTransfer();
    CFtpTransfer(const CFtpTransfer&) = delete;
    CFtpTransfer& operator=(const CFtpTransfer&) = delete;
    virtual ~CFtpTransfer();

    // Prepares the handle; false (with GetCause) when the host setting or a
    // name cannot make a URL. astrFolders are the folders below the login
    // folder; strFile is empty for a listing.
    bool Setup(const FtpEndpoint& endpoint, const std::vector<std::string>& astrFolders, const std::string& strFile,
               Kind kind, bool bAscii, long long llLimit, const std::string& strUpload = std::string());
    CURL* Handle() const { return m_pEasy; }

    // Called by the owner after each advance of the multi handle: true when
    // the transfer broke one of the time rules (it must then be ended with
    // Fail, its cause set).
    bool OverDeadline();
    // libcurl's result is in; false when the transfer failed.
    bool Finish(int iCurlCode);

    // Results.
    const std::string& GetData() const { return m_strData; }
    long long GetSize() const { return m_llSize; }
    bool IsLoggedIn() const { return m_bLoggedIn; }
    // The server answered the user name or password with a refusal (530):
    // waiting will not mend it.
    bool IsLoginRefused() const { return m_bLoginRefused; }
    // AUTH was answered with anything but 234: no TLS was offered.
    bool WasTlsRefused() const { return m_bTlsRefused; }
    // AUTH was answered with 234 (libcurl then requires the handshake).
    bool IsTls() const { return m_bTls; }
    // The rule in force for this transfer (see TlsRule).
    int GetTlsRule() const { return m_iTlsRule; }
    // The server took TLS on the control connection and refused to protect
    // the data connections (PROT P): the transfer is ended before any data.
    bool WasProtRefused() const { return m_bProtRefused; }
    // A change of folder failed (after the login).
    bool FolderFailed() const { return m_bFolderFailed; }
    // The file was larger than the transfer's limit (announced or sent).
    bool WasOverLimit() const { return m_bOverLimit; }
    // The type change (TYPE A / TYPE I) was refused.
    bool TypeRefused() const { return m_bTypeRefused; }
    // Words for the operator: what failed and, where known, the server's reply.
    const std::string& GetCause() const { return m_strCause; }
    const std::string& GetLastReply() const { return m_strLastReply; }
    // Which change of folder failed: its place among the folders asked for
    // (0 the first), and its name; -1 when none did.
    int GetFailedFolder() const { return m_iFailedFolder; }
    const std::string& GetFailedFolderName() const { return m_strFailedFolder; }
    // The server's reply to that change of folder, or why none came.
    const std::string& GetFolderReply() const { return m_strFolderReply; }

    // The URL of a host setting, folders and a file, each name percent-
    // encoded; "" when the host is not a host name or address (a setting
    // with "/", "@" or blanks must not reach another server or path).
    static std::string MakeUrl(const std::string& strHost, const std::vector<std::string>& astrFolders,
                               const std::string& strFile, bool bFolder);
    // Splits "name:port" (port 1 to 65535; "[v6]:port" too); without a valid
    // port the whole setting is the name and the port is 21.
    static void SplitHost(const std::string& strSetting, std::string* pstrName, unsigned short* pusPort);
    static std::string Encode(const std::string& strName);
    // The names of an NLST answer: one a line, without line ends or empty lines.
    static std::vector<std::string> SplitNames(const std::string& strList);
    // An ASCII upload as it goes over the wire: CR LF at every line end (a
    // bare LF gains its CR, a CR LF stays). libcurl does this itself only
    // where the system's own line end is LF; on Windows the transfer does it.
    static std::string WireLines(const std::string& strText);

private:
    static size_t OnWrite(char* pData, size_t uSize, size_t uCount, void* pUser);
    static size_t OnRead(char* pData, size_t uSize, size_t uCount, void* pUser);
    static int OnDebug(CURL* pEasy, int iType, char* pData, size_t uSize, void* pUser);
    void OnReplyLine(const std::string& strLine);
    void OnCommand(const std::string& strLine);
    double SecondsSince(const std::chrono::steady_clock::time_point& start) const;

    CURL* m_pEasy;
    Kind m_kind;
    long long m_llLimit;
    int m_iWaitSeconds;
    int m_iOverallSeconds;
    int m_iSlowSeconds;
    std::string m_strHostShown;
    std::string m_strUser;
    std::string m_strFile;
    char m_acError[256];
    std::string m_strData;
    std::string m_strUpload;
    size_t m_uUploadPos;
    long long m_llSize;
    long long m_llMoved;       // data bytes received or sent
    std::string m_strReplyPart; // a reply line not yet ended
    std::string m_strLastReply;
    std::string m_strLastCommand; // its verb and argument; PASS without it
    bool m_bLoggedIn;
    bool m_bLoginRefused = false;
    int m_iTlsRule = TLS_AUTO;
    int m_iTlsReason = TLS_BY_SETTING;
    bool m_bCaPem = false;          // only the CA file's certificates are trusted
    std::string m_strAuthReply;     // the first reply to AUTH that was not 234
    bool m_bProtRefused = false;    // PROT P refused on a protected control connection
    std::string m_strProtReply;
    std::string m_strSizeReply;     // the text of a 213 reply to SIZE
    CTlsHostMemory* m_pTlsHosts = nullptr;
    std::string m_strHostName;
    bool m_bTlsRefused;
    bool m_bTls;
    bool m_bDataStarted;      // "150"/"125" came
    bool m_bFolderFailed;
    bool m_bTypeRefused;
    bool m_bOverLimit;
    int m_iFolders;          // relative CWDs sent
    int m_iFailedFolder;
    std::string m_strFailedFolder;
    std::string m_strFolderReply;
    int m_iCommands;          // commands sent on this transfer
    bool m_bAwaiting;         // the last command has no final reply yet
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_dataStart;
    std::string m_strCause;
};

#endif

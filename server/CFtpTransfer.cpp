/*
 * Carries one FTP listing, size query, download or upload on a libcurl easy handle and turns its
 * outcome into one sentence a user can act on. Setup only prepares the handle; the caller runs it
 * and hands libcurl's result code to Finish. Meanwhile libcurl calls back into the object: OnWrite
 * and OnRead move the data, and OnDebug cuts the control traffic into commands and reply lines,
 * from which OnCommand and OnReplyLine set flags and keep replies. OverDeadline and Finish judge
 * the transfer by that shared state, so a change in how a command or reply is recorded changes the
 * causes they report.
 */
#include "server/CFtpTransfer.h"

#include "server/CTlsHostMemory.h"

#include <curl/curl.h>

#include <cctype>
#include <cstring>

namespace
{
const unsigned short FTP_PORT = 21;
const size_t MAX_REPLY_LINE = 4096;   // a reply line kept for a cause is cut here
const size_t CODE_LENGTH = 3;

// Accepts '0' to '9' alone, so a sign or a space fails. Empty text fails too, which lets SplitHost
// and Finish convert the text without an exception once they have also bounded its length.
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

// Letters, digits, ".", "-", "_" for a name; an address in brackets may hold
// ":" and hex digits too. Anything else could steer the URL elsewhere.
bool IsHostName(const std::string& strName)
{
    if (strName.empty())
        return false;
    if (strName.front() == '[')
    {
        // The shortest form accepted is one character between the brackets.
        if (strName.size() < 3 || strName.back() != ']')
            return false;
        // The bounds leave out both brackets, which were tested above.
        for (size_t i = 1; i + 1 < strName.size(); ++i)
        {
            const char c = strName[i];
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
                return false;
        }
        return true;
    }
    for (char c : strName)
    {
        // The cast matters: a byte above 127 may be a negative char, for which std::isalnum is
        // undefined.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
            return false;
    }
    return true;
}

// Called by libcurl all along the transfer, also while the commands go: a
// refused PROT P ends it there, before a data connection carries anything.
int OnProgress(void* pUser, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A non-zero result makes libcurl abort the transfer. Finish tests the refusal before it looks
    // at libcurl's code, so the user reads about PROT and not about an aborted callback.
    return static_cast<const CFtpTransfer*>(pUser)->WasProtRefused() ? 1 : 0;
}

// The error buffer holds the more exact text, but libcurl does not fill it for every failure; the
// general text for the code stands in when its first byte is still zero.
std::string ReasonOf(const char* pError, int iCode)
{
    std::string strReason = pError[0] ? pError : curl_easy_strerror(static_cast<CURLcode>(iCode));
    return strReason;
}
}

// The values mean "nothing seen yet": -1 is an unknown size and no failed folder, and the zeroed
// error buffer lets ReasonOf test its first byte. The callbacks build on these values and Setup
// does not restore them, so one object serves one transfer.
CFtpTransfer::CFtpTransfer()
    : m_pEasy(nullptr),
      m_kind(KIND_LIST),
      m_llLimit(0),
      m_iWaitSeconds(60),
      m_iOverallSeconds(120),
      m_iSlowSeconds(60),
      m_acError{},
      m_uUploadPos(0),
      m_llSize(-1),
      m_llMoved(0),
      m_bLoggedIn(false),
      m_bTlsRefused(false),
      m_bTls(false),
      m_bDataStarted(false),
      m_bFolderFailed(false),
      m_bTypeRefused(false),
      m_bOverLimit(false),
      m_iFolders(0),
      m_iFailedFolder(-1),
      m_iCommands(0),
      m_bAwaiting(false)
{
}

// The handle is null when Setup was not called or gave up before creating it.
CFtpTransfer::~CFtpTransfer()
{
    if (m_pEasy)
        curl_easy_cleanup(m_pEasy);
}

// An explicit setting wins; only TLS_AUTO is tightened, to TLS_REQUIRED, by a CA file or a host
// known to speak TLS. With both present the reason is TLS_BY_CA_FILE, as that is tested first. The
// reason changes no behaviour here; Finish uses it to word the failure when the server offers no
// TLS.
int CFtpTransfer::TlsRule(int iSetting, bool bCaFile, bool bKnownHost, int* piReason)
{
    *piReason = TLS_BY_SETTING;
    if (iSetting != TLS_AUTO)
        return iSetting;
    if (bCaFile)
        *piReason = TLS_BY_CA_FILE;
    else if (bKnownHost)
        *piReason = TLS_BY_HOST_MEMORY;
    else
        return TLS_AUTO;
    return TLS_REQUIRED;
}

// The defaults are written first, so each early return leaves the whole setting as the name and
// port 21. "ftp.example:2121" gives "ftp.example" and 2121; "ftp.example:0" stays whole, and
// MakeUrl then refuses it, since IsHostName allows no colon outside brackets.
void CFtpTransfer::SplitHost(const std::string& strSetting, std::string* pstrName, unsigned short* pusPort)
{
    *pstrName = strSetting;
    *pusPort = FTP_PORT;
    // The last colon is the one that counts, so "[::1]:2121" splits after the bracket.
    const size_t uColon = strSetting.rfind(':');
    if (uColon == std::string::npos)
        return;
    // "[::1]" alone: its colons are the address's.
    const size_t uBracket = strSetting.rfind(']');
    if (uBracket != std::string::npos && uBracket > uColon)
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

// Percent-encodes each byte outside the URL's unreserved characters, and libcurl decodes it again
// before sending the command. A "/" inside a name becomes "%2F" and so cannot add a folder level
// to the URL.
std::string CFtpTransfer::Encode(const std::string& strName)
{
    static const char* const HEX = "0123456789ABCDEF";
    std::string strEncoded;
    strEncoded.reserve(strName.size() * 3);
    // Taken as unsigned char so that the shift below gives an index from 0 to 15 for high bytes
    // too.
    for (unsigned char c : strName)
    {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
        {
            strEncoded += static_cast<char>(c);
        }
        else
        {
            strEncoded += '%';
            // High half first: a space is 0x20, so 2 and 0 make "%20".
            strEncoded += HEX[c >> 4];
            strEncoded += HEX[c & 15];
        }
    }
    return strEncoded;
}

std::string CFtpTransfer::MakeUrl(const std::string& strHost, const std::vector<std::string>& astrFolders,
                                  const std::string& strFile, bool bFolder)
{
    std::string strName;
    unsigned short usPort = 0;
    SplitHost(strHost, &strName, &usPort);
    if (!IsHostName(strName))
        return std::string();
    std::string strUrl = "ftp://" + strName + ":" + std::to_string(usPort) + "/";
    for (const std::string& strFolder : astrFolders)
    {
        // "usr/log" is two folders; an empty part would be a CWD to nowhere.
        size_t uStart = 0;
        // For "usr/log" (7 characters) the first slash is at 3, giving "usr"; the next search
        // finds none, so the end, 7, closes "log", and uStart becomes 8 and ends the loop. A
        // trailing slash yields one empty part, dropped below.
        while (uStart <= strFolder.size())
        {
            size_t uSlash = strFolder.find('/', uStart);
            if (uSlash == std::string::npos)
                uSlash = strFolder.size();
            const std::string strPart = strFolder.substr(uStart, uSlash - uStart);
            if (!strPart.empty())
                strUrl += Encode(strPart) + "/";
            uStart = uSlash + 1;
        }
    }
    if (!bFolder)
        strUrl += Encode(strFile);
    return strUrl;
}

// Takes lines ending in CR LF or LF alone, drops empty ones and keeps a last line that has no line
// end: "a\r\n\r\nb" gives "a" and "b".
std::vector<std::string> CFtpTransfer::SplitNames(const std::string& strList)
{
    std::vector<std::string> astrNames;
    size_t uStart = 0;
    while (uStart < strList.size())
    {
        size_t uEnd = strList.find('\n', uStart);
        if (uEnd == std::string::npos)
            uEnd = strList.size();
        size_t uLength = uEnd - uStart;
        // The length test comes first, so an empty line never looks at the character before its
        // own start.
        if (uLength > 0 && strList[uEnd - 1] == '\r')
            --uLength;
        if (uLength > 0)
            astrNames.emplace_back(strList, uStart, uLength);
        uStart = uEnd + 1;
    }
    return astrNames;
}

// Adds a CR only where a LF has none before it, so text that already has CR LF passes unchanged:
// "a\nb\r\n" becomes "a\r\nb\r\n". The extra sixteenth reserved is only an estimate; the string
// grows when there are more lines.
std::string CFtpTransfer::WireLines(const std::string& strText)
{
    std::string strWire;
    strWire.reserve(strText.size() + strText.size() / 16);
    for (size_t i = 0; i < strText.size(); ++i)
    {
        if (strText[i] == '\n' && (i == 0 || strText[i - 1] != '\r'))
            strWire += '\r';
        strWire += strText[i];
    }
    return strWire;
}

// Prepares the transfer without contacting the server. On false, m_strCause says why. The handle
// keeps pointers to this object and its error buffer, so the object must neither move nor go away
// while the handle is in use.
bool CFtpTransfer::Setup(const FtpEndpoint& endpoint, const std::vector<std::string>& astrFolders,
                         const std::string& strFile, Kind kind, bool bAscii, long long llLimit,
                         const std::string& strUpload)
{
    m_kind = kind;
    m_llLimit = llLimit;
    // Zero or less becomes 60 here because libcurl would read a zero connect time-out as its own
    // default.
    m_iWaitSeconds = endpoint.m_iWaitSeconds > 0 ? endpoint.m_iWaitSeconds : 60;
    m_iOverallSeconds = endpoint.m_iOverallSeconds;
    m_iSlowSeconds = endpoint.m_iSlowSeconds;
    m_strUser = endpoint.m_strUser;
    m_strFile = strFile;
    m_strUpload = strUpload;
    // OverDeadline counts from here, so any time the caller lets pass before starting the transfer
    // is included.
    m_start = std::chrono::steady_clock::now();
    std::string strName;
    unsigned short usPort = 0;
    SplitHost(endpoint.m_strHost, &strName, &usPort);
    // The port is always appended, even the default one; Finish relies on that when it cuts the
    // text at the last colon to get the bare name.
    m_strHostShown = strName + ":" + std::to_string(usPort);
    if (endpoint.m_strHost.empty())
    {
        m_strCause = "no server host is set";
        return false;
    }
    const std::string strUrl = MakeUrl(endpoint.m_strHost, astrFolders, strFile, kind == KIND_LIST);
    if (strUrl.empty())
    {
        m_strCause = "host " + strName + " is not a host name or address (check Host in the settings)";
        return false;
    }
    m_pEasy = curl_easy_init();
    if (!m_pEasy)
    {
        m_strCause = "the network library could not start a transfer";
        return false;
    }
    CURL* p = m_pEasy;
    curl_easy_setopt(p, CURLOPT_URL, strUrl.c_str());
    curl_easy_setopt(p, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(p, CURLOPT_USERNAME, endpoint.m_strUser.c_str());
    curl_easy_setopt(p, CURLOPT_PASSWORD, endpoint.m_strPassword.c_str());
    // Keeps libcurl from using signals for its time-outs, which is not compatible with a program
    // of several threads.
    curl_easy_setopt(p, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(p, CURLOPT_ERRORBUFFER, m_acError);
    curl_easy_setopt(p, CURLOPT_CONNECTTIMEOUT, static_cast<long>(m_iWaitSeconds));
    // Bounds the wait for a reply to a command. A data connection that merely crawls is caught by
    // OverDeadline instead.
    curl_easy_setopt(p, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(m_iWaitSeconds));
    // The address in a PASV reply is not used: a server's reply must not send
    // the tool to another host.
    curl_easy_setopt(p, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    // EPSV is tried first and PASV when the server does not take it, which is why Finish looks for
    // either as the last command.
    curl_easy_setopt(p, CURLOPT_FTP_USE_EPSV, 1L);
    // One CWD for each part of the path: OnCommand counts these to tell which folder failed, so
    // another method would break m_iFailedFolder.
    curl_easy_setopt(p, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_MULTICWD));
    // A missing folder is not created, so its refused CWD ends the transfer as an error, for an
    // upload too.
    curl_easy_setopt(p, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_NONE));
    // TLS: asked for with AUTH TLS unless off, required as the rule says. A
    // server that agrees must prove who it is, and libcurl never falls back
    // to plain FTP after that.
    m_pTlsHosts = endpoint.m_pTlsHosts;
    // The name without the port is what Finish gives to the host memory, so a server is remembered
    // whichever port was used.
    m_strHostName = strName;
    m_iTlsRule = endpoint.m_iTls;
    m_iTlsReason = endpoint.m_iTlsReason;
    m_bCaPem = !endpoint.m_strCaPem.empty();
    // TLS_AUTO becomes "try": a server that refuses AUTH is then used in clear. With "all" libcurl
    // gives up at that point with CURLE_USE_SSL_FAILED, before the user name is sent.
    const long lUseSsl = m_iTlsRule == TLS_OFF ? static_cast<long>(CURLUSESSL_NONE)
                         : m_iTlsRule == TLS_REQUIRED ? static_cast<long>(CURLUSESSL_ALL)
                                                      : static_cast<long>(CURLUSESSL_TRY);
    curl_easy_setopt(p, CURLOPT_USE_SSL, lUseSsl);
    curl_easy_setopt(p, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    curl_easy_setopt(p, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(p, CURLOPT_SSL_VERIFYHOST, 2L);
    // The certificates as data, read by the caller within its bound: libcurl
    // never opens a file by name here (nor reads past that bound).
    if (!endpoint.m_strCaPem.empty())
    {
        // CURL_BLOB_COPY makes libcurl keep its own copy, so neither the local struct nor the
        // endpoint needs to outlive Setup. The cast is there only because the struct's pointer is
        // not const.
        curl_blob blob = {const_cast<char*>(endpoint.m_strCaPem.data()), endpoint.m_strCaPem.size(), CURL_BLOB_COPY};
        curl_easy_setopt(p, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(p, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(p, CURLOPT_XFERINFODATA, this);
    // Progress calls are off by default; without this zero OnProgress would not run.
    curl_easy_setopt(p, CURLOPT_NOPROGRESS, 0L);
#ifdef _WIN32
    // OpenSSL as on Linux; its libcurl has no CA bundle of its own, so
    // without CaFile the roots of the Windows certificate store are trusted
    // (those a managed PC's administrator adds included).
    if (endpoint.m_strCaPem.empty())
        curl_easy_setopt(p, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    curl_easy_setopt(p, CURLOPT_DEBUGFUNCTION, &CFtpTransfer::OnDebug);
    curl_easy_setopt(p, CURLOPT_DEBUGDATA, this);
    // libcurl calls the debug function only when verbose is on. The login, TLS, folder and reply
    // state all comes from it, so this line is part of the logic and not a logging aid.
    curl_easy_setopt(p, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(p, CURLOPT_WRITEFUNCTION, &CFtpTransfer::OnWrite);
    curl_easy_setopt(p, CURLOPT_WRITEDATA, this);
    if (bAscii)
        curl_easy_setopt(p, CURLOPT_TRANSFERTEXT, 1L);
    switch (kind)
    {
    case KIND_LIST:
        // Asks for NLST instead of LIST: bare names, one to a line, as SplitNames expects.
        curl_easy_setopt(p, CURLOPT_DIRLISTONLY, 1L);
        break;
    case KIND_SIZE:
        // Without a body libcurl asks for the file's size and opens no transfer; OnReplyLine takes
        // the number from the SIZE reply.
        curl_easy_setopt(p, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(p, CURLOPT_FILETIME, 0L);
        break;
    case KIND_DOWNLOAD:
        // Lets libcurl refuse a file whose announced size is too large before any data comes;
        // OnWrite covers servers that announce none or a wrong one.
        if (llLimit > 0)
            curl_easy_setopt(p, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(llLimit));
        break;
    case KIND_UPLOAD:
#ifdef _WIN32
        // Must come before the size is set below, which has to count the added CRs: "a\nb" grows
        // from 3 to 4 bytes.
        if (bAscii)
            m_strUpload = WireLines(m_strUpload);
#endif
        curl_easy_setopt(p, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(p, CURLOPT_READFUNCTION, &CFtpTransfer::OnRead);
        curl_easy_setopt(p, CURLOPT_READDATA, this);
        curl_easy_setopt(p, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(m_strUpload.size()));
        break;
    }
    return true;
}

// Any result other than uBytes makes libcurl stop with a write error, and the flags then tell
// Finish the real cause. With a limit of 100 and 90 bytes held, a piece of 20 is dropped whole,
// though m_llMoved still counts it. A limit of 0 means none.
size_t CFtpTransfer::OnWrite(char* pData, size_t uSize, size_t uCount, void* pUser)
{
    CFtpTransfer* pThis = static_cast<CFtpTransfer*>(pUser);
    const size_t uBytes = uSize * uCount;
    // Nothing that came over a clear data connection after a protected
    // control connection is taken.
    if (pThis->m_bProtRefused)
        return 0;
    pThis->m_llMoved += static_cast<long long>(uBytes);
    // Bounded whatever the server announced: more than the limit ends it.
    if (pThis->m_llLimit > 0 && pThis->m_strData.size() + uBytes > static_cast<size_t>(pThis->m_llLimit))
    {
        pThis->m_bOverLimit = true;
        return 0;
    }
    pThis->m_strData.append(pData, uBytes);
    return uBytes;
}

// Hands out the upload in pieces of at most the room offered: 10 bytes with room for 4 go as 4, 4
// and 2, and then 0, which tells libcurl the upload is complete. A refusal therefore needs the
// abort value, as 0 would pass for a normal end.
size_t CFtpTransfer::OnRead(char* pData, size_t uSize, size_t uCount, void* pUser)
{
    CFtpTransfer* pThis = static_cast<CFtpTransfer*>(pUser);
    if (pThis->m_bProtRefused)
        return CURL_READFUNC_ABORT;
    const size_t uRoom = uSize * uCount;
    const size_t uLeft = pThis->m_strUpload.size() - pThis->m_uUploadPos;
    const size_t uBytes = uLeft < uRoom ? uLeft : uRoom;
    std::memcpy(pData, pThis->m_strUpload.data() + pThis->m_uUploadPos, uBytes);
    pThis->m_uUploadPos += uBytes;
    pThis->m_llMoved += static_cast<long long>(uBytes);
    return uBytes;
}

// Sees all verbose traffic but uses only the control connection's text in both directions. pData
// has no terminating zero, so uSize alone gives its length.
int CFtpTransfer::OnDebug(CURL* pEasy, int iType, char* pData, size_t uSize, void* pUser)
{
    (void)pEasy;
    CFtpTransfer* pThis = static_cast<CFtpTransfer*>(pUser);
    if (iType == CURLINFO_HEADER_IN)
    {
        // Replies may come in pieces: lines are cut at their line feeds.
        pThis->m_strReplyPart.append(pData, uSize);
        size_t uLf = 0;
        while ((uLf = pThis->m_strReplyPart.find('\n')) != std::string::npos)
        {
            std::string strLine = pThis->m_strReplyPart.substr(0, uLf);
            pThis->m_strReplyPart.erase(0, uLf + 1);
            if (!strLine.empty() && strLine.back() == '\r')
                strLine.pop_back();
            pThis->OnReplyLine(strLine);
        }
        // What remains is an unfinished line; dropping it beyond 4096 bytes keeps a server that
        // sends no line feed from filling memory.
        if (pThis->m_strReplyPart.size() > MAX_REPLY_LINE)
            pThis->m_strReplyPart.clear();
    }
    else if (iType == CURLINFO_HEADER_OUT)
    {
        std::string strLine(pData, uSize);
        // The line end has to go, since Finish compares the last command with "EPSV" and "PASV" as
        // a whole.
        while (!strLine.empty() && (strLine.back() == '\n' || strLine.back() == '\r'))
            strLine.pop_back();
        pThis->OnCommand(strLine);
    }
    return 0;
}

// Records a command as it is sent. m_bAwaiting stays set until OnReplyLine sees a final line, so
// Finish can tell an unanswered command from a refused one.
void CFtpTransfer::OnCommand(const std::string& strLine)
{
    // A transfer on a connection that an earlier one of the same operation
    // left open begins after the login (with "CWD /..."), not with it.
    if (m_iCommands++ == 0 && strLine.compare(0, 4, "AUTH") != 0 && strLine.compare(0, 4, "USER") != 0)
        m_bLoggedIn = true;
    m_bAwaiting = true;
    // The password is never kept, not even here.
    if (strLine.compare(0, 4, "PASS") == 0)
        m_strLastCommand = "PASS";
    else
        m_strLastCommand = strLine.substr(0, MAX_REPLY_LINE);
    // A reused connection first goes back to its login folder ("CWD /..."):
    // only the folders below it are counted.
    if (m_strLastCommand.compare(0, 4, "CWD ") == 0 && m_strLastCommand.compare(0, 5, "CWD /") != 0)
        ++m_iFolders;
}

// Credits a reply to the last command sent. Of "230-Welcome" and "230 Done" only the second
// counts, as the first has a dash after its code. The server's greeting comes before any command,
// so its verb is empty and it only becomes the last reply.
void CFtpTransfer::OnReplyLine(const std::string& strLine)
{
    // Only the last line of a reply ("xyz text") carries the verdict.
    if (strLine.size() < CODE_LENGTH || !IsDigits(strLine.substr(0, CODE_LENGTH)) ||
        (strLine.size() > CODE_LENGTH && strLine[CODE_LENGTH] != ' '))
        return;
    m_strLastReply = strLine.substr(0, MAX_REPLY_LINE);
    m_bAwaiting = false;
    const char cClass = strLine[0];
    const std::string strVerb = m_strLastCommand.substr(0, m_strLastCommand.find(' '));
    if (strLine.compare(0, 3, "230") == 0 || ((strVerb == "USER" || strVerb == "PASS") && cClass == '2'))
        m_bLoggedIn = true;
    // libcurl starts TLS on 234 alone (334 too, an old form); any other
    // reply, "200 OK" as much as "500", means no TLS, and libcurl goes on in
    // clear unless TLS is required.
    else if (strVerb == "AUTH" && (strLine.compare(0, 3, "234") == 0 || strLine.compare(0, 3, "334") == 0))
        m_bTls = true;
    else if (strVerb == "AUTH")
    {
        // Only the first refusal is kept: libcurl may follow a refused AUTH TLS with AUTH SSL,
        // whose answer would hide it.
        if (!m_bTlsRefused)
            m_strAuthReply = m_strLastReply;
        m_bTlsRefused = true;
    }
    else if (strVerb == "PROT" && cClass != '2' && m_bTls && !m_bProtRefused)
    {
        // From here OnProgress, OnWrite and OnRead each stop the transfer, whichever libcurl calls
        // first.
        m_bProtRefused = true;
        m_strProtReply = m_strLastReply;
    }
    else if (strVerb == "SIZE" && strLine.compare(0, 4, "213 ") == 0)
        m_strSizeReply = strLine.substr(4, 32);
    else if (strVerb == "CWD" && (cClass == '4' || cClass == '5') && !m_bFolderFailed)
    {
        // Only the first refusal is kept. The counter went up when the command was sent, so a
        // refused second folder has m_iFolders 2 and index 1. The index counts path parts:
        // "usr/log" given as one entry still makes two.
        m_bFolderFailed = true;
        m_iFailedFolder = m_iFolders - 1;
        m_strFailedFolder = m_strLastCommand.substr(4);
        m_strFolderReply = m_strLastReply;
    }
    else if (strVerb == "TYPE" && (cClass == '4' || cClass == '5'))
        m_bTypeRefused = true;
    // Stands apart from the chain above, so it is tested whatever the verb. A 1xx reply such as
    // "150" starts the clock that OverDeadline uses for the speed.
    if (cClass == '1' && !m_bDataStarted)
    {
        m_bDataStarted = true;
        m_dataStart = std::chrono::steady_clock::now();
    }
}

// The steady clock is not moved by changes to the system time, so a clock correction cannot trip a
// limit.
double CFtpTransfer::SecondsSince(const std::chrono::steady_clock::time_point& start) const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Tells whether the transfer has used up its time, with m_strCause filled on true; ending it is
// left to the caller. The overall limit covers the login and the wait for the data to start. Once
// data has started only the average speed counts, so a large file may take longer than that limit.
bool CFtpTransfer::OverDeadline()
{
    const double dSeconds = SecondsSince(m_start);
    if (!m_bLoggedIn)
    {
        if (dSeconds <= m_iOverallSeconds)
            return false;
        m_strCause = "the login at " + m_strHostShown + " took longer than " + std::to_string(m_iOverallSeconds) +
                     " s (last reply: " + (m_strLastReply.empty() ? "none" : m_strLastReply) + ")";
        return true;
    }
    if (m_bDataStarted)
    {
        // A transfer may be slow, but not below the minimum average speed.
        const double dData = SecondsSince(m_dataStart);
        // No speed is judged before m_iSlowSeconds have passed. After that the average runs over
        // the whole data phase, so a fast start can make up for a later pause.
        if (dData < m_iSlowSeconds || m_llMoved >= static_cast<long long>(dData * MIN_BYTES_PER_SECOND))
            return false;
        m_strCause = m_llMoved == 0 ? "the data connection sent nothing for " + std::to_string(static_cast<int>(dData)) + " s"
                                    : "the transfer ran below 1 KiB/s (" + std::to_string(m_llMoved) + " bytes in " +
                                          std::to_string(static_cast<int>(dData)) + " s)";
        return true;
    }
    if (dSeconds <= m_iOverallSeconds)
        return false;
    m_strCause = "the server did not " + std::string(m_kind == KIND_LIST ? "send the listing" : "start the transfer") +
                 " within " + std::to_string(m_iOverallSeconds) + " s (last reply: " +
                 (m_strLastReply.empty() ? "none" : m_strLastReply) + ")";
    return true;
}

// Gives the verdict; on false m_strCause is filled. The order matters: the host is remembered even
// when the transfer itself failed, a refused PROT outranks libcurl's code, and failures before and
// after the login are worded apart.
bool CFtpTransfer::Finish(int iCurlCode)
{
    const CURLcode code = static_cast<CURLcode>(iCurlCode);
    // A login over TLS (the handshake proved the server) makes the host one
    // that must use TLS from now on.
    if (m_bTls && m_bLoggedIn && m_pTlsHosts)
        m_pTlsHosts->Remember(m_strHostName);
    if (m_bProtRefused)
    {
        m_strCause = "the server at " + m_strHostShown + " took TLS for its commands but refused it for the data (" +
                     m_strProtReply + "): nothing was taken over a data connection in clear; ask the dealer to "
                     "allow PROT P";
        return false;
    }
    if (code == CURLE_OK)
    {
        if (m_kind == KIND_SIZE)
        {
            // The reply's own text, as libcurl reads "-5" as 5.
            long long llSize = -1;
            // libcurl can report success although the server gave no size, so the kept reply text
            // decides.
            if (m_strSizeReply.empty())
            {
                m_strCause = "the server told no size of \"" + m_strFile + "\" (" + m_strLastReply + ")";
                return false;
            }
            // Drops anything after the number: "1234 bytes" becomes "1234".
            const std::string strSize = m_strSizeReply.substr(0, m_strSizeReply.find(' '));
            // Fifteen digits always fit a long long, so the conversion cannot throw; a longer
            // number stays at -1 and is reported as impossible.
            if (IsDigits(strSize) && strSize.size() <= 15)
                llSize = std::stoll(strSize);
            if (llSize < 0)
            {
                m_strCause = "the server gave an impossible size: " + strSize;
                return false;
            }
            if (m_llLimit > 0 && llSize > m_llLimit)
            {
                m_strCause = "the server gave an impossible size: " + strSize + " (more than the " +
                             std::to_string(m_llLimit) + " bytes such a file can be)";
                return false;
            }
            m_llSize = llSize;
        }
        return true;
    }
    const std::string strReason = ReasonOf(m_acError, iCurlCode);
    const std::string strReply = m_strLastReply.empty() ? "no reply" : m_strLastReply;
    // A change of folder that got no proper reply failed as much as a refused one.
    if (m_bAwaiting && !m_bFolderFailed && m_strLastCommand.compare(0, 4, "CWD ") == 0 &&
        m_strLastCommand.compare(0, 5, "CWD /") != 0)
    {
        // The same record as a refused CWD leaves in OnReplyLine, so later steps need not tell the
        // two apart.
        m_bFolderFailed = true;
        m_iFailedFolder = m_iFolders - 1;
        m_strFailedFolder = m_strLastCommand.substr(4);
        m_strFolderReply = "no proper reply: " + strReason;
    }
    if (!m_bLoggedIn)
    {
        switch (code)
        {
        case CURLE_COULDNT_RESOLVE_HOST:
            // Cuts the port off, "ftp.example:21" to "ftp.example", since a name lookup has
            // nothing to do with the port.
            m_strCause = "host " + m_strHostShown.substr(0, m_strHostShown.rfind(':')) + " not found (name lookup failed)";
            break;
        case CURLE_COULDNT_CONNECT:
        {
            // The system's reason ("Connection refused") where it tells one.
            long lErrno = 0;
            curl_easy_getinfo(m_pEasy, CURLINFO_OS_ERRNO, &lErrno);
#ifdef _WIN32
            // Keeps only what follows the last ": " of libcurl's text, where the reason stands;
            // the 2 skips the colon and the space.
            const size_t uColon = strReason.rfind(": ");
            const std::string strWhy = uColon == std::string::npos ? strReason : strReason.substr(uColon + 2);
#else
            // Zero means that libcurl recorded no system error, and its own text is used then.
            const std::string strWhy = lErrno != 0 ? std::strerror(static_cast<int>(lErrno)) : strReason;
#endif
            m_strCause = "cannot reach " + m_strHostShown + ": " + strWhy;
            break;
        }
        case CURLE_OPERATION_TIMEDOUT:
            // Without a single reply the server counts as unreachable; with one it was there and
            // fell silent, and that reply is shown.
            m_strCause = m_strLastReply.empty() ? "cannot reach " + m_strHostShown + ": no answer within " +
                                                      std::to_string(m_iWaitSeconds) + " s"
                                                : "server at " + m_strHostShown + " stopped answering during the login (" +
                                                      strReply + ")";
            break;
        case CURLE_USE_SSL_FAILED:
        {
            // Nothing was sent but AUTH: no user name, no password.
            const std::string strAnswer =
                " (AUTH TLS answered: " + (m_strAuthReply.empty() ? strReply : m_strAuthReply) + ")";
            // The reason set by TlsRule picks the advice, as each case has a different remedy.
            if (m_iTlsReason == TLS_BY_HOST_MEMORY)
                m_strCause = "the server at " + m_strHostShown + " offers no encryption now, but has spoken TLS with "
                             "this PC before" + strAnswer + ": something on the network path may be removing it. "
                             "Nothing was sent; use another network or call the dealer";
            else if (m_iTlsReason == TLS_BY_CA_FILE)
                m_strCause = "the server at " + m_strHostShown + " offers no encryption, and CaFile in the settings "
                             "requires it" + strAnswer + ". Nothing was sent; call the dealer";
            else
                m_strCause = "the server at " + m_strHostShown + " offers no encryption and the settings require it "
                             "(Tls=required)" + strAnswer + ". Nothing was sent; call the dealer";
            break;
        }
        case CURLE_PEER_FAILED_VERIFICATION:
        {
            std::string strWhy = strReason;
            const size_t uProblem = strWhy.find("problem: ");
            // The 9 is the length of "problem: ", so "SSL certificate problem: certificate has
            // expired" shrinks to "certificate has expired".
            if (uProblem != std::string::npos)
                strWhy = strWhy.substr(uProblem + 9);
            if (strWhy.compare(0, 5, "SSL: ") == 0)
                strWhy.erase(0, 5);
            // A certificate made out for another name, or one no trusted CA
            // made: the fix differs.
            const bool bName = strWhy.find("subject name") != std::string::npos ||
                               strWhy.find("host name") != std::string::npos;
            m_strCause = "certificate not trusted: " + strWhy + " (server " + m_strHostShown +
                         (bName ? "; the certificate is for another name: Host in the settings must be the name "
                                  "the dealer's certificate is made out for)"
                         : m_bCaPem ? "; the CA in CaFile did not make it: ask the dealer for the right CA file)"
                                    : "; if the dealer runs its own CA, name its certificate in CaFile)");
            break;
        }
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CRL_BADFILE:
            m_strCause = "encrypted connection to " + m_strHostShown + " failed: " + strReason;
            break;
        case CURLE_LOGIN_DENIED:
            // Marks a refused login apart from network faults, which leave this flag alone.
            m_bLoginRefused = true;
            m_strCause = "login as " + m_strUser + " at " + m_strHostShown + " refused: " + strReply;
            break;
        case CURLE_WEIRD_SERVER_REPLY:
            m_strCause = "server at " + m_strHostShown + " did not greet: " + strReply;
            break;
        default:
            m_strCause = "server at " + m_strHostShown + ": " + strReason + " (" + strReply + ")";
            break;
        }
        return false;
    }
    // libcurl stopped on the announced size, OnWrite stops on the bytes received; both end in the
    // same message.
    if (code == CURLE_FILESIZE_EXCEEDED)
        m_bOverLimit = true;
    // What the callbacks recorded is tested before libcurl's code, which would be vaguer: going
    // over the limit in OnWrite, for one, reaches libcurl as a mere write error. For a failed
    // folder the cause is the reply alone; the name is kept in m_strFailedFolder.
    if (m_bOverLimit)
        m_strCause = "the server sent more than " + std::to_string(m_llLimit) + " bytes";
    else if (m_bFolderFailed)
        m_strCause = m_strFolderReply;
    else if (m_bTypeRefused)
        m_strCause = "the server refused the transfer type (" + strReply + ")";
    else if (!m_bDataStarted && (m_strLastCommand == "EPSV" || m_strLastCommand == "PASV"))
        m_strCause = "the data connection could not be opened (" + strReason + ")";
    else if (code == CURLE_OPERATION_TIMEDOUT && m_bDataStarted && m_llMoved == 0)
        m_strCause = "the data connection sent nothing for " + std::to_string(m_iWaitSeconds) + " s";
    else if (code == CURLE_OPERATION_TIMEDOUT)
        m_strCause = "no answer within " + std::to_string(m_iWaitSeconds) + " s (" + strReason + ")";
    else if (code == CURLE_PARTIAL_FILE)
        m_strCause = "the transfer ended after " + std::to_string(m_llMoved) + " bytes (" + strReason + ")";
    else if (m_bDataStarted && (code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING || code == CURLE_SEND_ERROR ||
                                code == CURLE_FTP_WEIRD_SERVER_REPLY || code == CURLE_PARTIAL_FILE))
        m_strCause = "the server started the transfer (" + strReply + ") and then closed the connection";
    else if (code == CURLE_FTP_ACCEPT_FAILED || code == CURLE_FTP_CANT_GET_HOST || code == CURLE_FTP_WEIRD_PASV_REPLY ||
             code == CURLE_FTP_WEIRD_227_FORMAT || code == CURLE_COULDNT_CONNECT)
        m_strCause = "the data connection could not be opened (" + strReason + ")";
    else
        m_strCause = strReason + " (" + strReply + ")";
    return false;
}

/*
 * Runs the server side of firmware updating over FTP, one operation at a time: listing the version
 * folders, checking the catalogue, downloading a module's image, and uploading the current log or
 * logs kept from earlier runs. A Start method claims the operation and sets off its first
 * transfer; the caller then calls Advance until it no longer reports OP_PENDING. Advance drives
 * libcurl and passes each finished transfer to the operation's step method, which starts the next
 * transfer or ends the operation, with m_iStep telling the stages apart. A check relies on folder
 * lists read before it, and a download on the file names the last catalogue chose.
 */
#include "server/CFirmwareServer.h"

#include "link/CClock.h"
#include "output/CFilePath.h"
#include "output/CLogFile.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unordered_set>

namespace
{
const char* const CATALOGUE_FILE = "Versions.txt";
const char* const DEV_DIR = "Dev";
const char* const RELEASE_DIR = "Release";
// These end up in m_iError. The module number is added to ERROR_DOWNLOAD, so modules 0 to 2 give
// 16 to 18, just below the 19 and 20 that come straight from the catalogue reader.
const int ERROR_LIST = 1;
const int ERROR_TREES = 2;
const int ERROR_LIST_DEV = 3;
const int ERROR_CHDIR = 5;
const int ERROR_LIST_RELEASE = 6;
const int ERROR_RELEASE_EMPTY = 7;
const int ERROR_CHDIR_RELEASE = 8;
const int ERROR_ASCII = 9;
const int ERROR_CONNECT = 10;
const int ERROR_DEV_INDEX = 12;
const int ERROR_RELEASE_INDEX = 13;
const int ERROR_CATALOGUE = 14;
const int ERROR_DOWNLOAD = 16; // + module number
// Between two advances of an operation run to its end.
const char* const PLAIN_NOTICE = "The server offers no encryption: user name and password travel in clear.\n";

// Indexed by tm_wday, where Sunday is 0, and the months by tm_mon, where January is 0.
const char* const WEEKDAYS[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// In the ASCII type libcurl sends every line feed as CR LF; a CR LF of the
// text is therefore handed over as a line feed, so that the server receives
// CR LF for it (and not CR CR LF), as a plain FTP client sends it.
std::string AsciiUpload(const std::string& strText)
{
    std::string strSent;
    strSent.reserve(strText.size());
    for (size_t i = 0; i < strText.size(); ++i)
    {
        // Only a carriage return directly before a line feed is dropped; one standing alone is
        // sent as it is. "a\r\nb" becomes "a\nb" here and travels as "a\r\nb" again.
        if (strText[i] == '\r' && i + 1 < strText.size() && strText[i + 1] == '\n')
            continue;
        strSent += strText[i];
    }
    return strSent;
}

// libcurl's global set-up, once for the process, before the first handle.
void InitCurl()
{
    // A static local is initialised the first time control reaches it, so every later object skips
    // the set-up.
    static const bool s_bInit = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)s_bInit;
}

// Splits a folder path at its slashes and leaves out empty parts: "/a//b/" gives "a" and "b", and
// an empty path gives no parts. Fail counts these parts to tell the account's own folders from
// those appended to them, so StartTransfer and Fail must split in the same way.
std::vector<std::string> FolderParts(const std::string& strFolder)
{
    std::vector<std::string> astrParts;
    size_t uStart = 0;
    while (uStart <= strFolder.size())
    {
        size_t uSlash = strFolder.find('/', uStart);
        if (uSlash == std::string::npos)
            uSlash = strFolder.size();
        if (uSlash > uStart)
            astrParts.push_back(strFolder.substr(uStart, uSlash - uStart));
        uStart = uSlash + 1;
    }
    return astrParts;
}
}

// The object starts idle and unconnected: m_pMulti is made by the first StartTransfer, and -1 in
// m_llCatalogueFailMs means that no failed catalogue holds the next check back. Until an operation
// has run, Advance answers OP_DONE.
CFirmwareServer::CFirmwareServer()
    : m_fAppVersion(-1.0f),
      m_sFirmwareAccount(0),
      m_sLogAccount(0),
      m_sFirmwareAccounts(0),
      m_sLogAccounts(0),
      m_iTls(CFtpTransfer::TLS_AUTO),
      m_iWaitSeconds(60),
      m_iOverallSeconds(120),
      m_iSlowSeconds(60),
      m_iOp(OPERATION_NONE),
      m_uSerial(0),
      m_iStep(0),
      m_iLastResult(OP_DONE),
      m_pMulti(nullptr),
      m_bRelease(true),
      m_usDir(0),
      m_iModule(0),
      m_bHaveUnit(false),
      m_unit(),
      m_usBootVersion(0),
      m_llAnnouncedSize(-1),
      m_uKept(0),
      m_bLogStored(false),
      m_bAllKeptSent(false),
      m_abFlags{false, false, false},
      m_llCatalogueFailMs(-1),
      m_abHeld{false, false, false},
      m_iError(0),
      m_iReadPos(0),
      m_iReadModule(NO_MODULE),
      m_pLiveLog(nullptr),
      m_bPlainNoticeGiven(false)
{
    InitCurl();
}

CFirmwareServer::~CFirmwareServer()
{
    // Closed without QUIT, so that destroying the object does not wait for a server's reply.
    CloseConnection(false);
}

void CFirmwareServer::SetAppVersion(float fVersion)
{
    // Kept twice: this copy goes into the log header, the catalogue's copy into its own reading,
    // so both have to change together.
    m_fAppVersion = fVersion;
    m_catalogue.SetAppVersion(fVersion);
}

void CFirmwareServer::SetFirmwareHost(const std::string& strValue, unsigned short usSlot)
{
    // A slot outside the table is ignored without a report, here and in the other account setters.
    if (usSlot < MAX_ACCOUNTS)
        m_aFirmwareAccounts[usSlot].m_strHost = strValue;
}

void CFirmwareServer::SetFirmwareDirectory(const std::string& strValue, unsigned short usSlot)
{
    if (usSlot < MAX_ACCOUNTS)
        m_aFirmwareAccounts[usSlot].m_strDirectory = strValue;
}

void CFirmwareServer::SetFirmwareUser(const std::string& strValue, unsigned short usSlot)
{
    if (usSlot < MAX_ACCOUNTS)
        m_aFirmwareAccounts[usSlot].m_strUser = strValue;
}

void CFirmwareServer::SetFirmwarePassword(const std::string& strValue, unsigned short usSlot)
{
    if (usSlot < MAX_ACCOUNTS)
        m_aFirmwareAccounts[usSlot].m_strPassword = strValue;
}

void CFirmwareServer::SetFirmwarePassive(bool bPassive, unsigned short usSlot)
{
    if (usSlot < MAX_ACCOUNTS)
        m_aFirmwareAccounts[usSlot].m_bPassive = bPassive;
}

void CFirmwareServer::SetLogHost(const std::string& strValue, unsigned short usSlot)
{
    if (usSlot < MAX_ACCOUNTS)
        m_aLogAccounts[usSlot].m_strHost = strValue;
}

void CFirmwareServer::SetLogDirectory(const std::string& strValue, unsigned short usSlot)
{
    if (usSlot < MAX_ACCOUNTS)
        m_aLogAccounts[usSlot].m_strDirectory = strValue;
}

void CFirmwareServer::SetLogUser(const std::string& strValue, unsigned short usSlot)
{
    if (usSlot < MAX_ACCOUNTS)
        m_aLogAccounts[usSlot].m_strUser = strValue;
}

void CFirmwareServer::SetLogPassword(const std::string& strValue, unsigned short usSlot)
{
    if (usSlot < MAX_ACCOUNTS)
        m_aLogAccounts[usSlot].m_strPassword = strValue;
}

void CFirmwareServer::SetLogPassive(bool bPassive, unsigned short usSlot)
{
    if (usSlot < MAX_ACCOUNTS)
        m_aLogAccounts[usSlot].m_bPassive = bPassive;
}

// ---------------------------------------------------------------------------
// The running operation

bool CFirmwareServer::BeginOperation(int iOperation)
{
    // A refused start must leave the running operation as it is, so nothing is changed before this
    // test.
    if (IsBusy())
        return false;
    m_iOp = iOperation;
    // Counts accepted operations only, so a changed serial tells one operation from the next even
    // when both are of the same kind.
    ++m_uSerial;
    m_iStep = 0;
    // The code and text of an earlier error are not reset here; they describe this operation only
    // once it has failed and set them.
    m_bLoginRefused = false;
    m_iLastResult = OP_PENDING;
    return true;
}

// Closes the connection and fixes the result that Advance goes on returning. The transfer object
// is gone afterwards, so a step must take its data, reply and cause, or call Fail, before it comes
// here.
void CFirmwareServer::EndOperation(bool bDone)
{
    CloseConnection(true);
    m_iOp = OPERATION_NONE;
    m_iLastResult = bDone ? OP_DONE : OP_FAILED;
}

void CFirmwareServer::CloseConnection(bool bQuit)
{
    // libcurl wants an easy handle taken out of the multi handle before it is destroyed, so this
    // has to come before the reset below.
    if (m_pTransfer && m_pMulti && m_pTransfer->Handle())
        curl_multi_remove_handle(m_pMulti, m_pTransfer->Handle());
    m_pTransfer.reset();
    // Nothing was connected, or an earlier call has closed it already.
    if (!m_pMulti)
        return;
    if (bQuit)
    {
        // libcurl ends the connections it keeps with QUIT and waits for the
        // reply, with the limits of the last handle added: a short-lived one
        // keeps that wait short when a server does not answer.
        CURL* pCloser = curl_easy_init();
        if (pCloser)
        {
            curl_easy_setopt(pCloser, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(QUIT_WAIT_SECONDS));
            curl_easy_setopt(pCloser, CURLOPT_TIMEOUT, static_cast<long>(QUIT_WAIT_SECONDS));
            curl_easy_setopt(pCloser, CURLOPT_NOSIGNAL, 1L);
            curl_multi_add_handle(m_pMulti, pCloser);
            curl_multi_remove_handle(m_pMulti, pCloser);
            curl_easy_cleanup(pCloser);
        }
    }
    // The connections libcurl has cached end with the multi handle, so a connection can serve
    // several steps of one operation but does not outlive it.
    curl_multi_cleanup(m_pMulti);
    m_pMulti = nullptr;
}

// Replaces the last transfer by a new one on the same multi handle, which lets libcurl reuse the
// open control connection between steps. False leaves the error code and text set but the
// operation still running, so the caller has to end it.
bool CFirmwareServer::StartTransfer(const ServerAccount& account, const std::vector<std::string>& astrFolders,
                                    const std::string& strFile, CFtpTransfer::Kind kind, bool bAscii,
                                    long long llLimit, const std::string& strUpload)
{
    // The old handle must be out of the multi handle before the reset destroys it. Advance has
    // normally removed it already when a step method gets here.
    if (m_pTransfer && m_pMulti)
        curl_multi_remove_handle(m_pMulti, m_pTransfer->Handle());
    m_pTransfer.reset(new CFtpTransfer());
    FtpEndpoint endpoint;
    endpoint.m_strHost = account.m_strHost;
    endpoint.m_strUser = account.m_strUser;
    endpoint.m_strPassword = account.m_strPassword;
    endpoint.m_iTls = m_iTls;
    endpoint.m_strCaFile = m_strCaFile;
    endpoint.m_iWaitSeconds = m_iWaitSeconds;
    endpoint.m_iOverallSeconds = m_iOverallSeconds;
    endpoint.m_iSlowSeconds = m_iSlowSeconds;
    // The account's folders come first and the caller's after them. Fail relies on this order when
    // it turns the position of a failed folder into an error code.
    std::vector<std::string> astrPath = FolderParts(account.m_strDirectory);
    astrPath.insert(astrPath.end(), astrFolders.begin(), astrFolders.end());
    if (!m_pMulti)
        m_pMulti = curl_multi_init();
    if (!m_pMulti || !m_pTransfer->Setup(endpoint, astrPath, strFile, kind, bAscii, llLimit, strUpload) ||
        curl_multi_add_handle(m_pMulti, m_pTransfer->Handle()) != CURLM_OK)
    {
        m_iError = ERROR_CONNECT;
        // The general text serves when the transfer object has no cause of its own, for example
        // when the multi handle could not be made and Setup was therefore never called.
        m_strErrorText = m_pTransfer->GetCause().empty() ? "the network library could not start" : m_pTransfer->GetCause();
        return false;
    }
    return true;
}

// Does the work that is possible at the moment and returns without waiting for the network, so it
// has to be called again and again. Once the operation has ended, further calls just repeat its
// result.
int CFirmwareServer::Advance()
{
    if (m_iOp == OPERATION_NONE)
        return m_iLastResult;
    // With no transfer there is nothing that could ever finish; ending the operation as failed
    // keeps it from staying pending for good.
    if (!m_pTransfer || !m_pMulti)
    {
        EndOperation(false);
        return m_iLastResult;
    }
    int iRunning = 0;
    curl_multi_perform(m_pMulti, &iRunning);
    int iLeft = 0;
    bool bEnded = false;
    int iCode = CURLE_OK;
    while (CURLMsg* pMessage = curl_multi_info_read(m_pMulti, &iLeft))
    {
        if (pMessage->msg == CURLMSG_DONE && pMessage->easy_handle == m_pTransfer->Handle())
        {
            bEnded = true;
            // Copied out now, because the message does not survive the removal of its handle from
            // the multi handle below.
            iCode = pMessage->data.result;
        }
    }
    bool bOk = false;
    if (bEnded)
    {
        curl_multi_remove_handle(m_pMulti, m_pTransfer->Handle());
        // A transfer that libcurl reports as ended can still count as failed: Finish gives the
        // verdict that the step method receives.
        bOk = m_pTransfer->Finish(iCode);
    }
    else if (m_pTransfer->OverDeadline())
    {
        // Ended here: the connection goes without a QUIT, as it is stuck.
        curl_multi_remove_handle(m_pMulti, m_pTransfer->Handle());
        // bOk stays false, so the step method treats a passed deadline like any other failed
        // transfer.
        bEnded = true;
    }
    if (!bEnded)
        return OP_PENDING;
    // Plain FTP on a server that refused TLS: said once per run.
    if (m_pTransfer->WasTlsRefused() && !m_pTransfer->IsTls() && m_iTls == CFtpTransfer::TLS_AUTO &&
        m_pTransfer->IsLoggedIn() && !m_bPlainNoticeGiven)
    {
        m_bPlainNoticeGiven = true;
        Notice(PLAIN_NOTICE);
    }
    OnTransferDone(bOk);
    // The step may have started another transfer or ended the operation, so the state is looked at
    // again instead of being carried over from before the call.
    return m_iOp == OPERATION_NONE ? m_iLastResult : OP_PENDING;
}

void CFirmwareServer::Abort()
{
    if (m_iOp == OPERATION_NONE)
        return;
    // Remembered because m_iOp is cleared before the decision below.
    const int iOp = m_iOp;
    m_strErrorText = "the server operation was aborted";
    // Removed in the middle of its transfer, the connection is closed
    // without a word: nothing more is waited for.
    CloseConnection(false);
    m_iOp = OPERATION_NONE;
    m_iLastResult = OP_FAILED;
    // Of all the operations only this one holds text that may exist nowhere else; kept logs that
    // were being sent are still files on the PC.
    if (iOp == OPERATION_UPLOAD_LOG)
        KeepLocalLog(m_strLogContent);
}

void CFirmwareServer::Notice(const std::string& strLine)
{
    // Without a sink the notice is dropped.
    if (m_noticeSink)
        m_noticeSink(strLine);
}

// Hands the finished transfer to the operation it belongs to. A step method must start another
// transfer or end the operation on every path, otherwise the operation would stay pending with
// nothing running.
void CFirmwareServer::OnTransferDone(bool bOk)
{
    switch (m_iOp)
    {
    case OPERATION_DIRS:
        DirsStep(bOk);
        break;
    case OPERATION_CHECK:
        CheckStep(bOk);
        break;
    case OPERATION_DOWNLOAD:
        DownloadStep(bOk);
        break;
    case OPERATION_UPLOAD_LOG:
        UploadLogStep(bOk);
        break;
    case OPERATION_UPLOAD_KEPT:
        UploadKeptStep(bOk);
        break;
    default:
        m_strErrorText = "internal: unknown server operation " + std::to_string(m_iOp);
        EndOperation(false);
        break;
    }
}

// Turns the failed transfer into an error code and text, testing from the outside in: login, the
// account's folders, the tree or version folder, the transfer type, and only then the caller's own
// code. It reads m_pTransfer and does not end the operation, so it belongs before EndOperation.
void CFirmwareServer::Fail(int iCode, const std::string& strWhat, int iTreeFolderCode)
{
    const CFtpTransfer& transfer = *m_pTransfer;
    // Folder positions count from 0 along the whole path. With the account directory "a/b" this is
    // 2: a failure at 0 or 1 lies in the account's folders, at 2 in "Dev" or "Release", and at 3
    // in the version folder. An empty directory gives 0, and the tree is then the first folder.
    const int iAccountFolders = static_cast<int>(FolderParts(
        (m_iOp == OPERATION_UPLOAD_LOG || m_iOp == OPERATION_UPLOAD_KEPT ? LogAccount() : FirmwareAccount())
            .m_strDirectory).size());
    const ServerAccount& account =
        (m_iOp == OPERATION_UPLOAD_LOG || m_iOp == OPERATION_UPLOAD_KEPT) ? LogAccount() : FirmwareAccount();
    if (!transfer.IsLoggedIn())
    {
        m_iError = ERROR_CONNECT;
        m_strErrorText = transfer.GetCause();
        // Tells rejected credentials from a server that could not be reached, as both carry the
        // same code.
        m_bLoginRefused = transfer.IsLoginRefused();
    }
    else if (transfer.FolderFailed() && transfer.GetFailedFolder() < iAccountFolders)
    {
        m_iError = ERROR_CHDIR;
        m_strErrorText = "the server has no folder \"" + account.m_strDirectory + "\" for user " + account.m_strUser +
                         " (" + transfer.GetFolderReply() + ")";
    }
    else if (transfer.FolderFailed())
    {
        // The tree ("Dev", "Release") first, then the version folder.
        m_iError = transfer.GetFailedFolder() == iAccountFolders ? iTreeFolderCode : ERROR_CHDIR;
        // For the tree the code is the one the caller gave; a version folder that cannot be
        // entered is always ERROR_CHDIR.
        m_strErrorText = "the server has no folder \"" + transfer.GetFailedFolderName() + "\" (" +
                         transfer.GetFolderReply() + ")";
    }
    else if (transfer.TypeRefused() && iCode < ERROR_DOWNLOAD)
    {
        // Codes from ERROR_DOWNLOAD up belong to module files, which are requested as binary, so a
        // refused type falls through to the general case for them.
        m_iError = ERROR_ASCII;
        m_strErrorText = "the server refused the ASCII transfer type (" + transfer.GetLastReply() + ")";
    }
    else
    {
        m_iError = iCode;
        m_strErrorText = strWhat + transfer.GetCause();
    }
}

std::vector<std::string> CFirmwareServer::VersionFolders() const
{
    // The index is used without a test, so callers must have checked m_usDir against this list. It
    // cannot change during a check or a download, because reading the folders is an operation too
    // and would be refused.
    const std::vector<std::string>& astrDirs = Dirs(m_bRelease);
    return {m_bRelease ? RELEASE_DIR : DEV_DIR, astrDirs[m_usDir]};
}

// ---------------------------------------------------------------------------
// Version folders

bool CFirmwareServer::StartReadVersionDirs()
{
    // As with the other Start methods, false means that the operation was not accepted. True says
    // only that it was, even if the first transfer failed at once; the outcome comes from Advance.
    if (!BeginOperation(OPERATION_DIRS))
        return false;
    if (!StartTransfer(FirmwareAccount(), {}, "", CFtpTransfer::KIND_LIST, true, MAX_LIST_BYTES))
        EndOperation(false);
    return true;
}

// Goes through three listings in turn: the firmware folder itself, then "Dev", then "Release".
void CFirmwareServer::DirsStep(bool bOk)
{
    const int iStep = m_iStep++;
    if (iStep == 0)
    {
        if (!bOk)
        {
            Fail(ERROR_LIST, "listing the firmware folder failed: ");
            EndOperation(false);
            return;
        }
        const std::vector<std::string> astrTrees = CFtpTransfer::SplitNames(m_pTransfer->GetData());
        const bool bDev = std::find(astrTrees.begin(), astrTrees.end(), DEV_DIR) != astrTrees.end();
        const bool bRelease = std::find(astrTrees.begin(), astrTrees.end(), RELEASE_DIR) != astrTrees.end();
        // With exactly two names and both trees among them there is no room for anything else: one
        // stray file or a third folder makes the whole reading fail.
        if (astrTrees.size() != 2 || !bDev || !bRelease)
        {
            m_iError = ERROR_TREES;
            m_strErrorText = "the firmware folder on the server must hold exactly \"Dev\" and \"Release\"";
            EndOperation(false);
            return;
        }
        if (!StartTransfer(FirmwareAccount(), {DEV_DIR}, "", CFtpTransfer::KIND_LIST, true, MAX_LIST_BYTES))
            EndOperation(false);
        return;
    }
    if (iStep == 1)
    {
        if (!bOk)
        {
            Fail(ERROR_LIST_DEV, "listing \"Dev\" failed: ", ERROR_CHDIR);
            EndOperation(false);
            return;
        }
        m_astrNewDev = CFtpTransfer::SplitNames(m_pTransfer->GetData());
        // "Dev" may be empty; only an empty "Release" is an error.
        m_astrDevDirs = m_astrNewDev;
        if (!StartTransfer(FirmwareAccount(), {RELEASE_DIR}, "", CFtpTransfer::KIND_LIST, true, MAX_LIST_BYTES))
            EndOperation(false);
        return;
    }
    if (!bOk)
    {
        Fail(ERROR_LIST_RELEASE, "listing \"Release\" failed: ", ERROR_CHDIR_RELEASE);
        EndOperation(false);
        return;
    }
    // Replaced before the test for emptiness, so after an empty listing no index can still reach
    // an old folder name.
    m_astrReleaseDirs = CFtpTransfer::SplitNames(m_pTransfer->GetData());
    if (m_astrReleaseDirs.empty())
    {
        m_iError = ERROR_RELEASE_EMPTY;
        m_strErrorText = "the folder \"Release\" on the server is empty";
        EndOperation(false);
        return;
    }
    EndOperation(true);
}

// Compares whole names with regard to case and gives the index that the Start methods take, or -1
// when the name is not in the list.
int CFirmwareServer::FindVersionDir(bool bRelease, const std::string& strName) const
{
    const std::vector<std::string>& astrDirs = Dirs(bRelease);
    for (size_t i = 0; i < astrDirs.size(); ++i)
    {
        if (astrDirs[i] == strName)
            return static_cast<int>(i);
    }
    return -1;
}

int CFirmwareServer::NextVersionDir(bool bRelease, short sIndex) const
{
    const int iLast = static_cast<int>(Dirs(bRelease).size()) - 1;
    // Steps through the folders in a circle: with three of them iLast is 2, so 0 gives 1, 1 gives
    // 2 and 2 gives 0. An index of -1 gives the first folder.
    return sIndex == iLast ? 0 : sIndex + 1;
}

std::string CFirmwareServer::GetVersionDirName(bool bRelease, unsigned short usIndex) const
{
    const std::vector<std::string>& astrDirs = Dirs(bRelease);
    if (usIndex >= astrDirs.size())
        return std::string();
    return astrDirs[usIndex];
}

// ---------------------------------------------------------------------------
// Catalogue

bool CFirmwareServer::StartCheckForUpdates(bool bRelease, unsigned short usDir, const UnitVersions* pVersions,
                                           unsigned short usBootVersion)
{
    if (!BeginOperation(OPERATION_CHECK))
        return false;
    // All earlier results go before anything can fail, so a failed check leaves no flags, notes or
    // chosen file names of the one before.
    m_catalogue.Clear();
    m_strChanges.clear();
    m_strMessage.clear();
    std::fill(std::begin(m_abFlags), std::end(m_abFlags), false);
    m_bRelease = bRelease;
    m_usDir = usDir;
    m_bHaveUnit = pVersions != nullptr;
    // Copied, because the answer is evaluated in a later Advance, when the caller's structure may
    // be gone. Without it the catalogue is read for boot-loader recovery with usBootVersion.
    if (pVersions)
        m_unit = *pVersions;
    m_usBootVersion = usBootVersion;
    const std::vector<std::string>& astrDirs = Dirs(bRelease);
    const std::string strTree = bRelease ? RELEASE_DIR : DEV_DIR;
    // This text is only used in messages; "?" stands in for an index outside the list, which is
    // rejected further down.
    m_strVersionPlace = strTree + "/" + (usDir < astrDirs.size() ? astrDirs[usDir] : std::string("?"));
    // A catalogue that failed is asked for again only after a pause: a
    // server in trouble is not called at every version reply.
    if (m_llCatalogueFailMs >= 0 && CClock::NowMs() - m_llCatalogueFailMs < CATALOGUE_RETRY_MS)
    {
        // Ends as failed without calling the server and leaves the error code and text as they
        // were. The time of failure is not renewed, so repeated checks do not lengthen the pause.
        EndOperation(false);
        return true;
    }
    // The server was not asked, so this failure starts no pause and a valid index can be tried
    // straight away.
    if (usDir >= astrDirs.size())
    {
        m_iError = bRelease ? ERROR_RELEASE_INDEX : ERROR_DEV_INDEX;
        m_strErrorText = "version folder number " + std::to_string(usDir) + " is not in \"" + strTree + "\"";
        EndOperation(false);
        return true;
    }
    if (!StartTransfer(FirmwareAccount(), VersionFolders(), CATALOGUE_FILE, CFtpTransfer::KIND_DOWNLOAD, true,
                       MAX_CATALOGUE_BYTES))
    {
        m_llCatalogueFailMs = CClock::NowMs();
        EndOperation(false);
    }
    return true;
}

void CFirmwareServer::CheckStep(bool bOk)
{
    if (!bOk)
    {
        // Copied first, since ending the operation destroys the transfer it comes from.
        const std::string strReply = m_pTransfer->GetLastReply();
        // Refused by the server (550) is "missing"; anything else says what happened.
        const bool bMissing = !strReply.empty() && strReply[0] == '5' && m_pTransfer->IsLoggedIn() &&
                              !m_pTransfer->FolderFailed();
        Fail(ERROR_CATALOGUE,
             "\"" + std::string(CATALOGUE_FILE) + "\" in \"" + m_strVersionPlace + "\" could not be fetched: ",
             m_bRelease ? ERROR_CHDIR_RELEASE : ERROR_CHDIR);
        // Fail may have found a better reason, such as a refused ASCII type. The "missing" text
        // replaces its message only if the code is still the general one. An FTP reply starting
        // with 5 is a permanent refusal, whereas one with 4 is temporary and keeps the cause.
        if (bMissing && m_iError == ERROR_CATALOGUE)
            m_strErrorText = "\"" + std::string(CATALOGUE_FILE) + "\" is missing in \"" + m_strVersionPlace + "\" (" +
                             strReply + ")";
        m_llCatalogueFailMs = CClock::NowMs();
        EndOperation(false);
        return;
    }
    bool bHandset = false;
    bool bLss = false;
    bool bSensor = false;
    const bool bRead = m_catalogue.Read(m_pTransfer->GetData(), m_bHaveUnit ? &m_unit : nullptr, m_usBootVersion,
                                        m_strChanges, m_strMessage, &bHandset, &bLss, &bSensor);
    m_abFlags[MODULE_HANDSET] = bHandset;
    m_abFlags[MODULE_LSS] = bLss;
    m_abFlags[MODULE_SENSOR] = bSensor;
    if (!bRead)
    {
        // The catalogue's own code, 19 or 20, is passed on unchanged.
        m_iError = m_catalogue.GetError();
        m_strErrorText = "\"" + std::string(CATALOGUE_FILE) + "\" in \"" + m_strVersionPlace +
                         "\" cannot be read (code " + std::to_string(m_iError) + ")";
        // A catalogue that arrived but cannot be read starts the pause as well.
        m_llCatalogueFailMs = CClock::NowMs();
        EndOperation(false);
        return;
    }
    // Only a catalogue that was both fetched and read lifts the pause.
    m_llCatalogueFailMs = -1;
    EndOperation(true);
}

void CFirmwareServer::GetCheckResult(std::string& strChanges, std::string& strMessage, bool* pbHandset, bool* pbLss,
                                     bool* pbSensor) const
{
    // The notes are appended and the flags below are only ever raised, while the message is
    // replaced. A caller can thus gather several checks into the same variables, but has to set
    // the flags to false before the first. Null flag pointers are skipped.
    strChanges += m_strChanges;
    strMessage = m_strMessage;
    if (pbHandset && m_abFlags[MODULE_HANDSET])
        *pbHandset = true;
    if (pbLss && m_abFlags[MODULE_LSS])
        *pbLss = true;
    if (pbSensor && m_abFlags[MODULE_SENSOR])
        *pbSensor = true;
}

// ---------------------------------------------------------------------------
// Firmware downloads

bool CFirmwareServer::StartDownloadFirmware(bool bRelease, int iModule, unsigned short usDir)
{
    // Tested before the operation is claimed, as the module number indexes the arrays below.
    if (iModule < 0 || iModule >= NUM_MODULES)
        return false;
    if (!BeginOperation(OPERATION_DOWNLOAD))
        return false;
    m_bRelease = bRelease;
    m_usDir = usDir;
    m_iModule = iModule;
    // The name comes from the last catalogue read, so bRelease and usDir have to name the folder
    // that catalogue was fetched from.
    const std::string& strFile = m_catalogue.GetUpdateFile(iModule);
    const short sVersion = m_catalogue.GetRelease(iModule).m_sVersion;
    const FirmwareDownload& download = m_aDownload[iModule];
    // The same file of the same version is already in memory. An empty name
    // (no catalogue chose a file) never counts as held.
    if (!strFile.empty() && m_abHeld[iModule] && download.m_sLoadedVersion == sVersion &&
        download.m_strLoadedFile == strFile)
    {
        // Finishes without any contact with the server; GetImage keeps returning the image in
        // memory.
        EndOperation(true);
        return true;
    }
    const std::vector<std::string>& astrDirs = Dirs(bRelease);
    const std::string strTree = bRelease ? RELEASE_DIR : DEV_DIR;
    m_strVersionPlace = strTree + "/" + (usDir < astrDirs.size() ? astrDirs[usDir] : std::string("?"));
    if (strFile.empty())
    {
        // This also discards an image still held for the module, unlike the index error below,
        // which leaves it in place.
        FailDownload("the catalogue names no firmware file for this module");
        return true;
    }
    if (usDir >= astrDirs.size())
    {
        m_iError = bRelease ? ERROR_RELEASE_INDEX : ERROR_DEV_INDEX;
        m_strErrorText = "version folder number " + std::to_string(usDir) + " is not in \"" + strTree + "\"";
        EndOperation(false);
        return true;
    }
    // The first transfer only asks for the size; DownloadStep then fetches the content and
    // measures it against that figure.
    if (!StartTransfer(FirmwareAccount(), VersionFolders(), strFile, CFtpTransfer::KIND_SIZE, false,
                       MAX_FIRMWARE_BYTES))
        EndOperation(false);
    return true;
}

// Drops the module's record and image together, so that no part of a failed download can be taken
// for firmware, and then ends the operation with the module's own code.
void CFirmwareServer::FailDownload(const std::string& strCause)
{
    m_aDownload[m_iModule] = FirmwareDownload();
    m_aImage[m_iModule].clear();
    m_aImage[m_iModule].shrink_to_fit();
    m_abHeld[m_iModule] = false;
    m_iError = ERROR_DOWNLOAD + m_iModule;
    // strCause can be m_strErrorText itself, as DownloadStep passes it on, so that text must not
    // be changed before this assignment.
    m_strErrorText = strCause;
    EndOperation(false);
}

void CFirmwareServer::DownloadStep(bool bOk)
{
    const std::string& strFile = m_catalogue.GetUpdateFile(m_iModule);
    const std::string strWhat = "firmware file \"" + strFile + "\" in \"" + m_strVersionPlace + "\": ";
    if (!bOk)
    {
        // Trouble with the login or a folder says nothing about the file. It keeps its own code
        // and ends without FailDownload, so in the size step an image loaded earlier is still
        // held.
        if (!m_pTransfer->IsLoggedIn() || m_pTransfer->FolderFailed())
        {
            Fail(ERROR_DOWNLOAD + m_iModule, strWhat, m_bRelease ? ERROR_CHDIR_RELEASE : ERROR_CHDIR);
            if (m_iError == ERROR_CONNECT || m_iError == ERROR_CHDIR || m_iError == ERROR_CHDIR_RELEASE)
            {
                EndOperation(false);
                return;
            }
        }
        const std::string strReply = m_pTransfer->GetLastReply();
        // A permanent FTP refusal, starting with 5, is reported as a missing file; otherwise the
        // transfer's cause is given.
        const bool bMissing = !strReply.empty() && strReply[0] == '5';
        FailDownload(bMissing ? "firmware file \"" + strFile + "\" is missing or incomplete in \"" + m_strVersionPlace +
                                    "\" (" + strReply + ")"
                              : strWhat + m_pTransfer->GetCause());
        return;
    }
    // Counted only after a success: 0 is the size reply, 1 the file itself.
    if (m_iStep++ == 0)
    {
        m_llAnnouncedSize = m_pTransfer->GetSize();
        FirmwareDownload& download = m_aDownload[m_iModule];
        // The record is filled in before the content arrives, so GetDownload can already tell size
        // and version. It is no sign of a finished download.
        download.m_iLoadedSize = static_cast<int>(m_llAnnouncedSize);
        download.m_sLoadedVersion = m_catalogue.GetRelease(m_iModule).m_sVersion;
        download.m_strLoadedFile = strFile;
        m_aImage[m_iModule].clear();
        // Until the whole file is in, GetImage returns null and a new request does not take the
        // module as loaded.
        m_abHeld[m_iModule] = false;
        // Exactly the announced size may come, not a byte more.
        if (!StartTransfer(FirmwareAccount(), VersionFolders(), strFile, CFtpTransfer::KIND_DOWNLOAD, false,
                           m_llAnnouncedSize > 0 ? m_llAnnouncedSize : 1))
            FailDownload(m_strErrorText);
        return;
    }
    const std::string& strData = m_pTransfer->GetData();
    // A transfer may end without an error and still be short: 1000 bytes of an announced 4096 are
    // refused here, and the record made in the first step is dropped.
    if (static_cast<long long>(strData.size()) != m_llAnnouncedSize)
    {
        FailDownload(strWhat + std::to_string(strData.size()) + " of " + std::to_string(m_llAnnouncedSize) +
                     " bytes arrived");
        return;
    }
    // Copied out of the transfer, which EndOperation destroys.
    m_aImage[m_iModule].assign(strData.begin(), strData.end());
    m_abHeld[m_iModule] = true;
    EndOperation(true);
}

const FirmwareDownload& CFirmwareServer::GetDownload(int iModule) const
{
    // Gives an out-of-range module an empty record to refer to, so the reference outlives the
    // call.
    static const FirmwareDownload s_none;
    if (iModule < 0 || iModule >= NUM_MODULES)
        return s_none;
    return m_aDownload[iModule];
}

// Null unless the whole file has arrived. The pointer leads into the module's buffer and is no
// longer valid once another download of that module clears or refills it.
const unsigned char* CFirmwareServer::GetImage(int iModule) const
{
    if (iModule < 0 || iModule >= NUM_MODULES || !m_abHeld[iModule])
        return nullptr;
    return m_aImage[iModule].data();
}

// Has to come before the first ReadImageLine and again whenever reading should start from the top,
// as a download does not reset the position. A number outside the range selects nothing, and
// ReadImageLine then returns empty lines.
void CFirmwareServer::SelectImageFile(int iModule)
{
    m_iReadModule = (iModule >= 0 && iModule < NUM_MODULES) ? iModule : NO_MODULE;
    m_iReadPos = 0;
}

// Returns the next line of the selected image without its line feed; a carriage return stays.
// "AB\r\nCD" gives "AB\r", then "CD", then empty strings. A blank line and the end look the same
// to the caller.
std::string CFirmwareServer::ReadImageLine()
{
    if (m_iReadModule < 0 || m_iReadModule >= NUM_MODULES || !m_abHeld[m_iReadModule])
        return std::string();
    const std::vector<unsigned char>& aImage = m_aImage[m_iReadModule];
    const int iSize = static_cast<int>(aImage.size());
    if (iSize <= 0 || m_iReadPos < 0 || m_iReadPos >= iSize)
        return std::string();
    const unsigned char* pStart = aImage.data() + m_iReadPos;
    const size_t uLeft = static_cast<size_t>(iSize - m_iReadPos);
    const void* pLineFeed = std::memchr(pStart, '\n', uLeft);
    const size_t uLength = pLineFeed ? static_cast<size_t>(static_cast<const unsigned char*>(pLineFeed) - pStart) : uLeft;
    // The line feed is stepped over only if there was one, so a last line without it leaves the
    // position exactly at the end.
    m_iReadPos += static_cast<int>(uLength) + (pLineFeed ? 1 : 0);
    return std::string(reinterpret_cast<const char*>(pStart), uLength);
}

// ---------------------------------------------------------------------------
// Logs

std::string CFirmwareServer::LogHeader(time_t tNow) const
{
    char acVersion[32];
    // Always two decimals, so 1.5 is written as "1.50".
    std::snprintf(acVersion, sizeof(acVersion), "%2.2f", m_fAppVersion);
    struct tm tmNow = {};
#ifdef _WIN32
    // The two platform functions take the same arguments in opposite order. As tmNow starts
    // zeroed, its fields are defined even if the conversion fails.
    localtime_s(&tmNow, &tNow);
#else
    localtime_r(&tNow, &tmNow);
#endif
    // English names whatever the PC's language, as the log is read by the maker.
    char acDate[64];
    // The double remainder keeps the index inside the table even for a negative field: -1 % 7 is
    // -1, plus 7 is 6, and 6 % 7 stays 6.
    std::snprintf(acDate, sizeof(acDate), "%s %s %2d %02d:%02d:%02d %04d", WEEKDAYS[(tmNow.tm_wday % 7 + 7) % 7],
                  MONTHS[(tmNow.tm_mon % 12 + 12) % 12], tmNow.tm_mday, tmNow.tm_hour, tmNow.tm_min, tmNow.tm_sec,
                  tmNow.tm_year + 1900);
    return std::string("VANTORIX Reprogramming Application v") + acVersion + "\r\n" + acDate + "\r\n\r\n";
}

// Starts one above the number of names, so gaps lower down are not filled: with "Log_1.txt" and
// "Log_3.txt" it tries 3, finds it taken and returns "Log_4.txt". The new name joins the list, so
// several logs sent after one listing get different names.
std::string CFirmwareServer::FreeLogName(std::vector<std::string>& astrNames)
{
    // A set of the names once, then a count up that passes at most every name.
    const std::unordered_set<std::string> setNames(astrNames.begin(), astrNames.end());
    for (size_t uNumber = astrNames.size() + 1;; ++uNumber)
    {
        std::string strName = "Log_" + std::to_string(uNumber) + ".txt";
        if (setNames.count(strName) == 0)
        {
            astrNames.push_back(strName);
            return strName;
        }
    }
}

bool CFirmwareServer::StartUploadLog(const std::string& strText)
{
    // An empty log is neither sent nor kept.
    if (strText.empty())
        return false;
    // Built before the operation is claimed, so that a log kept on the PC carries the same header
    // as an uploaded one.
    const std::string strContent = LogHeader(std::time(nullptr)) + strText;
    if (!BeginOperation(OPERATION_UPLOAD_LOG))
    {
        // Another operation is running and there is no queue, so the log goes to the PC at once.
        KeepLocalLog(strContent);
        return false;
    }
    m_strLogContent = strContent;
    m_bLogStored = false;
    if (!StartTransfer(LogAccount(), {}, "", CFtpTransfer::KIND_LIST, true, MAX_LIST_BYTES))
        FailLogUpload();
    return true;
}

void CFirmwareServer::FailLogUpload()
{
    EndOperation(false);
    // The program is ending and nobody reads the result: a log that did not
    // reach the server is kept on the PC instead of being lost, and sent at
    // the next start.
    KeepLocalLog(m_strLogContent);
}

// First lists the log folder to find a free name, then uploads under it. A failure in either stage
// leaves the log on the PC.
void CFirmwareServer::UploadLogStep(bool bOk)
{
    if (m_iStep++ == 0)
    {
        if (!bOk)
        {
            Fail(ERROR_LIST, "listing the log folder failed: ");
            FailLogUpload();
            return;
        }
        m_astrLogNames = CFtpTransfer::SplitNames(m_pTransfer->GetData());
        const std::string strName = FreeLogName(m_astrLogNames);
        // Only a pending name; it becomes the uploaded name once the server has stored the file.
        m_strUploadingLogName = strName;
        // The line ends are converted in a copy, so m_strLogContent stays as it is for
        // KeepLocalLog should the upload fail.
        if (!StartTransfer(LogAccount(), {}, strName, CFtpTransfer::KIND_UPLOAD, true, 0, AsciiUpload(m_strLogContent)))
            FailLogUpload();
        return;
    }
    if (!bOk)
    {
        // The file did not open or did not arrive whole: no code of its own.
        m_strErrorText = "the log file was not stored: " + m_pTransfer->GetCause();
        FailLogUpload();
        return;
    }
    m_bLogStored = true;
    m_strUploadedLogName = m_strUploadingLogName;
    EndOperation(true);
    // The live file is deleted only now that the server holds the text; before this point it is
    // the copy that would survive a failure.
    if (m_pLiveLog && m_pLiveLog->IsOpen())
        m_pLiveLog->Remove();
}

// A configured directory comes first, then one below the user's own folder, or below the current
// directory if the environment names none. KeepLocalLog and StartUploadKeptLogs both ask here,
// which is how a later run finds what an earlier one kept.
std::string CFirmwareServer::GetLocalLogDirectory() const
{
    if (!m_strLocalLogDirectory.empty())
        return m_strLocalLogDirectory;
#ifdef _WIN32
    // Read wide: the user's folder may hold characters outside the code page.
    const wchar_t* pBase = _wgetenv(L"APPDATA");
    return (pBase ? CFilePath::Utf8(std::filesystem::path(pBase)) : std::string(".")) + "\\vantorix-reflash";
#else
    const char* pBase = std::getenv("HOME");
    return std::string(pBase ? pBase : ".") + "/.vantorix-reflash";
#endif
}

void CFirmwareServer::KeepLocalLog(const std::string& strContent)
{
    // Stays empty if keeping fails, so a path in it means that the log is in that file.
    m_strLocalLogPath.clear();
    // The live file already holds the run; it now holds exactly what the
    // upload would have sent.
    bool bKept = false;
    std::string strPath;
    if (m_pLiveLog && m_pLiveLog->IsOpen())
    {
        // Rewritten in place, so the run does not leave a second file beside its live log.
        bKept = m_pLiveLog->Replace(strContent);
        strPath = m_pLiveLog->GetPath();
    }
    else
    {
        CLogFile file;
        bKept = file.Create(GetLocalLogDirectory(), strContent);
        // If no file was made, the message can at least name the directory.
        strPath = file.GetPath().empty() ? GetLocalLogDirectory() : file.GetPath();
    }
    if (bKept)
    {
        m_strLocalLogPath = strPath;
        std::fprintf(stderr, "The log could not be uploaded; it is kept in %s\n", strPath.c_str());
    }
    else
    {
        std::fprintf(stderr, "The log could not be uploaded nor kept in %s\n", strPath.c_str());
    }
}

bool CFirmwareServer::StartUploadKeptLogs()
{
    if (!BeginOperation(OPERATION_UPLOAD_KEPT))
        return false;
    m_astrSent.clear();
    m_bAllKeptSent = false;
    m_astrKept = CLogFile::List(GetLocalLogDirectory());
    // The live log lies among the kept ones when both use the same directory. It belongs to this
    // run and must be neither sent nor removed here.
    if (m_pLiveLog && m_pLiveLog->IsOpen())
        m_astrKept.erase(std::remove(m_astrKept.begin(), m_astrKept.end(), m_pLiveLog->GetPath()), m_astrKept.end());
    m_uKept = 0;
    if (m_astrKept.empty())
    {
        // Nothing to send counts as everything sent, and no connection is made.
        m_bAllKeptSent = true;
        EndOperation(true);
        return true;
    }
    if (!StartTransfer(LogAccount(), {}, "", CFtpTransfer::KIND_LIST, true, MAX_LIST_BYTES))
        EndOperation(false);
    return true;
}

// Starts the upload of the next kept log that can be read. False means that the list is used up
// and the caller has to end the operation; true means that an upload is running or that the
// operation has already ended.
bool CFirmwareServer::SendNextKeptLog()
{
    while (m_uKept < m_astrKept.size())
    {
        // The index moves on before the file is tried, so one that cannot be read is passed over
        // once and not met again in this operation.
        m_strKeptPath = m_astrKept[m_uKept++];
        CLogFile kept;
        std::string strContent;
        // Locked by a run of the tool that is still going: its own log.
        if (!kept.OpenKept(m_strKeptPath) || !kept.ReadAll(&strContent))
        {
            // The log stays on the PC, and the operation will end as failed although the others
            // may be stored.
            m_bAllKeptSent = false;
            continue;
        }
        if (strContent.empty())
        {
            // There is nothing to upload, so the file is simply removed and does not count against
            // the result.
            kept.Remove();
            continue;
        }
        m_strKeptName = FreeLogName(m_astrLogNames);
        if (!StartTransfer(LogAccount(), {}, m_strKeptName, CFtpTransfer::KIND_UPLOAD, true, 0, AsciiUpload(strContent)))
        {
            m_bAllKeptSent = false;
            EndOperation(false);
            // True although nothing was started: the operation has ended, and the caller must not
            // end it again with another result.
            return true;
        }
        return true;
    }
    return false;
}

// The first call brings the listing of the log folder, each later one the end of a single upload.
// One kept log is on its way at a time.
void CFirmwareServer::UploadKeptStep(bool bOk)
{
    if (m_iStep++ == 0)
    {
        if (!bOk)
        {
            Fail(ERROR_LIST, "listing the log folder failed: ");
            EndOperation(false);
            return;
        }
        m_astrLogNames = CFtpTransfer::SplitNames(m_pTransfer->GetData());
        // Assumed from here on and taken back by the first log that is skipped or fails.
        m_bAllKeptSent = true;
    }
    else if (!bOk)
    {
        // The connection may be gone: the rest waits for the next start.
        m_bAllKeptSent = false;
        m_strErrorText = "a kept log was not stored: " + m_pTransfer->GetCause();
        EndOperation(false);
        return;
    }
    else
    {
        CLogFile kept;
        // Opened afresh and deleted only after the server has stored it. A run that breaks off
        // earlier leaves the file for the next start.
        if (kept.OpenKept(m_strKeptPath))
            kept.Remove();
        m_astrSent.push_back(m_strKeptName);
    }
    // SendNextKeptLog has to run first, as it may end the operation itself. If it finds nothing
    // more to send, the result is a success only if no log was skipped.
    if (!SendNextKeptLog() && IsBusy())
        EndOperation(m_bAllKeptSent);
}

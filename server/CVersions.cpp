/*
 * Talks FTP to the firmware server: reads the version folders, checks the catalogue for updates,
 * loads firmware files into memory and uploads logs. A network operation refuses to start while a
 * client exists, activates an event loop if none is active, logs in through OpenConnection, works
 * and closes again with EndConnection. ReadVersionDirs must come first, because CheckForUpdates
 * and DownloadFirmware address a folder by its index in the lists it fills. CheckForUpdates then
 * fills the catalogue from which DownloadFirmware takes file name and version, and SelectImageFile
 * with ReadImageLine hands out the loaded bytes as lines. Failures leave a code and usually a text
 * in shared members.
 */
#include "server/CVersions.h"

#include "output/CCodePage.h"
#include "output/CLogFile.h"
#include "records/UnitVersions.h"
#include "server/CFtpClient.h"

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/datetime.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/thread.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace
{
const char* const CATALOGUE_FILE = "Versions.txt";
const char* const DEV_DIR = "Dev";
const char* const RELEASE_DIR = "Release";
const char* const PARENT_DIR = "..";
const int ERROR_LIST = 1;
const int ERROR_TREES = 2;
const int ERROR_LIST_DEV = 3;
const int ERROR_CHDIR = 5;
const int ERROR_LIST_RELEASE = 6;
const int ERROR_RELEASE_EMPTY = 7;
const int ERROR_CHDIR_RELEASE = 8;
const int ERROR_ASCII = 9;
const int ERROR_CONNECT = 10;
const int ERROR_PARENT = 11;
const int ERROR_DEV_INDEX = 12;
const int ERROR_RELEASE_INDEX = 13;
const int ERROR_CATALOGUE = 14;
const int ERROR_DOWNLOAD = 16; // + module number

// Indexed by wxDateTime's numbering, in which Sunday and January are 0, so the order of both
// tables matters.
const char* const WEEKDAYS[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A socket waiting in the GUI thread dispatches window events only through
// the active event loop. Inside the dialog that is its modal loop; where none
// is active (the log upload after the loop has ended, or a test), one is
// activated for the operation so that timers and paint events still run.
class CWaitLoop
{
public:
    CWaitLoop()
        : m_pLoop(nullptr),
          m_pActivator(nullptr)
    {
        // The application's own kind of loop: the window's, or a console
        // loop where wx runs without a window (the tests without a display).
        wxAppTraits* pTraits = wxAppConsole::GetTraitsIfExists();
        // With a loop already active, or on another thread, both pointers stay null and the
        // destructor has nothing to undo.
        if (pTraits && wxIsMainThread() && !wxEventLoopBase::GetActive())
        {
            m_pLoop = pTraits->CreateEventLoop();
            m_pActivator = new wxEventLoopActivator(m_pLoop);
        }
    }
    CWaitLoop(const CWaitLoop&) = delete;
    CWaitLoop& operator=(const CWaitLoop&) = delete;
    virtual ~CWaitLoop()
    {
        // The activator goes first: it puts the previously active loop back, so the loop deleted
        // next is no longer the active one.
        delete m_pActivator;
        delete m_pLoop;
    }

private:
    // Owned, and created and deleted together with the activator.
    wxEventLoopBase* m_pLoop;
    wxEventLoopActivator* m_pActivator;
};

// Listed names are wxString while the callers' names are byte strings; comparing after this
// conversion puts both sides in the same encoding.
std::string Bytes(const wxString& strText)
{
    return CCodePage::FromWx(strText);
}

// "Log_" + (names listed + 1) + ".txt", counting up while that name is taken
// (earlier logs removed or archived leave gaps): a log never replaces a file
// on the server. The name is added to the list, so the next log of the same
// connection gets the next free one.
std::string FreeLogName(wxArrayString& astrNames)
{
    // With "Log_1.txt" and "Log_3.txt" listed, counting starts at 3, finds that name taken and
    // returns "Log_4.txt". The list then has three names, so the next call starts at 4 and returns
    // "Log_5.txt". The loop ends because the list is finite.
    for (size_t uNumber = astrNames.size() + 1;; ++uNumber)
    {
        const std::string strName = "Log_" + std::to_string(uNumber) + ".txt";
        if (astrNames.Index(strName) == wxNOT_FOUND)
        {
            astrNames.Add(strName);
            return strName;
        }
    }
}
}

// A null m_pFtp is what IsBusy reports as idle, and NO_MODULE makes ReadImageLine return "" until
// a file is selected. The version -1 stands until SetAppVersion is called.
CVersions::CVersions()
    : m_fAppVersion(-1.0f),
      m_sFirmwareAccount(0),
      m_sLogAccount(0),
      m_sFirmwareAccounts(0),
      m_sLogAccounts(0),
      m_pFtp(nullptr),
      m_pImage{nullptr, nullptr, nullptr},
      m_iError(0),
      m_iReadPos(0),
      m_iReadModule(NO_MODULE),
      m_iWaitSeconds(CFtpClient::DEFAULT_WAIT_SECONDS),
      m_pLiveLog(nullptr)
{
}

// Frees the client and the image buffers, which belong to this object. The live log is not owned
// and is left alone.
CVersions::~CVersions()
{
    delete m_pFtp;
    for (unsigned char* pImage : m_pImage)
        delete[] pImage;
}

// The version is needed in two places, the log header here and the catalogue reader, so both
// copies must change together.
void CVersions::SetAppVersion(float fVersion)
{
    m_fAppVersion = fVersion;
    m_catalogue.SetAppVersion(fVersion);
}

void CVersions::SetFirmwareAccountCount(short sCount) { m_sFirmwareAccounts = sCount; }
void CVersions::SetLogAccountCount(short sCount) { m_sLogAccounts = sCount; }

// A slot of MAX_ACCOUNTS (10) or more is ignored without an error, here and in the account setters
// below; valid slots are 0 to 9.
void CVersions::SetFirmwareHost(const wxString& strValue, unsigned short usSlot)
{
    if (usSlot < MAX_ACCOUNTS)
        m_aFirmwareAccounts[usSlot].m_strHost = strValue;
}

void CVersions::SetFirmwareDirectory(const wxString& strValue, unsigned short usSlot)
{
    if (usSlot < MAX_ACCOUNTS)
        m_aFirmwareAccounts[usSlot].m_strDirectory = strValue;
}

void CVersions::SetFirmwareUser(const wxString& strValue, unsigned short usSlot)
{
    if (usSlot < MAX_ACCOUNTS)
        m_aFirmwareAccounts[usSlot].m_strUser = strValue;
}

void CVersions::SetFirmwarePassword(const wxString& strValue, unsigned short usSlot)
{
    if (usSlot < MAX_ACCOUNTS)
        m_aFirmwareAccounts[usSlot].m_strPassword = strValue;
}

void CVersions::SetFirmwarePassive(bool bPassive, unsigned short usSlot)
{
    if (usSlot < MAX_ACCOUNTS)
        m_aFirmwareAccounts[usSlot].m_bPassive = bPassive;
}

void CVersions::SetLogHost(const wxString& strValue, unsigned short usSlot)
{
    if (usSlot < MAX_ACCOUNTS)
        m_aLogAccounts[usSlot].m_strHost = strValue;
}

void CVersions::SetLogDirectory(const wxString& strValue, unsigned short usSlot)
{
    if (usSlot < MAX_ACCOUNTS)
        m_aLogAccounts[usSlot].m_strDirectory = strValue;
}

void CVersions::SetLogUser(const wxString& strValue, unsigned short usSlot)
{
    if (usSlot < MAX_ACCOUNTS)
        m_aLogAccounts[usSlot].m_strUser = strValue;
}

void CVersions::SetLogPassword(const wxString& strValue, unsigned short usSlot)
{
    if (usSlot < MAX_ACCOUNTS)
        m_aLogAccounts[usSlot].m_strPassword = strValue;
}

void CVersions::SetLogPassive(bool bPassive, unsigned short usSlot)
{
    if (usSlot < MAX_ACCOUNTS)
        m_aLogAccounts[usSlot].m_bPassive = bPassive;
}

void CVersions::SetSupportAddress(const std::string& strAddress)
{
    m_catalogue.SetSupportAddress(strAddress);
}

// On true, m_pFtp is logged in and stands in the account's directory, and the caller must finish
// with EndConnection. On false, code and text are set and m_pFtp is null again, so the caller can
// simply return. Callers test IsBusy beforehand, because the first step deletes whatever client is
// present.
bool CVersions::OpenConnection(const ServerAccount& account)
{
    delete m_pFtp;
    // A client that once timed out is unusable: every operation gets a new one.
    m_pFtp = new CFtpClient();
    // Wait limit, transfer mode, user and password must be on the client before Login uses them.
    m_pFtp->SetWaitLimit(m_iWaitSeconds);
    m_pFtp->SetPassive(account.m_bPassive);
    m_pFtp->SetUser(account.m_strUser);
    m_pFtp->SetPassword(account.m_strPassword);
    std::string strHost;
    unsigned short usPort = 0;
    CFtpClient::SplitHost(Bytes(account.m_strHost), &strHost, &usPort);
    bool bConnected = false;
    {
        // Silences wx's own log messages during the login; the failure is reported through the
        // code and text below instead.
        wxLogNull noLog;
        bConnected = m_pFtp->Login(strHost, usPort);
    }
    if (!bConnected)
    {
        // A refused login has already been closed by the client itself.
        m_iError = ERROR_CONNECT;
        // The reason is kept by the client, so it has to be copied before the client is deleted.
        m_strErrorText = m_pFtp->GetLoginFailure();
        delete m_pFtp;
        m_pFtp = nullptr;
        return false;
    }
    if (!m_pFtp->ChangeDir(Bytes(account.m_strDirectory)))
    {
        m_iError = ERROR_CHDIR;
        // Built while the client still exists: after EndConnection, LastReply could only answer
        // "no reply".
        m_strErrorText = "the server has no folder \"" + Bytes(account.m_strDirectory) + "\" for user " +
                         Bytes(account.m_strUser) + " (" + LastReply() + ")";
        EndConnection();
        return false;
    }
    return true;
}

// Does nothing without a client, so FailDownload can call it even when no connection was opened.
// Setting the pointer to null is what makes IsBusy false and lets the next operation start.
void CVersions::EndConnection()
{
    if (!m_pFtp)
        return;
    {
        wxLogNull noLog;
        m_pFtp->Close();
    }
    delete m_pFtp;
    m_pFtp = nullptr;
}

// Fills the two folder lists whose indexes the other methods take. An empty "Dev" is accepted, an
// empty "Release" is a failure.
bool CVersions::ReadVersionDirs()
{
    // Called again from an event handler while an operation waits, the
    // suspended operation's client must not be deleted under it.
    if (IsBusy())
        return false;
    CWaitLoop waitLoop;
    if (!OpenConnection(m_aFirmwareAccounts[m_sFirmwareAccount]))
        return false;
    int iError = 0;
    wxArrayString astrTrees;
    // The steps form one chain that stops at the first failure, since a later step relies on the
    // current directory left by the one before. From the account directory it goes into "Dev",
    // back up, into "Release" and back up. The size test together with the two name tests means
    // that even one additional entry beside the two folders is refused.
    if (!m_pFtp->NameList(&astrTrees))
        iError = ERROR_LIST;
    else if (astrTrees.size() != 2 || astrTrees.Index(DEV_DIR) == wxNOT_FOUND ||
             astrTrees.Index(RELEASE_DIR) == wxNOT_FOUND)
        iError = ERROR_TREES;
    else if (!m_pFtp->ChangeDir(DEV_DIR))
        iError = ERROR_CHDIR;
    else if (!m_pFtp->NameList(&m_astrDevDirs))
        iError = ERROR_LIST_DEV;
    else if (!m_pFtp->ChangeDir(PARENT_DIR))
        iError = ERROR_PARENT;
    else if (!m_pFtp->ChangeDir(RELEASE_DIR))
        iError = ERROR_CHDIR_RELEASE;
    else if (!m_pFtp->NameList(&m_astrReleaseDirs))
        iError = ERROR_LIST_RELEASE;
    else if (m_astrReleaseDirs.empty())
        iError = ERROR_RELEASE_EMPTY;
    else if (!m_pFtp->ChangeDir(PARENT_DIR))
        iError = ERROR_PARENT;
    if (iError != 0)
    {
        m_iError = iError;
        // Must run before EndConnection, because the text may quote the server's last reply.
        m_strErrorText = TreeFailure(iError);
    }
    EndConnection();
    return iError == 0;
}

// Turns a code from ReadVersionDirs into words. There ERROR_CHDIR arises only when entering "Dev",
// which is why that name can be filled in here; EnterVersionDir uses the same code more widely and
// builds its own text.
std::string CVersions::TreeFailure(int iError) const
{
    switch (iError)
    {
    case ERROR_TREES:
        return "the firmware folder on the server must hold exactly \"Dev\" and \"Release\"";
    case ERROR_RELEASE_EMPTY:
        return "the folder \"Release\" on the server is empty";
    case ERROR_CHDIR:
    case ERROR_CHDIR_RELEASE:
        return std::string("the server has no folder \"") + (iError == ERROR_CHDIR ? DEV_DIR : RELEASE_DIR) +
               "\" (" + LastReply() + ")";
    default:
        return "listing the firmware folders failed (code " + std::to_string(iError) + ": " + LastReply() + ")";
    }
}

std::string CVersions::LastReply() const
{
    if (!m_pFtp)
        return "no reply";
    std::string strReply = Bytes(m_pFtp->GetLastResult());
    // Cuts the line end: "550 Not found\r\n" becomes "550 Not found". For a reply of line ends
    // only, the search gives npos, npos + 1 wraps to 0 and the whole string is erased, which
    // yields "no reply".
    strReply.erase(strReply.find_last_not_of("\r\n") + 1);
    return strReply.empty() ? "no reply" : strReply;
}

// The comparison is exact, including upper and lower case. Returns the index in the list last
// read, or -1 when the name is not there.
int CVersions::FindVersionDir(bool bRelease, const std::string& strName) const
{
    const wxArrayString& astrDirs = Dirs(bRelease);
    for (size_t i = 0; i < astrDirs.size(); ++i)
    {
        if (Bytes(astrDirs[i]) == strName)
            return static_cast<int>(i);
    }
    return -1;
}

// Steps through the list in a circle: with three folders, index 1 gives 2 and index 2 gives 0.
int CVersions::NextVersionDir(bool bRelease, short sIndex) const
{
    const int iLast = static_cast<int>(Dirs(bRelease).size()) - 1;
    return sIndex == iLast ? 0 : sIndex + 1;
}

// An index past the end gives "" rather than an error, and leaves the error code untouched.
std::string CVersions::GetVersionDirName(bool bRelease, unsigned short usIndex) const
{
    const wxArrayString& astrDirs = Dirs(bRelease);
    if (usIndex >= astrDirs.size())
        return std::string();
    return Bytes(astrDirs[usIndex]);
}

// Expects an open connection standing in the account directory, and moves from there into the tree
// and then the version folder. On failure it sets code and text and closes the connection itself,
// so callers just return false.
bool CVersions::EnterVersionDir(bool bRelease, unsigned short usDir)
{
    const wxArrayString& astrDirs = Dirs(bRelease);
    int iError = 0;
    if (!m_pFtp->ChangeDir(bRelease ? RELEASE_DIR : DEV_DIR))
        iError = bRelease ? ERROR_CHDIR_RELEASE : ERROR_CHDIR;
    else if (usDir >= astrDirs.size())
        iError = bRelease ? ERROR_RELEASE_INDEX : ERROR_DEV_INDEX;
    else if (!m_pFtp->ChangeDir(Bytes(astrDirs[usDir])))
        iError = ERROR_CHDIR;
    const std::string strTree = bRelease ? RELEASE_DIR : DEV_DIR;
    // Set on failure too, because the error texts here and in the callers name this place. An
    // index outside the list shows as "?", for example "Dev/?".
    m_strVersionPlace = strTree + "/" + (usDir < astrDirs.size() ? Bytes(astrDirs[usDir]) : std::string("?"));
    if (iError == 0)
        return true;
    m_iError = iError;
    m_strErrorText = usDir >= astrDirs.size() ? "version folder number " + std::to_string(usDir) + " is not in \"" + strTree + "\""
                                              : "the server has no folder \"" + m_strVersionPlace + "\" (" + LastReply() + ")";
    EndConnection();
    return false;
}

// The output arguments are handed on to the catalogue reader and stay untouched when a step before
// it fails. True means the catalogue was read, not that an update exists; the three flags and the
// texts are the reader's to fill.
bool CVersions::CheckForUpdates(bool bRelease, unsigned short usDir, const UnitVersions* pVersions,
                                unsigned short usBootVersion, std::string& strChanges, std::string& strMessage,
                                bool* pbHandset, bool* pbLss, bool* pbSensor)
{
    if (IsBusy())
        return false;
    // Cleared before connecting, so a failed check cannot leave file names from an earlier
    // catalogue for DownloadFirmware to use.
    m_catalogue.Clear();
    CWaitLoop waitLoop;
    if (!OpenConnection(m_aFirmwareAccounts[m_sFirmwareAccount]))
        return false;
    if (!m_pFtp->SetType('A'))
    {
        m_iError = ERROR_ASCII;
        m_strErrorText = "the server refused the ASCII transfer type (" + LastReply() + ")";
        EndConnection();
        return false;
    }
    // EnterVersionDir has already recorded the failure and closed the connection.
    if (!EnterVersionDir(bRelease, usDir))
        return false;
    std::string strCatalogue;
    // The size limit bounds how much the server can make the program hold in memory.
    if (!m_pFtp->RetrieveAll(CATALOGUE_FILE, &strCatalogue, MAX_CATALOGUE_BYTES))
    {
        m_iError = ERROR_CATALOGUE;
        m_strErrorText = "\"" + std::string(CATALOGUE_FILE) + "\" is missing in \"" + m_strVersionPlace + "\" (" +
                         LastReply() + ")";
        EndConnection();
        return false;
    }
    const bool bRead = m_catalogue.Read(strCatalogue, pVersions, usBootVersion, strChanges, strMessage,
                                        pbHandset, pbLss, pbSensor);
    if (!bRead)
    {
        // Here the code comes from the catalogue reader, as the transfer itself succeeded.
        m_iError = m_catalogue.GetError();
        m_strErrorText = "\"" + std::string(CATALOGUE_FILE) + "\" in \"" + m_strVersionPlace +
                         "\" cannot be read (code " + std::to_string(m_iError) + ")";
    }
    EndConnection();
    return bRead;
}

// Common exit for a failed download: drops record and buffer together, so the module counts as not
// held, and always returns false for the caller to pass on. The code carries the module number:
// module 1 gives 16 + 1 = 17.
bool CVersions::FailDownload(int iModule)
{
    m_aDownload[iModule] = FirmwareDownload();
    delete[] m_pImage[iModule];
    m_pImage[iModule] = nullptr;
    m_iError = ERROR_DOWNLOAD + iModule;
    // An empty name means no connection was opened for this download, so that text quotes neither
    // a folder nor a reply.
    const std::string& strFile = m_catalogue.GetUpdateFile(iModule);
    m_strErrorText = strFile.empty() ? "the catalogue names no firmware file for this module"
                                     : "firmware file \"" + strFile + "\" is missing or incomplete in \"" +
                                           m_strVersionPlace + "\" (" + LastReply() + ")";
    EndConnection();
    return false;
}

// Loads the file the catalogue chose for the module, so CheckForUpdates must have succeeded
// before. A module outside 0 to 2 returns false without setting a code.
bool CVersions::DownloadFirmware(bool bRelease, int iModule, unsigned short usDir)
{
    if (iModule < 0 || iModule >= NUM_MODULES)
        return false;
    const std::string strFile = m_catalogue.GetUpdateFile(iModule);
    const short sVersion = m_catalogue.GetRelease(iModule).m_sVersion;
    FirmwareDownload& download = m_aDownload[iModule];
    // The same file of the same version is already in memory. An empty name
    // (no catalogue chose a file) never counts as held.
    if (!strFile.empty() && m_pImage[iModule] && download.m_sLoadedVersion == sVersion &&
        Bytes(download.m_strLoadedFile) == strFile)
        return true;
    if (IsBusy())
        return false;
    if (strFile.empty())
        return FailDownload(iModule);

    CWaitLoop waitLoop;
    // A failed login or folder change leaves an image loaded earlier, and its record, as they
    // were; only from the size query on is the old state replaced.
    if (!OpenConnection(m_aFirmwareAccounts[m_sFirmwareAccount]))
        return false;
    if (!EnterVersionDir(bRelease, usDir))
        return false;
    // The announced size is outside input: an absurd one fails like an
    // unknown one, before anything is allocated.
    const long lSize = m_pFtp->FileSize(strFile, MAX_FIRMWARE_BYTES);
    download.m_iLoadedSize = static_cast<int>(lSize);
    if (lSize < 0)
        return FailDownload(iModule);
    download.m_sLoadedVersion = sVersion;
    download.m_strLoadedFile = CCodePage::ToWx(strFile);
    // The old image is released before the new one is allocated, so the two never need memory at
    // the same time.
    delete[] m_pImage[iModule];
    // An empty file still gets one byte, so that a null pointer can only mean "no image". The
    // nothrow form turns a lack of memory into null, which then takes the ordinary failure path
    // instead of throwing.
    m_pImage[iModule] = new (std::nothrow) unsigned char[lSize > 0 ? lSize : 1];
    if (!m_pImage[iModule])
        return FailDownload(iModule);
    int iReceived = 0;
    // Success alone is not enough, the byte count must match the announced size too: 990 bytes
    // received of 1000 announced is a failed download.
    if (!m_pFtp->RetrieveInto(strFile, m_pImage[iModule], static_cast<int>(lSize), &iReceived) ||
        iReceived != lSize)
        return FailDownload(iModule);
    EndConnection();
    return true;
}

const FirmwareDownload& CVersions::GetDownload(int iModule) const
{
    // Gives an invalid module a valid reference to an empty record (version 0, size -1) that lives
    // as long as the program.
    static const FirmwareDownload s_none;
    if (iModule < 0 || iModule >= NUM_MODULES)
        return s_none;
    return m_aDownload[iModule];
}

// The buffer stays owned by this object and is freed by the next download of the module, so
// callers must not keep the pointer across one. It has no terminating zero; its length is
// m_iLoadedSize in GetDownload.
const unsigned char* CVersions::GetImage(int iModule) const
{
    if (iModule < 0 || iModule >= NUM_MODULES)
        return nullptr;
    return m_pImage[iModule];
}

void CVersions::SelectImageFile(int iModule)
{
    // NO_MODULE equals NUM_MODULES, so the range test in ReadImageLine rejects it and reading
    // yields "".
    m_iReadModule = (iModule >= 0 && iModule < NUM_MODULES) ? iModule : NO_MODULE;
    m_iReadPos = 0;
}

// The position is shared by successive calls and is reset only by SelectImageFile, so select again
// after a new download. For the bytes "AB\r\nCD" the calls return "AB\r" (position 4), "CD"
// (position 6) and then "".
std::string CVersions::ReadImageLine()
{
    if (m_iReadModule < 0 || m_iReadModule >= NUM_MODULES)
        return std::string();
    const unsigned char* pImage = m_pImage[m_iReadModule];
    const int iSize = m_aDownload[m_iReadModule].m_iLoadedSize;
    if (!pImage || iSize <= 0 || m_iReadPos < 0 || m_iReadPos >= iSize)
        return std::string();
    const unsigned char* pStart = pImage + m_iReadPos;
    const size_t uLeft = static_cast<size_t>(iSize - m_iReadPos);
    // The search is bounded by the bytes left, because the image is not a terminated string.
    const void* pLineFeed = std::memchr(pStart, '\n', uLeft);
    const size_t uLength = pLineFeed ? static_cast<size_t>(static_cast<const unsigned char*>(pLineFeed) - pStart) : uLeft;
    // Steps over the line feed as well; a last line without one ends exactly at the file size.
    m_iReadPos += static_cast<int>(uLength) + (pLineFeed ? 1 : 0);
    // Built from pointer and length, so a zero byte inside the line does not cut it short.
    return std::string(reinterpret_cast<const char*>(pStart), uLength);
}

std::string CVersions::LogHeader(time_t tNow) const
{
    char acVersion[32];
    // Two decimals are always printed: version 1.5 appears as "1.50".
    std::snprintf(acVersion, sizeof(acVersion), "%2.2f", m_fAppVersion);
    // English names whatever the PC's language, as the log is read by the maker.
    const wxDateTime now(tNow);
    const wxDateTime::Tm tm = now.GetTm();
    char acDate[64];
    // Fixed widths give the 24 characters, for example "Mon Jan  5 09:03:07 2026", where a
    // one-digit day is padded with a space and the time with zeros. The remainders keep the
    // indexes inside the name tables.
    std::snprintf(acDate, sizeof(acDate), "%s %s %2d %02d:%02d:%02d %04d",
                  WEEKDAYS[now.GetWeekDay() % 7], MONTHS[tm.mon % 12], tm.mday,
                  tm.hour, tm.min, tm.sec, tm.year);
    return std::string("VANTORIX Reprogramming Application v") + acVersion + "\r\n" + acDate + "\r\n\r\n";
}

// True only when the log reached the server. Otherwise the same content, header included, goes to
// KeepLocalLog; an empty text is the exception and is neither sent nor kept.
bool CVersions::UploadLog(const std::string& strText)
{
    if (strText.empty())
        return false;
    // Composed once before connecting, so a copy kept on the PC carries the same date line as the
    // one that would have been sent.
    const std::string strContent = LogHeader(std::time(nullptr)) + strText;
    if (IsBusy())
    {
        // Another operation is using the client, so the log is kept at once instead of waiting.
        KeepLocalLog(strContent);
        return false;
    }
    bool bStored = false;
    {
        CWaitLoop waitLoop;
        // If this fails, OpenConnection has already removed its client, and bStored stays false so
        // the log is kept locally.
        if (OpenConnection(m_aLogAccounts[m_sLogAccount]))
        {
            const bool bAscii = m_pFtp->SetType('A');
            wxArrayString astrNames;
            if (!bAscii)
                m_iError = ERROR_ASCII;
            else if (!m_pFtp->NameList(&astrNames))
                m_iError = ERROR_LIST;
            else
                bStored = m_pFtp->Store(FreeLogName(astrNames), strContent);
            EndConnection();
        }
    }
    // The program is ending and nobody reads the result: a log that did not
    // reach the server is kept on the PC instead of being lost, and sent at
    // the next start.
    if (!bStored)
        KeepLocalLog(strContent);
    else if (m_pLiveLog && m_pLiveLog->IsOpen())
        m_pLiveLog->Remove();
    return bStored;
}

// The default is looked up on each call rather than stored, so a directory set later takes effect
// at once.
std::string CVersions::GetLocalLogDirectory() const
{
    if (!m_strLocalLogDirectory.empty())
        return m_strLocalLogDirectory;
    return std::string(wxStandardPaths::Get().GetUserDataDir().utf8_str());
}

void CVersions::KeepLocalLog(const std::string& strContent)
{
    // Cleared first, so after a failed attempt GetLocalLogPath gives "" and not the path of an
    // earlier log.
    m_strLocalLogPath.clear();
    // The live file already holds the run; it now holds exactly what the
    // upload would have sent.
    bool bKept = false;
    std::string strPath;
    if (m_pLiveLog && m_pLiveLog->IsOpen())
    {
        bKept = m_pLiveLog->Replace(strContent);
        strPath = m_pLiveLog->GetPath();
    }
    else
    {
        CLogFile file;
        bKept = file.Create(GetLocalLogDirectory(), strContent);
        // When no file could be created there may be no path; the message then names the directory
        // instead.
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

// pastrSent must not be null; names are appended to it, and those sent before a failure stay in
// it. If three logs are kept and the second transfer fails, the first is sent and removed, the
// other two stay, and the result is false.
bool CVersions::UploadKeptLogs(std::vector<std::string>* pastrSent)
{
    if (IsBusy())
        return false;
    std::vector<std::string> astrKept = CLogFile::List(GetLocalLogDirectory());
    // The live log belongs to the current run, which is still writing it, so it must be neither
    // sent nor deleted here.
    if (m_pLiveLog && m_pLiveLog->IsOpen())
        astrKept.erase(std::remove(astrKept.begin(), astrKept.end(), m_pLiveLog->GetPath()), astrKept.end());
    // Nothing to send counts as success and needs no connection.
    if (astrKept.empty())
        return true;
    CWaitLoop waitLoop;
    if (!OpenConnection(m_aLogAccounts[m_sLogAccount]))
        return false;
    wxArrayString astrNames;
    bool bAllSent = false;
    if (!m_pFtp->SetType('A'))
        m_iError = ERROR_ASCII;
    else if (!m_pFtp->NameList(&astrNames))
        m_iError = ERROR_LIST;
    else
        bAllSent = true;
    // Only a listed directory gives free names; a failed transfer ends the
    // round, as the connection may be gone. The rest waits for the next start.
    bool bSending = bAllSent;
    for (size_t i = 0; bSending && i < astrKept.size(); ++i)
    {
        CLogFile kept;
        std::string strContent;
        // Locked by a run of the tool that is still going: its own log.
        if (!kept.OpenKept(astrKept[i]) || !kept.ReadAll(&strContent))
        {
            // An unreadable log does not stop the round, but it remains in the folder, so the
            // result can no longer be true.
            bAllSent = false;
            continue;
        }
        // An empty file has nothing worth sending: it is removed without using up a name on the
        // server and does not affect the result.
        if (strContent.empty())
        {
            kept.Remove();
            continue;
        }
        // Takes the name from the list read once at the start; since FreeLogName adds what it
        // hands out, two logs of this round cannot get the same name.
        const std::string strName = FreeLogName(astrNames);
        if (!m_pFtp->Store(strName, strContent))
        {
            bAllSent = false;
            bSending = false;
            continue;
        }
        // Only after the transfer succeeded, as this may be the last copy of the log.
        kept.Remove();
        pastrSent->push_back(strName);
    }
    EndConnection();
    return bAllSent;
}

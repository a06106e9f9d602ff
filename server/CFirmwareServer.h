#ifndef VANTORIX_SERVER_CFIRMWARESERVER_H
#define VANTORIX_SERVER_CFIRMWARESERVER_H

#include "records/UnitVersions.h"
#include "server/CCatalogue.h"
#include "server/CFtpTransfer.h"

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CLogFile;
typedef void CURLM;

// One account on the firmware server.
struct ServerAccount
{
    std::string m_strPassword;
    std::string m_strDirectory;  // changed into right after login
    std::string m_strUser;
    std::string m_strHost;       // "name", "name:port" or "[v6 address]:port"; port 21 by default
    bool m_bPassive = true;      // the data connection is always passive
};

// The firmware file held in memory for one module.
struct FirmwareDownload
{
    short m_sLoadedVersion = 0;   // update version in hundredths; 0 when none
    std::string m_strLoadedFile;  // empty when none
    int m_iLoadedSize = -1;       // bytes; -1 when none
};

// The tool's only client of the firmware server: version folders, the
// versions catalogue and update decision, firmware downloads into memory, and
// the run's log upload, over FTP (TLS when the server offers it) on libcurl.
//
// Every operation is started, then advanced by Advance() from the window's
// step timer without ever waiting: PENDING while it runs, then DONE or
// FAILED. One operation at a time (IsBusy); Abort ends the running one at
// once. Each operation opens its own connection and ends it. Failures leave
// a code for GetError and the cause in words for GetErrorText:
//  1 listing failed, 2 account folder is not exactly "Dev" and "Release",
//  3 listing "Dev" failed, 5 change of folder failed, 6 listing "Release"
//  failed, 7 "Release" empty, 8 entering "Release" failed, 9 ASCII type
//  refused, 10 connect, TLS or login failed, 12/13 version index beyond
//  "Dev"/"Release", 14 "Versions.txt" not fetched, 16/17/18 Handset/LSS/
//  Sensor file not downloaded, 19/20 catalogue format.
class CFirmwareServer
{
public:
    static const int MAX_ACCOUNTS = 10;
    static const int NUM_MODULES = 3;
    static const int NO_MODULE = 3;
    // A firmware file larger than this is not a firmware file of this unit
    // (a full 512 KB image in Intel HEX is about 1.5 MB).
    static const long MAX_FIRMWARE_BYTES = 16L * 1024 * 1024;
    static const long MAX_CATALOGUE_BYTES = 4L * 1024 * 1024;
    static const long MAX_LIST_BYTES = 4L * 1024 * 1024;
    // A catalogue that failed is not fetched again sooner than this.
    static const long long CATALOGUE_RETRY_MS = 15000;
    // The end of a finished connection (QUIT) is waited for no longer.
    static const int QUIT_WAIT_SECONDS = 2;

    enum
    {
        OP_PENDING = 0,
        OP_DONE = 1,
        OP_FAILED = 2
    };

    CFirmwareServer();
    CFirmwareServer(const CFirmwareServer&) = delete;
    CFirmwareServer& operator=(const CFirmwareServer&) = delete;
    virtual ~CFirmwareServer();

    void SetAppVersion(float fVersion);
    void SetFirmwareAccountCount(short sCount) { m_sFirmwareAccounts = sCount; }
    void SetLogAccountCount(short sCount) { m_sLogAccounts = sCount; }
    void SetFirmwareHost(const std::string& strValue, unsigned short usSlot);
    void SetFirmwareDirectory(const std::string& strValue, unsigned short usSlot);
    void SetFirmwareUser(const std::string& strValue, unsigned short usSlot);
    void SetFirmwarePassword(const std::string& strValue, unsigned short usSlot);
    void SetFirmwarePassive(bool bPassive, unsigned short usSlot);
    void SetLogHost(const std::string& strValue, unsigned short usSlot);
    void SetLogDirectory(const std::string& strValue, unsigned short usSlot);
    void SetLogUser(const std::string& strValue, unsigned short usSlot);
    void SetLogPassword(const std::string& strValue, unsigned short usSlot);
    void SetLogPassive(bool bPassive, unsigned short usSlot);
    // The maker's support page named in the required-software message.
    void SetSupportAddress(const std::string& strAddress) { m_catalogue.SetSupportAddress(strAddress); }
    // CFtpTransfer::TLS_AUTO (default), TLS_REQUIRED or TLS_OFF.
    void SetTls(int iTls) { m_iTls = iTls; }
    // A PEM file whose certificates alone are trusted; "" for the system's.
    void SetCaFile(const std::string& strPath) { m_strCaFile = strPath; }
    // The limit of every single wait on the server, in seconds (60 unless set).
    void SetWaitLimit(int iSeconds) { m_iWaitSeconds = iSeconds; }
    // The overall limit of a login, a listing or the start of a transfer
    // (120 s), and the window over which a transfer must average 1 KiB/s
    // (60 s); shortened by tests.
    void SetTimeRules(int iOverallSeconds, int iSlowSeconds)
    {
        m_iOverallSeconds = iOverallSeconds;
        m_iSlowSeconds = iSlowSeconds;
    }
    // Where lines for the Log page go (the plain-FTP notice); none by default.
    void SetNoticeSink(const std::function<void(const std::string&)>& sink) { m_noticeSink = sink; }

    bool IsBusy() const { return m_iOp != OPERATION_NONE; }
    int GetError() const { return m_iError; }
    // The cause of the last failure in words for the operator (the host and
    // the system's reason, the server's reply, the missing name); like the
    // code it is kept until the next failure. Never holds a password.
    const std::string& GetErrorText() const { return m_strErrorText; }
    // The last operation failed because the server refused the login.
    bool WasLoginRefused() const { return m_bLoginRefused; }

    // --- the operations, started and then advanced ----------------------
    // Each Start returns false, changing nothing, while another operation
    // runs; otherwise the operation runs (it may be over at once, e.g. a file
    // already held) and Advance tells how it goes.
    bool StartReadVersionDirs();
    bool StartCheckForUpdates(bool bRelease, unsigned short usDir, const UnitVersions* pVersions,
                              unsigned short usBootVersion);
    bool StartDownloadFirmware(bool bRelease, int iModule, unsigned short usDir);
    // An empty text starts nothing (false). A log that does not reach the
    // server is kept on the PC (see SetLiveLog), also when busy.
    bool StartUploadLog(const std::string& strText);
    // Sends every log kept in the local folder (but the live one) as a new
    // log file on the server, oldest first, and deletes each local copy once
    // its upload succeeded (GetSentLogs, AllKeptLogsSent).
    bool StartUploadKeptLogs();
    // Moves the running operation on without waiting; the state of the last
    // operation when none runs.
    int Advance();
    // Ends the running operation at once (as failed, code kept, cause
    // "aborted"); a log upload keeps the log on the PC.
    void Abort();
    // The verdict of the last catalogue check that succeeded.
    void GetCheckResult(std::string& strChanges, std::string& strMessage, bool* pbHandset, bool* pbLss,
                        bool* pbSensor) const;
    // Names given on the server to the kept logs sent by the last
    // StartUploadKeptLogs, and whether all went.
    const std::vector<std::string>& GetSentLogs() const { return m_astrSent; }
    bool AllKeptLogsSent() const { return m_bAllKeptSent; }
    bool WasLogStored() const { return m_bLogStored; }

    int FindVersionDir(bool bRelease, const std::string& strName) const;
    int NextVersionDir(bool bRelease, short sIndex) const;
    std::string GetVersionDirName(bool bRelease, unsigned short usIndex) const;

    // The image loader's reader over a downloaded file: SelectImageFile makes
    // module iModule's file current and rewinds; ReadImageLine returns the
    // bytes up to the next line feed (a carriage return stays in the line)
    // and passes the line feed; "" at the end or when no file is held.
    void SelectImageFile(int iModule);
    std::string ReadImageLine();

    const FirmwareDownload& GetDownload(int iModule) const;
    const unsigned char* GetImage(int iModule) const;
    const std::string& GetUpdateFile(int iModule) const { return m_catalogue.GetUpdateFile(iModule); }
    const CCatalogue& GetCatalogue() const { return m_catalogue; }

    // Where a log that could not be uploaded is kept instead (the per-user
    // data folder unless set); the path of the last one written, or "".
    void SetLocalLogDirectory(const std::string& strDirectory) { m_strLocalLogDirectory = strDirectory; }
    const std::string& GetLocalLogPath() const { return m_strLocalLogPath; }
    // The name the last log upload that succeeded gave the log on the server.
    const std::string& GetUploadedLogName() const { return m_strUploadedLogName; }
    std::string GetLocalLogDirectory() const;
    // The file the Log page is written to as the run goes (not owned): a
    // log that could not be uploaded is kept in it, one that was is removed.
    void SetLiveLog(CLogFile* pLiveLog) { m_pLiveLog = pLiveLog; }

    // The log file's header for the given local time: the application line,
    // the 24-character date line and an empty line, each ending "\r\n".
    std::string LogHeader(time_t tNow) const;

    // "Log_" + (names + 1) + ".txt", counting up past names taken (earlier
    // logs removed leave gaps): a log never replaces a file. Linear in the
    // listing; the name chosen is added to astrNames.
    static std::string FreeLogName(std::vector<std::string>& astrNames);

private:
    enum
    {
        OPERATION_NONE,
        OPERATION_DIRS,
        OPERATION_CHECK,
        OPERATION_DOWNLOAD,
        OPERATION_UPLOAD_LOG,
        OPERATION_UPLOAD_KEPT
    };

    bool BeginOperation(int iOperation);
    void EndOperation(bool bDone);
    bool StartTransfer(const ServerAccount& account, const std::vector<std::string>& astrFolders,
                       const std::string& strFile, CFtpTransfer::Kind kind, bool bAscii, long long llLimit,
                       const std::string& strUpload = std::string());
    void CloseConnection(bool bQuit);
    void OnTransferDone(bool bOk);
    void DirsStep(bool bOk);
    void CheckStep(bool bOk);
    void DownloadStep(bool bOk);
    void UploadLogStep(bool bOk);
    void UploadKeptStep(bool bOk);
    bool SendNextKeptLog();
    // A failed transfer: login and folder failures have their own codes,
    // everything else iCode with the words strWhat + the transfer's cause.
    void Fail(int iCode, const std::string& strWhat, int iTreeFolderCode = 5);
    void FailDownload(const std::string& strCause);
    void FailLogUpload();
    void KeepLocalLog(const std::string& strContent);
    void Notice(const std::string& strLine);
    std::vector<std::string> VersionFolders() const;
    const std::vector<std::string>& Dirs(bool bRelease) const { return bRelease ? m_astrReleaseDirs : m_astrDevDirs; }
    const ServerAccount& FirmwareAccount() const { return m_aFirmwareAccounts[m_sFirmwareAccount]; }
    const ServerAccount& LogAccount() const { return m_aLogAccounts[m_sLogAccount]; }

    float m_fAppVersion;
    short m_sFirmwareAccount;
    short m_sLogAccount;
    short m_sFirmwareAccounts;
    short m_sLogAccounts;
    ServerAccount m_aFirmwareAccounts[MAX_ACCOUNTS];
    ServerAccount m_aLogAccounts[MAX_ACCOUNTS];
    int m_iTls;
    std::string m_strCaFile;
    int m_iWaitSeconds;
    int m_iOverallSeconds;
    int m_iSlowSeconds;

    // The running operation.
    int m_iOp;
    unsigned m_uSerial;  // counts the operations begun
    int m_iStep;
    int m_iLastResult;
    CURLM* m_pMulti;
    std::unique_ptr<CFtpTransfer> m_pTransfer;
    // Its arguments and partial results.
    bool m_bRelease;
    unsigned short m_usDir;
    int m_iModule;
    bool m_bHaveUnit;
    UnitVersions m_unit;
    unsigned short m_usBootVersion;
    std::vector<std::string> m_astrNewDev;
    long long m_llAnnouncedSize;
    std::string m_strLogContent;
    std::vector<std::string> m_astrLogNames;
    std::vector<std::string> m_astrKept;
    size_t m_uKept;
    std::string m_strKeptName;
    std::string m_strKeptPath;
    bool m_bLogStored;
    bool m_bAllKeptSent;
    std::vector<std::string> m_astrSent;

    // The last catalogue check's verdict.
    std::string m_strChanges;
    std::string m_strMessage;
    bool m_abFlags[NUM_MODULES];
    long long m_llCatalogueFailMs;  // -1 when the last check did not fail

    FirmwareDownload m_aDownload[NUM_MODULES];
    std::vector<unsigned char> m_aImage[NUM_MODULES];
    bool m_abHeld[NUM_MODULES];
    std::vector<std::string> m_astrDevDirs;
    std::vector<std::string> m_astrReleaseDirs;
    int m_iError;
    std::string m_strErrorText;
    std::string m_strVersionPlace;  // "Release/Latest": the version folder of the operation
    int m_iReadPos;
    int m_iReadModule;
    CCatalogue m_catalogue;
    std::string m_strLocalLogDirectory;
    std::string m_strLocalLogPath;
    std::string m_strUploadingLogName;
    bool m_bLoginRefused = false;
    std::string m_strUploadedLogName;
    CLogFile* m_pLiveLog;
    bool m_bPlainNoticeGiven;
    std::function<void(const std::string&)> m_noticeSink;
};

#endif

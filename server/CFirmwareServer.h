#ifndef VANTORIX_SERVER_CFIRMWARESERVER_H
#define VANTORIX_SERVER_CFIRMWARESERVER_H

#include "output/CKeptLogs.h"
#include "records/UnitVersions.h"
#include "server/CCatalogue.h"
#include "server/CCatalogueOperation.h"
#include "server/CFirmwareSignatures.h"
#include "server/CFtpTransfer.h"
#include "server/CHeldFirmware.h"
#include "server/CKeptLogsOperation.h"
#include "server/CLogUploadOperation.h"
#include "server/COperationRunner.h"
#include "server/CVersionFolders.h"
#include "server/ServerAccount.h"

#include <ctime>
#include <functional>
#include <string>
#include <vector>

class CLogFile;

// The tool's only client of the firmware server: version folders, the
// versions catalogue and update decision, firmware downloads into memory, and
// the run's log upload, over FTP (TLS when the server offers it) on libcurl.
// What the operations have in common is here: the two accounts, the
// transport's rules, and what one operation leaves for the next (the
// folders, the catalogue, the files held, the logs kept on the PC).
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
//  Sensor file not downloaded, 19/20 catalogue format, 21 the catalogue or
//  a firmware file failed the maker's signature, 22 an older catalogue
//  than this PC has seen (or its memory of them cannot be read).
class CFirmwareServer
{
public:
    static const int NUM_MODULES = CHeldFirmware::NUM_MODULES;
    static const int NO_MODULE = CHeldFirmware::NO_MODULE;
    // The end of a finished connection (QUIT) is waited for no longer.
    static const int QUIT_WAIT_SECONDS = COperationRunner::QUIT_WAIT_SECONDS;

    enum
    {
        OP_PENDING = COperationRunner::OP_PENDING,
        OP_DONE = COperationRunner::OP_DONE,
        OP_FAILED = COperationRunner::OP_FAILED
    };

    CFirmwareServer();
    CFirmwareServer(const CFirmwareServer&) = delete;
    CFirmwareServer& operator=(const CFirmwareServer&) = delete;
    virtual ~CFirmwareServer() {}

    void SetAppVersion(float fVersion);
    // The account of the firmware tree and the account the logs go to.
    void SetFirmwareAccount(const ServerAccount& account) { m_firmwareAccount = account; }
    void SetLogAccount(const ServerAccount& account) { m_logAccount = account; }
    const ServerAccount& GetFirmwareAccount() const { return m_firmwareAccount; }
    const ServerAccount& GetLogAccount() const { return m_logAccount; }
    // The maker's support page named in the required-software message.
    void SetSupportAddress(const std::string& strAddress) { m_catalogue.SetSupportAddress(strAddress); }
    // CFtpTransfer::TLS_AUTO (default), TLS_REQUIRED or TLS_OFF.
    void SetTls(int iTls) { m_runner.Rules().m_iTls = iTls; }
    // The certificates (PEM, as read from the CA file) that alone are
    // trusted; "" for the system's. Set, TLS is required. A refusal (the CA
    // file could not be trusted) makes every operation fail at once with it,
    // nothing contacted.
    void SetTrustedCa(const std::string& strPem, const std::string& strRefusal = std::string())
    {
        m_runner.Rules().m_strCaPem = strPem;
        m_runner.SetCaRefusal(strRefusal);
    }
    // The hosts that have spoken TLS with this PC: see COperationRunner.
    std::string UseTlsHostMemory(const std::string& strPath) { return m_runner.UseTlsHostMemory(strPath); }
    const CTlsHostMemory& GetTlsHostMemory() const { return m_runner.GetTlsHostMemory(); }
    // The limit of every single wait on the server, in seconds (60 unless set).
    void SetWaitLimit(int iSeconds) { m_runner.Rules().m_iWaitSeconds = iSeconds; }
    // The overall limit of a login, a listing or the start of a transfer
    // (120 s), and the window over which a transfer must average 1 KiB/s
    // (60 s); shortened by tests.
    void SetTimeRules(int iOverallSeconds, int iSlowSeconds)
    {
        m_runner.Rules().m_iOverallSeconds = iOverallSeconds;
        m_runner.Rules().m_iSlowSeconds = iSlowSeconds;
    }
    // The maker's public keys: bRequired when the settings name one, usable
    // or not; then the catalogue and every firmware file are used only when
    // their signature verifies (codes 21 and 22).
    void SetSignatureKeys(bool bRequired, const std::vector<CMinisignKey>& aKeys)
    {
        m_signatures.SetKeys(bRequired, aKeys);
    }
    bool SignaturesRequired() const { return m_signatures.IsRequired(); }
    // Once per run, for the Log page, when nothing is checked; "" otherwise.
    std::string TakeUncheckedNotice() { return m_signatures.TakeUncheckedNotice(); }
    // The PC's memory of the newest catalogue accepted per host and folder.
    void SetCatalogueStamps(const CFirmwareSignatures::StampCheck& check, const CFirmwareSignatures::StampAccept& accept)
    {
        m_signatures.SetStamps(check, accept);
    }
    // Where lines for the Log page go (the plain-FTP notice, the signature
    // checks); none by default.
    void SetNoticeSink(const std::function<void(const std::string&)>& sink) { m_runner.SetNoticeSink(sink); }

    bool IsBusy() const { return m_runner.IsBusy(); }
    int GetError() const { return m_runner.GetError(); }
    // The cause of the last failure in words for the operator (the host and
    // the system's reason, the server's reply, the missing name); like the
    // code it is kept until the next failure. Never holds a password.
    const std::string& GetErrorText() const { return m_runner.GetErrorText(); }
    // The last operation failed because the server refused the login.
    bool WasLoginRefused() const { return m_runner.WasLoginRefused(); }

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
    int Advance() { return m_runner.Advance(); }
    // Ends the running operation at once (as failed, code kept, cause
    // "aborted"); a log upload keeps the log on the PC.
    void Abort() { m_runner.Abort(); }
    // The verdict of the last catalogue check that succeeded.
    void GetCheckResult(std::string& strChanges, std::string& strMessage, bool* pbHandset, bool* pbLss,
                        bool* pbSensor) const;
    // Names given on the server to the kept logs sent by the last
    // StartUploadKeptLogs, and whether all went.
    const std::vector<std::string>& GetSentLogs() const { return m_keptResult.m_astrSent; }
    bool AllKeptLogsSent() const { return m_keptResult.m_bAllSent; }
    // Kept files the last send left alone as no log's alone, with their causes.
    const std::vector<std::string>& GetRefusedLogs() const { return m_keptResult.m_astrRefused; }
    bool WasLogStored() const { return m_uploadResult.m_bStored; }

    int FindVersionDir(bool bRelease, const std::string& strName) const { return m_folders.Find(bRelease, strName); }
    int NextVersionDir(bool bRelease, short sIndex) const { return m_folders.Next(bRelease, sIndex); }
    std::string GetVersionDirName(bool bRelease, unsigned short usIndex) const
    {
        return m_folders.Name(bRelease, usIndex);
    }

    // The image loader's reader over a downloaded file (CHeldFirmware).
    void SelectImageFile(int iModule) { m_held.SelectImageFile(iModule); }
    std::string ReadImageLine() { return m_held.ReadImageLine(); }

    const FirmwareDownload& GetDownload(int iModule) const { return m_held.GetDownload(iModule); }
    const unsigned char* GetImage(int iModule) const { return m_held.GetImage(iModule); }
    const std::string& GetUpdateFile(int iModule) const { return m_catalogue.GetUpdateFile(iModule); }
    const CCatalogue& GetCatalogue() const { return m_catalogue; }

    // Where a log that could not be uploaded is kept instead (the per-user
    // data folder unless set); the path of the last one written, or "", and
    // why the last one could not be kept, or "".
    void SetLocalLogDirectory(const std::string& strDirectory) { m_kept.SetDirectory(strDirectory); }
    // The settings file, never sent nor deleted as a kept log.
    void SetSettingsFile(const std::string& strPath) { m_kept.SetGuardedFile(strPath); }
    const std::string& GetLocalLogPath() const { return m_kept.GetKeptPath(); }
    const std::string& GetLocalLogProblem() const { return m_kept.GetProblem(); }
    // The name the last log upload that succeeded gave the log on the server.
    const std::string& GetUploadedLogName() const { return m_uploadResult.m_strName; }
    std::string GetLocalLogDirectory() const { return m_kept.GetDirectory(); }
    // The file the Log page is written to as the run goes (not owned): a
    // log that could not be uploaded is kept in it, one that was is removed.
    void SetLiveLog(CLogFile* pLiveLog) { m_kept.SetLiveLog(pLiveLog); }
    // The cable of the workflow whose server this is ("COM4"; "" when it
    // searches every cable): its log's files on the PC are named after it.
    void SetLogCable(const std::string& strCable) { m_kept.SetCable(strCable); }
    const std::string& GetLogCable() const { return m_kept.GetCable(); }

    // The log file's header for the given local time: the application line,
    // the 24-character date line and an empty line, each ending "\r\n".
    std::string LogHeader(time_t tNow) const { return CLogUploadOperation::Header(m_fAppVersion, tNow); }

    // "Log_" + (names + 1) + ".txt", counting up past names taken (earlier
    // logs removed leave gaps): a log never replaces a file. Linear in the
    // listing; the name chosen is added to astrNames.
    static std::string FreeLogName(std::vector<std::string>& astrNames)
    {
        return CLogUploadOperation::FreeLogName(astrNames);
    }

private:
    float m_fAppVersion;
    ServerAccount m_firmwareAccount;
    ServerAccount m_logAccount;
    // What the operations leave for the next ones and for the controller.
    CVersionFolders m_folders;
    CCatalogue m_catalogue;
    CatalogueVerdict m_verdict;
    CHeldFirmware m_held;
    CFirmwareSignatures m_signatures;
    CKeptLogs m_kept;
    LogUploadResult m_uploadResult;
    KeptLogsResult m_keptResult;
    // Last, so that an operation under way goes before what it refers to.
    COperationRunner m_runner;
};

#endif

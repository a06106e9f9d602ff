#ifndef VANTORIX_SERVER_CVERSIONS_H
#define VANTORIX_SERVER_CVERSIONS_H

#include "server/CCatalogue.h"

#include <wx/arrstr.h>
#include <wx/string.h>

#include <ctime>
#include <string>
#include <vector>

class CFtpClient;
class CLogFile;
struct UnitVersions;

// One account on the firmware server.
struct ServerAccount
{
    wxString m_strPassword;
    wxString m_strDirectory;  // changed into right after login
    wxString m_strUser;
    wxString m_strHost;       // "name" or "name:port"; port 21 by default
    bool m_bPassive = true;
};

// The firmware file held in memory for one module.
struct FirmwareDownload
{
    short m_sLoadedVersion = 0;   // update version in hundredths; 0 when none
    wxString m_strLoadedFile;     // empty when none
    int m_iLoadedSize = -1;       // bytes; -1 when none
};

// The tool's only client of the firmware server: version directories, the
// versions catalogue and update decision, firmware downloads into memory, and
// the run's log upload. Every operation opens its own connection and ends it
// before it returns; while it waits on the network, window events are
// dispatched, so IsBusy guards against a second operation: one started while
// another waits returns false at once, without a code. Failures return
// false and leave a code for GetError:
//  1 listing failed, 2 account directory is not exactly "Dev" and "Release",
//  3 listing "Dev" failed, 5 change of directory failed, 6 listing "Release"
//  failed, 7 "Release" empty, 8 entering "Release" failed, 9 ASCII type
//  refused, 10 connect or login failed, 11 "cd .." failed, 12/13 version
//  index beyond "Dev"/"Release", 14 "Versions.txt" not readable,
//  16/17/18 Handset/LSS/Sensor file not downloaded, 19/20 catalogue format.
class CVersions
{
public:
    static const int MAX_ACCOUNTS = 10;
    static const int NUM_MODULES = 3;
    static const int NO_MODULE = 3;
    // A firmware file larger than this is not a firmware file of this unit
    // (a full 512 KB image in Intel HEX is about 1.5 MB).
    static const long MAX_FIRMWARE_BYTES = 16L * 1024 * 1024;
    static const long MAX_CATALOGUE_BYTES = 4L * 1024 * 1024;

    CVersions();
    CVersions(const CVersions&) = delete;
    CVersions& operator=(const CVersions&) = delete;
    virtual ~CVersions();

    void SetAppVersion(float fVersion);
    void SetFirmwareAccountCount(short sCount);
    void SetLogAccountCount(short sCount);
    void SetFirmwareHost(const wxString& strValue, unsigned short usSlot);
    void SetFirmwareDirectory(const wxString& strValue, unsigned short usSlot);
    void SetFirmwareUser(const wxString& strValue, unsigned short usSlot);
    void SetFirmwarePassword(const wxString& strValue, unsigned short usSlot);
    void SetFirmwarePassive(bool bPassive, unsigned short usSlot);
    void SetLogHost(const wxString& strValue, unsigned short usSlot);
    void SetLogDirectory(const wxString& strValue, unsigned short usSlot);
    void SetLogUser(const wxString& strValue, unsigned short usSlot);
    void SetLogPassword(const wxString& strValue, unsigned short usSlot);
    void SetLogPassive(bool bPassive, unsigned short usSlot);
    // The maker's support page named in the required-software message.
    void SetSupportAddress(const std::string& strAddress);

    // The limit of every wait on the server, in seconds (60 unless set).
    void SetWaitLimit(int iSeconds) { m_iWaitSeconds = iSeconds; }

    bool IsBusy() const { return m_pFtp != nullptr; }
    int GetError() const { return m_iError; }
    // The cause of the last failure in words for the operator (the host and
    // the system's reason, the server's reply, the missing name); like the
    // code it is kept until the next failure. Never holds a password.
    const std::string& GetErrorText() const { return m_strErrorText; }

    bool ReadVersionDirs();
    int FindVersionDir(bool bRelease, const std::string& strName) const;
    int NextVersionDir(bool bRelease, short sIndex) const;
    std::string GetVersionDirName(bool bRelease, unsigned short usIndex) const;
    bool CheckForUpdates(bool bRelease, unsigned short usDir, const UnitVersions* pVersions,
                         unsigned short usBootVersion, std::string& strChanges, std::string& strMessage,
                         bool* pbHandset, bool* pbLss, bool* pbSensor);
    bool DownloadFirmware(bool bRelease, int iModule, unsigned short usDir);
    bool UploadLog(const std::string& strText);
    // The name the last successful UploadLog gave the log on the server.
    const std::string& GetUploadedLogName() const { return m_strUploadedLogName; }

    // The image loader's reader over a downloaded file: SelectImageFile makes
    // module iModule's file current and rewinds; ReadImageLine returns the
    // bytes up to the next line feed (a carriage return stays in the line)
    // and passes the line feed; "" at the end or when no file is held.
    void SelectImageFile(int iModule);
    std::string ReadImageLine();

    // What a download holds, for the image loader and for tests.
    const FirmwareDownload& GetDownload(int iModule) const;
    const unsigned char* GetImage(int iModule) const;
    const std::string& GetUpdateFile(int iModule) const { return m_catalogue.GetUpdateFile(iModule); }
    const CCatalogue& GetCatalogue() const { return m_catalogue; }

    // Where a log that could not be uploaded (refused, connection or
    // transfer failed, another operation open) is kept instead (per-user data
    // folder unless set); the path of the last one written, or "".
    void SetLocalLogDirectory(const std::string& strDirectory) { m_strLocalLogDirectory = strDirectory; }
    const std::string& GetLocalLogPath() const { return m_strLocalLogPath; }
    std::string GetLocalLogDirectory() const;
    // The file the Log page is written to as the run goes (not owned): a
    // log that could not be uploaded is kept in it, one that was is removed.
    void SetLiveLog(CLogFile* pLiveLog) { m_pLiveLog = pLiveLog; }

    // Sends every log kept in the local folder (but the live one) as a new
    // log file on the server, oldest first, and deletes each local copy once
    // its upload succeeded; the names given on the server are added to
    // *pastrSent. True when none is left. Failures leave the codes of
    // UploadLog (1, 5, 9, 10); a kept log whose transfer failed stays.
    bool UploadKeptLogs(std::vector<std::string>* pastrSent);

    // The log file's header for the given local time: the application line,
    // the 24-character date line and an empty line, each ending "\r\n".
    std::string LogHeader(time_t tNow) const;

private:
    bool OpenConnection(const ServerAccount& account);
    void EndConnection();
    bool EnterVersionDir(bool bRelease, unsigned short usDir);
    bool FailDownload(int iModule);
    void KeepLocalLog(const std::string& strContent);
    std::string TreeFailure(int iError) const;
    // The server's last reply line, for a cause; "no reply" without one.
    std::string LastReply() const;
    const wxArrayString& Dirs(bool bRelease) const { return bRelease ? m_astrReleaseDirs : m_astrDevDirs; }

    float m_fAppVersion;
    short m_sFirmwareAccount;
    short m_sLogAccount;
    short m_sFirmwareAccounts;
    short m_sLogAccounts;
    ServerAccount m_aFirmwareAccounts[MAX_ACCOUNTS];
    ServerAccount m_aLogAccounts[MAX_ACCOUNTS];
    CFtpClient* m_pFtp;
    FirmwareDownload m_aDownload[NUM_MODULES];
    wxArrayString m_astrDevDirs;
    wxArrayString m_astrReleaseDirs;
    unsigned char* m_pImage[NUM_MODULES];
    int m_iError;
    std::string m_strErrorText;
    std::string m_strVersionPlace;  // "Release/Latest": the version directory last entered
    int m_iReadPos;
    int m_iReadModule;
    // The catalogue's records (update files, release notes, module lines)
    // and its reader.
    CCatalogue m_catalogue;
    std::string m_strLocalLogDirectory;
    std::string m_strLocalLogPath;
    std::string m_strUploadedLogName;
    int m_iWaitSeconds;
    CLogFile* m_pLiveLog;
};

#endif

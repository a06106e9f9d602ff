#ifndef VANTORIX_APP_CSETTINGS_H
#define VANTORIX_APP_CSETTINGS_H

#include "server/CMinisignKey.h"

#include <map>
#include <string>
#include <vector>

// The settings the tool reads once at start from its INI file. Passwords are
// kept only here and handed to the server part; they are never written out.
//
// The file: "[Section]" lines, "Key=value" lines, and lines beginning with
// ";" or "#" as comments. Section and key names are compared without regard
// to case. A value ends at a " ; remark" (a semicolon after a blank), and
// blanks around it are dropped. A password is taken byte for byte from the
// "=" to its line end (a carriage return before the line feed excepted), so
// that it may hold any character. Nothing is expanded, unquoted or unescaped.
// A UTF-8 byte order mark and CR LF line ends (as Notepad saves) are taken.
//
// Whoever may change the file chooses the server the firmware comes from, so
// nothing in it is used unless it is a regular file of the user's own (or
// root's) that group and others may not change, in a folder that others may
// not change either (or a sticky folder of the user's own). A file others may
// read gives neither its passwords nor its server. On Windows the file's
// access list is read: a file that grants read or write to Everyone, Users,
// Authenticated Users or another user is not used.
class CSettings
{
public:
    static const int NUM_PORTS = 16;

    CSettings();
    virtual ~CSettings();

    // Reads the file named by VANTORIX_REFLASH_SETTINGS, else settings.ini in
    // the per-user configuration folder "vantorix-reflash" (on Linux
    // $XDG_CONFIG_HOME, by default ~/.config; a file only at the old place
    // ~/vantorix-reflash is read, with a note where it belongs). Problems
    // become one line each in GetProblems(); the tool starts anyway.
    void Load();
    void LoadFile(const std::string& strPath);

    static std::string DefaultPath();
    // Where earlier versions looked on Linux; empty where there is none.
    static std::string OldPath();

    // "COM1=path, COM2=path, ..." for the ports that exist.
    std::string DescribePorts() const;

    const std::string& GetPath() const { return m_strPath; }
    const std::string& GetHost() const { return m_strHost; }
    const std::string& GetFirmwarePassword() const { return m_strFirmwarePassword; }
    const std::string& GetLogUser() const { return m_strLogUser; }
    const std::string& GetLogPassword() const { return m_strLogPassword; }
    const std::string& GetDriverDownloadUrl() const { return m_strDriverDownloadUrl; }
    const std::string& GetSupportUrl() const { return m_strSupportUrl; }
    // [Server] Tls: "auto" (default), "required" or "off"; a value that is
    // none of them counts as "required" (and is named among the problems).
    const std::string& GetTls() const { return m_strTls; }
    // [Server] CaFile: a PEM file whose certificates alone are trusted; "".
    // A relative path is taken from the settings file's folder; this is the
    // path so resolved.
    const std::string& GetCaFile() const { return m_strCaFile; }
    // [Firmware] PublicKey and PublicKey2 (a key the maker is rolling over
    // to): the maker's minisign public key lines. The keys that are keys;
    // a value that is not one is named among the problems.
    const std::vector<CMinisignKey>& GetPublicKeys() const { return m_aPublicKeys; }
    // A PublicKey or PublicKey2 is given, usable or not: firmware is then
    // used only when a configured key verified its signature.
    bool RequiresSignatures() const { return m_bSignaturesRequired; }
    // Its certificates, read (CCaFile) when the file could be trusted; and
    // otherwise the cause (also among the problems), which keeps every server
    // from being contacted.
    const std::string& GetCaPem() const { return m_strCaPem; }
    const std::string& GetCaProblem() const { return m_strCaProblem; }
    // [Serial] Port<iIndex + 1>: a device path, or on Windows a COM port
    // ("COM23"); empty when the file names none.
    const std::string& GetPortPath(int iIndex) const;
    // Lines for the Log page and stderr, each ending in "\n".
    const std::vector<std::string>& GetProblems() const { return m_astrProblems; }
    // The first problem that stops the tool from working (not the note on
    // the old place), without its line end; empty when there is none.
    std::string GetCause() const;

    // How far the file may be trusted.
    enum
    {
        TRUST_NONE,        // nothing in it is used
        TRUST_NO_SERVER,   // others may read it: no server, no passwords
        TRUST_FULL
    };
    // What the rule needs to know of the file (as opened) and of its folder.
    struct Facts
    {
        bool bRegular;
        bool bFolder;
        unsigned uOwner;
        unsigned uMode;   // permission bits with the sticky bit
    };
    // The POSIX rule for a file and the folder that holds it, as user uUser;
    // *pstrCause gets the line for the log (what was found and the fix) when
    // the result is below TRUST_FULL.
    static int Judge(const std::string& strPath, const Facts& file, const std::string& strFolder, const Facts& folder,
                     unsigned uUser, std::string* pstrCause);
    // The user the file must belong to: the running user unless a test says
    // otherwise.
    void SetUser(unsigned uUser) { m_uUser = uUser; m_bUserSet = true; }

    // The file's "/section/key" names (lower case) with their raw values:
    // everything after the first "=" up to the line end.
    static std::map<std::string, std::string> ParseIni(const std::string& strText);
    // A raw value without its " ; remark" and surrounding blanks.
    static std::string PlainValue(const std::string& strRaw);

private:
    // Reads the whole file (opened without waiting, so a FIFO or device
    // there is refused at once) and tells how far it may be trusted; false
    // when it cannot be used at all (*pstrCause says why, empty when the file
    // is missing).
    bool ReadTrustedFile(const std::string& strPath, std::string* pstrText, int* piTrust, std::string* pstrCause) const;

    void ReadPublicKeys(const std::string& strPath, const std::map<std::string, std::string>& mapValues);

    std::string m_strPath;
    std::string m_strHost;
    std::string m_strFirmwarePassword;
    std::string m_strLogUser;
    std::string m_strLogPassword;
    std::string m_strDriverDownloadUrl;
    std::string m_strSupportUrl;
    std::string m_strTls;
    std::string m_strCaFile;
    std::vector<CMinisignKey> m_aPublicKeys;
    bool m_bSignaturesRequired;
    std::string m_strCaPem;
    std::string m_strCaProblem;
    std::string m_astrPorts[NUM_PORTS];
    bool m_abPortSet[NUM_PORTS];  // the file names this slot, even as empty
    std::vector<std::string> m_astrProblems;
    std::string m_strNote;  // the old-place note among the problems
    unsigned m_uUser;
    bool m_bUserSet;
};

#endif

#ifndef VANTORIX_APP_CSETTINGS_H
#define VANTORIX_APP_CSETTINGS_H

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
// On POSIX systems the passwords are used only from a file that neither group
// nor others may read or write (mode 600); on Windows that rule does not
// apply.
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
    // become one line each in GetProblems(); the tool starts anyway. Unset
    // [Serial] slots are then filled from the machine's USB-serial devices.
    void Load();
    void LoadFile(const std::string& strPath);

    static std::string DefaultPath();
    // Where earlier versions looked on Linux; empty where there is none.
    static std::string OldPath();

    // The USB-serial devices under strDevRoot ("/dev"), in the order the
    // unset ports take them: /dev/serial/by-id entries first (CP210x bridges
    // first among them), then ttyUSB* and ttyACM* that no such entry names.
    static std::vector<std::string> ListSerialDevices(const std::string& strDevRoot);
    // Gives each [Serial] slot the file left unset the next device of the
    // list that no slot names already; at most NUM_PORTS in all.
    void FillPorts(const std::vector<std::string>& astrDevices);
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
    const std::string& GetCaFile() const { return m_strCaFile; }
    // Device path of COM port iIndex + 1; empty when that port does not exist.
    const std::string& GetPortPath(int iIndex) const;
    // Lines for the Log page and stderr, each ending in "\n".
    const std::vector<std::string>& GetProblems() const { return m_astrProblems; }
    // The first problem that stops the tool from working (not the note on
    // the old place), without its line end; empty when there is none.
    std::string GetCause() const;

    // The file's "/section/key" names (lower case) with their raw values:
    // everything after the first "=" up to the line end.
    static std::map<std::string, std::string> ParseIni(const std::string& strText);
    // A raw value without its " ; remark" and surrounding blanks.
    static std::string PlainValue(const std::string& strRaw);

private:
    enum
    {
        ACCESS_PRIVATE,
        ACCESS_READABLE,  // group or others may read it
        ACCESS_WRITABLE,  // group or others may write it, not read it
        ACCESS_MISSING
    };
    // Reads the whole file and tells, from the file as opened, who else may
    // read or write it; false when it cannot be read.
    static bool ReadPrivateFile(const std::string& strPath, std::string* pstrText, int* piAccess);

    std::string m_strPath;
    std::string m_strHost;
    std::string m_strFirmwarePassword;
    std::string m_strLogUser;
    std::string m_strLogPassword;
    std::string m_strDriverDownloadUrl;
    std::string m_strSupportUrl;
    std::string m_strTls;
    std::string m_strCaFile;
    std::string m_astrPorts[NUM_PORTS];
    bool m_abPortSet[NUM_PORTS];  // the file names this slot, even as empty
    std::vector<std::string> m_astrProblems;
    std::string m_strNote;  // the old-place note among the problems
};

#endif

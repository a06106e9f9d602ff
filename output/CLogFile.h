#ifndef VANTORIX_OUTPUT_CLOGFILE_H
#define VANTORIX_OUTPUT_CLOGFILE_H

#include <string>
#include <vector>

// A run log kept on the PC: the Log page as it is written, so that a tool
// that is killed or loses power loses no log, and a log the server could not
// take, until a later start sends it. Files are
// "Log_unsent_<yyyymmdd>-<hhmmss>[_<n>][-<cable>].txt" in a private folder
// (a bench's workflows each write the log of their own cable), readable and
// writable by the user alone (mode 600, the folder the user's own with mode
// 700; on Windows the user's own data folder keeps them private). Whatever
// else another user may have put there is never sent: a folder that is not
// the user's own is not used at all, and only regular files of the user's own
// with exactly such a name are listed.
// While a run writes its file it holds a lock on it, so that another copy of
// the tool started meanwhile does not send it off as an earlier log.
class CLogFile
{
public:
    CLogFile();
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;
    // Closes the file; it stays on the disk.
    virtual ~CLogFile();

    // A kept log is read up to this size; the rest is left out.
    static constexpr long long MAX_KEPT_BYTES = 16LL * 1024 * 1024;

    // A new file in strDirectory (made, private, when missing) holding
    // strText, named after strCable ("COM4") when one is given. No two
    // calls get the same file, whatever the cable and the second. False when
    // the folder or the file could not be made, or the folder is not the
    // user's own (GetProblem says why).
    bool Create(const std::string& strDirectory, const std::string& strText, const std::string& strCable = std::string());
    // Why the last Create failed, for the Log page; empty when it did not.
    const std::string& GetProblem() const { return m_strProblem; }
    // Opens a kept file for sending and takes its lock; false when it cannot
    // be read or another run holds it.
    bool OpenKept(const std::string& strPath);
    // Every line of the file ends in CR LF, as the uploaded log's lines do
    // on the wire, whichever system keeps it: a bare LF of the text is
    // written as CR LF.
    // Appends the text at once (a killed tool loses nothing) and hands it to
    // the disk at a line end, at most once a second: a sync takes a few
    // milliseconds, more than a transfer step may, so a power loss may lose
    // the last second's lines.
    bool Append(const std::string& strText);
    // Hands lines still in the system's cache to the disk once their second
    // is up; called after every step.
    bool SyncIfDue();
    // The file's whole content becomes strText.
    bool Replace(const std::string& strText);
    // The content of an open file, at most MAX_KEPT_BYTES of it: a larger
    // file gives its first MAX_KEPT_BYTES (up to the last line end in their
    // second half, where there is one)
    // and a last line saying how much was left out. Read piece by piece, so
    // that no file's size decides how much memory the tool takes.
    bool ReadAll(std::string* pstrText) const;
    // Closes the file and deletes it (Windows deletes no file that is open).
    bool Remove();
    void Close();

    // Why an open kept file is not the log's alone, so that it is neither
    // sent nor deleted: it has more than one name on the disk (a hard link
    // under a log's name may be the settings file, passwords and all), or it
    // is the file strGuarded names. "" when it is the log's alone.
    std::string OtherNames(const std::string& strGuarded) const;

    bool IsOpen() const { return m_iFd >= 0; }
    const std::string& GetPath() const { return m_strPath; }

    // The kept logs in a folder, oldest first by the time in their names
    // (and by their number within one second); none when the folder is not
    // the user's own.
    static std::vector<std::string> List(const std::string& strDirectory);
    // Empty when the folder is fit to keep logs in: the user's own, with mode
    // 700 (made so when bMake and the user owns it; made when missing).
    // Otherwise the cause, for the Log page.
    static std::string CheckFolder(const std::string& strDirectory, bool bMake);
    // For a name of the tool's own pattern: its sort key "yyyymmddhhmmss"
    // followed by its number in ten digits and "-<cable>" for a cable's log;
    // empty for any other name.
    static std::string KeptNameKey(const std::string& strName);
    // A cable's part of a name: its letters and digits, at most 16 ("COM4",
    // "/dev/ttyUSB0" gives "devttyUSB0").
    static std::string CableTag(const std::string& strCable);

private:
    bool WriteAll(const std::string& strText);
    bool WriteLines(const std::string& strText);

    int m_iFd;
    std::string m_strPath;
    std::string m_strProblem;
    bool m_bUnsynced;
    long long m_llSyncedMs;  // when the disk last got the file, -1 never
    bool m_bEndsInCr;        // the last byte written was a CR
};

#endif

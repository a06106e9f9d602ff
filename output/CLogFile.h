#ifndef VANTORIX_OUTPUT_CLOGFILE_H
#define VANTORIX_OUTPUT_CLOGFILE_H

#include <string>
#include <vector>

// A run log kept on the PC: the Log page as it is written, so that a tool
// that is killed or loses power loses no log, and a log the server could not
// take, until a later start sends it. Files are "Log_unsent_<date>-<time>.txt"
// in a private folder, readable and writable by the user alone (mode 600, the
// folder 700; on Windows the user's own data folder keeps them private).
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

    // A new file in strDirectory (made, private, when missing) holding
    // strText. False when the folder or the file could not be made.
    bool Create(const std::string& strDirectory, const std::string& strText);
    // Opens a kept file for sending and takes its lock; false when it cannot
    // be read or another run holds it.
    bool OpenKept(const std::string& strPath);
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
    // The whole content of an open file.
    bool ReadAll(std::string* pstrText) const;
    // Deletes the file (still locked) and closes it.
    bool Remove();
    void Close();

    bool IsOpen() const { return m_iFd >= 0; }
    const std::string& GetPath() const { return m_strPath; }

    // The kept logs in a folder, oldest name first.
    static std::vector<std::string> List(const std::string& strDirectory);

private:
    bool WriteAll(const std::string& strText);

    int m_iFd;
    std::string m_strPath;
    bool m_bUnsynced;
    long long m_llSyncedMs;  // when the disk last got the file, -1 never
};

#endif

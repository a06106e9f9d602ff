#ifndef VANTORIX_OUTPUT_CKEPTLOGS_H
#define VANTORIX_OUTPUT_CKEPTLOGS_H

#include <string>
#include <vector>

class CLogFile;

// The run logs kept on this PC: a log the server could not take stays in a
// private per-user folder (see CLogFile) until a later start sends it. The
// run's own file, written as the Log page grows, is the live log: it is
// never sent as an earlier one, holds exactly the log when the upload fails
// and goes once the log reached the server.
class CKeptLogs
{
public:
    CKeptLogs();
    virtual ~CKeptLogs() {}

    // The folder (the per-user data folder unless set).
    void SetDirectory(const std::string& strDirectory) { m_strDirectory = strDirectory; }
    std::string GetDirectory() const;
    // The settings file: never sent nor deleted as a kept log, whatever its
    // name (a hard link to it in the folder, say).
    void SetGuardedFile(const std::string& strPath) { m_strGuarded = strPath; }
    // The run's own file (not owned); null when there is none.
    void SetLiveLog(CLogFile* pLiveLog) { m_pLiveLog = pLiveLog; }
    // The cable whose workflow's log this is ("COM4"), which a file kept for
    // it is named after; "" (the default) for a workflow that searches every
    // cable.
    void SetCable(const std::string& strCable) { m_strCable = strCable; }
    const std::string& GetCable() const { return m_strCable; }

    // Keeps a log that did not reach the server: the live file becomes
    // exactly strContent, or, without one, a new file holds it. False when
    // it could not be kept (GetProblem says why).
    bool Keep(const std::string& strContent);
    // The file the last Keep wrote, "" when it failed or none was kept.
    const std::string& GetKeptPath() const { return m_strKeptPath; }
    // Why the last Keep failed, with the folder; "" when it did not.
    const std::string& GetProblem() const { return m_strProblem; }
    // The run's log reached the server: its live file goes.
    void RemoveLive();

    // The logs kept by earlier runs, oldest first (never the live one).
    std::vector<std::string> List() const;
    // Reads a kept log for sending; false when it cannot be read or another
    // run of the tool still writes it. An empty one is deleted at once
    // (true, with an empty text): there is nothing to send. A file that is
    // not the log's alone (see CLogFile::OtherNames) is false too, with the
    // cause for the Log page in *pstrRefusal.
    bool Read(const std::string& strPath, std::string* pstrContent, std::string* pstrRefusal = nullptr) const;
    // Deletes a kept log once the server has it (a file that is not the
    // log's alone stays).
    void Remove(const std::string& strPath) const;

private:
    std::string m_strDirectory;
    std::string m_strGuarded;
    std::string m_strCable;
    CLogFile* m_pLiveLog;
    std::string m_strKeptPath;
    std::string m_strProblem;
};

#endif

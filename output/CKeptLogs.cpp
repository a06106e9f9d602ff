#include "output/CKeptLogs.h"

#include "output/CFilePath.h"
#include "output/CLogFile.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

CKeptLogs::CKeptLogs() : m_pLiveLog(nullptr)
{
}

std::string CKeptLogs::GetDirectory() const
{
    if (!m_strDirectory.empty())
        return m_strDirectory;
#ifdef _WIN32
    // Read wide: the user's folder may hold characters outside the code page.
    const wchar_t* pBase = _wgetenv(L"APPDATA");
    return (pBase ? CFilePath::Utf8(std::filesystem::path(pBase)) : std::string(".")) + "\\vantorix-reflash";
#else
    const char* pBase = std::getenv("HOME");
    return std::string(pBase ? pBase : ".") + "/.vantorix-reflash";
#endif
}

bool CKeptLogs::Keep(const std::string& strContent)
{
    m_strKeptPath.clear();
    m_strProblem.clear();
    // The live file already holds the run; it now holds exactly what the
    // upload would have sent.
    bool bKept = false;
    std::string strPath;
    std::string strWhy;
    if (m_pLiveLog && m_pLiveLog->IsOpen())
    {
        bKept = m_pLiveLog->Replace(strContent);
        strPath = m_pLiveLog->GetPath();
    }
    else
    {
        CLogFile file;
        bKept = file.Create(GetDirectory(), strContent, m_strCable);
        strPath = file.GetPath().empty() ? GetDirectory() : file.GetPath();
        strWhy = file.GetProblem();
    }
    if (bKept)
    {
        m_strKeptPath = strPath;
        return true;
    }
    m_strProblem = strWhy.empty() ? "The log cannot be kept in " + CFilePath::Shown(strPath) + "." : strWhy;
    return false;
}

void CKeptLogs::RemoveLive()
{
    if (m_pLiveLog && m_pLiveLog->IsOpen())
        m_pLiveLog->Remove();
}

std::vector<std::string> CKeptLogs::List() const
{
    std::vector<std::string> astrKept = CLogFile::List(GetDirectory());
    if (m_pLiveLog && m_pLiveLog->IsOpen())
        astrKept.erase(std::remove(astrKept.begin(), astrKept.end(), m_pLiveLog->GetPath()), astrKept.end());
    return astrKept;
}

bool CKeptLogs::Read(const std::string& strPath, std::string* pstrContent, std::string* pstrRefusal) const
{
    CLogFile kept;
    // Locked by a run of the tool that is still going: its own log.
    if (!kept.OpenKept(strPath))
        return false;
    const std::string strOther = kept.OtherNames(m_strGuarded);
    if (!strOther.empty())
    {
        if (pstrRefusal)
            *pstrRefusal = "The earlier log " + CFilePath::Shown(strPath) + " was neither sent nor deleted: " + strOther +
                           ". Fix: look at it, and delete or move it yourself if it is no log of this tool.";
        return false;
    }
    if (!kept.ReadAll(pstrContent))
        return false;
    if (pstrContent->empty())
        kept.Remove();
    return true;
}

void CKeptLogs::Remove(const std::string& strPath) const
{
    CLogFile kept;
    if (kept.OpenKept(strPath) && kept.OtherNames(m_strGuarded).empty())
        kept.Remove();
}

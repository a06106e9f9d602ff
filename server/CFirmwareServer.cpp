/*
 * Starts the server operations: each Start method builds an operation object around the account
 * and the members it works with, hands it to the one runner and returns the runner's answer.
 * Results stay in members between operations, so the download is given the same catalogue object
 * as the check before it, and GetCheckResult reads the verdict afterwards.
 */
#include "server/CFirmwareServer.h"

#include "server/CDownloadOperation.h"
#include "server/CVersionDirsOperation.h"

#include <memory>

CFirmwareServer::CFirmwareServer() : m_fAppVersion(-1.0f)
{
}

void CFirmwareServer::SetAppVersion(float fVersion)
{
    m_fAppVersion = fVersion;
    m_catalogue.SetAppVersion(fVersion);
}

bool CFirmwareServer::StartReadVersionDirs()
{
    return m_runner.Start(std::make_unique<CVersionDirsOperation>(m_firmwareAccount, m_folders));
}

bool CFirmwareServer::StartCheckForUpdates(bool bRelease, unsigned short usDir, const UnitVersions* pVersions,
                                           unsigned short usBootVersion)
{
    return m_runner.Start(std::make_unique<CCatalogueOperation>(m_firmwareAccount, m_folders, bRelease, usDir,
                                                                pVersions, usBootVersion, m_catalogue, m_verdict,
                                                                m_signatures));
}

void CFirmwareServer::GetCheckResult(std::string& strChanges, std::string& strMessage, bool* pbHandset, bool* pbLss,
                                     bool* pbSensor) const
{
    // The change text is appended to what the caller already holds, while the message is replaced.
    strChanges += m_verdict.m_strChanges;
    strMessage = m_verdict.m_strMessage;
    // Flags are only ever raised, so the caller must set them to false first; a null pointer skips
    // that module.
    if (pbHandset && m_verdict.m_abFlags[MODULE_HANDSET])
        *pbHandset = true;
    if (pbLss && m_verdict.m_abFlags[MODULE_LSS])
        *pbLss = true;
    if (pbSensor && m_verdict.m_abFlags[MODULE_SENSOR])
        *pbSensor = true;
}

bool CFirmwareServer::StartDownloadFirmware(bool bRelease, int iModule, unsigned short usDir)
{
    if (iModule < 0 || iModule >= NUM_MODULES)
        return false;
    return m_runner.Start(
        std::make_unique<CDownloadOperation>(m_firmwareAccount, m_folders, m_catalogue, bRelease, iModule, usDir, m_held,
                                             m_signatures));
}

bool CFirmwareServer::StartUploadLog(const std::string& strText)
{
    if (strText.empty())
        return false;
    const std::string strContent = LogHeader(std::time(nullptr)) + strText;
    // Tested before the runner is asked, because a refused start alone would lose the text; the
    // kept copy already carries its header.
    if (IsBusy())
    {
        m_kept.Keep(strContent);
        return false;
    }
    return m_runner.Start(std::make_unique<CLogUploadOperation>(m_logAccount, strContent, m_kept, m_uploadResult));
}

bool CFirmwareServer::StartUploadKeptLogs()
{
    return m_runner.Start(std::make_unique<CKeptLogsOperation>(m_logAccount, m_kept, m_keptResult));
}

#include "app/CSettings.h"

#include "output/CCodePage.h"

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/wfstream.h>

#include <cstdlib>
#include <sys/stat.h>

namespace
{
const char* const DEFAULT_DRIVER_URL = "https://www.silabs.com/developers/usb-to-uart-bridge-vcp-drivers";
const char* const DEFAULT_SUPPORT_URL = "https://www.example.com/vantorix/support";
const std::string EMPTY;
}

CSettings::CSettings()
    : m_strDriverDownloadUrl(DEFAULT_DRIVER_URL),
      m_strSupportUrl(DEFAULT_SUPPORT_URL)
{
    for (int i = 0; i < NUM_PORTS; ++i)
    {
#ifdef _WIN32
        m_astrPorts[i] = "\\\\.\\COM" + std::to_string(i + 1);
#else
        m_astrPorts[i] = "/dev/ttyUSB" + std::to_string(i);
#endif
    }
}

CSettings::~CSettings() = default;

std::string CSettings::DefaultPath()
{
    const char* pEnv = std::getenv("VANTORIX_REFLASH_SETTINGS");
    if (pEnv && *pEnv)
        return pEnv;
#ifdef _WIN32
    // %APPDATA%\vantorix-reflash\settings.ini, where Windows programs keep a
    // user's settings; asked of the system in Unicode, so that a user name
    // outside the code page still gives a path that opens.
    wxFileName appData(wxStandardPaths::Get().GetUserConfigDir(), "settings.ini");
    appData.AppendDir("vantorix-reflash");
    return std::string(appData.GetFullPath().utf8_str());
#endif
    wxFileName name(wxStandardPaths::Get().GetUserConfigDir(), "settings.ini");
    name.AppendDir("vantorix-reflash");
    return std::string(name.GetFullPath().utf8_str());
}

void CSettings::Load()
{
    LoadFile(DefaultPath());
}

const std::string& CSettings::GetPortPath(int iIndex) const
{
    if (iIndex < 0 || iIndex >= NUM_PORTS)
        return EMPTY;
    return m_astrPorts[iIndex];
}

void CSettings::LoadFile(const std::string& strPath)
{
    m_strPath = strPath;
    const wxString strFile = wxString::FromUTF8(strPath.c_str());
    if (!wxFileName::FileExists(strFile))
    {
        m_astrProblems.push_back("Settings file " + strPath + " not found: no firmware server is configured.\n");
        return;
    }
    wxFileInputStream stream(strFile);
    if (!stream.IsOk())
    {
        m_astrProblems.push_back("Settings file " + strPath + " cannot be read: no firmware server is configured.\n");
        return;
    }
    wxFileConfig config(stream, wxConvISO8859_1);
    // A " ; remark" after a value is a comment; passwords are taken whole, as
    // they may hold any punctuation.
    auto read = [&config](const char* pKey, std::string* pValue, bool bWhole = false) {
        wxString strValue;
        if (!config.Read(pKey, &strValue))
            return false;
        std::string strBytes = CCodePage::FromWx(strValue);
        if (!bWhole)
        {
            const size_t uComment = strBytes.find(';');
            if (uComment != std::string::npos && uComment > 0 &&
                (strBytes[uComment - 1] == ' ' || strBytes[uComment - 1] == '\t'))
                strBytes.erase(uComment);
            const size_t uEnd = strBytes.find_last_not_of(" \t");
            strBytes.erase(uEnd == std::string::npos ? 0 : uEnd + 1);
        }
        *pValue = strBytes;
        return true;
    };

    if (!read("/Server/Host", &m_strHost) || m_strHost.empty())
        m_astrProblems.push_back("Settings file " + strPath + " has no [Server] Host: no firmware server is configured.\n");

    bool bPrivate = true;
#ifndef _WIN32
    struct stat status;
    if (stat(strPath.c_str(), &status) == 0 && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        bPrivate = false;
#endif
    if (bPrivate)
    {
        read("/Server/FirmwarePassword", &m_strFirmwarePassword, true);
        read("/Server/LogPassword", &m_strLogPassword, true);
    }
    else
    {
        m_astrProblems.push_back("Settings file " + strPath +
                                 " can be read by other users: its passwords are not used. Fix: chmod 600 " +
                                 strPath + "\n");
    }
    if (!read("/Server/LogUser", &m_strLogUser) || m_strLogUser.empty())
        m_astrProblems.push_back("Settings file " + strPath + " has no [Server] LogUser: logs cannot be uploaded.\n");

    read("/Links/DriverDownloadUrl", &m_strDriverDownloadUrl);
    read("/Links/SupportUrl", &m_strSupportUrl);
#ifndef _WIN32
    // Windows has its fixed COM port names: device paths are for POSIX only.
    for (int i = 0; i < NUM_PORTS; ++i)
        read(("/Serial/Port" + std::to_string(i + 1)).c_str(), &m_astrPorts[i]);
#endif
}

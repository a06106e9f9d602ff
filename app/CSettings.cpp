#include "app/CSettings.h"

#include "output/CCodePage.h"

#include <wx/filename.h>
#include <wx/stdpaths.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <climits>
#include <dirent.h>
#include <pwd.h>
#include <unistd.h>
#endif

namespace
{
const char* const DEFAULT_DRIVER_URL = "https://www.silabs.com/developers/usb-to-uart-bridge-vcp-drivers";
const char* const DEFAULT_SUPPORT_URL = "https://www.example.com/vantorix/support";
const std::string EMPTY;
// A settings file is a few hundred bytes; more is not this tool's file.
const size_t MAX_SETTINGS_BYTES = 1024 * 1024;

std::string Lower(const std::string& strText)
{
    std::string strLower = strText;
    for (char& c : strLower)
    {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return strLower;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string Trimmed(const std::string& strText)
{
    size_t uStart = 0;
    while (uStart < strText.size() && IsBlank(strText[uStart]))
        ++uStart;
    size_t uEnd = strText.size();
    while (uEnd > uStart && IsBlank(strText[uEnd - 1]))
        --uEnd;
    return strText.substr(uStart, uEnd - uStart);
}

const char* const APP_FOLDER = "vantorix-reflash";
const char* const FILE_NAME = "settings.ini";

#ifndef _WIN32
std::string HomeFolder()
{
    const char* pHome = std::getenv("HOME");
    if (pHome && *pHome)
        return pHome;
    const struct passwd* pEntry = getpwuid(getuid());
    return pEntry && pEntry->pw_dir ? pEntry->pw_dir : "";
}

// Names in a folder that start with strPrefix, sorted so that ttyUSB2 comes
// before ttyUSB10.
std::vector<std::string> NamesIn(const std::string& strFolder, const std::string& strPrefix)
{
    std::vector<std::string> astrNames;
    DIR* pDir = opendir(strFolder.c_str());
    if (!pDir)
        return astrNames;
    while (const struct dirent* pEntry = readdir(pDir))
    {
        const std::string strName = pEntry->d_name;
        if (strName.compare(0, strPrefix.size(), strPrefix) == 0 && strName != "." && strName != "..")
            astrNames.push_back(strName);
    }
    closedir(pDir);
    std::sort(astrNames.begin(), astrNames.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return astrNames;
}

std::string RealPath(const std::string& strPath)
{
    char acReal[PATH_MAX];
    return realpath(strPath.c_str(), acReal) ? std::string(acReal) : strPath;
}

bool IsCp210x(const std::string& strName)
{
    std::string strUpper = strName;
    std::transform(strUpper.begin(), strUpper.end(), strUpper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return strUpper.find("CP210") != std::string::npos;
}
#endif
}

std::map<std::string, std::string> CSettings::ParseIni(const std::string& strText)
{
    std::map<std::string, std::string> mapValues;
    std::string strSection;
    size_t uStart = 0;
    while (uStart < strText.size())
    {
        size_t uEnd = strText.find('\n', uStart);
        if (uEnd == std::string::npos)
            uEnd = strText.size();
        std::string strLine = strText.substr(uStart, uEnd - uStart);
        uStart = uEnd + 1;
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        const std::string strTrimmed = Trimmed(strLine);
        if (strTrimmed.empty() || strTrimmed[0] == ';' || strTrimmed[0] == '#')
            continue;
        if (strTrimmed[0] == '[')
        {
            const size_t uClose = strTrimmed.find(']');
            strSection = uClose == std::string::npos ? std::string() : Lower(Trimmed(strTrimmed.substr(1, uClose - 1)));
            continue;
        }
        const size_t uEquals = strLine.find('=');
        if (uEquals == std::string::npos || strSection.empty())
            continue;
        const std::string strKey = Lower(Trimmed(strLine.substr(0, uEquals)));
        if (!strKey.empty())
            mapValues["/" + strSection + "/" + strKey] = strLine.substr(uEquals + 1);
    }
    return mapValues;
}

std::string CSettings::PlainValue(const std::string& strRaw)
{
    std::string strValue = strRaw;
    for (size_t uComment = strValue.find(';'); uComment != std::string::npos; uComment = strValue.find(';', uComment + 1))
    {
        if (uComment > 0 && IsBlank(strValue[uComment - 1]))
        {
            strValue.erase(uComment);
            break;
        }
    }
    return Trimmed(strValue);
}

bool CSettings::ReadPrivateFile(const std::string& strPath, std::string* pstrText, int* piAccess)
{
    pstrText->clear();
    *piAccess = ACCESS_PRIVATE;
#ifdef _WIN32
    // Windows keeps a user's files private by their folder's access list;
    // the POSIX mode bits do not apply there.
    std::ifstream file(strPath, std::ios::binary);
    if (!file)
    {
        *piAccess = wxFileName::FileExists(wxString::FromUTF8(strPath.c_str())) ? ACCESS_PRIVATE : ACCESS_MISSING;
        return false;
    }
    std::ostringstream stream;
    stream << file.rdbuf();
    *pstrText = stream.str();
    return pstrText->size() <= MAX_SETTINGS_BYTES;
#else
    const int iFd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (iFd < 0)
    {
        if (errno == ENOENT)
            *piAccess = ACCESS_MISSING;
        return false;
    }
    // The mode is taken from the file as opened, so the file checked is the
    // file read, whatever the path is changed to meanwhile.
    struct stat status = {};
    bool bOk = fstat(iFd, &status) == 0 && S_ISREG(status.st_mode);
    if (bOk)
    {
        if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0)
            *piAccess = ACCESS_READABLE;
        else if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            *piAccess = ACCESS_WRITABLE;
    }
    char acBuffer[4096];
    while (bOk)
    {
        const ssize_t iCount = read(iFd, acBuffer, sizeof(acBuffer));
        if (iCount < 0 && errno == EINTR)
            continue;
        if (iCount <= 0)
        {
            bOk = iCount == 0;
            break;
        }
        pstrText->append(acBuffer, static_cast<size_t>(iCount));
        bOk = pstrText->size() <= MAX_SETTINGS_BYTES;
    }
    close(iFd);
    return bOk;
#endif
}

CSettings::CSettings()
    : m_strDriverDownloadUrl(DEFAULT_DRIVER_URL),
      m_strSupportUrl(DEFAULT_SUPPORT_URL),
      m_strTls("auto")
{
    for (int i = 0; i < NUM_PORTS; ++i)
    {
        m_abPortSet[i] = false;
#ifdef _WIN32
        m_astrPorts[i] = "\\\\.\\COM" + std::to_string(i + 1);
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
    wxFileName name(wxStandardPaths::Get().GetUserConfigDir(), FILE_NAME);
    name.AppendDir(APP_FOLDER);
    return std::string(name.GetFullPath().utf8_str());
#else
    // The XDG base directory rule: a relative $XDG_CONFIG_HOME is ignored.
    const char* pConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string strConfig =
        pConfig && pConfig[0] == '/' ? std::string(pConfig) : HomeFolder() + "/.config";
    return strConfig + "/" + APP_FOLDER + "/" + FILE_NAME;
#endif
}

std::string CSettings::OldPath()
{
#ifdef _WIN32
    return "";
#else
    return HomeFolder() + "/" + APP_FOLDER + "/" + FILE_NAME;
#endif
}

void CSettings::Load()
{
    const std::string strPath = DefaultPath();
    const std::string strOld = OldPath();
    const char* pEnv = std::getenv("VANTORIX_REFLASH_SETTINGS");
    const bool bNamed = pEnv && *pEnv;
    if (!bNamed && !strOld.empty() && !wxFileName::FileExists(wxString::FromUTF8(strPath.c_str())) &&
        wxFileName::FileExists(wxString::FromUTF8(strOld.c_str())))
    {
        LoadFile(strOld);
        m_strNote = ("Settings read from the old place " + strOld + "; move the file to " + strPath +
                                 " (mkdir -p " + strPath.substr(0, strPath.rfind('/')) + " && mv " + strOld + " " +
                                 strPath + ").\n");
        m_astrProblems.push_back(m_strNote);
    }
    else
    {
        LoadFile(strPath);
    }
#ifndef _WIN32
    FillPorts(ListSerialDevices("/dev"));
#endif
}

std::string CSettings::GetCause() const
{
    for (const std::string& strProblem : m_astrProblems)
    {
        if (strProblem != m_strNote)
            return strProblem.substr(0, strProblem.find_last_not_of('\n') + 1);
    }
    return std::string();
}

std::vector<std::string> CSettings::ListSerialDevices(const std::string& strDevRoot)
{
    std::vector<std::string> astrDevices;
#ifndef _WIN32
    const std::string strById = strDevRoot + "/serial/by-id";
    std::vector<std::string> astrBridges;
    std::vector<std::string> astrOthers;
    std::vector<std::string> astrTargets;
    for (const std::string& strName : NamesIn(strById, ""))
    {
        const std::string strPath = strById + "/" + strName;
        (IsCp210x(strName) ? astrBridges : astrOthers).push_back(strPath);
        astrTargets.push_back(RealPath(strPath));
    }
    astrDevices = astrBridges;
    astrDevices.insert(astrDevices.end(), astrOthers.begin(), astrOthers.end());
    for (const char* pPrefix : {"ttyUSB", "ttyACM"})
    {
        for (const std::string& strName : NamesIn(strDevRoot, pPrefix))
        {
            const std::string strPath = strDevRoot + "/" + strName;
            // A device already reached through its stable name is not listed twice.
            if (std::find(astrTargets.begin(), astrTargets.end(), RealPath(strPath)) == astrTargets.end())
                astrDevices.push_back(strPath);
        }
    }
#else
    (void)strDevRoot;
#endif
    return astrDevices;
}

void CSettings::FillPorts(const std::vector<std::string>& astrDevices)
{
    size_t uNext = 0;
    for (int i = 0; i < NUM_PORTS; ++i)
    {
        if (m_abPortSet[i])
            continue;
        // Explicit settings win: a device a slot names is not given twice.
        while (uNext < astrDevices.size() &&
               std::find(std::begin(m_astrPorts), std::end(m_astrPorts), astrDevices[uNext]) != std::end(m_astrPorts))
            ++uNext;
        if (uNext >= astrDevices.size())
            break;
        m_astrPorts[i] = astrDevices[uNext++];
    }
}

std::string CSettings::DescribePorts() const
{
    std::string strList;
    for (int i = 0; i < NUM_PORTS; ++i)
    {
        if (m_astrPorts[i].empty())
            continue;
        strList += (strList.empty() ? "COM" : ", COM") + std::to_string(i + 1) + "=" + m_astrPorts[i];
    }
    return strList.empty() ? "none" : strList;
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
    std::string strText;
    int iAccess = ACCESS_PRIVATE;
    if (!ReadPrivateFile(strPath, &strText, &iAccess))
    {
        if (iAccess == ACCESS_MISSING)
            m_astrProblems.push_back("Settings file " + strPath +
                                     " not found: no firmware server is configured. Create it as the README says"
                                     " (Settings) and chmod 600 it.\n");
        else
            m_astrProblems.push_back("Settings file " + strPath + " cannot be read: no firmware server is configured.\n");
        return;
    }
    const std::map<std::string, std::string> mapValues = ParseIni(strText);
    // A " ; remark" after a value is a comment, and blanks around it go;
    // passwords are taken byte for byte to their line end, as they may hold
    // any punctuation. Nothing is expanded, unquoted or unescaped.
    auto read = [&mapValues](const char* pKey, std::string* pValue, bool bWhole = false) {
        const auto it = mapValues.find(Lower(pKey));
        if (it == mapValues.end())
            return false;
        *pValue = bWhole ? it->second : PlainValue(it->second);
        return true;
    };

    if (!read("/Server/Host", &m_strHost) || m_strHost.empty())
        m_astrProblems.push_back("Settings file " + strPath + " has no [Server] Host: no firmware server is configured.\n");

    if (iAccess == ACCESS_PRIVATE)
    {
        read("/Server/FirmwarePassword", &m_strFirmwarePassword, true);
        read("/Server/LogPassword", &m_strLogPassword, true);
    }
    else if (iAccess == ACCESS_READABLE)
    {
        m_astrProblems.push_back("Settings file " + strPath +
                                 " can be read by other users (group or others): its passwords are not used. Fix: chmod 600 " +
                                 strPath + "\n");
    }
    else
    {
        // Whoever may write the file may point Host at a server of theirs.
        m_astrProblems.push_back("Settings file " + strPath +
                                 " can be changed by other users (group or others): its passwords are not used. Fix: chmod 600 " +
                                 strPath + "\n");
    }
    if (!read("/Server/LogUser", &m_strLogUser) || m_strLogUser.empty())
        m_astrProblems.push_back("Settings file " + strPath + " has no [Server] LogUser: logs cannot be uploaded.\n");

    // Unknown words never weaken the transport: a typo asks for TLS.
    m_strTls = "auto";
    std::string strTls;
    if (read("/Server/Tls", &strTls) && !strTls.empty())
    {
        m_strTls = Lower(strTls);
        if (m_strTls != "auto" && m_strTls != "required" && m_strTls != "off")
        {
            m_astrProblems.push_back("Settings file " + strPath + ": [Server] Tls=" + strTls +
                                     " is not auto, required or off; required is used.\n");
            m_strTls = "required";
        }
    }
    read("/Server/CaFile", &m_strCaFile);
    read("/Links/DriverDownloadUrl", &m_strDriverDownloadUrl);
    read("/Links/SupportUrl", &m_strSupportUrl);
#ifndef _WIN32
    // Windows has its fixed COM port names: device paths are for POSIX only.
    for (int i = 0; i < NUM_PORTS; ++i)
        m_abPortSet[i] = read(("/Serial/Port" + std::to_string(i + 1)).c_str(), &m_astrPorts[i]);
#endif
}

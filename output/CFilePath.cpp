#include "output/CFilePath.h"
#include "output/CWindows1252.h"

#include <cstddef>
#include <cstdlib>
#include <exception>

namespace
{
// The length of the UTF-8 sequence at uPos and its character, or 0 when the
// bytes there are no well-formed sequence (overlong forms and surrogates
// included).
size_t DecodeAt(const std::string& str, size_t uPos, unsigned* puCode)
{
    const unsigned char ucLead = static_cast<unsigned char>(str[uPos]);
    size_t uLength = 0;
    unsigned uCode = 0;
    unsigned uMin = 0;
    if (ucLead >= 0xC2 && ucLead <= 0xDF)
    {
        uLength = 2;
        uCode = ucLead & 0x1Fu;
        uMin = 0x80;
    }
    else if (ucLead >= 0xE0 && ucLead <= 0xEF)
    {
        uLength = 3;
        uCode = ucLead & 0x0Fu;
        uMin = 0x800;
    }
    else if (ucLead >= 0xF0 && ucLead <= 0xF4)
    {
        uLength = 4;
        uCode = ucLead & 0x07u;
        uMin = 0x10000;
    }
    else
    {
        return 0;
    }
    if (str.size() - uPos < uLength)
        return 0;
    for (size_t i = 1; i < uLength; ++i)
    {
        const unsigned char uc = static_cast<unsigned char>(str[uPos + i]);
        if ((uc & 0xC0u) != 0x80u)
            return 0;
        uCode = (uCode << 6) | (uc & 0x3Fu);
    }
    if (uCode < uMin || uCode > 0x10FFFF || (uCode >= 0xD800 && uCode <= 0xDFFF))
        return 0;
    *puCode = uCode;
    return uLength;
}
}

std::filesystem::path CFilePath::Native(const std::string& strUtf8)
{
    // On Windows this decodes UTF-8 into the wide path the system calls
    // take; bytes that are no UTF-8 name no file there (an empty path).
    try
    {
        return std::filesystem::u8path(strUtf8);
    }
    catch (const std::exception&)
    {
        return std::filesystem::path();
    }
}

std::string CFilePath::Utf8(const std::filesystem::path& path)
{
    try
    {
        return path.u8string();
    }
    catch (const std::exception&)
    {
        return std::string();
    }
}

std::string CFilePath::Shown(const std::string& strUtf8)
{
    std::string strShown;
    strShown.reserve(strUtf8.size());
    size_t uPos = 0;
    while (uPos < strUtf8.size())
    {
        const unsigned char uc = static_cast<unsigned char>(strUtf8[uPos]);
        unsigned uCode = 0;
        const size_t uLength = uc < 0x80 ? 0 : DecodeAt(strUtf8, uPos, &uCode);
        if (uLength == 0)
        {
            strShown += static_cast<char>(uc);
            ++uPos;
            continue;
        }
        strShown += CWindows1252::Byte(uCode);
        uPos += uLength;
    }
    return strShown;
}

std::string CFilePath::FolderOf(const std::string& strPath)
{
    const size_t uSlash = strPath.find_last_of("/\\");
    if (uSlash == std::string::npos)
        return ".";
    return uSlash == 0 ? "/" : strPath.substr(0, uSlash);
}

std::string CFilePath::DataFolder()
{
    const char* const pszName = "vantorix-reflash";
#ifdef _WIN32
    // The user's own data folder keeps the files private; its name may hold
    // any character, so it is read wide and kept as UTF-8.
    const wchar_t* pwszLocal = _wgetenv(L"LOCALAPPDATA");
    if (!pwszLocal || !*pwszLocal)
        return std::string();
    const std::string strLocal = Utf8(std::filesystem::path(pwszLocal));
    return strLocal.empty() ? std::string() : strLocal + "\\" + pszName;
#else
    // The XDG base directory rule: a relative $XDG_DATA_HOME is ignored.
    const char* pszData = std::getenv("XDG_DATA_HOME");
    if (pszData && pszData[0] == '/')
        return std::string(pszData) + "/" + pszName;
    const char* pszHome = std::getenv("HOME");
    if (!pszHome || pszHome[0] != '/')
        return std::string();
    return std::string(pszHome) + "/.local/share/" + pszName;
#endif
}

std::string CFilePath::DataFile(const std::string& strName)
{
    const std::string strFolder = DataFolder();
#ifdef _WIN32
    return strFolder.empty() ? std::string() : strFolder + "\\" + strName;
#else
    return strFolder.empty() ? std::string() : strFolder + "/" + strName;
#endif
}

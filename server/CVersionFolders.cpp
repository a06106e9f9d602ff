/*
 * Looks up folders in the list of the chosen tree; a number past the end gives an empty name or
 * "?" instead of reading beyond the vector.
 */
#include "server/CVersionFolders.h"

const char* const CVersionFolders::DEV = "Dev";
const char* const CVersionFolders::RELEASE = "Release";

int CVersionFolders::Find(bool bRelease, const std::string& strName) const
{
    const std::vector<std::string>& astrDirs = Dirs(bRelease);
    for (size_t i = 0; i < astrDirs.size(); ++i)
    {
        if (astrDirs[i] == strName)
            return static_cast<int>(i);
    }
    return -1;
}

int CVersionFolders::Next(bool bRelease, short sIndex) const
{
    // With three folders, 1 leads to 2 and 2 back to 0; -1, which Find returns for an unknown
    // name, leads to 0.
    const int iLast = static_cast<int>(Dirs(bRelease).size()) - 1;
    return sIndex == iLast ? 0 : sIndex + 1;
}

std::string CVersionFolders::Name(bool bRelease, unsigned short usIndex) const
{
    return Has(bRelease, usIndex) ? Dirs(bRelease)[usIndex] : std::string();
}

std::string CVersionFolders::Place(bool bRelease, unsigned short usIndex) const
{
    return std::string(bRelease ? RELEASE : DEV) + "/" + (Has(bRelease, usIndex) ? Dirs(bRelease)[usIndex] : "?");
}

std::vector<std::string> CVersionFolders::Path(bool bRelease, unsigned short usIndex) const
{
    return {bRelease ? RELEASE : DEV, Name(bRelease, usIndex)};
}

#ifndef VANTORIX_SERVER_CVERSIONFOLDERS_H
#define VANTORIX_SERVER_CVERSIONFOLDERS_H

#include <string>
#include <vector>

// The version folders of the two trees, "Dev" and "Release", as the server
// listed them last, in the server's order. A version folder is chosen by its
// tree and its number in that tree's list.
class CVersionFolders
{
public:
    static const char* const DEV;
    static const char* const RELEASE;

    CVersionFolders() {}
    virtual ~CVersionFolders() {}

    void SetDev(const std::vector<std::string>& astrNames) { m_astrDev = astrNames; }
    void SetRelease(const std::vector<std::string>& astrNames) { m_astrRelease = astrNames; }
    const std::vector<std::string>& Dirs(bool bRelease) const { return bRelease ? m_astrRelease : m_astrDev; }

    // The number of the first folder of that name (exact, case-sensitive), or -1.
    int Find(bool bRelease, const std::string& strName) const;
    // 0 after the last number, else the number plus one.
    int Next(bool bRelease, short sIndex) const;
    // The folder's name; "" for a number beyond the list.
    std::string Name(bool bRelease, unsigned short usIndex) const;
    bool Has(bool bRelease, unsigned short usIndex) const { return usIndex < Dirs(bRelease).size(); }
    // "Release/Latest" for the operator's texts ("?" for a number beyond the list).
    std::string Place(bool bRelease, unsigned short usIndex) const;
    // The tree and the version folder, as folders below the account's (the
    // number must be in the list).
    std::vector<std::string> Path(bool bRelease, unsigned short usIndex) const;

private:
    std::vector<std::string> m_astrDev;
    std::vector<std::string> m_astrRelease;
};

#endif

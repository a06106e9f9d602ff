/*
 * Remembers, per host and folder, the highest catalogue time accepted, in a small text file beside
 * the service history. Load rebuilds the map from the file at the start of both Check and Accept,
 * so the map never carries state from one call to the next. Check compares a time and stores
 * nothing; Accept raises the kept time and rewrites the whole file.
 */
#include "history/CCatalogueStamps.h"

#include "history/CHistoryPath.h"

#include <vector>

namespace
{
const char* const FILE_NAME = "catalogues.txt";
// Eighteen digits always fit a long long (at most 9223372036854775807, 19 digits), so std::stoll
// in Load cannot overflow.
const size_t MAX_DIGITS = 18;
}

std::string CCatalogueStamps::DefaultPath()
{
    // Everything up to and including the last slash is kept: "/a/b.db" gives "/a/catalogues.txt".
    const std::string strHistory = CHistoryPath::DefaultPath();
    const size_t uSlash = strHistory.find_last_of("/\\");
    if (uSlash == std::string::npos)
        return std::string();
    return strHistory.substr(0, uSlash + 1) + FILE_NAME;
}

std::string CCatalogueStamps::Key(const std::string& strHost, const std::string& strFolder)
{
    // The line's separators never come from the names.
    std::string strKey = strHost + "\t" + strFolder;
    for (size_t i = 0; i < strKey.size(); ++i)
    {
        // Only the tab at index strHost.size() is the separator. With host "a\tb" the tab at index
        // 1 becomes '?' and the one at index 3 stays.
        if (strKey[i] == '\n' || strKey[i] == '\r' || (strKey[i] == '\t' && i != strHost.size()))
            strKey[i] = '?';
    }
    return strKey;
}

bool CCatalogueStamps::Load(std::string* pstrCause)
{
    m_mapStamps.clear();
    const std::string strPath = Path();
    std::string strWhy;
    std::string strText;
    if (strPath.empty())
        strWhy = "there is no home folder to keep it in";
    else if (CHistoryPath::Prepare(strPath, &strWhy))
        CHistoryPath::ReadPrivate(strPath, MAX_BYTES, &strText, &strWhy);
    // A non-empty strWhy is the one sign of failure here, whichever step set it.
    if (!strWhy.empty())
    {
        *pstrCause = "the PC's memory of catalogues seen (" + strPath + ") cannot be used: " + strWhy;
        return false;
    }
    size_t uPos = 0;
    while (uPos < strText.size())
    {
        size_t uEnd = strText.find('\n', uPos);
        if (uEnd == std::string::npos)
            uEnd = strText.size();
        const std::string strLine = strText.substr(uPos, uEnd - uPos);
        uPos = uEnd + 1;
        // A line is used only if it has 1 to 18 digits, then a tab, then a second tab somewhere
        // after it; this keeps std::stoll from throwing.
        const size_t uTab = strLine.find('\t');
        if (uTab == 0 || uTab == std::string::npos || uTab > MAX_DIGITS ||
            strLine.find_first_not_of("0123456789") != uTab || strLine.find('\t', uTab + 1) == std::string::npos)
            continue;
        const long long llTime = std::stoll(strLine.substr(0, uTab));
        // A new key starts at 0, and of duplicate lines for one key the highest time wins.
        long long& llKept = m_mapStamps[strLine.substr(uTab + 1)];
        if (llTime > llKept)
            llKept = llTime;
    }
    return true;
}

int CCatalogueStamps::Check(const std::string& strHost, const std::string& strFolder, long long llTime,
                            long long* pllSeen, std::string* pstrCause)
{
    *pllSeen = -1;
    if (!Load(pstrCause))
        return STAMP_ERROR;
    const auto it = m_mapStamps.find(Key(strHost, strFolder));
    if (it == m_mapStamps.end())
        return STAMP_NEWER;
    *pllSeen = it->second;
    return llTime > it->second ? STAMP_NEWER : llTime == it->second ? STAMP_SAME : STAMP_OLDER;
}

bool CCatalogueStamps::Accept(const std::string& strHost, const std::string& strFolder, long long llTime,
                              std::string* pstrCause)
{
    if (!Load(pstrCause))
        return false;
    // A folder not yet known starts at 0, so its first positive time is stored.
    long long& llKept = m_mapStamps[Key(strHost, strFolder)];
    if (llTime <= llKept)
        return true;
    llKept = llTime;
    // Past the limit the folders seen longest ago are forgotten first.
    while (m_mapStamps.size() > MAX_ENTRIES)
    {
        auto itOldest = m_mapStamps.begin();
        for (auto it = m_mapStamps.begin(); it != m_mapStamps.end(); ++it)
        {
            if (it->second < itOldest->second)
                itOldest = it;
        }
        m_mapStamps.erase(itOldest);
    }
    std::string strText;
    for (const auto& entry : m_mapStamps)
        strText += std::to_string(entry.second) + "\t" + entry.first + "\n";
    std::string strWhy;
    // If this fails, the raised time lives only in the map, and the next Load discards it.
    if (!CHistoryPath::ReplacePrivate(Path(), strText, &strWhy))
    {
        *pstrCause = "the PC's memory of catalogues seen (" + Path() + ") cannot be kept: " + strWhy;
        return false;
    }
    return true;
}

#ifndef VANTORIX_HISTORY_CCATALOGUESTAMPS_H
#define VANTORIX_HISTORY_CCATALOGUESTAMPS_H

#include <cstddef>
#include <map>
#include <string>

// The PC's memory of the newest signed catalogue it accepted, per server host
// and version folder ("Release/Latest"): the signing time from the maker's
// trusted comment. A server that offers an older one than this PC has seen
// is going back to a release the maker has replaced, and is refused.
//
// A text file beside the service history, private to the user as the
// history is (CHistoryPath::Prepare): one "time<TAB>host<TAB>folder" line per
// folder. A file that cannot be read as ours refuses every catalogue (the
// guard is never silently off); a line that is not one is dropped.
class CCatalogueStamps
{
public:
    static const size_t MAX_BYTES = 256 * 1024;
    static const size_t MAX_ENTRIES = 2000;

    enum
    {
        STAMP_NEWER,   // newer than any seen, or the first for this folder
        STAMP_SAME,    // the one seen last
        STAMP_OLDER,   // older than one accepted before: refused
        STAMP_ERROR    // the memory cannot be read: refused (*pstrCause)
    };

    CCatalogueStamps() = default;
    virtual ~CCatalogueStamps() = default;

    // catalogues.txt in the service history's folder; "" when there is none.
    static std::string DefaultPath();
    // The file to use; "" (the default) uses DefaultPath().
    void SetPath(const std::string& strPath) { m_strPath = strPath; }

    // How llTime compares with the newest accepted for the host and folder;
    // *pllSeen gets that newest (-1 when none). STAMP_ERROR with the cause.
    int Check(const std::string& strHost, const std::string& strFolder, long long llTime, long long* pllSeen,
              std::string* pstrCause);
    // Keeps llTime as the newest for the host and folder unless a newer one
    // is kept already. False with the cause when the file cannot be written.
    bool Accept(const std::string& strHost, const std::string& strFolder, long long llTime, std::string* pstrCause);

private:
    bool Load(std::string* pstrCause);
    std::string Path() const { return m_strPath.empty() ? DefaultPath() : m_strPath; }
    static std::string Key(const std::string& strHost, const std::string& strFolder);

    std::string m_strPath;
    std::map<std::string, long long> m_mapStamps;  // "host\tfolder" -> time
};

#endif

#ifndef VANTORIX_HISTORY_CHISTORYPATH_H
#define VANTORIX_HISTORY_CHISTORYPATH_H

#include <cstddef>
#include <string>

// Where the service history lives and the rights its file gets: the
// platform's seam for the history.
class CHistoryPath
{
public:
    virtual ~CHistoryPath() = default;

    // $XDG_DATA_HOME/vantorix-reflash/history.sqlite3 (by default under
    // ~/.local/share); on Windows %LOCALAPPDATA%\vantorix-reflash\history.sqlite3.
    // Empty when neither the variable nor a home folder is known.
    static std::string DefaultPath();

    // Makes the file's folder (0700 when made) and the file itself (0600),
    // and checks that both are ours: a folder or file of another user, or a
    // link in their place, is refused. An existing file keeps its content.
    // False with the reason in *pstrReason.
    static bool Prepare(const std::string& strPath, std::string* pstrReason);

    static bool Exists(const std::string& strPath);
    // The whole of a file that Prepare made ready, opened without following
    // a link; false (reason in *pstrReason) when it cannot be read or holds
    // more than uMaxBytes.
    static bool ReadPrivate(const std::string& strPath, size_t uMaxBytes, std::string* pstrText,
                            std::string* pstrReason);
    // Replaces the file's content at once (a new private file beside it,
    // written out, then renamed over it): a crash leaves the old content or
    // the new one, never a part.
    static bool ReplacePrivate(const std::string& strPath, const std::string& strText, std::string* pstrReason);
    // Moves the file aside (with its write-ahead log); false when it could not.
    static bool MoveAside(const std::string& strPath, const std::string& strNewPath);
};

#endif

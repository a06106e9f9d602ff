#ifndef VANTORIX_HISTORY_CHISTORYPATH_H
#define VANTORIX_HISTORY_CHISTORYPATH_H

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
    // Moves the file aside (with its write-ahead log); false when it could not.
    static bool MoveAside(const std::string& strPath, const std::string& strNewPath);
};

#endif

#ifndef VANTORIX_APP_CFILERIGHTS_H
#define VANTORIX_APP_CFILERIGHTS_H

#include <string>

// Windows: who besides the user may read or change a file, from its access
// list. The user, SYSTEM, the Administrators and CREATOR OWNER are trusted;
// an entry that lets anyone else (Everyone, Users, Authenticated Users,
// another account) read or change the file is named in the cause by the
// name Windows gives it, as is a
// file without an access list or owned by another account. POSIX systems
// read the mode bits instead (CSettings::Judge).
class CFileRights
{
public:
    enum
    {
        RIGHTS_PRIVATE,
        RIGHTS_READABLE,     // someone else may read it
        RIGHTS_CHANGEABLE    // someone else may change it (or its rights)
    };

    virtual ~CFileRights() = default;

#ifdef _WIN32
    // pFile: a HANDLE opened for reading. *pstrCause gets the line for the
    // log (what was found and the fix) unless the result is RIGHTS_PRIVATE.
    // strWhat names the file in the cause ("Settings file", "CaFile"),
    // strUnused says what follows from a file others may change.
    static int JudgeAccessList(void* pFile, const std::string& strPath, std::string* pstrCause,
                               const std::string& strWhat = "Settings file",
                               const std::string& strUnused = "nothing in it is used");
    // pSid: a SID. "Everyone", "Users", "Authenticated Users", ... or the
    // account's name ("PC\\name"); an account that Windows cannot name is
    // said to be one, with its SID beside it.
    static std::string AccountName(void* pSid);
#endif
};

#endif

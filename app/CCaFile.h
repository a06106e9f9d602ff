#ifndef VANTORIX_APP_CCAFILE_H
#define VANTORIX_APP_CCAFILE_H

#include "app/CSettings.h"

#include <string>

// The dealer's CA file ([Server] CaFile), whose certificates alone are then
// trusted. Whoever may change it chooses which server the firmware comes
// from, so it is trusted like the settings file: a regular file of the
// user's own or root's that group and others may not change, in a folder
// others may not change either (on Windows: the file's access list). It is
// opened without waiting (a FIFO or device there is refused at once) and read
// here within MAX_BYTES; the server part gets its certificates as data.
class CCaFile
{
public:
    // A whole public bundle is about 200 KB.
    static const size_t MAX_BYTES = 4 * 1024 * 1024;

    virtual ~CCaFile() = default;

    // A relative CaFile is taken from the settings file's folder, never
    // from the working folder.
    static std::string Resolve(const std::string& strSetting, const std::string& strSettingsPath);

    // Reads the file; false with the cause (what was found, that no server
    // is contacted, and the fix) in *pstrCause.
    static bool Read(const std::string& strPath, unsigned uUser, std::string* pstrPem, std::string* pstrCause);

    // The POSIX rule for the file and a folder that holds it; false with the
    // cause.
    static bool Judge(const std::string& strPath, const CSettings::Facts& file, const std::string& strFolder,
                      const CSettings::Facts& folder, unsigned uUser, std::string* pstrCause);
};

#endif

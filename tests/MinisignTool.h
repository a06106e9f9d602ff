#ifndef VANTORIX_TESTS_MINISIGNTOOL_H
#define VANTORIX_TESTS_MINISIGNTOOL_H

// Debian's minisign program, as the maker runs it: key pairs made at test
// time (no password, -W) in a temporary folder, files signed in place.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

class CMinisignTool
{
public:
    CMinisignTool()
    {
        char acTemplate[] = "/tmp/vantorix-keys-XXXXXX";
        const char* pDir = mkdtemp(acTemplate);
        m_strDir = pDir ? pDir : "";
    }
    virtual ~CMinisignTool()
    {
        std::error_code error;
        if (!m_strDir.empty())
            std::filesystem::remove_all(m_strDir, error);
    }
    CMinisignTool(const CMinisignTool&) = delete;
    CMinisignTool& operator=(const CMinisignTool&) = delete;

    // Makes the key pair strName.key / strName.pub; returns the public key
    // line ("RW..."), "" when minisign failed.
    std::string MakeKey(const std::string& strName)
    {
        const std::string strBase = m_strDir + "/" + strName;
        if (Run("minisign -G -f -W -p '" + strBase + ".pub' -s '" + strBase + ".key' > /dev/null 2>&1") != 0)
            return std::string();
        std::ifstream in(strBase + ".pub");
        std::string strLine;
        std::getline(in, strLine);  // untrusted comment
        std::getline(in, strLine);
        return strLine;
    }

    // Signs the files (paths) with the key, as "minisign -S -m a b c" does:
    // each gets a .minisig beside it. bLegacy: the "Ed" form over the file
    // (-l) instead of the default "ED" over its hash. True when minisign succeeded.
    bool Sign(const std::string& strKey, const std::vector<std::string>& astrFiles, bool bLegacy = false,
              const std::string& strFolder = std::string())
    {
        std::string strCommand = (strFolder.empty() ? std::string() : "cd '" + strFolder + "' && ") +
                                 "minisign -S " + (bLegacy ? "-l " : "") + "-s '" + m_strDir + "/" + strKey + ".key' -m";
        for (const std::string& strFile : astrFiles)
            strCommand += " '" + strFile + "'";
        return Run(strCommand + " > /dev/null 2>&1") == 0;
    }

    // The path of a scratch file in the key folder, written with the bytes.
    std::string Write(const std::string& strName, const std::string& strBytes) const
    {
        const std::string strPath = m_strDir + "/" + strName;
        std::ofstream(strPath, std::ios::binary) << strBytes;
        return strPath;
    }
    static std::string Read(const std::string& strPath)
    {
        std::ifstream in(strPath, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    const std::string& Dir() const { return m_strDir; }

private:
    static int Run(const std::string& strCommand) { return std::system(strCommand.c_str()); }

    std::string m_strDir;
};

#endif

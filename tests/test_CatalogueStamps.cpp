// The PC's memory of the newest catalogue accepted per server and version
// folder: older ones refused, kept across runs in a private file, and a file
// that cannot be trusted refuses rather than forgets.
#include "history/CCatalogueStamps.h"

#include "HistoryFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace
{
class CatalogueStamps : public CHistoryFiles
{
protected:
    std::string StampsPath() const { return m_strDir + "/data/vantorix-reflash/catalogues.txt"; }
    int Check(const std::string& strHost, const std::string& strFolder, long long llTime, long long* pllSeen = nullptr)
    {
        CCatalogueStamps stamps;
        stamps.SetPath(StampsPath());
        long long llSeen = 0;
        std::string strCause;
        const int iResult = stamps.Check(strHost, strFolder, llTime, &llSeen, &strCause);
        if (pllSeen)
            *pllSeen = llSeen;
        m_strCause = strCause;
        return iResult;
    }
    bool Accept(const std::string& strHost, const std::string& strFolder, long long llTime)
    {
        CCatalogueStamps stamps;
        stamps.SetPath(StampsPath());
        return stamps.Accept(strHost, strFolder, llTime, &m_strCause);
    }
    std::string m_strCause;
};
}

TEST_F(CatalogueStamps, AnOlderCatalogueThanOneAcceptedIsRefusedPerHostAndFolder)
{
    const std::string HOST = "ftp.example.com:2121";
    long long llSeen = 0;
    EXPECT_EQ(CCatalogueStamps::STAMP_NEWER, Check(HOST, "Release/Latest", 1800000000, &llSeen));
    EXPECT_EQ(-1, llSeen);
    ASSERT_TRUE(Accept(HOST, "Release/Latest", 1800000000)) << m_strCause;

    struct Case
    {
        const char* pName;
        std::string strHost;
        std::string strFolder;
        long long llTime;
        int iResult;
    };
    const Case aCases[] = {
        {"the same catalogue again", HOST, "Release/Latest", 1800000000, CCatalogueStamps::STAMP_SAME},
        {"a newer one", HOST, "Release/Latest", 1800000001, CCatalogueStamps::STAMP_NEWER},
        {"an older one: replayed", HOST, "Release/Latest", 1799999999, CCatalogueStamps::STAMP_OLDER},
        {"much older", HOST, "Release/Latest", 1, CCatalogueStamps::STAMP_OLDER},
        {"another folder of the host", HOST, "Dev/Latest", 1, CCatalogueStamps::STAMP_NEWER},
        {"the other tree's folder of that name", HOST, "Release/Latest2", 1, CCatalogueStamps::STAMP_NEWER},
        {"another host", "ftp.example.com", "Release/Latest", 1, CCatalogueStamps::STAMP_NEWER},
        {"a host name with a tab cannot reach another's entry", HOST + "\tRelease", "Latest", 1,
         CCatalogueStamps::STAMP_NEWER},
    };
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.pName);
        EXPECT_EQ(c.iResult, Check(c.strHost, c.strFolder, c.llTime)) << m_strCause;
    }
    // A newer one accepted moves the mark; accepting an older one never moves it back.
    ASSERT_TRUE(Accept(HOST, "Release/Latest", 1800000500));
    ASSERT_TRUE(Accept(HOST, "Release/Latest", 1800000100));
    EXPECT_EQ(CCatalogueStamps::STAMP_OLDER, Check(HOST, "Release/Latest", 1800000400, &llSeen));
    EXPECT_EQ(1800000500, llSeen);

    // Private as the history is.
    struct stat st;
    ASSERT_EQ(0, stat(StampsPath().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    ASSERT_EQ(0, stat((m_strDir + "/data/vantorix-reflash").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
}

TEST_F(CatalogueStamps, AFileThatCannotBeTrustedRefusesAndDamagedLinesAreDropped)
{
    ASSERT_TRUE(Accept("h", "Release/Latest", 1800000000)) << m_strCause;
    // Damaged lines (a crash of another program, an edit by hand) are
    // dropped; the good ones still hold.
    WriteFile(StampsPath(), ReadFile(StampsPath()) + "garbage\n12x\th\tDev/A\n\th\tDev/B\n" +
                                std::string(30, '9') + "\th\tDev/C\n1700000000\th\tDev/D");
    EXPECT_EQ(CCatalogueStamps::STAMP_OLDER, Check("h", "Release/Latest", 1799999999)) << m_strCause;
    EXPECT_EQ(CCatalogueStamps::STAMP_NEWER, Check("h", "Dev/A", 1));
    EXPECT_EQ(CCatalogueStamps::STAMP_OLDER, Check("h", "Dev/D", 1));

    // A link in the file's place (to a file the attacker controls) is refused.
    const std::string strOther = m_strDir + "/other.txt";
    WriteFile(strOther, "");
    std::filesystem::remove(StampsPath());
    ASSERT_EQ(0, symlink(strOther.c_str(), StampsPath().c_str()));
    EXPECT_EQ(CCatalogueStamps::STAMP_ERROR, Check("h", "Release/Latest", 1));
    EXPECT_NE(std::string::npos, m_strCause.find("cannot be used")) << m_strCause;
    EXPECT_FALSE(Accept("h", "Release/Latest", 1));
    std::filesystem::remove(StampsPath());

    // A file grown past any use is refused, not read.
    WriteFile(StampsPath(), std::string(CCatalogueStamps::MAX_BYTES + 1, '\n'));
    chmod(StampsPath().c_str(), 0600);
    EXPECT_EQ(CCatalogueStamps::STAMP_ERROR, Check("h", "Release/Latest", 1));
    EXPECT_NE(std::string::npos, m_strCause.find("larger than")) << m_strCause;
    std::filesystem::remove(StampsPath());

    if (geteuid() == 0)
    {
        // A file of another user's.
        ASSERT_TRUE(Accept("h", "Release/Latest", 1800000000));
        ASSERT_EQ(0, chown(StampsPath().c_str(), 65534, 65534));
        EXPECT_EQ(CCatalogueStamps::STAMP_ERROR, Check("h", "Release/Latest", 1800000001));
        EXPECT_NE(std::string::npos, m_strCause.find("another user")) << m_strCause;
    }
}

// The maker's signatures end to end: a firmware tree signed by Debian's
// minisign on a real FTP server, and every way the server can offer
// something the maker did not sign, refused before any of it is used.
#include "ServerRun.h"
#include "FtpServerFixture.h"
#include "MinisignTool.h"

#include "history/CCatalogueStamps.h"
#include "records/UnitVersions.h"
#include "server/CFirmwareServer.h"
#include "server/CMinisignKey.h"
#include "server/ServerErrors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Indexed by module number: 0 is the Handset, 1 the LSS Module, 2 the Sensor Module. The tests
// pass the same index to DownloadFirmware, GetImage and GetDownload, so the order here must not
// change alone.
const char* const FILES[3] = {"VR_4.20.hex", "LSS_2.10.hex", "SB_1.05.hex"};

// Uses EXPECT, not ASSERT, because ASSERT needs a function that returns void. A line that does not
// parse therefore fails the test, but the caller still gets a key object and runs on.
CMinisignKey Key(const std::string& strLine)
{
    CMinisignKey key;
    std::string strWhy;
    EXPECT_TRUE(key.Parse(strLine, &strWhy)) << strWhy;
    return key;
}

// Makes two keys, signs a tree with the first and serves it over FTP. The servers a test
// configures share m_stamps and m_strLog, so what one server accepted is known to the next, and
// their log lines land in one string. Googletest builds a new fixture for each test, so nothing of
// this carries over between tests.
class SignedServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // MakeKey returns the public key line that Key() parses; the secret half is maker.key in
        // the tool's directory. It has to exist before BuildTree, which is told to sign with it.
        m_strKey = m_tool.MakeKey("maker");
        ASSERT_FALSE(m_strKey.empty());
        // This key is not given to any server. It signs the tree in the case of an unknown key.
        ASSERT_FALSE(m_tool.MakeKey("other").empty());
        ASSERT_TRUE(m_ftp.BuildTree("--sign " + m_tool.Dir() + "/maker.key"));
        ASSERT_TRUE(m_ftp.Start());
        m_stamps.SetPath(m_tool.Dir() + "/data/vantorix-reflash/catalogues.txt");
        Configure(m_server, true, {Key(m_strKey)});
    }

    // Sets the connection, the keys, the catalogue record and the log of one server. bRequired and
    // aKeys are separate on purpose: true with an empty list means that a check is demanded
    // although no key can pass it. The callbacks capture this, so a server configured here must
    // not call them once the fixture is gone.
    void Configure(CFirmwareServer& server, bool bRequired, const std::vector<CMinisignKey>& aKeys)
    {
        m_ftp.Configure(server);
        server.SetSignatureKeys(bRequired, aKeys);
        server.SetCatalogueStamps(
            [this](const std::string& strHost, const std::string& strFolder, long long llTime, long long* pllSeen,
                   std::string* pstrCause) { return m_stamps.Check(strHost, strFolder, llTime, pllSeen, pstrCause); },
            [this](const std::string& strHost, const std::string& strFolder, long long llTime, std::string* pstrCause) {
                return m_stamps.Accept(strHost, strFolder, llTime, pstrCause);
            });
        // Lines are joined as they come, and the tests search them with find. A test clears
        // m_strLog before a step whose own lines it wants to see.
        server.SetNoticeSink([this](const std::string& strLine) { m_strLog += strLine; });
    }

    std::string LatestDir() const { return m_ftp.FirmwareDirectory() + "/Release/Latest"; }

    // The catalogue check of the old unit in Release/Latest; true when it succeeded.
    bool Check(CFirmwareServer& server, bool* pbFlags = nullptr)
    {
        // Latest has to be entry 0 of the list because the check below passes 0 as the directory.
        // A failed listing returns false just as a refusal does, so a test that expects false must
        // look at GetError as well.
        if (!ReadVersionDirs(server) || server.FindVersionDir(true, "Latest") != 0)
            return false;
        const UnitVersions unit = OldUnit();
        std::string strChanges, strMessage;
        bool abFlags[3] = {false, false, false};
        const bool bOk = CheckForUpdates(server, true, 0, &unit, 0, strChanges, strMessage, &abFlags[0],
                                         &abFlags[1], &abFlags[2]);
        // The flags are copied on failure too, and pbFlags needs room for three.
        if (pbFlags)
            std::copy(abFlags, abFlags + 3, pbFlags);
        return bOk;
    }

    // Signs files in Release/Latest again, so that the new .minisig replaces the one from
    // BuildTree. A comment given here becomes the trusted comment, which carries the signing time
    // and the file name. Paths and comment stand in single quotes for the shell and must not
    // contain one; -m comes last because the file names follow it.
    void Resign(const std::string& strKey, const std::vector<std::string>& astrFiles, const std::string& strComment = "")
    {
        std::string strCommand = "cd '" + LatestDir() + "' && minisign -S -s '" + m_tool.Dir() + "/" + strKey + ".key'" +
                                 (strComment.empty() ? "" : " -t '" + strComment + "'") + " -m";
        for (const std::string& strFile : astrFiles)
            strCommand += " " + strFile;
        // A failed ASSERT leaves only this helper, not the test that called it, though the test is
        // still marked as failed.
        ASSERT_EQ(0, std::system((strCommand + " > /dev/null 2>&1").c_str())) << strCommand;
    }

    CMinisignTool m_tool;
    CFtpServerFixture m_ftp;
    CFirmwareServer m_server;
    CCatalogueStamps m_stamps;
    std::string m_strKey;
    std::string m_strLog;
};
}

TEST_F(SignedServer, ASignedTreeIsUsedAndEveryFileNamesItsKey)
{
    bool abFlags[3] = {false, false, false};
    ASSERT_TRUE(Check(m_server, abFlags)) << m_server.GetErrorText();
    EXPECT_TRUE(abFlags[0] && abFlags[1] && abFlags[2]);
    const std::string strKeyId = Key(m_strKey).GetKeyIdText();
    EXPECT_NE(std::string::npos,
              m_strLog.find("Signature check: Versions.txt in Release/Latest signed by the maker (key " + strKeyId + ")"))
        << m_strLog;
    for (int iModule = 0; iModule < 3; ++iModule)
    {
        SCOPED_TRACE(FILES[iModule]);
        ASSERT_TRUE(DownloadFirmware(m_server, true, iModule, 0)) << m_server.GetErrorText();
        // The held image is compared with the file on disk, size first, because memcmp reads
        // strFile.size() bytes from the image.
        const std::string strFile = CFtpServerFixture::ReadFile(LatestDir() + "/" + FILES[iModule]);
        ASSERT_EQ(static_cast<int>(strFile.size()), m_server.GetDownload(iModule).m_iLoadedSize);
        EXPECT_EQ(0, std::memcmp(strFile.data(), m_server.GetImage(iModule), strFile.size()));
        EXPECT_NE(std::string::npos, m_strLog.find("Signature check: " + std::string(FILES[iModule]) +
                                                   " in Release/Latest signed by the maker (key " + strKeyId + ")"))
            << m_strLog;
    }
    // Fetched as it lies on the server: the catalogue in the image type too
    // (an ASCII transfer may change its line ends, and with them the bytes signed).
    std::string strLastType;
    // Without this flag the loop would pass without comparing a type if the log of commands held
    // no fetch of the catalogue.
    bool bCatalogueFetched = false;
    // An FTP transfer type stays in force until the next TYPE, so the last one seen before the
    // RETR is the one that counts. The fetch of Versions.txt.minisig begins with the same text and
    // is left out by its ending.
    for (const std::string& strCommand : m_ftp.Commands())
    {
        if (strCommand.find("TYPE ") != std::string::npos)
            strLastType = strCommand.substr(strCommand.find("TYPE "));
        if (strCommand.find("RETR Versions.txt") != std::string::npos &&
            strCommand.find(".minisig") == std::string::npos)
        {
            bCatalogueFetched = true;
            EXPECT_EQ("TYPE I", strLastType);
        }
    }
    EXPECT_TRUE(bCatalogueFetched);
    EXPECT_EQ(std::string::npos, m_strLog.find("not checked"));
}

// Each case takes a freshly signed tree, makes one change and runs a new server against it. A
// refused catalogue must leave no file names behind, a refused file no image.
TEST_F(SignedServer, WhatTheMakerDidNotSignIsRefusedAndNeverHeld)
{
    struct Case
    {
        const char* pName;
        std::function<void()> change;  // what the server offers instead
        int iModule;                   // -1: the catalogue is refused
        const char* pRefusal;          // in the red line, after "(" + file + ": "
        const char* pLog;              // in the Log page's line
    };
    // The lambdas in the table hold this by reference, so it is declared before them and must live
    // until the loop ends.
    const std::string strDir = LatestDir();
    const Case aCases[] = {
        {"Handset file changed by one byte",
         [&] {
             // A '0' becomes '1' and any other character becomes '0', so the byte differs in
             // either case while the length stays the same.
             std::string strFile = CFtpServerFixture::ReadFile(strDir + "/VR_4.20.hex");
             strFile[20] = strFile[20] == '0' ? '1' : '0';
             CFtpServerFixture::WriteFile(strDir + "/VR_4.20.hex", strFile);
         },
         0, "signature does not match", "does not match the file's content"},
        {"LSS Module file and its signature served as the Handset's",
         [&] {
             // File and signature are copied together, so the signature fits the bytes. What gives
             // the swap away is the file name the maker signed along with them.
             fs::copy_file(strDir + "/LSS_2.10.hex", strDir + "/VR_4.20.hex", fs::copy_options::overwrite_existing);
             fs::copy_file(strDir + "/LSS_2.10.hex.minisig", strDir + "/VR_4.20.hex.minisig",
                           fs::copy_options::overwrite_existing);
         },
         0, "signature is for another file", "signed it as LSS_2.10.hex, not as VR_4.20.hex"},
        {"no signature beside the Sensor Module file", [&] { fs::remove(strDir + "/SB_1.05.hex.minisig"); }, 2,
         "no signature on the server", "no SB_1.05.hex.minisig"},
        {"a signature file of binary junk",
         [&] { CFtpServerFixture::WriteFile(strDir + "/LSS_2.10.hex.minisig", std::string("\x00\xff\x13junk", 7)); }, 1,
         "signature file is damaged", "not text"},
        {"no signature beside the catalogue", [&] { fs::remove(strDir + "/Versions.txt.minisig"); }, -1,
         "no signature on the server", "no Versions.txt.minisig"},
        {"catalogue changed after signing",
         [&] {
             // One more line end is enough: the signature covers the bytes, not what the catalogue
             // means.
             CFtpServerFixture::WriteFile(strDir + "/Versions.txt",
                                          CFtpServerFixture::ReadFile(strDir + "/Versions.txt") + "\n");
         },
         -1, "signature does not match", "does not match"},
        {"catalogue cut short",
         [&] {
             const std::string strText = CFtpServerFixture::ReadFile(strDir + "/Versions.txt");
             CFtpServerFixture::WriteFile(strDir + "/Versions.txt", strText.substr(0, strText.size() - 30));
         },
         -1, "signature does not match", "does not match"},
        {"tree signed with a key that is not configured",
         [&] { Resign("other", {"Versions.txt", "VR_4.20.hex", "LSS_2.10.hex", "SB_1.05.hex"}); }, -1,
         "signed with an unknown key", "not a PublicKey in the settings"},
        {"a signature file of 10 MB",
         [&] {
             // The file still begins with the genuine signature, but 10,485,760 line ends follow
             // it, far beyond the 12288 bytes named in the log line.
             CFtpServerFixture::WriteFile(strDir + "/Versions.txt.minisig",
                                          CFtpServerFixture::ReadFile(strDir + "/Versions.txt.minisig") +
                                              std::string(10 * 1024 * 1024, '\n'));
         },
         -1, "signature file is damaged", "is larger than 12288 bytes"},
    };
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.pName);
        // Undoes the change of the case before. The FTP server started in SetUp keeps running and
        // offers the new tree.
        ASSERT_TRUE(m_ftp.BuildTree("--sign " + m_tool.Dir() + "/maker.key"));
        c.change();
        CFirmwareServer server;
        Configure(server, true, {Key(m_strKey)});
        m_strLog.clear();
        // Taken after the tree is built, so the limit of five seconds covers just the catalogue
        // check and the download.
        const auto start = std::chrono::steady_clock::now();
        const bool bChecked = Check(server);
        const std::string strName = c.iModule < 0 ? "Versions.txt" : FILES[c.iModule];
        if (c.iModule < 0)
        {
            EXPECT_FALSE(bChecked);
            // Nothing of the catalogue is used: no file to fetch for any module.
            for (int iModule = 0; iModule < 3; ++iModule)
                EXPECT_TRUE(server.GetUpdateFile(iModule).empty());
        }
        else
        {
            // The change touched a module's file alone, so the catalogue must still pass; the
            // refusal has to come from the download.
            ASSERT_TRUE(bChecked) << server.GetErrorText();
            EXPECT_FALSE(DownloadFirmware(server, true, c.iModule, 0));
            // Three ways to reach the data are tried: the image pointer, the loaded size, and
            // reading line by line.
            EXPECT_EQ(nullptr, server.GetImage(c.iModule));
            EXPECT_EQ(-1, server.GetDownload(c.iModule).m_iLoadedSize);
            server.SelectImageFile(c.iModule);
            EXPECT_EQ("", server.ReadImageLine());
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(ServerErrors::SIGNATURE, server.GetError());
        // The whole text is compared. For the Sensor Module case the bracket reads "SB_1.05.hex:
        // no signature on the server".
        EXPECT_EQ("The firmware on the server is not signed by the maker (" + strName + ": " + c.pRefusal +
                      "). Nothing was written. Tell your dealer.",
                  server.GetErrorText());
        EXPECT_NE(std::string::npos, m_strLog.find("Signature check: " + strName + " in Release/Latest refused"))
            << m_strLog;
        EXPECT_NE(std::string::npos, m_strLog.find(c.pLog)) << m_strLog;
        EXPECT_FALSE(server.IsBusy());
    }
}

TEST_F(SignedServer, AnOlderCatalogueThanOneAcceptedIsRefused)
{
    // Accepting the catalogue stores its signing time in m_stamps, which the checks below are
    // measured against.
    ASSERT_TRUE(Check(m_server)) << m_server.GetErrorText();
    // The maker's own signature, but of a time before the one accepted: the
    // server went back to a withdrawn release.
    Resign("maker", {"Versions.txt"}, "timestamp:1700000000\tfile:Versions.txt\thashed");
    m_strLog.clear();
    EXPECT_FALSE(Check(m_server));
    EXPECT_EQ(ServerErrors::CATALOGUE_OLDER, m_server.GetError());
    EXPECT_EQ(0u, m_server.GetErrorText().find("The server offers an older catalogue than this PC has already seen "
                                               "(Release/Latest signed 2023-11-14 22:13:20 UTC"))
        << m_server.GetErrorText();
    EXPECT_NE(std::string::npos, m_server.GetErrorText().find("Nothing was written. Tell your dealer."));
    EXPECT_NE(std::string::npos, m_strLog.find("Signature check: Versions.txt in Release/Latest refused: signed "
                                               "2023-11-14 22:13:20 UTC, older than the catalogue this PC accepted"))
        << m_strLog;
    // Another run of the tool remembers it too; the maker's next catalogue is taken.
    CFirmwareServer later;
    // A new server object that shares m_stamps. That it refuses too shows the refused catalogue
    // did not lower the remembered time.
    Configure(later, true, {Key(m_strKey)});
    EXPECT_FALSE(Check(later));
    EXPECT_EQ(ServerErrors::CATALOGUE_OLDER, later.GetError());
    // This time lies in the year 2096, so it is later than the one accepted. It is also above
    // 2147483647, so it does not fit a signed 32-bit number.
    Resign("maker", {"Versions.txt"}, "timestamp:4000000000\tfile:Versions.txt\thashed");
    CFirmwareServer newer;
    Configure(newer, true, {Key(m_strKey)});
    EXPECT_TRUE(Check(newer)) << newer.GetErrorText();
}

TEST_F(SignedServer, WithoutAKeyNothingIsCheckedAndTheLogSaysSoOnce)
{
    // With these two signatures gone, a check would refuse both the catalogue and the Handset
    // file; success shows that none took place.
    fs::remove(LatestDir() + "/Versions.txt.minisig");
    fs::remove(LatestDir() + "/VR_4.20.hex.minisig");
    CFirmwareServer server;
    Configure(server, false, {});
    ASSERT_TRUE(Check(server)) << server.GetErrorText();
    EXPECT_TRUE(DownloadFirmware(server, true, 0, 0)) << server.GetErrorText();
    EXPECT_EQ(std::string::npos, m_strLog.find("Signature check")) << m_strLog;
    // Taking the notice empties it, so the second call returns nothing. m_server, which has a key,
    // has no notice to give.
    EXPECT_EQ("Firmware signatures are not checked: no PublicKey in the settings.\n", server.TakeUncheckedNotice());
    EXPECT_EQ("", server.TakeUncheckedNotice());
    EXPECT_EQ("", m_server.TakeUncheckedNotice());

    // A key given but not usable does not switch the check off.
    CFirmwareServer broken;
    // The catalogue's signature is still missing from above, so that is the cause reported here,
    // not the missing key.
    Configure(broken, true, {});
    m_strLog.clear();
    EXPECT_FALSE(Check(broken));
    EXPECT_EQ(ServerErrors::SIGNATURE, broken.GetError());
    EXPECT_NE(std::string::npos, broken.GetErrorText().find("no signature on the server")) << broken.GetErrorText();
    // Puts the signatures back, so the refusal that follows can come only from the empty list of
    // keys.
    ASSERT_TRUE(m_ftp.BuildTree("--sign " + m_tool.Dir() + "/maker.key"));
    CFirmwareServer signedTree;
    Configure(signedTree, true, {});
    EXPECT_FALSE(Check(signedTree));
    EXPECT_EQ(ServerErrors::SIGNATURE, signedTree.GetError());
    EXPECT_NE(std::string::npos, signedTree.GetErrorText().find("no usable PublicKey in the settings"))
        << signedTree.GetErrorText();
}

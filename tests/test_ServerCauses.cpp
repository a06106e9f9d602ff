// The causes the server part gives for what a server (or someone on the
// path) answers: each names what happened, and none advises something
// unsafe (a weaker Tls, a chmod of a system folder).
#include "ServerRun.h"
#include "FtpServerFixture.h"

#include "app/CSettings.h"
#include "records/UnitVersions.h"
#include "server/CFirmwareServer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Folders, the catalogue, then the Sensor Module's file; the download's result.
bool CheckAndDownload(CFirmwareServer& server)
{
    if (!ReadVersionDirs(server))
        return false;
    const int iDir = server.FindVersionDir(true, "Latest");
    const UnitVersions unit = OldUnit();
    std::string strChanges, strMessage;
    bool bHandset = false, bLss = false, bSensor = false;
    if (iDir < 0 || !CheckForUpdates(server, true, static_cast<unsigned short>(iDir), &unit, 0, strChanges, strMessage,
                                     &bHandset, &bLss, &bSensor))
        return false;
    return DownloadFirmware(server, true, MODULE_SENSOR, static_cast<unsigned short>(iDir));
}
}

TEST(ServerCauses, SizeRepliesAreNamedAsWhatTheyAre)
{
    struct Case
    {
        const char* pcReply;  // FILE=TEXT
        int iCode;
        const char* pcCause;
    };
    const Case aCases[] = {
        {"SB_1.05.hex=-5", 18, "the server gave an impossible size: -5"},
        {"SB_1.05.hex=99999999999", 18, "the server gave an impossible size: 99999999999 (more than the 16777216 bytes"},
        {"SB_1.05.hex=12x", 18, "the server gave an impossible size: 12x"},
        {"Versions.txt=-5", 14, "the server gave an impossible size: -5"},
        {"Versions.txt=4194305", 14, "the server gave an impossible size: 4194305 (more than the 4194304 bytes"},
    };
    CFtpServerFixture ftp;
    ASSERT_TRUE(ftp.BuildTree());
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.pcReply);
        ASSERT_TRUE(ftp.Start({"--size-reply", c.pcReply}));
        CFirmwareServer server;
        ftp.Configure(server);
        server.SetTls(CFtpTransfer::TLS_OFF);
        EXPECT_FALSE(CheckAndDownload(server));
        EXPECT_EQ(c.iCode, server.GetError());
        EXPECT_NE(std::string::npos, server.GetErrorText().find(c.pcCause)) << server.GetErrorText();
        EXPECT_EQ(std::string::npos, server.GetErrorText().find("malformed")) << server.GetErrorText();
        EXPECT_EQ(nullptr, server.GetImage(MODULE_SENSOR));
    }
}

// A settings file in /tmp, or in a folder of root's that others may change:
// the fix moves the file, it never opens or closes a system folder.
TEST(ServerCauses, NoChmodOfASystemFolder)
{
    const CSettings::Facts file = {true, false, 1000, 0600};
    struct Case
    {
        const char* pcFolder;
        CSettings::Facts folder;
        const char* pcFix;
    };
    const Case aCases[] = {
        {"/tmp", {false, true, 0, 01777}, "Fix: move the file to a folder of your own, e.g. ~/.config/vantorix-reflash"},
        {"/var/tmp", {false, true, 0, 01777}, "Fix: move the file to a folder of your own"},
        {"/srv/shared", {false, true, 0, 0777}, "Fix: move the file to a folder of your own"},
        {"/home/op/open", {false, true, 1000, 0777}, "Fix: chmod 700 /home/op/open"},
    };
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.pcFolder);
        std::string strCause;
        EXPECT_EQ(CSettings::TRUST_NONE,
                  CSettings::Judge(std::string(c.pcFolder) + "/settings.ini", file, c.pcFolder, c.folder, 1000, &strCause));
        EXPECT_NE(std::string::npos, strCause.find(c.pcFix)) << strCause;
        if (c.folder.uOwner != 1000)
        {
            EXPECT_EQ(std::string::npos, strCause.find("chmod")) << strCause;
        }
    }
}

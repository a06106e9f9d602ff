// Someone on the network path between the tool and the server: a relay on
// loopback (scripts/ftp_relay.py) that answers AUTH TLS itself, swaps the
// bytes of clear data connections or cuts them, and records what the tool
// sends. No password crosses in clear where TLS was due, no byte of the
// relay's choice is taken, and the cause is the operator's to read.
#include "ServerRun.h"
#include "FtpServerFixture.h"
#include "CRecordingView.h"

#include "records/UnitVersions.h"
#include "server/CFirmwareServer.h"
#include "server/CFtpTransfer.h"
#include "server/CTlsHostMemory.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace
{
const char* const PLAIN_LINE = "The server offers no encryption: the passwords crossed the network in clear.";

class TlsDowngrade : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.BuildTree());
        ASSERT_TRUE(m_server.MakeCertificates());
        fs::create_directories(MemoryFolder());
        chmod(MemoryFolder().c_str(), 0700);
    }

    // The TLS server behind a relay with the given modes; the relay records
    // what the tool sends.
    bool StartBehindRelay(const std::vector<std::string>& astrModes, std::vector<std::string> astrServer = {})
    {
        if (astrServer.empty())
            astrServer = m_server.TlsOptions();
        for (const std::string& strMode : astrModes)
            astrServer.insert(astrServer.end(), {"--relay", strMode});
        astrServer.insert(astrServer.end(), {"--relay", "record=" + RecordPath()});
        std::error_code error;
        fs::remove(RecordPath(), error);
        return m_server.Start(astrServer);
    }
    std::string RecordPath() const { return m_server.Root() + "/relay-record"; }
    std::string Recorded() const { return CFtpServerFixture::ReadFile(RecordPath()); }
    std::string MemoryFolder() const { return m_server.Root() + "/data"; }
    std::string MemoryPath() const { return MemoryFolder() + "/tls-hosts.txt"; }
    void RememberLoopback() const
    {
        CFtpServerFixture::WriteFile(MemoryPath(), "127.0.0.1\n");
        chmod(MemoryPath().c_str(), 0600);
    }
    bool NoLoginSent() const
    {
        const std::string strWire = Recorded();
        return strWire.find("USER") == std::string::npos && strWire.find("PASS") == std::string::npos &&
               strWire.find(m_server.FirmwarePassword()) == std::string::npos;
    }

    CFtpServerFixture m_server;
};

// One transfer on libcurl's own easy loop, for the rule of a single
// connection as the server part hands it over.
bool RunTransfer(CFtpTransfer& transfer)
{
    return transfer.Finish(curl_easy_perform(transfer.Handle()));
}
}

// A "no" to AUTH TLS ("500", or a "200 OK" that starts nothing) from the
// path, for a host that has spoken TLS with this PC before or with a CA file
// set: refused before USER, the cause says why and names no weaker setting.
TEST_F(TlsDowngrade, AHostThatMustUseTlsGetsNoLoginInClear)
{
    for (const char* pcCode : {"500", "200"})
    {
        for (bool bCaFile : {false, true})
        {
            SCOPED_TRACE(std::string(pcCode) + (bCaFile ? " CaFile" : " remembered host"));
            ASSERT_TRUE(StartBehindRelay({std::string("auth=") + pcCode}));
            m_server.ClearCommands();
            CFirmwareServer server;
            m_server.Configure(server);
            if (bCaFile)
            {
                server.SetTrustedCa(m_server.CaPem());
            }
            else
            {
                RememberLoopback();
                ASSERT_EQ("", server.UseTlsHostMemory(MemoryPath()));
            }
            EXPECT_FALSE(ReadVersionDirs(server));
            EXPECT_EQ(10, server.GetError());
            const std::string strCause = server.GetErrorText();
            EXPECT_NE(std::string::npos, strCause.find("offers no encryption")) << strCause;
            EXPECT_NE(std::string::npos, strCause.find(bCaFile ? "CaFile" : "has spoken TLS with this PC before"))
                << strCause;
            EXPECT_NE(std::string::npos, strCause.find(std::string("AUTH TLS answered: ") + pcCode)) << strCause;
            EXPECT_EQ(std::string::npos, strCause.find("Tls=auto")) << strCause;
            EXPECT_EQ(std::string::npos, strCause.find("Tls=off")) << strCause;
            EXPECT_NE(std::string::npos, Recorded().find("AUTH TLS"));
            EXPECT_TRUE(NoLoginSent()) << Recorded();
            EXPECT_TRUE(m_server.Commands().empty());
        }
    }
}

// A host this PC has never seen with TLS, Tls=auto and no CA file: today's
// plain servers still work, and the red line says the passwords went in
// clear (the relay did see them: the recording is real).
TEST_F(TlsDowngrade, AnUnknownHostUnderAutoGoesOnInClearAndSaysSo)
{
    for (const char* pcCode : {"500", "200"})
    {
        SCOPED_TRACE(pcCode);
        ASSERT_TRUE(StartBehindRelay({std::string("auth=") + pcCode}));
        CFirmwareServer server;
        m_server.Configure(server);
        ASSERT_EQ("", server.UseTlsHostMemory(MemoryPath()));
        CRecordingView view;
        server.SetNoticeSink([&view](const std::string& strLine) { view.SetStandingCause(strLine); });
        ASSERT_TRUE(ReadVersionDirs(server)) << server.GetErrorText();
        ASSERT_TRUE(ReadVersionDirs(server)) << server.GetErrorText();
        EXPECT_NE(std::string::npos, Recorded().find("PASS " + m_server.FirmwarePassword()));
        EXPECT_FALSE(server.GetTlsHostMemory().Knows("127.0.0.1"));
        // On the red line, and there it stays when a step clears its cause.
        EXPECT_EQ(PLAIN_LINE, view.GetDetail());
        view.ShowCause("Server: something else");
        view.ClearCause();
        EXPECT_EQ(PLAIN_LINE, view.GetDetail());
        EXPECT_EQ(std::string("Cause: ") + PLAIN_LINE + "\nCause: Server: something else\n", view.GetLog());
    }
}

// A login over TLS makes the host one that must use TLS: the file keeps it,
// and a later run without the CA file, behind a relay that says no to AUTH
// TLS, sends no password.
TEST_F(TlsDowngrade, ALoginOverTlsIsRememberedForTheNextRun)
{
    ASSERT_TRUE(m_server.Start(m_server.TlsOptions()));
    {
        CFirmwareServer server;
        m_server.Configure(server);
        server.SetTrustedCa(m_server.CaPem());
        ASSERT_EQ("", server.UseTlsHostMemory(MemoryPath()));
        ASSERT_TRUE(ReadVersionDirs(server)) << server.GetErrorText();
    }
    EXPECT_EQ("127.0.0.1\n", CFtpServerFixture::ReadFile(MemoryPath()));
    struct stat status = {};
    ASSERT_EQ(0, stat(MemoryPath().c_str(), &status));
    EXPECT_EQ(0600u, status.st_mode & 0777u);

    ASSERT_TRUE(StartBehindRelay({"auth=500"}));
    CFirmwareServer later;
    m_server.Configure(later);
    ASSERT_EQ("", later.UseTlsHostMemory(MemoryPath()));
    EXPECT_FALSE(ReadVersionDirs(later));
    EXPECT_NE(std::string::npos, later.GetErrorText().find("has spoken TLS with this PC before")) << later.GetErrorText();
    EXPECT_TRUE(NoLoginSent()) << Recorded();
}

// A list another user could change is not believed: every host then needs
// TLS, so nobody can take a host off it.
TEST_F(TlsDowngrade, AListOthersMayChangeRequiresTlsEverywhere)
{
    RememberLoopback();
    chmod(MemoryPath().c_str(), 0666);
    CTlsHostMemory memory;
    EXPECT_FALSE(memory.Load(MemoryPath()));
    EXPECT_NE(std::string::npos, memory.GetProblem().find("can be changed by other users")) << memory.GetProblem();
    EXPECT_TRUE(memory.Knows("ftp.example.com"));
    fs::remove(MemoryPath());
    fs::create_symlink("/etc/hostname", MemoryPath());
    EXPECT_FALSE(memory.Load(MemoryPath()));
    EXPECT_TRUE(memory.Knows("ftp.example.com"));
    fs::remove(MemoryPath());
    EXPECT_TRUE(memory.Load(MemoryPath()));
    EXPECT_FALSE(memory.Knows("ftp.example.com"));
    EXPECT_EQ("[::1]", CTlsHostMemory::Key("[::1]:2121"));
    EXPECT_EQ("ftp.example.com", CTlsHostMemory::Key("FTP.Example.com:21"));
}

// A server that takes AUTH TLS and refuses PROT P, with a relay that swaps
// every byte of a clear data connection: nothing is fetched or stored over
// a clear data connection, whether TLS is required (a CA file) or, on the
// connection itself, only tried (a host this PC has not seen, whose
// certificate the system trusts).
TEST_F(TlsDowngrade, ARefusedProtPTakesNoClearData)
{
    std::vector<std::string> astrServer = m_server.TlsOptions();
    astrServer.insert(astrServer.end(), {"--refuse", "PROT"});
    ASSERT_TRUE(StartBehindRelay({"swap"}, astrServer));

    CFirmwareServer server;
    m_server.Configure(server);
    server.SetTrustedCa(m_server.CaPem());
    EXPECT_FALSE(ReadVersionDirs(server));
    EXPECT_NE(std::string::npos, server.GetErrorText().find("refused it for the data")) << server.GetErrorText();

    for (CFtpTransfer::Kind kind : {CFtpTransfer::KIND_DOWNLOAD, CFtpTransfer::KIND_UPLOAD})
    {
        SCOPED_TRACE(kind);
        FtpEndpoint endpoint;
        endpoint.m_strHost = m_server.HostPort();
        endpoint.m_strUser = kind == CFtpTransfer::KIND_UPLOAD ? m_server.LogUser() : "firmware";
        endpoint.m_strPassword = kind == CFtpTransfer::KIND_UPLOAD ? m_server.LogPassword() : m_server.FirmwarePassword();
        endpoint.m_iTls = CFtpTransfer::TLS_AUTO;
        endpoint.m_strCaPem = m_server.CaPem();
        endpoint.m_iWaitSeconds = 10;
        CFtpTransfer transfer;
        const bool bUpload = kind == CFtpTransfer::KIND_UPLOAD;
        ASSERT_TRUE(transfer.Setup(endpoint,
                                   bUpload ? std::vector<std::string>{"usr", "log"}
                                           : std::vector<std::string>{"firmware", "Release", "Latest"},
                                   bUpload ? "Log_1.txt" : "Versions.txt", kind, false, 1 << 20, "a log\n"));
        EXPECT_FALSE(RunTransfer(transfer));
        EXPECT_TRUE(transfer.IsTls());
        EXPECT_TRUE(transfer.WasProtRefused());
        EXPECT_TRUE(transfer.GetData().empty()) << transfer.GetData().substr(0, 40);
        EXPECT_NE(std::string::npos, transfer.GetCause().find("refused it for the data (502")) << transfer.GetCause();
    }
    EXPECT_TRUE(fs::is_empty(m_server.LogDirectory()));
    EXPECT_EQ(std::string::npos, Recorded().find(m_server.LogPassword()));
}

namespace
{
struct Verdict
{
    bool bDone = false;
    std::string strMessage;
    bool abFlags[3] = {false, false, false};
};

Verdict Check(CFirmwareServer& server)
{
    Verdict verdict;
    if (!ReadVersionDirs(server))
        return verdict;
    const int iDir = server.FindVersionDir(true, "Latest");
    const UnitVersions unit = CurrentUnit();
    std::string strChanges;
    verdict.bDone = iDir >= 0 && CheckForUpdates(server, true, static_cast<unsigned short>(iDir), &unit, 0, strChanges,
                                                 verdict.strMessage, &verdict.abFlags[0], &verdict.abFlags[1],
                                                 &verdict.abFlags[2]);
    return verdict;
}
}

// The catalogue's data connection closed early by the path, with no TLS
// close_notify: in clear at the middle and right before "#FlashVersion",
// over TLS (sent in small records, so a cut falls between records as well
// as inside one) at every eighth of its bytes. Each is a failure with its
// cause, never a shorter catalogue with another verdict.
TEST_F(TlsDowngrade, ACatalogueCutShortIsNeverTakenWhole)
{
    // The three listings of the folders come first.
    const std::string CATALOGUE_CONNECTION = ":4";
    const std::string strPath = m_server.FirmwareDirectory() + "/Release/Latest/Versions.txt";
    const std::string strWhole = CFtpServerFixture::ReadFile(strPath) + "#FlashVersion\n4.17\n";
    CFtpServerFixture::WriteFile(strPath, strWhole);
    {
        // The whole catalogue asks for newer software; without its last
        // lines the unit would be "up to date".
        ASSERT_TRUE(m_server.Start());
        CFirmwareServer server;
        m_server.Configure(server);
        server.SetTls(CFtpTransfer::TLS_OFF);
        const Verdict whole = Check(server);
        ASSERT_TRUE(whole.bDone) << server.GetErrorText();
        ASSERT_NE(std::string::npos, whole.strMessage.find("software is required")) << whole.strMessage;
    }
    auto expectCut = [this](CFirmwareServer& server) {
        const Verdict cut = Check(server);
        EXPECT_FALSE(cut.bDone);
        EXPECT_EQ(14, server.GetError()) << server.GetErrorText();
        EXPECT_NE(std::string::npos, server.GetErrorText().find("\"Versions.txt\" in \"Release/Latest\""))
            << server.GetErrorText();
        EXPECT_TRUE(cut.strMessage.empty());
        EXPECT_FALSE(cut.abFlags[0] || cut.abFlags[1] || cut.abFlags[2]);
    };
    for (size_t uCut : {strWhole.size() / 2, strWhole.find("#FlashVersion")})
    {
        SCOPED_TRACE("clear, cut at " + std::to_string(uCut));
        ASSERT_TRUE(StartBehindRelay({"cut=" + std::to_string(uCut) + CATALOGUE_CONNECTION}, {"--send-chunk", "64"}));
        CFirmwareServer server;
        m_server.Configure(server);
        server.SetTls(CFtpTransfer::TLS_OFF);
        expectCut(server);
        // libcurl knows the size it asked for; the count is checked as well.
        EXPECT_NE(std::string::npos, server.GetErrorText().find("the transfer ended after " + std::to_string(uCut) +
                                                                 " bytes"))
            << server.GetErrorText();
    }
    {
        // A server that tells the size once and then no more: libcurl
        // downloads without a size and takes the early end as the end; the
        // size told first still decides.
        const size_t uCut = strWhole.find("#FlashVersion");
        SCOPED_TRACE("clear, size told once, cut at " + std::to_string(uCut));
        ASSERT_TRUE(StartBehindRelay({"cut=" + std::to_string(uCut) + CATALOGUE_CONNECTION}, {"--size-once"}));
        CFirmwareServer server;
        m_server.Configure(server);
        server.SetTls(CFtpTransfer::TLS_OFF);
        expectCut(server);
        EXPECT_NE(std::string::npos, server.GetErrorText().find(std::to_string(uCut) + " of " +
                                                                 std::to_string(strWhole.size()) + " bytes arrived"))
            << server.GetErrorText();
    }

    // Over TLS: the bytes the catalogue's data connection carries whole.
    std::vector<std::string> astrTls = m_server.TlsOptions();
    astrTls.insert(astrTls.end(), {"--send-chunk", "64"});
    const std::string strCounts = m_server.Root() + "/counts";
    ASSERT_TRUE(StartBehindRelay({"count=" + strCounts}, astrTls));
    {
        CFirmwareServer server;
        m_server.Configure(server);
        server.SetTrustedCa(m_server.CaPem());
        ASSERT_TRUE(Check(server).bDone) << server.GetErrorText();
    }
    std::istringstream counts(CFtpServerFixture::ReadFile(strCounts));
    long long llCount = 0, llLast = 0;
    for (int i = 0; i < 4 && counts >> llCount; ++i)
        llLast = llCount;
    ASSERT_GT(llLast, static_cast<long long>(strWhole.size()));
    for (int iEighth = 1; iEighth < 8; ++iEighth)
    {
        const long long llCut = llLast * iEighth / 8;
        SCOPED_TRACE("TLS, cut at " + std::to_string(llCut) + " of " + std::to_string(llLast));
        ASSERT_TRUE(StartBehindRelay({"cut=" + std::to_string(llCut) + CATALOGUE_CONNECTION}, astrTls));
        CFirmwareServer server;
        m_server.Configure(server);
        server.SetTrustedCa(m_server.CaPem());
        expectCut(server);
    }
}

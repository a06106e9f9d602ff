// The server part's transport against a real FTP server: TLS and its
// refusals, what crosses the wire, hostile and slow servers, Abort.
#include "ServerRun.h"
#include "FtpServerFixture.h"

#include "records/UnitVersions.h"
#include "server/CFirmwareServer.h"
#include "server/CFtpTransfer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace
{
double SecondsSince(const std::chrono::steady_clock::time_point& start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Advances the running operation as the step timer would, every 100 ms,
// until it ends; its result, and the longest time one Advance took.
int Drive(CFirmwareServer& server, double dLimitSeconds, double* pdLongestAdvance = nullptr)
{
    const auto start = std::chrono::steady_clock::now();
    double dLongest = 0;
    int iResult = CFirmwareServer::OP_PENDING;
    while (iResult == CFirmwareServer::OP_PENDING && SecondsSince(start) < dLimitSeconds)
    {
        const auto before = std::chrono::steady_clock::now();
        iResult = server.Advance();
        dLongest = std::max(dLongest, SecondsSince(before));
        if (iResult == CFirmwareServer::OP_PENDING)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (pdLongestAdvance)
        *pdLongestAdvance = dLongest;
    return iResult;
}

// A TCP relay on loopback between the tool and the server's control port
// that keeps every byte in both directions (the data connections go to the
// server directly: the tool reaches the control peer's address, the same).
class CRecordingRelay
{
public:
    explicit CRecordingRelay(int iServerPort)
        : m_iServerPort(iServerPort),
          m_bStop(false)
    {
        m_iListener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_iListener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(m_iListener, 8);
        socklen_t length = sizeof(address);
        getsockname(m_iListener, reinterpret_cast<sockaddr*>(&address), &length);
        m_iPort = ntohs(address.sin_port);
        m_thread = std::thread([this]() { Run(); });
    }
    ~CRecordingRelay()
    {
        m_bStop = true;
        m_thread.join();
        close(m_iListener);
    }
    int Port() const { return m_iPort; }
    std::string Recorded()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_strRecorded;
    }

private:
    void Run()
    {
        std::vector<std::pair<int, int>> aPairs;
        while (!m_bStop)
        {
            std::vector<pollfd> aPoll = {{m_iListener, POLLIN, 0}};
            for (const auto& pair : aPairs)
            {
                aPoll.push_back({pair.first, POLLIN, 0});
                aPoll.push_back({pair.second, POLLIN, 0});
            }
            if (poll(aPoll.data(), aPoll.size(), 50) <= 0)
                continue;
            if (aPoll[0].revents & POLLIN)
            {
                const int iClient = accept(m_iListener, nullptr, nullptr);
                const int iServer = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in address = {};
                address.sin_family = AF_INET;
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                address.sin_port = htons(static_cast<uint16_t>(m_iServerPort));
                if (connect(iServer, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
                    aPairs.emplace_back(iClient, iServer);
                else
                {
                    close(iClient);
                    close(iServer);
                }
                continue;
            }
            for (size_t i = 0; i < aPairs.size();)
            {
                bool bClosed = false;
                for (int iSide = 0; iSide < 2 && !bClosed; ++iSide)
                {
                    if (!(aPoll[1 + 2 * i + iSide].revents & (POLLIN | POLLHUP | POLLERR)))
                        continue;
                    const int iFrom = iSide == 0 ? aPairs[i].first : aPairs[i].second;
                    const int iTo = iSide == 0 ? aPairs[i].second : aPairs[i].first;
                    char acBuffer[4096];
                    const ssize_t iCount = read(iFrom, acBuffer, sizeof(acBuffer));
                    if (iCount <= 0)
                    {
                        bClosed = true;
                        break;
                    }
                    {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        m_strRecorded.append(acBuffer, static_cast<size_t>(iCount));
                    }
                    (void)!write(iTo, acBuffer, static_cast<size_t>(iCount));
                }
                if (bClosed)
                {
                    close(aPairs[i].first);
                    close(aPairs[i].second);
                    aPairs.erase(aPairs.begin() + static_cast<long>(i));
                    aPoll.erase(aPoll.begin() + static_cast<long>(1 + 2 * i), aPoll.begin() + static_cast<long>(3 + 2 * i));
                }
                else
                {
                    ++i;
                }
            }
        }
        for (const auto& pair : aPairs)
        {
            close(pair.first);
            close(pair.second);
        }
    }

    int m_iServerPort;
    int m_iListener;
    int m_iPort;
    std::atomic<bool> m_bStop;
    std::mutex m_mutex;
    std::string m_strRecorded;
    std::thread m_thread;
};

class ServerTransport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.BuildTree());
        ASSERT_TRUE(m_server.MakeCertificates());
    }

    // The whole round of a run: folders, catalogue, one download, the log.
    bool FullRound(CFirmwareServer& server)
    {
        if (!ReadVersionDirs(server))
            return false;
        const int iDir = server.FindVersionDir(true, "Latest");
        const UnitVersions unit = OldUnit();
        std::string strChanges, strMessage;
        bool bHandset = false, bLss = false, bSensor = false;
        return iDir >= 0 &&
               CheckForUpdates(server, true, static_cast<unsigned short>(iDir), &unit, 0, strChanges, strMessage,
                                      &bHandset, &bLss, &bSensor) &&
               DownloadFirmware(server, true, MODULE_SENSOR, static_cast<unsigned short>(iDir)) &&
               UploadLog(server, "a run\n");
    }

    std::vector<std::string> Notices(CFirmwareServer& server)
    {
        m_astrNotices.clear();
        server.SetNoticeSink([this](const std::string& strLine) { m_astrNotices.push_back(strLine); });
        return m_astrNotices;
    }

    CFtpServerFixture m_server;
    std::vector<std::string> m_astrNotices;
};
}

// TLS required, with the dealer's CA: download and upload over TLS, the data
// connections protected, and the server's record shows it.
TEST_F(ServerTransport, TlsWithThePrivateCaCarriesEverything)
{
    ASSERT_TRUE(m_server.Start(m_server.TlsOptions(false, true)));
    CFirmwareServer server;
    m_server.Configure(server);
    server.SetTls(CFtpTransfer::TLS_REQUIRED);
    server.SetTrustedCa(m_server.ReadFile(m_server.CaFile()));
    Notices(server);
    ASSERT_TRUE(FullRound(server)) << server.GetErrorText();
    EXPECT_TRUE(fs::exists(m_server.LogDirectory() + "/Log_1.txt"));
    EXPECT_EQ(0, server.GetError());
    EXPECT_TRUE(m_astrNotices.empty());
    const std::vector<std::string> astrCommands = m_server.Commands();
    EXPECT_EQ("AUTH TLS", astrCommands.at(0));
    EXPECT_NE(astrCommands.end(), std::find(astrCommands.begin(), astrCommands.end(), "PROT P"));
}

// The refusals: each stops before USER, with its cause; nothing falls back
// to plain FTP.
TEST_F(ServerTransport, UntrustedOrMissingTlsIsRefusedBeforeTheLogin)
{
    struct RefusalCase
    {
        const char* pName;
        const char* pCertificate;  // "" for a plain server
        int iTls;
        bool bCaFile;
        const char* pCause;
    };
    const RefusalCase aCases[] = {
        {"self-signed certificate, auto", "self", CFtpTransfer::TLS_AUTO, false, "certificate not trusted: self-signed certificate"},
        {"self-signed certificate, required", "self", CFtpTransfer::TLS_REQUIRED, true,
         "certificate not trusted: self-signed certificate"},
        {"CA not trusted (no CaFile)", "server", CFtpTransfer::TLS_AUTO, false, "certificate not trusted"},
        // The trusted CA signed it, but for another name: the name counts.
        {"trusted CA, another name", "other", CFtpTransfer::TLS_REQUIRED, true,
         "certificate not trusted: no alternative certificate subject name matches target host name '127.0.0.1' "
         "(server 127.0.0.1:"},
        {"plain server, required", "", CFtpTransfer::TLS_REQUIRED, false,
         "offers no encryption and the settings require it (Tls=required)"},
    };
    for (const RefusalCase& refusal : aCases)
    {
        SCOPED_TRACE(refusal.pName);
        ASSERT_TRUE(m_server.Start(refusal.pCertificate[0] ? m_server.TlsOptionsFor(refusal.pCertificate)
                                                           : std::vector<std::string>()));
        m_server.ClearCommands();
        CFirmwareServer server;
        m_server.Configure(server);
        server.SetTls(refusal.iTls);
        if (refusal.bCaFile)
            server.SetTrustedCa(m_server.CaPem());
        EXPECT_FALSE(ReadVersionDirs(server));
        EXPECT_EQ(10, server.GetError());
        EXPECT_NE(std::string::npos, server.GetErrorText().find(refusal.pCause)) << server.GetErrorText();
        // No advice to weaken the transport.
        EXPECT_EQ(std::string::npos, server.GetErrorText().find("Tls=auto")) << server.GetErrorText();
        for (const std::string& strCommand : m_server.Commands())
        {
            EXPECT_NE(0u, strCommand.find("USER")) << strCommand;
            EXPECT_NE(0u, strCommand.find("PASS")) << strCommand;
        }
        EXPECT_FALSE(server.IsBusy());
    }
}

// A plain server with Tls=auto: the work is done, and the Log page is told
// once that the passwords crossed in clear.
TEST_F(ServerTransport, PlainServerWithAutoWorksAndSaysSo)
{
    ASSERT_TRUE(m_server.Start());
    CFirmwareServer server;
    m_server.Configure(server);
    Notices(server);
    ASSERT_TRUE(FullRound(server)) << server.GetErrorText();
    EXPECT_EQ(std::vector<std::string>{"The server offers no encryption: the passwords crossed the network in clear.\n"},
              m_astrNotices);

    // Tls=off asks for nothing and says nothing.
    m_server.ClearCommands();
    CFirmwareServer plain;
    m_server.Configure(plain);
    plain.SetTls(CFtpTransfer::TLS_OFF);
    Notices(plain);
    ASSERT_TRUE(ReadVersionDirs(plain));
    EXPECT_TRUE(m_astrNotices.empty());
    EXPECT_EQ("USER firmware", m_server.Commands().at(0));
}

// Every byte of the control connection between tool and server, recorded on
// the way: with TLS neither password (nor the user names) crosses in clear;
// the same relay on a plain server sees them, so the recording is real.
TEST_F(ServerTransport, NoPasswordCrossesInClearWithTls)
{
    for (bool bTls : {true, false})
    {
        SCOPED_TRACE(bTls ? "TLS" : "plain");
        ASSERT_TRUE(m_server.Start(bTls ? m_server.TlsOptions() : std::vector<std::string>()));
        CRecordingRelay relay(m_server.Port());
        CFirmwareServer server;
        m_server.Configure(server);
        CFtpServerFixture::SetFirmware(server, &ServerAccount::m_strHost, "127.0.0.1:" + std::to_string(relay.Port()));
        CFtpServerFixture::SetLog(server, &ServerAccount::m_strHost, "127.0.0.1:" + std::to_string(relay.Port()));
        if (bTls)
            server.SetTrustedCa(m_server.CaPem());
        ASSERT_TRUE(FullRound(server)) << server.GetErrorText();
        const std::string strWire = relay.Recorded();
        ASSERT_NE(std::string::npos, strWire.find("AUTH TLS"));
        for (const std::string& strSecret : {m_server.FirmwarePassword(), m_server.LogPassword(),
                                             std::string("USER firmware"), "USER " + m_server.LogUser()})
            EXPECT_EQ(bTls, strWire.find(strSecret) == std::string::npos) << strSecret;
    }
}

// A server reached at an IPv6 address in brackets, over EPSV.
TEST_F(ServerTransport, Ipv6HostWorks)
{
    if (!m_server.Start({"--host", "::1"}))
        GTEST_SKIP() << "no IPv6 loopback here";
    CFirmwareServer server;
    m_server.Configure(server);
    CFtpServerFixture::SetFirmware(server, &ServerAccount::m_strHost, "[::1]:" + std::to_string(m_server.Port()));
    CFtpServerFixture::SetLog(server, &ServerAccount::m_strHost, "[::1]:" + std::to_string(m_server.Port()));
    EXPECT_TRUE(FullRound(server)) << server.GetErrorText();
}

// Hostile and slow servers, with the time rules shortened as the test sets
// them: each ends in its limit with a cause that says what happened, and no
// single Advance holds the caller.
TEST_F(ServerTransport, SlowServersEndWithTheirCause)
{
    struct SlowCase
    {
        const char* pName;
        std::vector<std::string> astrServer;
        bool bCatalogue; // the failure is in the catalogue fetch
        int iCode;
        const char* pCause;
    };
    const SlowCase aCases[] = {
        {"a greeting of one line every second", {"--slow-greeting", "1"}, false, 10, "login"},
        {"a data connection that never sends", {"--trickle", "RETR=1000"}, true, 14, "the data connection sent nothing"},
        {"a byte every second", {"--trickle", "RETR=0.5"}, true, 14, "below 1 KiB/s"},
        // The catalogue's size is known before it comes: the cut is counted.
        {"150, then the connection closed", {"--close-after-150", "RETR"}, true, 14, "the transfer ended after 0 bytes"},
    };
    for (const SlowCase& slow : aCases)
    {
        SCOPED_TRACE(slow.pName);
        ASSERT_TRUE(m_server.Start(slow.astrServer));
        CFirmwareServer server;
        m_server.Configure(server);
        server.SetTimeRules(4, 3);
        if (slow.bCatalogue)
        {
            ASSERT_TRUE(ReadVersionDirs(server));
            const UnitVersions unit = OldUnit();
            ASSERT_TRUE(server.StartCheckForUpdates(true, 0, &unit, 0));
        }
        else
        {
            ASSERT_TRUE(server.StartReadVersionDirs());
        }
        const auto start = std::chrono::steady_clock::now();
        double dLongest = 0;
        EXPECT_EQ(CFirmwareServer::OP_FAILED, Drive(server, 30, &dLongest));
        EXPECT_LT(SecondsSince(start), 12.0);
        EXPECT_LT(dLongest, 0.5);
        EXPECT_EQ(slow.iCode, server.GetError());
        EXPECT_NE(std::string::npos, server.GetErrorText().find(slow.pCause)) << server.GetErrorText();
        EXPECT_EQ(std::string::npos, server.GetErrorText().find("is missing")) << server.GetErrorText();
        EXPECT_FALSE(server.IsBusy());
    }
}

// Abort ends a waiting operation at once; a log upload that was aborted is
// kept on the PC. A server that never answers QUIT does not hold the end of
// an operation either.
TEST_F(ServerTransport, AbortAndTheEndOfAConnectionDoNotWait)
{
    ASSERT_TRUE(m_server.Start({"--delay", "NLST=60", "--delay", "QUIT=60"}));
    CFirmwareServer server;
    m_server.Configure(server);
    server.SetLocalLogDirectory(m_server.Root() + "/kept");
    ASSERT_TRUE(server.StartUploadLog("aborted run\n"));
    EXPECT_EQ(CFirmwareServer::OP_PENDING, Drive(server, 1.0));
    const auto start = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStderr();
    server.Abort();
    ::testing::internal::GetCapturedStderr();
    EXPECT_LT(SecondsSince(start), 0.5);
    EXPECT_FALSE(server.IsBusy());
    EXPECT_EQ(CFirmwareServer::OP_FAILED, server.Advance());
    const std::string strKept = CFtpServerFixture::ReadFile(server.GetLocalLogPath());
    EXPECT_NE(std::string::npos, strKept.find("aborted run\r\n"));

    // The download's end: QUIT is sent, its reply waited for only briefly.
    ASSERT_TRUE(m_server.Start({"--delay", "QUIT=60"}));
    m_server.Configure(server);
    const auto quitStart = std::chrono::steady_clock::now();
    EXPECT_TRUE(ReadVersionDirs(server));
    EXPECT_LT(SecondsSince(quitStart), CFirmwareServer::QUIT_WAIT_SECONDS + 2.0);
}

// An ASCII upload's wire form: CR LF at every line end, none doubled.
TEST(WireLines, EveryLineEndIsCrLf)
{
    const struct
    {
        const char* pcText;
        const char* pcWire;
    } CASES[] = {
        {"", ""},
        {"one\n", "one\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"a\r\nb\nc", "a\r\nb\r\nc"},
        {"lone\rcr\n", "lone\rcr\r\n"},
        {"\r\n\n\r\n", "\r\n\r\n\r\n"},
    };
    for (const auto& c : CASES)
        EXPECT_EQ(c.pcWire, CFtpTransfer::WireLines(c.pcText)) << c.pcText;
}

// The next free log name is found in time linear in the listing: 60 000
// names, most of them of the pattern, and the one gap at the end.
TEST(FreeLogName, IsLinearInTheListing)
{
    std::vector<std::string> astrNames;
    for (int i = 1; i <= 60000; ++i)
        astrNames.push_back("Log_" + std::to_string(i + 1) + ".txt");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ("Log_60002.txt", CFirmwareServer::FreeLogName(astrNames));
    EXPECT_EQ("Log_60003.txt", CFirmwareServer::FreeLogName(astrNames));
    EXPECT_LT(SecondsSince(start), 1.0);
}

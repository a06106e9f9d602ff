// The window around the workflow: Exit refused while a module is written,
// Exit when idle uploads the Log page, the window's timers never held up by
// the server; and the program itself, ended by SIGTERM as by the close box,
// with exit status 0.
#include "MessageBoxCatcher.h"
#include "ServerRun.h"
#include "WorkflowFixture.h"

#include "app/COperatorControls.h"
#include "app/CSettings.h"
#include "app/ReflashDialog.h"
#include "output/CLogFile.h"
#include "output/COperatorView.h"

#include <wx/app.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

namespace
{
std::string ReadFile(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::string WithoutCarriageReturns(std::string str)
{
    str.erase(std::remove(str.begin(), str.end(), '\r'), str.end());
    return str;
}

bool FileExists(const std::string& strPath)
{
    struct stat status;
    return stat(strPath.c_str(), &status) == 0;
}

double SecondsSince(const std::chrono::steady_clock::time_point& start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs the window's events (its timers) for about dSeconds.
void RunEvents(double dSeconds)
{
    const auto start = std::chrono::steady_clock::now();
    while (SecondsSince(start) < dSeconds)
    {
        wxTheApp->Yield(true);
        usleep(1000);
    }
}

// An FTP server that never greets: connections wait in its queue, never taken.
class CSilentListener
{
public:
    CSilentListener()
    {
        m_iSocket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_iSocket < 0 || bind(m_iSocket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(m_iSocket, 8) != 0 || getsockname(m_iSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_iPort = ntohs(address.sin_port);
    }
    ~CSilentListener()
    {
        if (m_iSocket >= 0)
            close(m_iSocket);
    }
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(m_iPort); }
    bool IsListening() const { return m_iPort > 0; }

private:
    int m_iSocket = -1;
    int m_iPort = 0;
};
}

class WorkflowWindow : public CWorkflowFixture
{
protected:
    // The settings file an operator keeps: private, the server and COM3.
    std::string WriteSettings()
    {
        const std::string strPath = m_strDir + "/settings.ini";
        std::ofstream file(strPath);
        file << "[Server]\nHost=" << m_strHost << "\nFirmwarePassword=" << m_Server.FirmwarePassword()
             << "\nLogUser=" << m_Server.LogUser() << "\nLogPassword=" << m_Server.LogPassword()
             << "\n[Links]\nDriverDownloadUrl="
             << DRIVER_URL << "\nSupportUrl=" << SUPPORT_URL << "\n[Serial]\n";
        for (int i = 0; i < 16; ++i)
            file << "Port" << (i + 1) << "="
                 << (i == COM3_INDEX ? m_Unit.GetPath() : m_strDir + "/no-port-" + std::to_string(i + 1)) << "\n";
        file.close();
        chmod(strPath.c_str(), 0600);
        return strPath;
    }

    std::string UploadedLog(int iNumber) const
    {
        return m_strLogHome + "/usr/log/Log_" + std::to_string(iNumber) + ".txt";
    }

    // A server whose listings come late, so that a step waits on it.
    void StartSlowServer()
    {
        ASSERT_TRUE(m_Server.Start({"--delay", "NLST=15"}));
        m_strHost = m_Server.HostPort();
    }

    // The window over the operator's settings file; the test destroys it.
    ReflashDialog* OpenWindow()
    {
        CSettings settings;
        settings.LoadFile(WriteSettings());
        EXPECT_TRUE(settings.GetProblems().empty());
        return new ReflashDialog(nullptr, wxID_ANY, settings);
    }

    // The window's own server work (the kept logs, the log at exit) runs on
    // its timer: the events are run until it is over, within its bound.
    static void FinishServerWork(ReflashDialog* pDialog)
    {
        const auto start = std::chrono::steady_clock::now();
        while (pDialog->IsServerWorkRunning() && SecondsSince(start) < 15)
        {
            wxTheApp->Yield(true);
            usleep(1000);
        }
        EXPECT_FALSE(pDialog->IsServerWorkRunning());
    }

    // One tick of the window's step timer, then the unit answers; a close
    // that the step carried out sends its log before the test goes on.
    void StepWindow(ReflashDialog* pDialog)
    {
        pDialog->RunStep();
        if (pDialog->IsServerWorkRunning())
            FinishServerWork(pDialog);
        if (pDialog->GetControl().IsWaitingOnServer())
            usleep(SERVER_WAIT_US);
        m_Unit.Service();
    }

    // The window's own boxes (Exit refused, the watchdog) are answered and kept.
    CMessageBoxCatcher m_MessageBoxes;
};

TEST_F(WorkflowWindow, ExitRefusedWhileAModuleIsWrittenIsAnsweredAndFollowsItsEnd)
{
    MakeTree("--handset-bytes 4096 --lss-bytes 4096");
    StartServer();
    StartUnit();
    ReflashDialog* pDialog = OpenWindow();
    CReflashControl& control = pDialog->GetControl();
    auto step = [&] { StepWindow(pDialog); };
    for (int i = 0; i < 5000 && control.GetModuleWritten() != MODULE_SENSOR; ++i)
        step();
    ASSERT_EQ(control.GetModuleWritten(), MODULE_SENSOR) << pDialog->GetView()->GetLogText();
    step();
    EXPECT_FALSE(pDialog->IsExitButtonEnabled());
    EXPECT_EQ(pDialog->GetView()->GetExitNote(),
              "Exit is off while a part is written. Closing the window now ends the tool once that part is done.");

    // The close box is refused, and the red line says at once when the close
    // will follow: once the Sensor Module is written, before the LSS Module.
    pDialog->Close(false);
    EXPECT_TRUE(m_MessageBoxes.GetMessages().empty());
    EXPECT_FALSE(FileExists(UploadedLog(1)));
    const std::string strCause = "Exit will follow when the Sensor Module is written.";
    EXPECT_EQ(pDialog->GetView()->GetCause(), strCause);
    const wxStaticText* pDetail = pDialog->GetOperatorControls().pDetail;
    ASSERT_NE(pDetail, nullptr);
    EXPECT_TRUE(pDetail->IsShown());
    std::string strShown = pDetail->GetLabel().ToStdString();
    std::replace(strShown.begin(), strShown.end(), '\n', ' ');
    EXPECT_EQ(strShown, strCause);
    for (int i = 0; i < 20000 && !FileExists(UploadedLog(1)); ++i)
        step();
    ASSERT_TRUE(FileExists(UploadedLog(1)));
    EXPECT_NE(ReadFile(UploadedLog(1)).find("Sensor Module ... reprogramming complete"), std::string::npos);
    EXPECT_TRUE(m_Unit.GetWrittenBlocks(MODULE_LSS).empty());
    pDialog->Destroy();
}

// Idle, the close uploads the Log page behind its header.
TEST_F(WorkflowWindow, ExitWhenIdleUploadsTheLogPage)
{
    MakeTree("");
    StartServer();
    StartUnit();
    m_Unit.SetVersion(0, "4.20");
    m_Unit.SetVersion(1, "2.10");
    ReflashDialog* pDialog = OpenWindow();
    CReflashControl& control = pDialog->GetControl();
    auto step = [&] { StepWindow(pDialog); };
    for (int i = 0; i < 5000 && control.GetModuleWritten() != MODULE_SENSOR; ++i)
        step();
    for (int i = 0; i < 20000 && !control.IsExitAllowed(); ++i)
        step();
    EXPECT_NE(pDialog->GetView()->GetLogText().find("Sensor Module ... reprogramming complete\n"), std::string::npos);
    EXPECT_TRUE(pDialog->IsExitButtonEnabled());
    EXPECT_EQ(m_Unit.CountCommands("**t"), 1);
    const std::string strLogPage = pDialog->GetView()->GetLogText();
    // A plain server under Tls=auto: the red line says so to the end, the
    // Log page once.
    const std::string strPlain = "The server offers no encryption: the passwords crossed the network in clear.";
    std::string strShown = pDialog->GetOperatorControls().pDetail->GetLabel().ToStdString();
    std::replace(strShown.begin(), strShown.end(), '\n', ' ');
    EXPECT_EQ(strShown, strPlain);
    const size_t uPlain = strLogPage.find("Cause: " + strPlain + "\n");
    EXPECT_NE(uPlain, std::string::npos) << strLogPage;
    EXPECT_EQ(strLogPage.find(strPlain, uPlain + strPlain.size()), std::string::npos) << strLogPage;
    pDialog->Close(false);
    FinishServerWork(pDialog);
    ASSERT_TRUE(FileExists(UploadedLog(1)));
    // The upload is an ASCII transfer: the server keeps its own line ends.
    const std::string strUploaded = WithoutCarriageReturns(ReadFile(UploadedLog(1)));
    const std::string strFirst = "VANTORIX Reprogramming Application v4.16\n";
    ASSERT_GT(strUploaded.size(), strFirst.size() + 26);
    EXPECT_EQ(strUploaded.substr(0, strFirst.size()), strFirst);
    EXPECT_EQ(strUploaded.substr(strFirst.size() + 24, 2), "\n\n");
    // The Exit came while the Sensor Module's version was still to be read
    // back: the log ends saying so.
    EXPECT_EQ(strUploaded.substr(strFirst.size() + 26),
              WithoutCarriageReturns(strLogPage) +
                  "*** The update is not confirmed: Exit before the unit reported its versions ***\n"
                  "Cause: The update was written but not confirmed: Exit before the unit reported its versions.\n");
    EXPECT_EQ(strLogPage.find(m_Server.FirmwarePassword()), std::string::npos);
    EXPECT_EQ(strLogPage.find(m_Server.LogPassword()), std::string::npos);
    pDialog->Destroy();
}

// A server that hangs, in the server check or in a module's firmware
// download: the window's timers go on firing (the steps never wait), the
// phase goes on waiting, and Exit ends the wait at once; the log at exit
// then meets its own bound.
struct HangCase
{
    const char* pName;
    bool bDownload;  // else the server check
    bool bSilent;    // a server that never greets; else a data port that never accepts
};

class WorkflowWindowHang : public WorkflowWindow, public ::testing::WithParamInterface<HangCase>
{
};

TEST_P(WorkflowWindowHang, TimersKeepFiringAndExitEndsTheWaitAtOnce)
{
    const HangCase& hang = GetParam();
    CSilentListener silent;
    ASSERT_TRUE(silent.IsListening());
    MakeTree("");
    ASSERT_TRUE(m_Server.Start(hang.bSilent || hang.bDownload ? std::vector<std::string>()
                                                               : std::vector<std::string>{"--pasv-blackhole"}));
    m_strHost = hang.bSilent && !hang.bDownload ? silent.HostPort() : m_Server.HostPort();
    StartUnit();
    ReflashDialog* pDialog = OpenWindow();
    CReflashControl& control = pDialog->GetControl();
    const CReflashControl::Phase ePhase =
        hang.bDownload ? CReflashControl::Phase::PROGRAMMING : CReflashControl::Phase::SERVER_CHECK;
    if (hang.bDownload)
    {
        // The catalogue is read from the good server; the files then come
        // from the hanging one.
        for (int i = 0; i < 5000 && control.GetPhase() != CReflashControl::Phase::OFFERED; ++i)
            StepWindow(pDialog);
        ASSERT_EQ(control.GetPhase(), CReflashControl::Phase::OFFERED) << pDialog->GetView()->GetLogText();
        if (hang.bSilent)
        {
            CFtpServerFixture::SetFirmware(control.GetServer(), &ServerAccount::m_strHost, silent.HostPort());
        }
        else
        {
            ASSERT_TRUE(m_Server.Start({"--pasv-blackhole"}));
            CFtpServerFixture::SetFirmware(control.GetServer(), &ServerAccount::m_strHost, m_Server.HostPort());
        }
    }
    for (int i = 0; i < 5000 && !(control.GetPhase() == ePhase && control.IsWaitingOnServer()); ++i)
        StepWindow(pDialog);
    ASSERT_TRUE(control.GetPhase() == ePhase && control.IsWaitingOnServer()) << pDialog->GetView()->GetLogText();
    EXPECT_EQ(control.GetModuleWritten(), -1);

    // From here the window's own timers drive the steps, next to a 100 ms timer.
    wxTimer ticker;
    std::vector<std::chrono::steady_clock::time_point> aTicks;
    ticker.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { aTicks.push_back(std::chrono::steady_clock::now()); });
    ticker.Start(100, wxTIMER_CONTINUOUS);
    const auto start = std::chrono::steady_clock::now();
    RunEvents(3.0);
    const auto end = std::chrono::steady_clock::now();
    ticker.Stop();
    ASSERT_GE(aTicks.size(), 15u);
    // The gaps before the first tick, between ticks and after the last.
    double dLongestGap = std::max(std::chrono::duration<double>(aTicks.front() - start).count(),
                                  std::chrono::duration<double>(end - aTicks.back()).count());
    for (size_t u = 1; u < aTicks.size(); ++u)
        dLongestGap = std::max(dLongestGap, std::chrono::duration<double>(aTicks[u] - aTicks[u - 1]).count());
    EXPECT_LT(dLongestGap, 0.5);
    EXPECT_EQ(control.GetPhase(), ePhase);
    EXPECT_TRUE(control.IsWaitingOnServer());
    EXPECT_TRUE(control.GetServer().IsBusy());
    EXPECT_TRUE(control.IsExitAllowed());
    EXPECT_TRUE(m_MessageBoxes.GetMessages().empty());

    const auto exitStart = std::chrono::steady_clock::now();
    pDialog->Close(false);
    EXPECT_LT(SecondsSince(exitStart), 0.5);
    EXPECT_FALSE(pDialog->IsShown());
    const std::string strLog = pDialog->GetView()->GetLogText();
    EXPECT_NE(std::string::npos, strLog.find("Exit: the server operation under way was ended.\n")) << strLog;
    EXPECT_EQ(std::string::npos, strLog.find("Start SM >>>")) << strLog;
    // The log at exit goes to the same server: given up within its bound.
    FinishServerWork(pDialog);
    EXPECT_LT(SecondsSince(exitStart), 10.0);
    EXPECT_TRUE(m_MessageBoxes.GetMessages().empty());
    pDialog->Destroy();
}

INSTANTIATE_TEST_SUITE_P(
    Hangs, WorkflowWindowHang,
    ::testing::Values(HangCase{"ServerCheckNoGreeting", false, true}, HangCase{"ServerCheckDataPortNeverAccepts", false, false},
                      HangCase{"DownloadNoGreeting", true, true}, HangCase{"DownloadDataPortNeverAccepts", true, false}),
    [](const ::testing::TestParamInfo<HangCase>& info) { return std::string(info.param.pName); });

TEST_F(WorkflowWindow, SigtermClosesTheProgramLikeTheCloseBoxWithExitStatusZero)
{
    MakeTree("");
    StartServer();
    StartUnit();
    const std::string strSettings = WriteSettings();
    ASSERT_TRUE(m_Unit.Start());

    const std::string strProgram = VANTORIX_BINARY_DIR "/vantorix-reflash";
    // Everything the child needs is made before the fork: the unit's thread runs.
    std::vector<std::string> astrEnv;
    for (char** pp = environ; *pp; ++pp)
        if (std::string(*pp).compare(0, 26, "VANTORIX_REFLASH_SETTINGS=") != 0 && std::string(*pp).compare(0, 5, "HOME=") != 0)
            astrEnv.push_back(*pp);
    astrEnv.push_back("VANTORIX_REFLASH_SETTINGS=" + strSettings);
    // A home of its own: no log kept by another run of the tool is sent here.
    astrEnv.push_back("HOME=" + m_strDir);
    std::vector<char*> apEnv;
    for (std::string& str : astrEnv)
        apEnv.push_back(&str[0]);
    apEnv.push_back(nullptr);
    const std::string strStderr = m_strDir + "/stderr.txt";
    const pid_t iPid = fork();
    ASSERT_GE(iPid, 0);
    if (iPid == 0)
    {
        if (chdir(m_strDir.c_str()) != 0)
            _exit(126);
        const int iErr = open(strStderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (iErr < 0 || dup2(iErr, 2) < 0)
            _exit(125);
        execle(strProgram.c_str(), strProgram.c_str(), static_cast<char*>(nullptr), apEnv.data());
        _exit(127);
    }
    // Wait until the tool has found the unit and started the handshake.
    const auto tDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (m_Unit.CountCommands("**F") == 0 && std::chrono::steady_clock::now() < tDeadline)
        usleep(50000);
    EXPECT_GT(m_Unit.CountCommands("**F"), 0);

    kill(iPid, SIGTERM);
    int iStatus = -1;
    pid_t iDone = 0;
    const auto tEndDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((iDone = waitpid(iPid, &iStatus, WNOHANG)) == 0 && std::chrono::steady_clock::now() < tEndDeadline)
        usleep(50000);
    if (iDone == 0)
    {
        kill(iPid, SIGKILL);
        waitpid(iPid, &iStatus, 0);
        FAIL() << "the program did not end after SIGTERM";
    }
    m_Unit.Stop();
    ASSERT_TRUE(WIFEXITED(iStatus));
    EXPECT_EQ(WEXITSTATUS(iStatus), 0);
    const std::string strUploaded = ReadFile(UploadedLog(1));
    EXPECT_NE(strUploaded.find("Port 3 opened\n"), std::string::npos) << strUploaded;
    // A clean window: the toolkit has nothing to complain about.
    const std::string strErrors = ReadFile(strStderr);
    EXPECT_EQ(strErrors.find("Gtk-"), std::string::npos) << strErrors;
    // The run's log was written to a local file as it went; once uploaded it is gone.
    EXPECT_TRUE(FileExists(m_strDir + "/.vantorix-reflash"));
    EXPECT_TRUE(CLogFile::List(m_strDir + "/.vantorix-reflash").empty());
}

// At start the logs of earlier runs that the server could not take go up, the
// Log page names them, and from then on the page is written to a private file
// that the upload at exit removes. A hard link to the settings file under a
// kept log's name is neither sent nor deleted, and the page says why.
TEST_F(WorkflowWindow, EarlierLogsGoUpAtStartAndTheRunIsKeptAsItGoes)
{
    MakeTree("");
    StartServer();
    const std::string strKept = m_strDir + "/kept";
    {
        CFirmwareServer earlier;
        m_Server.Configure(earlier);
        earlier.SetLocalLogDirectory(strKept);
        CFtpServerFixture::SetLog(earlier, &ServerAccount::m_strPassword, "not-the-password");
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(UploadLog(earlier, "first run\n"));
        EXPECT_FALSE(UploadLog(earlier, "second run\n"));
        ::testing::internal::GetCapturedStderr();
    }
    ASSERT_EQ(2u, CLogFile::List(strKept).size());

    ReflashDialog* pDialog = OpenWindow();
    const std::string strLink = strKept + "/Log_unsent_20261215-090000.txt";
    ASSERT_EQ(0, link((m_strDir + "/settings.ini").c_str(), strLink.c_str()));
    pDialog->GetControl().GetServer().SetLocalLogDirectory(strKept);
    pDialog->StartLocalLog();
    pDialog->SendKeptLogs();
    FinishServerWork(pDialog);
    const std::string strPage = pDialog->GetView()->GetLogText();
    EXPECT_NE(std::string::npos, strPage.find("2 earlier logs were sent to the server: Log_1.txt, Log_2.txt\n")) << strPage;
    EXPECT_NE(std::string::npos, strPage.find("The earlier log " + strLink + " was neither sent nor deleted: it has 2 "
                                              "names on the disk (hard links), so it may be another file, such as "
                                              "the settings file. Fix:"))
        << strPage;
    EXPECT_NE(std::string::npos, ReadFile(UploadedLog(1)).find("first run\n"));
    EXPECT_NE(std::string::npos, ReadFile(UploadedLog(2)).find("second run\n"));
    EXPECT_EQ(std::string::npos, (ReadFile(UploadedLog(1)) + ReadFile(UploadedLog(2))).find(m_Server.LogPassword()));

    // The link and this run's file are left, and the run's holds the page as it is now.
    const std::vector<std::string> astrKept = CLogFile::List(strKept);
    ASSERT_EQ(2u, astrKept.size());
    EXPECT_EQ(strLink, astrKept[0]);
    EXPECT_EQ(pDialog->GetLocalLog().GetPath(), astrKept[1]);
    pDialog->GetView()->AppendLog("one more line\n");
    const std::string strLive = ReadFile(astrKept[1]);
    EXPECT_EQ(0u, strLive.find("VANTORIX Reprogramming Application v4.16\r\n"));
    // The page's lines as a kept file holds them: CR LF at every line end.
    std::string strPageLines;
    for (const char c : pDialog->GetView()->GetLogText())
        strPageLines += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(strLive.size() - strPageLines.size(), strLive.find(strPageLines));

    pDialog->Close(false);
    FinishServerWork(pDialog);
    EXPECT_NE(std::string::npos, ReadFile(UploadedLog(3)).find("one more line\n"));
    EXPECT_EQ(std::vector<std::string>{strLink}, CLogFile::List(strKept));
    EXPECT_FALSE(FileExists(UploadedLog(4)));
    pDialog->Destroy();
}

// A log that the server does not take at the close: the window comes back
// and says so on the Log page, on the red line and in the instruction, with
// where the log is kept; it ends when the operator closes it. A close from
// outside is not held up by it.
TEST_F(WorkflowWindow, LogNotUploadedAtTheCloseIsSaidInTheWindow)
{
    MakeTree("");
    StartServer();
    const std::string strKept = m_strDir + "/kept";
    for (const bool bFromOutside : {false, true})
    {
        SCOPED_TRACE(bFromOutside ? "a close from outside" : "the operator's close");
        ReflashDialog* pDialog = OpenWindow();
        CFirmwareServer& server = pDialog->GetControl().GetServer();
        server.SetLocalLogDirectory(strKept);
        CFtpServerFixture::SetLog(server, &ServerAccount::m_strPassword, "not-the-password");
        pDialog->Show();
        ::testing::internal::CaptureStderr();
        if (bFromOutside)
            pDialog->RequestClose();
        else
            pDialog->Close(false);
        FinishServerWork(pDialog);
        ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(server.GetLocalLogPath().empty());
        const std::string strSaid = "The log could not be uploaded (";
        const std::string strPage = pDialog->GetView()->GetLogText();
        EXPECT_NE(std::string::npos, strPage.find(strSaid)) << strPage;
        EXPECT_NE(std::string::npos, strPage.find("it is kept in " + server.GetLocalLogPath() + " and is sent at the next start.\n"))
            << strPage;
        if (bFromOutside)
        {
            EXPECT_FALSE(pDialog->IsShowingLogNotUploaded());
            pDialog->Destroy();
            continue;
        }
        EXPECT_TRUE(pDialog->IsShown());
        EXPECT_TRUE(pDialog->IsShowingLogNotUploaded());
        auto* pDetail = static_cast<wxStaticText*>(pDialog->FindWindow("ID_DETAIL_TEXT"));
        auto* pInstruction = static_cast<wxStaticText*>(pDialog->FindWindow("ID_INSTRUCTION_TEXT"));
        ASSERT_TRUE(pDetail && pInstruction);
        wxString strDetail = pDetail->GetLabelText();
        strDetail.Replace("\n", " ");
        EXPECT_TRUE(strDetail.StartsWith(strSaid)) << strDetail;
        EXPECT_NE(wxString::npos, pInstruction->GetLabelText().find("The log could not be sent"));
        auto* pNotebook = static_cast<wxNotebook*>(pDialog->FindWindow("ID_PAGES_NOTEBOOK"));
        ASSERT_NE(pNotebook, nullptr);
        EXPECT_EQ(pNotebook->GetPageText(pNotebook->GetSelection()), "Log");
        EXPECT_TRUE(pDialog->IsExitButtonEnabled());
        pDialog->Close(false);
        EXPECT_FALSE(pDialog->IsShown());
        EXPECT_FALSE(pDialog->IsShowingLogNotUploaded());
        pDialog->Destroy();
    }
}

// A close asked for by a signal while a module is written is not dropped: the
// window closes (and uploads its log) as soon as Exit is allowed again.
TEST_F(WorkflowWindow, CloseRequestedWhileAModuleIsWrittenIsCarriedOutWhenExitIsAllowed)
{
    MakeTree("");
    StartServer();
    StartUnit();
    m_Unit.SetVersion(0, "4.20");
    m_Unit.SetVersion(1, "2.10");
    ReflashDialog* pDialog = OpenWindow();
    CReflashControl& control = pDialog->GetControl();
    auto step = [&] { StepWindow(pDialog); };
    for (int i = 0; i < 5000 && control.GetModuleWritten() != MODULE_SENSOR; ++i)
        step();
    ASSERT_EQ(control.GetModuleWritten(), MODULE_SENSOR) << pDialog->GetView()->GetLogText();
    step();
    ASSERT_FALSE(control.IsExitAllowed());

    pDialog->RequestClose();
    EXPECT_FALSE(FileExists(UploadedLog(1)));
    for (int i = 0; i < 5000 && !FileExists(UploadedLog(1)); ++i)
        step();
    ASSERT_TRUE(FileExists(UploadedLog(1)));
    EXPECT_NE(ReadFile(UploadedLog(1)).find("Sensor Module ... reprogramming complete"), std::string::npos);
    EXPECT_EQ(m_Unit.CountCommands("**t"), 1);
    pDialog->Destroy();
}

// The watchdog (a step held by a message box) fires while the server phase
// waits on a slow server: it says so, closes the unit's port and closes the
// window, which ends the server operation instead of being refused: the tool
// does exit, as its message says.
TEST_F(WorkflowWindow, WatchdogEndsTheServerOperationAndTheTool)
{
    MakeTree("");
    StartSlowServer();
    StartUnit();
    ReflashDialog* pDialog = OpenWindow();
    CReflashControl& control = pDialog->GetControl();
    for (int i = 0; i < 200 && !control.IsWaitingOnServer(); ++i)
        StepWindow(pDialog);
    ASSERT_TRUE(control.IsWaitingOnServer());

    wxTimer watchdogId(pDialog, ReflashDialog::ID_WATCHDOG_TIMER);  // never started; gives the event its id
    wxTimerEvent event(watchdogId);
    pDialog->GetEventHandler()->ProcessEvent(event);
    ASSERT_EQ(m_MessageBoxes.GetMessages().size(), 1u);
    EXPECT_EQ(m_MessageBoxes.GetMessages()[0], "FTP connection too slow. Application will exit. Try again later.");
    EXPECT_EQ(m_MessageBoxes.GetCaptions()[0], "VANTORIX Reprogramming Application: Network Error");
    EXPECT_FALSE(pDialog->IsShown());
    EXPECT_NE(std::string::npos, pDialog->GetView()->GetLogText().find("Exit: the server operation under way was ended.\n"));
    FinishServerWork(pDialog);
    EXPECT_FALSE(control.GetServer().IsBusy());
    pDialog->Destroy();
}

// A settings file that others may change or read chooses nothing: its server
// is never contacted, the unit hears nothing but the search, and the cause
// names the fix.
TEST_F(WorkflowWindow, SettingsOthersMayChangeOrReadContactNoServer)
{
    MakeTree("");
    StartServer();
    StartUnit();
    for (mode_t mode : {mode_t(0666), mode_t(0644)})
    {
        SCOPED_TRACE(mode);
        const std::string strPath = WriteSettings();
        chmod(strPath.c_str(), mode);
        CSettings settings;
        settings.LoadFile(strPath);
        m_Server.ClearCommands();
        m_Unit.ClearCommands();
        ReflashDialog* pDialog = new ReflashDialog(nullptr, wxID_ANY, settings);
        for (int i = 0; i < 400; ++i)
            StepWindow(pDialog);
        const std::string strLog = pDialog->GetView()->GetLogText();
        // A file others may read still names the unit's port; one others may
        // change names nothing, not even that.
        EXPECT_EQ(mode == 0644, strLog.find("Port 3 opened\n") != std::string::npos) << strLog;
        EXPECT_TRUE(m_Server.Commands().empty()) << m_Server.Commands().front();
        for (const std::string& strCommand : m_Unit.GetCommands())
            EXPECT_TRUE(strCommand == "**?" || strCommand == "#PING\n") << strCommand;
        EXPECT_NE(std::string::npos, pDialog->GetView()->GetCause().find("Fix: chmod 600 " + strPath))
            << pDialog->GetView()->GetCause();
        pDialog->Destroy();
    }
}

// The program itself with a FIFO at a relative CaFile, started from another
// working folder: the name is taken from the settings file's folder, the
// FIFO is refused at once (nobody ever writes to it), the window comes up,
// no server hears anything, and SIGTERM ends it as ever.
TEST_F(WorkflowWindow, AFifoAtCaFileHoldsNothingUpAndContactsNoServer)
{
    MakeTree("");
    StartServer();
    const std::string strFifo = m_strDir + "/dealer-ca.pem";
    ASSERT_EQ(0, mkfifo(strFifo.c_str(), 0644));
    std::string strSettings = ReadFile(WriteSettings());
    strSettings.insert(strSettings.find("[Server]\n") + 9, "CaFile=dealer-ca.pem\n");
    const std::string strPath = m_strDir + "/settings.ini";
    std::ofstream(strPath, std::ios::trunc) << strSettings;
    chmod(strPath.c_str(), 0600);
    m_Server.ClearCommands();

    std::vector<std::string> astrEnv;
    for (char** pp = environ; *pp; ++pp)
        if (std::string(*pp).compare(0, 26, "VANTORIX_REFLASH_SETTINGS=") != 0 && std::string(*pp).compare(0, 5, "HOME=") != 0)
            astrEnv.push_back(*pp);
    astrEnv.push_back("VANTORIX_REFLASH_SETTINGS=" + strPath);
    astrEnv.push_back("HOME=" + m_strDir);
    std::vector<char*> apEnv;
    for (std::string& str : astrEnv)
        apEnv.push_back(&str[0]);
    apEnv.push_back(nullptr);
    const std::string strProgram = VANTORIX_BINARY_DIR "/vantorix-reflash";
    const std::string strStderr = m_strDir + "/stderr.txt";
    const auto start = std::chrono::steady_clock::now();
    const pid_t iPid = fork();
    ASSERT_GE(iPid, 0);
    if (iPid == 0)
    {
        const int iErr = open(strStderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (chdir("/") != 0 || iErr < 0 || dup2(iErr, 2) < 0)
            _exit(125);
        execle(strProgram.c_str(), strProgram.c_str(), static_cast<char*>(nullptr), apEnv.data());
        _exit(127);
    }
    // The window is up once its log is written to the PC.
    const std::string strKept = m_strDir + "/.vantorix-reflash";
    while (CLogFile::List(strKept).empty() && SecondsSince(start) < 60)
        usleep(50000);
    const double dUp = SecondsSince(start);
    kill(iPid, SIGTERM);
    int iStatus = -1;
    pid_t iDone = 0;
    while ((iDone = waitpid(iPid, &iStatus, WNOHANG)) == 0 && SecondsSince(start) < dUp + 30)
        usleep(50000);
    if (iDone == 0)
    {
        kill(iPid, SIGKILL);
        waitpid(iPid, &iStatus, 0);
        FAIL() << "the program did not end after SIGTERM";
    }
    EXPECT_LT(dUp, 60.0);
    ASSERT_TRUE(WIFEXITED(iStatus));
    EXPECT_EQ(WEXITSTATUS(iStatus), 0);
    const std::string strCause = "CaFile " + strFifo + " is not a regular file (a FIFO, device or folder): no server is "
                                 "contacted.";
    EXPECT_NE(std::string::npos, ReadFile(strStderr).find(strCause)) << ReadFile(strStderr);
    EXPECT_TRUE(m_Server.Commands().empty()) << m_Server.Commands().front();
    const std::vector<std::string> astrLogs = CLogFile::List(strKept);
    ASSERT_EQ(1u, astrLogs.size());
    EXPECT_NE(std::string::npos, ReadFile(astrLogs[0]).find(strCause)) << ReadFile(astrLogs[0]);
}

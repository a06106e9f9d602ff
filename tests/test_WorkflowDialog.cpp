// The window around the workflow: Exit refused while a module is written,
// Exit when idle uploads the Log page; and the program itself, ended by
// SIGTERM as by the close box, with exit status 0.
#include "MessageBoxCatcher.h"
#include "WorkflowFixture.h"

#include "app/COperatorControls.h"
#include "app/CSettings.h"
#include "app/ReflashDialog.h"
#include "output/CLogFile.h"
#include "output/COperatorView.h"

#include <wx/stattext.h>

#include <sys/stat.h>

#include <algorithm>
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

    // One tick of the window's step timer, then the unit answers.
    void StepWindow(ReflashDialog* pDialog)
    {
        pDialog->RunStep();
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
    pDialog->Close(false);
    ASSERT_TRUE(FileExists(UploadedLog(1)));
    // The upload is an ASCII transfer: the server keeps its own line ends.
    const std::string strUploaded = WithoutCarriageReturns(ReadFile(UploadedLog(1)));
    const std::string strFirst = "VANTORIX Reprogramming Application v4.16\n";
    ASSERT_GT(strUploaded.size(), strFirst.size() + 26);
    EXPECT_EQ(strUploaded.substr(0, strFirst.size()), strFirst);
    EXPECT_EQ(strUploaded.substr(strFirst.size() + 24, 2), "\n\n");
    EXPECT_EQ(strUploaded.substr(strFirst.size() + 26), WithoutCarriageReturns(strLogPage));
    EXPECT_EQ(strLogPage.find(m_Server.FirmwarePassword()), std::string::npos);
    EXPECT_EQ(strLogPage.find(m_Server.LogPassword()), std::string::npos);
    pDialog->Destroy();
}

// A close request that arrives while a step waits on the server ends the
// server operation at once: no message, the step returns, the window closes
// and the log still goes up.
TEST_F(WorkflowWindow, ExitWhileTheServerIsBusyEndsTheOperation)
{
    MakeTree("");
    StartSlowServer();
    StartUnit();
    ReflashDialog* pDialog = OpenWindow();
    for (int i = 0; i < 200 && !pDialog->GetControl().IsPortOpen(); ++i)
        StepWindow(pDialog);
    ASSERT_TRUE(pDialog->GetControl().IsPortOpen());

    wxTimer closeLater;
    bool bClosed = false;
    closeLater.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        bClosed = true;
        pDialog->Close(false);
    });
    closeLater.StartOnce(200);
    const auto start = std::chrono::steady_clock::now();
    // The server phase, its name list held back by the server for 15 s; the
    // close comes in its middle, and the log upload at exit meets the same
    // server, which it gives up within its bound.
    pDialog->RunStep();
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(bClosed);
    EXPECT_LT(dSeconds, 10.0) << "the step or the exit waited for the server";
    EXPECT_TRUE(m_MessageBoxes.GetMessages().empty());
    EXPECT_FALSE(pDialog->GetControl().GetVersions().IsBusy());
    EXPECT_FALSE(pDialog->IsShown());
    const std::string strLog = pDialog->GetView()->GetLogText();
    EXPECT_NE(std::string::npos, strLog.find("Exit: the server operation under way was ended.\n")) << strLog;
    EXPECT_EQ(std::string::npos, strLog.find("Version info available\n"));
    EXPECT_FALSE(FileExists(UploadedLog(1)));
    pDialog->Destroy();
}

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
// that the upload at exit removes.
TEST_F(WorkflowWindow, EarlierLogsGoUpAtStartAndTheRunIsKeptAsItGoes)
{
    MakeTree("");
    StartServer();
    const std::string strKept = m_strDir + "/kept";
    {
        CFirmwareServer earlier;
        m_Server.Configure(earlier);
        earlier.SetLocalLogDirectory(strKept);
        earlier.SetLogPassword("not-the-password", 0);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(earlier.UploadLog("first run\n"));
        EXPECT_FALSE(earlier.UploadLog("second run\n"));
        ::testing::internal::GetCapturedStderr();
    }
    ASSERT_EQ(2u, CLogFile::List(strKept).size());

    ReflashDialog* pDialog = OpenWindow();
    pDialog->GetControl().GetVersions().SetLocalLogDirectory(strKept);
    pDialog->StartLocalLog();
    pDialog->SendKeptLogs();
    const std::string strPage = pDialog->GetView()->GetLogText();
    EXPECT_NE(std::string::npos, strPage.find("2 earlier logs were sent to the server: Log_1.txt, Log_2.txt\n")) << strPage;
    EXPECT_NE(std::string::npos, ReadFile(UploadedLog(1)).find("first run\n"));
    EXPECT_NE(std::string::npos, ReadFile(UploadedLog(2)).find("second run\n"));

    // Only this run's file is left, and it holds the page as it is now.
    const std::vector<std::string> astrKept = CLogFile::List(strKept);
    ASSERT_EQ(1u, astrKept.size());
    EXPECT_EQ(pDialog->GetLocalLog().GetPath(), astrKept[0]);
    pDialog->GetView()->AppendLog("one more line\n");
    const std::string strLive = ReadFile(astrKept[0]);
    EXPECT_EQ(0u, strLive.find("VANTORIX Reprogramming Application v4.16\r\n"));
    EXPECT_EQ(strLive.size() - pDialog->GetView()->GetLogText().size(), strLive.find(pDialog->GetView()->GetLogText()));

    pDialog->Close(false);
    EXPECT_NE(std::string::npos, ReadFile(UploadedLog(3)).find("one more line\n"));
    EXPECT_TRUE(CLogFile::List(strKept).empty());
    pDialog->Destroy();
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

// The watchdog fires while a step waits on a slow server: it says so, closes
// the unit's port and closes the window, which now ends the server operation
// instead of being refused: the tool does exit, as its message says.
TEST_F(WorkflowWindow, WatchdogEndsTheServerOperationAndTheTool)
{
    MakeTree("");
    StartSlowServer();
    StartUnit();
    ReflashDialog* pDialog = OpenWindow();
    CReflashControl& control = pDialog->GetControl();
    for (int i = 0; i < 200 && !control.IsPortOpen(); ++i)
        StepWindow(pDialog);
    ASSERT_TRUE(control.IsPortOpen());

    // The watchdog's own timer event, 200 ms into the server phase's step.
    wxTimer fireLater;
    wxTimer watchdogId(pDialog, ReflashDialog::ID_WATCHDOG_TIMER);  // never started; gives the event its id
    bool bFired = false;
    fireLater.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        bFired = true;
        wxTimerEvent event(watchdogId);
        pDialog->GetEventHandler()->ProcessEvent(event);
    });
    fireLater.StartOnce(200);
    pDialog->RunStep();
    ASSERT_TRUE(bFired);
    ASSERT_EQ(m_MessageBoxes.GetMessages().size(), 1u);
    EXPECT_EQ(m_MessageBoxes.GetMessages()[0], "FTP connection too slow. Application will exit. Try again later.");
    EXPECT_EQ(m_MessageBoxes.GetCaptions()[0], "VANTORIX Reprogramming Application: Network Error");
    EXPECT_FALSE(control.GetVersions().IsBusy());
    EXPECT_FALSE(pDialog->IsShown());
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

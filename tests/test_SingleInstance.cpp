// One copy of the tool per user: the real program started twice (the second
// ends with its message, the first is asked to come forward), a copy killed
// outright does not block the next start, and a lock of another user neither
// blocks the tool nor lets that user reach the running copy.
#include "app/CSingleInstance.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace
{
std::string ReadFile(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& strPath)
{
    struct stat st;
    return lstat(strPath.c_str(), &st) == 0;
}

// Each test has its own home and runtime folder, given to the programs it
// starts and, for the probes made here, to this process too.
class SingleInstance : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char acTemplate[] = "/tmp/vantorix-single-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(acTemplate));
        m_strDir = acTemplate;
        // Where the tool started with this home keeps its history and its lock.
        m_strFolder = m_strDir + "/.local/share/vantorix-reflash";
        m_strBase = m_strFolder + "/instance";
    }

    void TearDown() override
    {
        for (pid_t iPid : m_aiRunning)
        {
            kill(iPid, SIGKILL);
            waitpid(iPid, nullptr, 0);
        }
        std::system(("rm -rf '" + m_strDir + "'").c_str());
    }

    // Starts the program with its output in <name>.out and <name>.err.
    pid_t Start(const std::string& strName)
    {
        std::vector<std::string> astrEnv;
        for (char** pp = environ; *pp; ++pp)
        {
            const std::string str(*pp);
            if (str.compare(0, 26, "VANTORIX_REFLASH_SETTINGS=") != 0 && str.compare(0, 5, "HOME=") != 0 &&
                str.compare(0, 14, "XDG_DATA_HOME=") != 0)
                astrEnv.push_back(str);
        }
        astrEnv.push_back("VANTORIX_REFLASH_SETTINGS=" + m_strDir + "/none.ini");
        astrEnv.push_back("HOME=" + m_strDir);
        std::vector<char*> apEnv;
        for (std::string& str : astrEnv)
            apEnv.push_back(&str[0]);
        apEnv.push_back(nullptr);
        const std::string strProgram = VANTORIX_BINARY_DIR "/vantorix-reflash";
        const std::string strOut = m_strDir + "/" + strName + ".out";
        const std::string strErr = m_strDir + "/" + strName + ".err";
        const pid_t iPid = fork();
        if (iPid == 0)
        {
            const int iOut = open(strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int iErr = open(strErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (chdir(m_strDir.c_str()) != 0 || iOut < 0 || iErr < 0 || dup2(iOut, 1) < 0 || dup2(iErr, 2) < 0)
                _exit(126);
            execle(strProgram.c_str(), strProgram.c_str(), static_cast<char*>(nullptr), apEnv.data());
            _exit(127);
        }
        if (iPid > 0)
            m_aiRunning.push_back(iPid);
        return iPid;
    }

    // The exit status, or -1 when the program did not end within dSeconds.
    int WaitForEnd(pid_t iPid, double dSeconds)
    {
        int iStatus = 0;
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::duration<double>(dSeconds);
        while (std::chrono::steady_clock::now() < tEnd)
        {
            if (waitpid(iPid, &iStatus, WNOHANG) == iPid)
            {
                m_aiRunning.erase(std::remove(m_aiRunning.begin(), m_aiRunning.end(), iPid), m_aiRunning.end());
                return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus);
            }
            usleep(20000);
        }
        return -1;
    }

    // Waits until the running copy listens for raise requests.
    bool WaitUntilListening(double dSeconds)
    {
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::duration<double>(dSeconds);
        while (std::chrono::steady_clock::now() < tEnd)
        {
            if (CanConnect())
                return true;
            usleep(50000);
        }
        return false;
    }

    bool CanConnect() const
    {
        const int iFd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const std::string strPath = m_strBase + ".sock";
        std::strncpy(address.sun_path, strPath.c_str(), sizeof(address.sun_path) - 1);
        const bool bOk = connect(iFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        close(iFd);
        return bOk;
    }

    int CountInFile(const std::string& strPath, const std::string& strText) const
    {
        const std::string str = ReadFile(strPath);
        int iCount = 0;
        for (size_t u = str.find(strText); u != std::string::npos; u = str.find(strText, u + 1))
            ++iCount;
        return iCount;
    }

    std::string m_strDir;
    std::string m_strFolder;
    std::string m_strBase;
    std::vector<pid_t> m_aiRunning;
};
}

TEST_F(SingleInstance, SecondCopyEndsWithItsMessageAndTheFirstIsCalledToTheFront)
{
    const pid_t iFirst = Start("first");
    ASSERT_GT(iFirst, 0);
    ASSERT_TRUE(WaitUntilListening(30)) << ReadFile(m_strDir + "/first.err");

    const auto tStart = std::chrono::steady_clock::now();
    const pid_t iSecond = Start("second");
    ASSERT_GT(iSecond, 0);
    EXPECT_EQ(CSingleInstance::EXIT_ALREADY_RUNNING, WaitForEnd(iSecond, 20));
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    EXPECT_LT(dSeconds, 10.0);
    EXPECT_NE(std::string::npos, ReadFile(m_strDir + "/second.err")
                                     .find("The tool is already running (process " + std::to_string(iFirst) +
                                           "): its window was called to the front. This copy ends.\n"))
        << ReadFile(m_strDir + "/second.err");
    // The second copy opened nothing of its own: no port search was printed.
    EXPECT_EQ(std::string::npos, ReadFile(m_strDir + "/second.out").find("Serial ports"));

    // The first copy got the request, says so and stays.
    const std::string strSaid = "Another copy of the tool was started and has ended: this one keeps the cables and "
                                "the service history.\n";
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (CountInFile(m_strDir + "/first.out", strSaid) == 0 && std::chrono::steady_clock::now() < tEnd)
        usleep(50000);
    EXPECT_EQ(1, CountInFile(m_strDir + "/first.out", strSaid)) << ReadFile(m_strDir + "/first.out");
    EXPECT_EQ(0, kill(iFirst, 0));

    // A third copy is answered the same way: the request is not a one-off.
    const pid_t iThird = Start("third");
    EXPECT_EQ(CSingleInstance::EXIT_ALREADY_RUNNING, WaitForEnd(iThird, 20));

    kill(iFirst, SIGTERM);
    EXPECT_EQ(0, WaitForEnd(iFirst, 60));
    // The first copy's end takes its socket away; its lock goes with the process.
    EXPECT_FALSE(Exists(m_strBase + ".sock"));
    CSingleInstance after;
    std::string strCause;
    EXPECT_EQ(CSingleInstance::INSTANCE_FIRST, after.Claim(m_strFolder, &strCause)) << strCause;
}

TEST_F(SingleInstance, ACopyKilledOutrightDoesNotBlockTheNextStart)
{
    const pid_t iCrashed = Start("crashed");
    ASSERT_TRUE(WaitUntilListening(30)) << ReadFile(m_strDir + "/crashed.err");
    kill(iCrashed, SIGKILL);
    ASSERT_EQ(128 + SIGKILL, WaitForEnd(iCrashed, 10));
    // It left its lock file, with its process id, and its socket behind.
    ASSERT_TRUE(Exists(m_strBase + ".lock"));
    ASSERT_TRUE(Exists(m_strBase + ".sock"));
    EXPECT_EQ(std::to_string(iCrashed) + "\n", ReadFile(m_strBase + ".lock"));

    const pid_t iNext = Start("next");
    ASSERT_TRUE(WaitUntilListening(30)) << ReadFile(m_strDir + "/next.err");
    EXPECT_EQ(-1, WaitForEnd(iNext, 1)) << ReadFile(m_strDir + "/next.err");

    // The holder is the new copy, as the system knows it, and it answers
    // with its display.
    CSingleInstance probe;
    std::string strCause;
    ASSERT_EQ(CSingleInstance::INSTANCE_OTHER_RUNNING, probe.Claim(m_strFolder, &strCause));
    EXPECT_EQ(static_cast<long>(iNext), probe.GetOtherProcess());
    std::string strSession;
    EXPECT_TRUE(probe.AskToRaise(&strSession, &strCause)) << strCause;
    EXPECT_EQ(CSingleInstance::SessionName(), strSession);
    kill(iNext, SIGTERM);
    EXPECT_EQ(0, WaitForEnd(iNext, 60));
}

// A lock the tool cannot use never keeps it from starting: it runs, says on
// its Log page that it cannot tell whether another copy runs, and another
// user reaches nothing of a running copy.
TEST_F(SingleInstance, ALockOfAnotherUserNeitherBlocksNorReachesTheTool)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    std::unique_ptr<CSingleInstance> pFirst(new CSingleInstance());
    std::string strCause;
    ASSERT_EQ(CSingleInstance::INSTANCE_FIRST, pFirst->Claim(m_strFolder, &strCause)) << strCause;
    ASSERT_TRUE(CanConnect());

    const pid_t iChild = fork();
    ASSERT_GE(iChild, 0);
    if (iChild == 0)
    {
        // "nobody": connect to the socket and open the lock, as that user would.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        const int iFd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const std::string strPath = m_strBase + ".sock";
        std::strncpy(address.sun_path, strPath.c_str(), sizeof(address.sun_path) - 1);
        const bool bConnected = connect(iFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        const bool bOpened = open((m_strBase + ".lock").c_str(), O_RDONLY) >= 0;
        _exit(bConnected || bOpened ? 1 : 0);
    }
    int iStatus = 0;
    waitpid(iChild, &iStatus, 0);
    EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0) << "another user reached the running copy";
    EXPECT_FALSE(pFirst->TakeRaiseRequest());

    // A lock file another user put in the folder is not waited on.
    CSingleInstance otherFile;
    std::string strOtherFolder = m_strDir + "/planted";
    ASSERT_EQ(0, mkdir(strOtherFolder.c_str(), 0700));
    const std::string strPlanted = strOtherFolder + "/instance.lock";
    const int iPlanted = open(strPlanted.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(iPlanted, 0);
    close(iPlanted);
    ASSERT_EQ(0, chown(strPlanted.c_str(), 65534, 65534));
    EXPECT_EQ(CSingleInstance::INSTANCE_UNGUARDED, otherFile.Claim(strOtherFolder, &strCause));
    EXPECT_EQ("its lock " + strPlanted + " cannot be used: it belongs to another user", strCause);

    // A history folder of another user: the real program starts all the same.
    pFirst.reset();
    ASSERT_EQ(0, chown(m_strFolder.c_str(), 65534, 65534));
    const pid_t iTool = Start("unguarded");
    EXPECT_EQ(-1, WaitForEnd(iTool, 5)) << ReadFile(m_strDir + "/unguarded.err");
    EXPECT_NE(std::string::npos,
              ReadFile(m_strDir + "/unguarded.err")
                  .find("This copy of the tool cannot tell whether another one runs: its lock " + m_strBase +
                        ".lock cannot be used: its folder " + m_strFolder +
                        " belongs to another user. Start no second copy while this one runs.\n"))
        << ReadFile(m_strDir + "/unguarded.err");
    kill(iTool, SIGTERM);
    EXPECT_EQ(0, WaitForEnd(iTool, 60));
}

TEST_F(SingleInstance, TheDisplayNameStaysPlainText)
{
    const char* pszOldWayland = std::getenv("WAYLAND_DISPLAY");
    const char* pszOld = std::getenv("DISPLAY");
    const std::string strOldWayland = pszOldWayland ? pszOldWayland : "";
    const std::string strOld = pszOld ? pszOld : "";
    unsetenv("WAYLAND_DISPLAY");
    setenv("DISPLAY", "../x:0/1\n\x01", 1);
    EXPECT_EQ(".._x:0_1__", CSingleInstance::SessionName());
    unsetenv("DISPLAY");
    EXPECT_EQ("console", CSingleInstance::SessionName());
    if (pszOld)
        setenv("DISPLAY", strOld.c_str(), 1);
    if (pszOldWayland)
        setenv("WAYLAND_DISPLAY", strOldWayland.c_str(), 1);
}

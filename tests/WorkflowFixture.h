#ifndef VANTORIX_TESTS_WORKFLOWFIXTURE_H
#define VANTORIX_TESTS_WORKFLOWFIXTURE_H

// The real controller, stepped by the test as the step timer would, against
// the simulated unit on a pseudo-terminal (the tool's COM3) and the real FTP
// server on loopback with a firmware tree built by srec_cat.
#include "FtpServerFixture.h"
#include "CRecordingView.h"

#include "CSimUnit.h"
#include "app/CSettings.h"
#include "app/CSettingsWiring.h"
#include "link/CClock.h"
#include "workflow/CReflashControl.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

class CWorkflowFixture : public ::testing::Test
{
protected:
    static const int COM3_INDEX = 2;

    void SetUp() override
    {
        // Time runs only as the steps ask: each step advances the clock by the
        // interval it left, as the step timer would wait.
        CClock::SetManual(true, START_MS);
        char acTemplate[] = "/tmp/vantorix-workflow-XXXXXX";
        ASSERT_NE(mkdtemp(acTemplate), nullptr);
        m_strDir = acTemplate;
        m_strBinDir = m_strDir + "/bin";
        m_strFirmwareHome = m_Server.FirmwareHome();
        m_strLogHome = m_Server.LogHome();
        // Only COM3 exists; the other ports fail to open at once.
        for (int i = 0; i < 16; ++i)
            SetPortPath(i, m_strDir + "/no-port-" + std::to_string(i + 1));
    }

    void TearDown() override
    {
        // Whatever the test made of it, the unit refused no command of the tool.
        EXPECT_EQ(0, m_Unit.CountViolations()) << m_Unit.DescribeViolations();
        m_pControl.reset();
        m_Unit.Close();
        m_Server.Stop();
        if (!m_strDir.empty())
            Run("rm -rf '" + m_strDir + "'");
        CClock::SetManual(false);
    }

    // Adds a version directory to the firmware tree (default Release/Latest).
    void MakeTree(const std::string& strArgs)
    {
        ASSERT_TRUE(m_Server.BuildTree("--bin-out '" + m_strBinDir + "' " + strArgs));
    }

    void StartServer()
    {
        ASSERT_TRUE(m_Server.Start());
        m_strHost = m_Server.HostPort();
    }

    // The device of COM<iIndex + 1>, given to the controller's port table
    // now or when it is made.
    void SetPortPath(int iIndex, const std::string& strPath)
    {
        m_astrPorts[iIndex] = strPath;
        if (m_pControl)
            m_pControl->GetPort().GetPorts().SetFixed(iIndex + 1, strPath);
    }

    void StartUnit()
    {
        ASSERT_TRUE(m_Unit.Open(m_strDir + "/com3"));
        // The operator presses CONTINUE only after a few reflash page requests:
        // a tool that programs without waiting for it meets a unit that refuses.
        m_Unit.SetContinueAfter(3, 0);
        // A unit whose update takes reports the versions of the default tree
        // once written; the tool calls its update complete only then.
        m_Unit.SetWrittenVersion(0, "4.20");
        m_Unit.SetWrittenVersion(1, "2.10");
        m_Unit.SetWrittenVersion(2, "1.05");
        SetPortPath(COM3_INDEX, m_Unit.GetPath());
    }

    // The controller as the window sets it up, from a settings file that
    // names the given server and the fixture's ports.
    void CreateController(const std::string& strHost)
    {
        m_pControl.reset(new CReflashControl());
        m_pControl->Init(&m_View);
        CSettings settings;
        // An empty host is a settings problem of its own, as the window meets it.
        settings.LoadFile(WriteSettings(strHost));
        CSettingsWiring::Apply(settings, *m_pControl);
    }

    // The settings file as the operator writes it (private to the user).
    std::string WriteSettings(const std::string& strHost) const
    {
        std::string strText = "[Server]\nHost=" + strHost + "\nFirmwarePassword=" + m_Server.FirmwarePassword() +
                              "\nLogUser=" + m_Server.LogUser() + "\nLogPassword=" + m_Server.LogPassword() +
                              "\n[Links]\nDriverDownloadUrl=" + DRIVER_URL + "\nSupportUrl=" + SUPPORT_URL +
                              "\n[Serial]\n";
        for (int i = 0; i < 16; ++i)
            strText += "Port" + std::to_string(i + 1) + "=" + m_astrPorts[i] + "\n";
        const std::string strPath = m_strDir + "/settings.ini";
        const int iFd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(iFd, 0) << strPath;
        if (iFd >= 0)
        {
            EXPECT_EQ(static_cast<ssize_t>(strText.size()), write(iFd, strText.data(), strText.size()));
            close(iFd);
        }
        return strPath;
    }

    // The usual set-up: a tree, the server, the unit, the controller.
    void StartAll(const std::string& strTreeArgs = std::string())
    {
        MakeTree(strTreeArgs);
        StartServer();
        StartUnit();
        CreateController(m_strHost);
    }

    // One tick of the step timer, then the unit answers what it received;
    // the clock then moves on by the interval the step left.
    int Step()
    {
        const long long llStartMs = CClock::NowMs();
        int iInterval = 1000;
        m_pControl->Step(&iInterval);
        CClock::Advance(iInterval);
        // The server runs in real time: a step that only moved it on is
        // followed by its interval in real time too, as the step timer gives
        // it, so that the clock's time matches the server's.
        if (m_pControl->IsWaitingOnServer())
            usleep(SERVER_WAIT_US);
        m_pUnit->Service();
        ++m_iSteps;
        m_iLastInterval = iInterval;
        if (m_bRecordPacing)
        {
            m_aPacing.push_back(StepRecord{llStartMs, iInterval, m_pControl->GetModuleWritten()});
            // Commands the unit received in this step carry the step's start time.
            const int iCommands = m_pUnit->CountCommands("");
            if (iCommands < int(m_allCommandMs.size()))
                m_allCommandMs.clear();
            while (int(m_allCommandMs.size()) < iCommands)
                m_allCommandMs.push_back(llStartMs);
        }
        return iInterval;
    }

    bool StepUntil(const std::function<bool()>& isDone, int iMaxSteps)
    {
        for (int i = 0; i < iMaxSteps; ++i)
        {
            if (isDone())
                return true;
            Step();
        }
        return isDone();
    }

    bool LogHas(const std::string& strText) const { return Log().find(strText) != std::string::npos; }
    std::string Log() const { return m_View.GetLog(); }
    size_t CountInLog(const std::string& strText) const
    {
        const std::string strLog = Log();
        size_t uCount = 0;
        for (size_t u = strLog.find(strText); u != std::string::npos; u = strLog.find(strText, u + 1))
            ++uCount;
        return uCount;
    }

    // The image a module's memory must hold: its binary content at image
    // offset 0, 0xFF elsewhere, in 128 blocks of 4096 bytes.
    std::vector<unsigned char> ExpectedMemory(const std::string& strFile) const
    {
        std::ifstream file(m_strBinDir + "/" + strFile + ".bin", std::ios::binary);
        std::vector<unsigned char> aucContent((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::vector<unsigned char> aucMemory(128 * 4096, 0xFF);
        for (size_t u = 0; u < aucContent.size() && u < aucMemory.size(); ++u)
            aucMemory[u] = aucContent[u];
        return aucMemory;
    }

    int CountCommands(const std::string& strCommand) const { return m_Unit.CountCommands(strCommand); }

    static int Run(const std::string& strCommand) { return std::system(strCommand.c_str()); }

    // What the pacing tests look at (only with m_bRecordPacing set).
    struct StepRecord
    {
        long long llStartMs;
        int iInterval;
        int iModuleWritten;
    };

    static constexpr long long START_MS = 1000000;
    static constexpr int SERVER_WAIT_US = 10000;
    static constexpr const char* DRIVER_URL = "https://drivers.example.com/vcp";
    static constexpr const char* SUPPORT_URL = "https://support.example.com/vantorix";

    std::string m_strDir;
    std::string m_strFirmwareHome;
    std::string m_strLogHome;
    std::string m_strBinDir;
    std::string m_strHost;
    CFtpServerFixture m_Server;
    CRecordingView m_View;
    CSimUnit m_Unit;
    CSimUnit* m_pUnit = &m_Unit;  // the unit on the cable now
    std::unique_ptr<CReflashControl> m_pControl;
    std::string m_astrPorts[16];  // COM1..COM16 as the settings would name them
    int m_iSteps = 0;
    int m_iLastInterval = 1000;
    bool m_bRecordPacing = false;
    std::vector<StepRecord> m_aPacing;
    std::vector<long long> m_allCommandMs;  // clock time of each command the unit received
};

#endif

#ifndef VANTORIX_TESTS_HISTORYFILES_H
#define VANTORIX_TESTS_HISTORYFILES_H

// A private folder per test for history files, and the helpers the history
// tests share: the whole content of a file, a child process that holds or
// writes the history, a fixed local time zone.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

class CHistoryFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char acTemplate[] = "/tmp/vantorix-history-XXXXXX";
        ASSERT_NE(mkdtemp(acTemplate), nullptr);
        m_strDir = acTemplate;
        m_strPath = m_strDir + "/data/vantorix-reflash/history.sqlite3";
        const char* pszTz = std::getenv("TZ");
        m_bHadTz = pszTz != nullptr;
        m_strTz = pszTz ? pszTz : "";
        // Central European time: +01:00 in winter, +02:00 in summer.
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }

    void TearDown() override
    {
        StopChild();
        if (m_bHadTz)
            setenv("TZ", m_strTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        if (!m_strDir.empty())
            std::system(("rm -rf '" + m_strDir + "'").c_str());
    }

    static std::string ReadFile(const std::string& strPath)
    {
        std::ifstream file(strPath, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }

    static void WriteFile(const std::string& strPath, const std::string& strContent)
    {
        std::ofstream file(strPath, std::ios::binary | std::ios::trunc);
        file << strContent;
    }

    // Runs work in a child process, which then tells the parent it is done and
    // waits to be killed: another running tool, as far as the file can tell.
    // False when the child did not get that far.
    bool StartChild(const std::function<bool()>& work)
    {
        int aiPipe[2];
        if (pipe(aiPipe) != 0)
            return false;
        m_iChild = fork();
        if (m_iChild == 0)
        {
            close(aiPipe[0]);
            const char c = work() ? 'y' : 'n';
            if (write(aiPipe[1], &c, 1) != 1)
                _exit(2);
            for (;;)
                pause();
        }
        close(aiPipe[1]);
        char c = 0;
        const bool bRead = read(aiPipe[0], &c, 1) == 1;
        close(aiPipe[0]);
        return bRead && c == 'y';
    }

    // The child dies at once, as a killed tool or a lost power would end it.
    void StopChild()
    {
        if (m_iChild <= 0)
            return;
        kill(m_iChild, SIGKILL);
        int iStatus = 0;
        waitpid(m_iChild, &iStatus, 0);
        m_iChild = -1;
    }

    std::string m_strDir;
    std::string m_strPath;
    pid_t m_iChild = -1;
    bool m_bHadTz = false;
    std::string m_strTz;
};

#endif

#ifndef VANTORIX_TESTS_FTPSERVERFIXTURE_H
#define VANTORIX_TESTS_FTPSERVERFIXTURE_H

// A real FTP server (scripts/ftp_server.py, Debian's pyftpdlib) on a free
// loopback port, in its own temporary folder, with the tool's two accounts:
// the firmware account's home holds "firmware/" and the log account's home
// "usr/log". Start() waits until the server says it listens; Stop() (and the
// destructor) kills it and waits for it.
#include "server/CFirmwareServer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class CFtpServerFixture
{
public:
    CFtpServerFixture()
        : m_pid(-1),
          m_iPort(0),
          m_strFirmwarePassword("Fw-9q$T2x!kL"),
          m_strLogPassword("Lg-4z%R8w#pN")
    {
        char acTemplate[] = "/tmp/vantorix-ftp-XXXXXX";
        const char* pDir = mkdtemp(acTemplate);
        m_strRoot = pDir ? pDir : "";
        std::filesystem::create_directories(FirmwareHome() + "/firmware");
        std::filesystem::create_directories(LogDirectory());
    }
    virtual ~CFtpServerFixture()
    {
        Stop();
        std::error_code error;
        if (!m_strRoot.empty())
            std::filesystem::remove_all(m_strRoot, error);
    }

    std::string Root() const { return m_strRoot; }
    std::string FirmwareHome() const { return m_strRoot + "/fwhome"; }
    std::string FirmwareDirectory() const { return FirmwareHome() + "/firmware"; }
    std::string LogHome() const { return m_strRoot + "/loghome"; }
    std::string LogDirectory() const { return LogHome() + "/usr/log"; }
    std::string CommandLogPath() const { return m_strRoot + "/commands.log"; }
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(m_iPort); }
    int Port() const { return m_iPort; }
    const std::string& FirmwarePassword() const { return m_strFirmwarePassword; }
    const std::string& LogPassword() const { return m_strLogPassword; }
    static std::string LogUser() { return "logs"; }
    // For the next Start(): the accounts' passwords, any bytes but NUL.
    void SetPasswords(const std::string& strFirmware, const std::string& strLog)
    {
        m_strFirmwarePassword = strFirmware;
        m_strLogPassword = strLog;
    }

    // Runs scripts/make_firmware_tree.py into the firmware home with the given
    // extra options; true when it succeeded.
    bool BuildTree(const std::string& strOptions = "")
    {
        const std::string strCommand = "/usr/bin/python3 " + std::string(VANTORIX_SOURCE_DIR) +
                                       "/scripts/make_firmware_tree.py --out " + FirmwareHome() + " " + strOptions +
                                       " > /dev/null";
        return std::system(strCommand.c_str()) == 0;
    }

    // Makes, with openssl, a test CA and a server certificate it signed for
    // 127.0.0.1, ::1 and localhost, a self-signed one for the same names, and
    // one the CA signed for other.example alone.
    // True when all files are there.
    bool MakeCertificates()
    {
        const std::string strDir = CertificateDir();
        std::filesystem::create_directories(strDir);
        const std::string strKey = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
        const std::string strNames = "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost";
        const std::string strCommand =
            "cd " + strDir + " && openssl req -x509" + strKey + "-keyout ca.key -out ca.pem -days 2 -subj /CN=Test-CA" +
            " && openssl req" + strKey + "-keyout server.key -out server.csr -subj /CN=127.0.0.1" +
            " && printf '" + strNames + "\\nbasicConstraints=CA:FALSE\\n' > server.ext" +
            " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext" +
            " -out server.pem && openssl req -x509" + strKey + "-keyout self.key -out self.pem -days 2 -subj /CN=127.0.0.1" +
            " -addext " + strNames +
            // Signed by the same CA, but for another name only.
            " && openssl req" + strKey + "-keyout other.key -out other.csr -subj /CN=other.example" +
            " && printf 'subjectAltName=DNS:other.example\\nbasicConstraints=CA:FALSE\\n' > other.ext" +
            " && openssl x509 -req -in other.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile other.ext" +
            " -out other.pem ) > /dev/null 2>&1";
        return std::system(("( " + strCommand).c_str()) == 0 && std::filesystem::exists(strDir + "/other.pem");
    }
    std::string CertificateDir() const { return m_strRoot + "/tls"; }
    std::string CaFile() const { return CertificateDir() + "/ca.pem"; }
    std::string CaPem() const { return ReadFile(CaFile()); }
    // Server options for TLS with one of the certificates by name ("server",
    // "self", "other").
    std::vector<std::string> TlsOptionsFor(const std::string& strCertificate) const
    {
        const std::string strName = CertificateDir() + "/" + strCertificate;
        return {"--tls-cert", strName + ".pem", "--tls-key", strName + ".key"};
    }
    // Server options for TLS with the CA-signed (or the self-signed) certificate.
    std::vector<std::string> TlsOptions(bool bSelfSigned = false, bool bRequired = false) const
    {
        const std::string strName = CertificateDir() + (bSelfSigned ? "/self" : "/server");
        std::vector<std::string> astrOptions = {"--tls-cert", strName + ".pem", "--tls-key", strName + ".key"};
        if (bRequired)
            astrOptions.push_back("--tls-required");
        return astrOptions;
    }

    // Starts the server; extra arguments such as "--delay NLST=1". True once
    // it listens (within a generous deadline).
    bool Start(const std::vector<std::string>& astrExtra = {})
    {
        Stop();
        int aiPipe[2];
        if (pipe(aiPipe) != 0)
            return false;
        std::vector<std::string> astrArgs = {
            "/usr/bin/python3", std::string(VANTORIX_SOURCE_DIR) + "/scripts/ftp_server.py",
            "--firmware-home", FirmwareHome(), "--log-home", LogHome(),
            "--log-user", LogUser(), "--command-log", CommandLogPath()};
        astrArgs.insert(astrArgs.end(), astrExtra.begin(), astrExtra.end());
        // Everything the child needs is built before fork(): after it, only
        // async-signal-safe calls (GTK may run threads in this process).
        std::vector<char*> apArgs;
        for (std::string& strArg : astrArgs)
            apArgs.push_back(&strArg[0]);
        apArgs.push_back(nullptr);
        // Passwords through the environment, so they show in no process list.
        std::vector<std::string> astrEnv = {"VANTORIX_FTP_FIRMWARE_PASSWORD=" + m_strFirmwarePassword,
                                            "VANTORIX_FTP_LOG_PASSWORD=" + m_strLogPassword};
        for (char** ppEnv = environ; *ppEnv; ++ppEnv)
            astrEnv.push_back(*ppEnv);
        std::vector<char*> apEnv;
        for (std::string& strEnv : astrEnv)
            apEnv.push_back(&strEnv[0]);
        apEnv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0)
        {
            dup2(aiPipe[1], STDOUT_FILENO);
            close(aiPipe[0]);
            close(aiPipe[1]);
            execve(apArgs[0], apArgs.data(), apEnv.data());
            _exit(127);
        }
        close(aiPipe[1]);
        if (m_pid < 0)
        {
            close(aiPipe[0]);
            return false;
        }
        // Wait for "LISTENING <host> <port>\n".
        std::string strLine;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (strLine.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline)
        {
            pollfd fd = {aiPipe[0], POLLIN, 0};
            if (poll(&fd, 1, 200) <= 0)
                continue;
            char acBuffer[128];
            const ssize_t iCount = read(aiPipe[0], acBuffer, sizeof(acBuffer));
            if (iCount <= 0)
                break;
            strLine.append(acBuffer, static_cast<size_t>(iCount));
        }
        close(aiPipe[0]);
        std::istringstream stream(strLine);
        std::string strWord, strHost;
        stream >> strWord >> strHost >> m_iPort;
        if (strWord != "LISTENING" || m_iPort <= 0)
        {
            Stop();
            return false;
        }
        return true;
    }

    void Stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        int iStatus = 0;
        while (waitpid(m_pid, &iStatus, 0) < 0 && errno == EINTR)
        {
        }
        m_pid = -1;
    }

    // Installs both accounts as the dialog does, against this server.
    void Configure(CFirmwareServer& versions, const std::string& strFirmwarePassword = "") const
    {
        const std::string strHost = HostPort();
        versions.SetAppVersion(4.16f);
        ServerAccount firmware;
        firmware.m_strHost = strHost;
        firmware.m_strDirectory = "firmware";
        firmware.m_strUser = "firmware";
        firmware.m_strPassword = strFirmwarePassword.empty() ? m_strFirmwarePassword : strFirmwarePassword;
        versions.SetFirmwareAccount(firmware);
        ServerAccount log;
        log.m_strHost = strHost;
        log.m_strDirectory = "usr/log";
        log.m_strUser = LogUser();
        log.m_strPassword = m_strLogPassword;
        versions.SetLogAccount(log);
    }

    // One field of an account changed, the rest as it was.
    static void SetFirmware(CFirmwareServer& versions, std::string ServerAccount::*pField, const std::string& strValue)
    {
        ServerAccount account = versions.GetFirmwareAccount();
        account.*pField = strValue;
        versions.SetFirmwareAccount(account);
    }
    static void SetLog(CFirmwareServer& versions, std::string ServerAccount::*pField, const std::string& strValue)
    {
        ServerAccount account = versions.GetLogAccount();
        account.*pField = strValue;
        versions.SetLogAccount(account);
    }

    // The commands the server received, one per line, without the client port.
    std::vector<std::string> Commands() const
    {
        std::vector<std::string> astrCommands;
        std::ifstream file(CommandLogPath());
        std::string strLine;
        while (std::getline(file, strLine))
        {
            const size_t uSpace = strLine.find(' ');
            astrCommands.push_back(uSpace == std::string::npos ? strLine : strLine.substr(uSpace + 1));
        }
        return astrCommands;
    }
    void ClearCommands() const { std::ofstream(CommandLogPath(), std::ios::trunc); }

    static std::string ReadFile(const std::string& strPath)
    {
        std::ifstream file(strPath, std::ios::binary);
        std::ostringstream stream;
        stream << file.rdbuf();
        return stream.str();
    }
    static void WriteFile(const std::string& strPath, const std::string& strContent)
    {
        std::ofstream file(strPath, std::ios::binary | std::ios::trunc);
        file << strContent;
    }

private:
    pid_t m_pid;
    int m_iPort;
    std::string m_strRoot;
    std::string m_strFirmwarePassword;
    std::string m_strLogPassword;
};

#endif

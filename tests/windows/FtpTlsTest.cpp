// The server side over TLS with Schannel, run under Wine by
// scripts/wine-e2e.sh against the test server with --tls-required: a file
// downloaded over a protected data connection with the certificate checked
// against CaFile, the same download refused when CaFile holds another CA, and
// a log uploaded over a protected data connection.
//
// A name list is only reported, not judged: Wine's Schannel turns the
// server's close_notify into zero bytes of data instead of the end of the
// session, so libcurl takes the close of every data connection that ends at
// the server's close (a name list, an ASCII download) as a cut-off transfer.
// Windows' own Schannel reports the end; the file and the upload are checked
// as they need no such end (the file's size is known from SIZE, the upload is
// ended by this side).
//
// With "downgrade" first, someone on the path instead: a relay that answers
// AUTH TLS with 500 (RELAY), and a server that takes AUTH TLS and refuses
// PROT P behind a relay that swaps the bytes of clear data connections
// (NOPROT). A CA file set requires TLS: the first is refused before USER,
// the second before any byte of a data connection is taken.
//
// usage: vantorix-ftp-tls-test HOST:PORT CAFILE OTHER_CAFILE FOLDER FILE EXPECTED LOGNAME
//        vantorix-ftp-tls-test downgrade RELAY NOPROT CAFILE FOLDER FILE
// (FOLDER as "a/b"; passwords from VANTORIX_FTP_FIRMWARE_PASSWORD and
// VANTORIX_FTP_LOG_PASSWORD). Prints one line per check and
// "N passed, N failed"; the exit status is the number of failures.
#include "server/CFtpTransfer.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace
{
int s_iPassed = 0;
int s_iFailed = 0;

void Check(bool bOk, const char* pszWhat, const std::string& strDetail = std::string())
{
    std::printf("%s: %s%s%s\n", bOk ? "ok" : "FAILED", pszWhat, strDetail.empty() ? "" : " - ", strDetail.c_str());
    std::fflush(stdout);
    (bOk ? s_iPassed : s_iFailed)++;
}

struct Outcome
{
    bool m_bOk = false;
    bool m_bTls = false;
    std::string m_strData;
    std::string m_strCause;
};

// One transfer to its end, as the server part runs it but on its own.
Outcome Run(const FtpEndpoint& endpoint, const std::vector<std::string>& astrFolders, const std::string& strFile,
            CFtpTransfer::Kind kind, const std::string& strUpload = std::string())
{
    Outcome outcome;
    CFtpTransfer transfer;
    if (!transfer.Setup(endpoint, astrFolders, strFile, kind, false, 1 << 24, strUpload))
    {
        outcome.m_strCause = transfer.GetCause();
        return outcome;
    }
    const CURLcode code = curl_easy_perform(transfer.Handle());
    outcome.m_bOk = transfer.Finish(static_cast<int>(code));
    outcome.m_bTls = transfer.IsTls();
    outcome.m_strData = transfer.GetData();
    outcome.m_strCause = transfer.GetCause();
    return outcome;
}

std::vector<std::string> SplitFolders(const std::string& strPath)
{
    std::vector<std::string> astrFolders;
    std::stringstream stream(strPath);
    std::string strPart;
    while (std::getline(stream, strPart, '/'))
        if (!strPart.empty())
            astrFolders.push_back(strPart);
    return astrFolders;
}

// The CA file's certificates, handed over as data as the tool does.
std::string WholeFile(const char* pszPath)
{
    std::ifstream file(pszPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::string Environment(const char* pszName)
{
    const char* pszValue = std::getenv(pszName);
    return pszValue ? pszValue : "";
}

// The two cases on the path; see the head of the file.
int Downgrade(char** argv)
{
    curl_global_init(CURL_GLOBAL_ALL);
    FtpEndpoint firmware;
    firmware.m_strHost = argv[2];
    firmware.m_strUser = "firmware";
    firmware.m_strPassword = Environment("VANTORIX_FTP_FIRMWARE_PASSWORD");
    firmware.m_strCaPem = WholeFile(argv[4]);
    // Tls=auto, as the settings say unless changed: the CA file requires TLS.
    firmware.m_iTls = CFtpTransfer::TlsRule(CFtpTransfer::TLS_AUTO, !firmware.m_strCaPem.empty(), false,
                                            &firmware.m_iTlsReason);
    firmware.m_iWaitSeconds = 20;
    firmware.m_iOverallSeconds = 40;
    const std::vector<std::string> astrFolders = SplitFolders(argv[5]);

    const Outcome refused = Run(firmware, astrFolders, argv[6], CFtpTransfer::KIND_DOWNLOAD);
    Check(!refused.m_bOk && refused.m_strData.empty() &&
              refused.m_strCause.find("offers no encryption, and CaFile in the settings requires it (AUTH TLS "
                                      "answered: 500") != std::string::npos &&
              refused.m_strCause.find("Tls=") == std::string::npos,
          "a 500 to AUTH TLS on the path is a refusal, with a CA file set", refused.m_strCause);

    FtpEndpoint noProt = firmware;
    noProt.m_strHost = argv[3];
    const Outcome clear = Run(noProt, astrFolders, argv[6], CFtpTransfer::KIND_DOWNLOAD);
    Check(!clear.m_bOk && clear.m_bTls && clear.m_strData.empty() &&
              clear.m_strCause.find("refused it for the data") != std::string::npos,
          "a refused PROT P takes no byte of a clear data connection", clear.m_strCause);
    curl_global_cleanup();
    std::printf("%d passed, %d failed\n", s_iPassed, s_iFailed);
    return s_iFailed;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc == 7 && std::string(argv[1]) == "downgrade")
        return Downgrade(argv);
    if (argc != 8)
    {
        std::fprintf(stderr, "usage: %s HOST:PORT CAFILE OTHER_CAFILE FOLDER FILE EXPECTED LOGNAME\n", argv[0]);
        return 100;
    }
    std::ifstream expectedFile(argv[6], std::ios::binary);
    const std::string strExpected((std::istreambuf_iterator<char>(expectedFile)), std::istreambuf_iterator<char>());
    if (strExpected.empty())
    {
        std::fprintf(stderr, "no expected content in %s\n", argv[6]);
        return 100;
    }
    curl_global_init(CURL_GLOBAL_ALL);

    FtpEndpoint firmware;
    firmware.m_strHost = argv[1];
    firmware.m_strUser = "firmware";
    firmware.m_strPassword = Environment("VANTORIX_FTP_FIRMWARE_PASSWORD");
    firmware.m_iTls = CFtpTransfer::TLS_REQUIRED;
    firmware.m_strCaPem = WholeFile(argv[2]);
    firmware.m_iWaitSeconds = 20;
    firmware.m_iOverallSeconds = 40;
    const std::vector<std::string> astrFolders = SplitFolders(argv[4]);

    const Outcome download = Run(firmware, astrFolders, argv[5], CFtpTransfer::KIND_DOWNLOAD);
    Check(download.m_bOk && download.m_bTls && download.m_strData == strExpected,
          "download over TLS, certificate checked against CaFile, bytes equal",
          download.m_bOk ? std::to_string(download.m_strData.size()) + " bytes" : download.m_strCause);

    FtpEndpoint foreign = firmware;
    foreign.m_strCaPem = WholeFile(argv[3]);
    const Outcome refused = Run(foreign, astrFolders, argv[5], CFtpTransfer::KIND_DOWNLOAD);
    Check(!refused.m_bOk && refused.m_strData.empty() && refused.m_strCause.find("certificate") != std::string::npos,
          "download refused when CaFile holds another CA", refused.m_strCause);

    FtpEndpoint logs = firmware;
    logs.m_strUser = "logs";
    logs.m_strPassword = Environment("VANTORIX_FTP_LOG_PASSWORD");
    const std::string strLog = "run log over TLS\r\n";
    const Outcome upload = Run(logs, {"usr", "log"}, argv[7], CFtpTransfer::KIND_UPLOAD, strLog);
    Check(upload.m_bOk && upload.m_bTls, "log upload over TLS", upload.m_strCause);

    const Outcome list = Run(firmware, astrFolders, "", CFtpTransfer::KIND_LIST);
    std::printf("note: name list over TLS %s\n",
                list.m_bOk ? "ended cleanly" : ("failed: " + list.m_strCause).c_str());

    curl_global_cleanup();
    std::printf("%d passed, %d failed\n", s_iPassed, s_iFailed);
    return s_iFailed;
}

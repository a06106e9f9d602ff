// The server side over TLS (OpenSSL, as on Linux), run under Wine by
// scripts/wine-e2e.sh against test servers with --tls-required:
//
// "good": the server's certificate is signed by the dealer's CA and names
// both "localhost" and 127.0.0.1. A file downloaded over a protected data
// connection with the certificate checked against CaFile, by the server's
// name and by its IP address; a name list that ends with the server's
// close_notify; the same download refused when CaFile holds another CA and
// when there is no CaFile (the Windows store does not hold the test CA), and
// taken without CaFile once the CA is in the user's root store (Windows
// build only; the CA is taken out again at once); a
// log uploaded over a protected data connection in the ASCII type, as the
// program uploads it (its lines with LF only: the wire gets CR LF).
//
// "refused": a server that no trusted CA vouches for (self-signed, or
// signed by another CA): the login refused with CaFile and without it; the
// script checks that the server never saw USER.
//
// With "downgrade" first, someone on the path instead: a relay that answers
// AUTH TLS with 500 (RELAY), and a server that takes AUTH TLS and refuses
// PROT P behind a relay that swaps the bytes of clear data connections
// (NOPROT). A CA file set requires TLS: the first is refused before USER,
// the second before any byte of a data connection is taken.
//
// usage: vantorix-ftp-tls-test good HOST:PORT IP:PORT CAFILE OTHER_CAFILE FOLDER FILE EXPECTED LOGNAME LOGTEXT
//        vantorix-ftp-tls-test refused HOST:PORT CAFILE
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

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#endif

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

std::string Environment(const char* pszName)
{
    const char* pszValue = std::getenv(pszName);
    return pszValue ? pszValue : "";
}

std::string ReadWhole(const char* pszPath)
{
    std::ifstream file(pszPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

FtpEndpoint FirmwareAccount(const char* pszHost, const char* pszCaFile)
{
    FtpEndpoint firmware;
    firmware.m_strHost = pszHost;
    firmware.m_strUser = "firmware";
    firmware.m_strPassword = Environment("VANTORIX_FTP_FIRMWARE_PASSWORD");
    firmware.m_iTls = CFtpTransfer::TLS_REQUIRED;
    // The CA file's certificates, handed over as data as the tool does.
    firmware.m_strCaPem = pszCaFile[0] != 0 ? ReadWhole(pszCaFile) : std::string();
    firmware.m_iWaitSeconds = 20;
    firmware.m_iOverallSeconds = 40;
    return firmware;
}

#ifdef _WIN32
// A CA (PEM file) in the current user's root store for as long as it lives:
// the store that the program trusts without CaFile. Written to the user's
// registry store and closed, so that every later opening of the root store
// sees it; taken out the same way. (Windows itself asks the user to confirm
// a root put there, in a dialog: this runs under Wine only.)
class CStoreRoot
{
public:
    explicit CStoreRoot(const std::string& strPem)
    {
        DWORD dwSize = 0;
        if (!CryptStringToBinaryA(strPem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &dwSize, nullptr, nullptr))
            return;
        m_abDer.resize(dwSize);
        if (!CryptStringToBinaryA(strPem.c_str(), 0, CRYPT_STRING_BASE64HEADER, m_abDer.data(), &dwSize, nullptr, nullptr))
            return;
        m_abDer.resize(dwSize);
        HCERTSTORE hStore = OpenUserRoots();
        if (!hStore)
            return;
        m_bIn = CertAddEncodedCertificateToStore(hStore, X509_ASN_ENCODING, m_abDer.data(), dwSize,
                                                 CERT_STORE_ADD_REPLACE_EXISTING, nullptr) != FALSE;
        CertCloseStore(hStore, 0);
    }
    CStoreRoot(const CStoreRoot&) = delete;
    CStoreRoot& operator=(const CStoreRoot&) = delete;
    ~CStoreRoot()
    {
        if (!m_bIn)
            return;
        // Looked up by its bytes rather than by walking the store: Wine's
        // walk hands a certificate deleted under it back again and again.
        HCERTSTORE hStore = OpenUserRoots();
        if (!hStore)
            return;
        PCCERT_CONTEXT pMine = CertCreateCertificateContext(X509_ASN_ENCODING, m_abDer.data(),
                                                            static_cast<DWORD>(m_abDer.size()));
        if (pMine)
        {
            PCCERT_CONTEXT pFound = CertFindCertificateInStore(hStore, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, pMine, nullptr);
            if (pFound)
                CertDeleteCertificateFromStore(pFound);
            CertFreeCertificateContext(pMine);
        }
        CertCloseStore(hStore, 0);
    }
    bool IsIn() const { return m_bIn; }

private:
    static HCERTSTORE OpenUserRoots()
    {
        return CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "Root");
    }

    std::vector<BYTE> m_abDer;
    bool m_bIn = false;
};
#endif

bool IsCertificateRefusal(const Outcome& outcome)
{
    return !outcome.m_bOk && outcome.m_strData.empty() && outcome.m_strCause.find("certificate") != std::string::npos;
}

void CheckGood(char** argv)
{
    const std::string strExpected = ReadWhole(argv[8]);
    const std::string strLog = ReadWhole(argv[10]);
    if (strExpected.empty() || strLog.empty())
    {
        Check(false, "the expected file and the log text are there", argv[8]);
        return;
    }
    const FtpEndpoint firmware = FirmwareAccount(argv[2], argv[4]);
    const std::vector<std::string> astrFolders = SplitFolders(argv[6]);

    const Outcome download = Run(firmware, astrFolders, argv[7], CFtpTransfer::KIND_DOWNLOAD);
    Check(download.m_bOk && download.m_bTls && download.m_strData == strExpected,
          "download over TLS by the server's name, certificate checked against CaFile, bytes equal",
          download.m_bOk ? std::to_string(download.m_strData.size()) + " bytes" : download.m_strCause);

    const FtpEndpoint byAddress = FirmwareAccount(argv[3], argv[4]);
    const Outcome address = Run(byAddress, astrFolders, argv[7], CFtpTransfer::KIND_DOWNLOAD);
    Check(address.m_bOk && address.m_bTls && address.m_strData == strExpected,
          "download over TLS by the server's IP address, which its certificate names",
          address.m_bOk ? std::to_string(address.m_strData.size()) + " bytes" : address.m_strCause);

    const Outcome list = Run(firmware, astrFolders, "", CFtpTransfer::KIND_LIST);
    const std::vector<std::string> astrNames = CFtpTransfer::SplitNames(list.m_strData);
    Check(list.m_bOk && list.m_bTls && !astrNames.empty(),
          "name list over TLS ends cleanly with the server's close_notify",
          list.m_bOk ? std::to_string(astrNames.size()) + " names" : list.m_strCause);

    const Outcome foreign = Run(FirmwareAccount(argv[2], argv[5]), astrFolders, argv[7], CFtpTransfer::KIND_DOWNLOAD);
    Check(IsCertificateRefusal(foreign), "download refused when CaFile holds another CA", foreign.m_strCause);

    const Outcome store = Run(FirmwareAccount(argv[2], ""), astrFolders, argv[7], CFtpTransfer::KIND_DOWNLOAD);
    Check(IsCertificateRefusal(store), "download refused without CaFile: the Windows store does not trust the CA",
          store.m_strCause);
#ifdef _WIN32
    {
        const CStoreRoot root(ReadWhole(argv[4]));
        Check(root.IsIn(), "the dealer's CA put into the user's root store");
        const Outcome trusted = Run(FirmwareAccount(argv[2], ""), astrFolders, argv[7], CFtpTransfer::KIND_DOWNLOAD);
        Check(trusted.m_bOk && trusted.m_bTls && trusted.m_strData == strExpected,
              "download without CaFile once the Windows store trusts the CA",
              trusted.m_bOk ? std::to_string(trusted.m_strData.size()) + " bytes" : trusted.m_strCause);
    }
    const Outcome removed = Run(FirmwareAccount(argv[2], ""), astrFolders, argv[7], CFtpTransfer::KIND_DOWNLOAD);
    Check(IsCertificateRefusal(removed), "refused again once the CA is out of the store", removed.m_strCause);
#endif

    FtpEndpoint logs = firmware;
    logs.m_strUser = "logs";
    logs.m_strPassword = Environment("VANTORIX_FTP_LOG_PASSWORD");
    Outcome upload;
    {
        CFtpTransfer transfer;
        if (transfer.Setup(logs, {"usr", "log"}, argv[9], CFtpTransfer::KIND_UPLOAD, true, 0, strLog))
        {
            const CURLcode code = curl_easy_perform(transfer.Handle());
            upload.m_bOk = transfer.Finish(static_cast<int>(code));
            upload.m_bTls = transfer.IsTls();
        }
        upload.m_strCause = transfer.GetCause();
    }
    Check(upload.m_bOk && upload.m_bTls, "log upload over TLS in the ASCII type", upload.m_strCause);
}

void CheckRefused(char** argv)
{
    const std::vector<std::string> astrFolders = {"firmware"};
    const Outcome withCa = Run(FirmwareAccount(argv[2], argv[3]), astrFolders, "", CFtpTransfer::KIND_LIST);
    Check(IsCertificateRefusal(withCa), "refused with CaFile", withCa.m_strCause);
    const Outcome withStore = Run(FirmwareAccount(argv[2], ""), astrFolders, "", CFtpTransfer::KIND_LIST);
    Check(IsCertificateRefusal(withStore), "refused without CaFile (the Windows store)", withStore.m_strCause);
}
// The two cases on the path; see the head of the file.
int Downgrade(char** argv)
{
    curl_global_init(CURL_GLOBAL_ALL);
    FtpEndpoint firmware;
    firmware.m_strHost = argv[2];
    firmware.m_strUser = "firmware";
    firmware.m_strPassword = Environment("VANTORIX_FTP_FIRMWARE_PASSWORD");
    firmware.m_strCaPem = ReadWhole(argv[4]);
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
    const std::string strMode = argc > 1 ? argv[1] : "";
    if (!((strMode == "good" && argc == 11) || (strMode == "refused" && argc == 4)))
    {
        std::fprintf(stderr,
                     "usage: %s good HOST:PORT IP:PORT CAFILE OTHER_CAFILE FOLDER FILE EXPECTED LOGNAME LOGTEXT\n"
                     "       %s refused HOST:PORT CAFILE\n",
                     argv[0], argv[0]);
        return 100;
    }
    curl_global_init(CURL_GLOBAL_ALL);
    if (strMode == "good")
        CheckGood(argv);
    else
        CheckRefused(argv);
    curl_global_cleanup();
    std::printf("%d passed, %d failed\n", s_iPassed, s_iFailed);
    return s_iFailed;
}

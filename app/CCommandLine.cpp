/*
 * Answers the command line requests that need no window: help, versions and the export of the
 * service history. Run looks at the first argument, lets Usage, Versions or CHistoryCsv::Export do
 * the work, and tells the caller by its result whether the process is done. Answers go to the out
 * stream, complaints to err. When Run returns false it has written nothing and left the exit code
 * alone, and the window is to be started.
 */
#include "app/CCommandLine.h"

#include "history/CHistoryCsv.h"
#include "history/CHistoryPath.h"
#include "vantorix_version.h"

#include <curl/curl.h>
#include <sqlite3.h>
#include <wx/utils.h>

#include <cstring>

std::string CCommandLine::Versions()
{
    // Asks the library itself at run time, so the answer names the libcurl in use, not the headers
    // this was compiled with. ssl_version is null in a libcurl without TLS, hence the "none".
    const curl_version_info_data* pCurl = curl_version_info(CURLVERSION_NOW);
    std::string strTls = pCurl && pCurl->ssl_version ? pCurl->ssl_version : "none";
    // "OpenSSL/3.0.22" as "OpenSSL 3.0.22".
    const size_t uSlash = strTls.find('/');
    if (uSlash != std::string::npos)
        strTls[uSlash] = ' ';
    // The leading std::string makes every + a string join. The buffer from utf8_str lives until
    // the end of the statement, long enough to be copied.
    return std::string("vantorix-reflash ") + VANTORIX_VERSION_STRING + "\n" +
           "libcurl " + (pCurl && pCurl->version ? pCurl->version : "?") + "\n" +
           "TLS: " + strTls + "\n" +
           "SQLite " + sqlite3_libversion() + "\n" +
           static_cast<const char*>(wxGetLibraryVersionInfo().GetVersionString().utf8_str()) + "\n";
}

std::string CCommandLine::Usage(const std::string& strProgram)
{
    // The exit codes in this text are a promise to scripts; 64 is EXIT_USAGE, so change both
    // together.
    return "Usage: " + strProgram + " [OPTION]\n"
           "Brings the firmware of a VANTORIX diving unit up to date (started without an option: the window).\n"
           "\n"
           "  --export-history FILE  write the service history (every unit visit, one row per part,\n"
           "                         oldest first) as CSV to FILE, or to standard output for \"-\",\n"
           "                         and exit without opening the window\n"
           "  --help                 show this help and exit\n"
           "  --version              show the version and the libraries built in (libcurl, its TLS\n"
           "                         library, SQLite, wxWidgets) and exit\n"
           "\n"
           "The service history is kept in " + CHistoryPath::DefaultPath() + ".\n"
           "Exit status: 0 done; 1 the history could not be read (the cause is written to standard error);\n"
           "2 the CSV file could not be written; 64 the option was given wrongly.\n";
}

bool CCommandLine::Run(int iArgc, char** ppszArgv, std::ostream& out, std::ostream& err, int* piExitCode)
{
    // The argument list may be empty or start with a null pointer; the fixed name then stands in
    // for the usage text.
    const std::string strProgram = iArgc > 0 && ppszArgv[0] ? ppszArgv[0] : "vantorix-reflash";
    if (iArgc < 2)
        return false;
    const std::string strOption = ppszArgv[1];
    // Help is given whatever follows it, whereas the other options also check the number of
    // arguments: "--version x" falls through to the window.
    if (strOption == "--help" || strOption == "-h")
    {
        out << Usage(strProgram);
        *piExitCode = 0;
        return true;
    }
    if (strOption == "--version" && iArgc == 2)
    {
        out << Versions();
        *piExitCode = 0;
        return true;
    }
    if (strOption == "--export-history" && iArgc == 3)
    {
        std::string strError;
        *piExitCode = CHistoryCsv::Export(CHistoryPath::DefaultPath(), ppszArgv[2], out, &strError);
        // Written without looking at the exit code; an empty text simply prints nothing.
        err << strError;
        return true;
    }
    // The spelling with "=" is one argument, so the count is 2 here. The prefix has 17 characters,
    // and "--export-history=out.csv" yields "out.csv". An argument shorter than the prefix just
    // compares unequal.
    if (strOption.compare(0, std::strlen("--export-history="), "--export-history=") == 0 && iArgc == 2)
    {
        std::string strError;
        *piExitCode = CHistoryCsv::Export(CHistoryPath::DefaultPath(),
                                          strOption.substr(std::strlen("--export-history=")), out, &strError);
        err << strError;
        return true;
    }
    // Anything else is left to the window and its toolkit, as before.
    if (strOption == "--export-history")
    {
        // Reached with no FILE or with more than one, as the correct count has returned above.
        err << strProgram << ": --export-history needs one FILE (\"-\" for standard output)\n\n" << Usage(strProgram);
        *piExitCode = EXIT_USAGE;
        return true;
    }
    return false;
}

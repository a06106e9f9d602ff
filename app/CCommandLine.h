#ifndef VANTORIX_APP_CCOMMANDLINE_H
#define VANTORIX_APP_CCOMMANDLINE_H

#include <ostream>
#include <string>

// The few things the program does without its window: its help, its
// version with the libraries built in, and the export of the service
// history. Needs no display.
class CCommandLine
{
public:
    static const int EXIT_USAGE = 64;

    virtual ~CCommandLine() = default;

    // True when the arguments asked for one of them: it has run and
    // *piExitCode is the process's exit code. False: start the window.
    static bool Run(int iArgc, char** ppszArgv, std::ostream& out, std::ostream& err, int* piExitCode);

    static std::string Usage(const std::string& strProgram);
    // The program's version and those of the libraries it runs on, as
    // linked in (on Windows) or loaded (on Linux): libcurl with its TLS
    // library, SQLite, wxWidgets. One per line.
    static std::string Versions();
};

#endif

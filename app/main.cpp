#include "app/CCommandLine.h"
#include "app/ReflashApp.h"

#include <iostream>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

wxIMPLEMENT_APP_NO_MAIN(ReflashApp);

int main(int argc, char** argv)
{
#ifdef _WIN32
    // The CSV's CRLF line ends go out as they are.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    // The export and the help run before the toolkit: they need no display.
    int iExitCode = 0;
    if (CCommandLine::Run(argc, argv, std::cout, std::cerr, &iExitCode))
        return iExitCode;
    return wxEntry(argc, argv);
}

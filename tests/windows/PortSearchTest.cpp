// The line channel's search on Windows, run under Wine by scripts/wine-e2e.sh
// before the program itself: started with no unit, it searches as the program
// does (one step every 100 ms, the machine's COM ports listed at each round);
// the script then plugs the simulated unit in as COM23 (its dosdevices link,
// its device key and the serial device map, as Windows enters a CP210x cable).
// Passes when the unit is found on COM23 with the device's name in the news,
// within the time given (seconds, first argument, default 60). Prints the
// news as it comes, "SEARCHING" once the first round ran, and "found COM<n>"
// or "not found"; exit status 0 when found on COM23.
#include "link/CPort.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    const int iSeconds = argc > 1 ? std::atoi(argv[1]) : 60;
    CPort port;
    port.SetDeviceRoot("system");
    std::string strNews;
    const ULONGLONG ullEnd = GetTickCount64() + static_cast<ULONGLONG>(iSeconds) * 1000;
    bool bFound = false;
    bool bAnnounced = false;
    while (!bFound && GetTickCount64() < ullEnd)
    {
        bFound = port.FindUnit();
        const std::string strNew = port.TakePortNews();
        if (!strNew.empty())
            std::printf("%s", strNew.c_str());
        strNews += strNew;
        if (!bAnnounced)
        {
            std::printf("SEARCHING\n");
            bAnnounced = true;
        }
        std::fflush(stdout);
        Sleep(100);
    }
    if (!bFound)
    {
        std::printf("not found\n");
        return 1;
    }
    const int iCom = port.GetComNumber();
    std::printf("found COM%d\n", iCom);
    const bool bNamed = strNews.find("Serial port found: Silicon Labs CP210x USB to UART Bridge (COM23)\n") !=
                        std::string::npos;
    const bool bOpens = port.Reopen();
    port.Close();
    return iCom == 23 && bNamed && bOpens ? 0 : 2;
}

#ifndef VANTORIX_TESTS_SERVERRUN_H
#define VANTORIX_TESTS_SERVERRUN_H

// The server's operations run to their end, for tests that want only the
// result: started, then moved on every millisecond as a step timer would.
#include "records/UnitVersions.h"
#include "server/CFirmwareServer.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace ServerRun
{
inline bool ToEnd(CFirmwareServer& server)
{
    int iResult = server.Advance();
    while (iResult == CFirmwareServer::OP_PENDING)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        iResult = server.Advance();
    }
    return iResult == CFirmwareServer::OP_DONE;
}
}

inline bool ReadVersionDirs(CFirmwareServer& server)
{
    return server.StartReadVersionDirs() && ServerRun::ToEnd(server);
}

inline bool CheckForUpdates(CFirmwareServer& server, bool bRelease, unsigned short usDir, const UnitVersions* pVersions,
                            unsigned short usBootVersion, std::string& strChanges, std::string& strMessage,
                            bool* pbHandset, bool* pbLss, bool* pbSensor)
{
    if (!server.StartCheckForUpdates(bRelease, usDir, pVersions, usBootVersion))
        return false;
    const bool bDone = ServerRun::ToEnd(server);
    server.GetCheckResult(strChanges, strMessage, pbHandset, pbLss, pbSensor);
    return bDone;
}

inline bool DownloadFirmware(CFirmwareServer& server, bool bRelease, int iModule, unsigned short usDir)
{
    return server.StartDownloadFirmware(bRelease, iModule, usDir) && ServerRun::ToEnd(server);
}

inline bool UploadLog(CFirmwareServer& server, const std::string& strText)
{
    return server.StartUploadLog(strText) && ServerRun::ToEnd(server);
}

// True when every kept log went; the names they were given are added to *pastrSent.
inline bool UploadKeptLogs(CFirmwareServer& server, std::vector<std::string>* pastrSent)
{
    if (!server.StartUploadKeptLogs())
        return false;
    const bool bDone = ServerRun::ToEnd(server);
    pastrSent->insert(pastrSent->end(), server.GetSentLogs().begin(), server.GetSentLogs().end());
    return bDone && server.AllKeptLogsSent();
}

// A unit whose four parts run the given software versions, battery at 50 %.
inline UnitVersions UnitAt(const char* const apSoftware[4])
{
    UnitVersions unit;
    std::memset(&unit, 0, sizeof(unit));
    unit.ucBattery = 50;
    for (int i = 0; i < 4; ++i)
    {
        std::strncpy(unit.aModule[i].acSoftware, apSoftware[i], sizeof(unit.aModule[i].acSoftware) - 1);
        std::strncpy(unit.aModule[i].acHardware, "HW 1", sizeof(unit.aModule[i].acHardware) - 1);
        std::strncpy(unit.aModule[i].acIdentification, "ID", sizeof(unit.aModule[i].acIdentification) - 1);
        std::strncpy(unit.aModule[i].acSerial, "SN 1", sizeof(unit.aModule[i].acSerial) - 1);
    }
    return unit;
}

// A unit below every update version that the test tree offers.
inline UnitVersions OldUnit()
{
    const char* const apSoftware[4] = {"4.00", "2.00", "1.00", "1.10"};
    return UnitAt(apSoftware);
}

// A unit whose parts are at the versions the test tree offers.
inline UnitVersions CurrentUnit()
{
    const char* const apSoftware[4] = {"4.20", "2.10", "1.05", "1.10"};
    return UnitAt(apSoftware);
}

#endif

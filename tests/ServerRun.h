#ifndef VANTORIX_TESTS_SERVERRUN_H
#define VANTORIX_TESTS_SERVERRUN_H

// The server's operations run to their end, for tests that want only the
// result: started, then moved on every millisecond as a step timer would.
#include "server/CFirmwareServer.h"

#include <chrono>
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

#endif

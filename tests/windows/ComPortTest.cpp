// The Win32 serial primitives on their own, run under Wine by
// scripts/wine-e2e.sh: COM3 and COM12 lead to pseudo-terminals whose far end
// sends every byte back, COM7 leads nowhere. Prints one line per check and
// "N passed, N failed"; the exit status is the number of failures.
#include "link/ComPort.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
const int COM3 = 2;
const int COM7 = 6;
const int COM12 = 11;
const int ECHO_WAIT_MS = 3000;

int s_iPassed = 0;
int s_iFailed = 0;

void Check(bool bOk, const char* pszWhat, std::string strDetail = std::string())
{
    while (!strDetail.empty() && strDetail.back() == '\n')
        strDetail.pop_back();
    std::printf("%s: %s%s%s\n", bOk ? "ok" : "FAILED", pszWhat, strDetail.empty() ? "" : " - ",
                strDetail.c_str());
    std::fflush(stdout);
    (bOk ? s_iPassed : s_iFailed)++;
}

// What the open prints to standard output, caught through a pipe.
int OpenCatching(int iPort, int iBaudRate, std::string* pstrPrinted)
{
    int aiPipe[2];
    std::fflush(stdout);
    if (_pipe(aiPipe, 4096, _O_BINARY) != 0)
        return -1;
    const int iSaved = _dup(1);
    _dup2(aiPipe[1], 1);
    const int iResult = OpenComPort(iPort, iBaudRate);
    std::fflush(stdout);
    _dup2(iSaved, 1);
    _close(iSaved);
    _close(aiPipe[1]);
    char acBuffer[4096];
    pstrPrinted->clear();
    int iRead;
    while ((iRead = _read(aiPipe[0], acBuffer, sizeof(acBuffer))) > 0)
        pstrPrinted->append(acBuffer, static_cast<size_t>(iRead));
    _close(aiPipe[0]);
    return iResult;
}

double Milliseconds(const LARGE_INTEGER& start, const LARGE_INTEGER& end)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Reads until iWanted bytes came or the wait ran out.
std::string ReadFor(int iPort, size_t uWanted, int iChunk = COMPORT_MAX_READ)
{
    std::string strGot;
    std::vector<char> buffer(static_cast<size_t>(iChunk));
    const ULONGLONG ullDeadline = GetTickCount64() + ECHO_WAIT_MS;
    while (strGot.size() < uWanted && GetTickCount64() < ullDeadline)
    {
        const int iRead = ReadComPort(iPort, buffer.data(), iChunk);
        if (iRead > 0)
            strGot.append(buffer.data(), static_cast<size_t>(iRead));
        else
            Sleep(10);
    }
    return strGot;
}

void RefusedOpens()
{
    const struct
    {
        int iPort;
        int iBaudRate;
        const char* pszMessage;
        const char* pszWhat;
    } CASES[] = {
        {16, 9600, "illegal comport number", "index 16 is refused"},
        {-1, 9600, "illegal comport number", "index -1 is refused"},
        {COM3, 14400, "invalid baudrate", "14400 baud is refused"},
        // The port's name and the system's error number (2: no such device).
        {COM7, 9600, "unable to open comport \\\\.\\COM7: error 2", "COM7 without a device is refused"},
    };
    for (const auto& c : CASES)
    {
        std::string strPrinted;
        const int iResult = OpenCatching(c.iPort, c.iBaudRate, &strPrinted);
        Check(iResult == 1 && strPrinted == std::string(c.pszMessage) + "\n", c.pszWhat,
              "result " + std::to_string(iResult) + ", printed \"" + strPrinted + "\"");
    }
    char acByte;
    Check(ReadComPort(COM7, &acByte, 1) == 0, "a read of the port that failed to open gives 0");
    CloseComPort(COM7);
    Check(true, "closing the port that failed to open is harmless");
}

void OpenReadWriteClose()
{
    std::string strPrinted;
    const int iResult = OpenCatching(COM3, 9600, &strPrinted);
    Check(iResult == 0 && strPrinted.empty(), "COM3 opens at 9600 baud without a message",
          "result " + std::to_string(iResult) + ", printed \"" + strPrinted + "\"");
    if (iResult != 0)
        return;

    // Nothing was sent: every read returns 0 at once.
    char acBuffer[COMPORT_MAX_READ];
    double dSlowest = 0.0;
    int iBytes = 0;
    for (int i = 0; i < 20; ++i)
    {
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        iBytes += ReadComPort(COM3, acBuffer, 100);
        QueryPerformanceCounter(&end);
        const double dMs = Milliseconds(start, end);
        if (dMs > dSlowest)
            dSlowest = dMs;
    }
    Check(iBytes == 0 && dSlowest < 500.0, "a read with nothing received returns 0 at once",
          std::to_string(iBytes) + " bytes, slowest read " + std::to_string(dSlowest) + " ms");

    // Every byte value goes out and comes back unchanged.
    std::string strAll;
    for (int i = 0; i < 256; ++i)
        strAll.push_back(static_cast<char>(i));
    const int iWritten = WriteComPort(COM3, strAll.data(), static_cast<int>(strAll.size()));
    Check(iWritten == 256, "a write of the 256 byte values returns 256", std::to_string(iWritten));
    const std::string strBack = ReadFor(COM3, strAll.size());
    Check(strBack == strAll, "the 256 byte values come back intact", std::to_string(strBack.size()) + " bytes back");

    // A read never returns more than 4096 bytes, whatever it asks for.
    const std::string strLong(6000, 'x');
    WriteComPort(COM3, strLong.data(), static_cast<int>(strLong.size()));
    Sleep(500);
    std::vector<char> large(10000);
    const int iFirst = ReadComPort(COM3, large.data(), static_cast<int>(large.size()));
    const std::string strRest = ReadFor(COM3, strLong.size() - static_cast<size_t>(iFirst > 0 ? iFirst : 0));
    Check(iFirst > 0 && iFirst <= COMPORT_MAX_READ, "a read asking for 10000 bytes returns at most 4096",
          std::to_string(iFirst));
    Check(static_cast<size_t>(iFirst) + strRest.size() == strLong.size(), "the rest arrives on later reads",
          std::to_string(iFirst) + " + " + std::to_string(strRest.size()));

    CloseComPort(COM3);
    CloseComPort(COM3);
    Check(OpenCatching(COM3, 9600, &strPrinted) == 0, "COM3 opens again after a (double) close");
    CloseComPort(COM3);
}

void DeviceNamespace()
{
    std::string strPrinted;
    const int iResult = OpenCatching(COM12, 9600, &strPrinted);
    Check(iResult == 0, "COM12 opens through the \\\\.\\COM12 name", strPrinted);
    if (iResult != 0)
        return;
    const std::string strPing = "#PING\n";
    WriteComPort(COM12, strPing.data(), static_cast<int>(strPing.size()));
    Check(ReadFor(COM12, strPing.size()) == strPing, "COM12 carries data both ways");
    CloseComPort(COM12);
}
}

int main()
{
    RefusedOpens();
    OpenReadWriteClose();
    DeviceNamespace();
    std::printf("%d passed, %d failed\n", s_iPassed, s_iFailed);
    return s_iFailed;
}

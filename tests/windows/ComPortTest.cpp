// The Win32 serial layer on its own, run under Wine by scripts/wine-e2e.sh:
// COM3 and COM12 lead to pseudo-terminals whose far end sends every byte
// back, COM7 leads nowhere, and COM12's far end goes away when the script is
// told "PULL" (as a USB adapter pulled out). The device list must show COM23,
// which the script announces as the system does for a CP210x cable. Prints one
// line per check and "N passed, N failed"; the exit status is the number of
// failures.
#include "link/CComPort.h"
#include "link/CSerialDevices.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
const char* const COM3 = "\\\\.\\COM3";
const char* const COM7 = "\\\\.\\COM7";
const char* const COM12 = "\\\\.\\COM12";
const int ECHO_WAIT_MS = 3000;
const int PULL_WAIT_MS = 20000;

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

double Milliseconds(const LARGE_INTEGER& start, const LARGE_INTEGER& end)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Reads until iWanted bytes came or the wait ran out.
std::string ReadFor(CComPort& port, size_t uWanted, int iChunk = CComPort::MAX_READ)
{
    std::string strGot;
    std::vector<char> buffer(static_cast<size_t>(iChunk));
    const ULONGLONG ullDeadline = GetTickCount64() + ECHO_WAIT_MS;
    while (strGot.size() < uWanted && GetTickCount64() < ullDeadline)
    {
        const int iRead = port.Read(buffer.data(), iChunk);
        if (iRead > 0)
            strGot.append(buffer.data(), static_cast<size_t>(iRead));
        else
            Sleep(10);
    }
    return strGot;
}

void RefusedOpens()
{
    CComPort port;
    Check(port.Open(COM3, 14400) == 1 && port.GetOpenMessage() == "invalid baudrate", "14400 baud is refused",
          port.GetOpenMessage());
    // The port's name and the system's own text for "no such device" (error 2),
    // not a bare number; for the operator a port that is not there is no failure.
    const int iResult = port.Open(COM7, 9600);
    const std::string strPrefix = std::string("unable to open comport ") + COM7 + ": ";
    const std::string strMessage = port.GetOpenMessage();
    Check(iResult == 1 && strMessage.compare(0, strPrefix.size(), strPrefix) == 0 &&
              strMessage.size() > strPrefix.size() + 12 && strMessage.find(" (error 2)") != std::string::npos &&
              strMessage.compare(strPrefix.size(), 5, "error") != 0,
          "COM7 without a device is refused with the system's text", strMessage);
    Check(port.GetFailure().empty(), "a missing port is no failure for the operator", port.GetFailure());
    char acByte;
    Check(port.Read(&acByte, 1) == 0 && !port.IsOpen(), "a read of the port that failed to open gives 0");
    port.Close();
    Check(true, "closing the port that failed to open is harmless");
}

void OpenReadWriteClose()
{
    CComPort port;
    const int iResult = port.Open(COM3, 9600);
    Check(iResult == 0 && port.GetOpenMessage().empty(), "COM3 opens at 9600 baud without a message",
          "result " + std::to_string(iResult) + ": " + port.GetOpenMessage());
    if (iResult != 0)
        return;

    // Nothing was sent: every read returns 0 at once.
    char acBuffer[CComPort::MAX_READ];
    double dSlowest = 0.0;
    int iBytes = 0;
    for (int i = 0; i < 20; ++i)
    {
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        iBytes += port.Read(acBuffer, 100);
        QueryPerformanceCounter(&end);
        const double dMs = Milliseconds(start, end);
        if (dMs > dSlowest)
            dSlowest = dMs;
    }
    Check(iBytes == 0 && dSlowest < 500.0, "a read with nothing received returns 0 at once",
          std::to_string(iBytes) + " bytes, slowest read " + std::to_string(dSlowest) + " ms");

    // Every byte value goes out and comes back unchanged: binary, no flow control.
    std::string strAll;
    for (int i = 0; i < 256; ++i)
        strAll.push_back(static_cast<char>(i));
    const int iWritten = port.Write(strAll.data(), static_cast<int>(strAll.size()));
    Check(iWritten == 256, "a write of the 256 byte values returns 256", std::to_string(iWritten));
    const std::string strBack = ReadFor(port, strAll.size());
    Check(strBack == strAll, "the 256 byte values come back intact", std::to_string(strBack.size()) + " bytes back");

    // A read never returns more than 4096 bytes, whatever it asks for.
    const std::string strLong(6000, 'x');
    port.Write(strLong.data(), static_cast<int>(strLong.size()));
    Sleep(500);
    std::vector<char> large(10000);
    const int iFirst = port.Read(large.data(), static_cast<int>(large.size()));
    const std::string strRest = ReadFor(port, strLong.size() - static_cast<size_t>(iFirst > 0 ? iFirst : 0));
    Check(iFirst > 0 && iFirst <= CComPort::MAX_READ, "a read asking for 10000 bytes returns at most 4096",
          std::to_string(iFirst));
    Check(static_cast<size_t>(iFirst) + strRest.size() == strLong.size(), "the rest arrives on later reads",
          std::to_string(iFirst) + " + " + std::to_string(strRest.size()));

    port.Close();
    port.Close();
    Check(port.Open(COM3, 9600) == 0, "COM3 opens again after a (double) close", port.GetOpenMessage());
}

// COM12 carries data, then its far end goes away: the next reads fail at once.
void DeviceNamespaceAndPull()
{
    CComPort port;
    const int iResult = port.Open(COM12, 9600);
    Check(iResult == 0, "COM12 opens through the \\\\.\\COM12 name", port.GetOpenMessage());
    if (iResult != 0)
        return;
    const std::string strPing = "#PING\n";
    port.Write(strPing.data(), static_cast<int>(strPing.size()));
    Check(ReadFor(port, strPing.size()) == strPing, "COM12 carries data both ways");

    std::printf("PULL COM12\n");
    std::fflush(stdout);
    char acBuffer[64];
    int iRead = 0;
    const ULONGLONG ullStart = GetTickCount64();
    while ((iRead = port.Read(acBuffer, sizeof(acBuffer))) >= 0 && GetTickCount64() - ullStart < PULL_WAIT_MS)
        Sleep(20);
    Check(iRead == -1, "a device that went away fails the read",
          "waited " + std::to_string(GetTickCount64() - ullStart) + " ms");
}

// The device list: COM23 as the system announced it, the CP210x bridge first.
void DeviceList()
{
    const std::vector<SerialDevice> aDevices = CSerialDevices::List("");
    std::string strList;
    for (const SerialDevice& device : aDevices)
        strList += device.strPath + "=" + device.strName + (device.bBridge ? " [bridge]" : "") + "; ";
    Check(!aDevices.empty() && aDevices[0].strPath == "\\\\.\\COM23" && aDevices[0].iComNumber == 23 &&
              aDevices[0].bBridge && aDevices[0].strName == "Silicon Labs CP210x USB to UART Bridge (COM23)",
          "the device list names COM23 first, as the CP210x bridge", strList);
}
}

int main()
{
    RefusedOpens();
    OpenReadWriteClose();
    DeviceList();
    DeviceNamespaceAndPull();
    std::printf("%d passed, %d failed\n", s_iPassed, s_iFailed);
    return s_iFailed;
}

// The block transfer benchmark as a Windows program, for scripts/wine-bench-transfer.sh:
// the engine writes one module's image to the simulated unit (pacing the
// wire at 9600 baud, on the far end of COM23) and is stepped as the window
// steps it: a window timer (SetTimer, WM_TIMER through the message loop, as
// wx's timer on Windows) restarted after each step with the interval the
// step asks for (the reply's earliest arrival, 2 to 100 ms). Prints the wall
// time and the steps; the script sets the wall time against the protocol's
// bound from the unit's own counts.
//
//   vantorix-transfer-bench handset|lss HEXFILE BLOCKS [PERIOD_MS]
//
// PERIOD_MS (0 or missing: the system's default) is asked of the system's
// timer with timeBeginPeriod while the image is written.
#include "link/CPort.h"
#include "output/COperatorViewBase.h"
#include "reflash/CReflash.h"
#include "reflash/flash_data.h"

#include <windows.h>
#include <mmsystem.h>
// The engine's LoadImage, not the system's resource call.
#undef LoadImage

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
const int SHORTEST_STEP_MS = 2;
const int LONGEST_STEP_MS = 100;

// The engine's texts, only the log kept (its time-out lines tell a lost
// reply from a slow one).
class CBenchView : public COperatorViewBase
{
public:
    void SetInstruction(const std::string&) override {}
    void SetProgress(int) override {}
    void HideProgress() override {}
    void HideVersions() override {}
    void SetChanges(const std::string&) override {}
    void SetHelp(const std::string&) override {}

protected:
    void AddToLogPage(const std::string&) override {}
    void ShowActivityText(const std::string&) override {}
    void ShowDetailText(const std::string&) override {}
    void ShowHeadingText(int, const std::string&) override {}
    void ShowModuleVersions(int, const std::string&, const std::string&, const std::string&,
                            const std::string&) override
    {
    }
    void ShowMessageBox(const std::string&) override {}
};

void Drain(CPort& port)
{
    char acDiscard[64];
    for (int i = 0; i < 20; ++i)
    {
        Sleep(20);
        while (port.Read(acDiscard, sizeof(acDiscard)) > 0)
        {
        }
    }
}

// One tick of a window timer of iMs, as the step timer gives it.
void WaitTimer(int iMs)
{
    const UINT_PTR uTimer = SetTimer(nullptr, 0, static_cast<UINT>(iMs), nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
    {
        if (msg.message == WM_TIMER && msg.wParam == uTimer)
            break;
        DispatchMessageW(&msg);
    }
    KillTimer(nullptr, uTimer);
}
}

int main(int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf(stderr, "usage: vantorix-transfer-bench handset|lss HEXFILE BLOCKS [PERIOD_MS]\n");
        return 2;
    }
    const bool bHandset = std::strcmp(argv[1], "handset") == 0;
    const int iModule = bHandset ? IMAGE_MODULE_HANDSET : IMAGE_MODULE_LSS;
    const int iBlocks = std::atoi(argv[3]);
    const UINT uPeriod = argc > 4 ? static_cast<UINT>(std::atoi(argv[4])) : 0;
    std::ifstream file(argv[2], std::ios::binary);
    const std::vector<unsigned char> aucHex((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    CBenchView view;
    CReflash reflash;
    if (aucHex.empty() || !reflash.LoadImage(iModule, aucHex.data(), static_cast<long>(aucHex.size())))
    {
        std::printf("the image %s cannot be used: %s\n", argv[2], reflash.GetImage().DescribeProblem().c_str());
        return 1;
    }
    CPort port;
    port.GetPorts().SetFixed(23, "COM23");
    bool bFound = false;
    for (int i = 0; i < 100 && !bFound; ++i)
    {
        bFound = port.FindUnit();
        Sleep(100);
    }
    if (!bFound || !port.Reopen())
    {
        std::printf("no unit on COM23\n");
        return 1;
    }
    // As the module programming steps leave the unit: in reflash mode, and
    // for the Handset in its boot loader.
    port.Send("**F");
    for (int i = 0; i < 3; ++i)
    {
        Sleep(300);
        port.Send("**R");
    }
    Drain(port);
    if (bHandset)
    {
        port.Send("**H");
        Drain(port);
    }
    port.SetIdleReadSpacing(LONGEST_STEP_MS);
    std::printf("START %s %d blocks\n", argv[1], iBlocks);
    std::fflush(stdout);

    if (uPeriod > 0)
        timeBeginPeriod(uPeriod);
    const ULONGLONG ullStart = GetTickCount64();
    LARGE_INTEGER liFrequency;
    LARGE_INTEGER liStart;
    QueryPerformanceFrequency(&liFrequency);
    QueryPerformanceCounter(&liStart);
    if (bHandset)
        reflash.RequestVersion(port, &view);
    else
        reflash.StartLssModule(port, &view);
    bool bDone = false;
    bool bLinkUp = true;
    long lSteps = 0;
    int iInterval = SHORTEST_STEP_MS;
    while (!bDone && bLinkUp && GetTickCount64() - ullStart < 3600000ULL)
    {
        WaitTimer(iInterval);
        ++lSteps;
        bDone = reflash.TransferStep(port, &view, &bLinkUp);
        iInterval = std::min(std::max(reflash.GetReplyWaitMs(), SHORTEST_STEP_MS), LONGEST_STEP_MS);
    }
    LARGE_INTEGER liEnd;
    QueryPerformanceCounter(&liEnd);
    if (uPeriod > 0)
        timeEndPeriod(uPeriod);
    const double dWall = static_cast<double>(liEnd.QuadPart - liStart.QuadPart) / static_cast<double>(liFrequency.QuadPart);
    int iTimeouts = 0;
    const std::string strLog = view.GetLogText();
    for (size_t u = strLog.find("timeout"); u != std::string::npos; u = strLog.find("timeout", u + 1))
        ++iTimeouts;
    std::printf("BENCH %s: %d blocks, done %d, %ld steps, wall %.1f s, timer period %u ms, time-outs %d\n", argv[1],
                iBlocks, bDone ? 1 : 0, lSteps, dWall, uPeriod, iTimeouts);
    std::fflush(stdout);
    Sleep(300);
    port.Close();
    return bDone ? 0 : 1;
}

// The single-copy lock's Windows rules, run under Wine by
// scripts/wine-single-instance.sh, as separate processes of this program:
//   hold FOLDER    takes the lock, shows a window, prints "holding PID" and
//                  runs until it is killed
//   probe FOLDER   takes the lock or finds its holder; prints "first",
//                  "other PID raised|not-raised: CAUSE" or "unguarded: CAUSE"
//                  (exit status 0, 1, 2)
#include "app/CSingleInstance.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace
{
LRESULT CALLBACK WindowProc(HWND hWindow, UINT uMessage, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(hWindow, uMessage, wParam, lParam);
}

int Hold(const std::string& strFolder)
{
    CSingleInstance instance;
    std::string strCause;
    if (instance.Claim(strFolder, &strCause) != CSingleInstance::INSTANCE_FIRST)
    {
        std::printf("not first: %s\n", strCause.c_str());
        return 1;
    }
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"VantorixSingleInstanceTest";
    RegisterClassW(&windowClass);
    HWND hWindow = CreateWindowW(L"VantorixSingleInstanceTest", L"holder", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                 nullptr, nullptr, windowClass.hInstance, nullptr);
    ShowWindow(hWindow, SW_SHOWMINIMIZED);
    std::printf("holding %lu\n", static_cast<unsigned long>(GetCurrentProcessId()));
    std::fflush(stdout);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
    {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

int Probe(const std::string& strFolder)
{
    CSingleInstance instance;
    std::string strCause;
    const int iClaim = instance.Claim(strFolder, &strCause);
    if (iClaim == CSingleInstance::INSTANCE_FIRST)
    {
        std::printf("first\n");
        return 0;
    }
    if (iClaim == CSingleInstance::INSTANCE_UNGUARDED)
    {
        std::printf("unguarded: %s\n", strCause.c_str());
        return 2;
    }
    std::string strSession;
    const bool bRaised = instance.AskToRaise(&strSession, &strCause);
    std::printf("other %ld %s\n", instance.GetOtherProcess(), bRaised ? "raised" : ("not-raised: " + strCause).c_str());
    return 1;
}
}

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: vantorix-single-instance-test hold|probe FOLDER\n");
        return 3;
    }
    const std::string strMode = argv[1];
    if (strMode == "hold")
        return Hold(argv[2]);
    if (strMode == "probe")
        return Probe(argv[2]);
    return 3;
}

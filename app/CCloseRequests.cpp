#include "app/CCloseRequests.h"

#ifdef _WIN32
#include <wx/msw/private.h>

#include <commctrl.h>

namespace
{
const UINT_PTR GUARD_ID = 0x5654;  // this program's mark on a guarded window
const wchar_t* const SHUTDOWN_REASON = L"A module of the VANTORIX unit is being written. "
                                       L"Windows may go on once it is written (a minute or two).";

bool s_bRequested = false;
bool s_bBlocking = false;

LRESULT CALLBACK GuardProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam, UINT_PTR uId, DWORD_PTR dwData)
{
    (void)uId;
    (void)dwData;
    if (uMessage == WM_CLOSE)
    {
        // Kept from DestroyWindow: the close is the window's to decide.
        s_bRequested = true;
        return 0;
    }
    return DefSubclassProc(hWnd, uMessage, wParam, lParam);
}

BOOL CALLBACK GuardOne(HWND hWnd, LPARAM lParam)
{
    (void)lParam;
    DWORD_PTR dwData = 0;
    // The toolkit's own windows (the dialog, message boxes) handle WM_CLOSE
    // themselves; only hidden windows it does not know are guarded.
    if (!IsWindowVisible(hWnd) && !wxFindWinFromHandle(hWnd) && !GetWindowSubclass(hWnd, GuardProc, GUARD_ID, &dwData))
        SetWindowSubclass(hWnd, GuardProc, GUARD_ID, 0);
    return TRUE;
}
}

void CCloseRequests::GuardHiddenWindows()
{
    EnumThreadWindows(GetCurrentThreadId(), GuardOne, 0);
}

bool CCloseRequests::TakeRequest()
{
    const bool bRequested = s_bRequested;
    s_bRequested = false;
    return bRequested;
}

void CCloseRequests::BlockShutdown(wxWindow* pWindow, bool bBlock)
{
    if (!pWindow || bBlock == s_bBlocking)
        return;
    const HWND hWnd = static_cast<HWND>(pWindow->GetHWND());
    s_bBlocking = bBlock;
    if (bBlock)
        ShutdownBlockReasonCreate(hWnd, SHUTDOWN_REASON);
    else
        ShutdownBlockReasonDestroy(hWnd);
}

#else

void CCloseRequests::GuardHiddenWindows()
{
}

bool CCloseRequests::TakeRequest()
{
    return false;
}

void CCloseRequests::BlockShutdown(wxWindow* pWindow, bool bBlock)
{
    (void)pWindow;
    (void)bBlock;
}

#endif

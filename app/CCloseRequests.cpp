#include "app/CCloseRequests.h"

#ifdef _WIN32
#include <wx/msw/private.h>

#include <commctrl.h>

#include <utility>

namespace
{
const UINT_PTR GUARD_ID = 0x5654;  // this program's mark on a guarded window
const wchar_t* const SHUTDOWN_REASON = L"A module of the VANTORIX unit is being written. "
                                       L"Windows may go on once it is written (a minute or two).";

const UINT_PTR MAIN_GUARD_ID = 0x5655;

bool s_bRequested = false;
bool s_bBlocking = false;
std::function<bool()> s_isWriting;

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

// Windows asks every top-level window whether the session may end; FALSE
// makes it wait (and show the reason), the window closes once it may.
LRESULT CALLBACK MainGuardProc(HWND hWnd, UINT uMessage, WPARAM wParam, LPARAM lParam, UINT_PTR uId, DWORD_PTR dwData)
{
    (void)uId;
    (void)dwData;
    if (uMessage == WM_QUERYENDSESSION && s_isWriting && s_isWriting())
    {
        s_bRequested = true;
        if (!s_bBlocking)
            s_bBlocking = ShutdownBlockReasonCreate(hWnd, SHUTDOWN_REASON) != FALSE;
        return FALSE;
    }
    return DefSubclassProc(hWnd, uMessage, wParam, lParam);
}

BOOL CALLBACK GuardOne(HWND hWnd, LPARAM lParam)
{
    (void)lParam;
    // The toolkit's own windows (the dialog, message boxes) handle WM_CLOSE
    // themselves; only hidden windows it does not know are guarded. A window
    // guarded before keeps its one guard (the same one is only renewed).
    if (!IsWindowVisible(hWnd) && !wxFindWinFromHandle(hWnd))
        SetWindowSubclass(hWnd, GuardProc, GUARD_ID, 0);
    return TRUE;
}
}

void CCloseRequests::GuardMainWindow(wxWindow* pWindow, std::function<bool()> isWriting)
{
    s_isWriting = std::move(isWriting);
    SetWindowSubclass(static_cast<HWND>(pWindow->GetHWND()), MainGuardProc, MAIN_GUARD_ID, 0);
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

void CCloseRequests::EndShutdownBlock(wxWindow* pWindow)
{
    if (!pWindow || !s_bBlocking)
        return;
    ShutdownBlockReasonDestroy(static_cast<HWND>(pWindow->GetHWND()));
    s_bBlocking = false;
}

#else

void CCloseRequests::GuardMainWindow(wxWindow* pWindow, std::function<bool()> isWriting)
{
    (void)pWindow;
    (void)isWriting;
}

void CCloseRequests::GuardHiddenWindows()
{
}

bool CCloseRequests::TakeRequest()
{
    return false;
}

void CCloseRequests::EndShutdownBlock(wxWindow* pWindow)
{
    (void)pWindow;
}

#endif

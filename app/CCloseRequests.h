#ifndef VANTORIX_APP_CCLOSEREQUESTS_H
#define VANTORIX_APP_CCLOSEREQUESTS_H

#include <wx/window.h>

#include <functional>

// Close requests that come from outside the window on Windows. "taskkill"
// without /f posts WM_CLOSE to every top-level window of the program, the
// toolkit's hidden ones included; the hidden window that carries the timers
// would destroy itself on it and stop every timer, the step timer of a
// module's write among them. Those windows are guarded here: WM_CLOSE to one
// is only a close request, carried out like the close box's. A log-off or
// shut-down while a module is written is answered with the reason Windows
// shows while it waits. Elsewhere all of this does nothing.
class CCloseRequests
{
public:
    virtual ~CCloseRequests() = default;

    // The main window's answer to a log-off or shut-down: "wait" while
    // isWriting says a module is being written (the close then follows like
    // any refused close), else the toolkit's own.
    static void GuardMainWindow(wxWindow* pWindow, std::function<bool()> isWriting);
    // Guards the hidden windows of this thread made since the last call;
    // cheap enough for every tick of a 200 ms timer.
    static void GuardHiddenWindows();
    // True once since a guarded window was asked to close.
    static bool TakeRequest();
    // Takes away the reason Windows showed while the main window held off a
    // log-off or shut-down (once no module is being written).
    static void EndShutdownBlock(wxWindow* pWindow);
};

#endif

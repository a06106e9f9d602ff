#ifndef VANTORIX_APP_CCLOSEREQUESTS_H
#define VANTORIX_APP_CCLOSEREQUESTS_H

#include <wx/window.h>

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

    // Guards the hidden windows of this thread made since the last call;
    // cheap enough for every tick of a 200 ms timer.
    static void GuardHiddenWindows();
    // True once since a guarded window was asked to close.
    static bool TakeRequest();
    // The reason Windows shows while the window holds off a log-off or
    // shut-down; set while a module is written, taken away after.
    static void BlockShutdown(wxWindow* pWindow, bool bBlock);
};

#endif

#ifndef VANTORIX_APP_REFLASHAPP_H
#define VANTORIX_APP_REFLASHAPP_H

#include "app/CSingleInstance.h"

#include <wx/app.h>
#include <wx/timer.h>

#include <string>

class ReflashDialog;

// Shows the main dialog modally and ends the process when it closes.
class ReflashApp : public wxApp
{
public:
    bool OnInit() override;
    int OnRun() override;

private:
    // SIGTERM and SIGINT only raise a flag; this timer turns it into the
    // same close request as the window's close box.
    void OnSignalTimer(wxTimerEvent& event);
    // Another copy runs: ask it to come forward and say so. False when this
    // copy is to end.
    bool ClaimTheOnlyCopy();
    void BringToFront();

    int m_iExitCode = 0;
    ReflashDialog* m_pDialog = nullptr;
    wxTimer m_SignalTimer;
    CSingleInstance m_Instance;
    std::string m_strInstanceNote;  // for the Log page: the guard could not be set up
};

#endif

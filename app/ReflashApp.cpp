#include "app/ReflashApp.h"

#include "app/CCloseRequests.h"
#include "app/CRuntimeGuards.h"
#include "app/CSettings.h"
#include "app/ReflashDialog.h"

#include <wx/image.h>

#include <csignal>
#include <cstdio>

namespace
{
const int SIGNAL_POLL_MS = 200;

volatile std::sig_atomic_t s_iCloseRequested = 0;

// Only the flag is touched here: no library call is safe in a signal handler.
extern "C" void OnCloseSignal(int iSignal)
{
    (void)iSignal;
    s_iCloseRequested = 1;
}

void InstallCloseSignals()
{
#ifdef _WIN32
    // A console's Ctrl-C; the close box and Exit arrive as window messages.
    std::signal(SIGINT, OnCloseSignal);
    std::signal(SIGTERM, OnCloseSignal);
#else
    struct sigaction action = {};
    action.sa_handler = OnCloseSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
#endif
}
}

bool ReflashApp::OnInit()
{
    CRuntimeGuards::Install();
    wxInitAllImageHandlers();

    CSettings settings;
    settings.Load();
    for (const std::string& strProblem : settings.GetProblems())
        std::fputs(strProblem.c_str(), stderr);
    // One line for a terminal: which ports the search will try.
    std::printf("Serial ports: %s\n", settings.DescribePorts().c_str());
    std::fflush(stdout);

    // The dialog holds the firmware image buffers, so it lives on the heap.
    m_pDialog = new ReflashDialog(nullptr, wxID_ANY, settings);
    SetTopWindow(m_pDialog);

    InstallCloseSignals();
    m_SignalTimer.SetOwner(this);
    Bind(wxEVT_TIMER, &ReflashApp::OnSignalTimer, this);
    m_SignalTimer.Start(SIGNAL_POLL_MS, wxTIMER_CONTINUOUS);
    // The timers' hidden window exists now (the timers have started).
    CCloseRequests::GuardHiddenWindows();
    ReflashDialog* pDialog = m_pDialog;
    CCloseRequests::GuardMainWindow(m_pDialog, [pDialog]() { return !pDialog->GetControl().IsExitAllowed(); });

    m_pDialog->StartLocalLog();
    m_pDialog->ShowModal();
    m_SignalTimer.Stop();
    // The work is done once the dialog closes. Returning true with OnRun
    // ending at once gives a normal end exit status 0, which scripts that
    // start the tool rely on.
    return true;
}

int ReflashApp::OnRun()
{
    // The log still going up after the window closed is moved on by the
    // dialog's timer, which ends this loop (within its bound) when it is over.
    if (m_pDialog && m_pDialog->IsServerWorkRunning())
        wxApp::OnRun();
    if (m_pDialog)
        m_pDialog->Destroy();
    m_pDialog = nullptr;
    return m_iExitCode;
}

void ReflashApp::OnSignalTimer(wxTimerEvent& event)
{
    (void)event;
    if (!m_pDialog)
        return;
    CCloseRequests::GuardHiddenWindows();
    if (m_pDialog->GetControl().IsExitAllowed())
        CCloseRequests::EndShutdownBlock(m_pDialog);
    const bool bWindowRequest = CCloseRequests::TakeRequest();
    if (!s_iCloseRequested && !bWindowRequest)
        return;
    s_iCloseRequested = 0;
    // Refused like the close box while a module is being written, but not
    // forgotten: the dialog closes as soon as Exit is allowed.
    m_pDialog->RequestClose();
}

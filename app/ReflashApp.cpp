#include "app/ReflashApp.h"

#include "app/CCloseRequests.h"
#include "app/CRuntimeGuards.h"
#include "app/CSettings.h"
#include "app/ReflashDialog.h"
#include "output/CFilePath.h"
#include "output/COperatorView.h"

#include <wx/image.h>
#include <wx/msgdlg.h>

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
    // Before anything else is read or opened: the cables and the history
    // belong to the copy that runs.
    if (!ClaimTheOnlyCopy())
    {
        m_iExitCode = CSingleInstance::EXIT_ALREADY_RUNNING;
        return true;
    }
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
    if (!m_strInstanceNote.empty())
        m_pDialog->GetView()->AppendLog(CFilePath::Shown(m_strInstanceNote));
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
    // dialog's timer, which ends this loop (within its bound) when it is over,
    // or when the operator closes the window that says it was not uploaded.
    if (m_pDialog && (m_pDialog->IsServerWorkRunning() || m_pDialog->IsShowingLogNotUploaded()))
        wxApp::OnRun();
    if (m_pDialog)
        m_pDialog->Destroy();
    m_pDialog = nullptr;
    return m_iExitCode;
}

bool ReflashApp::ClaimTheOnlyCopy()
{
    std::string strCause;
    const int iClaim = m_Instance.Claim(CSingleInstance::DefaultFolder(), &strCause);
    if (iClaim == CSingleInstance::INSTANCE_UNGUARDED)
    {
        // Never a reason not to start: the history's own lock still keeps a
        // second copy from writing it.
        m_strInstanceNote = "This copy of the tool cannot tell whether another one runs: " + strCause +
                            ". Start no second copy while this one runs.\n";
        std::fputs(m_strInstanceNote.c_str(), stderr);
        return true;
    }
    if (iClaim == CSingleInstance::INSTANCE_FIRST)
    {
        if (!strCause.empty())
        {
            m_strInstanceNote = "A second copy of the tool started while this one runs ends at once, but cannot bring "
                                "this window to the front: " + strCause + ".\n";
            std::fputs(m_strInstanceNote.c_str(), stderr);
        }
        return true;
    }
    const std::string strWho = m_Instance.GetOtherProcess() > 0
                                   ? " (process " + std::to_string(m_Instance.GetOtherProcess()) + ")"
                                   : std::string();
    std::string strOtherSession;
    const bool bRaised = m_Instance.AskToRaise(&strOtherSession, &strCause);
    const std::string strSession = CSingleInstance::SessionName();
    std::string strText;
    if (bRaised && strOtherSession == strSession)
    {
        strText = "The tool is already running" + strWho + ": its window was called to the front. This copy ends.\n";
        std::fputs(strText.c_str(), stderr);
        return false;
    }
    if (bRaised)
        strText = "The tool is already running" + strWho + " on display " + strOtherSession + ", not on this one (" +
                  strSession + "). Use it there, or end it there before starting the tool here. This copy ends.\n";
    else
        strText = "The tool is already running" + strWho + ", but its window could not be called to the front: " +
                  strCause + ".\nUse the window that is open (it may be minimised), or end that copy before starting "
                  "the tool again. This copy ends.\n";
    std::fputs(strText.c_str(), stderr);
    wxMessageBox(wxString::FromUTF8(strText.c_str()), _("VANTORIX Reprogramming Application"), wxOK | wxICON_INFORMATION);
    return false;
}

void ReflashApp::BringToFront()
{
    if (!m_pDialog)
        return;
    if (m_pDialog->IsIconized())
        m_pDialog->Iconize(false);
    m_pDialog->Show();
    m_pDialog->Raise();
    // A window manager that keeps the focus where it is marks the window instead.
    m_pDialog->RequestUserAttention();
    const std::string strLine = "Another copy of the tool was started and has ended: this one keeps the cables and the "
                                "service history.\n";
    m_pDialog->GetView()->AppendLog(strLine);
    std::fputs(strLine.c_str(), stdout);
    std::fflush(stdout);
}

void ReflashApp::OnSignalTimer(wxTimerEvent& event)
{
    (void)event;
    if (!m_pDialog)
        return;
    if (m_Instance.TakeRaiseRequest())
        BringToFront();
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

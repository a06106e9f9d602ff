#include "app/ReflashApp.h"

#include "app/CRuntimeGuards.h"
#include "app/CSettings.h"
#include "app/ReflashDialog.h"

#include <wx/image.h>

#include <cstdio>

bool ReflashApp::OnInit()
{
    CRuntimeGuards::Install();
    wxInitAllImageHandlers();

    CSettings settings;
    settings.Load();
    for (const std::string& strProblem : settings.GetProblems())
        std::fputs(strProblem.c_str(), stderr);

    // The dialog holds the firmware image buffers, so it lives on the heap.
    ReflashDialog* pDialog = new ReflashDialog(nullptr, wxID_ANY, settings);
    SetTopWindow(pDialog);
    pDialog->ShowModal();
    pDialog->Destroy();
    // The work is done once the dialog closes. Returning true with OnRun
    // answering at once gives a normal end exit status 0, which scripts that
    // start the tool rely on.
    return true;
}

int ReflashApp::OnRun()
{
    return m_iExitCode;
}

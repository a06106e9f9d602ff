// The main window of the Windows program with every instruction and cause
// it can give, and the Versions page with the longest values, at the display
// scaling the Wine prefix is set to (scripts/wine-e2e.sh runs it at 100 %,
// 125 % and 150 %): each text must show whole, under no other control. One
// start checks them all, then holds the longest instruction and cause with
// the versions on the screen for 4 s (the script's screenshot).
//
//   vantorix-window-fit NAME
//
// Prints one line per screen and the display's DPI; exit status 0 when
// everything shows whole, 1 when something does not, 2 on bad use.
#include "app/CSettings.h"
#include "app/ReflashDialog.h"
#include "output/COperatorView.h"
#include "tests/WindowFitCheck.h"

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/dcclient.h>
#include <wx/image.h>
#include <wx/utils.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
const int SETTLE_ROUNDS = 5;
const int FIRST_SCREEN_WAIT_MS = 5000;
const int POLL_MS = 50;
const int HOLD_MS = 4000;
}

class WindowFitApp : public wxApp
{
public:
    bool OnInit() override
    {
        if (argc != 2)
        {
            std::fprintf(stderr, "usage: vantorix-window-fit NAME\n");
            m_iExitCode = 2;
            return false;
        }
        m_strName = argv[1].ToStdString();
        wxInitAllImageHandlers();
        m_pDialog = new ReflashDialog(nullptr, wxID_ANY, m_Settings);
        m_pDialog->Show();
        CallAfter(&WindowFitApp::CheckAll);
        return true;
    }
    int OnExit() override { return m_iExitCode; }
    int OnRun() override
    {
        wxApp::OnRun();
        return m_iExitCode;
    }

private:
    void Settle()
    {
        for (int i = 0; i < SETTLE_ROUNDS; ++i)
        {
            m_pDialog->Update();
            Yield(true);
            wxMilliSleep(20);
        }
    }

    void Report(const std::string& strScreen, const std::vector<std::string>& astrProblems)
    {
        std::printf("%s %s: %s\n", m_strName.c_str(), strScreen.c_str(), astrProblems.empty() ? "whole" : "NOT WHOLE");
        for (const std::string& strProblem : astrProblems)
            std::printf("    %s\n", strProblem.c_str());
        m_iProblems += static_cast<int>(astrProblems.size());
    }

    void CheckAll()
    {
        auto* pInstruction = static_cast<wxStaticText*>(m_pDialog->FindWindow("ID_INSTRUCTION_TEXT"));
        auto* pDetail = static_cast<wxStaticText*>(m_pDialog->FindWindow("ID_DETAIL_TEXT"));
        if (!pInstruction || !pDetail)
        {
            std::printf("the window lacks its instruction or cause line\n");
            Finish(1);
            return;
        }
        // The first step puts up the connect screen once; later steps leave
        // the instruction alone while no port is found.
        for (int i = 0; i < FIRST_SCREEN_WAIT_MS / POLL_MS && pInstruction->GetLabelText().empty(); ++i)
        {
            wxMilliSleep(POLL_MS);
            Yield(true);
        }
        const wxSize dpi = m_pDialog->GetDPI();
        const wxRect rect = m_pDialog->GetScreenRect();
        std::printf("%s: %d dpi (scale %.2f), window %d x %d\n", m_strName.c_str(), dpi.GetHeight(),
                    m_pDialog->GetDPIScaleFactor(), rect.GetWidth(), rect.GetHeight());
        COperatorView* pView = m_pDialog->GetView();
        int iScreen = 0;
        for (const char* pText : window_fit::INSTRUCTIONS)
        {
            pView->SetInstruction(pText);
            Settle();
            Report("instruction-" + std::to_string(++iScreen), window_fit::WholeProblems(m_pDialog, pInstruction, pText));
        }
        iScreen = 0;
        for (const char* pText : window_fit::CAUSES)
        {
            pView->ShowCause(pText);
            Settle();
            Report("cause-" + std::to_string(++iScreen), window_fit::WholeProblems(m_pDialog, pDetail, pText));
        }
        // The window's own steps (its search for the cable goes on) would
        // move the activity and its dots on between the screens: the
        // window's events, its step timer's among them, wait meanwhile.
        m_pDialog->SetEvtHandlerEnabled(false);
        pView->SetProgress(50);
        iScreen = 0;
        for (const char* pText : window_fit::ACTIVITIES)
        {
            pView->SetActivity(pText);
            // The dots go on from the last activity's: from none.
            for (int i = 0; i < 4 && window_fit::ShownActivity(m_pDialog) != pText; ++i)
                pView->Tick(0.0f);
            for (int iDots = 0; iDots < 4; ++iDots)
            {
                Settle();
                Report("activity-" + std::to_string(++iScreen),
                       window_fit::ActivityProblems(m_pDialog, pText + std::string(iDots, '.')));
                pView->Tick(0.0f);
            }
        }
        m_pDialog->SetEvtHandlerEnabled(true);
        const UnitVersions versions = window_fit::LongestVersions();
        pView->ShowVersions(&versions);
        Settle();
        Report("versions", window_fit::VersionsProblems(m_pDialog));
        std::printf("%s: %d problems\n", m_strName.c_str(), m_iProblems);
        // The longest instruction and cause with the versions, held on the
        // screen for the script's screenshot (the window's own copy of its
        // pixels cannot be read back under Wine).
        pView->SetInstruction(window_fit::INSTRUCTIONS[6]);
        pView->ShowCause(window_fit::CAUSES[1]);
        Settle();
        std::printf("%s: holding the screen\n", m_strName.c_str());
        std::fflush(stdout);
        const wxLongLong llEnd = wxGetLocalTimeMillis() + HOLD_MS;
        while (wxGetLocalTimeMillis() < llEnd)
        {
            Yield(true);
            wxMilliSleep(POLL_MS);
        }
        Finish(m_iProblems == 0 ? 0 : 1);
    }

    void Finish(int iExitCode)
    {
        std::fflush(stdout);
        m_iExitCode = iExitCode;
        m_pDialog->Destroy();
        m_pDialog = nullptr;
        ExitMainLoop();
    }

    CSettings m_Settings;
    ReflashDialog* m_pDialog = nullptr;
    std::string m_strName;
    int m_iProblems = 0;
    int m_iExitCode = 0;
};

wxIMPLEMENT_APP_NO_MAIN(WindowFitApp);

int main(int argc, char** argv)
{
    return wxEntry(argc, argv);
}

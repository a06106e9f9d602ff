// The window tests' entry: starts wx with its window toolkit so tests can
// create real controls (run under xvfb-run -a), but answers --gtest_list_tests
// without a display.
#include "app/CRuntimeGuards.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/log.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace
{
class CTestApp : public wxApp
{
public:
    bool OnInit() override { return true; }
};
}

wxIMPLEMENT_APP_NO_MAIN(CTestApp);

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    // Under a loaded machine the X server now and then refuses one of many
    // short-lived clients; a few tries keep such a hiccup from failing a test.
    bool bStarted = false;
    for (int iTry = 0; iTry < 5 && !bStarted; ++iTry)
    {
        if (iTry > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Messages of a failed try go to stderr: a message box here would
        // wait for ever under Xvfb.
        delete wxLog::SetActiveTarget(new wxLogStderr());
        wxApp::SetInstance(new CTestApp());
        bStarted = wxEntryStart(argc, argv);
    }
    if (!bStarted || !wxTheApp->CallOnInit())
    {
        std::fprintf(stderr, "wx could not start on DISPLAY=%s: tests need a display (run them under xvfb-run -a)\n",
                     std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
        return 1;
    }
    CRuntimeGuards::Install();
    wxInitAllImageHandlers();
    const int iResult = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return iResult;
}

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
#include <string>
#include <thread>

namespace
{
class CTestApp : public wxApp
{
public:
    bool OnInit() override { return true; }
};

// Destroy only queues a window for deletion at idle time: each test's windows
// go before the next test begins, so that two tests' windows never share the
// service history file when the tests run in one process.
class CDeleteDestroyedWindows : public ::testing::EmptyTestEventListener
{
    void OnTestEnd(const ::testing::TestInfo&) override { wxTheApp->ProcessIdle(); }
};
}

wxIMPLEMENT_APP_NO_MAIN(CTestApp);

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    // Windows made by the tests keep their service history in a folder of
    // this run, never in the user's own.
    char acDataHome[] = "/tmp/vantorix-tests-data-XXXXXX";
    const bool bDataHome = mkdtemp(acDataHome) != nullptr;
    if (bDataHome)
        setenv("XDG_DATA_HOME", acDataHome, 1);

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
    ::testing::UnitTest::GetInstance()->listeners().Append(new CDeleteDestroyedWindows);
    const int iResult = RUN_ALL_TESTS();
    if (bDataHome)
        std::system((std::string("rm -rf '") + acDataHome + "'").c_str());
    wxTheApp->OnExit();
    wxEntryCleanup();
    return iResult;
}

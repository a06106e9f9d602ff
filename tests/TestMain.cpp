// The test program's entry: starts wx so tests can create real controls
// (run under xvfb-run -a), but answers --gtest_list_tests without a display.
#include "app/CRuntimeGuards.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/image.h>

#include <cstdio>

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

    wxApp::SetInstance(new CTestApp());
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
    {
        std::fprintf(stderr, "wx could not start: tests need a display (run them under xvfb-run -a)\n");
        return 1;
    }
    CRuntimeGuards::Install();
    wxInitAllImageHandlers();
    const int iResult = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return iResult;
}

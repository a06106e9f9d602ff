// The entry of the tests that need no window: wx starts as a console
// library (strings, sockets, an event loop for the server part's waits) and
// never opens a display, so these tests run with DISPLAY unset.
#include "app/CRuntimeGuards.h"

#include <gtest/gtest.h>
#include <wx/init.h>

#include <cstdio>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    wxInitializer wx;
    if (!wx.IsOk())
    {
        std::fprintf(stderr, "wx could not start\n");
        return 1;
    }
    CRuntimeGuards::Install();
    return RUN_ALL_TESTS();
}

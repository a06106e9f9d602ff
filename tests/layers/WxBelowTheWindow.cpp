// Built only by the test Layers.WxHeaderBelowTheWindowIsNotFound: a source of
// a folder below the window, built as vantorix-core builds its own, that
// includes a wx header must fail to build.
#include <wx/string.h>

wxString LayerProbe()
{
    return wxString("below the window");
}

#include "app/ReflashApp.h"

wxIMPLEMENT_APP(ReflashApp);

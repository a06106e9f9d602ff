/*
 * Replaces wx's assert handler and active log target with ones that write to stderr and let the
 * program run on.
 */
#include "app/CRuntimeGuards.h"

#include <wx/debug.h>
#include <wx/log.h>

#include <cstdio>

namespace
{
void AssertToStderr(const wxString& strFile, int iLine, const wxString& strFunction,
                    const wxString& strCondition, const wxString& strMessage)
{
    // The buffers utf8_str() returns live until the end of this full expression, long enough for
    // fprintf.
    std::fprintf(stderr, "wx assertion %s:%d in %s: %s %s\n", static_cast<const char*>(strFile.utf8_str()), iLine,
                 static_cast<const char*>(strFunction.utf8_str()), static_cast<const char*>(strCondition.utf8_str()),
                 static_cast<const char*>(strMessage.utf8_str()));
}
}

void CRuntimeGuards::Install()
{
    wxSetAssertHandler(AssertToStderr);
    // wxLog owns the new target from here on.
    delete wxLog::SetActiveTarget(new wxLogStderr()); // NOLINT(clang-analyzer-cplusplus.NewDeleteLeaks)
}

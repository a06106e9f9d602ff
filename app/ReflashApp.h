#ifndef VANTORIX_APP_REFLASHAPP_H
#define VANTORIX_APP_REFLASHAPP_H

#include <wx/app.h>

// Shows the main dialog modally and ends the process when it closes.
class ReflashApp : public wxApp
{
public:
    bool OnInit() override;
    int OnRun() override;

private:
    int m_iExitCode = 0;
};

#endif

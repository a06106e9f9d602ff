#ifndef VANTORIX_APP_CRUNTIMEGUARDS_H
#define VANTORIX_APP_CRUNTIMEGUARDS_H

// Debian's wx has its asserts on, and wxLogError opens a message box; either
// stops an unattended run. The program and the tests send both to stderr, so
// the window shows no box that the design does not name.
class CRuntimeGuards
{
public:
    virtual ~CRuntimeGuards() = default;
    static void Install();
};

#endif

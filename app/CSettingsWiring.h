#ifndef VANTORIX_APP_CSETTINGSWIRING_H
#define VANTORIX_APP_CSETTINGSWIRING_H

class CReflashControl;
class CSettings;

// What the settings give the controller, in one place for the window and the
// tests: the links its texts name, the serial ports the file fixes, and the
// server part's two accounts (the fixed folders and firmware user with the
// file's host, log user and passwords), its transport rules, the maker's
// public keys and the application's version.
class CSettingsWiring
{
public:
    static void Apply(const CSettings& settings, CReflashControl& control);
};

#endif

#ifndef VANTORIX_APP_COPERATOR_CONTROLS_H
#define VANTORIX_APP_COPERATOR_CONTROLS_H

class wxGauge;
class wxPanel;
class wxStaticText;
class wxTextCtrl;

// The window's controls that the operator view writes to; the window owns
// them. Optional ones may be null and are then skipped.
struct COperatorControls
{
    // One module on the Versions page.
    struct Module
    {
        wxStaticText* pHeading = nullptr;
        wxPanel* pPanel = nullptr;
        wxStaticText* pSoftware = nullptr;
        wxStaticText* pHardware = nullptr;
        wxStaticText* pSerial = nullptr;
    };

    wxStaticText* pInstruction = nullptr;  // always present
    wxStaticText* pActivity = nullptr;     // always present
    wxStaticText* pDetail = nullptr;       // the cause or the writing note
    wxStaticText* pExitNote = nullptr;     // beside Exit: why it is off
    wxGauge* pGauge = nullptr;             // always present, range 0..1000
    wxTextCtrl* pLog = nullptr;            // the Log page, always present
    wxTextCtrl* pHelp = nullptr;
    wxTextCtrl* pChanges = nullptr;
    // Handset, LSS Module, Sensor Module, CO2 Sensor (module numbers as in
    // UnitVersions); the CO2 Sensor's hardware value is never set.
    Module aModules[4];
};

#endif

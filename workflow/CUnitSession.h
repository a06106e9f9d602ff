#ifndef VANTORIX_WORKFLOW_CUNITSESSION_H
#define VANTORIX_WORKFLOW_CUNITSESSION_H

#include <string>

// One pass of the workflow over the unit on the cable, from the server check
// to the completion or an abandon: what it has learnt so far.
struct CUnitSession
{
    // The version directory the catalogue and the firmware come from
    // ("Latest", or the one the boot loader's version was found in).
    int m_iVersionDir = -1;
    // The LSS Module answered the handshake: it and the Sensor Module can be written.
    bool m_bLssInReflashMode = false;
    // The operator pressed CONTINUE on the Handset ("r^^").
    bool m_bContinuePressed = false;
    bool m_bLinkTested = false;
    // Clock time of the first of the catalogue fetches failing in a row; -1 none.
    long long m_llCatalogueFailMs = -1;
    // The boot loader's version is searched for directory by directory: the
    // first searched (-1 none yet) and the names of those searched.
    int m_iBootFirstDir = -1;
    std::string m_strBootSearched;
};

#endif

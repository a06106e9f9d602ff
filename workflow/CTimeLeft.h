#ifndef VANTORIX_WORKFLOW_CTIMELEFT_H
#define VANTORIX_WORKFLOW_CTIMELEFT_H

// The estimate of the time left while modules are written: the clock and the
// progress when writing began, and when the estimate was last shown; -1
// while nothing is written.
struct CTimeLeft
{
    long long m_llWriteStartMs = -1;
    double m_dWriteStartUnits = 0.0;
    long long m_llShownMs = -1;
};

#endif

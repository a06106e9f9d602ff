#ifndef VANTORIX_WORKFLOW_CREQUESTPACING_H
#define VANTORIX_WORKFLOW_CREQUESTPACING_H

// Counters that pace the requests to the unit for the whole run; one
// controller lives as long as the program, so they are not reset when a unit
// changes (the Handset ping counters only by an abandon or a finished Handset).
struct CRequestPacing
{
    // Reflash page requests: the first at once, later ones every eleventh step.
    int m_iPageRequestSteps = 10;
    // Handshake attempts of the present handshake.
    int m_iHandshakeAttempts = 0;
    // Version requests: every fourth step once the first has gone out; the
    // short and the long request alternate, the short one first.
    int m_iVersionRequestSteps = 0;
    bool m_bShortVersionRequestNext = true;
    // The Handset's boot loader is pinged every fourth step; after its
    // transfer, three rounds of pings without answer end it.
    int m_iPingSteps = 0;
    int m_iPingRounds = 0;
};

#endif

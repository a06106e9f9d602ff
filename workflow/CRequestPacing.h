#ifndef VANTORIX_WORKFLOW_CREQUESTPACING_H
#define VANTORIX_WORKFLOW_CREQUESTPACING_H

// Counters that pace the requests to the unit for the whole run; one
// controller lives as long as the program, so they are not reset when a unit
// changes.
struct CRequestPacing
{
    // Reflash page requests: the first at once, later ones every eleventh step.
    int m_iPageRequestSteps = 10;
    // The short and the long version request alternate, the short one first.
    bool m_bShortVersionRequestNext = true;
};

#endif

#ifndef VANTORIX_WORKFLOW_WORKFLOWPHASE_H
#define VANTORIX_WORKFLOW_WORKFLOWPHASE_H

// The phases of one unit's update, in the order a unit goes through them.
enum class WorkflowPhase
{
    SEARCHING,             // no unit found: the ports are searched
    SERVER_CHECK,          // log in to the server, find the version folder "Latest"
    HANDSHAKE,             // "**F" until the LSS Module is in reflash mode, or the attempts run out
    READING_VERSIONS,      // version requests; the reply decides what to write
    UP_TO_DATE,            // nothing to write: said so, then the versions are read again
    OFFERED,               // the update shown; the reflash page requested
    OFFER_LAPSED,          // the page was not shown in time: "Checking for updates", its answer still taken
    WAITING_FOR_CONTINUE,  // the reflash page is shown; CONTINUE on the Handset is awaited
    LINK_TEST,             // test packets over the Beamlink
    PROGRAMMING,           // the modules, one after the other
    HALTED,                // a final failure: nothing more until Exit
};

// What a phase's step leaves of the step: the phase that follows, and
// whether that phase gets the rest of this step.
struct PhaseStep
{
    WorkflowPhase ePhase;
    bool bNow;
};

#endif

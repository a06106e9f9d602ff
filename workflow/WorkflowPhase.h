#ifndef VANTORIX_WORKFLOW_WORKFLOWPHASE_H
#define VANTORIX_WORKFLOW_WORKFLOWPHASE_H

// The phases of one unit's update, in the order a unit goes through them,
// and the class that takes the steps of each (CReflashControl, the frame of
// every step, dispatches on the phase).
enum class WorkflowPhase
{
    SEARCHING,             // the frame: no unit found, the ports are searched
    SERVER_CHECK,          // CServerCheckPhase: log in to the server, find the version folder "Latest"
    HANDSHAKE,             // CVersionsPhase: "**F" until the LSS Module is in reflash mode, or the attempts run out
    READING_VERSIONS,      // CVersionsPhase: version requests; the reply decides what to write (CUpdateDecision),
                           // a boot loader's record has its folder searched (CBootLoaderSearch)
    UP_TO_DATE,            // CVersionsPhase: nothing to write, said so, then the versions are read again
    OFFERED,               // COfferPhase: the update shown; the reflash page requested
    OFFER_LAPSED,          // COfferPhase: the page was not shown in time, "Checking for updates", its answer
                           // still taken
    WAITING_FOR_CONTINUE,  // COfferPhase: the reflash page is shown; CONTINUE on the Handset is awaited
    LINK_TEST,             // CLinkTestPhase: test packets over the Beamlink
    PROGRAMMING,           // CModuleWritePhase, then CHandsetWritePhase: the modules, one after the other, each
                           // file fetched by CModuleDownload; the last ends with CCompletion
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

#ifndef VANTORIX_WORKFLOW_CUNITSESSION_H
#define VANTORIX_WORKFLOW_CUNITSESSION_H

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

    // The server operation the phase waits on. It is started once (or, while
    // the server is still busy with the window's kept logs, as soon as that
    // ends) and advanced by each following step until it is over.
    enum class ServerOp
    {
        NONE,
        VERSION_DIRS,    // the server check
        CATALOGUE,       // the update decision on a version reply
        BOOT_CATALOGUE,  // the boot loader's version looked up
        FIRMWARE,        // the next module's file
    };
    ServerOp m_eServerOp = ServerOp::NONE;
    bool m_bServerOpStarted = false;
    bool m_bServerBusyTold = false;  // the wait for the window's kept logs is logged once
    // The step only waited on the server: the phase's countdown does not
    // count it (each wait is bounded by the server's own deadlines).
    bool m_bServerWaitStep = false;
};

#endif

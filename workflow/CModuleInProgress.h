#ifndef VANTORIX_WORKFLOW_CMODULEINPROGRESS_H
#define VANTORIX_WORKFLOW_CMODULEINPROGRESS_H

// The module being programmed (or the link test before it), step by step.
struct CModuleInProgress
{
    // Its downloaded file has been checked (-1 none).
    int m_iCheckedModule = -1;
    // Its image is loaded and its transfer (or the link test) begun.
    bool m_bStarted = false;
    // The Handset's boot loader answered its pings; its transfer was begun.
    bool m_bBootAnswered = false;
    bool m_bHandsetTransferBegun = false;
    // Every block was sent: the module's end report (or, for the Handset, its
    // silence after the last ping rounds) is awaited.
    bool m_bTransferDone = false;
    // The unit has sent nothing for UNIT_SILENT_MS while the module was
    // written: the operator was told to reconnect it.
    bool m_bUnitSilent = false;
    // Clock time of the last confirmed block (or of the start), and the count then.
    long long m_llProgressMs = 0;
    int m_iProgressBlocks = 0;
};

#endif

#ifndef VANTORIX_SERVER_CSERVEROPERATION_H
#define VANTORIX_SERVER_CSERVEROPERATION_H

class COperationRunner;

// One operation on the server (the version folders, the catalogue, a
// download, the log upload, the kept logs): created when it starts, holding
// its own step and data, dropped when it ends. The runner moves it on: it
// starts its first transfer, then hears of each transfer's end and either
// starts the next one or ends the operation (COperationRunner::End).
class CServerOperation
{
public:
    virtual ~CServerOperation() {}
    // Starts the first transfer, or ends the operation at once.
    virtual void Start(COperationRunner& runner) = 0;
    // The transfer started last is over (bOk: it succeeded).
    virtual void OnTransferDone(COperationRunner& runner, bool bOk) = 0;
    // The operation was ended from outside in the middle of a transfer.
    virtual void OnAbort() {}
};

#endif

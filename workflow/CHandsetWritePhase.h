#ifndef VANTORIX_WORKFLOW_CHANDSETWRITEPHASE_H
#define VANTORIX_WORKFLOW_CHANDSETWRITEPHASE_H

#include "workflow/CModuleDownload.h"
#include "workflow/CProgressWatch.h"
#include "workflow/WorkflowPhase.h"

class CCompletion;
struct CWorkflowParts;

// The writing of the Handset through its boot loader: its file downloaded,
// the Handset restarted into the boot loader and pinged until it answers,
// the area to write picked by the boot loader's version, every block sent,
// then pinged until the restarted Handset no longer answers. Made afresh
// for each Handset; a cable pulled meanwhile leaves it where it was, since
// the boot loader takes only its own commands.
class CHandsetWritePhase
{
public:
    CHandsetWritePhase(CWorkflowParts* pParts, CCompletion* pCompletion);
    virtual ~CHandsetWritePhase();

    PhaseStep Step(int* piInterval);

    // Its transfer has begun and the restarted Handset has not yet gone quiet.
    bool IsWriting() const
    {
        return m_eState == State::AREA || m_eState == State::TRANSFER || m_eState == State::RESTART;
    }
    // Its image is not yet loaded: the operator's Exit is still honoured.
    bool IsBeforeWriting() const
    {
        return m_eState == State::DOWNLOAD || m_eState == State::BOOT_WAIT || m_eState == State::START;
    }
    // The operator was told that the unit went silent; a new search forgets it.
    bool IsUnitSilent() const { return m_bUnitSilent; }
    void ForgetSilence() { m_bUnitSilent = false; }

private:
    enum class State
    {
        DOWNLOAD,   // the file fetched and checked, then "**H" sent
        BOOT_WAIT,  // the boot loader pinged until it answers "PING OK"
        START,      // the image loaded, the area asked for, the transfer begun
        AREA,       // the boot loader answered again after the transfer: the area asked for again
        TRANSFER,   // blocks sent until the last is written
        RESTART,    // pinged until the restarted Handset stops answering
    };

    PhaseStep Download(int* piInterval);
    PhaseStep BootWait(int* piInterval);
    PhaseStep Begin(int* piInterval);
    PhaseStep Transfer(int* piInterval);
    // The boot loader's pings and its answer, before and after the transfer.
    PhaseStep Ping(int* piInterval);
    PhaseStep Done(int* piInterval);

    CWorkflowParts* m_pParts;
    CCompletion* m_pCompletion;
    State m_eState;
    bool m_bUnitSilent;
    // Steps since the last ping (one every PING_EVERY_STEPS), and the rounds
    // of pings unanswered after the transfer.
    int m_iPingSteps;
    int m_iPingRounds;
    CModuleDownload m_Download;
    CProgressWatch m_Progress;
};

#endif

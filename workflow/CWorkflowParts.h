#ifndef VANTORIX_WORKFLOW_CWORKFLOWPARTS_H
#define VANTORIX_WORKFLOW_CWORKFLOWPARTS_H

#include "link/CPort.h"
#include "records/UnitVersions.h"
#include "reflash/CReflash.h"
#include "server/CFirmwareServer.h"
#include "workflow/CCountdown.h"
#include "workflow/CHelpTexts.h"
#include "workflow/CRequestPacing.h"
#include "workflow/CScreens.h"
#include "workflow/CServiceRecord.h"
#include "workflow/CTimeLeft.h"
#include "workflow/CUnitSession.h"
#include "workflow/CUpdatePlan.h"
#include "workflow/CWrittenVersions.h"
#include "workflow/WorkflowPhase.h"

#include <functional>
#include <string>

class COperatorView;

// What every phase of the workflow works with: the unit's line, the server,
// the block transfer engine, the window, the time-out, the screens and the
// service history, and what one pass over a unit has learnt so far. The
// controller owns them; each phase is given them and keeps only its own state.
struct CWorkflowParts
{
    // The step ends (with the window's activity dots advanced) and ePhase
    // comes at the next one.
    PhaseStep EndStep(WorkflowPhase ePhase, const int* piInterval);
    // The step ends without the dots.
    static PhaseStep Return(WorkflowPhase ePhase) { return PhaseStep{ePhase, false}; }
    // ePhase gets the rest of this step.
    static PhaseStep GoOn(WorkflowPhase ePhase) { return PhaseStep{ePhase, true}; }

    // Reads what the unit sent, at most usSize - 1 bytes; a failed read (-1)
    // marks the port for reopening once the unit is found again.
    int ReadUnit(char* pBuffer, unsigned short usSize);

    // The phase's server operation eOp: started by start() at the first call
    // (or, while the server is busy with an operation of the window's, at the
    // first call after it ended), then moved on. OP_PENDING until it is over,
    // then once OP_DONE or OP_FAILED.
    int ServerStep(CUnitSession::ServerOp eOp, const std::function<bool()>& start);
    // The step ends in ePhase, which comes back soon to move the server on.
    PhaseStep WaitOnServer(WorkflowPhase ePhase, int* piInterval);
    // A server operation of the session that is no longer wanted (the unit
    // was lost, the update given up) is ended.
    void DropServerOp();

    // The catalogue's answer once its fetch (iResult) is over: the release
    // notes, the catalogue's message to the operator, the parts it offers.
    struct CatalogueAnswer
    {
        std::string strChanges;
        std::string strMessage;
        bool abOffered[3] = {false, false, false};
        // The fetch failed on the maker's signature: the workflow ends.
        bool bRefused = false;
    };
    // True when the fetch was done; a failed one is logged and its cause
    // shown, a refused one as FirmwareRefused says (pVersions: the unit's).
    bool TakeCatalogueAnswer(int iResult, const UnitVersions* pVersions, CatalogueAnswer* pAnswer);

    // Sets the step's interval to the transfer pace: no sooner than the
    // awaited reply can be there, then every few milliseconds until it is.
    void SetTransferPace(int* piInterval);

    // Forgets one unit's update, so the next step starts with the server
    // check again; Exit is allowed and no time-out runs.
    void ResetUpdate();
    // A module's writing given up: "Checking for updates", and back to the
    // server check, where the unit is asked for everything again.
    WorkflowPhase Abandon();

    // The cause of a server failure in the red line.
    void ShowServerCause();
    // The server's catalogue or file failed the maker's signature (or is an
    // older catalogue than this PC has seen): said, recorded, Exit allowed;
    // the caller halts. False for any other failure. pVersions: the unit
    // whose catalogue it was.
    bool FirmwareRefused(const UnitVersions* pVersions);
    // The cable the unit is on, as the history names it ("COM3"): the
    // workflow's own when it is bound to one, else the port the unit
    // answered on.
    std::string CableName() const
    {
        return m_strCable.empty() ? "COM" + std::to_string(m_Port.GetComNumber()) : m_strCable;
    }
    // The settings (no host, passwords refused) kept the login from working.
    bool SettingsFailedLogin() const;
    // The instruction once the server check ran out of time.
    std::string NoServerInstruction() const;
    // An update not done (skipped, or not reported by the unit afterwards):
    // the lines naming each module, what to do, "Exit to finish."; the caller
    // ends the workflow.
    void ShowUpdateNotDone(const std::string& strLines, const char* pszActivity);
    // Each line of strLines in the log between "***".
    void LogStarred(const std::string& strLines);
    // "Handset 1.50 -> 2.00\n" for each part that will be written; the unit's
    // version from its record, or the boot loader's version without one.
    std::string OfferLines(const UnitVersions* pVersions, unsigned short usBootVersion) const;

    // The whole update's time left, under the writing note.
    void ShowTimeLeft();
    void EndTimeLeft();
    // The log line naming the interrupted module and the red line.
    void TellInterrupted(int iModule);
    // While a module's blocks are sent: once the unit has been silent for
    // UNIT_SILENT_MS the operator is told to reconnect it, and once it
    // answers again the writing screen comes back. bSilent is whether it
    // was told silent; the result whether it is now.
    bool WatchSilence(int iModule, bool bSilent);
    static std::string WritingInstruction(int iModule);

    // The operator asked to exit while the module before was written: the
    // next one is not begun, Exit is allowed and *pStep ends the step (true).
    bool ExitBeforeModule(const int* piInterval, PhaseStep* pStep);

    static const char* ModuleName(int iModule);

    COperatorView* m_pView = nullptr;
    CCountdown m_Countdown;
    CScreens m_Screens;
    bool m_bExitAllowed = true;
    bool m_bPortOpen = false;
    bool m_bRelease = true;
    // The operator asked to close while Exit is refused.
    bool m_bExitRequested = false;

    CUnitSession m_Session;
    CUpdatePlan m_Plan;
    CWrittenVersions m_Written;
    CTimeLeft m_TimeLeft;
    CRequestPacing m_Pacing;
    CServiceRecord m_Record;

    // The module whose image was started and whose end the unit has not yet
    // reported (-1 none). The unit may still hold pages programmed for it,
    // which only that module's end command must take: it is programmed again
    // first. Kept across an abandon and a reconnection.
    int m_iUnfinishedModule = -1;
    // The Handset serial number of the last version reply (empty when the
    // unit answered only from its boot loader).
    std::string m_strUnitSerial;

    // The help texts of the platform the tool runs on.
    CHelpTexts m_HelpTexts;
    std::string m_strSupportUrl;
    std::string m_strSettingsProblem;
    std::string m_strSettingsPath;
    // The bench cable the workflow is bound to ("COM4"), "" when it searches
    // every port.
    std::string m_strCable;

    CPort m_Port;
    CFirmwareServer m_Server;
    CReflash m_Reflash;
};

#endif

#ifndef VANTORIX_WORKFLOW_CREFLASHCONTROL_H
#define VANTORIX_WORKFLOW_CREFLASHCONTROL_H

#include "history/CPartOutcome.h"
#include "link/CPort.h"
#include "records/UnitVersions.h"
#include "reflash/CReflash.h"
#include "server/CFirmwareServer.h"
#include "workflow/CCountdown.h"
#include "workflow/CHelpTexts.h"
#include "workflow/CModuleInProgress.h"
#include "workflow/CRequestPacing.h"
#include "workflow/CTimeLeft.h"
#include "workflow/CUnitSession.h"
#include "workflow/CUpdatePlan.h"
#include "workflow/CVersionReply.h"
#include "workflow/CVisitRecord.h"
#include "workflow/CWrittenVersions.h"

#include <functional>
#include <string>

class COperatorView;
class CServiceHistory;

// The update workflow: one Step per tick of the window's step timer finds the
// unit, checks the server, reads the unit's versions, offers the update and
// programs the Sensor Module, the LSS Module and the Handset. The workflow is
// always in one phase; a step is one dispatch on it, and each phase's handler
// names the phase that follows. A step never waits on the unit or on the
// server; every time-out is a countdown in steps, and a server operation is
// started by its phase and moved on by the phase's following steps.
class CReflashControl
{
public:
    // The phases of one unit's update, in the order a unit goes through them.
    enum class Phase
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

    CReflashControl();
    virtual ~CReflashControl();

    void Init(COperatorView* pView);
    // The driver download page shown in the connect help and the maker's
    // support page named when the catalogue asks for a newer tool.
    void SetLinks(const std::string& strDriverUrl, const std::string& strSupportUrl);
    // The settings file, named in the help on Linux and when the server
    // refuses the login.
    void SetSettingsPath(const std::string& strPath)
    {
        m_strSettingsPath = strPath;
        m_HelpTexts.SetSettingsPath(strPath);
    }
    // What is wrong with the settings (empty when nothing): shown with a
    // failed login, whose real cause it is likely to be.
    void SetSettingsProblem(const std::string& strProblem) { m_strSettingsProblem = strProblem; }
    // Where each unit visit and each part's outcome are kept (not owned);
    // null: nowhere.
    void SetHistory(CServiceHistory* pHistory) { m_pHistory = pHistory; }

    void Step(int* piInterval);

    // While the unit is being searched for no module can be written, so Exit
    // works then even in the middle of a programming phase.
    bool IsExitAllowed() const { return m_bExitAllowed || m_ePhase == Phase::SEARCHING; }
    // The operator asked to close while Exit is refused: the red line says
    // when the close will follow, and the next module is not begun.
    void RequestExit();
    CFirmwareServer& GetServer() { return m_Server; }
    // The phase waits on a server operation it started.
    bool IsWaitingOnServer() const { return m_Session.m_bServerOpStarted; }
    CPort& GetPort() { return m_Port; }

    // Read-only views for the window and the tests.
    Phase GetPhase() const { return m_ePhase; }
    // The module whose transfer has begun and not ended (-1 none).
    int GetModuleWritten() const;
    bool IsHalted() const { return m_ePhase == Phase::HALTED; }
    int GetCountdown() const { return m_Countdown.GetSteps(); }
    bool IsPortOpen() const { return m_bPortOpen; }

private:
    // What a phase's handler leaves of the step: the phase that follows, and
    // whether that phase gets the rest of this step.
    struct Next
    {
        Phase ePhase;
        bool bNow;
    };
    // The step ends (with the window's activity dots advanced) and ePhase
    // comes at the next one.
    Next EndStep(Phase ePhase, const int* piInterval);
    // The step ends without the dots.
    static Next Return(Phase ePhase) { return Next{ePhase, false}; }
    // ePhase gets the rest of this step.
    static Next GoOn(Phase ePhase) { return Next{ePhase, true}; }

    // The frame of a step: the search, the countdown, the port.
    void Searching(int* piInterval);
    void CountDown();
    void OpenFoundPort(int* piInterval);
    // The phase a unit lost in the current phase resumes in once it is found
    // again; iInterrupted is the module whose writing the loss interrupted (-1 none).
    Phase PhaseOnceFound(int iInterrupted);
    Next Dispatch(int* piInterval);

    // The phases (CReflashControlServer.cpp, CReflashControlOffer.cpp,
    // CReflashControlProgramming.cpp).
    Next ServerCheckPhase(int* piInterval);
    // The server refused the login: the settings are to be mended, the workflow ends.
    Next LoginRefused(int* piInterval);
    Next HandshakePhase(int* piInterval);
    Next ReadingVersionsPhase(int* piInterval);
    Next UpToDatePhase(int* piInterval);
    Next OfferedPhase(int* piInterval);
    Next WaitingForContinuePhase(int* piInterval);
    Next LinkTestPhase(int* piInterval);
    Next ProgrammingPhase(int* piInterval);

    // Version requests and replies, in the phases that read versions.
    // A version request when one is due, then the reading of the replies.
    Next PollVersions(int* piInterval);
    void RequestVersions();
    Next ReadVersions(int* piInterval);
    Next ContinueVersionReply(int* piInterval, bool bBytesArrived);
    void CloseVersionReply();
    Next EvaluateVersions(int* piInterval, const UnitVersions& versions);
    void ApplyModuleDecision(const UnitVersions& versions, bool bHandset, bool bLss, bool bSensor);
    Next HandleBootRecord(int* piInterval, int iPos);
    // The reflash page's answer; true when it shows the page.
    bool AcknowledgePage(int* piInterval);

    // The modules (CReflashControlProgramming.cpp).
    Phase ProgramModule(int* piInterval, int iModule);
    Phase ProgramHandset(int* piInterval);
    // Sets the step's interval to the transfer pace.
    void SetTransferPace(int* piInterval);
    // Back to the server check: the unit is asked for everything again.
    Phase Abandon(int* piInterval);
    // Forgets one unit's update, so the next step starts with the server
    // check again; Exit is allowed and no time-out runs.
    void ResetWorkflow();
    // The phase's server operation eOp: started by start() at the first call
    // (or, while the server is busy with an operation of the window's, at the
    // first call after it ended), then moved on. OP_PENDING until it is over,
    // then once OP_DONE or OP_FAILED.
    int ServerStep(CUnitSession::ServerOp eOp, const std::function<bool()>& start);
    // The step ends in ePhase, which comes back soon to move the server on.
    Next WaitOnServer(Phase ePhase, int* piInterval);
    // A server operation of the session that is no longer wanted (the unit
    // was lost, the update given up) is ended.
    void DropServerOp();
    // The update decision on the unit's versions, and the boot loader's
    // version looked up, each over as many steps as the catalogue takes.
    Next CatalogueStep(int* piInterval);
    Next BootCatalogueStep(int* piInterval);
    // Reads what the unit sent, at most usSize bytes; a failed read (-1) marks
    // the port for reopening once the unit is found again.
    int ReadUnit(char* pBuffer, unsigned short usSize);

    // Guidance screens (CReflashControlScreens.cpp).
    std::string ConnectHelp() const;
    void ShowConnecting(bool bNewSearch);
    void ShowCheckingForUpdates(int* piInterval);
    void ShowUpdateOffer(int* piInterval, const std::string& strChanges);
    void ShowNewSoftware(int* piInterval);
    void ShowNoInternet();
    void ShowNoUpdate();
    void ShowServerProblem();
    void ShowLinkTestFailed(const std::string& strReason);
    void SendClock();
    void ShowProgrammingComplete();

    // What the operator sees besides the screens (CReflashControlOperator.cpp):
    // the cause of a failure, the time left while writing, the versions of the offer.
    void ShowServerCause();
    // The settings (no host, passwords refused) kept the login from working.
    bool SettingsFailedLogin() const;
    // The instruction once the server check ran out of time.
    std::string NoServerInstruction() const;
    void ReportPortFailure();
    void ShowTimeLeft();
    void EndTimeLeft();
    // While a module's blocks are sent: once the unit has been silent for
    // UNIT_SILENT_MS the operator is told to reconnect it, and once it
    // answers again the writing screen comes back.
    void WatchSilence(int iModule);
    // The log line naming the interrupted module and the red line.
    void TellInterrupted(int iModule);
    static std::string WritingInstruction(int iModule);
    // "Handset 1.50 -> 2.00\n" for each part that will be written; the unit's
    // version from its record, or the boot loader's version without one.
    std::string OfferLines(const UnitVersions* pVersions, unsigned short usBootVersion) const;

    // Checks that keep the operator from being told a falsehood or being
    // left in a screen that cannot end (CReflashControlChecks.cpp).
    static const char* ModuleName(int iModule);
    // The engine's image from the module's downloaded file.
    bool LoadModuleImage(int iModule);
    // Loads the module's downloaded file once per module; a file that must
    // not be written ends the workflow with its cause.
    bool CheckImage(int iModule);
    // An offered update that cannot be done is remembered with its cause.
    void NoteSkipped(int iModule, const char* pszCause);
    // An update not done (skipped, or not reported by the unit afterwards):
    // the lines naming each module, what to do, "Exit to finish.", halted.
    void ShowUpdateNotDone(const std::string& strLines, const char* pszActivity);
    // The completion screen and log name what was skipped.
    void ReportSkippedOnCompletion();
    // Each line of strLines in the log between "***".
    void LogStarred(const std::string& strLines);
    // A transfer (or the Handset's boot loader) that confirms nothing for
    // NO_PROGRESS_MS is given up like one that runs out of its countdown.
    void StartProgressWatch();
    bool IsStalled();
    // A catalogue fetch that has kept failing for VERSIONS_TIMEOUT_MS since
    // its first failure ends on the server problem screen (true).
    bool CatalogueFailed();
    // The server's catalogue or file failed the maker's signature (or is an
    // older catalogue than this PC has seen): said, recorded, halted. False
    // for any other failure. pVersions: the unit whose catalogue it was.
    bool FirmwareRefused(const UnitVersions* pVersions);
    // The boot loader's version was not found in directory iSearched; once
    // every directory has been searched the operator is told and the
    // workflow ends (true).
    bool BootVersionNotFound(int iSearched, const std::string& strVersion);
    // Remembers the version written to a module; the next version reply is
    // compared with them. False when a module still reports another version:
    // the workflow then ends with that module named.
    void NoteWritten(int iModule);
    bool ConfirmWrittenVersions(const UnitVersions& versions);

    // The service history (CReflashControlHistory.cpp). A visit begins when
    // a unit's versions are read and it is not the unit of the open visit
    // (another serial, or the unit was lost in between); pVersions is null
    // for a Handset known only by its boot loader's version.
    void HistoryVisit(const std::string& strSerial, const UnitVersions* pVersions, unsigned short usBootVersion);
    // The decision on a version reply: a part not to be written is up to
    // date, or not updated with the cause it was skipped for.
    void HistoryDecision(bool bHandset, bool bLss, bool bSensor);
    // One part's outcome, written at once. Up to date and not updated are
    // written once per visit and part; a part being written keeps its row.
    void HistoryPart(int iModule, CPartOutcome::Result eResult, const std::string& strCause);
    // The update ended here: a part being written failed, with bPending a
    // part still to be written was not updated, both with the cause.
    void HistoryStopped(const std::string& strCause, bool bPending);

    // A new controller begins with the server check of the first unit, which
    // the first step's search puts off until the unit is found.
    Phase m_ePhase = Phase::SERVER_CHECK;
    // The phase a lost unit's search returns to once the unit is found again.
    Phase m_eFoundPhase = Phase::SERVER_CHECK;
    COperatorView* m_pView = nullptr;
    CCountdown m_Countdown;
    bool m_bExitAllowed = true;
    bool m_bPortOpen = false;
    bool m_bRelease = true;
    bool m_bExitRequested = false;

    CUnitSession m_Session;
    CUpdatePlan m_Plan;
    CModuleInProgress m_Module;
    CVersionReply m_Reply;
    CWrittenVersions m_Written;
    CTimeLeft m_TimeLeft;
    CRequestPacing m_Pacing;

    // The module whose image was started and whose end the unit has not yet
    // reported (-1 none). The unit may still hold pages programmed for it,
    // which only that module's end command must take: it is programmed again
    // first. Kept across an abandon and a reconnection.
    int m_iUnfinishedModule = -1;
    // The unit is told to leave its reflash page at the step after the clock,
    // which comes a second later, instead of the step sleeping for that second.
    bool m_bLeavePageDue = false;
    // The Handset serial number of the last version reply (empty when the
    // unit answered only from its boot loader).
    std::string m_strUnitSerial;

    // The help texts of the platform the tool runs on.
    CHelpTexts m_HelpTexts;
    std::string m_strSupportUrl;
    std::string m_strSettingsProblem;
    std::string m_strSettingsPath;

    CServiceHistory* m_pHistory = nullptr;
    CVisitRecord m_Visit;

    CPort m_Port;
    CFirmwareServer m_Server;
    CReflash m_Reflash;
};

#endif

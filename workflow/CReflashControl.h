#ifndef VANTORIX_WORKFLOW_CREFLASHCONTROL_H
#define VANTORIX_WORKFLOW_CREFLASHCONTROL_H

#include "link/CPort.h"
#include "records/UnitVersions.h"
#include "reflash/CReflash.h"
#include "server/CFirmwareServer.h"

#include <memory>
#include <string>

class COutput;
class CDiveData;

// The update workflow: one Step per tick of the window's step timer finds the
// unit, checks the server, reads the unit's versions, offers the update and
// programs the Sensor Module, the LSS Module and the Handset. A step never
// waits on the unit; every time-out is a countdown in steps.
class CReflashControl
{
public:
    // m_iState values: the screen or phase the workflow is in.
    static constexpr int STATE_START = 0;
    static constexpr int STATE_SEARCHING = 1;
    static constexpr int STATE_CHECKING = 2;
    static constexpr int STATE_OFFERED = 3;
    static constexpr int STATE_LINK_TEST = 4;
    static constexpr int STATE_SENSOR = 5;
    static constexpr int STATE_LSS = 6;
    static constexpr int STATE_HANDSET = 7;

    CReflashControl();
    virtual ~CReflashControl();

    void Init(COutput* pOutput);
    // The driver download page shown in the connect help and the maker's
    // support page named when the catalogue asks for a newer tool.
    void SetLinks(const std::string& strDriverUrl, const std::string& strSupportUrl);
    // What is wrong with the settings (empty when nothing): shown with a
    // failed login, whose real cause it is likely to be.
    void SetSettingsProblem(const std::string& strProblem) { m_strSettingsProblem = strProblem; }

    void Step(int* piInterval);

    // While the unit is being searched for no module can be written, so Exit
    // works then even in the middle of a programming phase.
    bool IsExitAllowed() const { return m_bExitAllowed || m_bUnitLost; }
    CFirmwareServer& GetVersions() { return m_Versions; }
    CPort& GetPort() { return m_Port; }

    // Read-only views for the window and the tests.
    int GetState() const { return m_iState; }
    bool IsHalted() const { return m_bHalted; }
    int GetCountdown() const { return m_iCountdown; }
    bool IsPortOpen() const { return m_bPortOpen; }

    // Guidance screens.
    void ShowConnecting();
    void ShowCheckingForUpdates(int* piInterval);
    void ShowUpdateOffer(int* piInterval, const std::string& strChanges);
    void ShowNewSoftware(int* piInterval);
    void ShowNoInternet();
    void ShowNoUpdate();
    void ShowServerProblem();
    void ShowLinkTestFailed(const std::string& strReason);
    void SendClock();
    void ShowProgrammingComplete();

    // Module programming steps, one small step per call.
    bool TestLink(int* piInterval, bool bShowProgress);
    bool ProgramSensorModule(int* piInterval);
    bool ProgramLssModule(int* piInterval);
    bool ProgramHandset(int* piInterval);

private:
    // What a phase of Step left to do with the step.
    enum StepResult
    {
        STEP_GO_ON,  // the next phase gets the step
        STEP_ENDED,  // the step is over (Tick already called, or not wanted)
    };

    void EndStep(const int* piInterval);
    // Reads what the unit sent, at most usSize bytes; a failed read (-1) marks
    // the port for reopening once the unit is found again.
    int ReadUnit(char* pBuffer, unsigned short usSize);
    StepResult PageRequestPhase(int* piInterval);
    StepResult PageAcknowledgePhase(int* piInterval);
    StepResult ProgrammingPhase(int* piInterval);
    StepResult UpToDatePhase(int* piInterval);
    StepResult ServerPhase(int* piInterval);
    StepResult HandshakePhase(int* piInterval);
    void SilentHandsetCheck();
    void VersionPhase(int* piInterval);
    void ContinueVersionReply(int* piInterval, bool bBytesArrived);
    void EvaluateVersions(int* piInterval, const UnitVersions& versions);
    void ApplyModuleDecision(const UnitVersions& versions, bool bHandset, bool bLss, bool bSensor);
    void HandleBootRecord(int* piInterval, int iPos);
    void CloseVersionReply();

    // At the start of every step that finds the unit: the countdown goes down
    // by one step, or, after a step at the transfer interval, by one for every
    // 100 ms that have passed, so its time-outs hold in time.
    void CountDown();
    // This step asks for the next one at the transfer interval.
    void SetTransferPace(int* piInterval);
    bool AwaitResume(int* piInterval, const char* pszPattern);
    bool ProgramModule(int* piInterval, int iModule);
    void Abandon(int* piInterval);
    // Clears the flags of one unit's update, so the next step starts with the
    // server phase again; Exit is allowed and no time-out runs.
    void ResetWorkflow();
    std::string ConnectHelp() const;

    // What the operator sees besides the screens: the cause of a failure, the
    // time left while writing, the versions of the offer.
    void ShowServerCause();
    void ReportPortFailure();
    void ShowTimeLeft();
    void EndTimeLeft();
    // "Handset 1.50 -> 2.00\n" for each part that will be written; the unit's
    // version from its record, or the boot loader's version without one.
    std::string OfferLines(const UnitVersions* pVersions, unsigned short usBootVersion) const;
    // Checks that keep the operator from being told a falsehood or being
    // left in a screen that cannot end (CReflashControlChecks.cpp).
    static const char* ModuleName(int iModule);
    // Loads the module's downloaded file once per module and programming
    // phase; a file that must not be written ends the workflow with its cause.
    bool CheckImage(int iModule);
    // An offered update that cannot be done is remembered with its cause, so
    // the unit is never called up to date while one is left.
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
    // its first failure ends on the server problem screen.
    void CatalogueFailed();
    // The boot loader's version was not found in directory iSearched; once
    // every directory has been searched the operator is told and the
    // workflow ends.
    void BootVersionNotFound(int iSearched, const std::string& strVersion);
    // After "Programming complete" the next version reply of the same unit
    // must report the versions written: each module written is remembered,
    // and the reply is compared with them. False when a module still reports
    // another version: the workflow then ends with that module named.
    void NoteWritten(int iModule);
    bool ConfirmWrittenVersions(const UnitVersions& versions);

    int m_iState;
    bool m_bHalted;
    int m_iCountdown;
    COutput* m_pOutput;
    bool m_bExitAllowed;
    bool m_bLinkTested;
    bool m_bUpdateHandset;
    bool m_bUpdateLss;
    bool m_bUpdateSensor;
    bool m_bPageRequested;
    bool m_bReflashPage;
    bool m_bBootAnswered;
    bool m_bTransferStarted;
    bool m_bImageLoaded;
    bool m_bTransferDone;
    bool m_bResume;
    bool m_bUpdateOffered;
    bool m_bServerInfo;
    bool m_bEvaluated;
    bool m_bLssPhaseDone;
    bool m_bLssReflash;
    int m_bRelease;
    int m_iVersionDir;
    bool m_bPortOpen;
    // The module whose image was started and whose end the unit has not yet
    // reported (-1 none). The unit may still hold pages programmed for it,
    // which only that module's end command must take: it is programmed again
    // first. Kept across an abandon and a reconnection.
    int m_iUnfinishedModule;

    // Counters that pace requests for the whole run; one controller lives
    // as long as the program, so they are never reset when a unit changes
    // (the Handset ping counters only by an abandon or a finished Handset).
    int m_iPageRequestCount;
    int m_iAttempts;
    int m_iVersionToggle;
    int m_iPingSteps;
    int m_iPingRounds;
    // The unit is told to leave its reflash page at the step after the clock,
    // which comes a second later, instead of the step sleeping for that second.
    bool m_bLeavePageDue;
    // The last step asked for the transfer interval; when the countdown last
    // went down (monotonic milliseconds).
    bool m_bTransferPace;
    long long m_llCountedMs;

    // A version reply whose "v" has been seen is decoded as it arrives,
    // over as many steps as it takes.
    std::unique_ptr<CDiveData> m_pReply;
    bool m_bReplyEvaluated;
    int m_iReplyIdleSteps;

    // Offered updates of this unit that cannot be done, one line each
    // ("LSS Module not updated (...)").
    std::string m_strSkipped;
    // Clock time of the last confirmed block (or of the start), and the count then.
    long long m_llProgressMs;
    int m_iProgressBlocks;
    // Clock time of the first of the catalogue fetches failing in a row; -1 none.
    long long m_llCatalogueFailMs;
    // First version directory searched for the boot loader's version (-1
    // none yet) and the names of those searched.
    int m_iBootFirstDir;
    std::string m_strBootSearched;
    // The search for the unit runs (FindUnit false at the last step).
    bool m_bUnitLost;
    // Module whose downloaded file has been checked in this programming phase; -1 none.
    int m_iCheckedModule;
    // The Handset serial number of the last version reply (empty when the
    // unit answered only from its boot loader); the version in hundredths
    // written to each module in this update (-1 none); whether a completed
    // update waits for its versions to be confirmed, and the serial number
    // of the unit it was written to.
    std::string m_strUnitSerial;
    int m_aiWritten[3] = {-1, -1, -1};
    bool m_bConfirmDue = false;
    std::string m_strConfirmSerial;

    std::string m_strDriverUrl;
    std::string m_strSupportUrl;

    std::string m_strSettingsProblem;
    // Time left: the clock and the progress when writing began, and when the
    // estimate was last shown; -1 while nothing is written.
    long long m_llWriteStartMs = -1;
    double m_dWriteStartUnits = 0.0;
    long long m_llTimeLeftShownMs = -1;

    CPort m_Port;
    CFirmwareServer m_Versions;
    CReflash m_Reflash;
};

#endif

#ifndef VANTORIX_WORKFLOW_CREFLASHCONTROL_H
#define VANTORIX_WORKFLOW_CREFLASHCONTROL_H

#include "link/CPort.h"
#include "records/UnitVersions.h"
#include "reflash/CReflash.h"
#include "server/CVersions.h"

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

    void Step(int* piInterval);

    bool IsExitAllowed() const { return m_bExitAllowed; }
    CVersions& GetVersions() { return m_Versions; }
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

    bool AwaitResume(int* piInterval, const char* pszPattern);
    bool ProgramModule(int* piInterval, int iModule);
    void Abandon(int* piInterval);
    // Clears the flags of one unit's update, so the next step starts with the
    // server phase again; Exit is allowed and no time-out runs.
    void ResetWorkflow();
    std::string ConnectHelp() const;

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

    // A version reply whose "v" has been seen is decoded as it arrives,
    // over as many steps as it takes.
    std::unique_ptr<CDiveData> m_pReply;
    bool m_bReplyEvaluated;
    int m_iReplyIdleSteps;

    std::string m_strDriverUrl;
    std::string m_strSupportUrl;

    CPort m_Port;
    CVersions m_Versions;
    CReflash m_Reflash;
};

#endif

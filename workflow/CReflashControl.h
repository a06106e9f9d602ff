#ifndef VANTORIX_WORKFLOW_CREFLASHCONTROL_H
#define VANTORIX_WORKFLOW_CREFLASHCONTROL_H

#include "link/CPort.h"
#include "server/CFirmwareServer.h"
#include "workflow/CCompletion.h"
#include "workflow/CHandsetWritePhase.h"
#include "workflow/CLinkTestPhase.h"
#include "workflow/CModuleWritePhase.h"
#include "workflow/COfferPhase.h"
#include "workflow/CServerCheckPhase.h"
#include "workflow/CVersionsPhase.h"
#include "workflow/CWorkflowParts.h"
#include "workflow/WorkflowPhase.h"

#include <memory>
#include <string>

class COperatorView;
class CServiceHistory;

// The update workflow: one Step per tick of the window's step timer finds the
// unit, checks the server, reads the unit's versions, offers the update and
// programs the Sensor Module, the LSS Module and the Handset. The workflow is
// always in one phase, each a class of its own (server check, versions,
// offer, link test, module writing, Handset writing, and the completion that
// the last writer ends with); a step is one dispatch on it, and the phase
// names the phase that follows. What is left here is
// the frame of a step: the search, the countdown, the port. A step never
// waits on the unit or on the server; every time-out is a countdown in
// steps, and a server operation is started by its phase and moved on by the
// phase's following steps.
class CReflashControl
{
public:
    using Phase = WorkflowPhase;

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
        m_Parts.m_strSettingsPath = strPath;
        m_Parts.m_HelpTexts.SetSettingsPath(strPath);
    }
    // What is wrong with the settings (empty when nothing): shown with a
    // failed login, whose real cause it is likely to be.
    void SetSettingsProblem(const std::string& strProblem) { m_Parts.m_strSettingsProblem = strProblem; }
    // Where each unit visit and each part's outcome are kept (not owned);
    // null: nowhere.
    void SetHistory(CServiceHistory* pHistory) { m_Parts.m_Record.SetHistory(pHistory); }

    // Binds the workflow to one cable of a bench: its search tries that port
    // alone (iNumber as the bench numbers its cables, strPath what it is
    // opened by), whatever the settings and the machine list; its visits in
    // the service history and its log's files on the PC are named after it
    // ("COM4"). Unbound, as by default, the workflow searches every port and
    // names each visit after the port its unit answered on. Set before the
    // first step. False, and nothing changed, for a number outside
    // 1..CPortTable::MAX_NUMBER.
    bool SetCable(int iNumber, const std::string& strPath);
    // The cable the workflow is bound to, "" when it searches every port.
    const std::string& GetCable() const { return m_Parts.m_strCable; }

    void Step(int* piInterval);

    // While the unit is being searched for no module can be written, so Exit
    // works then even in the middle of a programming phase.
    bool IsExitAllowed() const { return m_Parts.m_bExitAllowed || m_ePhase == Phase::SEARCHING; }
    // The operator asked to close while Exit is refused: the red line says
    // when the close will follow, and the next module is not begun.
    void RequestExit();
    // The tool closes (Exit allowed): what the update leaves undone is
    // recorded, an offer standing as not taken, a part written whose version
    // was not read back as not confirmed.
    void Closing();
    CFirmwareServer& GetServer() { return m_Parts.m_Server; }
    // The phase waits on a server operation it started.
    bool IsWaitingOnServer() const { return m_Parts.m_Session.m_bServerOpStarted; }
    CPort& GetPort() { return m_Parts.m_Port; }

    // Read-only views for the window and the tests.
    Phase GetPhase() const { return m_ePhase; }
    // The module whose transfer has begun and not ended (-1 none).
    int GetModuleWritten() const;
    bool IsHalted() const { return m_ePhase == Phase::HALTED; }
    int GetCountdown() const { return m_Parts.m_Countdown.GetSteps(); }
    bool IsPortOpen() const { return m_Parts.m_bPortOpen; }

private:
    void Searching(int* piInterval);
    void CountDown();
    void OpenFoundPort(int* piInterval);
    void ReportPortFailure();
    // The phase a unit lost in the current phase resumes in once it is found
    // again; iInterrupted is the module whose writing the loss interrupted (-1 none).
    Phase PhaseOnceFound(int iInterrupted);
    PhaseStep Dispatch(int* piInterval);
    PhaseStep Programming(int* piInterval);
    // The phase objects of what comes next, made afresh when a phase is
    // entered from another (not when the search returns to it).
    void Enter(Phase eFrom, Phase eTo);
    void DropPhases();

    // A new controller begins with the server check of the first unit, which
    // the first step's search puts off until the unit is found.
    Phase m_ePhase = Phase::SERVER_CHECK;
    // The phase a lost unit's search returns to once the unit is found again.
    Phase m_eFoundPhase = Phase::SERVER_CHECK;

    CWorkflowParts m_Parts;
    CCompletion m_Completion;
    CServerCheckPhase m_ServerCheck;
    std::unique_ptr<CVersionsPhase> m_pVersions;
    std::unique_ptr<COfferPhase> m_pOffer;
    std::unique_ptr<CLinkTestPhase> m_pLinkTest;
    std::unique_ptr<CModuleWritePhase> m_pModule;
    std::unique_ptr<CHandsetWritePhase> m_pHandset;
};

#endif

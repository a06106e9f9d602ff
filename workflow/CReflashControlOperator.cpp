#include "workflow/CReflashControl.h"

#include "output/COutput.h"
#include "workflow/ControlConstants.h"

#include <cstdio>

namespace
{
const int CONNECT_FAILED = 10;  // the server part's code for a failed connect or login
const double HANDSET_START_WAIT_S = 30.0;
const double END_WAIT_S = 30.0;
const char* const WRITING_NOTE = "DO NOT DISCONNECT - a module is being written.";
const char* const MODULE_NAMES[] = {"Handset", "LSS Module", "Sensor Module"};
}

void CReflashControl::ShowServerCause()
{
    std::string strCause = "Server: " + m_Versions.GetErrorText();
    // Passwords refused from a readable file or no host at all: the settings
    // are the cause to mend first.
    if (m_Versions.GetError() == CONNECT_FAILED && !m_strSettingsProblem.empty())
        strCause = m_strSettingsProblem + "\n" + strCause;
    m_pOutput->ShowCause(strCause);
}

void CReflashControl::ReportPortFailure()
{
    const std::string strFailure = m_Port.TakeOpenFailure();
    if (!strFailure.empty())
        m_pOutput->ShowCause("Port " + strFailure);
}

void CReflashControl::ShowTimeLeft()
{
    double dDone = 0.0;
    double dTotal = 0.0;
    m_Reflash.GetProgressUnits(&dDone, &dTotal);
    if (!m_TimeLeft.IsRunning())
    {
        m_TimeLeft.Start(dDone);
        m_pOutput->SetWritingNote(WRITING_NOTE);
        return;
    }
    // Waits without progress still to come: the Handset's start (the LSS
    // Module's reboot, the boot loader's answer and download) and the end
    // (the Handset's restart, the completion checks), each about half a
    // minute on the simulated unit.
    double dWaitsS = END_WAIT_S;
    if (m_bUpdateHandset && m_iState != STATE_HANDSET)
        dWaitsS += HANDSET_START_WAIT_S;
    if (m_TimeLeft.Update(dDone, dTotal, dWaitsS))
        m_pOutput->SetWritingNote(std::string(WRITING_NOTE) + "\nWhole update: " + m_TimeLeft.GetText() + ".");
}

void CReflashControl::EndTimeLeft()
{
    m_TimeLeft.Stop();
    if (m_pOutput)
        m_pOutput->SetWritingNote("");
}

std::string CReflashControl::OfferLines(const UnitVersions* pVersions, unsigned short usBootVersion) const
{
    const bool abUpdate[] = {m_bUpdateHandset, m_bUpdateLss, m_bUpdateSensor};
    std::string strLines;
    for (int iModule = MODULE_HANDSET; iModule <= MODULE_SENSOR; ++iModule)
    {
        if (!abUpdate[iModule])
            continue;
        std::string strOld = pVersions ? SoftwareText(pVersions->aModule[iModule]) : HundredthsText(usBootVersion);
        if (strOld.empty())
            strOld = "?";
        // "->": the texts are Windows-1252, which has no arrow.
        strLines += std::string(MODULE_NAMES[iModule]) + " " + strOld + " -> " +
                    HundredthsText(m_Versions.GetCatalogue().GetRelease(iModule).m_sVersion) + "\n";
    }
    return strLines;
}

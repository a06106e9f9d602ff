#include "workflow/CReflashControl.h"

#include "link/CClock.h"
#include "output/COperatorView.h"
#include "workflow/ControlConstants.h"

#include <cmath>
#include <cstdio>

namespace
{
const int CONNECT_FAILED = 10;  // the server part's code for a failed connect or login
// The rate is trusted once this much writing has been measured; the
// estimate is shown again at most this often.
const long long TIME_LEFT_SETTLE_MS = 5000;
const long long TIME_LEFT_EVERY_MS = 2000;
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
    m_pView->ShowCause(strCause);
}

void CReflashControl::ReportPortFailure()
{
    const std::string strFailure = m_Port.TakeOpenFailure();
    if (!strFailure.empty())
        m_pView->ShowCause("Port " + strFailure);
}

void CReflashControl::ShowTimeLeft()
{
    const long long llNow = CClock::NowMs();
    double dDone = 0.0;
    double dTotal = 0.0;
    m_Reflash.GetProgressUnits(&dDone, &dTotal);
    if (m_TimeLeft.m_llWriteStartMs < 0)
    {
        m_TimeLeft.m_llWriteStartMs = llNow;
        m_TimeLeft.m_dWriteStartUnits = dDone;
        m_TimeLeft.m_llShownMs = -1;
        m_pView->SetWritingNote(WRITING_NOTE);
        return;
    }
    const long long llElapsed = llNow - m_TimeLeft.m_llWriteStartMs;
    if (llElapsed < TIME_LEFT_SETTLE_MS || dDone <= m_TimeLeft.m_dWriteStartUnits ||
        (m_TimeLeft.m_llShownMs >= 0 && llNow - m_TimeLeft.m_llShownMs < TIME_LEFT_EVERY_MS))
        return;
    m_TimeLeft.m_llShownMs = llNow;
    // Measured in real time over everything written so far, pauses between
    // the parts included, so it holds whatever the step interval is.
    const double dUnitsPerMs = (dDone - m_TimeLeft.m_dWriteStartUnits) / static_cast<double>(llElapsed);
    const double dLeftS = std::max(0.0, dTotal - dDone) / dUnitsPerMs / 1000.0;
    std::string strLeft;
    if (dLeftS >= 90.0)
        strLeft = "about " + std::to_string(static_cast<int>(std::ceil(dLeftS / 60.0))) + " min left";
    else
        strLeft = "about " + std::to_string(std::max(10, static_cast<int>(std::ceil(dLeftS / 10.0)) * 10)) + " s left";
    m_pView->SetWritingNote(std::string(WRITING_NOTE) + "\nWhole update: " + strLeft + ".");
}

void CReflashControl::EndTimeLeft()
{
    m_TimeLeft.m_llWriteStartMs = -1;
    m_TimeLeft.m_llShownMs = -1;
    if (m_pView)
        m_pView->SetWritingNote("");
}

std::string CReflashControl::OfferLines(const UnitVersions* pVersions, unsigned short usBootVersion) const
{
    const bool* abUpdate = m_Plan.m_abWrite;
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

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
    const long long llNow = CClock::NowMs();
    double dDone = 0.0;
    double dTotal = 0.0;
    m_Reflash.GetProgressUnits(&dDone, &dTotal);
    if (m_llWriteStartMs < 0)
    {
        m_llWriteStartMs = llNow;
        m_dWriteStartUnits = dDone;
        m_llTimeLeftShownMs = -1;
        m_pOutput->SetWritingNote(WRITING_NOTE);
        return;
    }
    const long long llElapsed = llNow - m_llWriteStartMs;
    if (llElapsed < TIME_LEFT_SETTLE_MS || dDone <= m_dWriteStartUnits ||
        (m_llTimeLeftShownMs >= 0 && llNow - m_llTimeLeftShownMs < TIME_LEFT_EVERY_MS))
        return;
    m_llTimeLeftShownMs = llNow;
    // Measured in real time over everything written so far, pauses between
    // the parts included, so it holds whatever the step interval is.
    const double dUnitsPerMs = (dDone - m_dWriteStartUnits) / static_cast<double>(llElapsed);
    const double dLeftS = std::max(0.0, dTotal - dDone) / dUnitsPerMs / 1000.0;
    std::string strLeft;
    if (dLeftS >= 90.0)
        strLeft = "about " + std::to_string(static_cast<int>(std::ceil(dLeftS / 60.0))) + " min left";
    else
        strLeft = "about " + std::to_string(std::max(10, static_cast<int>(std::ceil(dLeftS / 10.0)) * 10)) + " s left";
    m_pOutput->SetWritingNote(std::string(WRITING_NOTE) + "\nWhole update: " + strLeft + ".");
}

void CReflashControl::EndTimeLeft()
{
    m_llWriteStartMs = -1;
    m_llTimeLeftShownMs = -1;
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

#include "workflow/CReflashControl.h"

#include "history/CServiceHistory.h"
#include "link/CClock.h"
#include "workflow/ControlConstants.h"

// ---------------------------------------------------------------------------
// The service history: what the workflow decided and did for each part of
// each unit, kept on this PC as it happens

void CReflashControl::HistoryVisit(const std::string& strSerial, const UnitVersions* pVersions,
                                   unsigned short usBootVersion)
{
    // The same unit answering again (the version cycle after "up to date",
    // or the confirmation after an update) is the same visit.
    if (!m_pHistory || (m_bVisitOpen && !m_bVisitLost && strSerial == m_strVisitSerial))
        return;
    m_pHistory->BeginVisit(strSerial);
    m_bVisitOpen = true;
    m_bVisitLost = false;
    m_strVisitSerial = strSerial;
    for (int iModule = MODULE_HANDSET; iModule <= MODULE_SENSOR; ++iModule)
    {
        m_astrVisitFrom[iModule] = pVersions ? SoftwareText(pVersions->aModule[iModule]) : std::string();
        m_aiVisitOffered[iModule] = -1;
        m_aiVisitResult[iModule] = -1;
    }
    if (!pVersions)
        m_astrVisitFrom[MODULE_HANDSET] = HundredthsText(usBootVersion);
}

void CReflashControl::HistoryDecision(bool bHandset, bool bLss, bool bSensor)
{
    const bool abOffered[3] = {bHandset, bLss, bSensor};
    const bool abWrite[3] = {m_bUpdateHandset, m_bUpdateLss, m_bUpdateSensor};
    for (int iModule = MODULE_HANDSET; iModule <= MODULE_SENSOR; ++iModule)
    {
        m_aiVisitOffered[iModule] =
            abOffered[iModule] ? m_Versions.GetCatalogue().GetRelease(iModule).m_sVersion : -1;
        if (abWrite[iModule])
            continue;
        if (abOffered[iModule])
            HistoryPart(iModule, CPartOutcome::NOT_UPDATED, m_astrSkipCause[iModule]);
        else
            HistoryPart(iModule, CPartOutcome::UP_TO_DATE, std::string());
    }
}

void CReflashControl::HistoryPart(int iModule, CPartOutcome::Result eResult, const std::string& strCause)
{
    if (!m_pHistory || !m_bVisitOpen || iModule < MODULE_HANDSET || iModule > MODULE_SENSOR)
        return;
    const int iLast = m_aiVisitResult[iModule];
    // A part being written already has its row; the cycle that follows "up
    // to date" adds none.
    if (eResult == CPartOutcome::WRITING && iLast == CPartOutcome::WRITING)
        return;
    if ((eResult == CPartOutcome::UP_TO_DATE || eResult == CPartOutcome::NOT_UPDATED) && iLast >= 0)
        return;
    // A result is that of a part being written, or a decision.
    if ((eResult == CPartOutcome::UPDATED || eResult == CPartOutcome::FAILED) && iLast != CPartOutcome::WRITING)
        return;
    const long long llNow = CClock::NowMs();
    if (eResult == CPartOutcome::WRITING)
    {
        m_allWriteStartMs[iModule] = llNow;
        m_abVisitWrittenToEnd[iModule] = false;
    }
    CPartOutcome outcome;
    outcome.m_iPart = iModule;
    outcome.m_strFromVersion = m_astrVisitFrom[iModule];
    if (m_aiVisitOffered[iModule] >= 0)
        outcome.m_strToVersion = HundredthsText(m_aiVisitOffered[iModule]);
    outcome.m_eResult = eResult;
    outcome.m_strCause = strCause;
    if (iLast == CPartOutcome::WRITING || eResult == CPartOutcome::WRITING)
        outcome.m_llWriteMs = llNow - m_allWriteStartMs[iModule];
    m_pHistory->Record(outcome);
    m_aiVisitResult[iModule] = eResult;
}

void CReflashControl::HistoryStopped(const std::string& strCause, bool bPending)
{
    const bool abWrite[3] = {m_bUpdateHandset, m_bUpdateLss, m_bUpdateSensor};
    for (int iModule = MODULE_HANDSET; iModule <= MODULE_SENSOR; ++iModule)
    {
        // A part written to its end but not yet confirmed is named so.
        if (m_aiVisitResult[iModule] == CPartOutcome::WRITING)
            HistoryPart(iModule, CPartOutcome::FAILED,
                        m_abVisitWrittenToEnd[iModule] ? "written, not confirmed: " + strCause : strCause);
        else if (bPending && abWrite[iModule])
            HistoryPart(iModule, CPartOutcome::NOT_UPDATED, strCause);
    }
}

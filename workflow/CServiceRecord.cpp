#include "workflow/CServiceRecord.h"

#include "history/CServiceHistory.h"
#include "link/CClock.h"
#include "server/CCatalogue.h"
#include "workflow/ControlConstants.h"

CServiceRecord::CServiceRecord()
    : m_pHistory(nullptr)
{
}

CServiceRecord::~CServiceRecord() = default;

void CServiceRecord::Visit(const std::string& strSerial, const UnitVersions* pVersions, unsigned short usBootVersion,
                           const std::string& strCable)
{
    // The same unit answering again (the version cycle after "up to date",
    // or the confirmation after an update) is the same visit.
    if (!m_pHistory || (m_Visit.m_bOpen && !m_Visit.m_bLost && strSerial == m_Visit.m_strSerial))
        return;
    m_pHistory->BeginVisit(strSerial, strCable);
    m_Visit = CVisitRecord();
    m_Visit.m_bOpen = true;
    m_Visit.m_strSerial = strSerial;
    for (int iModule = MODULE_HANDSET; iModule <= MODULE_SENSOR; ++iModule)
        m_Visit.m_astrFrom[iModule] = pVersions ? SoftwareText(pVersions->aModule[iModule]) : std::string();
    if (!pVersions)
        m_Visit.m_astrFrom[MODULE_HANDSET] = HundredthsText(usBootVersion);
}

void CServiceRecord::Decision(const bool abOffered[3], const CCatalogue& catalogue, const CUpdatePlan& plan)
{
    for (int iModule = MODULE_HANDSET; iModule <= MODULE_SENSOR; ++iModule)
    {
        m_Visit.m_aiOffered[iModule] =
            abOffered[iModule] ? catalogue.GetRelease(iModule).m_sVersion : -1;
        if (plan.m_abWrite[iModule])
            continue;
        if (abOffered[iModule])
            Part(iModule, CPartOutcome::NOT_UPDATED, m_Visit.m_astrSkipCause[iModule]);
        else
            Part(iModule, CPartOutcome::UP_TO_DATE, std::string());
    }
}

void CServiceRecord::Part(int iModule, CPartOutcome::Result eResult, const std::string& strCause)
{
    if (!m_pHistory || !m_Visit.m_bOpen || iModule < MODULE_HANDSET || iModule > MODULE_SENSOR)
        return;
    const int iLast = m_Visit.m_aiResult[iModule];
    // A part being written already has its row; the cycle that follows "up
    // to date" adds none.
    if (eResult == CPartOutcome::WRITING && iLast == CPartOutcome::WRITING)
        return;
    if ((eResult == CPartOutcome::UP_TO_DATE || eResult == CPartOutcome::NOT_UPDATED) && iLast >= 0)
        return;
    // Updated and failed are the results of a part being written.
    if ((eResult == CPartOutcome::UPDATED || eResult == CPartOutcome::FAILED) && iLast != CPartOutcome::WRITING)
        return;
    const long long llNow = CClock::NowMs();
    if (eResult == CPartOutcome::WRITING)
    {
        m_Visit.m_allWriteStartMs[iModule] = llNow;
        m_Visit.m_abWrittenToEnd[iModule] = false;
    }
    CPartOutcome outcome;
    outcome.m_iPart = iModule;
    outcome.m_strFromVersion = m_Visit.m_astrFrom[iModule];
    if (m_Visit.m_aiOffered[iModule] >= 0)
        outcome.m_strToVersion = HundredthsText(m_Visit.m_aiOffered[iModule]);
    outcome.m_eResult = eResult;
    outcome.m_strCause = strCause;
    if (iLast == CPartOutcome::WRITING)
        outcome.m_llWriteMs = llNow - m_Visit.m_allWriteStartMs[iModule];
    m_pHistory->Record(outcome);
    m_Visit.m_aiResult[iModule] = eResult;
}

void CServiceRecord::Stopped(const std::string& strCause, bool bPending, const CUpdatePlan& plan)
{
    for (int iModule = MODULE_HANDSET; iModule <= MODULE_SENSOR; ++iModule)
    {
        // A part written to its end but not yet confirmed is named so.
        if (m_Visit.m_aiResult[iModule] == CPartOutcome::WRITING)
            Part(iModule, CPartOutcome::FAILED,
                        m_Visit.m_abWrittenToEnd[iModule] ? "written, not confirmed: " + strCause : strCause);
        else if (bPending && plan.m_abWrite[iModule])
            Part(iModule, CPartOutcome::NOT_UPDATED, strCause);
    }
}

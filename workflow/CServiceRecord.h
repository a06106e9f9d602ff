#ifndef VANTORIX_WORKFLOW_CSERVICERECORD_H
#define VANTORIX_WORKFLOW_CSERVICERECORD_H

#include "history/CPartOutcome.h"
#include "records/UnitVersions.h"
#include "workflow/CUpdatePlan.h"
#include "workflow/CVisitRecord.h"

#include <string>

class CCatalogue;
class CServiceHistory;

// What the workflow decided and did for each part of each unit, kept in the
// service history on this PC as it happens (nowhere without a history).
class CServiceRecord
{
public:
    CServiceRecord();
    virtual ~CServiceRecord();

    // Not owned; null: nowhere.
    void SetHistory(CServiceHistory* pHistory) { m_pHistory = pHistory; }
    bool IsKept() const { return m_pHistory != nullptr; }
    // What has been told of the unit on the cable.
    CVisitRecord& GetVisit() { return m_Visit; }

    // A visit begins when a unit's versions are read and it is not the unit
    // of the open visit (another serial, or the unit was lost in between);
    // pVersions is null for a Handset known only by its boot loader's version;
    // strCable names the cable the unit is on ("COM3").
    void Visit(const std::string& strSerial, const UnitVersions* pVersions, unsigned short usBootVersion,
               const std::string& strCable);
    // The decision on a version reply: a part not to be written is up to
    // date, or not updated with the cause it was skipped for.
    void Decision(const bool abOffered[3], const CCatalogue& catalogue, const CUpdatePlan& plan);
    // One part's outcome, written at once. Up to date and not updated are
    // written once per visit and part; a part being written keeps its row.
    void Part(int iModule, CPartOutcome::Result eResult, const std::string& strCause);
    // The update ended here: a part being written failed, with bPending a
    // part still to be written was not updated, both with the cause.
    void Stopped(const std::string& strCause, bool bPending, const CUpdatePlan& plan);

private:
    CServiceHistory* m_pHistory;
    CVisitRecord m_Visit;
};

#endif

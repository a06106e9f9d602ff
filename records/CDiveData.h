#ifndef VANTORIX_RECORDS_CDIVEDATA_H
#define VANTORIX_RECORDS_CDIVEDATA_H

#include "records/InterfaceSet.h"
#include "records/TableRecords.h"
#include "records/UnitVersions.h"

#include <cstdint>
#include <map>
#include <string>

class CPort;

const int NUM_EVENT_SLOTS = 200;
const int SIZE_OF_EVENT = 9;
const int NUM_MEMORY_PAGES = 256;
const int SIZE_OF_MEMORY_PAGE = 512;
const int MAX_NUM_DIVES = 100;

typedef std::map<unsigned char, TableRecords> DiveMap;

// Decoder of the framed packets that follow the unit's "v" in its answer to a
// version request: the version record, and the datastore around it (interface
// sets, dives of data records, events, memory pages, status). It reads the
// line channel's receive buffer in place and keeps every limit of its fixed
// storage: a corrupt or hostile reply costs a rejection, never memory safety.
class CDiveData
{
public:
    CDiveData();
    virtual ~CDiveData();
    CDiveData(const CDiveData&) = delete;
    CDiveData& operator=(const CDiveData&) = delete;

    // Decodes every complete packet at the head of the port's receive buffer,
    // removing what it consumes. Returns -1 when no well-formed packet was
    // seen (or a refusal was stored before), otherwise the number of bytes
    // skipped and packets rejected or partly decoded.
    int Decode(CPort& port);

    bool IsComplete() const { return m_bVersionsComplete; }
    const UnitVersions* GetUnitVersions() const { return &m_tVersions; }

    static std::string GetEventName(int iCode);
    static int FilterEventCode(int iCode);

    bool IsUsable() const { return m_iStatus < 2; }
    bool IsStatusPending() const { return m_iStatus == 0; }
    int GetStatus() const { return m_iStatus; }
    const unsigned char* GetPages() const { return m_aucPages; }
    unsigned short GetPageCount() const { return m_usPageCount; }
    const unsigned char* GetEvent(int iIndex) const; // its 9 bytes; null outside the slots
    unsigned short GetEventCount() const { return m_usEventCount; }
    unsigned short GetEventInfo() const { return m_usEventInfo; }
    unsigned char GetSetNumber() const { return m_ucVersion; }
    const InterfaceSet* GetInterfaceSet(int iSet) const; // null above 9 or while not created
    unsigned char GetTablesComplete() const;
    unsigned char GetNumTables() const;
    int32_t GetRecordOffset() const { return m_lRecordOffset; }
    int32_t GetRecordStart() const { return m_lRecordStart; }
    unsigned short GetRecordCount() const { return m_usRecordCount; }
    unsigned char GetDiveCount() const { return m_ucDiveCount; }
    const DiveMap* GetDive(int iIndex) const; // null outside the 100 dives

    void ClearSetSelection() { m_ucVersion = 0; }
    void ClearEvents();
    void ClearPages();
    void ResetRecords();

private:
    int HandleEvent(CPort& port, int iLength);
    int HandleItem(CPort& port, int iLength);
    int HandleEnumeration(CPort& port, int iLength);
    int HandleRecord(CPort& port, int iLength);
    int HandleStatus(CPort& port, int iLength);
    int HandleVersions(CPort& port, int iLength);
    int HandlePage(CPort& port, int iLength);
    int HandleSetSelection(CPort& port, int iLength);
    InterfaceSet* SelectedSet(bool bCreate);
    bool DecodeRecord(CPort& port, int iLength, const InterfaceSet& set, unsigned char ucTable, TableRecords& records);

    unsigned char m_aucPages[NUM_MEMORY_PAGES * SIZE_OF_MEMORY_PAGE];
    unsigned char m_aucEvents[NUM_EVENT_SLOTS * SIZE_OF_EVENT];
    UnitVersions m_tVersions;
    bool m_bVersionsComplete;
    unsigned short m_usEventCount;
    unsigned short m_usEventInfo;
    int32_t m_lRecordOffset;
    int32_t m_lRecordStart;
    unsigned short m_usPageCount;
    int m_iStatus; // 0 no status packet yet, 1 acknowledged, 2 refused
    unsigned short m_usRecordCount;
    unsigned char m_ucVersion;
    InterfaceSet* m_aptisSets[MAX_NUM_INTERFACE_SETS];
    unsigned char m_ucDiveCount;
    DiveMap m_amapDives[MAX_NUM_DIVES];
    // Whether the open dive got a map: a dive opened by a record of an
    // incomplete table has none, and its later records must not land in the
    // map of the dive before it.
    bool m_bDiveMapOpen;
};

#endif

#ifndef VANTORIX_RECORDS_CREPLYDECODER_H
#define VANTORIX_RECORDS_CREPLYDECODER_H

#include "records/InterfaceSet.h"
#include "records/TableRecords.h"
#include "records/UnitVersions.h"

#include <cstdint>
#include <map>
#include <string>

const int NUM_EVENT_SLOTS = 200;
const int SIZE_OF_EVENT = 9;
const int NUM_MEMORY_PAGES = 256;
const int SIZE_OF_MEMORY_PAGE = 512;
const int MAX_NUM_DIVES = 100;

typedef std::map<unsigned char, TableRecords> DiveMap;

// Decoder of the framed packets that follow the unit's "v" in its answer to a
// version request: the version record, and the datastore around it (interface
// sets, dives of data records, events, memory pages, status). It reads the
// bytes it is given in place, removes from their head what it has used, and
// keeps every limit of its fixed storage: a corrupt or hostile reply costs a
// rejection, never memory safety. It does no I/O of its own.
class CReplyDecoder
{
public:
    CReplyDecoder();
    virtual ~CReplyDecoder();
    CReplyDecoder(const CReplyDecoder&) = delete;
    CReplyDecoder& operator=(const CReplyDecoder&) = delete;

    // Decodes every complete packet at the head of strBytes (the bytes
    // received so far) and erases from its head what it consumed: what stays
    // is the start of a packet still incomplete, or at most 12 bytes that
    // cannot be judged yet. Returns -1 when no well-formed packet was seen
    // (or a refusal was stored before, and then strBytes is left alone),
    // otherwise the number of bytes skipped and packets rejected or partly
    // decoded. Linear in the size of strBytes.
    int Decode(std::string& strBytes);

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
    class CCursor; // the unconsumed head of the bytes being decoded

    int DecodePackets(CCursor& bytes);
    int HandleEvent(CCursor& bytes, int iLength);
    int HandleItem(CCursor& bytes, int iLength);
    int HandleEnumeration(CCursor& bytes, int iLength);
    int HandleRecord(CCursor& bytes, int iLength);
    int HandleStatus(CCursor& bytes, int iLength);
    int HandleVersions(CCursor& bytes, int iLength);
    int HandlePage(CCursor& bytes, int iLength);
    int HandleSetSelection(CCursor& bytes, int iLength);
    InterfaceSet* SelectedSet(bool bCreate);
    bool DecodeRecord(CCursor& bytes, int iLength, const InterfaceSet& set, unsigned char ucTable, TableRecords& records);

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

#include "records/CReplyDecoder.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
// Packet frame: "<<", 16-bit length L, type, four header bytes, L payload
// bytes, a check byte (XOR of offsets 2 to 8+L) and ">>".
const unsigned char START_MARKER = '<';
const unsigned char END_MARKER = '>';
const int HEADER_SIZE = 9;                 // payload starts here
const int FRAME_SIZE = 12;                 // a packet is L + FRAME_SIZE bytes
const int MIN_WAITING = 12;                // more than this must wait before a packet is examined
// The unit counts a packet's bytes in 16 bits: a longer packet cannot be
// true, whatever its length field says.
const int MAX_PACKET_SIZE = 0xFFFF;
const int MAX_PAYLOAD = MAX_PACKET_SIZE - FRAME_SIZE;

const int TYPE_EVENT = 2;
const int TYPE_ITEM = 3;
const int TYPE_ENUMERATION = 4;
const int TYPE_RECORD = 5;
const int TYPE_STATUS = 6;
const int TYPE_VERSIONS = 7;
const int TYPE_PAGE = 8;
const int TYPE_SET_SELECTION = 9;

const int STATUS_LENGTH = 1;
const int STATUS_HEADER = 1;               // header bytes 5-6 of a status packet
const unsigned char STATUS_ACK = 6;        // ASCII acknowledge
const int SET_SELECTION_LENGTH = 1;

const int STATUS_NONE = 0;
const int STATUS_ACKNOWLEDGED = 1;
const int STATUS_REFUSED = 2;

// Bytes that an item of each value type takes in a record (and adds to its
// table's data size); texts and unknown types take none of fixed size.
int ItemSize(unsigned char ucType)
{
    switch (ucType)
    {
    case 0:
    case 1:
    case 8:
        return 1;
    case 4:
    case 5:
        return 2;
    case 2:
    case 3:
    case 6:
        return 4;
    default:
        return 0;
    }
}
}

// The bytes being decoded, read by position from the first one not yet
// consumed. Consumed bytes leave the caller's buffer in one erase when the
// call ends, so that skipping junk byte by byte stays linear.
class CReplyDecoder::CCursor
{
public:
    explicit CCursor(const std::string& strBytes) : m_strBytes(strBytes), m_uHead(0) {}

    int Length() const { return int(m_strBytes.size() - m_uHead); }
    size_t Consumed() const { return m_uHead; }

    // Every read lies inside a packet whose whole length is waiting; a
    // position beyond the end reads 0 all the same.
    unsigned char Byte(int iPosition) const
    {
        if (iPosition < 0 || iPosition >= Length())
            return 0;
        return static_cast<unsigned char>(m_strBytes[m_uHead + size_t(iPosition)]);
    }
    unsigned Word(int iPosition) const { return Byte(iPosition) | (unsigned(Byte(iPosition + 1)) << 8); }
    uint32_t Long(int iPosition) const { return uint32_t(Word(iPosition)) | (uint32_t(Word(iPosition + 2)) << 16); }
    void CopyOut(int iPosition, int iCount, unsigned char* pDestination) const
    {
        for (int i = 0; i < iCount; ++i)
            pDestination[i] = Byte(iPosition + i);
    }

    // Skip or reject: the bytes go and count as one problem.
    int Drop(int iCount)
    {
        Consume(iCount);
        return 1;
    }
    // A handled packet goes without a problem.
    int Remove(int iCount)
    {
        Consume(iCount);
        return 0;
    }

private:
    void Consume(int iCount)
    {
        m_uHead += size_t(std::min(std::max(iCount, 0), Length()));
    }

    const std::string& m_strBytes;
    size_t m_uHead;
};

CReplyDecoder::CReplyDecoder()
    : m_aucPages(), m_aucEvents(), m_tVersions(), m_bVersionsComplete(false), m_usEventCount(0),
      m_usEventInfo(0), m_lRecordOffset(0), m_lRecordStart(0), m_usPageCount(0), m_iStatus(STATUS_NONE),
      m_usRecordCount(0), m_ucVersion(0), m_aptisSets(), m_ucDiveCount(0), m_bDiveMapOpen(false)
{
}

CReplyDecoder::~CReplyDecoder()
{
    for (InterfaceSet* pSet : m_aptisSets)
        delete pSet;
}

int CReplyDecoder::Decode(std::string& strBytes)
{
    // After a refusal the unit's datastore is not to be read.
    if (m_iStatus == STATUS_REFUSED)
        return -1;
    CCursor bytes(strBytes);
    const int iResult = DecodePackets(bytes);
    strBytes.erase(0, bytes.Consumed());
    return iResult;
}

int CReplyDecoder::DecodePackets(CCursor& bytes)
{
    int iProblems = 0;
    bool bPacketSeen = false;
    while (bytes.Length() > MIN_WAITING)
    {
        // The unit may send text before or between packets: step over it
        // byte by byte until a start marker lines up.
        if (bytes.Byte(0) != START_MARKER || bytes.Byte(1) != START_MARKER)
        {
            iProblems += bytes.Drop(1);
            continue;
        }
        const int iLength = int(bytes.Word(2));
        if (iLength > MAX_PAYLOAD)
        {
            iProblems += bytes.Drop(1);
            continue;
        }
        // Not all there yet: the rest comes with a later poll.
        if (bytes.Length() < iLength + FRAME_SIZE)
            break;
        unsigned char ucCheck = 0;
        for (int i = 2; i < HEADER_SIZE + iLength; ++i)
            ucCheck ^= bytes.Byte(i);
        if (bytes.Byte(iLength + 10) != END_MARKER || bytes.Byte(iLength + 11) != END_MARKER ||
            bytes.Byte(iLength + 9) != ucCheck)
        {
            // Only one byte goes: a true packet may start inside the false one.
            iProblems += bytes.Drop(1);
            continue;
        }

        bPacketSeen = true;
        switch (bytes.Byte(4))
        {
        case TYPE_EVENT:
            iProblems += HandleEvent(bytes, iLength);
            break;
        case TYPE_ITEM:
            iProblems += HandleItem(bytes, iLength);
            break;
        case TYPE_ENUMERATION:
            iProblems += HandleEnumeration(bytes, iLength);
            break;
        case TYPE_RECORD:
            iProblems += HandleRecord(bytes, iLength);
            break;
        case TYPE_STATUS:
            iProblems += HandleStatus(bytes, iLength);
            break;
        case TYPE_VERSIONS:
            iProblems += HandleVersions(bytes, iLength);
            break;
        case TYPE_PAGE:
            iProblems += HandlePage(bytes, iLength);
            break;
        case TYPE_SET_SELECTION:
            iProblems += HandleSetSelection(bytes, iLength);
            break;
        default:
            iProblems += bytes.Drop(1);
            break;
        }
    }
    return (bPacketSeen || iProblems > 0) ? iProblems : -1;
}

int CReplyDecoder::HandleEvent(CCursor& bytes, int iLength)
{
    const unsigned uIndex = bytes.Word(5);
    if (iLength != SIZE_OF_EVENT || uIndex >= unsigned(NUM_EVENT_SLOTS))
        return bytes.Drop(1);
    if (uIndex + 1 > m_usEventCount)
        m_usEventCount = static_cast<unsigned short>(uIndex + 1);
    m_usEventInfo = static_cast<unsigned short>(bytes.Word(7));
    bytes.CopyOut(HEADER_SIZE, SIZE_OF_EVENT, m_aucEvents + uIndex * SIZE_OF_EVENT);
    return bytes.Remove(SIZE_OF_EVENT + FRAME_SIZE);
}

int CReplyDecoder::HandleItem(CCursor& bytes, int iLength)
{
    const int iPacketSize = SIZE_OF_TABLE_ITEM + FRAME_SIZE;
    if (iLength != SIZE_OF_TABLE_ITEM)
        return bytes.Drop(iLength + FRAME_SIZE);
    if (m_ucVersion == 0)
        return bytes.Drop(1);
    InterfaceSet* pSet = SelectedSet(true);
    if (pSet == nullptr)
        return bytes.Drop(iPacketSize);

    // Tables are described one after another: only the next one may grow.
    const unsigned char ucTable = bytes.Byte(5);
    if (ucTable != pSet->ucTablesComplete || ucTable >= MAX_NUM_TABLES)
        return bytes.Drop(iPacketSize);
    const unsigned char ucIndex = bytes.Byte(6);
    TableHeader& header = pSet->athTables[ucTable];
    TableItem* pItems = pSet->ptimTableStart[ucTable];
    // Every check comes before the first change, so a rejection moves nothing.
    if (pItems == nullptr)
    {
        const unsigned char ucCount = bytes.Byte(8);
        if (ucCount > pSet->FreeItems() || ucIndex >= ucCount)
            return bytes.Drop(iPacketSize);
    }
    else if (header.bEnumeration != 0 || ucIndex >= header.ucItemCount)
        return bytes.Drop(iPacketSize);

    pSet->ucNumTables = bytes.Byte(7);
    if (pItems == nullptr)
    {
        header.usDataSize = 0;
        header.bEndsWithString = false;
        header.ucTableNumber = ucTable;
        header.ppucFirstString = nullptr;
        header.bEnumeration = 0;
        header.ucItemCount = bytes.Byte(8);
        pItems = pSet->ptimNextItem;
        pSet->ptimTableStart[ucTable] = pItems;
        pSet->ptimNextItem += header.ucItemCount;
        for (int i = 0; i < header.ucItemCount; ++i)
        {
            std::memset(pItems[i].aucData, 0, sizeof(pItems[i].aucData));
            pItems[i].aucData[TABLE_ITEM_TYPE_OFFSET] = ITEM_TYPE_NOT_DEFINED;
        }
    }

    TableItem& item = pItems[ucIndex];
    bytes.CopyOut(HEADER_SIZE, SIZE_OF_TABLE_ITEM, item.aucData);
    header.usDataSize = static_cast<unsigned short>(header.usDataSize + ItemSize(item.GetType()));
    // The last item closes the table, but only once all the others are in.
    if (ucIndex + 1 == header.ucItemCount)
    {
        if (item.GetType() == ITEM_TYPE_TEXT)
            header.bEndsWithString = true;
        bool bComplete = true;
        for (int i = 0; i < header.ucItemCount; ++i)
            if (pItems[i].GetType() == ITEM_TYPE_NOT_DEFINED)
                bComplete = false;
        if (bComplete)
            ++pSet->ucTablesComplete;
    }
    return bytes.Remove(iPacketSize);
}

int CReplyDecoder::HandleEnumeration(CCursor& bytes, int iLength)
{
    const int iPacketSize = iLength + FRAME_SIZE;
    InterfaceSet* pSet = (m_ucVersion == 0) ? nullptr : SelectedSet(true);
    if (pSet == nullptr)
        return bytes.Drop(iPacketSize);
    const unsigned char ucTable = bytes.Byte(5);
    if (ucTable != pSet->ucTablesComplete || ucTable >= MAX_NUM_TABLES)
        return bytes.Drop(iPacketSize);
    const unsigned char ucCount = bytes.Byte(6);
    if (ucCount > pSet->FreeStringSlots())
        return bytes.Drop(iPacketSize);

    // Strings are copied behind the cursors, which move only when the whole
    // table is in: a repeated packet then overwrites a partial copy.
    const int iEnd = HEADER_SIZE + iLength;
    int iPosition = HEADER_SIZE;
    char* pData = pSet->pucEnumerationData;
    const char* const pBlockEnd = pSet->ucDatastoreEnumerationBlock + SIZE_OF_ENUMERATION_BLOCK;
    unsigned short usDataSize = 0;
    int iStored = 0;
    int iProblems = 0;
    for (; iStored < ucCount; ++iStored)
    {
        // A length byte, or its characters, beyond the payload: the packet
        // announced more than it holds.
        if (iPosition >= iEnd || iPosition + 1 + bytes.Byte(iPosition) > iEnd)
        {
            ++iProblems;
            break;
        }
        const int iStringLength = bytes.Byte(iPosition);
        if (iStringLength > SIZE_OF_LARGEST_ENUM_STRING || iStringLength + 1 > pBlockEnd - pData)
            return bytes.Drop(iPacketSize);
        bytes.CopyOut(iPosition + 1, iStringLength, reinterpret_cast<unsigned char*>(pData));
        pData[iStringLength] = '\0';
        pSet->ppucEnumerationArray[iStored] = pData;
        pData += iStringLength + 1;
        usDataSize = static_cast<unsigned short>(usDataSize + iStringLength + 1);
        iPosition += 1 + iStringLength;
    }
    if (iStored < ucCount)
        return iProblems + bytes.Drop(1);

    TableHeader& header = pSet->athTables[ucTable];
    header.usDataSize = usDataSize;
    header.bEndsWithString = false;
    header.ucTableNumber = ucTable;
    header.ppucFirstString = pSet->ppucEnumerationArray;
    header.bEnumeration = 1;
    header.ucItemCount = ucCount;
    ++pSet->ucTablesComplete;
    pSet->ppucEnumerationArray += ucCount;
    pSet->pucEnumerationData = pData;
    return bytes.Remove(iPacketSize);
}

int CReplyDecoder::HandleRecord(CCursor& bytes, int iLength)
{
    const int iPacketSize = iLength + FRAME_SIZE;
    const InterfaceSet* pSet = SelectedSet(false);
    if (pSet == nullptr)
        return bytes.Drop(iPacketSize);
    const unsigned char ucTable = bytes.Byte(5);
    const int32_t lPosition = int32_t(bytes.Byte(6) | (uint32_t(bytes.Word(7)) << 8));
    // Records of a table can be decoded only by a complete item table.
    const bool bDecodable = ucTable < pSet->ucTablesComplete && pSet->athTables[ucTable].bEnumeration == 0 &&
                            pSet->ptimTableStart[ucTable] != nullptr;
    int iProblems = 0;

    if (m_usRecordCount == 0)
    {
        // The first record opens a dive, whether or not it can be decoded.
        m_bDiveMapOpen = false;
        if (bDecodable && m_ucDiveCount < MAX_NUM_DIVES)
        {
            TableRecords& records = m_amapDives[m_ucDiveCount][ucTable];
            records.vusRecordNumbers.push_back(0);
            if (!DecodeRecord(bytes, iLength, *pSet, ucTable, records))
                ++iProblems;
            ++m_ucDiveCount;
            m_bDiveMapOpen = true;
        }
        else
            ++iProblems;
        m_lRecordStart = lPosition;
        m_usRecordCount = 1;
        m_lRecordOffset = iLength + 1;
        return iProblems + bytes.Remove(iPacketSize);
    }

    // Each record of a dive lies L + 1 positions below the one before it.
    if (int64_t(m_lRecordStart) - int64_t(m_lRecordOffset) != int64_t(lPosition))
        return bytes.Drop(iPacketSize);
    if (bDecodable && m_bDiveMapOpen)
    {
        TableRecords& records = m_amapDives[m_ucDiveCount - 1][ucTable];
        records.vusRecordNumbers.push_back(m_usRecordCount);
        if (!DecodeRecord(bytes, iLength, *pSet, ucTable, records))
            ++iProblems;
    }
    else
        ++iProblems;
    // After 65535 records the count wraps to 0 and the next record opens a new dive.
    ++m_usRecordCount;
    m_lRecordOffset = int32_t(uint32_t(m_lRecordOffset) + uint32_t(iLength + 1));
    return iProblems + bytes.Remove(iPacketSize);
}

bool CReplyDecoder::DecodeRecord(CCursor& bytes, int iLength, const InterfaceSet& set, unsigned char ucTable,
                             TableRecords& records)
{
    const TableItem* pItems = set.ptimTableStart[ucTable];
    const int iItemCount = set.athTables[ucTable].ucItemCount;
    const int iEnd = HEADER_SIZE + iLength;
    int iPosition = HEADER_SIZE;
    bool bOk = true;
    for (int i = 0; i < iItemCount; ++i)
    {
        if (iPosition >= iEnd)
            return false;
        const unsigned char ucType = pItems[i].GetType();
        // A value cut off by the end of the payload is not read from the frame behind it.
        const int iSize = ItemSize(ucType);
        if (iPosition + iSize > iEnd)
            return false;

        ItemValue value;
        value.iType = ucType;
        switch (ucType)
        {
        case 0:
            value.vucType0.push_back(bytes.Byte(iPosition));
            break;
        case 1:
        case 8:
            value.vucType1.push_back(bytes.Byte(iPosition));
            break;
        case 2:
            value.vulType2.push_back(bytes.Long(iPosition));
            break;
        case 3:
            value.vulType3.push_back(bytes.Long(iPosition));
            break;
        case 4:
            value.vusType4.push_back(static_cast<unsigned short>(bytes.Word(iPosition)));
            break;
        case 5:
            value.vusType5.push_back(static_cast<unsigned short>(bytes.Word(iPosition)));
            break;
        case 6:
        {
            const uint32_t ulBits = bytes.Long(iPosition);
            float f;
            std::memcpy(&f, &ulBits, sizeof(f));
            value.vfType6.push_back(f);
            break;
        }
        case ITEM_TYPE_TEXT:
        {
            std::string strText;
            while (iPosition < iEnd && bytes.Byte(iPosition) != 0)
                strText += char(bytes.Byte(iPosition++));
            if (iPosition < iEnd)
                ++iPosition; // its NUL
            else
                bOk = false; // the payload ended first: keep what was read
            value.vstrType7.push_back(strText);
            break;
        }
        case ITEM_TYPE_NOT_DEFINED:
            bOk = false;
            break;
        default:
            break;
        }
        iPosition += iSize;
        records.vivItems.push_back(value);
    }
    return bOk;
}

int CReplyDecoder::HandleStatus(CCursor& bytes, int iLength)
{
    if (iLength != STATUS_LENGTH || bytes.Word(5) != unsigned(STATUS_HEADER))
        return bytes.Drop(1);
    m_iStatus = (bytes.Byte(HEADER_SIZE) == STATUS_ACK) ? STATUS_ACKNOWLEDGED : STATUS_REFUSED;
    return bytes.Remove(STATUS_LENGTH + FRAME_SIZE);
}

int CReplyDecoder::HandleVersions(CCursor& bytes, int iLength)
{
    if (iLength != int(sizeof(UnitVersions)))
        return bytes.Drop(iLength + FRAME_SIZE);
    bytes.CopyOut(HEADER_SIZE, int(sizeof(UnitVersions)), reinterpret_cast<unsigned char*>(&m_tVersions));
    m_bVersionsComplete = true;
    return bytes.Remove(int(sizeof(UnitVersions)) + FRAME_SIZE);
}

int CReplyDecoder::HandlePage(CCursor& bytes, int iLength)
{
    const unsigned uIndex = bytes.Word(5);
    if (iLength != SIZE_OF_MEMORY_PAGE || uIndex >= unsigned(NUM_MEMORY_PAGES))
        return bytes.Drop(1);
    if (uIndex + 1 > m_usPageCount)
        m_usPageCount = static_cast<unsigned short>(uIndex + 1);
    bytes.CopyOut(HEADER_SIZE, SIZE_OF_MEMORY_PAGE, m_aucPages + uIndex * SIZE_OF_MEMORY_PAGE);
    return bytes.Remove(SIZE_OF_MEMORY_PAGE + FRAME_SIZE);
}

int CReplyDecoder::HandleSetSelection(CCursor& bytes, int iLength)
{
    if (iLength != SET_SELECTION_LENGTH)
        return bytes.Drop(1);
    // Any number is taken here; the set limits act when a description or record uses it.
    m_ucVersion = bytes.Byte(HEADER_SIZE);
    return bytes.Remove(SET_SELECTION_LENGTH + FRAME_SIZE);
}

// The selected set, created on demand; null when no usable set is selected
// (or when it could not be made).
InterfaceSet* CReplyDecoder::SelectedSet(bool bCreate)
{
    if (m_ucVersion == 0 || m_ucVersion >= MAX_NUM_INTERFACE_SETS)
        return nullptr;
    InterfaceSet*& pSet = m_aptisSets[m_ucVersion];
    if (pSet == nullptr && bCreate)
        pSet = new (std::nothrow) InterfaceSet();
    return pSet;
}

std::string CReplyDecoder::GetEventName(int iCode)
{
    switch (iCode)
    {
    case 0: return "Invalid";
    case 1: return "Interface Set";
    case 2: return "Power Up";
    case 3: return "Wake";
    case 4: return "Sleep";
    case 5: return "Dive Start";
    case 6: return "Dive End";
    case 7: return "Dive Sync";
    case 8: return "Dive Out Of Space";
    case 9: return "Assertion";
    case 251: return "Data Placeholder";
    case 252: return "Data Max Depth";
    case 253: return "Data Num Stops";
    case 254: return "Data Depth Problem";
    case 255: return "Data CNS";
    default: return "";
    }
}

int CReplyDecoder::FilterEventCode(int iCode)
{
    return (iCode >= 2 && iCode <= 9) ? iCode : 0;
}

const unsigned char* CReplyDecoder::GetEvent(int iIndex) const
{
    if (iIndex < 0 || iIndex >= NUM_EVENT_SLOTS)
        return nullptr;
    return m_aucEvents + iIndex * SIZE_OF_EVENT;
}

const InterfaceSet* CReplyDecoder::GetInterfaceSet(int iSet) const
{
    if (iSet < 0 || iSet >= MAX_NUM_INTERFACE_SETS)
        return nullptr;
    return m_aptisSets[iSet];
}

unsigned char CReplyDecoder::GetTablesComplete() const
{
    const InterfaceSet* pSet = GetInterfaceSet(m_ucVersion);
    return (m_ucVersion == 0 || pSet == nullptr) ? 0 : pSet->ucTablesComplete;
}

unsigned char CReplyDecoder::GetNumTables() const
{
    const InterfaceSet* pSet = GetInterfaceSet(m_ucVersion);
    return (m_ucVersion == 0 || pSet == nullptr) ? 0 : pSet->ucNumTables;
}

const DiveMap* CReplyDecoder::GetDive(int iIndex) const
{
    if (iIndex < 0 || iIndex >= MAX_NUM_DIVES)
        return nullptr;
    return &m_amapDives[iIndex];
}

void CReplyDecoder::ClearEvents()
{
    std::memset(m_aucEvents, 0, sizeof(m_aucEvents));
    m_usEventCount = 0;
    m_usEventInfo = 0;
}

void CReplyDecoder::ClearPages()
{
    std::memset(m_aucPages, 0, sizeof(m_aucPages));
    m_usPageCount = 0;
}

void CReplyDecoder::ResetRecords()
{
    m_ucVersion = 0;
    m_lRecordStart = 0;
    m_lRecordOffset = 0;
    m_usRecordCount = 0;
    m_bDiveMapOpen = false;
}

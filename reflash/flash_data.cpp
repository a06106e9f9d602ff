#include "reflash/flash_data.h"

#include "reflash/CBlockMap.h"
#include "reflash/HexDigits.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
// Handset and LSS Module files are linked at 0x1D000000; image offset 0 is there.
const long long ORIGIN_MAIN = 0x1D000000LL;
// Sensor Module files start at linear address 0.
const long long ORIGIN_SENSOR = 0;

// Record types: the two digits after the address.
const int RECORD_DATA = 0x00;
const int RECORD_END = 0x01;
const int RECORD_EXTENDED_SEGMENT = 0x02;
const int RECORD_START_SEGMENT = 0x03;
const int RECORD_EXTENDED_LINEAR = 0x04;
const int RECORD_START_LINEAR = 0x05;
const int RECORD_TYPE_POS = 7;
const int RECORD_DATA_POS = 9;
// ":" LL AAAA TT, then the data, then the checksum's two digits.
const size_t RECORD_OVERHEAD = 11;
// The 16-bit address of a data record; a record runs past it only by wrapping.
const long long RECORD_ADDRESS_SPAN = 0x10000;

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// "block 9", "blocks 9-11, 15": the blocks whose flag is set in abBlocks.
std::string BlockList(const bool* abBlocks)
{
    std::string strList;
    int iCount = 0;
    for (int i = 0; i < IMAGE_BLOCK_COUNT; ++i)
    {
        if (!abBlocks[i] || (i > 0 && abBlocks[i - 1]))
            continue;
        int iLast = i;
        while (iLast + 1 < IMAGE_BLOCK_COUNT && abBlocks[iLast + 1])
            ++iLast;
        strList += (strList.empty() ? "" : ", ") + std::to_string(i);
        if (iLast > i)
            strList += "-" + std::to_string(iLast);
        iCount += iLast - i + 1;
    }
    return (iCount == 1 ? "block " : "blocks ") + strList;
}

std::string Linear(long long llAddress)
{
    char acText[24];
    std::snprintf(acText, sizeof(acText), "0x%08llX", static_cast<unsigned long long>(llAddress));
    return acText;
}

// The data length each record type other than data must have.
int FixedLength(int iType)
{
    switch (iType)
    {
    case RECORD_END:
        return 0;
    case RECORD_EXTENDED_SEGMENT:
    case RECORD_EXTENDED_LINEAR:
        return 2;
    case RECORD_START_SEGMENT:
    case RECORD_START_LINEAR:
        return 4;
    default:
        return -1;
    }
}
}

flash_data::flash_data()
    : m_iLoadProblem(LOAD_NO_DATA),
      m_iProblemLine(0),
      m_iProblemBlock(-1),
      m_iProblemModule(-1),
      m_iLine(0),
      m_llOutsideBytes(0),
      m_llOutsideLow(0),
      m_llOutsideHigh(0)
{
    Clear();
    for (int i = 0; i < IMAGE_BLOCK_COUNT; ++i)
        m_aiDataLine[i] = 0;
}

flash_data::~flash_data()
{
}

void flash_data::Clear()
{
    std::memset(m_aaucBlock, 0xFF, sizeof(m_aaucBlock));
    for (int i = 0; i < IMAGE_BLOCK_COUNT; ++i)
        m_aiHasData[i] = 0;
}

bool flash_data::Load(int iModule, const std::function<std::string()>& ReadLine)
{
    Clear();
    m_Written.reset();
    m_iLoadProblem = LOAD_OK;
    m_iProblemLine = 0;
    m_iProblemBlock = -1;
    m_iProblemModule = iModule;
    for (int i = 0; i < IMAGE_BLOCK_COUNT; ++i)
        m_aiDataLine[i] = 0;
    m_llOutsideBytes = 0;
    m_llOutsideLow = 0;
    m_llOutsideHigh = 0;
    m_strLeftOut.clear();
    const long long llOrigin = iModule == IMAGE_MODULE_SENSOR ? ORIGIN_SENSOR : ORIGIN_MAIN;
    // Until an extended address record says otherwise the file's addresses
    // are linear 0 to 0xFFFF: below the Handset's and LSS Module's origin, so
    // a Sensor Module file given to them yields nothing and is refused.
    long long llBase = 0;
    // A download cut short must never be written as if it were the firmware:
    // the file counts only when its end-of-file record is reached.
    for (m_iLine = 1;; ++m_iLine)
    {
        const std::string strLine = ReadLine();
        if (strLine.empty() || strLine[0] != ':')
        {
            m_iLoadProblem = (strLine.empty() && m_iLine > 1) ? LOAD_NO_END : LOAD_NOT_A_RECORD;
            m_iProblemLine = m_iLine;
            break;
        }
        const LineResult eResult = LoadLine(strLine, llOrigin, &llBase);
        if (eResult == LINE_BAD)
            m_iProblemLine = m_iLine;
        if (eResult != LINE_GO_ON)
            break;
    }
    MarkBlocks();
    if (m_iLoadProblem == LOAD_OK && KeepSentBlocks(iModule))
    {
        bool bData = false;
        for (int i = 0; i < IMAGE_BLOCK_COUNT; ++i)
            bData = bData || m_aiHasData[i] != 0;
        if (!bData)
            m_iLoadProblem = LOAD_NO_DATA;
    }
    // Part of a refused file is never written either.
    if (m_iLoadProblem != LOAD_OK)
        Clear();
    return m_iLoadProblem == LOAD_OK;
}

bool flash_data::KeepSentBlocks(int iModule)
{
    const CBlockMap& map = CBlockMap::Of(iModule);
    bool abSent[IMAGE_BLOCK_COUNT] = {};
    for (int i = map.NextBlock(m_aiHasData, -1, map.GetLastBlock(), true); i >= 0;
         i = map.NextBlock(m_aiHasData, i, map.GetLastBlock(), true))
        abSent[i] = true;

    // A block sent to a page not its own would overwrite another block (or
    // the boot loader): the first line with data for such a block is named.
    for (int i = 0; i < IMAGE_BLOCK_COUNT; ++i)
        if (abSent[i] && map.PageOfBlock(i) < 0 && (m_iProblemBlock < 0 || m_aiDataLine[i] < m_iProblemLine))
        {
            m_iProblemBlock = i;
            m_iProblemLine = m_aiDataLine[i];
        }
    if (m_iProblemBlock >= 0)
    {
        m_iLoadProblem = LOAD_FOREIGN_PAGE;
        return false;
    }

    // The rest is left out: emptied, so that the image holds exactly what the
    // unit gets, and said once.
    bool abSkipped[IMAGE_BLOCK_COUNT] = {};
    bool abBeyond[IMAGE_BLOCK_COUNT] = {};
    bool bSkipped = false;
    bool bBeyond = false;
    for (int i = 0; i < IMAGE_BLOCK_COUNT; ++i)
    {
        if (m_aiHasData[i] == 0 || abSent[i])
            continue;
        if (i > map.GetLastBlock())
            bBeyond = abBeyond[i] = true;
        else
            bSkipped = abSkipped[i] = true;
        std::memset(m_aaucBlock[i], 0xFF, IMAGE_BLOCK_SIZE);
        m_aiHasData[i] = 0;
    }
    const std::string strModule = map.GetName();
    std::vector<std::string> astrCauses;
    if (bSkipped)
        astrCauses.push_back("data in " + BlockList(abSkipped) + " not sent (the " + strModule + " takes no blocks " +
                             std::to_string(map.GetSkipBlock() + 1) + "-" + std::to_string(map.GetSkipLast()) +
                             " when block " + std::to_string(map.GetSkipBlock()) + " holds data)");
    if (bBeyond)
        astrCauses.push_back("data in " + BlockList(abBeyond) + " not sent (the " + strModule +
                             " has no blocks behind block " + std::to_string(map.GetLastBlock()) + ")");
    if (m_llOutsideBytes > 0)
        astrCauses.push_back(std::to_string(m_llOutsideBytes) + (m_llOutsideBytes == 1 ? " byte" : " bytes") +
                             " at linear addresses " + Linear(m_llOutsideLow) + "-" + Linear(m_llOutsideHigh) +
                             " not sent (outside the " + strModule + "'s 512 KB image, which starts at " +
                             Linear(iModule == IMAGE_MODULE_SENSOR ? ORIGIN_SENSOR : ORIGIN_MAIN) + ")");
    for (const std::string& strCause : astrCauses)
        m_strLeftOut += (m_strLeftOut.empty() ? "" : "; ") + strCause;
    return true;
}

std::string flash_data::DescribeProblem() const
{
    const std::string strLine = "line " + std::to_string(m_iProblemLine) + ": ";
    switch (m_iLoadProblem)
    {
    case LOAD_OK:
        return "no problem";
    case LOAD_NOT_A_RECORD:
        return strLine + "not a record";
    case LOAD_BAD_RECORD:
        return strLine + "record malformed";
    case LOAD_BAD_CHECKSUM:
        return strLine + "checksum wrong";
    case LOAD_NO_END:
        return strLine + "end-of-file record missing (file cut short)";
    case LOAD_BAD_TYPE:
        return strLine + "record type unknown";
    case LOAD_WRAPS:
        return strLine + "data record runs past address 0xFFFF";
    case LOAD_TWICE:
        return strLine + "data for bytes an earlier record already wrote";
    case LOAD_FOREIGN_PAGE:
    {
        const CBlockMap& map = CBlockMap::Of(m_iProblemModule);
        return strLine + "data in block " + std::to_string(m_iProblemBlock) + ", which has no page of its own: with block " +
               std::to_string(map.GetSkipBlock()) + " empty it would be sent to another block's page (the " +
               map.GetName() + " has pages for " + map.DescribeOwnBlocks() + " only)";
    }
    default:
        return "no data for this module's addresses" + (m_strLeftOut.empty() ? std::string() : "; " + m_strLeftOut);
    }
}

flash_data::LineResult flash_data::LoadLine(const std::string& strLine, long long llOrigin, long long* pllBase)
{
    // The line feed is gone; a carriage return before it is not part of the record.
    size_t uLength = strLine.size();
    if (uLength > 0 && strLine[uLength - 1] == '\r')
        --uLength;
    bool bDigits = uLength >= RECORD_OVERHEAD;
    for (size_t u = 1; bDigits && u < uLength; ++u)
        bDigits = IsHexDigit(strLine[u]);
    const int iCount = bDigits ? ParseHex(strLine, 1, 2) : 0;
    if (!bDigits || uLength != RECORD_OVERHEAD + 2 * size_t(iCount))
    {
        m_iLoadProblem = LOAD_BAD_RECORD;
        return LINE_BAD;
    }
    // Every byte of the record, the checksum included, adds up to 0.
    unsigned int uSum = 0;
    for (size_t u = 1; u + 1 < uLength; u += 2)
        uSum += static_cast<unsigned int>(ParseHex(strLine, int(u), 2));
    if ((uSum & 0xFF) != 0)
    {
        m_iLoadProblem = LOAD_BAD_CHECKSUM;
        return LINE_BAD;
    }

    const int iType = ParseHex(strLine, RECORD_TYPE_POS, 2);
    if (iType > RECORD_START_LINEAR)
    {
        m_iLoadProblem = LOAD_BAD_TYPE;
        return LINE_BAD;
    }
    if (iType != RECORD_DATA && iCount != FixedLength(iType))
    {
        m_iLoadProblem = LOAD_BAD_RECORD;
        return LINE_BAD;
    }
    const long long llAddress = ParseHex(strLine, 3, 4);
    switch (iType)
    {
    case RECORD_END:
        return LINE_END;
    case RECORD_EXTENDED_LINEAR:
        *pllBase = static_cast<long long>(ParseHex(strLine, RECORD_DATA_POS, 4)) << 16;
        return LINE_GO_ON;
    case RECORD_EXTENDED_SEGMENT:
        // objcopy writes these for addresses below 1 MB: a paragraph number,
        // 16 bytes each.
        *pllBase = static_cast<long long>(ParseHex(strLine, RECORD_DATA_POS, 4)) << 4;
        return LINE_GO_ON;
    case RECORD_DATA:
        // Past 0xFFFF the two address forms disagree (one wraps, one does
        // not); no tool writes such a record, so it decides nothing.
        if (llAddress + iCount > RECORD_ADDRESS_SPAN)
        {
            m_iLoadProblem = LOAD_WRAPS;
            return LINE_BAD;
        }
        for (int i = 0; i < iCount; ++i)
        {
            const unsigned char ucValue = static_cast<unsigned char>(ParseHex(strLine, RECORD_DATA_POS + 2 * i, 2));
            if (!PutByte(llOrigin, *pllBase + llAddress + i, ucValue))
                return LINE_BAD;
        }
        return LINE_GO_ON;
    default:
        // Start address records (03, 05) carry nothing the image needs.
        return LINE_GO_ON;
    }
}

bool flash_data::PutByte(long long llOrigin, long long llLinear, unsigned char ucValue)
{
    const long long llOffset = llLinear - llOrigin;
    // The image is all the unit can take: the rest is counted and dropped.
    if (llOffset < 0 || llOffset >= IMAGE_SIZE)
    {
        if (m_llOutsideBytes == 0 || llLinear < m_llOutsideLow)
            m_llOutsideLow = llLinear;
        if (m_llOutsideBytes == 0 || llLinear > m_llOutsideHigh)
            m_llOutsideHigh = llLinear;
        ++m_llOutsideBytes;
        return true;
    }
    const size_t uOffset = static_cast<size_t>(llOffset);
    if (m_Written.test(uOffset))
    {
        m_iLoadProblem = LOAD_TWICE;
        return false;
    }
    m_Written.set(uOffset);
    const size_t uBlock = uOffset / IMAGE_BLOCK_SIZE;
    m_aaucBlock[uBlock][uOffset % IMAGE_BLOCK_SIZE] = ucValue;
    if (ucValue != 0xFF && m_aiDataLine[uBlock] == 0)
        m_aiDataLine[uBlock] = m_iLine;
    return true;
}

void flash_data::MarkBlocks()
{
    for (int i = 0; i < IMAGE_BLOCK_COUNT; ++i)
        m_aiHasData[i] = IsEmptyBlock(m_aaucBlock[i]) ? 0 : -1;
}

bool flash_data::IsEmptyBlock(const unsigned char* pucBlock)
{
    // Most empty blocks are fully erased: one comparison settles them.
    static const std::vector<unsigned char> s_aucErased(IMAGE_BLOCK_SIZE, 0xFF);
    if (std::memcmp(pucBlock, s_aucErased.data(), IMAGE_BLOCK_SIZE) == 0)
        return true;
    for (int k = 0; k < IMAGE_BLOCK_SIZE; k += 4)
    {
        const unsigned char* puc = pucBlock + k;
        const bool bErased = puc[0] == 0xFF && puc[1] == 0xFF && puc[2] == 0xFF
                             && (puc[3] == 0xFF || puc[3] == 0x00);
        const bool bZero = puc[0] == 0 && puc[1] == 0 && puc[2] == 0 && puc[3] == 0;
        if (!bErased && !bZero)
            return false;
    }
    return true;
}

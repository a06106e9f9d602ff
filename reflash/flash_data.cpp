#include "reflash/flash_data.h"

#include "reflash/HexDigits.h"

#include <cstring>
#include <vector>

namespace
{
// Handset and LSS Module files are linked at 0x1D000000; image offset 0 is there.
const int LINEAR_BASE_MAIN = 0x1D00;
const long MAX_BASE_MAIN = 0x7FFFF;
// Sensor Module files start at linear address 0.
const long MAX_BASE_SENSOR = 0x2AFEF;

const char RECORD_DATA = '0';
const char RECORD_END = '1';
const char RECORD_EXTENDED_SEGMENT = '2';
const char RECORD_EXTENDED_LINEAR = '4';
// The record type's second digit; the first is never looked at.
const size_t RECORD_TYPE_POS = 8;
const int RECORD_DATA_POS = 9;
// ":" LL AAAA TT, then the data, then the checksum's two digits.
const size_t RECORD_OVERHEAD = 11;

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
}

flash_data::flash_data()
    : m_iLoadProblem(LOAD_NO_DATA),
      m_iProblemLine(0)
{
    Clear();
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
    m_iLoadProblem = LOAD_OK;
    m_iProblemLine = 0;
    // Until an extended address record says otherwise the file's addresses
    // are linear 0 to 0xFFFF: below the Handset's and LSS Module's origin, so
    // a Sensor Module file given to them writes nothing.
    long lBase = iModule == IMAGE_MODULE_SENSOR ? 0 : -long(LINEAR_BASE_MAIN) * 65536;
    // A download cut short must never be written as if it were the firmware:
    // the file counts only when its end-of-file record is reached.
    for (int iLine = 1;; ++iLine)
    {
        const std::string strLine = ReadLine();
        if (strLine.empty() || strLine[0] != ':')
        {
            m_iLoadProblem = (strLine.empty() && iLine > 1) ? LOAD_NO_END : LOAD_NOT_A_RECORD;
            m_iProblemLine = iLine;
            break;
        }
        const LineResult eResult = LoadLine(strLine, iModule, &lBase);
        if (eResult == LINE_BAD)
            m_iProblemLine = iLine;
        if (eResult != LINE_GO_ON)
            break;
    }
    MarkBlocks();
    if (m_iLoadProblem == LOAD_OK)
    {
        bool bData = false;
        for (int i = 0; i < IMAGE_BLOCK_COUNT; ++i)
            bData = bData || m_aiHasData[i] != 0;
        if (!bData)
            m_iLoadProblem = LOAD_NO_DATA;
    }
    return m_iLoadProblem == LOAD_OK;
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
    default:
        return "no data for this module's addresses";
    }
}

bool flash_data::SetBase(long lLinear, int iModule, long* plBase)
{
    long lBase;
    long lMaxBase;
    if (iModule == IMAGE_MODULE_SENSOR)
    {
        lBase = lLinear;
        lMaxBase = MAX_BASE_SENSOR;
    }
    else
    {
        lBase = lLinear - long(LINEAR_BASE_MAIN) * 65536;
        lMaxBase = MAX_BASE_MAIN;
    }
    // An address below the module's origin counts as out of range too.
    if (lBase < 0 || lBase > lMaxBase)
        return false;
    *plBase = lBase;
    return true;
}

flash_data::LineResult flash_data::LoadLine(const std::string& strLine, int iModule, long* plBase)
{
    // The line feed is gone; a carriage return before it is not part of the record.
    size_t uLength = strLine.size();
    if (uLength > 0 && strLine[uLength - 1] == '\r')
        --uLength;
    bool bDigits = uLength >= RECORD_OVERHEAD;
    for (size_t u = 1; bDigits && u < uLength; ++u)
        bDigits = IsHexDigit(strLine[u]);
    if (!bDigits || uLength != RECORD_OVERHEAD + 2 * size_t(ParseHex(strLine, 1, 2)))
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

    const char cType = strLine[RECORD_TYPE_POS];
    if (cType == RECORD_END)
        return LINE_END;
    if (cType == RECORD_EXTENDED_LINEAR)
        return SetBase(long(ParseHex(strLine, RECORD_DATA_POS, 4)) * 65536, iModule, plBase) ? LINE_GO_ON : LINE_END;
    // Segment records (objcopy writes them for addresses below 1 MB) give
    // the base as a paragraph number: 16 bytes each.
    if (cType == RECORD_EXTENDED_SEGMENT)
        return SetBase(long(ParseHex(strLine, RECORD_DATA_POS, 4)) * 16, iModule, plBase) ? LINE_GO_ON : LINE_END;
    if (cType == RECORD_DATA)
    {
        const int iCount = ParseHex(strLine, 1, 2);
        const long lAddress = ParseHex(strLine, 3, 4);
        for (int i = 0; i < iCount; ++i)
        {
            const size_t uPos = static_cast<size_t>(RECORD_DATA_POS) + 2 * static_cast<size_t>(i);
            // A line cut short yields no byte rather than an invented 0x00.
            if (uPos + 1 >= strLine.size())
                break;
            PutByte(*plBase + lAddress + i, static_cast<unsigned char>(ParseHex(strLine, static_cast<int>(uPos), 2)));
        }
    }
    // Start address records (03, 05) carry nothing the image needs.
    return LINE_GO_ON;
}

void flash_data::PutByte(long lOffset, unsigned char ucValue)
{
    // The top of the accepted range reaches past the image: such bytes are dropped.
    if (lOffset < 0 || lOffset >= IMAGE_SIZE)
        return;
    m_aaucBlock[lOffset / IMAGE_BLOCK_SIZE][lOffset % IMAGE_BLOCK_SIZE] = ucValue;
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

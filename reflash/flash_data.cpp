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
const char RECORD_EXTENDED_LINEAR = '4';
// The record type's second digit; the first is never looked at.
const size_t RECORD_TYPE_POS = 8;
const int RECORD_DATA_POS = 9;
}

flash_data::flash_data()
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

void flash_data::Load(int iModule, const std::function<std::string()>& ReadLine)
{
    Clear();
    long lBase = 0;
    for (;;)
    {
        const std::string strLine = ReadLine();
        if (strLine.empty() || strLine[0] != ':')
            break;
        if (!LoadLine(strLine, iModule, &lBase))
            break;
    }
    MarkBlocks();
}

bool flash_data::LoadLine(const std::string& strLine, int iModule, long* plBase)
{
    const char cType = strLine.size() > RECORD_TYPE_POS ? strLine[RECORD_TYPE_POS] : '\0';
    if (cType == RECORD_END)
        return false;
    if (cType == RECORD_EXTENDED_LINEAR)
    {
        const long lUpper = ParseHex(strLine, RECORD_DATA_POS, 4);
        long lBase;
        long lMaxBase;
        if (iModule == IMAGE_MODULE_SENSOR)
        {
            lBase = lUpper * 65536;
            lMaxBase = MAX_BASE_SENSOR;
        }
        else
        {
            lBase = (lUpper - LINEAR_BASE_MAIN) * 65536;
            lMaxBase = MAX_BASE_MAIN;
        }
        // An upper address below the module's origin counts as out of range too.
        if (lBase < 0 || lBase > lMaxBase)
            return false;
        *plBase = lBase;
        return true;
    }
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
    // Other record types (02, 03, 05) carry nothing the image needs.
    return true;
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

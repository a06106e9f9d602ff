#include "reflash/CBlockMap.h"

#include "reflash/flash_data.h"

const CBlockMap& CBlockMap::Of(int iModule)
{
    // Name, last block, skip block, last skipped block, low blocks' last
    // block and first page, top block and its page.
    static const CBlockMap s_Handset("Handset", 127, -1, -1, 127, 0, -1, -1);
    static const CBlockMap s_Lss("LSS Module", 127, 58, 126, 58, 59, 127, 127);
    static const CBlockMap s_Sensor("Sensor Module", 20, 7, 19, 7, 118, 20, 126);
    static const CBlockMap s_None("unknown module", -1, -1, -1, -1, 0, -1, -1);
    switch (iModule)
    {
    case IMAGE_MODULE_HANDSET:
        return s_Handset;
    case IMAGE_MODULE_LSS:
        return s_Lss;
    case IMAGE_MODULE_SENSOR:
        return s_Sensor;
    default:
        return s_None;
    }
}

CBlockMap::CBlockMap(const char* pcName, int iLastBlock, int iSkipBlock, int iSkipLast, int iLowLast, int iLowPage,
                     int iTopBlock, int iTopPage)
    : m_pcName(pcName),
      m_iLastBlock(iLastBlock),
      m_iSkipBlock(iSkipBlock),
      m_iSkipLast(iSkipLast),
      m_iLowLast(iLowLast),
      m_iLowPage(iLowPage),
      m_iTopBlock(iTopBlock),
      m_iTopPage(iTopPage)
{
}

CBlockMap::~CBlockMap()
{
}

int CBlockMap::PageOfBlock(int iBlock) const
{
    if (iBlock < 0 || iBlock > m_iLastBlock)
        return -1;
    if (iBlock <= m_iLowLast)
        return iBlock + m_iLowPage;
    return iBlock == m_iTopBlock ? m_iTopPage : -1;
}

int CBlockMap::NextBlock(const int* aiHasData, int iAfter, int iLast, bool bSkip) const
{
    int iFrom = iAfter;
    if (bSkip && m_iSkipBlock >= 0 && iAfter == m_iSkipBlock)
        iFrom = m_iSkipLast;
    if (iFrom < -1)
        iFrom = -1;
    const int iEnd = iLast < m_iLastBlock ? iLast : m_iLastBlock;
    for (int i = iFrom + 1; i <= iEnd && i < IMAGE_BLOCK_COUNT; ++i)
        if (aiHasData[i] != 0)
            return i;
    return -1;
}

std::string CBlockMap::DescribeOwnBlocks() const
{
    if (m_iLastBlock < 0)
        return "no blocks";
    std::string strText = "blocks 0-" + std::to_string(m_iLowLast);
    if (m_iTopBlock >= 0)
        strText += " and " + std::to_string(m_iTopBlock);
    return strText;
}

/*
 * Keeps a flat byte image beside a write counter per block; only WriteBlock changes them after
 * construction, so a block written with 0xFF bytes can still be told from an erased one.
 */
#include "CSimMemory.h"

#include "CSimWire.h"

#include <cstring>

CSimMemory::CSimMemory()
    : m_aucImage(static_cast<size_t>(CSimWire::NUM_BLOCKS * CSimWire::BLOCK_SIZE), 0xFF)
    , m_aiWrites(static_cast<size_t>(CSimWire::NUM_BLOCKS), 0)
{
}

CSimMemory::~CSimMemory()
{
}

void CSimMemory::WriteBlock(int iBlock, const unsigned char* pData)
{
    if (iBlock < 0 || iBlock >= CSimWire::NUM_BLOCKS)
        return;
    // Block 2 covers bytes 8192 to 12287. The old content is replaced outright, with no erase step
    // in between.
    std::memcpy(&m_aucImage[static_cast<size_t>(iBlock) * CSimWire::BLOCK_SIZE], pData, CSimWire::BLOCK_SIZE);
    ++m_aiWrites[static_cast<size_t>(iBlock)];
}

std::vector<unsigned char> CSimMemory::GetBlock(int iBlock) const
{
    // Empty means a bad block number; a valid unwritten block still gives 4096 bytes of 0xFF.
    if (iBlock < 0 || iBlock >= CSimWire::NUM_BLOCKS)
        return std::vector<unsigned char>();
    const auto itStart = m_aucImage.begin() + iBlock * CSimWire::BLOCK_SIZE;
    return std::vector<unsigned char>(itStart, itStart + CSimWire::BLOCK_SIZE);
}

int CSimMemory::GetWrites(int iBlock) const
{
    if (iBlock < 0 || iBlock >= CSimWire::NUM_BLOCKS)
        return 0;
    return m_aiWrites[static_cast<size_t>(iBlock)];
}

std::vector<int> CSimMemory::GetWrittenBlocks() const
{
    std::vector<int> aiBlocks;
    for (int i = 0; i < CSimWire::NUM_BLOCKS; ++i)
        if (m_aiWrites[static_cast<size_t>(i)] > 0)
            aiBlocks.push_back(i);
    return aiBlocks;
}

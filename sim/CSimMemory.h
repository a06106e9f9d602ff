#ifndef VANTORIX_SIM_CSIMMEMORY_H
#define VANTORIX_SIM_CSIMMEMORY_H

// The flash of one part of the unit: 128 blocks of 4096 bytes, erased (0xFF)
// until written, with a count of the writes of each block.
#include <string>
#include <vector>

class CSimMemory
{
public:
    CSimMemory();
    virtual ~CSimMemory();

    // Out-of-range blocks are ignored; pData holds 4096 bytes.
    void WriteBlock(int iBlock, const unsigned char* pData);
    std::vector<unsigned char> GetBlock(int iBlock) const;
    const std::vector<unsigned char>& GetImage() const { return m_aucImage; }
    int GetWrites(int iBlock) const;
    std::vector<int> GetWrittenBlocks() const;

private:
    std::vector<unsigned char> m_aucImage;
    std::vector<int> m_aiWrites;
};

#endif

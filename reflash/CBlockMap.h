#ifndef VANTORIX_REFLASH_CBLOCKMAP_H
#define VANTORIX_REFLASH_CBLOCKMAP_H

#include <string>

// How a module's image reaches its flash, for the loader and the engine
// alike: the blocks the module takes, the block after which its boot loader
// keeps a range of blocks for itself, and the page each block is written to.
//
// Sensor Module: blocks 0-20; once block 7 is sent, blocks 8-19 are passed
// over; pages 118-125 for blocks 0-7, page 126 for block 20.
// LSS Module: blocks 0-127; once block 58 is sent, blocks 59-126 are passed
// over; pages 59-117 for blocks 0-58, page 127 for block 127.
// Handset: blocks 0-127, no blocks passed over, each block its own page.
//
// Blocks in the passed-over range have no page of their own: with the block
// before them empty, they would be sent to pages of other blocks (block 8 of
// the Sensor Module to block 20's page 126), so the loader refuses them then.
class CBlockMap
{
public:
    // The map of module iModule (IMAGE_MODULE_...); a number that names no
    // module gets a map without blocks.
    static const CBlockMap& Of(int iModule);

    virtual ~CBlockMap();

    const char* GetName() const { return m_pcName; }
    int GetLastBlock() const { return m_iLastBlock; }
    // The block whose sending passes over the range behind it; -1 for none.
    int GetSkipBlock() const { return m_iSkipBlock; }
    int GetSkipLast() const { return m_iSkipLast; }

    // The flash page of block iBlock, -1 when the block has none of its own.
    int PageOfBlock(int iBlock) const;

    // The block the engine sends after iAfter (-1: the first), up to iLast
    // and the module's last block: the first whose aiHasData flag is set; when
    // bSkip and iAfter is the skip block (just sent), the search goes on
    // behind the range it passes over. -1 when none is left. The rule alone:
    // whether the block has a page of its own is not asked.
    int NextBlock(const int* aiHasData, int iAfter, int iLast, bool bSkip) const;

    // "blocks 0-7 and 20", for texts.
    std::string DescribeOwnBlocks() const;

private:
    CBlockMap(const char* pcName, int iLastBlock, int iSkipBlock, int iSkipLast, int iLowLast, int iLowPage,
              int iTopBlock, int iTopPage);

    const char* m_pcName;
    int m_iLastBlock;
    int m_iSkipBlock;
    int m_iSkipLast;
    // Blocks 0 to m_iLowLast go to pages m_iLowPage onwards; block
    // m_iTopBlock (-1: none) goes to page m_iTopPage.
    int m_iLowLast;
    int m_iLowPage;
    int m_iTopBlock;
    int m_iTopPage;
};

#endif

#ifndef VANTORIX_REFLASH_FLASH_DATA_H
#define VANTORIX_REFLASH_FLASH_DATA_H

#include <bitset>
#include <functional>
#include <string>

const int IMAGE_BLOCK_COUNT = 128;
const int IMAGE_BLOCK_SIZE = 4096;
const long IMAGE_SIZE = static_cast<long>(IMAGE_BLOCK_COUNT) * IMAGE_BLOCK_SIZE;   // 512 KB

// Module numbers shared by the loader, the server part and the controller.
const int IMAGE_MODULE_HANDSET = 0;
const int IMAGE_MODULE_LSS = 1;
const int IMAGE_MODULE_SENSOR = 2;

// A firmware image: 128 blocks of 4096 bytes, each flagged as holding data
// (-1) or empty (0). Only flagged blocks are ever sent to the unit.
class flash_data
{
public:
    flash_data();
    virtual ~flash_data();

    // What made a loaded file unusable.
    enum LoadProblem
    {
        LOAD_OK,
        LOAD_NOT_A_RECORD,   // a line before the end-of-file record is no record
        LOAD_BAD_RECORD,     // a record's digits or length do not add up
        LOAD_BAD_CHECKSUM,   // a record's checksum is wrong
        LOAD_NO_END,         // the file ends without its end-of-file record
        LOAD_NO_DATA,        // no block of the image holds data
        LOAD_BAD_TYPE,       // a record type the format does not have
        LOAD_OUTSIDE,        // data for a block that maps to no page of the module
        LOAD_TWICE,          // two data records write the same byte
    };

    // Rebuilds the image from an Intel HEX file of module iModule. ReadLine
    // gives the file's next line (without its line feed) and an empty string
    // at the end. True when the image may be written: every record up to the
    // end-of-file record was sound, every data byte fell in a block of the
    // module that has a page of its own and no byte was written twice, and
    // some block holds data. Otherwise GetLoadProblem and GetProblemLine say
    // why, and the image is left empty, so that nothing of the file can reach
    // the unit.
    bool Load(int iModule, const std::function<std::string()>& ReadLine);

    // The flash page that block iBlock of module iModule is written to, -1
    // when the block has none of its own. Handset: every block, page = block.
    // LSS Module: blocks 0-58 to pages 59-117, block 127 to page 127 (the
    // blocks between belong to its boot loader). Sensor Module: blocks 0-7 to
    // pages 118-125, block 20 to page 126.
    static int PageOfBlock(int iModule, int iBlock);

    int GetLoadProblem() const { return m_iLoadProblem; }
    // 1-based number of the first bad line (for LOAD_NO_END the line after the
    // last one read; 0 when no line is to blame).
    int GetProblemLine() const { return m_iProblemLine; }
    // The problem in words, for the log: "line 3: checksum wrong".
    std::string DescribeProblem() const;

    // Every byte 0xFF, every block empty.
    void Clear();

    // Sets each block's flag from its bytes.
    void MarkBlocks();

    // True when every aligned group of four bytes of the block reads
    // FF FF FF FF, FF FF FF 00 or 00 00 00 00.
    static bool IsEmptyBlock(const unsigned char* pucBlock);

    int m_aiHasData[IMAGE_BLOCK_COUNT];
    unsigned char m_aaucBlock[IMAGE_BLOCK_COUNT][IMAGE_BLOCK_SIZE];

private:
    enum LineResult
    {
        LINE_GO_ON,
        LINE_END,       // end-of-file record
        LINE_BAD,       // m_iLoadProblem says why
    };
    // Applies one HEX line; lBase is the linear address the record's
    // addresses count from (extended linear or segment address).
    LineResult LoadLine(const std::string& strLine, int iModule, long long* pllBase);
    // Stores one data byte at its linear address; false (and the problem set)
    // when the address lies outside the module's pages or was written before.
    bool PutByte(int iModule, long long llLinear, unsigned char ucValue);

    int m_iLoadProblem;
    int m_iProblemLine;
    std::bitset<IMAGE_BLOCK_COUNT * IMAGE_BLOCK_SIZE> m_Written;  // bytes a record has set
};

#endif

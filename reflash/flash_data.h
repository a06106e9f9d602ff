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
        LOAD_WRAPS,          // a data record runs past its 64 KB address range
        LOAD_TWICE,          // two data records write the same byte
        LOAD_FOREIGN_PAGE,   // data the engine would send to another block's page
    };

    // Rebuilds the image from an Intel HEX file of module iModule. ReadLine
    // gives the file's next line (without its line feed) and an empty string
    // at the end. True when the image may be written: every record up to the
    // end-of-file record was sound, no byte was written twice, every block
    // the engine sends (CBlockMap) goes to a page of its own, and some block
    // is sent. The image then holds exactly the blocks that are sent: data
    // the module never takes (behind its skip block, past its last block,
    // outside the 512 KB image) is left out and DescribeLeftOut says what.
    // Otherwise GetLoadProblem and GetProblemLine say why, and the image is
    // left empty, so that nothing of the file can reach the unit.
    bool Load(int iModule, const std::function<std::string()>& ReadLine);

    // What the last Load left out and why, "" when nothing: "data in block 9
    // not sent (the Sensor Module takes no blocks 8-19 when block 7 holds
    // data)"; several causes are joined by "; ".
    const std::string& DescribeLeftOut() const { return m_strLeftOut; }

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
    LineResult LoadLine(const std::string& strLine, long long llOrigin, long long* pllBase);
    // Stores one data byte at its linear address; a byte outside the image is
    // counted and dropped. False (and the problem set) when it was written
    // before.
    bool PutByte(long long llOrigin, long long llLinear, unsigned char ucValue);
    // Keeps the blocks the engine sends and empties the others, noting what
    // is left out; false (and the problem set) when a block sent would go to
    // a page not its own.
    bool KeepSentBlocks(int iModule);

    int m_iLoadProblem;
    int m_iProblemLine;
    int m_iProblemBlock;   // for LOAD_FOREIGN_PAGE: the block, and its module
    int m_iProblemModule;
    int m_iLine;           // the line being applied
    std::bitset<IMAGE_BLOCK_COUNT * IMAGE_BLOCK_SIZE> m_Written;  // bytes a record has set
    // The first line that wrote a byte other than 0xFF into each block: the
    // line to name when the block must not be sent.
    int m_aiDataLine[IMAGE_BLOCK_COUNT];
    // Data bytes outside the image, and their lowest and highest linear address.
    long long m_llOutsideBytes;
    long long m_llOutsideLow;
    long long m_llOutsideHigh;
    std::string m_strLeftOut;
};

#endif

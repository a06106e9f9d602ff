#ifndef VANTORIX_REFLASH_FLASH_DATA_H
#define VANTORIX_REFLASH_FLASH_DATA_H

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
    };

    // Rebuilds the image from an Intel HEX file of module iModule. ReadLine
    // gives the file's next line (without its line feed) and an empty string
    // at the end. Loading stops at the end-of-file record, at a line that does
    // not start with ":" and at an extended address beyond the module's range;
    // what was loaded until then is kept. True when the image may be written:
    // every record until the end was sound, the end-of-file record (or an
    // address beyond the module's range) ended the file, and some block holds
    // data. Otherwise GetLoadProblem and GetProblemLine say why.
    bool Load(int iModule, const std::function<std::string()>& ReadLine);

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
        LINE_END,       // end-of-file record, or an address beyond the module's range
        LINE_BAD,       // m_iLoadProblem says why
    };
    // Applies one HEX line.
    LineResult LoadLine(const std::string& strLine, int iModule, long* plBase);
    // Sets the extended base from an address of the file; false when it lies
    // beyond the module's range.
    static bool SetBase(long lLinear, int iModule, long* plBase);
    void PutByte(long lOffset, unsigned char ucValue);

    int m_iLoadProblem;
    int m_iProblemLine;
};

#endif

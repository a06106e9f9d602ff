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

    // Rebuilds the image from an Intel HEX file of module iModule. ReadLine
    // gives the file's next line (without its line feed) and an empty string
    // at the end. Loading stops at the end-of-file record, at a line that does
    // not start with ":" and at an extended address beyond the module's range;
    // what was loaded until then is kept.
    void Load(int iModule, const std::function<std::string()>& ReadLine);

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
    // Applies one HEX line; false when loading must stop.
    bool LoadLine(const std::string& strLine, int iModule, long* plBase);
    void PutByte(long lOffset, unsigned char ucValue);
};

#endif

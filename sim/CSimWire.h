#ifndef VANTORIX_SIM_CSIMWIRE_H
#define VANTORIX_SIM_CSIMWIRE_H

// The unit's own byte helpers: hexadecimal fields, checksums, reply packets
// and the page numbers of the module path.
#include <cstdint>
#include <string>

class CSimWire
{
public:
    static constexpr int SUB_BLOCK_SIZE = 256;
    static constexpr int BLOCK_SIZE = 4096;
    static constexpr int NUM_BLOCKS = 128;

    CSimWire();
    virtual ~CSimWire();

    // Upper-case digits of the low iDigits nibbles of ulValue.
    static std::string Hex(uint32_t ulValue, int iDigits);
    // Value of one hexadecimal digit, -1 for anything else.
    static int HexValue(char c);
    // Value of iDigits digits at strText[iPos]; -1 if any is not a digit or missing.
    static long ParseHex(const std::string& strText, size_t uPos, int iDigits);

    // XOR of the bytes: the sub-block checksum.
    static unsigned char XorBytes(const unsigned char* pData, size_t uLength);
    // XOR of the bytes taken as little-endian 32-bit words: the block checksum.
    static uint32_t XorWords(const unsigned char* pData, size_t uLength);

    // A framed reply packet: "<<", length (16-bit LE), type, 4 header bytes,
    // payload, XOR of length..payload, ">>".
    static std::string Packet(unsigned char ucType, const unsigned char aucHeader[4], const std::string& strPayload);

    // Block of a module path page: LSS Module page 127 is block 127, others
    // page - 59; Sensor Module page 126 is block 20, others page - 118. -1 when
    // the page lies below the module's first page.
    static int LssBlockOfPage(int iPage);
    static int SensorBlockOfPage(int iPage);
};

#endif

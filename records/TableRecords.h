#ifndef VANTORIX_RECORDS_TABLERECORDS_H
#define VANTORIX_RECORDS_TABLERECORDS_H

#include <cstdint>
#include <string>
#include <vector>

// One decoded item of a data record. The value goes into the list of its
// type; types 9 and above carry no value. Integers are kept as the unit's raw
// bits (unsigned): which of a pair of types is signed is the unit's business.
struct ItemValue
{
    int iType = 0;
    std::vector<unsigned char> vucType0;   // 1 byte, type 0
    std::vector<unsigned char> vucType1;   // 1 byte, types 1 and 8
    std::vector<uint32_t> vulType2;        // 4 bytes, type 2
    std::vector<uint32_t> vulType3;        // 4 bytes, type 3
    std::vector<unsigned short> vusType4;  // 2 bytes, type 4
    std::vector<unsigned short> vusType5;  // 2 bytes, type 5
    std::vector<float> vfType6;            // IEEE-754 single, type 6
    std::vector<std::string> vstrType7;    // text, type 7
};

// The records of one table within one dive: their numbers within the dive,
// in arrival order, and their items, record after record in item order.
struct TableRecords
{
    std::vector<unsigned short> vusRecordNumbers;
    std::vector<ItemValue> vivItems;
};

#endif

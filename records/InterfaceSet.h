#ifndef VANTORIX_RECORDS_INTERFACESET_H
#define VANTORIX_RECORDS_INTERFACESET_H

#include <cstddef>

// Limits of one datastore description as the unit sends it.
const int MAX_NUM_INTERFACE_SETS = 10;        // set numbers below this; set 0 is never created
const int MAX_NUM_TABLES = 45;                // table numbers 0..44 in a set
const int MAX_NUM_ITEMS = 72;                 // item definitions in one set, all tables together
const int MAX_ENUM_ITEMS = 113;               // enumeration string pointers in one set
const int SIZE_OF_LARGEST_ENUM_STRING = 39;   // characters of one enumeration string
const int SIZE_OF_ENUMERATION_BLOCK = 1024;   // enumeration string bytes of one set, NULs included

const int SIZE_OF_TABLE_ITEM = 20;            // payload of an item definition packet
const int TABLE_ITEM_TYPE_OFFSET = 5;         // the byte of an item definition that holds its value type
const unsigned char ITEM_TYPE_TEXT = 7;       // a text ending with a NUL
const unsigned char ITEM_TYPE_NOT_DEFINED = 9; // marks an item whose definition has not arrived

// One item definition, kept as the unit sent it; only its value type is read.
struct TableItem
{
    unsigned char aucData[SIZE_OF_TABLE_ITEM];

    unsigned char GetType() const { return aucData[TABLE_ITEM_TYPE_OFFSET]; }
};

struct TableHeader
{
    unsigned short usDataSize;      // item table: sizes of the definitions received; enumeration: string lengths + 1
    bool bEndsWithString;           // the last item is a text
    unsigned char ucTableNumber;
    const char** ppucFirstString;   // enumeration table: its first slot in the pointer block; else null
    unsigned char bEnumeration;     // 1 for an enumeration table, 0 for an item table
    unsigned char ucItemCount;      // items or strings
};

// One datastore description: a single fixed block with all its storage
// inside, handed out by the cursors as tables arrive, so nothing is
// allocated per item or per string. The cursors point into the block itself:
// the set is neither copied nor moved.
struct InterfaceSet
{
    TableItem* ptimTableStart[MAX_NUM_TABLES];
    TableItem timBlock[MAX_NUM_ITEMS];
    TableHeader athTables[MAX_NUM_TABLES];
    char ucDatastoreEnumerationBlock[SIZE_OF_ENUMERATION_BLOCK];
    const char* pucDatastoreEnumerationArrayBlock[MAX_ENUM_ITEMS];
    TableItem* ptimNextItem;
    char* pucEnumerationData;
    const char** ppucEnumerationArray;
    unsigned char ucNumTables;      // the table count the unit announced last
    unsigned char ucTablesComplete; // also the only table number the next description packet may carry

    InterfaceSet()
        : ptimTableStart(), timBlock(), athTables(), ucDatastoreEnumerationBlock(),
          pucDatastoreEnumerationArrayBlock(), ptimNextItem(timBlock),
          pucEnumerationData(ucDatastoreEnumerationBlock),
          ppucEnumerationArray(pucDatastoreEnumerationArrayBlock), ucNumTables(0), ucTablesComplete(0)
    {
    }
    InterfaceSet(const InterfaceSet&) = delete;
    InterfaceSet& operator=(const InterfaceSet&) = delete;

    // Room left behind each cursor, counted instead of forming pointers past the end.
    int FreeItems() const { return int(timBlock + MAX_NUM_ITEMS - ptimNextItem); }
    int FreeStringSlots() const { return int(pucDatastoreEnumerationArrayBlock + MAX_ENUM_ITEMS - ppucEnumerationArray); }
    int FreeStringBytes() const { return int(ucDatastoreEnumerationBlock + SIZE_OF_ENUMERATION_BLOCK - pucEnumerationData); }
};

#endif

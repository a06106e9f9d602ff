/*
 * Holds the version record as one string that is kept in its wire layout, so each setter writes
 * straight to its final place and GetRecord() needs no assembly step. The four text setters share
 * SetField(), which turns module and field into a position, while battery and comms loss are
 * stored directly at their own offsets.
 */
#include "CSimVersions.h"

#include <algorithm>

namespace
{
const char* const MODULE_NAMES[CSimVersions::NUM_MODULES] = {"HANDSET", "LSS", "SENSOR", "CO2"};
}

CSimVersions::CSimVersions()
    : m_strRecord(RECORD_SIZE, '\0')
{
    SetBattery(80);
    for (int i = 0; i < NUM_MODULES; ++i)
    {
        SetSoftware(i, "1.00");
        SetHardware(i, "1.0");
        SetIdentification(i, std::string("VANTORIX ") + MODULE_NAMES[i]);
        SetSerial(i, std::string("SN-") + MODULE_NAMES[i] + "-0001");
    }
}

CSimVersions::~CSimVersions()
{
}

void CSimVersions::SetSoftware(int iModule, const std::string& strText)
{
    SetField(iModule, SOFTWARE_OFFSET, SOFTWARE_SIZE, strText);
}

void CSimVersions::SetHardware(int iModule, const std::string& strText)
{
    SetField(iModule, HARDWARE_OFFSET, HARDWARE_SIZE, strText);
}

void CSimVersions::SetIdentification(int iModule, const std::string& strText)
{
    SetField(iModule, IDENTIFICATION_OFFSET, IDENTIFICATION_SIZE, strText);
}

void CSimVersions::SetSerial(int iModule, const std::string& strText)
{
    SetField(iModule, SERIAL_OFFSET, SERIAL_SIZE, strText);
}

void CSimVersions::SetBattery(unsigned char ucBattery)
{
    m_strRecord[0] = static_cast<char>(ucBattery);
}

void CSimVersions::SetSensorCommsLoss(uint32_t ulCommsLoss)
{
    // Low byte first: 0x01020304 goes out as 04 03 02 01 at offsets 8 to 11.
    for (int i = 0; i < 4; ++i)
        m_strRecord[static_cast<size_t>(COMMS_LOSS_OFFSET) + static_cast<size_t>(i)] = static_cast<char>((ulCommsLoss >> (8 * i)) & 0xFF);
}

void CSimVersions::SetField(int iModule, int iOffset, int iSize, const std::string& strText)
{
    if (iModule < 0 || iModule >= NUM_MODULES)
        return;
    // For example, the serial number of module 2 starts at 12 + 2 * 76 + 56 = 220.
    const size_t uStart = static_cast<size_t>(ENTRY_OFFSET) + static_cast<size_t>(iModule) * ENTRY_SIZE + static_cast<size_t>(iOffset);
    // Clearing the whole field first removes the tail of a longer earlier text. Both replacements
    // swap equal lengths, so the record keeps its size.
    m_strRecord.replace(uStart, static_cast<size_t>(iSize), static_cast<size_t>(iSize), '\0');
    m_strRecord.replace(uStart, std::min(strText.size(), static_cast<size_t>(iSize)),
                        strText.substr(0, static_cast<size_t>(iSize)));
}

#ifndef VANTORIX_SIM_CSIMVERSIONS_H
#define VANTORIX_SIM_CSIMVERSIONS_H

// The unit's version record as it sends it (316 bytes, numbers little-endian):
// battery at 0, Sensor Module comms loss at 8, then four 76-byte entries
// (Handset, LSS Module, Sensor Module, CO2 Sensor) of software version (12),
// hardware version (20), identification (24) and serial number (20).
#include <cstdint>
#include <string>

class CSimVersions
{
public:
    static constexpr int RECORD_SIZE = 316;
    static constexpr int NUM_MODULES = 4;
    static constexpr int ENTRY_OFFSET = 12;
    static constexpr int ENTRY_SIZE = 76;
    static constexpr int SOFTWARE_OFFSET = 0, SOFTWARE_SIZE = 12;
    static constexpr int HARDWARE_OFFSET = 12, HARDWARE_SIZE = 20;
    static constexpr int IDENTIFICATION_OFFSET = 32, IDENTIFICATION_SIZE = 24;
    static constexpr int SERIAL_OFFSET = 56, SERIAL_SIZE = 20;
    static constexpr int COMMS_LOSS_OFFSET = 8;

    CSimVersions();
    virtual ~CSimVersions();

    // Texts longer than their field are cut to it; a text that fills the field
    // is sent without a terminating zero. Module numbers outside 0..3 are ignored.
    void SetSoftware(int iModule, const std::string& strText);
    void SetHardware(int iModule, const std::string& strText);
    void SetIdentification(int iModule, const std::string& strText);
    void SetSerial(int iModule, const std::string& strText);
    void SetBattery(unsigned char ucBattery);
    void SetSensorCommsLoss(uint32_t ulCommsLoss);

    const std::string& GetRecord() const { return m_strRecord; }

private:
    void SetField(int iModule, int iOffset, int iSize, const std::string& strText);

    std::string m_strRecord;
};

#endif

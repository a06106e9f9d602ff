#ifndef VANTORIX_RECORDS_UNITVERSIONS_H
#define VANTORIX_RECORDS_UNITVERSIONS_H

#include <cstddef>
#include <cstdint>
#include <string>

// The unit's version record, sent as the payload of a type 7 reply packet and
// kept unchanged. Fixed layout, numbers little-endian; read in place by offset.
#pragma pack(push, 1)
struct ModuleVersions
{
    char acSoftware[12];      // decimal number text, e.g. "1.23"
    char acHardware[20];      // displayed and matched by the update decision
    char acIdentification[24]; // matched against the catalogue, never displayed
    char acSerial[20];        // may fill all 20 bytes without a NUL
};

struct UnitVersions
{
    unsigned char ucBattery;  // charge level; the workflow goes on only above 9
    unsigned char aucReserved[7];
    unsigned char aucSensorCommsLoss[4]; // 32-bit little-endian, not 0 when the Sensor Module is lost
    ModuleVersions aModule[4]; // Handset, LSS Module, Sensor Module, CO2 Sensor
};
#pragma pack(pop)

static_assert(sizeof(ModuleVersions) == 76, "ModuleVersions is 76 bytes on the wire");
static_assert(sizeof(UnitVersions) == 316, "UnitVersions is 316 bytes on the wire");
static_assert(offsetof(UnitVersions, aModule) == 12, "the Handset entry starts at offset 12");

// Module numbers shared by the image loader, the server part and the controller.
enum
{
    MODULE_HANDSET = 0,
    MODULE_LSS = 1,
    MODULE_SENSOR = 2,
    MODULE_CO2 = 3,
    NUM_VERSION_MODULES = 4
};

// Text of a field up to its first NUL or the end of the field, never beyond.
inline std::string FieldText(const char* pField, size_t uSize)
{
    size_t uLength = 0;
    while (uLength < uSize && pField[uLength] != '\0')
        ++uLength;
    return std::string(pField, uLength);
}

inline std::string SoftwareText(const ModuleVersions& module) { return FieldText(module.acSoftware, sizeof(module.acSoftware)); }
inline std::string HardwareText(const ModuleVersions& module) { return FieldText(module.acHardware, sizeof(module.acHardware)); }
inline std::string IdentificationText(const ModuleVersions& module) { return FieldText(module.acIdentification, sizeof(module.acIdentification)); }
inline std::string SerialText(const ModuleVersions& module) { return FieldText(module.acSerial, sizeof(module.acSerial)); }

inline uint32_t SensorCommsLoss(const UnitVersions& versions)
{
    const unsigned char* p = versions.aucSensorCommsLoss;
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

#endif

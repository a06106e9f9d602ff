#ifndef VANTORIX_SERVER_CHELDFIRMWARE_H
#define VANTORIX_SERVER_CHELDFIRMWARE_H

#include <string>
#include <vector>

// The firmware file held in memory for one module.
struct FirmwareDownload
{
    short m_sLoadedVersion = 0;   // update version in hundredths; 0 when none
    std::string m_strLoadedFile;  // empty when none
    int m_iLoadedSize = -1;       // bytes; -1 when none
};

// The firmware files downloaded into memory, one per module (0 Handset,
// 1 LSS Module, 2 Sensor Module), and the image loader's line reader over
// them. A module's file stays until its next download replaces or clears it.
class CHeldFirmware
{
public:
    static const int NUM_MODULES = 3;
    static const int NO_MODULE = 3;

    CHeldFirmware();
    virtual ~CHeldFirmware() {}

    // The module holds this file of this version whole. An empty name (no
    // catalogue chose a file) is never held.
    bool Holds(int iModule, const std::string& strFile, short sVersion) const;
    // The file is being fetched: its name, version and announced size are
    // noted, nothing is held until Keep.
    void Announce(int iModule, const std::string& strFile, short sVersion, long long llSize);
    // The file arrived whole.
    void Keep(int iModule, const std::string& strData);
    // A failed download: the module holds nothing.
    void Clear(int iModule);

    const FirmwareDownload& GetDownload(int iModule) const;
    const unsigned char* GetImage(int iModule) const;

    // SelectImageFile makes module iModule's file current and rewinds;
    // ReadImageLine returns the bytes up to the next line feed (a carriage
    // return stays in the line) and passes the line feed; "" at the end or
    // when no file is held.
    void SelectImageFile(int iModule);
    std::string ReadImageLine();

private:
    static bool IsModule(int iModule) { return iModule >= 0 && iModule < NUM_MODULES; }

    FirmwareDownload m_aDownload[NUM_MODULES];
    std::vector<unsigned char> m_aImage[NUM_MODULES];
    bool m_abHeld[NUM_MODULES];
    int m_iReadPos;
    int m_iReadModule;
};

#endif

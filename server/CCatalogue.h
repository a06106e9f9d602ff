#ifndef VANTORIX_SERVER_CCATALOGUE_H
#define VANTORIX_SERVER_CCATALOGUE_H

#include <cstddef>
#include <string>

struct UnitVersions;

// One module line of a "#Version" section. Versions in hundredths.
struct ModuleRelease
{
    short m_sMinVersion = -1;  // -1: no lower bound ("*")
    short m_sMaxVersion = -1;  // -1: no upper bound ("*")
    short m_sVersion = 0;      // the update's own version; 0 for "-"
    std::string m_strMatchSerial;
    std::string m_strMatchIdent;
    std::string m_strMatchHardware;
    std::string m_strFile;     // update file in the same version directory
};

// One release-note entry of a "#Changes" section.
struct ChangeNote
{
    std::string m_strTitle;
    std::string m_strVersionText;
    unsigned short m_usHandset = 0;
    unsigned short m_usLss = 0;
    unsigned short m_usSensor = 0;
    std::string m_strNotes;    // each note line followed by "\n"
};

// The versions catalogue "Versions.txt" and the update decision: reads the
// catalogue text (single-byte, as the server holds it) against the versions
// the unit reported, and chooses the update file of each module.
class CCatalogue
{
public:
    static const int MAX_CHANGES = 100;
    static const int NUM_RELEASES = 4; // "VR", "LSS", "SB", "CO2"
    static const int NUM_UPDATE_FILES = 3;
    // Codes as the server part reports them.
    static const int ERROR_FORMAT = 19;
    static const int ERROR_CHANGES = 20;

    enum
    {
        SECTION_OTHER = 0,
        SECTION_VERSION = 1,
        SECTION_CHANGES = 2,
        SECTION_MESSAGE = 3,
        SECTION_FLASH_VERSION = 4
    };

    CCatalogue();
    virtual ~CCatalogue();

    void SetAppVersion(float fVersion) { m_fAppVersion = fVersion; }
    float GetAppVersion() const { return m_fAppVersion; }
    // The maker's support page, named in the required-software message.
    void SetSupportAddress(const std::string& strAddress) { m_strSupportAddress = strAddress; }

    // Empties the chosen files and the release-note entries before a catalogue.
    void Clear();

    // Reads a whole catalogue: the header, then the sections. True when the
    // reading came to a verdict (flags, notes and message as decided), false on
    // a format error (GetError: 19 header or "#Version", 20 "#Changes").
    // pVersions null means boot-loader recovery with usBootVersion.
    bool Read(const std::string& strText, const UnitVersions* pVersions, unsigned short usBootVersion,
              std::string& strChanges, std::string& strMessage,
              bool* pbHandset, bool* pbLss, bool* pbSensor);

    // The readers work from a position in the whole text, which each moves
    // past what it read: the catalogue is read once, front to back.
    bool CheckCatalogueHeader(const std::string& strText, size_t& uPos);
    // Removes and returns the first line (for a text on its own).
    static std::string TakeLine(std::string& strText);
    // The line at uPos without its line feed (a carriage return stays);
    // uPos passes it, its line feed and the tabs and spaces that follow.
    static std::string TakeLineAt(const std::string& strText, size_t& uPos);
    static int GetSectionKind(const std::string& strLine);
    bool ParseVersionSection(const std::string& strText, size_t& uPos);
    bool ParseModuleLine(const std::string& strText, size_t& uPos, ModuleRelease& release);
    bool ParseChanges(const std::string& strText, size_t& uPos);
    bool EvaluateUpdates(const UnitVersions* pVersions, unsigned short usBootVersion,
                         std::string& strChanges, bool* pbHandset, bool* pbLss, bool* pbSensor);
    void SelectHandsetFile();
    void SelectLssFile();
    void SelectSensorFile();

    // A decimal text ("1.23") in hundredths, if the whole text is a number
    // whose hundredths are at most iLimit.
    static bool ReadHundredths(const std::string& strText, int iLimit, int* piHundredths);
    // The leading number of a unit's version text in hundredths; 0 when the
    // text does not begin with one.
    static unsigned short LeadingHundredths(const std::string& strText);

    std::string GetRequiredSoftwareMessage() const;
    int GetError() const { return m_iError; }
    const std::string& GetUpdateFile(int iModule) const;
    const ModuleRelease& GetRelease(int iIndex) const { return m_aRelease[iIndex]; }
    unsigned short GetChangeCount() const { return m_usChanges; }
    const ChangeNote& GetChange(int iIndex) const { return m_aChanges[iIndex]; }

private:
    float m_fAppVersion;
    std::string m_strSupportAddress;
    int m_iError;
    std::string m_strUpdateFile[NUM_UPDATE_FILES];
    ChangeNote m_aChanges[MAX_CHANGES];
    unsigned short m_usChanges;
    ModuleRelease m_aRelease[NUM_RELEASES];
};

#endif

#include "server/CCatalogue.h"

#include "records/UnitVersions.h"

#include <cstdlib>
#include <cstring>

namespace
{
const char* const RELEASE_KEYS[CCatalogue::NUM_RELEASES] = {"VR", "LSS", "SB", "CO2"};
const char* const HEADER_KEYS[3] = {"VR", "LSS", "SB"};
const int MAX_SHORT_HUNDREDTHS = 32767;    // the "#Version" fields are shorts; -1 means "*"
const int MAX_USHORT_HUNDREDTHS = 65535;
// The header's numbers are checked for form only; any size that fits an int.
const int MAX_HEADER_HUNDREDTHS = 2000000000;
// The catalogue states "this application is too old" only above its own
// version by more than rounding: 4.16 held in single precision passes 4.164.
const double FLASH_VERSION_MARGIN = 0.005;
const char* const MATCH_ANY = "*";

// Tabs and spaces after a field separator belong to no field.
size_t SkipBlanks(const std::string& strText, size_t uPos)
{
    while (uPos < strText.size() && (strText[uPos] == '\t' || strText[uPos] == ' '))
        ++uPos;
    return uPos;
}

// Length of a leading decimal number: digits, then optionally a point and
// digits; 0 when no digit is there.
size_t NumberLength(const std::string& strText)
{
    size_t uPos = 0;
    size_t uDigits = 0;
    while (uPos < strText.size() && strText[uPos] >= '0' && strText[uPos] <= '9')
    {
        ++uPos;
        ++uDigits;
    }
    if (uPos < strText.size() && strText[uPos] == '.')
    {
        ++uPos;
        while (uPos < strText.size() && strText[uPos] >= '0' && strText[uPos] <= '9')
        {
            ++uPos;
            ++uDigits;
        }
    }
    return uDigits == 0 ? 0 : uPos;
}

// The line at uPos, up to its line feed or the end of the text, without a
// carriage return when the first one from uPos stands right before the end
// (that is: the line's only carriage return is its last byte); uPos passes
// the line and its line feed. Linear in the line's length.
std::string TakeFieldLine(const std::string& strText, size_t& uPos)
{
    const size_t uLf = strText.find('\n', uPos);
    const size_t uEnd = uLf == std::string::npos ? strText.size() : uLf;
    // Searched within the line only: a scan to the text's end at every line
    // would make a long catalogue quadratic.
    const void* pCr = std::memchr(strText.data() + uPos, '\r', uEnd - uPos);
    const size_t uCr = pCr ? static_cast<size_t>(static_cast<const char*>(pCr) - strText.data()) : std::string::npos;
    const size_t uLength = (uCr != std::string::npos && uCr + 1 == uEnd) ? uCr - uPos : uEnd - uPos;
    std::string strLine = strText.substr(uPos, uLength);
    uPos = uLf == std::string::npos ? strText.size() : uLf + 1;
    return strLine;
}

// Field of a line up to the next tab; the tab and the blanks after it are
// passed. False when no tab follows (the line has too few fields).
bool NextField(const std::string& strLine, size_t* puPos, std::string* pstrField)
{
    const size_t uTab = strLine.find('\t', *puPos);
    if (uTab == std::string::npos)
        return false;
    *pstrField = strLine.substr(*puPos, uTab - *puPos);
    *puPos = SkipBlanks(strLine, uTab + 1);
    return true;
}

// A catalogue match field passes when it is "*" or exactly the unit's text.
bool Matches(const std::string& strField, const std::string& strUnit)
{
    return strField == MATCH_ANY || strField == strUnit;
}

bool ModuleMatches(const ModuleRelease& release, const ModuleVersions& module)
{
    return Matches(release.m_strMatchSerial, SerialText(module)) &&
           Matches(release.m_strMatchIdent, IdentificationText(module)) &&
           Matches(release.m_strMatchHardware, HardwareText(module));
}

bool InRange(const ModuleRelease& release, unsigned short usVersion)
{
    return (release.m_sMinVersion == -1 || usVersion >= release.m_sMinVersion) &&
           (release.m_sMaxVersion == -1 || usVersion <= release.m_sMaxVersion);
}

bool ReadBound(const std::string& strField, short* psValue)
{
    if (strField == "*")
    {
        *psValue = -1;
        return true;
    }
    int iValue = 0;
    if (!CCatalogue::ReadHundredths(strField, MAX_SHORT_HUNDREDTHS, &iValue))
        return false;
    *psValue = static_cast<short>(iValue);
    return true;
}
}

CCatalogue::CCatalogue()
    : m_fAppVersion(-1.0f),
      m_iError(0),
      m_usChanges(0)
{
}

CCatalogue::~CCatalogue() = default;

void CCatalogue::Clear()
{
    for (std::string& strFile : m_strUpdateFile)
        strFile.clear();
    m_usChanges = 0;
}

const std::string& CCatalogue::GetUpdateFile(int iModule) const
{
    static const std::string s_strNone;
    if (iModule < 0 || iModule >= NUM_UPDATE_FILES)
        return s_strNone;
    return m_strUpdateFile[iModule];
}

bool CCatalogue::ReadHundredths(const std::string& strText, int iLimit, int* piHundredths)
{
    if (strText.empty() || NumberLength(strText) != strText.size())
        return false;
    const double dHundredths = std::strtod(strText.c_str(), nullptr) * 100.0 + 0.5;
    // Checked before the conversion: a long digit string must not overflow it.
    if (!(dHundredths < static_cast<double>(iLimit) + 1.0))
        return false;
    *piHundredths = static_cast<int>(dHundredths);
    return true;
}

unsigned short CCatalogue::LeadingHundredths(const std::string& strText)
{
    const size_t uLength = NumberLength(strText);
    if (uLength == 0)
        return 0;
    const double dHundredths = std::strtod(strText.substr(0, uLength).c_str(), nullptr) * 100.0 + 0.5;
    if (!(dHundredths < MAX_USHORT_HUNDREDTHS + 1.0))
        return MAX_USHORT_HUNDREDTHS;
    return static_cast<unsigned short>(dHundredths);
}

std::string CCatalogue::GetRequiredSoftwareMessage() const
{
    // No address is made up: without one the dealer is the way to it.
    if (m_strSupportAddress.empty())
        return "New VANTORIX reprogramming software is required to update\nyour unit. Please ask your dealer for it "
               "(no support address\nis set in the settings file's [Links] SupportUrl).";
    return "New VANTORIX reprogramming software is required to update\nyour unit. Please go to " +
           m_strSupportAddress + "\nand download the new software to proceed.";
}

std::string CCatalogue::TakeLine(std::string& strText)
{
    size_t uPos = 0;
    std::string strLine = TakeLineAt(strText, uPos);
    strText.erase(0, uPos);
    return strLine;
}

std::string CCatalogue::TakeLineAt(const std::string& strText, size_t& uPos)
{
    const size_t uLf = strText.find('\n', uPos);
    if (uLf == std::string::npos)
    {
        // A last line without a line feed is the last line.
        std::string strLine = strText.substr(uPos);
        uPos = strText.size();
        return strLine;
    }
    std::string strLine = strText.substr(uPos, uLf - uPos);
    uPos = SkipBlanks(strText, uLf + 1);
    return strLine;
}

int CCatalogue::GetSectionKind(const std::string& strLine)
{
    if (strLine.compare(0, 8, "#Version") == 0)
        return SECTION_VERSION;
    if (strLine.compare(0, 8, "#Changes") == 0)
        return SECTION_CHANGES;
    if (strLine.compare(0, 8, "#Message") == 0)
        return SECTION_MESSAGE;
    if (strLine.compare(0, 13, "#FlashVersion") == 0)
        return SECTION_FLASH_VERSION;
    return SECTION_OTHER;
}

bool CCatalogue::CheckCatalogueHeader(const std::string& strText, size_t& uPos)
{
    m_iError = ERROR_FORMAT;
    std::string strTitle = TakeLineAt(strText, uPos);
    // A title of only a carriage return is as empty as one without.
    if (strTitle.empty() || strTitle == "\r")
        return false;
    for (const char* pKey : HEADER_KEYS)
    {
        std::string strLine = TakeLineAt(strText, uPos);
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        const std::string strKey = pKey;
        if (strLine.compare(0, strKey.size() + 1, strKey + "\t") != 0)
            return false;
        // The character after the tab (a letter such as "V") is not read.
        const size_t uField = strKey.size() + 2;
        const std::string strField = uField < strLine.size() ? strLine.substr(uField) : std::string();
        const size_t uTab = strField.find('\t');
        int iUnused = 0;
        if (!ReadHundredths(strField.substr(0, uTab), MAX_HEADER_HUNDREDTHS, &iUnused))
            return false;
        if (uTab != std::string::npos && uTab + 1 >= strField.size())
            return false;
    }
    m_iError = 0;
    return true;
}

bool CCatalogue::ParseModuleLine(const std::string& strText, size_t& uPos, ModuleRelease& release)
{
    const std::string strLine = TakeFieldLine(strText, uPos);
    ModuleRelease read;
    size_t uField = 0;
    std::string strField;
    if (!NextField(strLine, &uField, &strField) || !ReadBound(strField, &read.m_sMinVersion))
        return false;
    if (!NextField(strLine, &uField, &strField) || !ReadBound(strField, &read.m_sMaxVersion))
        return false;
    if (!NextField(strLine, &uField, &strField))
        return false;
    if (strField == "-")
    {
        read.m_sVersion = 0;
    }
    else
    {
        int iVersion = 0;
        if (!ReadHundredths(strField, MAX_SHORT_HUNDREDTHS, &iVersion))
            return false;
        read.m_sVersion = static_cast<short>(iVersion);
    }
    if (!NextField(strLine, &uField, &read.m_strMatchSerial) || read.m_strMatchSerial.empty())
        return false;
    if (!NextField(strLine, &uField, &read.m_strMatchIdent) || read.m_strMatchIdent.empty())
        return false;
    if (!NextField(strLine, &uField, &read.m_strMatchHardware) || read.m_strMatchHardware.empty())
        return false;
    read.m_strFile = strLine.substr(uField);
    if (read.m_strFile.empty())
        return false;
    release = read;
    return true;
}

bool CCatalogue::ParseVersionSection(const std::string& strText, size_t& uPos)
{
    for (int i = 0; i < NUM_RELEASES; ++i)
    {
        const std::string strKey = RELEASE_KEYS[i];
        if (strText.compare(uPos, strKey.size() + 1, strKey + "\t") != 0)
        {
            m_iError = ERROR_FORMAT;
            return false;
        }
        uPos = SkipBlanks(strText, uPos + strKey.size() + 1);
        if (!ParseModuleLine(strText, uPos, m_aRelease[i]))
        {
            m_iError = ERROR_FORMAT;
            return false;
        }
    }
    return true;
}

bool CCatalogue::ParseChanges(const std::string& strText, size_t& uPos)
{
    for (;;)
    {
        if (uPos < strText.size() && strText[uPos] == '#')
            return true;
        if (strText.compare(uPos, 1, "\n") == 0)
        {
            ++uPos;
            continue;
        }
        if (strText.compare(uPos, 2, "\r\n") == 0)
        {
            uPos += 2;
            continue;
        }
        // An entry line is due; an empty text means the catalogue ended
        // inside the section.
        m_iError = ERROR_CHANGES;
        if (uPos >= strText.size())
            return false;
        const std::string strLine = TakeFieldLine(strText, uPos);
        ChangeNote entry;
        std::string astrVersion[3];
        size_t uField = 0;
        if (!NextField(strLine, &uField, &entry.m_strTitle) || !NextField(strLine, &uField, &entry.m_strVersionText) ||
            !NextField(strLine, &uField, &astrVersion[0]) || !NextField(strLine, &uField, &astrVersion[1]))
            return false;
        astrVersion[2] = strLine.substr(uField);
        if (entry.m_strTitle.empty() || entry.m_strVersionText.empty())
            return false;
        int aiVersion[3] = {0, 0, 0};
        for (int i = 0; i < 3; ++i)
        {
            if (!ReadHundredths(astrVersion[i], MAX_USHORT_HUNDREDTHS, &aiVersion[i]))
                return false;
        }
        if (m_usChanges >= MAX_CHANGES)
            return false;
        entry.m_usHandset = static_cast<unsigned short>(aiVersion[0]);
        entry.m_usLss = static_cast<unsigned short>(aiVersion[1]);
        entry.m_usSensor = static_cast<unsigned short>(aiVersion[2]);
        // Note lines up to an empty line, which stays for the loop above.
        while (uPos < strText.size())
        {
            const size_t uLf = strText.find('\n', uPos);
            const size_t uEnd = uLf == std::string::npos ? strText.size() : uLf;
            if (uEnd == uPos || (uEnd == uPos + 1 && strText[uPos] == '\r'))
                break;
            entry.m_strNotes.append(strText, uPos, uEnd - uPos);
            entry.m_strNotes += '\n';
            uPos = uLf == std::string::npos ? strText.size() : uLf + 1;
        }
        m_aChanges[m_usChanges] = entry;
        ++m_usChanges;
        m_iError = 0;
    }
}

void CCatalogue::SelectHandsetFile()
{
    m_strUpdateFile[MODULE_HANDSET] = m_aRelease[MODULE_HANDSET].m_strFile;
}

void CCatalogue::SelectLssFile()
{
    m_strUpdateFile[MODULE_LSS] = m_aRelease[MODULE_LSS].m_strFile;
}

void CCatalogue::SelectSensorFile()
{
    m_strUpdateFile[MODULE_SENSOR] = m_aRelease[MODULE_SENSOR].m_strFile;
}

bool CCatalogue::EvaluateUpdates(const UnitVersions* pVersions, unsigned short usBootVersion,
                                 std::string& strChanges, bool* pbHandset, bool* pbLss, bool* pbSensor)
{
    bool bHandset = false;
    bool bLss = false;
    bool bSensor = false;
    unsigned short usHandset = 0;
    unsigned short usLss = 0;
    unsigned short usSensor = 0;
    if (pVersions)
    {
        const ModuleVersions* aModule = pVersions->aModule;
        usHandset = LeadingHundredths(SoftwareText(aModule[MODULE_HANDSET]));
        usLss = LeadingHundredths(SoftwareText(aModule[MODULE_LSS]));
        usSensor = LeadingHundredths(SoftwareText(aModule[MODULE_SENSOR]));
        // A CO2 Sensor that the catalogue does not name rejects the whole section.
        if (!ModuleMatches(m_aRelease[MODULE_CO2], aModule[MODULE_CO2]))
            return false;
        bHandset = ModuleMatches(m_aRelease[MODULE_HANDSET], aModule[MODULE_HANDSET]) &&
                   (usHandset == 0 || InRange(m_aRelease[MODULE_HANDSET], usHandset));
        bLss = ModuleMatches(m_aRelease[MODULE_LSS], aModule[MODULE_LSS]) &&
               (usLss == 0 || InRange(m_aRelease[MODULE_LSS], usLss));
        // A Sensor Module that reports 0 is not there to be updated.
        bSensor = usSensor != 0 && ModuleMatches(m_aRelease[MODULE_SENSOR], aModule[MODULE_SENSOR]) &&
                  InRange(m_aRelease[MODULE_SENSOR], usSensor);
    }
    else
    {
        // Boot-loader recovery: only the Handset, and only to the version its
        // boot loader asks for (or any, when it names none).
        bHandset = usBootVersion == 0 ||
                   usBootVersion == static_cast<unsigned short>(m_aRelease[MODULE_HANDSET].m_sVersion);
    }
    if (bHandset)
    {
        SelectHandsetFile();
        if (pbHandset)
            *pbHandset = true;
    }
    if (bLss)
    {
        SelectLssFile();
        if (pbLss)
            *pbLss = true;
    }
    if (bSensor)
    {
        SelectSensorFile();
        if (pbSensor)
            *pbSensor = true;
    }
    if (!bHandset && !bLss && !bSensor)
        return false;
    for (unsigned short i = 0; i < m_usChanges; ++i)
    {
        const ChangeNote& entry = m_aChanges[i];
        if (usHandset < entry.m_usHandset || usLss < entry.m_usLss || (usSensor != 0 && usSensor < entry.m_usSensor))
            strChanges += entry.m_strTitle + " (" + entry.m_strVersionText + ")\n\n" + entry.m_strNotes + "\n";
    }
    return true;
}

bool CCatalogue::Read(const std::string& strText, const UnitVersions* pVersions, unsigned short usBootVersion,
                      std::string& strChanges, std::string& strMessage,
                      bool* pbHandset, bool* pbLss, bool* pbSensor)
{
    Clear();
    // One pass from the front: every line is read once, however long the text.
    size_t uPos = 0;
    if (!CheckCatalogueHeader(strText, uPos))
        return false;
    while (uPos < strText.size())
    {
        const std::string strLine = TakeLineAt(strText, uPos);
        switch (GetSectionKind(strLine))
        {
        case SECTION_VERSION:
            if (!ParseVersionSection(strText, uPos))
                return false;
            // The first section that offers something decides; the rest of
            // the catalogue is not read.
            if (EvaluateUpdates(pVersions, usBootVersion, strChanges, pbHandset, pbLss, pbSensor))
                return true;
            break;
        case SECTION_CHANGES:
            if (!ParseChanges(strText, uPos))
                return false;
            break;
        case SECTION_MESSAGE:
            strMessage = TakeLineAt(strText, uPos);
            break;
        case SECTION_FLASH_VERSION:
        {
            std::string strValue = TakeLineAt(strText, uPos);
            if (!strValue.empty() && strValue.back() == '\r')
                strValue.pop_back();
            // Read as a number in full; anything else is ignored.
            if (!strValue.empty() && NumberLength(strValue) == strValue.size() &&
                std::strtod(strValue.c_str(), nullptr) > static_cast<double>(m_fAppVersion) + FLASH_VERSION_MARGIN)
            {
                strMessage = GetRequiredSoftwareMessage();
                if (pbHandset)
                    *pbHandset = false;
                if (pbLss)
                    *pbLss = false;
                if (pbSensor)
                    *pbSensor = false;
                return true;
            }
            break;
        }
        default:
            break;
        }
    }
    strMessage.clear();
    return true;
}

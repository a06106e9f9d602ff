/*
 * Keeps the list of ports to try and hands out their numbers. SetFixed enters the ports of the
 * settings, and Update matches the others against a fresh device list; both change the same vector
 * and leave the fixed entries in front. Entries are matched by path, so a known device is carried
 * over with the number it had, while FreeNumber picks one for a new device.
 */
#include "link/CPortTable.h"

#include <algorithm>
#include <cctype>

namespace
{
// The brackets in the search keep COM2 from matching inside "(COM23)". Number 1 with the name
// "ttyUSB0" gives "ttyUSB0 (COM1)"; "Bridge (COM23)" with number 23 stays as it is.
std::string Labelled(const PortEntry& entry)
{
    const std::string strCom = "COM" + std::to_string(entry.iNumber);
    // The system's own name often carries its port already, or is the port.
    if (entry.strName == strCom || entry.strName.find("(" + strCom + ")") != std::string::npos)
        return entry.strName;
    return entry.strName + " (" + strCom + ")";
}

#ifdef _WIN32
// n of "COMn" (any case), 0 for anything else.
int ComNumber(const std::string& strValue)
{
    // "COM" plus one to three digits, so the sum below cannot overflow: "COM999" gives 999 and is
    // turned down by the MAX_NUMBER test at the end.
    if (strValue.size() < 4 || strValue.size() > 6)
        return 0;
    for (size_t i = 0; i < 3; ++i)
    {
        if (std::toupper(static_cast<unsigned char>(strValue[i])) != "COM"[i])
            return 0;
    }
    int iNumber = 0;
    for (size_t i = 3; i < strValue.size(); ++i)
    {
        if (!std::isdigit(static_cast<unsigned char>(strValue[i])))
            return 0;
        iNumber = iNumber * 10 + (strValue[i] - '0');
    }
    return iNumber <= CPortTable::MAX_NUMBER ? iNumber : 0;
}
#endif
}

CPortTable::CPortTable() = default;

CPortTable::~CPortTable() = default;

void CPortTable::SetFixed(int iNumber, const std::string& strValue)
{
    if (strValue.empty() || iNumber < 1 || iNumber > MAX_NUMBER)
        return;
    PortEntry entry = {iNumber, strValue, strValue, true};
#ifdef _WIN32
    const int iCom = ComNumber(strValue);
    if (iCom > 0)
    {
        // The number in the value wins over the one passed in: SetFixed(1, "com23") makes entry
        // 23, and the erase below then looks for 23, not 1.
        entry.iNumber = iCom;
        entry.strPath = "\\\\.\\COM" + std::to_string(iCom);
        entry.strName = "COM" + std::to_string(iCom);
    }
#endif
    // The settings' entry replaces whatever had its number or its device.
    m_aEntries.erase(std::remove_if(m_aEntries.begin(), m_aEntries.end(),
                                    [&](const PortEntry& e) {
                                        return e.iNumber == entry.iNumber || e.strPath == entry.strPath;
                                    }),
                     m_aEntries.end());
    // Fixed entries first, in number order.
    auto it = m_aEntries.begin();
    // With fixed 2 and 5 in the list, a new 3 stops at 5 and goes in before it. The first entry
    // that is not fixed also ends the walk.
    while (it != m_aEntries.end() && it->bFixed && it->iNumber < entry.iNumber)
        ++it;
    m_aEntries.insert(it, entry);
}

bool CPortTable::IsNumberTaken(int iNumber) const
{
    for (const PortEntry& entry : m_aEntries)
    {
        if (entry.iNumber == iNumber)
            return true;
    }
    return false;
}

// The wanted number if it is in range and free, else the lowest free one: with 1 and 3 taken,
// wanting 3 gives 2. A device without a COM number passes 0 and so gets the lowest. Returns 0 when
// all numbers are taken.
int CPortTable::FreeNumber(int iWanted) const
{
    if (iWanted >= 1 && iWanted <= MAX_NUMBER && !IsNumberTaken(iWanted))
        return iWanted;
    for (int iNumber = 1; iNumber <= MAX_NUMBER; ++iNumber)
    {
        if (!IsNumberTaken(iNumber))
            return iNumber;
    }
    return 0;
}

std::string CPortTable::Update(const std::vector<SerialDevice>& aDevices)
{
    std::string strLines;
    // What went away first, so that its number is free for what came.
    for (auto it = m_aEntries.begin(); it != m_aEntries.end();)
    {
        const bool bListed = std::any_of(aDevices.begin(), aDevices.end(),
                                         [&](const SerialDevice& d) { return d.strPath == it->strPath; });
        if (it->bFixed || bListed)
        {
            ++it;
            continue;
        }
        // The line is built before the erase, which destroys the entry it reads.
        strLines += "Serial port gone: " + Labelled(*it) + "\n";
        it = m_aEntries.erase(it);
    }
    std::vector<PortEntry> aFound;
    for (const SerialDevice& device : aDevices)
    {
        const int iIndex = Find(device.strPath);
        if (iIndex >= 0)
        {
            // A known device is copied with its old number and name. Fixed entries are left out
            // because they stay in the table when it is rebuilt below.
            if (!m_aEntries[static_cast<size_t>(iIndex)].bFixed)
                aFound.push_back(m_aEntries[static_cast<size_t>(iIndex)]);
            continue;
        }
        const int iNumber = FreeNumber(device.iComNumber);
        if (iNumber == 0)
            break;
        PortEntry entry = {iNumber, device.strPath, device.strName, false};
        strLines += "Serial port found: " + Labelled(entry) + "\n";
        aFound.push_back(entry);
        // Taken at once, so that the next new device gets another number.
        m_aEntries.push_back(entry);
    }
    // The fixed ports, then the machine's in the order of its list.
    m_aEntries.erase(std::remove_if(m_aEntries.begin(), m_aEntries.end(), [](const PortEntry& e) { return !e.bFixed; }),
                     m_aEntries.end());
    m_aEntries.insert(m_aEntries.end(), aFound.begin(), aFound.end());
    return strLines;
}

int CPortTable::Find(const std::string& strPath) const
{
    for (size_t i = 0; i < m_aEntries.size(); ++i)
    {
        if (m_aEntries[i].strPath == strPath)
            return static_cast<int>(i);
    }
    return -1;
}

std::string CPortTable::Describe() const
{
    std::string strList;
    for (const PortEntry& entry : m_aEntries)
        strList += (strList.empty() ? "COM" : ", COM") + std::to_string(entry.iNumber) + "=" + entry.strPath;
    return strList.empty() ? "none" : strList;
}

#ifndef VANTORIX_LINK_CPORTTABLE_H
#define VANTORIX_LINK_CPORTTABLE_H

#include "link/CSerialDevices.h"

#include <string>
#include <vector>

// One port the search tries.
struct PortEntry
{
    int iNumber;          // the COM number shown ("Port 23 opened")
    std::string strPath;  // what it is opened by
    std::string strName;  // for the log
    bool bFixed;          // named in the settings: kept whatever the machine lists
};

// The ports the search tries, in the order it tries them: the ones the
// settings name ([Serial] PortN=...), then the machine's devices as last
// listed (CP210x bridges first). Given the machine's list at each search round,
// it adds what is new and drops what went away; a port keeps its number while
// it is there.
class CPortTable
{
public:
    static constexpr int MAX_NUMBER = 256;  // COM1 to COM256, as on Windows

    CPortTable();
    virtual ~CPortTable();

    // A port the settings name as number iNumber. On Windows a value "COMn"
    // (any case) stands for the system's port \\.\COMn and is shown as COMn.
    // An empty value or a number outside 1..MAX_NUMBER is ignored.
    void SetFixed(int iNumber, const std::string& strValue);
    // No port left to try.
    void Clear() { m_aEntries.clear(); }

    // Takes the machine's list. Returns the log lines of the change, one per
    // port found or gone ("Serial port found: <name> (COM<n>)\n"); empty when
    // nothing changed. A device that a fixed port names is not added again.
    std::string Update(const std::vector<SerialDevice>& aDevices);

    int GetCount() const { return static_cast<int>(m_aEntries.size()); }
    // The entry at iIndex (0 .. GetCount() - 1).
    const PortEntry& Get(int iIndex) const { return m_aEntries[static_cast<size_t>(iIndex)]; }
    // The index of the entry opened by strPath, -1 when there is none.
    int Find(const std::string& strPath) const;
    // "COM1=/dev/ttyUSB0, COM23=..." for the log; "none" when empty.
    std::string Describe() const;

private:
    bool IsNumberTaken(int iNumber) const;
    int FreeNumber(int iWanted) const;

    std::vector<PortEntry> m_aEntries;
};

#endif

/*
 * Builds a fresh list of the machine's serial ports, with one List for Windows and one for POSIX
 * systems. Each reads two sources, the more informative one first, and leaves out of the second
 * what the first already gave: Windows compares COM numbers, POSIX the device a path resolves to.
 * Both then pass the result through BridgesFirst, which orders and cuts it. No state is kept
 * between calls, and a source that cannot be read just adds no entries.
 */
#include "link/CSerialDevices.h"

#include <algorithm>
#include <cctype>

#ifdef _WIN32
#include <windows.h>
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>
#else
#include <climits>
#include <cstdlib>
#include <dirent.h>
#endif

namespace
{
std::string Upper(const std::string& strText)
{
    std::string strUpper = strText;
    // The lambda takes unsigned char because toupper is undefined for negative values, which a
    // plain char above 127 may be.
    std::transform(strUpper.begin(), strUpper.end(), strUpper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return strUpper;
}

// Bridges first; otherwise the order found stays.
void BridgesFirst(std::vector<SerialDevice>* paDevices)
{
    // Partition before the cut, so that a bridge found late is not cut while other devices stay.
    // With 200 others, then a bridge, then 99 more, the bridge moves to the front and the last 44
    // others go.
    std::stable_partition(paDevices->begin(), paDevices->end(), [](const SerialDevice& d) { return d.bBridge; });
    if (paDevices->size() > CSerialDevices::MAX_DEVICES)
        paDevices->resize(CSerialDevices::MAX_DEVICES);
}
}

CSerialDevices::~CSerialDevices() = default;

#ifdef _WIN32

namespace
{
std::string Narrow(const wchar_t* pwcText)
{
    char acText[512];
    // Length -1 converts the terminator too, and it is counted: "COM3" gives 5, hence the minus 1
    // below. Text that does not fit the buffer gives 0 and so an empty string; characters the code
    // page lacks become "?".
    const int iBytes = WideCharToMultiByte(1252, 0, pwcText, -1, acText, sizeof(acText), "?", NULL);
    return iBytes > 1 ? std::string(acText, static_cast<size_t>(iBytes - 1)) : std::string();
}

// n of "COMn", 0 for anything else (a printer port, a name the driver made up).
int ComNumber(const std::string& strName)
{
    // At most three digits get through, so the number stays below 1000 and cannot overflow; the
    // range test at the end then drops COM0 and anything above COM256.
    if (strName.size() < 4 || strName.size() > 6 || Upper(strName.substr(0, 3)) != "COM")
        return 0;
    int iNumber = 0;
    for (size_t i = 3; i < strName.size(); ++i)
    {
        if (!std::isdigit(static_cast<unsigned char>(strName[i])))
            return 0;
        iNumber = iNumber * 10 + (strName[i] - '0');
    }
    return iNumber >= 1 && iNumber <= 256 ? iNumber : 0;
}

// The first entry for a number wins. List reads the Ports class before the device map, so the
// driver's name and the bridge flag are not replaced by the map's bare "COMn".
void Add(std::vector<SerialDevice>* paDevices, int iNumber, const std::string& strName, bool bBridge)
{
    for (const SerialDevice& device : *paDevices)
    {
        if (device.iComNumber == iNumber)
            return;
    }
    SerialDevice device;
    device.strPath = "\\\\.\\COM" + std::to_string(iNumber);
    device.strName = strName;
    device.iComNumber = iNumber;
    device.bBridge = bBridge;
    paDevices->push_back(device);
}

// The device list of the Ports class: the driver's name for the device
// ("Silicon Labs CP210x USB to UART Bridge (COM23)"), its USB id and its port.
void ListPortsClass(std::vector<SerialDevice>* paDevices)
{
    // DIGCF_PRESENT limits the list to devices that are attached now; without it, unplugged ones
    // would be listed too.
    HDEVINFO hList = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, NULL, NULL, DIGCF_PRESENT);
    if (hList == INVALID_HANDLE_VALUE)
        return;
    SP_DEVINFO_DATA info;
    // The size must be set before the first SetupDiEnumDeviceInfo, which fails without it.
    info.cbSize = sizeof(info);
    for (DWORD dwIndex = 0; dwIndex < CSerialDevices::MAX_DEVICES && SetupDiEnumDeviceInfo(hList, dwIndex, &info);
         ++dwIndex)
    {
        wchar_t awcPort[32] = {0};
        HKEY hKey = SetupDiOpenDevRegKey(hList, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (hKey == INVALID_HANDLE_VALUE)
            continue;
        DWORD dwType = 0;
        // One character less than the buffer, which starts zeroed: a registry string stored
        // without its terminator still ends inside the array. A longer value makes the query fail,
        // and the device is skipped.
        DWORD dwSize = sizeof(awcPort) - sizeof(wchar_t);
        const LONG lResult = RegQueryValueExW(hKey, L"PortName", NULL, &dwType, reinterpret_cast<BYTE*>(awcPort), &dwSize);
        RegCloseKey(hKey);
        if (lResult != ERROR_SUCCESS || dwType != REG_SZ)
            continue;
        const std::string strPort = Narrow(awcPort);
        const int iNumber = ComNumber(strPort);
        if (iNumber == 0)
            continue;
        wchar_t awcName[256] = {0};
        std::string strName = strPort;
        if (SetupDiGetDeviceRegistryPropertyW(hList, &info, SPDRP_FRIENDLYNAME, NULL, reinterpret_cast<BYTE*>(awcName),
                                              sizeof(awcName) - sizeof(wchar_t), NULL) &&
            awcName[0] != 0)
            strName = Narrow(awcName);
        // A driver name without the port gets it added: "USB Serial" on COM5 becomes "USB Serial
        // (COM5)".
        if (strName.find(strPort) == std::string::npos)
            strName += " (" + strPort + ")";
        // The USB id: in the device's instance id ("USB\VID_10C4&PID_EA60\...")
        // and among its hardware ids (a list of strings).
        const std::string BRIDGE_ID = "VID_10C4&PID_EA60";
        bool bBridge = false;
        wchar_t awcInstance[512] = {0};
        if (SetupDiGetDeviceInstanceIdW(hList, &info, awcInstance, 511, NULL))
            bBridge = Upper(Narrow(awcInstance)).find(BRIDGE_ID) != std::string::npos;
        wchar_t awcIds[1024] = {0};
        // Asked only when the instance id did not show the bridge. Two characters are held back so
        // that the zeroed buffer still ends in the double zero that closes a list of strings.
        if (!bBridge && SetupDiGetDeviceRegistryPropertyW(hList, &info, SPDRP_HARDWAREID, NULL,
                                                          reinterpret_cast<BYTE*>(awcIds),
                                                          sizeof(awcIds) - 2 * sizeof(wchar_t), NULL))
        {
            // Each step skips one string and its terminator; the empty string after the last one
            // ends the loop.
            for (const wchar_t* pwc = awcIds; *pwc != 0 && pwc < awcIds + 1022; pwc += wcslen(pwc) + 1)
                bBridge = bBridge || Upper(Narrow(pwc)).find(BRIDGE_ID) != std::string::npos;
        }
        Add(paDevices, iNumber, strName, bBridge);
    }
    SetupDiDestroyDeviceInfoList(hList);
}

// The serial device map, where every serial driver enters its ports (virtual
// ones that are in no device list included).
void ListDeviceMap(std::vector<SerialDevice>* paDevices)
{
    HKEY hKey;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return;
    for (DWORD dwIndex = 0; dwIndex < CSerialDevices::MAX_DEVICES; ++dwIndex)
    {
        wchar_t awcValue[256];
        // Both sizes are set again in each round, because RegEnumValueW overwrites them with the
        // lengths of the value it read.
        DWORD dwValueLength = sizeof(awcValue) / sizeof(awcValue[0]);
        wchar_t awcData[32] = {0};
        DWORD dwDataSize = sizeof(awcData) - sizeof(wchar_t);
        DWORD dwType = 0;
        const LONG lResult = RegEnumValueW(hKey, dwIndex, awcValue, &dwValueLength, NULL, &dwType,
                                           reinterpret_cast<BYTE*>(awcData), &dwDataSize);
        if (lResult == ERROR_NO_MORE_ITEMS)
            break;
        // An entry that is too long or not a string is passed over, not taken as the end; the loop
        // limit still bounds the rounds.
        if (lResult != ERROR_SUCCESS || dwType != REG_SZ)
            continue;
        const std::string strPort = Narrow(awcData);
        const int iNumber = ComNumber(strPort);
        // The port is in the value's data, not in its name. The map tells nothing of the USB id,
        // hence false.
        if (iNumber != 0)
            Add(paDevices, iNumber, strPort, false);
    }
    RegCloseKey(hKey);
}
}

std::vector<SerialDevice> CSerialDevices::List(const std::string& strDevRoot)
{
    (void)strDevRoot;
    std::vector<SerialDevice> aDevices;
    ListPortsClass(&aDevices);
    ListDeviceMap(&aDevices);
    // Sorted as numbers, so COM3 comes before COM10. BridgesFirst is stable and keeps this order
    // within the bridges and within the rest.
    std::stable_sort(aDevices.begin(), aDevices.end(),
                     [](const SerialDevice& a, const SerialDevice& b) { return a.iComNumber < b.iComNumber; });
    BridgesFirst(&aDevices);
    return aDevices;
}

#else

namespace
{
// Names in a folder that start with strPrefix, sorted so that ttyUSB2 comes
// before ttyUSB10.
std::vector<std::string> NamesIn(const std::string& strFolder, const std::string& strPrefix)
{
    std::vector<std::string> astrNames;
    // A folder that is missing or cannot be opened gives an empty list, not an error.
    DIR* pDir = opendir(strFolder.c_str());
    if (!pDir)
        return astrNames;
    while (const struct dirent* pEntry = readdir(pDir))
    {
        const std::string strName = pEntry->d_name;
        if (strName.compare(0, strPrefix.size(), strPrefix) == 0 && strName != "." && strName != ".." &&
            astrNames.size() < CSerialDevices::MAX_DEVICES)
            astrNames.push_back(strName);
    }
    closedir(pDir);
    std::sort(astrNames.begin(), astrNames.end(), [](const std::string& a, const std::string& b) {
        // The shorter name goes first, and names of equal length compare as text: "ttyUSB2" has 7
        // characters and "ttyUSB10" has 8, where plain text order would put "ttyUSB10" first.
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return astrNames;
}

// Where a link leads; empty for a link that leads nowhere (a device that has
// just gone).
std::string RealPath(const std::string& strPath)
{
    char acReal[PATH_MAX];
    return realpath(strPath.c_str(), acReal) ? std::string(acReal) : std::string();
}
}

std::vector<SerialDevice> CSerialDevices::List(const std::string& strDevRoot)
{
    std::vector<SerialDevice> aDevices;
    std::vector<std::string> astrTargets;
    const std::string strById = strDevRoot + "/serial/by-id";
    // This pass must come first, as it fills astrTargets for the tty pass. If a by-id link leads
    // to /dev/ttyUSB0, the plain ttyUSB0 is skipped below.
    for (const std::string& strName : NamesIn(strById, ""))
    {
        const std::string strPath = strById + "/" + strName;
        const std::string strTarget = RealPath(strPath);
        if (strTarget.empty())
            continue;
        astrTargets.push_back(strTarget);
        // The link's own path is stored, not its target, so the entry keeps its path when the
        // device comes back under another tty number.
        aDevices.push_back({strPath, strName, 0, Upper(strName).find("CP210") != std::string::npos});
    }
    for (const char* pPrefix : {"ttyUSB", "ttyACM"})
    {
        for (const std::string& strName : NamesIn(strDevRoot, pPrefix))
        {
            const std::string strPath = strDevRoot + "/" + strName;
            const std::string strTarget = RealPath(strPath);
            // A device already reached through its stable name is not listed twice.
            if (strTarget.empty() || std::find(astrTargets.begin(), astrTargets.end(), strTarget) != astrTargets.end())
                continue;
            // A plain tty name does not tell the chip, so the device is not marked as a bridge and
            // stays behind those that are.
            aDevices.push_back({strPath, strName, 0, false});
        }
    }
    BridgesFirst(&aDevices);
    return aDevices;
}

#endif

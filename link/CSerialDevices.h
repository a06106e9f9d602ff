#ifndef VANTORIX_LINK_CSERIALDEVICES_H
#define VANTORIX_LINK_CSERIALDEVICES_H

#include <string>
#include <vector>

// One serial device of the machine as the system lists it.
struct SerialDevice
{
    std::string strPath;  // what the port is opened by: "/dev/serial/by-id/...", "\\.\COM23"
    std::string strName;  // for the log: the by-id name, or the system's device name with its COM port
    int iComNumber;       // Windows: the n of COMn; 0 on POSIX systems
    bool bBridge;         // a CP210x USB to UART bridge, the Beamlink/USB cable's
};

// The machine's serial devices, read afresh at each call: the cable may be
// plugged in after the tool started, and may come back under another name.
class CSerialDevices
{
public:
    static constexpr size_t MAX_DEVICES = 256;  // more is not a PC's serial ports

    virtual ~CSerialDevices();

    // CP210x bridges first, then the others.
    // POSIX: /dev/serial/by-id/* under strDevRoot (normally "/dev"), then the
    // ttyUSB* and ttyACM* that no by-id entry leads to.
    // Windows (strDevRoot ignored): every COM port of the system's device list
    // (USB id 10C4:EA60 tells the bridge) and of the serial device map.
    static std::vector<SerialDevice> List(const std::string& strDevRoot);
};

#endif

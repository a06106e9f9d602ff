#ifndef VANTORIX_LINK_COMPORT_H
#define VANTORIX_LINK_COMPORT_H

// The serial port primitives: open, read, write and close a COM port by its
// index 0..15 (COM1..COM16). The only place that touches the serial driver.
// The open prints its failures, one line each, to standard output.
#include <string>

const int COMPORT_COUNT = 16;       // port indices 0..15
const int COMPORT_MAX_READ = 4096;  // a read never returns more

// Device path of port iIndex (POSIX): the app fills it from the settings
// ("[Serial] Port<i+1>"). Empty, the default, is a port that does not exist.
// On Windows the fixed "\\.\COMn" names are used and this table is ignored.
void SetComPortPath(int iIndex, const std::string& strPath);

// Opens port iPort raw 8N1 at iBaudRate with reads that return at once.
// Returns 0 on success, 1 on any failure (nothing of that index left open).
// A failure to open or set up a port is printed with the device path and the
// system's reason, once for as long as the same failure repeats.
int OpenComPort(int iPort, int iBaudRate);

// Why the last open of port iPort failed ("<path>: <reason>"), for the
// operator; empty after a good open, and for a port that has no device (no
// path, or nothing at the path), which only means "not this one".
const std::string& GetComPortFailure(int iPort);

// Reads what has arrived, at most min(iSize, 4096) bytes; never waits.
// Returns the count placed in pBuffer; 0 when nothing came or the read failed
// (a device that went away reads as 0).
int ReadComPort(int iPort, char* pBuffer, int iSize);

// Writes all iSize bytes before returning. Returns the count written, or -1
// when the write failed (device gone, or it took no data for 2 seconds).
int WriteComPort(int iPort, const char* pBuffer, int iSize);

// Closes the port of that index; a port that is not open is left alone.
void CloseComPort(int iPort);

#endif

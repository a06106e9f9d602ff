/*
 * Keeps one downloaded firmware file per module in memory and hands it out whole or line by line.
 * A download goes through Announce, then Keep when it arrived or Clear when it failed; only Keep
 * sets the held flag that Holds, GetImage and ReadImageLine check. The line reader has a single
 * position shared by the modules, and storing a new file does not rewind it, so SelectImageFile
 * must come before reading.
 */
#include "server/CHeldFirmware.h"

#include <cstring>

CHeldFirmware::CHeldFirmware() : m_abHeld{false, false, false}, m_iReadPos(0), m_iReadModule(NO_MODULE)
{
}

bool CHeldFirmware::Holds(int iModule, const std::string& strFile, short sVersion) const
{
    return IsModule(iModule) && !strFile.empty() && m_abHeld[iModule] &&
           m_aDownload[iModule].m_sLoadedVersion == sVersion && m_aDownload[iModule].m_strLoadedFile == strFile;
}

void CHeldFirmware::Announce(int iModule, const std::string& strFile, short sVersion, long long llSize)
{
    if (!IsModule(iModule))
        return;
    FirmwareDownload& download = m_aDownload[iModule];
    download.m_iLoadedSize = static_cast<int>(llSize);
    download.m_sLoadedVersion = sVersion;
    download.m_strLoadedFile = strFile;
    m_aImage[iModule].clear();
    // From here until Keep, Holds answers false although the new name and version already match.
    m_abHeld[iModule] = false;
}

void CHeldFirmware::Keep(int iModule, const std::string& strData)
{
    if (!IsModule(iModule))
        return;
    m_aImage[iModule].assign(strData.begin(), strData.end());
    m_abHeld[iModule] = true;
}

void CHeldFirmware::Clear(int iModule)
{
    if (!IsModule(iModule))
        return;
    m_aDownload[iModule] = FirmwareDownload();
    m_aImage[iModule].clear();
    // clear() alone may leave the buffer allocated; this asks for its memory back.
    m_aImage[iModule].shrink_to_fit();
    m_abHeld[iModule] = false;
}

const FirmwareDownload& CHeldFirmware::GetDownload(int iModule) const
{
    // A static object, because the returned reference must outlive the call.
    static const FirmwareDownload s_none;
    return IsModule(iModule) ? m_aDownload[iModule] : s_none;
}

const unsigned char* CHeldFirmware::GetImage(int iModule) const
{
    if (!IsModule(iModule) || !m_abHeld[iModule])
        return nullptr;
    // The pointer is good only until the next Announce, Keep or Clear of this module.
    return m_aImage[iModule].data();
}

void CHeldFirmware::SelectImageFile(int iModule)
{
    m_iReadModule = IsModule(iModule) ? iModule : NO_MODULE;
    m_iReadPos = 0;
}

std::string CHeldFirmware::ReadImageLine()
{
    if (!IsModule(m_iReadModule) || !m_abHeld[m_iReadModule])
        return std::string();
    const std::vector<unsigned char>& aImage = m_aImage[m_iReadModule];
    const int iSize = static_cast<int>(aImage.size());
    if (iSize <= 0 || m_iReadPos < 0 || m_iReadPos >= iSize)
        return std::string();
    const unsigned char* pStart = aImage.data() + m_iReadPos;
    const size_t uLeft = static_cast<size_t>(iSize - m_iReadPos);
    const void* pLineFeed = std::memchr(pStart, '\n', uLeft);
    const size_t uLength = pLineFeed ? static_cast<size_t>(static_cast<const unsigned char*>(pLineFeed) - pStart) : uLeft;
    // For "AB\r\nC" the first call returns "AB\r" and moves from 0 to 4, past the line feed; the
    // second returns "C" and stops at 5, the size.
    m_iReadPos += static_cast<int>(uLength) + (pLineFeed ? 1 : 0);
    return std::string(reinterpret_cast<const char*>(pStart), uLength);
}

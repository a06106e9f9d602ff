#include "workflow/CHelpTexts.h"

#include <algorithm>

#ifndef _WIN32
#include <climits>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
const char* const PACKAGE_GUIDE = "/usr/share/doc/vantorix-reflash/README.md";
const char* const PACKAGE_SAMPLE = "/usr/share/vantorix-reflash/settings.ini.example";
const char* const LINUX_SETTINGS = "~/.config/vantorix-reflash/settings.ini";
const char* const WINDOWS_SETTINGS = "%APPDATA%\\vantorix-reflash\\settings.ini";
const char* const RESTART_POINT =
    "> The tool reads the settings file only when it starts: Exit, mend the file, then start the tool again.\n";
// Words to show the operator, not a path that can be opened.
const char* const WINDOWS_GUIDE = "README.txt beside vantorix-reflash.exe";

// The Windows texts are the ones the operators know, word for word
// (Windows-1252 curly quotes included). Each point is one line, which the Help
// page wraps at its width; a command or a path stands on a line of its own.
std::string WindowsConnectHelp(const std::string& strDriverUrl)
{
    return "> Ensure virtual COM-port software has been installed (download drivers from " + strDriverUrl +
           ", following the link to \x93"
           "Download VCP\x94 for Windows XP/Server 2003/Vista/7/8. Open the downloaded zip file and run "
           "CP210xVCPInstaller_x64.exe on a 64-bit machine or CP210xVCPInstaller_x86.exe on a 32-bit machine, "
           "accept the license agreement, click \x93"
           "Next >\x94 and \x93"
           "Finish\x94)\n"
           "> Ensure the VANTORIX is connected to the PC via the Beamlink/USB cable\n"
           "> Ensure the VANTORIX is switched on (not in PC link page, e.g., the 'declaration' page)\n"
           "> Look for red flashes from the end of the Beamlink/USB cable at approximately 15 second intervals\n"
           "    . If no flashes are seen, reboot the PC and try again (this indicates a driver problem)\n"
           "    . Check in My Computer/Properties/Hardware/Device Manager/Ports (COM & LPT) [Windows XP] or "
           "Computer/Properties/Device Manager/Ports (COM & LPT) [Windows 7], whether you have \x91Silicon Labs "
           "CP210x USB to UART Bridge (COMn) as en entry. If not, try re-installing the virtual COM-port drivers.\n"
           "    . If after a reboot and re-installing drivers no red flashes are seen, replace the Beamlink/USB "
           "cable\n"
           "> If red flashes are seen but you still see a \x93"
           "Connecting...\x94 state (and this Help text), there could be other software connected to the "
           "VANTORIX (this would 'block' the COM port). This may not be obvious. Using the CONTROL+ALT+DELETE "
           "combination, invoke a Task Manager and look for Marisk software (this application, or anything that "
           "may connect to Marisk products). Kill it with 'End Task' or 'End Process'.\n"
           "> Check that there is no bright light shining on the LSS Module Beamlink port (any direct light can "
           "interfere with the technology).\n"
           "> If all the above is OK, your VANTORIX may not be operating correctly - return to dealer.\n";
}

const char* const WINDOWS_INTERNET_HELP =
    "> Ensure your PC has internet access.\n"
    "> Check that your Windows firewall is not blocking internet access for the application (on first use a "
    "prompt should have been given to unblock automatically). Use the Windows Firewall control panel to check "
    "for an Exception.\n";
}

CHelpTexts::CHelpTexts() = default;

CHelpTexts::~CHelpTexts() = default;

CHelpTexts::Platform CHelpTexts::ThisPlatform()
{
#ifdef _WIN32
    return PLATFORM_WINDOWS;
#else
    return PLATFORM_LINUX;
#endif
}

#ifndef _WIN32
namespace
{
// strPackaged as installed beside this program's share folder (an install
// under another prefix, /usr/local, keeps its files under bin/../share), else
// the package's own place.
std::string InstalledPlace(const std::string& strPackaged)
{
    const std::string strShare = "/usr/share/";
    char acProgram[PATH_MAX];
    const ssize_t iLength = readlink("/proc/self/exe", acProgram, sizeof(acProgram) - 1);
    if (iLength > 0)
    {
        // The prefix: the program's path without "/vantorix-reflash" and "/bin".
        std::string strPrefix(acProgram, static_cast<size_t>(iLength));
        for (int i = 0; i < 2; ++i)
        {
            const size_t uSlash = strPrefix.find_last_of('/');
            strPrefix.erase(uSlash == std::string::npos ? 0 : uSlash);
        }
        const std::string strFile = strPrefix + "/share/" + strPackaged.substr(strShare.size());
        struct stat status;
        if (!strPrefix.empty() && stat(strFile.c_str(), &status) == 0 && S_ISREG(status.st_mode))
            return strFile;
    }
    return strPackaged;
}
}
#endif

std::string CHelpTexts::GuidePlace()
{
#ifdef _WIN32
    return WINDOWS_GUIDE;
#else
    return InstalledPlace(PACKAGE_GUIDE);
#endif
}

std::string CHelpTexts::SamplePlace()
{
#ifdef _WIN32
    return PACKAGE_SAMPLE;
#else
    return InstalledPlace(PACKAGE_SAMPLE);
#endif
}

std::string CHelpTexts::SupportContact(const std::string& strSupportUrl)
{
    // The substitute is a phrase without a full stop and with a line break inside, so the text
    // around it has to allow for both.
    if (strSupportUrl.empty())
        return "your dealer (no support address is set\nin the settings file's [Links] SupportUrl)";
    return strSupportUrl;
}

std::string CHelpTexts::ConnectHelp(Platform ePlatform) const
{
    if (ePlatform == PLATFORM_WINDOWS)
        return WindowsConnectHelp(m_strDriverUrl);
    const std::string strSettings = m_strSettingsPath.empty() ? "the settings file" : m_strSettingsPath;
    const std::string strGuide = m_strGuidePlace.empty() ? GuidePlace() : m_strGuidePlace;
    return "> Ensure the VANTORIX is connected to the PC via the Beamlink/USB cable\n"
           "> Ensure the VANTORIX is switched on (not in PC link page, e.g., the 'declaration' page)\n"
           "> Look for red flashes from the end of the Beamlink/USB cable at approximately 15 second intervals. "
           "If none are seen, plug the cable in again.\n"
           "> Check that Linux lists the cable: in a terminal,\n"
           "      ls -l /dev/serial/by-id\n"
           "    shows an entry with \"CP210x\" in its name (-> ../../ttyUSB0). If there is none, try another USB "
           "socket, then replace the Beamlink/USB cable.\n"
           "> The Log page lists the ports the tool tries (\"Serial ports: COM1=...\"). A red line under the "
           "activity names a port that could not be opened:\n"
           "    . \"Permission denied\": install the tool's package, whose udev rule gives the user logged in at "
           "the PC the cable, and plug the cable in again; or join the dialout group (sudo usermod -aG dialout "
           "$USER), then log out and in again.\n"
           "    . \"Device or resource busy\": another program holds the port (a terminal program, a modem "
           "manager, a second copy of this application). Close it; \"fuser -v /dev/ttyUSB0\" names it.\n"
           "> The [Serial] section of the settings file\n"
           "      " + strSettings + "\n"
           "    may name the ports (Port1=/dev/serial/by-id/...): a wrong entry there hides the cable. Leave the "
           "section out to use the cables found.\n"
           "> Check that there is no bright light shining on the LSS Module Beamlink port (any direct light can "
           "interfere with the technology).\n"
           "> More in " + strGuide + " (Troubleshooting).\n"
           "> If all the above is OK, your VANTORIX may not be operating correctly - return to dealer.\n";
}

std::string CHelpTexts::InternetHelp(Platform ePlatform) const
{
    if (ePlatform == PLATFORM_WINDOWS)
        return WINDOWS_INTERNET_HELP;
    const std::string strSettings = m_strSettingsPath.empty() ? "the settings file" : m_strSettingsPath;
    return "> Ensure your PC has internet access.\n"
           "> Check the server named in the settings file\n"
           "      " + strSettings + "\n"
           "      ([Server] Host, a host name, optionally with :port). The red line under the activity gives the "
           "server's answer.\n"
           "> Check that no firewall (ufw, nftables, or the network's own) blocks the application: it needs the "
           "server's FTP port (21 unless Host names another) and the server's passive data ports.\n";
}

std::string CHelpTexts::SettingsHelp(Platform ePlatform) const
{
    const bool bWindows = ePlatform == PLATFORM_WINDOWS;
    const std::string strGuide = bWindows ? WINDOWS_GUIDE : m_strGuidePlace.empty() ? GuidePlace() : m_strGuidePlace;
    std::string strPath = m_strSettingsPath;
    if (strPath.empty())
        strPath = bWindows ? WINDOWS_SETTINGS : LINUX_SETTINGS;
    std::string strText = "> The settings file needs mending: the red line under the activity says what is wrong with it "
                          "and the fix.\n"
                          "> The settings file is\n"
                          "      " + strPath + "\n";
    if (bWindows)
        strText += "    (type %APPDATA%\\vantorix-reflash into Explorer's address bar; create the folder if it is "
                   "not there). In Notepad's Save dialog choose \"Save as type: All files (*.*)\", or the file is "
                   "saved as settings.ini.txt.\n";
    else
    {
        const size_t uSlash = strPath.find_last_of('/');
        const std::string strFolder = uSlash == std::string::npos ? "." : strPath.substr(0, uSlash);
        strText += "> A new one starts from the sample the package installs; it must be yours alone:\n"
                   "      mkdir -p " + strFolder + "\n"
                   "      cp " + (m_strSamplePlace.empty() ? SamplePlace() : m_strSamplePlace) + " " + strPath + "\n"
                   "      chmod 600 " + strPath + "\n";
    }
    strText += "> The values ([Server] Host, FirmwarePassword, LogUser, LogPassword) come from your dealer: ask your "
               "dealer for them. Keep the file to yourself: it holds passwords.\n";
    strText += RESTART_POINT;
    strText += "> More in " + strGuide + " (The settings file).\n";
    return strText;
}

std::string CHelpTexts::LoginHelp(bool bSettingsProblem) const
{
    const std::string strPath = m_strSettingsPath.empty() ? std::string(ThisPlatform() == PLATFORM_WINDOWS ? WINDOWS_SETTINGS : LINUX_SETTINGS)
                                                          : m_strSettingsPath;
    std::string strText = bSettingsProblem
                              ? "> The passwords of the settings file were not used (the red line under the activity "
                                "says why and the fix), so the server refused the login.\n"
                              : "> The server refused the login: it did not accept the firmware password of the "
                                "settings file ([Server] FirmwarePassword). The red line under the activity gives the "
                                "server's answer.\n";
    strText += "> The settings file is\n"
               "      " + strPath + "\n"
               "> The password comes from your dealer: ask your dealer for it, and write it right after the = with "
               "nothing behind it (no quotes, no blanks).\n";
    strText += RESTART_POINT;
    return strText;
}

namespace
{
// The support contact within a paragraph: on one line.
std::string OneLine(std::string strText)
{
    std::replace(strText.begin(), strText.end(), '\n', ' ');
    return strText;
}
}

std::string CHelpTexts::FileHelp(const std::string& strModule, const std::string& strFile,
                                 const std::string& strProblem, const std::string& strSupportUrl)
{
    return "> The " + strModule + " firmware file " + strFile + " from the server cannot be used: " + strProblem +
           ".\n"
           "> It was not written to the unit, and nothing is being written now.\n"
           "> The file on the server is damaged or is not this part's firmware: tell " +
           OneLine(SupportContact(strSupportUrl)) + " the file's name and its cause.\n";
}

std::string CHelpTexts::WrittenHelp()
{
    return "> The parts offered were written. The tool now reads the unit's versions again: each part written must "
           "report its new version (the Versions tab shows what the unit reports).\n"
           "> Leave the unit connected until its versions have been read.\n";
}

std::string CHelpTexts::ConfirmedHelp()
{
    return "> The update is complete: every part written reports its new version (the Versions tab shows them).\n"
           "> Nothing is being written: the unit may be disconnected. Connect further units, or Exit.\n";
}

std::string CHelpTexts::UpToDateHelp()
{
    return "> The VANTORIX's software is up to date: the server has nothing newer for it.\n"
           "> Nothing is being written: the unit may be disconnected. Connect further units, or Exit.\n";
}

std::string CHelpTexts::NotDoneHelp(const std::string& strSupportUrl)
{
    return "> The update was not done in full: the screen names each part and why.\n"
           "> Nothing is being written: the unit may be disconnected.\n"
           "> Switch the unit off and on and try again, or call " + OneLine(SupportContact(strSupportUrl)) + ".\n";
}

std::string CHelpTexts::RefusedFirmwareHelp(bool bCatalogue, const std::string& strSupportUrl)
{
    return std::string(bCatalogue ? "> The server's firmware catalogue is older than one this PC has already seen, "
                                    "so none of the server's firmware is used (the red line says which).\n"
                                  : "> Firmware from the server is not signed with the maker's key in the settings "
                                    "file ([Firmware] PublicKey), so it is not used (the red line names the file).\n") +
           "> Nothing is being written now. Trying again does not mend this: give the red line's words to " +
           OneLine(SupportContact(strSupportUrl)) +
           (bCatalogue ? "" : "; the dealer also gives the maker's current key") + ".\n";
}

std::string CHelpTexts::SilentHelp(const std::string& strModule)
{
    return "> The unit stopped answering while the " + strModule +
           " was written: the Beamlink/USB cable may be out, or the unit switched off.\n"
           "> Plug the cable in again and switch the VANTORIX on: the update continues where it stopped.\n"
           "> Check that there is no bright light shining on the LSS Module Beamlink port (any direct light can "
           "interfere with the technology).\n";
}

#ifndef VANTORIX_WORKFLOW_CHELPTEXTS_H
#define VANTORIX_WORKFLOW_CHELPTEXTS_H

#include <string>

// The Help page's texts that depend on the machine the tool runs on: what to
// check while the unit is not found, and while the server cannot be reached.
// On Windows they are the driver, Device Manager, Task Manager and firewall
// steps the operators know; on Linux they name what holds there (the cable
// under /dev/serial/by-id, the udev rule or the dialout group, the settings
// file, another program on the port, the firewall). The controller asks for
// the running platform's text with one call.
class CHelpTexts
{
public:
    enum Platform
    {
        PLATFORM_WINDOWS,
        PLATFORM_LINUX
    };

    CHelpTexts();
    virtual ~CHelpTexts();

    // The platform this program was built for.
    static Platform ThisPlatform();
    // Where the operator's guide is: on Linux the installed README (found
    // beside the program's share folder, else the package's place), on
    // Windows the README.txt beside the program.
    static std::string GuidePlace();

    // Whom the operator is told to call: the support address of the
    // settings, or, with none set, the dealer (no address is made up).
    static std::string SupportContact(const std::string& strSupportUrl);

    // The driver download page named in the Windows connect help.
    void SetDriverUrl(const std::string& strUrl) { m_strDriverUrl = strUrl; }
    // The settings file the tool reads, named in the Linux texts.
    void SetSettingsPath(const std::string& strPath) { m_strSettingsPath = strPath; }
    void SetGuidePlace(const std::string& strPlace) { m_strGuidePlace = strPlace; }

    // This platform's texts.
    std::string ConnectHelp() const { return ConnectHelp(ThisPlatform()); }
    std::string InternetHelp() const { return InternetHelp(ThisPlatform()); }
    // Either platform's, for the tests and for a look at the other side.
    std::string ConnectHelp(Platform ePlatform) const;
    std::string InternetHelp(Platform ePlatform) const;

private:
    std::string m_strDriverUrl;
    std::string m_strSettingsPath;
    std::string m_strGuidePlace;
};

#endif

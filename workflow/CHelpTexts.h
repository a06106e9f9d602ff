#ifndef VANTORIX_WORKFLOW_CHELPTEXTS_H
#define VANTORIX_WORKFLOW_CHELPTEXTS_H

#include <string>

// The Help page's texts that depend on the machine the tool runs on or on
// what the situation names: what to check while the unit is not found, and
// while the server cannot be reached. On Windows they are the driver, Device
// Manager, Task Manager and firewall steps the operators know; on Linux they
// name what holds there (the cable under /dev/serial/by-id, the udev rule or
// the dialout group, the settings file, another program on the port, the
// firewall). The controller asks for the running platform's text with one
// call. Then the texts of the situations in which the cause is no network
// matter (the settings file, the password, a firmware file) and of the ends
// of an update (written, up to date, not done), none of which tells the
// operator not to disconnect once nothing is being written. Each point is one
// line, which the Help page wraps.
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

    // The sample settings file the package installs (Linux; beside the
    // program's share folder when installed elsewhere).
    static std::string SamplePlace();

    // Whom the operator is told to call: the support address of the
    // settings, or, with none set, the dealer (no address is made up).
    static std::string SupportContact(const std::string& strSupportUrl);

    // The driver download page named in the Windows connect help.
    void SetDriverUrl(const std::string& strUrl) { m_strDriverUrl = strUrl; }
    // The settings file the tool reads, named in the Linux texts.
    void SetSettingsPath(const std::string& strPath) { m_strSettingsPath = strPath; }
    void SetGuidePlace(const std::string& strPlace) { m_strGuidePlace = strPlace; }
    void SetSamplePlace(const std::string& strPlace) { m_strSamplePlace = strPlace; }

    // This platform's texts.
    std::string ConnectHelp() const { return ConnectHelp(ThisPlatform()); }
    std::string InternetHelp() const { return InternetHelp(ThisPlatform()); }
    // Either platform's, for the tests and for a look at the other side.
    std::string ConnectHelp(Platform ePlatform) const;
    std::string InternetHelp(Platform ePlatform) const;

    // The settings file is missing, or its server or passwords cannot be
    // used: where it is, the sample, that the values come from the dealer and
    // that the tool reads the file only when it starts.
    std::string SettingsHelp() const { return SettingsHelp(ThisPlatform()); }
    std::string SettingsHelp(Platform ePlatform) const;
    // The server refused the login; bSettingsProblem: the settings' passwords
    // were not used (the red line says why).
    std::string LoginHelp(bool bSettingsProblem) const;
    // A firmware file from the server that cannot be written, with its cause.
    static std::string FileHelp(const std::string& strModule, const std::string& strFile,
                                const std::string& strProblem, const std::string& strSupportUrl);
    // Every part offered written; its versions are still to be read back.
    static std::string WrittenHelp();
    // Every part written reports its new version: the update is complete.
    static std::string ConfirmedHelp();
    // Nothing to write, nothing being written.
    static std::string UpToDateHelp();
    // An update not done in full (the instruction names the parts).
    static std::string NotDoneHelp(const std::string& strSupportUrl);
    // The unit fell silent while strModule was written.
    static std::string SilentHelp(const std::string& strModule);
    // Firmware or its catalogue refused for its signature (bCatalogue: an
    // older catalogue than one seen before): no network matter, and trying
    // again does not mend it.
    static std::string RefusedFirmwareHelp(bool bCatalogue, const std::string& strSupportUrl);

private:
    std::string m_strDriverUrl;
    std::string m_strSettingsPath;
    std::string m_strGuidePlace;
    std::string m_strSamplePlace;
};

#endif

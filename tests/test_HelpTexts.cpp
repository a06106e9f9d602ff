// The Help page's texts for the machine the tool runs on: the Windows texts
// stay exactly those the operators know, the Linux texts name what holds on
// Linux and none of the Windows steps.
#include "server/CCatalogue.h"
#include "workflow/CHelpTexts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>

namespace
{
const char* const DRIVER_URL = "https://drivers.example/vcp";
const char* const SETTINGS = "/home/op/.config/vantorix-reflash/settings.ini";
// This value is not free to change: besides being handed to SetGuidePlace() and looked for in the
// Linux text, it must equal the place CHelpTexts::GuidePlace() finds by itself in the last-but-one
// test.
const char* const GUIDE = "/usr/share/doc/vantorix-reflash/README.md";

// Each call gives a fresh object with all three values set, so no expectation depends on an
// earlier one. The tests of the built-in fallbacks make their own CHelpTexts instead.
CHelpTexts Texts()
{
    CHelpTexts texts;
    texts.SetDriverUrl(DRIVER_URL);
    texts.SetSettingsPath(SETTINGS);
    texts.SetGuidePlace(GUIDE);
    return texts;
}

std::vector<std::string> Words(const std::string& strText)
{
    std::istringstream stream(strText);
    std::vector<std::string> astrWords;
    std::string strWord;
    while (stream >> strWord)
        astrWords.push_back(strWord);
    return astrWords;
}

// The Help page wraps its text itself: a line end only ends a point ("> "),
// a sub-point ("    . "), or stands around a command or a path shown on a
// line of its own (indented by six). The lines that break a paragraph.
std::vector<std::string> BreaksInsideParagraphs(const std::string& strText)
{
    std::istringstream stream(strText);
    std::vector<std::string> astrBad;
    std::string strLine;
    bool bFirst = true;
    bool bAfterShown = false;
    while (std::getline(stream, strLine))
    {
        const bool bShown = strLine.compare(0, 6, "      ") == 0;
        const bool bPoint = strLine.compare(0, 2, "> ") == 0 || strLine.compare(0, 6, "    . ") == 0;
        if (!bFirst && !bPoint && !bShown && !bAfterShown)
            astrBad.push_back(strLine);
        bFirst = false;
        bAfterShown = bShown;
    }
    return astrBad;
}
}

// The operators' texts as they have known them, hard line breaks and all: the
// Help page now shows the same words, one line per point, wrapped by the page.
TEST(HelpTexts, WindowsTextsAreTheOperatorsOwnWordForWordOneLinePerPoint)
{
    // Windows-1252: 0x93/0x94 the curly double quotes, 0x91 the opening single one.
    const std::string strConnect =
        std::string("> Ensure virtual COM-port software has been installed\n   (download drivers from\n    ") +
        DRIVER_URL +
        ",\n    following the link to \x93"
        "Download VCP\x94 for Windows XP/Server 2003/Vista/7/8. Open\n    the downloaded zip file and run "
        "CP210xVCPInstaller_x64.exe on a 64-bit machine\n    or CP210xVCPInstaller_x86.exe on a 32-bit machine, "
        "accept the license\n    agreement, click \x93"
        "Next >\x94 and \x93"
        "Finish\x94)\n> Ensure the VANTORIX is connected to the PC via the Beamlink/USB cable\n> Ensure the "
        "VANTORIX is switched on (not in PC link page, e.g., the 'declaration'\n    page)\n> Look for red flashes "
        "from the end of the Beamlink/USB cable at approximately\n    15 second intervals\n    . If no flashes are "
        "seen, reboot the PC and try again (this indicates a driver\n       problem)\n    . Check in My "
        "Computer/Properties/Hardware/Device Manager/Ports (COM & LPT)\n       [Windows XP] or "
        "Computer/Properties/Device Manager/Ports (COM & LPT)\n       [Windows 7], whether you have \x91"
        "Silicon Labs CP210x USB to UART Bridge\n       (COMn) as en entry. If not, try re-installing the "
        "virtual COM-port drivers.\n    . If after a reboot and re-installing drivers no red flashes are seen, "
        "replace\n       the Beamlink/USB cable\n> If red flashes are seen but you still see a \x93"
        "Connecting...\x94 state (and this Help\n    text), there could be other software connected to the "
        "VANTORIX\n    (this would 'block' the COM port). This may not be obvious.\n    Using the "
        "CONTROL+ALT+DELETE combination, invoke a Task Manager and look\n    for Marisk software (this "
        "application, or anything that may connect to\n    Marisk products). Kill it with 'End Task' or 'End "
        "Process'.\n> Check that there is no bright light shining on the LSS Module Beamlink port\n    (any direct "
        "light can interfere with the technology).\n> If all the above is OK, your VANTORIX may not be "
        "operating correctly - return\n    to dealer.\n";
    const std::string strInternet =
        "> Ensure your PC has internet access.\n> Check that your Windows firewall is not blocking internet access "
        "for\n      the application (on first use a prompt should have been given to\n      unblock "
        "automatically). Use the Windows Firewall control panel to check\n      for an Exception.\n";
    const std::string strNewConnect = Texts().ConnectHelp(CHelpTexts::PLATFORM_WINDOWS);
    const std::string strNewInternet = Texts().InternetHelp(CHelpTexts::PLATFORM_WINDOWS);
    EXPECT_EQ(Words(strNewConnect), Words(strConnect));
    EXPECT_EQ(Words(strNewInternet), Words(strInternet));
    for (const std::string* pText : {&strNewConnect, &strNewInternet})
    {
        EXPECT_EQ(BreaksInsideParagraphs(*pText), std::vector<std::string>()) << *pText;
        EXPECT_EQ('\n', pText->back());
    }
    // Points and sub-points as they were: 7 points, 3 sub-points in the connect help.
    EXPECT_EQ(10, std::count(strNewConnect.begin(), strNewConnect.end(), '\n'));
    EXPECT_EQ(2, std::count(strNewInternet.begin(), strNewInternet.end(), '\n'));
}

TEST(HelpTexts, LinuxTextsNameWhatHoldsOnLinuxAndNoWindowsStep)
{
    const std::string strConnect = Texts().ConnectHelp(CHelpTexts::PLATFORM_LINUX);
    const std::string strInternet = Texts().InternetHelp(CHelpTexts::PLATFORM_LINUX);
    const struct
    {
        const std::string* pText;
        const char* pMust;
    } MUST[] = {
        {&strConnect, "/dev/serial/by-id"}, {&strConnect, "udev rule"}, {&strConnect, "dialout"},
        {&strConnect, SETTINGS},           {&strConnect, "another program holds the port"},
        {&strConnect, GUIDE},              {&strConnect, "bright light"},
        {&strInternet, SETTINGS},          {&strInternet, "firewall"},
    };
    for (const auto& must : MUST)
        EXPECT_NE(must.pText->find(must.pMust), std::string::npos) << "missing: " << must.pMust;

    const char* const WINDOWS_ONLY[] = {"Device Manager", "Task Manager", "CP210xVCPInstaller", "CONTROL+ALT+DELETE",
                                        "Windows", "Download VCP", "as en entry", "\x91", "\x93", "\x94"};
    for (const std::string* pText : {&strConnect, &strInternet})
    {
        for (const char* pWord : WINDOWS_ONLY)
            EXPECT_EQ(pText->find(pWord), std::string::npos) << "Windows text on Linux: " << pWord;
        // Every quotation is closed; the page wraps the points itself.
        EXPECT_EQ(std::count(pText->begin(), pText->end(), '"') % 2, 0) << *pText;
        EXPECT_EQ(BreaksInsideParagraphs(*pText), std::vector<std::string>()) << *pText;
    }
    // The running platform's text is Linux's here.
    EXPECT_EQ(Texts().ConnectHelp(), strConnect);
    EXPECT_EQ(Texts().InternetHelp(), strInternet);
}

TEST(HelpTexts, GuideIsThePackagesPlaceWhenNotInstalledBesideTheProgram)
{
    // The test program lives in the build tree, which holds no share/doc folder.
    EXPECT_EQ(CHelpTexts::GuidePlace(), GUIDE);
    // No setter is called on this object. The Linux text must still read as a full sentence: the
    // guide falls back to the package's place, and the missing settings path to the words "the
    // settings file".
    CHelpTexts texts;
    EXPECT_NE(texts.ConnectHelp(CHelpTexts::PLATFORM_LINUX).find(GUIDE), std::string::npos);
    EXPECT_NE(texts.ConnectHelp(CHelpTexts::PLATFORM_LINUX).find("the settings file"), std::string::npos);
}

// The rule is checked in two places that build their texts separately: the contact line of the
// help texts and the message of the catalogue. A given address comes back unchanged.
TEST(HelpTexts, WithoutASupportAddressTheDealerIsNamedAndNoAddressMadeUp)
{
    EXPECT_EQ(CHelpTexts::SupportContact("https://support.example/v"), "https://support.example/v");
    // The line break after "set" belongs to the expected phrase, so code that puts it into a
    // longer text gets two lines.
    const std::string strNone = CHelpTexts::SupportContact("");
    EXPECT_EQ(strNone, "your dealer (no support address is set\nin the settings file's [Links] SupportUrl)");

    // An empty address must lead to the dealer here as well. Looking for "http" also catches
    // "https", so no form of web address can slip into the message.
    CCatalogue catalogue;
    catalogue.SetSupportAddress("");
    const std::string strMessage = catalogue.GetRequiredSoftwareMessage();
    EXPECT_NE(strMessage.find("ask your dealer"), std::string::npos) << strMessage;
    EXPECT_NE(strMessage.find("no support address"), std::string::npos) << strMessage;
    EXPECT_EQ(strMessage.find("http"), std::string::npos) << strMessage;
}

// The situations' own texts: each point on one line, no "do not disconnect"
// once nothing is being written, no network hint where the network is not
// the cause, and the settings file, its sample, the dealer and the restart
// named where the settings are the cause.
TEST(HelpTexts, SituationTextsNameTheirCauseAndNeverANetworkHint)
{
    CHelpTexts texts = Texts();
    texts.SetSamplePlace("/usr/share/vantorix-reflash/settings.ini.example");
    const std::string strLinuxSettings = texts.SettingsHelp(CHelpTexts::PLATFORM_LINUX);
    const std::string strWindowsSettings = texts.SettingsHelp(CHelpTexts::PLATFORM_WINDOWS);
    const std::string strLogin = texts.LoginHelp(false);
    const std::string strLoginSettings = texts.LoginHelp(true);
    const std::string strFile =
        CHelpTexts::FileHelp("Sensor Module", "VX_SB_200.hex", "line 386: checksum wrong", "");
    const std::string strNotDone = CHelpTexts::NotDoneHelp("");
    const struct
    {
        const char* pName;
        std::string strText;
        std::vector<std::string> astrMust;
    } CASES[] = {
        {"settings, Linux", strLinuxSettings,
         {SETTINGS, "cp /usr/share/vantorix-reflash/settings.ini.example " + std::string(SETTINGS),
          "mkdir -p /home/op/.config/vantorix-reflash", "chmod 600 " + std::string(SETTINGS), "ask your dealer",
          "only when it starts", "start the tool again", GUIDE}},
        {"settings, Windows", strWindowsSettings,
         {SETTINGS, "ask your dealer", "only when it starts", "settings.ini.txt", "README.txt"}},
        {"login refused", strLogin, {"FirmwarePassword", SETTINGS, "ask your dealer", "only when it starts"}},
        {"login refused, passwords not used", strLoginSettings,
         {"were not used", SETTINGS, "only when it starts"}},
        {"bad file", strFile,
         {"VX_SB_200.hex", "line 386: checksum wrong", "not written", "your dealer (no support address is set in"}},
        {"written", CHelpTexts::WrittenHelp(), {"versions again", "Leave the unit connected"}},
        {"up to date", CHelpTexts::UpToDateHelp(), {"up to date", "may be disconnected"}},
        {"not done", strNotDone, {"may be disconnected", "Switch the unit off and on", "no support address"}},
        {"silent", CHelpTexts::SilentHelp("LSS Module"), {"while the LSS Module was written", "Plug the cable in"}},
        {"unsigned firmware", CHelpTexts::RefusedFirmwareHelp(false, ""),
         {"not signed", "[Firmware] PublicKey", "does not mend", "no support address"}},
        {"older catalogue", CHelpTexts::RefusedFirmwareHelp(true, "https://support.example/"),
         {"older than one this PC", "does not mend", "https://support.example/"}},
    };
    for (const auto& c : CASES)
    {
        SCOPED_TRACE(c.pName);
        for (const std::string& strMust : c.astrMust)
            EXPECT_NE(c.strText.find(strMust), std::string::npos) << "missing: " << strMust << "\n" << c.strText;
        for (const char* pNever : {"DO NOT DISCONNECT", "internet", "firewall"})
            EXPECT_EQ(c.strText.find(pNever), std::string::npos) << pNever << "\n" << c.strText;
        EXPECT_EQ(BreaksInsideParagraphs(c.strText), std::vector<std::string>()) << c.strText;
        EXPECT_EQ('\n', c.strText.back());
    }
    // The sample is the package's place when the program is not installed
    // beside one (the build tree).
    EXPECT_EQ(CHelpTexts::SamplePlace(), "/usr/share/vantorix-reflash/settings.ini.example");
}

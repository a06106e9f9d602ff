// The Help page in each situation the update reaches, with the real controller,
// the simulated unit and the real FTP server: the text names the cause the
// screen is about (the settings file, the password, the firmware file, the
// silent unit), says whether the unit may be disconnected, and never tells
// the operator not to disconnect once nothing is being written, nor to check
// the network where the network is not at fault.
#include "WorkflowFixture.h"

#include <cstdio>
#include <string>
#include <vector>

namespace
{
const char* const COMPLETE = "Programming complete.";
const char* const CHECKING = "Checking the update";
const char* const UP_TO_DATE = "Your software is up to date.\nIt is safe to disconnect.\nConnect further units, or Exit";
const char* const RECONNECT = "Reconnect the VANTORIX\nand switch it on...";
const char* const SETTINGS = "/x/settings.ini";
const char* const SUPPORT = "https://support.example.com/vantorix";  // the fixture's support page
const char* const NO_HOST = "Settings file /x/settings.ini has no [Server] Host: no firmware server is configured.";
const char* const NOT_PRIVATE = "Settings file /x/settings.ini can be read by other users (group or others): its "
                                "passwords are not used. Fix: chmod 600 /x/settings.ini";

enum class Situation
{
    UNIT_UP_TO_DATE,
    WRITTEN,              // every part written, its versions still to be read
    CONFIRMED,            // ... and read back as written
    OLD_VERSIONS_KEPT,    // ... but the unit reports its old versions
    LOGIN_REFUSED,
    PASSWORDS_NOT_USED,
    NO_HOST,
    NO_HOST_NO_UNIT,
    BAD_FILE,
    UNIT_SILENT,
};

struct HelpCase
{
    const char* pName;
    Situation eSituation;
    std::vector<std::string> astrMust;  // in the Help page
    const char* pDetail;                // the red line begins so; null: not looked at
};
}

class HelpByState : public CWorkflowFixture, public ::testing::WithParamInterface<HelpCase>
{
protected:
    bool InstructionBegins(const char* pText) const { return m_View.GetInstruction().rfind(pText, 0) == 0; }

    // Sets the situation up and steps until it stands.
    bool Reach(Situation eSituation)
    {
        if (eSituation == Situation::NO_HOST_NO_UNIT)
        {
            CreateController("");
            m_pControl->SetSettingsPath(SETTINGS);
            m_pControl->SetSettingsProblem(NO_HOST);
            return StepUntil([&] { return m_View.GetHelp().find(SETTINGS) != std::string::npos; }, 5);
        }
        if (eSituation != Situation::NO_HOST)
            StartAll(eSituation == Situation::UNIT_SILENT ? "--lss-bytes 40960" : "");
        else
        {
            MakeTree("");
            StartUnit();
            CreateController("");
        }
        m_pControl->SetSettingsPath(SETTINGS);
        // Only one part is offered: the Sensor Module, or the LSS Module for
        // the silent unit.
        m_Unit.SetVersion(0, "4.20");
        m_Unit.SetVersion(1, eSituation == Situation::UNIT_SILENT ? "2.00" : "2.10");
        m_Unit.SetVersion(2, "1.00");
        switch (eSituation)
        {
        case Situation::UNIT_UP_TO_DATE:
            m_Unit.SetVersion(2, "1.05");
            return StepUntil([&] { return m_View.GetInstruction() == UP_TO_DATE; }, 400);
        case Situation::WRITTEN:
            return StepUntil([&] { return InstructionBegins(CHECKING); }, 20000);
        case Situation::CONFIRMED:
            // The completion stands through the unit's next version cycle.
            return StepUntil([&] { return InstructionBegins(COMPLETE); }, 20000) &&
                   !StepUntil([&] { return !InstructionBegins(COMPLETE); }, 40);
        case Situation::OLD_VERSIONS_KEPT:
            m_Unit.SetWrittenVersion(2, "");
            return StepUntil([&] { return InstructionBegins(CHECKING); }, 20000) &&
                   StepUntil([&] { return m_pControl->IsHalted(); }, 400);
        case Situation::LOGIN_REFUSED:
            CFtpServerFixture::SetFirmware(m_pControl->GetServer(), &ServerAccount::m_strPassword, "wrong");
            return StepUntil([&] { return m_pControl->IsHalted(); }, 300);
        case Situation::PASSWORDS_NOT_USED:
            CFtpServerFixture::SetFirmware(m_pControl->GetServer(), &ServerAccount::m_strPassword, "");
            m_pControl->SetSettingsProblem(NOT_PRIVATE);
            return StepUntil([&] { return m_pControl->IsHalted(); }, 300);
        case Situation::NO_HOST:
        {
            // The settings are the blocker from the start: the page says so
            // within 5 s, not once the server check has run out.
            m_pControl->SetSettingsProblem(NO_HOST);
            const long long llStartMs = CClock::NowMs();
            if (!StepUntil([&] { return m_View.GetHelp().find(SETTINGS) != std::string::npos; }, 300))
                return false;
            std::printf("settings help after %lld ms\n", CClock::NowMs() - llStartMs);
            EXPECT_LE(CClock::NowMs() - llStartMs, 5000);
            return StepUntil([&] { return m_pControl->IsHalted(); }, 300);
        }
        case Situation::NO_HOST_NO_UNIT:
            break;
        case Situation::BAD_FILE:
            Run("truncate -s 0 '" + m_strFirmwareHome + "/firmware/Release/Latest/SB_1.05.hex'");
            return StepUntil([&] { return m_pControl->IsHalted(); }, 3000);
        case Situation::UNIT_SILENT:
            if (!StepUntil([&] { return m_pControl->GetModuleWritten() == MODULE_LSS; }, 20000))
                return false;
            Step();
            m_Unit.InjectDroppedReplies(10);
            return StepUntil([&] { return m_View.GetInstruction() == RECONNECT; }, 20000);
        }
        return false;
    }
};

TEST_P(HelpByState, NamesItsCauseAndSaysNothingUntrue)
{
    const HelpCase& c = GetParam();
    ASSERT_TRUE(Reach(c.eSituation)) << m_View.GetInstruction() << "\n" << Log();
    const std::string& strHelp = m_View.GetHelp();
    for (const std::string& strMust : c.astrMust)
        EXPECT_NE(strHelp.find(strMust), std::string::npos) << "missing: " << strMust << "\n" << strHelp;
    // Nothing in these situations is the network's fault, and while the
    // unit is silent the cable may already be out.
    for (const char* pNever : {"DO NOT DISCONNECT", "internet", "firewall"})
        EXPECT_EQ(strHelp.find(pNever), std::string::npos) << pNever << "\n" << strHelp;
    if (c.pDetail)
    {
        EXPECT_EQ(m_View.GetDetail().rfind(c.pDetail, 0), 0u) << m_View.GetDetail();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Situations, HelpByState,
    ::testing::Values(
        HelpCase{"UnitUpToDate", Situation::UNIT_UP_TO_DATE, {"up to date", "may be disconnected"}, nullptr},
        HelpCase{"WrittenVersionsStillToBeRead", Situation::WRITTEN,
                 {"reads the unit's versions again", "Leave the unit connected"}, nullptr},
        HelpCase{"WrittenAndConfirmed", Situation::CONFIRMED, {"update is complete", "may be disconnected"}, nullptr},
        HelpCase{"UnitKeepsItsOldVersion", Situation::OLD_VERSIONS_KEPT,
                 {"not done in full", "may be disconnected", "Switch the unit off and on", SUPPORT}, nullptr},
        HelpCase{"LoginRefused", Situation::LOGIN_REFUSED,
                 {"refused the login", "FirmwarePassword", SETTINGS, "ask your dealer", "only when it starts"},
                 "Server: "},
        HelpCase{"PasswordsNotUsed", Situation::PASSWORDS_NOT_USED,
                 {"were not used", SETTINGS, "ask your dealer", "only when it starts"}, NOT_PRIVATE},
        HelpCase{"NoHost", Situation::NO_HOST,
                 {SETTINGS, "settings.ini.example", "ask your dealer", "only when it starts", "start the tool again"},
                 NO_HOST},
        HelpCase{"NoHostAndNoUnit", Situation::NO_HOST_NO_UNIT,
                 {SETTINGS, "settings.ini.example", "ask your dealer", "only when it starts", "Beamlink/USB cable"},
                 nullptr},
        HelpCase{"FileThatCannotBeUsed", Situation::BAD_FILE,
                 {"SB_1.05.hex", "line 1: not a record", "not written", SUPPORT},
                 "SB_1.05.hex: line 1: not a record"},
        HelpCase{"UnitSilentWhileAModuleIsWritten", Situation::UNIT_SILENT,
                 {"while the LSS Module was written", "Plug the cable in again"}, nullptr}),
    [](const ::testing::TestParamInfo<HelpCase>& info) { return std::string(info.param.pName); });

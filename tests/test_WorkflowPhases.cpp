// The workflow's phases where one step of each decides what the unit hears
// next: the offer while the page is awaited, a unit found again in the middle
// of an update, and the bounds and comparisons of the later phases.
#include "WorkflowFixture.h"
#include "workflow/ControlConstants.h"

#include <algorithm>
#include <string>
#include <vector>

namespace
{
const char* const COMPLETE = "Programming complete.\nIt is now safe to disconnect.\nConnect further units, or Exit";

class WorkflowPhases : public CWorkflowFixture
{
protected:
    bool Complete() const { return m_View.GetInstruction() == COMPLETE; }
    CReflashControl::Phase Phase() const { return m_pControl->GetPhase(); }
};
}

// While an offer waits for the reflash page, the unit's version replies are
// still read: each is shown again and restarts the 60 s time-out, so the
// offer lapses only once the unit also stops answering version requests.
TEST_F(WorkflowPhases, OfferWaitingForThePageLapsesOnlyWhenVersionRepliesStop)
{
    StartAll();
    // The Handset is on a page that does not show the reflash page.
    m_Unit.SetPageIgnored(true);
    ASSERT_TRUE(StepUntil([&] { return Phase() == CReflashControl::Phase::OFFERED; }, 400)) << Log();
    const size_t uShown = CountInLog("Serial Number: ");
    const int iRequests = CountCommands("**V") + CountCommands("#VERNOA\n");

    // Three minutes of one-second steps: far past the time-out, which every
    // reply restarts.
    int iLowest = m_pControl->GetCountdown();
    for (int i = 0; i < 180; ++i)
    {
        Step();
        ASSERT_EQ(Phase(), CReflashControl::Phase::OFFERED) << "step " << i << "\n" << Log();
        iLowest = std::min(iLowest, m_pControl->GetCountdown());
    }
    const int iAnswered = CountCommands("**V") + CountCommands("#VERNOA\n") - iRequests;
    EXPECT_GE(iAnswered, 40);
    EXPECT_GE(CountInLog("Serial Number: ") - uShown, size_t(iAnswered - 1)) << Log();
    // A reply every fourth step: the countdown never fell below 55 s.
    EXPECT_GE(iLowest, 55);
    EXPECT_GE(CountCommands("**R"), 180 / 11);

    // The unit stops answering: 60 s after its last reply the offer lapses.
    m_Unit.InjectDroppedReplies(1000);
    int iSteps = 0;
    while (Phase() == CReflashControl::Phase::OFFERED && iSteps < 200)
    {
        Step();
        ++iSteps;
    }
    EXPECT_EQ(Phase(), CReflashControl::Phase::OFFER_LAPSED) << Log();
    EXPECT_GE(iSteps, 57);
    EXPECT_LE(iSteps, 61);
    EXPECT_EQ(m_View.GetActivity().substr(0, 20), "Checking for updates");
}

// A cable pulled while a module is written and plugged back 40 s later: the
// unit found again may have been switched off or changed meanwhile, so it
// hears nothing but the search's pings and the handshake until the LSS Module
// is in reflash mode again (the simulated unit counts a module command before
// that as a violation, checked at the end of every test), then the update
// goes on from the check and ends with every module written.
TEST_F(WorkflowPhases, UnitFoundAgainDuringAModuleHearsOnlyPingsAndTheHandshakeFirst)
{
    StartAll("--lss-bytes 40960");
    m_Unit.SetVersion(0, "4.20");
    m_Unit.SetVersion(2, "1.05");
    ASSERT_TRUE(StepUntil([&] { return m_pControl->GetModuleWritten() == MODULE_LSS; }, 20000)) << Log();
    const int iBefore = CountCommands("**#FB");
    ASSERT_TRUE(StepUntil([&] { return CountCommands("**#FB") >= iBefore + 24; }, 20000)) << Log();
    m_Unit.PullCable();
    const long long llPulled = CClock::NowMs();
    ASSERT_TRUE(StepUntil([&] { return CClock::NowMs() - llPulled >= 40000; }, 400000));
    const size_t uReplugged = m_Unit.GetCommands().size();
    ASSERT_TRUE(m_Unit.PlugCable());

    ASSERT_TRUE(StepUntil([&] { return Complete(); }, 60000)) << Log();
    const std::vector<std::string> astrCommands = m_Unit.GetCommands();
    size_t u = uReplugged;
    for (; u < astrCommands.size() && astrCommands[u] != "**F"; ++u)
        EXPECT_TRUE(astrCommands[u] == "**?" || astrCommands[u] == "#PING\n") << u << ": " << astrCommands[u];
    EXPECT_LT(u, astrCommands.size());
    EXPECT_TRUE(LogHas("*** LSS Module reprogramming failed (lost comms) ***\n")) << Log();
    EXPECT_TRUE(m_Unit.GetMemory(1) == ExpectedMemory("LSS_2.10.hex"));
}

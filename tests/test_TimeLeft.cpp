// The time left shown while modules are written: progress fed block by block
// on the manual clock, every estimate after the first minute held against
// the real rest of the writing.
#include "workflow/CTimeLeft.h"

#include "link/CClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace
{
// One stretch of writing: blocks of so many units, each taking so long, or
// a pause with no progress (a module's reboot, the Handset's boot loader).
struct Stretch
{
    int iBlocks;
    double dUnitsPerBlock;
    long long llMsPerBlock;
};

struct Shown
{
    long long llAtMs;
    int iSeconds;
    std::string strText;
};

int SecondsOf(const std::string& strText)
{
    const int iValue = std::atoi(strText.c_str() + 6);  // after "about "
    return strText.find(" min left") != std::string::npos ? iValue * 60 : iValue;
}

// Runs the stretches at 100 ms steps; returns what was shown, and the end.
std::vector<Shown> Write(const std::vector<Stretch>& aStretches, long long* pllEndMs)
{
    double dTotal = 0.0;
    for (const Stretch& stretch : aStretches)
        dTotal += stretch.iBlocks * stretch.dUnitsPerBlock;
    const long long llStartMs = CClock::NowMs();
    CTimeLeft timeLeft;
    timeLeft.Start(0.0);
    std::vector<Shown> aShown;
    double dDone = 0.0;
    for (const Stretch& stretch : aStretches)
    {
        for (int iBlock = 0; iBlock < std::max(stretch.iBlocks, 1); ++iBlock)
        {
            for (long long llMs = 0; llMs < stretch.llMsPerBlock; llMs += 100)
            {
                CClock::Advance(100);
                if (timeLeft.Update(dDone, dTotal))
                    aShown.push_back({CClock::NowMs() - llStartMs, SecondsOf(timeLeft.GetText()), timeLeft.GetText()});
            }
            dDone += stretch.iBlocks > 0 ? stretch.dUnitsPerBlock : 0.0;
        }
    }
    *pllEndMs = CClock::NowMs() - llStartMs;
    return aShown;
}
}

class TimeLeft : public ::testing::Test
{
protected:
    void SetUp() override { CClock::SetManual(true, 1000); }
    void TearDown() override { CClock::SetManual(false); }
};

TEST_F(TimeLeft, EveryEstimateAfterTheFirstMinuteIsWithinHalfOfTheRealRest)
{
    const struct
    {
        const char* pName;
        std::vector<Stretch> aStretches;
        bool bSteady;  // one rate throughout: the time shown never goes up
    } CASES[] = {
        {"a full Handset at 5.4 s a block", {{128, 1.0, 5400}}, true},
        {"fast small blocks, 1 unit a second", {{600, 1.0, 1000}}, true},
        {"uneven units: a block of 3 units every 2 s", {{200, 3.0, 2000}}, true},
        {"Sensor Module, LSS Module, its 10 s reboot, Handset",
         {{9, 1.0, 5000}, {60, 1.0, 5000}, {0, 0.0, 10000}, {4, 1.0, 6000}, {124, 1.0, 5400}},
         false},
        {"a 30 s pause in the middle", {{60, 1.0, 5000}, {0, 0.0, 30000}, {60, 1.0, 5000}}, false},
    };
    for (const auto& testCase : CASES)
    {
        SCOPED_TRACE(testCase.pName);
        long long llEndMs = 0;
        const std::vector<Shown> aShown = Write(testCase.aStretches, &llEndMs);
        ASSERT_FALSE(aShown.empty());
        EXPECT_LE(aShown.front().llAtMs, 8000) << "the first estimate comes within seconds";
        int iChecked = 0;
        for (size_t i = 0; i < aShown.size(); ++i)
        {
            const Shown& shown = aShown[i];
            // A text stays on screen until the next one: both ends of its time count.
            const long long llUntilMs = i + 1 < aShown.size() ? aShown[i + 1].llAtMs : llEndMs;
            for (long long llAtMs : {shown.llAtMs, llUntilMs})
            {
                if (llAtMs < 60000)
                    continue;
                const double dRealS = double(llEndMs - llAtMs) / 1000.0;
                // The text's own step is ten seconds.
                EXPECT_LE(std::abs(shown.iSeconds - dRealS), std::max(0.5 * dRealS, 10.0))
                    << "\"" << shown.strText << "\" from " << shown.llAtMs / 1000.0 << " s to " << llUntilMs / 1000.0
                    << " s, real rest " << dRealS << " s";
                ++iChecked;
            }
            if (testCase.bSteady && i > 0)
            {
                EXPECT_LE(shown.iSeconds, aShown[i - 1].iSeconds) << "went up to \"" << shown.strText << "\"";
            }
        }
        EXPECT_GE(iChecked, 10);
    }
}

TEST_F(TimeLeft, TheTextAndItsRounding)
{
    // At 1 unit a second with 600 units, two minutes in: exactly 480 s left.
    CTimeLeft timeLeft;
    timeLeft.Start(0.0);
    EXPECT_EQ(timeLeft.GetText(), "");
    for (int i = 1; i <= 1200; ++i)
    {
        CClock::Advance(100);
        timeLeft.Update(i / 10, 600.0);
    }
    EXPECT_EQ(timeLeft.GetText(), "about 8 min left");
    timeLeft.Stop();
    EXPECT_EQ(timeLeft.GetText(), "");
    EXPECT_FALSE(timeLeft.Update(200.0, 600.0)) << "nothing after the writing ends";

    const struct
    {
        double dSeconds;
        const char* pText;
    } TEXTS[] = {
        {0.0, "about 10 s left"},  {4.0, "about 10 s left"},   {31.0, "about 30 s left"}, {36.0, "about 40 s left"},
        {89.0, "about 90 s left"}, {90.0, "about 2 min left"}, {149.0, "about 2 min left"},
        {151.0, "about 3 min left"}, {660.0, "about 11 min left"},
    };
    for (const auto& text : TEXTS)
        EXPECT_EQ(CTimeLeft::Text(text.dSeconds), text.pText) << text.dSeconds;
}

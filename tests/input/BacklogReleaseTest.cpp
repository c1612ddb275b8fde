/*
 * Tests BacklogRelease, which observe feeds one excess reading per block together with a
 * threshold, a time and a window, and which returns how many frames to let go. The parameterised
 * cases expect 0 from every reading but the last and a given amount from the last. Separate tests
 * check windowSeconds and that releasing or reset starts the window again.
 */
#include "input/BacklogRelease.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <vector>

namespace audio_quorvelin
{
namespace
{
/** The fill beyond the target at a block's moment, in device frames. */
struct ExcessReading
{
    // seconds is the block's moment; excess is in frames and may be negative or NaN.
    double seconds, excess;
};

struct ReleaseCase
{
    const char* name;
    std::vector<ExcessReading> readings;
    double released; // what the last reading lets go
};

void PrintTo (const ReleaseCase& c, std::ostream* os) { *os << c.name; }

constexpr double releaseThreshold = 24.0; // 0.5 ms at 48 kHz
// Equal to the floor that windowSeconds applies.
constexpr double releaseWindow = 0.25;

class BacklogReleaseRule : public ::testing::TestWithParam<ReleaseCase>
{};

// Only an excess that has stood beyond the threshold at every block for the whole window is
// let go, as much of it as stood all along; nothing is let go before.
TEST_P (BacklogReleaseRule, LetsGoOfAnExcessThatPersistedAndOfNothingElse)
{
    const auto& c = GetParam();
    BacklogRelease release;
    // All readings but the last must release nothing.
    for (size_t i = 0; i + 1 < c.readings.size(); ++i)
        EXPECT_EQ (release.observe (c.readings[i].excess, releaseThreshold, c.readings[i].seconds, releaseWindow), 0.0)
            << i;
    EXPECT_EQ (release.observe (c.readings.back().excess, releaseThreshold, c.readings.back().seconds, releaseWindow),
        c.released);
}

// Case 0 spans exactly 10.0 to 10.25 and releases the least excess, 4790.7, floored to 4790. Case
// 4 restarts after the dip at 10.2 and spans 10.3 to 10.55, releasing min(900, 880, 890) = 880. In
// case 5, 0.3 s pass yet nothing is released, so the NaN reading ends the run.
INSTANTIATE_TEST_SUITE_P (Readings, BacklogReleaseRule,
    ::testing::Values (ReleaseCase { "a backlog that stood for the releaseWindow: the least of it, in whole frames",
                           { { 10.0, 4800.4 }, { 10.1, 4790.7 }, { 10.2, 4810.0 }, { 10.25, 4795.0 } }, 4790.0 },
        ReleaseCase { "the same, not yet for the whole releaseWindow",
            { { 10.0, 4800.4 }, { 10.1, 4790.7 }, { 10.24, 4795.0 } }, 0.0 },
        ReleaseCase { "a burst the ring needs: the fill falls back below the target in between",
            { { 10.0, 600.0 }, { 10.1, 300.0 }, { 10.15, -20.0 }, { 10.2, 600.0 }, { 10.3, 300.0 }, { 10.4, 600.0 } },
            0.0 },
        ReleaseCase { "an excess within the releaseThreshold is the clock's",
            { { 10.0, 23.0 }, { 10.1, 23.9 }, { 10.2, 23.5 }, { 10.3, 23.0 } }, 0.0 },
        ReleaseCase { "an excess that dips under the releaseThreshold starts again",
            { { 10.0, 900.0 }, { 10.2, 20.0 }, { 10.3, 900.0 }, { 10.5, 880.0 }, { 10.55, 890.0 } }, 880.0 },
        ReleaseCase { "a measurement that is not a number counts as none",
            { { 10.0, 900.0 }, { 10.1, std::numeric_limits<double>::quiet_NaN() }, { 10.3, 900.0 } }, 0.0 }),
    [] (const auto& testCase) { return std::to_string (testCase.index); });

TEST (BacklogRelease, TheWindowCoversThreeDeviceBlocksOrHostRunsAndAQuarterSecondAtLeast)
{
    EXPECT_DOUBLE_EQ (BacklogRelease::windowSeconds (128 / 48000.0, 1024 / 48000.0), 0.25);
    EXPECT_DOUBLE_EQ (BacklogRelease::windowSeconds (4096 / 48000.0, 512 / 48000.0), 3 * 4096 / 48000.0);
    EXPECT_DOUBLE_EQ (BacklogRelease::windowSeconds (256 / 48000.0, 8192 / 48000.0), 3 * 8192 / 48000.0);
}

// The release at 1.25 starts a new window, so 1.3 releases nothing. After reset, 1.5 starts a
// window that 1.75 completes.
TEST (BacklogRelease, AfterLettingGoOrAResetTheWindowStartsAgain)
{
    BacklogRelease release;
    release.observe (500.0, releaseThreshold, 1.0, releaseWindow);
    EXPECT_EQ (release.observe (500.0, releaseThreshold, 1.25, releaseWindow), 500.0);
    EXPECT_EQ (release.observe (500.0, releaseThreshold, 1.3, releaseWindow), 0.0) << "a new releaseWindow began";
    release.reset();
    EXPECT_EQ (release.observe (500.0, releaseThreshold, 1.5, releaseWindow), 0.0);
    EXPECT_EQ (release.observe (500.0, releaseThreshold, 1.75, releaseWindow), 500.0);
}

} // namespace
} // namespace audio_quorvelin

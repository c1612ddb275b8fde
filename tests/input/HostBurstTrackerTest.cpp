#include "input/HostBurstTracker.h"
#include "input/RecurringPeak.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace audio_quorvelin::test
{
namespace
{
constexpr double rate = 48000.0;

struct Call
{
    double seconds; // from the period's start
    int frames;
};

struct BurstCase
{
    const char* name;
    int prepared;
    double period; // seconds
    std::vector<Call> calls; // one period's calls, repeated
    int expectedBurst;
};

void PrintTo (const BurstCase& c, std::ostream* os) { *os << c.name; }

class HostBurstRule : public ::testing::TestWithParam<BurstCase>
{};

TEST_P (HostBurstRule, CountsCallsThatComeBackToBackAsOneRun)
{
    const auto& c = GetParam();
    HostBurstTracker tracker;
    tracker.forgetRuns (c.prepared);
    for (int period = 0; period < 6; ++period)
        for (const auto& call : c.calls)
            tracker.add (period * c.period + call.seconds, call.frames, rate);
    EXPECT_TRUE (tracker.hasLearned());
    EXPECT_EQ (tracker.largest (8192), c.expectedBurst);
}

// 256 frames last 5.33 ms at 48 kHz: a quarter of that, 1.33 ms, separates runs.
INSTANTIATE_TEST_SUITE_P (Patterns, HostBurstRule,
    ::testing::Values (BurstCase { "blocks at their start", 512, 0.01067, { { 0.0, 512 } }, 512 },
        BurstCase { "2 x 256 per period, 50 us apart", 256, 0.01067, { { 0.0, 256 }, { 0.00005, 256 } }, 512 },
        BurstCase { "4 x 256 per period", 256, 0.02133,
            { { 0.0, 256 }, { 0.00003, 256 }, { 0.00006, 256 }, { 0.00009, 256 } }, 1024 },
        BurstCase {
            "the next call just beyond a quarter block", 256, 0.01067, { { 0.0, 256 }, { 0.00134, 256 } }, 256 },
        BurstCase {
            "a short block, then a long one called at its end", 512, 0.02133, { { 0.0, 8 }, { 0.01067, 512 } }, 512 },
        BurstCase { "a long block, then a short one called at once: 520, in quarters of the prepared block", 512,
            0.02133, { { 0.0, 512 }, { 0.0001, 8 } }, 640 }),
    [] (const auto& caseInfo) { return std::to_string (caseInfo.index); });

TEST (HostBurstTracker, AHostCatchingUpAfterAStallOnceDoesNotCount)
{
    HostBurstTracker tracker;
    tracker.forgetRuns (512);
    for (int i = 0; i < 100; ++i)
        tracker.add (i * 0.01067, 512, rate);
    for (int i = 0; i < 4; ++i) // four periods called at once after a stall
        tracker.add (1.1 + i * 0.00002, 512, rate);
    tracker.add (1.2, 512, rate);
    EXPECT_EQ (tracker.largest (8192), 512);
    tracker.forgetRuns (256);
    EXPECT_FALSE (tracker.hasLearned());
    EXPECT_EQ (tracker.largest (8192), 256);
}

TEST (RecurringPeak, LeavesOutThreeIsolatedEventsAndAnswersWhatRecurs)
{
    RecurringPeak<3> peak;
    double seconds = 0.0;
    for (int i = 0; i < 100; ++i)
        peak.add (0.0001 * (i % 5), false, seconds += 0.01); // up to 0.4 ms, again and again
    EXPECT_DOUBLE_EQ (peak.recurring(), 0.0004);

    // Three stalls, each with the blocks that arrive together after it.
    for (const auto stall : { 0.030, 0.012, 0.020 })
    {
        peak.add (stall, false, seconds += 0.01);
        for (auto late = stall - 0.0027; late > 0.0; late -= 0.0027)
            peak.add (late, true, seconds);
    }
    EXPECT_DOUBLE_EQ (peak.recurring(), 0.0004);

    peak.add (0.005, false, seconds += 0.01); // a fourth late event: now lateness of 5 ms is what recurs
    EXPECT_DOUBLE_EQ (peak.recurring(), 0.005);

    peak.reset();
    EXPECT_DOUBLE_EQ (peak.recurring(), 0.0);
    EXPECT_EQ (peak.eventCount(), 0);
}

// What recurred within the memory counts; an event is forgotten 30 to 35 s after it came (its
// five-second slot leaves the memory), and with it what it made recur.
TEST (RecurringPeak, ForgetsAnEventThirtyToThirtyFiveSecondsAfterIt)
{
    using Peak = RecurringPeak<1>;
    static_assert (Peak::memorySeconds == 30.0 && Peak::slotSeconds == 5.0);
    Peak peak;
    peak.add (0.1, false, 1000.0); // a catch-up, in the slot [1000, 1005)
    peak.add (0.08, false, 1012.0); // another one: now 0.08 recurs
    int events = 2;
    for (int i = 1; i < 1700; ++i, ++events)
        peak.add (0.01, false, 1012.0 + 0.01 * i);
    EXPECT_DOUBLE_EQ (peak.recurring(), 0.08);

    peak.advanceTo (1034.99); // the first catch-up is 35 s old at most: still remembered
    EXPECT_DOUBLE_EQ (peak.recurring(), 0.08);
    peak.advanceTo (1035.0); // its slot has left the memory: the second stands alone
    EXPECT_DOUBLE_EQ (peak.recurring(), 0.01);
    peak.advanceTo (1047.0); // and is forgotten in turn
    EXPECT_DOUBLE_EQ (peak.recurring(), 0.01);
    peak.advanceTo (1060.0); // so is everything
    EXPECT_DOUBLE_EQ (peak.recurring(), 0.0);
    EXPECT_EQ (peak.eventCount(), events) << "the count goes on";

    // An event that goes on raises its own value wherever it is kept.
    peak.add (0.02, false, 1061.0);
    peak.add (0.03, false, 1062.0);
    peak.add (0.05, true, 1068.0);
    EXPECT_DOUBLE_EQ (peak.recurring(), 0.02);
    peak.advanceTo (1095.0); // the event went on in its first slot, and left with it
    EXPECT_DOUBLE_EQ (peak.recurring(), 0.0);
}

} // namespace
} // namespace audio_quorvelin::test

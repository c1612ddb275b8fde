// The bridge's delay from the end of a device stall's gap on: every pulse that comes out after the
// gap is at the reported latency, however the device catches up and however the host calls.
#include "FeasibilityAudioBridgeDelayTrace.h"
#include "FeasibilityAudioBridgeGuardedSimulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace audio_quorvelin::test::delay_after_gap
{
namespace
{
using namespace audio_quorvelin::test;
constexpr double hostRate = 48000.0;
constexpr double oneMillisecond = hostRate / 1000.0; // host samples
constexpr double pulseSpacingSeconds = 0.5; // traceDelays' pulses
constexpr int phaseCount = 9;

/** A device that stalls once and then catches up, `phase` ninths of the pulses' spacing into
    the session's third second, so that over the phases a pulse comes out at every distance
    from the gap's end. */
struct GapCase
{
    double stallMilliseconds = 100.0;
    double catchUpMilliseconds = 0.0; // how long the device takes over each block it catches up with
    int period = 512; // host frames per period
    HostCallPattern pattern = HostCallPattern::blockStart;
    bool stamps = true; // the device's timestamps and the host's stamps
    int phase = 0;
    double catchUpSeconds = 0.0; // how long the session goes on for the catch-up, beyond its 1.2 s after the stall
};

void PrintTo (const GapCase& c, std::ostream* os)
{
    const char* patterns[] = { "whole periods", "two sub-blocks", "random sub-blocks", "" };
    *os << c.stallMilliseconds << " ms stall, catching up " << c.catchUpMilliseconds << " ms a block, " << c.period
        << " period in " << patterns[int (c.pattern)] << ", " << (c.stamps ? "stamped" : "no stamps") << ", phase "
        << c.phase;
}

ClockSimulationSettings settingsFor (const GapCase& c)
{
    auto s = stallSession (c.period, c.pattern, c.stamps);
    const auto at = 2.0 + c.phase * pulseSpacingSeconds / phaseCount;
    s.deviceStalls = { { at, c.stallMilliseconds * 1.0e-3, c.catchUpMilliseconds * 1.0e-3 } };
    s.seconds = at + c.stallMilliseconds * 1.0e-3 + c.catchUpSeconds + 1.2;
    return s;
}

/** How the host's blocks find the device's clock while the device catches up. */
enum class ClockFound
{
    published,
    halfWritten // its thread preempted while publishing, through each of the host's blocks
};

struct GapDelays
{
    double caughtUp = -1.0; // when the device had delivered what it missed
    double worstFromStall = 0.0; // largest |delay - reported| of the pulses that came out after the stall began
    double worstCaughtUp = 0.0; // ... of the pulses in blocks called after the device caught up
    int afterStall = 0, afterCaughtUp = 0; // how many pulses each
    double firstAfterStall = -1.0; // when the first of them came out
    int blocksFindingClockHalfWritten = 0;
    int reportedBefore = 0, reportedAfter = 0; // the latency reported as the stall began, and at the end
};

/** Plays the case, each block of either side alone under the realtime guard (the gap, the wait
    for the device and the rejoin included), and measures the pulses after the stall. */
GapDelays measure (const GapCase& c, ClockFound found = ClockFound::published)
{
    auto s = settingsFor (c);
    std::optional<RealtimeGuard::Scope> realtime;
    guardEveryBlock (s, realtime);
    GapDelays d;
    const auto stallEnd = s.deviceStalls.front().atSeconds + s.deviceStalls.front().seconds;
    FeasibilityAudioBridge* halfWritten = nullptr;
    if (found == ClockFound::halfWritten)
    {
        // The catch-up's blocks come one at a time after the stall: the host's blocks between
        // them find the device's thread halfway through publishing its clock, and it finishes
        // only after them.
        s.hostBlockFinds = [&] (FeasibilityAudioBridge& bridge, double seconds, bool deviceBehind) {
            if (! deviceBehind || seconds < stallEnd)
                return;
            bridge.deviceClockBoard().openWrite();
            halfWritten = &bridge;
            ++d.blocksFindingClockHalfWritten;
        };
        s.hostBlockDone = [&] (const SimulatedHostBlock&) {
            if (halfWritten != nullptr)
                halfWritten->deviceClockBoard().closeWrite();
            halfWritten = nullptr;
        };
    }
    const auto trace = traceDelays (s);
    if (! trace.result.deviceCaughtUpSeconds.empty())
        d.caughtUp = trace.result.deviceCaughtUpSeconds.front();
    const auto stall = s.deviceStalls.front().atSeconds;
    d.reportedBefore = trace.reportedAt (stall);
    d.reportedAfter = trace.reportedAt (s.seconds);
    for (const auto& p : trace.points)
    {
        if (p.seconds < stall)
            continue;
        if (d.firstAfterStall < 0.0)
            d.firstAfterStall = p.seconds - stall;
        ++d.afterStall;
        d.worstFromStall = std::max (d.worstFromStall, std::abs (p.error()));
        if (d.caughtUp >= 0.0 && p.called >= d.caughtUp)
        {
            ++d.afterCaughtUp;
            d.worstCaughtUp = std::max (d.worstCaughtUp, std::abs (p.error()));
        }
    }
    return d;
}

std::vector<GapCase> everyGapCase()
{
    std::vector<GapCase> cases;
    for (const auto ms : { 20.0, 60.0, 100.0, 150.0 })
        for (const auto catchUp : { 0.0, 0.4, 1.0 })
            for (const auto period : { 512, 1024, 2048, 4096 })
                for (const auto pattern :
                    { HostCallPattern::blockStart, HostCallPattern::subBlocks, HostCallPattern::randomSubBlocks })
                    for (const auto stamps : { true, false })
                        for (int phase = 0; phase < phaseCount; ++phase)
                            cases.push_back ({ ms, catchUp, period, pattern, stamps, phase });
    return cases;
}

/** Of every case, one of each stall's length and catch-up's pace, over periods, call patterns,
    stamps and phases: a gap that ended as soon as the ring held what the block read would play
    each 200 to 4,940 samples late. */
std::vector<GapCase> gapCases()
{
    using P = HostCallPattern;
    return { { 20.0, 0.0, 512, P::blockStart, false, 1 }, { 20.0, 0.4, 1024, P::randomSubBlocks, false, 3 },
        { 20.0, 1.0, 512, P::subBlocks, true, 2 }, { 60.0, 0.0, 4096, P::randomSubBlocks, false, 3 },
        { 60.0, 0.4, 1024, P::randomSubBlocks, true, 2 }, { 60.0, 1.0, 512, P::blockStart, true, 1 },
        { 100.0, 0.0, 1024, P::subBlocks, false, 0 }, { 100.0, 0.4, 2048, P::blockStart, false, 2 },
        { 100.0, 1.0, 4096, P::blockStart, true, 3 }, { 150.0, 0.0, 2048, P::blockStart, false, 2 },
        { 150.0, 0.4, 4096, P::subBlocks, true, 7 }, { 150.0, 1.0, 1024, P::subBlocks, true, 3 } };
}

class BridgeDelayAfterGap : public ::testing::TestWithParam<GapCase>
{};

// From the end of a device stall's gap on, every pulse comes out at the reported latency, within
// a third of a millisecond: while the device is still catching up the gap goes on, and once it
// has delivered what it missed the block that ends the gap lets go of all the stall left. A gap
// that ended as soon as the ring held what the block read would play the device's catch-up late
// by up to the gap's length until a backlog's release, a quarter to two thirds of a second later.
TEST_P (BridgeDelayAfterGap, EveryPulseAfterTheGapIsAtTheReportedLatency)
{
    const auto& c = GetParam();
    const auto d = measure (c);
    std::cout << ::testing::PrintToString (c) << ": caught up " << d.caughtUp << " s, " << d.afterStall
              << " pulses after the stall (the first " << d.firstAfterStall << " s on), at most " << d.worstFromStall
              << " from the reported latency; " << d.afterCaughtUp << " of them after catching up, at most "
              << d.worstCaughtUp << "; reported " << d.reportedBefore << ", then " << d.reportedAfter << std::endl;
    ASSERT_GT (d.afterCaughtUp, 0);
    EXPECT_LE (d.worstFromStall, oneMillisecond / 3.0);
}

class BridgeDelayAfterGapWithClockHalfWritten : public ::testing::TestWithParam<GapCase>
{};

// A device thread preempted while it publishes its clock (descheduled, or its process stopped and
// resumed with the host's thread first) leaves the clock half-written through the host's run of
// calls: those blocks cannot read where the device stands, and the block it was delivering is
// not in the ring yet. The gap goes on; one that ended there, as where the device's clock cannot
// say, played the rest of the catch-up late by what had not arrived (3,100 samples after the
// whole process stopped for 150 ms), until the backlog's release half a second later.
TEST_P (BridgeDelayAfterGapWithClockHalfWritten, EveryPulseAfterTheGapIsAtTheReportedLatency)
{
    const auto& c = GetParam();
    const auto d = measure (c, ClockFound::halfWritten);
    std::cout << ::testing::PrintToString (c) << ": " << d.blocksFindingClockHalfWritten
              << " host blocks found the clock half-written; " << d.afterStall << " pulses after the stall, at most "
              << d.worstFromStall << " from the reported latency" << std::endl;
    ASSERT_GT (d.blocksFindingClockHalfWritten, 0);
    ASSERT_GT (d.afterCaughtUp, 0);
    EXPECT_LE (d.worstFromStall, oneMillisecond / 3.0);
}

//==============================================================================
/** A device that stalls 100 ms and then catches up slowly: each 128-frame block (2.67 ms of audio)
    takes its thread `catchUpMilliseconds`, so it gains on its clock by what that saves a block. */
struct SlowCatchUpCase
{
    double catchUpMilliseconds;
    int period;
    HostCallPattern pattern;
    bool stamps;
};

void PrintTo (const SlowCatchUpCase& c, std::ostream* os)
{
    PrintTo (GapCase { 100.0, c.catchUpMilliseconds, c.period, c.pattern, c.stamps }, os);
}

constexpr double deviceBlockMilliseconds = 128.0 / 48.0;

/** The case as a gap case, its session long enough for the catch-up to end: a device that gains
    g of each block's time on its clock makes up a stall of S in S (1 - g) / g. */
GapCase gapCaseFor (const SlowCatchUpCase& c)
{
    const auto gain = 1.0 - c.catchUpMilliseconds / deviceBlockMilliseconds;
    const auto stall = 100.0;
    GapCase g { stall, c.catchUpMilliseconds, c.period, c.pattern, c.stamps };
    g.catchUpSeconds = gain > 0.0 ? stall * 1.0e-3 * (1.0 - gain) / gain : 8.0;
    return g;
}

std::vector<SlowCatchUpCase> everySlowCatchUpCase()
{
    std::vector<SlowCatchUpCase> cases;
    for (const auto catchUp : { 1.5, 2.0, 2.3, 2.4, 2.5, 2.55, 2.6, 2.63, 2.65, 2.66 })
        for (const auto period : { 256, 512, 1024, 2048, 4096 })
            for (const auto pattern :
                { HostCallPattern::blockStart, HostCallPattern::subBlocks, HostCallPattern::randomSubBlocks })
                for (const auto stamps : { true, false })
                    cases.push_back ({ catchUp, period, pattern, stamps });
    return cases;
}

/** Of every case, the catch-up's pace from fast to just above real time, over periods, call
    patterns and stamps: stamped from 2.6 ms a block on, without stamps from 2 ms on, the device
    was taken for late for good and played the rest of its catch-up 1,500 to 4,800 samples late. */
std::vector<SlowCatchUpCase> slowCatchUpCases()
{
    using P = HostCallPattern;
    return { { 2.0, 512, P::blockStart, false }, { 2.0, 1024, P::randomSubBlocks, true },
        { 2.4, 1024, P::subBlocks, false }, { 2.4, 512, P::randomSubBlocks, true }, { 2.6, 512, P::blockStart, true },
        { 2.6, 1024, P::subBlocks, true }, { 2.6, 512, P::randomSubBlocks, false },
        { 2.65, 1024, P::blockStart, false }, { 2.65, 512, P::subBlocks, true },
        { 2.66, 512, P::randomSubBlocks, true }, { 2.66, 1024, P::blockStart, true },
        { 2.66, 512, P::subBlocks, false } };
}

class BridgeDelayAfterSlowCatchUp : public ::testing::TestWithParam<SlowCatchUpCase>
{};

// However slowly the device catches up, the gap lasts until it has delivered what it missed, and
// every pulse from the gap's end on comes out at the reported latency, within a millisecond. A
// device that stood behind by about as much for a quarter of a second was taken for late for good
// and no longer waited for: from a catch-up of 2.6 ms a block on (or, without timestamps, of 2 ms,
// where its clock followed the catch-up's readings as a moved time line), the gap ended with
// nothing let go and the rest of the catch-up played 1,500 to 4,800 samples late.
TEST_P (BridgeDelayAfterSlowCatchUp, EveryPulseAfterTheGapIsAtTheReportedLatency)
{
    const auto& c = GetParam();
    const auto d = measure (gapCaseFor (c));
    std::cout << ::testing::PrintToString (c) << ": caught up " << d.caughtUp << " s, " << d.afterStall
              << " pulses after the stall (the first " << d.firstAfterStall << " s on), at most " << d.worstFromStall
              << " from the reported latency; reported " << d.reportedBefore << ", then " << d.reportedAfter
              << std::endl;
    ASSERT_GT (d.afterCaughtUp, 0);
    EXPECT_LE (d.worstFromStall, oneMillisecond);
}

class BridgeDeviceSlowerThanRealTime : public ::testing::TestWithParam<SlowCatchUpCase>
{};

// A device that takes longer over each block than the block lasts never delivers what it missed:
// it falls further behind its clock at every block. The gap lasts to the session's end; taken for
// late for good a quarter of a second after the ring held a block's run, it played 11,800 samples
// late, between gaps where the ring ran dry.
TEST_P (BridgeDeviceSlowerThanRealTime, TheOutputStaysSilentFromTheStall)
{
    const auto& c = GetParam();
    const auto d = measure (gapCaseFor (c));
    std::cout << ::testing::PrintToString (c) << ": " << d.afterStall << " pulses after the stall" << std::endl;
    EXPECT_EQ (d.caughtUp, -1.0);
    EXPECT_EQ (d.afterStall, 0);
}

INSTANTIATE_TEST_SUITE_P (Cases, BridgeDelayAfterSlowCatchUp, ::testing::ValuesIn (slowCatchUpCases()),
    [] (const auto& testCase) { return std::to_string (testCase.index); });
INSTANTIATE_TEST_SUITE_P (DISABLED_EveryCase, BridgeDelayAfterSlowCatchUp, ::testing::ValuesIn (everySlowCatchUpCase()),
    [] (const auto& testCase) { return std::to_string (testCase.index); });
// Without timestamps the device's clock is its blocks' arrival: one slower than real time is a clock
// that runs slow, not a device falling behind.
INSTANTIATE_TEST_SUITE_P (Stamped, BridgeDeviceSlowerThanRealTime,
    ::testing::Values (SlowCatchUpCase { 2.68, 512, HostCallPattern::blockStart, true },
        SlowCatchUpCase { 2.68, 1024, HostCallPattern::randomSubBlocks, true },
        SlowCatchUpCase { 2.7, 512, HostCallPattern::subBlocks, true }),
    [] (const auto& testCase) { return std::to_string (testCase.index); });

INSTANTIATE_TEST_SUITE_P (Cases, BridgeDelayAfterGapWithClockHalfWritten,
    ::testing::Values (GapCase { 100.0, 0.4, 512, HostCallPattern::blockStart, true, 2 },
        GapCase { 150.0, 1.0, 1024, HostCallPattern::subBlocks, false, 3 },
        GapCase { 150.0, 0.4, 512, HostCallPattern::blockStart, false, 0 }),
    [] (const auto& testCase) { return std::to_string (testCase.index); });

INSTANTIATE_TEST_SUITE_P (Cases, BridgeDelayAfterGap, ::testing::ValuesIn (gapCases()),
    [] (const auto& testCase) { return std::to_string (testCase.index); });
INSTANTIATE_TEST_SUITE_P (DISABLED_EveryCase, BridgeDelayAfterGap, ::testing::ValuesIn (everyGapCase()),
    [] (const auto& testCase) { return std::to_string (testCase.index); });

} // namespace
} // namespace audio_quorvelin::test::delay_after_gap

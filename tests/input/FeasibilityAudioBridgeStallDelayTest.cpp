// The bridge's delay after a stall of either thread: back at the reported latency within a
// second, whatever stalled, for however long, with or without the device's timestamps.
#include "FeasibilityAudioBridgeDelayTrace.h"
#include "FeasibilityAudioBridgeGuardedSimulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace audio_quorvelin::test
{
namespace
{
constexpr double stallSessionRate = 48000.0;
constexpr double oneMillisecond = stallSessionRate / 1000.0; // host samples

enum class Stalled
{
    device, // its IO thread, then a catch-up burst
    host, // its audio thread, which goes on with its timeline moved
    hostCatchingUp // its audio thread, which calls what it missed back to back
};

struct StallCase
{
    std::string name;
    int hostPeriod = 512;
    Stalled stalled = Stalled::device;
    double stallMilliseconds = 20.0;
    bool deviceStamps = true;
    bool hostStamps = true;
    double lateMilliseconds = 0.0; // every device block this late from 1 s on, before the stall
    double atSeconds = 3.0; // when the stall begins
    double catchUpBlockSeconds = 0.0; // how long the device takes over each block it catches up with
};

void PrintTo (const StallCase& c, std::ostream* os) { *os << c.name; }

/** Host blocks of `period` frames, each stamped with when it is due; either side's thread
    wakes up to 0.2 ms late. */
ClockSimulationSettings session (int period, double seconds)
{
    ClockSimulationSettings s;
    s.hostMaxBlock = period;
    s.randomHostBlocks = false;
    s.deviceJitterSeconds = 0.0002;
    s.hostJitterSeconds = 0.0002;
    s.hostStamps = StampMode::exact;
    s.seconds = seconds;
    return s;
}

ClockSimulationSettings settingsFor (const StallCase& c)
{
    auto s = session (c.hostPeriod, c.atSeconds + c.stallMilliseconds * 1.0e-3 + 2.5);
    s.devicePhaseSeconds = 0.0011;
    s.timestamps = c.deviceStamps;
    s.hostStamps = c.hostStamps ? StampMode::exact : StampMode::none;
    const auto stall = c.stallMilliseconds * 1.0e-3;
    if (c.stalled == Stalled::device)
        s.deviceStalls = { { c.atSeconds, stall, c.catchUpBlockSeconds } };
    else
        s.hostStalls = { { c.atSeconds, stall,
            c.stalled == Stalled::host ? HostStallKind::shiftsTimeline : HostStallKind::catchesUp } };
    if (c.lateMilliseconds > 0.0)
    {
        s.deviceLateFromSeconds = 1.0;
        s.deviceLateSeconds = c.lateMilliseconds * 1.0e-3;
    }
    return s;
}

StallCase stallCase (int period, Stalled stalled, double milliseconds, bool deviceStamps = true, bool hostStamps = true)
{
    StallCase c;
    c.hostPeriod = period;
    c.stalled = stalled;
    c.stallMilliseconds = milliseconds;
    c.deviceStamps = deviceStamps;
    c.hostStamps = hostStamps;
    const char* what[] = { "device", "host", "host catching up" };
    c.name = std::string (what[int (stalled)]) + " stalled " + std::to_string (int (milliseconds)) + " ms at a " +
        std::to_string (period) + " period" + (deviceStamps ? "" : ", device without timestamps") +
        (hostStamps ? "" : ", host without stamps");
    return c;
}

std::vector<StallCase> everyStallCase()
{
    std::vector<StallCase> cases;
    for (const auto period : { 512, 1024, 2048 })
        for (const auto ms : { 20.0, 50.0, 100.0, 150.0 })
        {
            cases.push_back (stallCase (period, Stalled::device, ms));
            cases.push_back (stallCase (period, Stalled::device, ms, false));
            cases.push_back (stallCase (period, Stalled::host, ms));
            cases.push_back (stallCase (period, Stalled::host, ms, true, false));
            cases.push_back (stallCase (period, Stalled::hostCatchingUp, ms));
            cases.push_back (stallCase (period, Stalled::hostCatchingUp, ms, true, false));
        }
    return cases;
}

std::vector<StallCase> representativeStallCases()
{
    auto late = stallCase (1024, Stalled::device, 80.0);
    late.lateMilliseconds = 3.0;
    late.name = "device 3 ms late from 1 s on, then stalled 80 ms at a 1024 period";
    auto lateShort = stallCase (512, Stalled::device, 30.0);
    lateShort.lateMilliseconds = 3.0;
    lateShort.name = "device 3 ms late from 1 s on, then stalled 30 ms at a 512 period";
    // Two minutes in, the host's clock lock has narrowed: a time line that moved is followed
    // by the step it made, not by the lock's slow loop.
    auto narrowed = stallCase (512, Stalled::host, 30.0);
    narrowed.atSeconds = 120.0;
    narrowed.name += ", two minutes in";
    auto narrowedWithoutStamps = stallCase (1024, Stalled::host, 20.0, true, false);
    narrowedWithoutStamps.atSeconds = 120.0;
    narrowedWithoutStamps.name += ", two minutes in";
    // Host blocks fall among the blocks the device catches up with.
    auto catchUp = stallCase (512, Stalled::device, 100.0);
    catchUp.catchUpBlockSeconds = 0.0004;
    catchUp.name += ", catching up a block every 0.4 ms";
    return { late, lateShort, narrowed, narrowedWithoutStamps, catchUp, stallCase (512, Stalled::device, 20.0),
        stallCase (1024, Stalled::device, 50.0), stallCase (2048, Stalled::device, 150.0),
        stallCase (512, Stalled::device, 100.0, false), stallCase (2048, Stalled::device, 50.0, false),
        stallCase (512, Stalled::host, 20.0), stallCase (1024, Stalled::host, 80.0),
        stallCase (2048, Stalled::host, 150.0), stallCase (1024, Stalled::host, 100.0, true, false),
        stallCase (512, Stalled::hostCatchingUp, 100.0) };
}

class BridgeDelayAfterStall : public ::testing::TestWithParam<StallCase>
{};

// A second after the stall, and from then on to the session's end, every pulse comes out the
// reported latency after its capture, within a millisecond. Each block of either side, the
// stall's recovery included, runs alone under the realtime guard.
TEST_P (BridgeDelayAfterStall, IsTheReportedLatencyWithinASecond)
{
    const auto& c = GetParam();
    auto s = settingsFor (c);
    std::optional<RealtimeGuard::Scope> realtime;
    guardEveryBlock (s, realtime);
    const auto trace = traceDelays (s);
    const auto stallEnd = c.atSeconds + c.stallMilliseconds * 1.0e-3;
    ASSERT_FALSE (trace.points.empty());
    const auto* second = trace.firstFrom (stallEnd + 1.0);
    ASSERT_NE (second, nullptr);
    const auto& last = trace.points.back();
    std::cout << c.name << ": delay - reported 1 s after the stall " << second->error() << ", at the end "
              << last.error() << " (reported " << last.reported << ", concealed "
              << trace.result.diagnostics.concealedFrames << " frames, released "
              << trace.result.diagnostics.releasedBacklogs << " / " << trace.result.diagnostics.releasedBacklogFrames
              << ")" << std::endl;

    EXPECT_LE (trace.largestErrorFrom (stallEnd + 1.0), oneMillisecond);
    EXPECT_EQ (trace.result.diagnostics.overflowDroppedFrames, 0u);
}

INSTANTIATE_TEST_SUITE_P (Representative, BridgeDelayAfterStall, ::testing::ValuesIn (representativeStallCases()),
    [] (const auto& testCase) { return std::to_string (testCase.index); });
INSTANTIATE_TEST_SUITE_P (DISABLED_EveryCase, BridgeDelayAfterStall, ::testing::ValuesIn (everyStallCase()),
    [] (const auto& testCase) { return std::to_string (testCase.index); });

//==============================================================================
/** A device that stalls 100 ms and then catches up a block every `catchUpBlockSeconds`, the
    stall beginning `sixteenths` of a host period on: the host's blocks fall among the first or
    the last blocks of its catch-up. The host calls its period of `subBlocks` x `hostBlock`
    frames as the pattern says, stamped or not, the device's clock `offsetPpm` fast. */
struct CatchUpCase
{
    double catchUpBlockSeconds;
    int sixteenths;
    HostCallPattern pattern = HostCallPattern::blockStart;
    int hostBlock = 512;
    int subBlocks = 1;
    double offsetPpm = 0.0;
    bool stamps = true;
};

void PrintTo (const CatchUpCase& c, std::ostream* os)
{
    const char* patterns[] = { "block start", "sub-blocks", "random sub-blocks", "random lengths at their end" };
    *os << "a block every " << c.catchUpBlockSeconds * 1000.0 << " ms, " << c.sixteenths << "/16 of a period on, "
        << patterns[int (c.pattern)] << " " << c.subBlocks << " x " << c.hostBlock << ", " << c.offsetPpm << " ppm, "
        << (c.stamps ? "stamped" : "no stamps");
}

/** The case's session, `seconds` long. */
ClockSimulationSettings catchingUp (const CatchUpCase& c, double seconds)
{
    auto s = session (c.hostBlock, seconds);
    s.hostPattern = c.pattern;
    s.subBlocksPerPeriod = c.subBlocks;
    s.offsetPpm = c.offsetPpm;
    s.timestamps = c.stamps;
    s.hostStamps = c.stamps ? StampMode::exact : StampMode::none;
    const auto period = double (c.hostBlock * c.subBlocks) / stallSessionRate;
    s.deviceStalls = { { 2.0 + c.sixteenths * period / 16.0, 0.1, c.catchUpBlockSeconds } };
    return s;
}

class BridgeCatchUp : public ::testing::TestWithParam<CatchUpCase>
{};

// One device stall makes one gap, whatever the host's calls. A block that comes as the catch-up
// begins finds a block or two of it, and a gap does not end with those few milliseconds before
// the next block (or the next sub-block of the host's run) runs dry again, nor while the device
// is still catching up (its audio would come out late); once the device has delivered what it
// missed, the next block plays: no block called after that is silent.
TEST_P (BridgeCatchUp, OneDeviceStallLeavesOneGap)
{
    auto s = catchingUp (GetParam(), 2.6);
    std::vector<float> output; // the device's constant 0.25, faded where it stops and starts
    std::vector<double> silentBlocks; // when each silent block after priming was called
    s.hostBlockDone = [&] (const SimulatedHostBlock& block) {
        const auto& samples = *block.output;
        if (block.diagnosticsBefore->primed && samples.getMagnitude (0, 0, samples.getNumSamples()) == 0.0f)
            silentBlocks.push_back (block.callSeconds);
        for (int k = 0; k < samples.getNumSamples(); ++k)
            output.push_back (samples.getSample (0, k));
    };
    const auto result = runClockSimulation (s);
    ASSERT_EQ (result.deviceCaughtUpSeconds.size(), 1u);
    const auto caughtUp = result.deviceCaughtUpSeconds.front();

    std::vector<std::pair<double, size_t>> gaps; // (s, frames)
    auto n = size_t (stallSessionRate); // well after the stream started
    while (n < output.size())
    {
        auto end = n;
        while (end < output.size() && output[end] == 0.0f)
            ++end;
        if (end - n >= 2)
            gaps.emplace_back (double (n) / stallSessionRate, end - n);
        n = end + 1;
    }
    std::cout << ::testing::PrintToString (GetParam()) << ":";
    for (const auto& [at, frames] : gaps)
        std::cout << " a gap at " << at << " s of " << frames;
    std::cout << "; " << result.diagnostics.releasedBacklogs << " let go" << std::endl;
    EXPECT_EQ (gaps.size(), 1u);
    EXPECT_EQ (std::count_if (silentBlocks.begin(), silentBlocks.end(), [&] (double at) { return at >= caughtUp; }), 0)
        << "caught up at " << caughtUp << " s";
}

// Where the block after the gap comes as the catch-up ends (13/16 of a host block on, a block
// every 0.1 ms: the timestamps count 384 frames not delivered yet), the gap goes on through that
// block, and the next one lets go of all the stall left before it plays: the first pulse after
// the gap, 0.14 s on, comes out at the reported latency, and nothing is let go while the audio
// plays (a gap that ended where the ring held what the block read would play 380 frames late,
// until a let-go under a cross-fade or a backlog's release).
TEST (BridgeCatchUp, AGapEndsOnlyWhereTheRingHoldsAllTheStallLeft)
{
    const auto s = catchingUp ({ 0.0001, 13 }, 2.6);
    const auto trace = traceDelays (s);
    const auto* after = trace.firstFrom (s.deviceStalls.front().atSeconds + 0.1);
    ASSERT_NE (after, nullptr);
    std::cout << "the first pulse after the gap, at " << after->seconds << " s: " << after->error()
              << " from the reported latency; " << trace.result.diagnostics.releasedBacklogs << " let go" << std::endl;
    EXPECT_LE (std::abs (after->error()), oneMillisecond);
    EXPECT_EQ (trace.result.diagnostics.releasedBacklogs, 0u);
}

std::vector<CatchUpCase> catchUpCases()
{
    std::vector<CatchUpCase> cases;
    for (const auto seconds : { 0.0001, 0.0004 })
        for (int sixteenths = 0; sixteenths < 16; ++sixteenths)
            cases.push_back ({ seconds, sixteenths });
    return cases;
}

/** Periods of 512 to 4,096 frames called at their start, as two sub-blocks back to back or as
    a period split at random, the device's clock on time or 350 ppm either way, both sides
    stamped or neither: each at every sixteenth of a period. */
std::vector<CatchUpCase> everyCallPatternCase()
{
    std::vector<CatchUpCase> cases;
    for (const auto pattern :
        { HostCallPattern::blockStart, HostCallPattern::subBlocks, HostCallPattern::randomSubBlocks })
        for (const auto period : { 512, 1024, 2048, 4096 })
            for (const auto ppm : { 0.0, 350.0, -350.0 })
                for (const auto stamps : { true, false })
                    for (int sixteenths = 0; sixteenths < 16; ++sixteenths)
                    {
                        const auto subBlocks = pattern == HostCallPattern::blockStart ? 1 : 2;
                        cases.push_back ({ 0.0004, sixteenths, pattern, period / subBlocks, subBlocks, ppm, stamps });
                    }
    return cases;
}

/** Of those, the phases where the first sub-block of a run would find enough of the catch-up and
    the next one not (two gaps each, as a gap ended in any block that played to its end). */
std::vector<CatchUpCase> callPatternCases()
{
    using P = HostCallPattern;
    return { { 0.0004, 8, P::subBlocks, 512, 2, 0.0, true }, { 0.0004, 14, P::subBlocks, 512, 2, 350.0, true },
        { 0.0004, 8, P::subBlocks, 512, 2, -350.0, false }, { 0.0004, 8, P::subBlocks, 1024, 2, 350.0, true },
        { 0.0004, 11, P::subBlocks, 1024, 2, 0.0, false }, { 0.0004, 7, P::subBlocks, 1024, 2, -350.0, true },
        { 0.0004, 4, P::subBlocks, 2048, 2, 0.0, false }, { 0.0004, 14, P::randomSubBlocks, 512, 2, 0.0, true },
        { 0.0004, 15, P::randomSubBlocks, 512, 2, -350.0, true },
        { 0.0004, 11, P::randomSubBlocks, 1024, 2, 350.0, false },
        { 0.0004, 5, P::randomSubBlocks, 2048, 2, -350.0, true }, { 0.0004, 3, P::blockStart, 4096, 1, 0.0, true } };
}

INSTANTIATE_TEST_SUITE_P (Phases, BridgeCatchUp, ::testing::ValuesIn (catchUpCases()),
    [] (const auto& testCase) { return std::to_string (testCase.index); });
INSTANTIATE_TEST_SUITE_P (CallPatterns, BridgeCatchUp, ::testing::ValuesIn (callPatternCases()),
    [] (const auto& testCase) { return std::to_string (testCase.index); });
INSTANTIATE_TEST_SUITE_P (DISABLED_EveryCallPattern, BridgeCatchUp, ::testing::ValuesIn (everyCallPatternCase()),
    [] (const auto& testCase) { return std::to_string (testCase.index); });

//==============================================================================
/** Where a backlog is let go, and where what a burst added is given back. */
struct SkipCase
{
    const char* name;
    std::vector<SimulatedDeviceStall> device;
    std::vector<SimulatedHostStall> host;
    bool deviceStamps = true;
    double seconds = 2.5;
    bool letsGo = true; // else what the stall left goes in the gap, before the audio goes on
};

void PrintTo (const SkipCase& c, std::ostream* os) { *os << c.name; }

class BridgeSkip : public ::testing::TestWithParam<SkipCase>
{};

// The frames let go are not heard as a step: the audio before them goes on under the audio
// after them. On the instrument source's eight sines (at 0.1 each, on one channel) no step
// between neighbouring samples away from a gap exceeds the signal's own largest step by more than
// 1 % (the cross-fade's bound for these sines is 0.7 %, and the clock's correction moves them by
// a few hundred ppm); at a gap's edges, no more than the gap's fades make (the signal's largest
// step and its peak / 32). A cross-fade of a gap's 32 samples stepped up to 1.44 times its
// largest across the 16 backlogs of the second case. What a device's stall left goes before its
// gap ends, so nothing of it is let go while the audio plays.
TEST_P (BridgeSkip, NoStepAwayFromAGapExceedsTheSignalsLargest)
{
    const auto& c = GetParam();
    constexpr double amplitude = 0.1;
    constexpr double sines[] = { 82.41, 110.0, 146.83, 196.0, 246.94, 329.63, 440.0, 554.37 };
    ClockSimulationSettings s;
    s.hostMaxBlock = 1024;
    s.randomHostBlocks = false;
    s.hostStamps = StampMode::exact;
    s.timestamps = c.deviceStamps;
    s.seconds = c.seconds;
    s.deviceStalls = c.device;
    s.hostStalls = c.host;
    s.deviceSignal = [&] (std::int64_t first, float* samples, int frames) {
        for (int k = 0; k < frames; ++k)
        {
            double sum = 0.0;
            for (const auto hz : sines)
                sum += std::sin (juce::MathConstants<double>::twoPi * hz * double (first + k) / stallSessionRate);
            samples[k] = float (amplitude * sum);
        }
    };
    std::vector<float> output;
    std::vector<size_t> letGo; // where each block that let frames go began
    std::uint64_t released = 0;
    s.hostBlockDone = [&] (const SimulatedHostBlock& block) {
        if (block.diagnostics->releasedBacklogs != released)
            letGo.push_back (output.size());
        released = block.diagnostics->releasedBacklogs;
        for (int k = 0; k < block.output->getNumSamples(); ++k)
            output.push_back (block.output->getSample (0, k));
    };
    const auto result = runClockSimulation (s);
    ASSERT_EQ (letGo.empty(), ! c.letsGo) << letGo.size() << " let go";

    // Near a gap's edges (a run of exact zeros, as the host's click count finds them).
    constexpr int reach = 2 * FeasibilityAudioBridge::concealmentFadeSamples;
    std::vector<bool> nearGap (output.size(), false);
    for (size_t n = 0; n < output.size();)
    {
        auto end = n;
        while (end < output.size() && output[end] == 0.0f)
            ++end;
        if (end - n >= 2)
            for (const auto edge : { n, end })
                for (auto m = edge >= size_t (reach) ? edge - size_t (reach) : 0;
                     m < std::min (output.size(), edge + reach + 1); ++m)
                    nearGap[m] = true;
        n = std::max (end, n + 1);
    }

    double signalStep = 0.0;
    for (const auto hz : sines)
        signalStep += 2.0 * amplitude * std::sin (juce::MathConstants<double>::pi * hz / stallSessionRate);
    const auto peak = amplitude * std::size (sines);
    double away = 0.0, atGaps = 0.0;
    for (auto n = size_t (0.5 * stallSessionRate); n < output.size(); ++n)
    {
        const auto step = std::abs (double (output[n]) - double (output[n - 1]));
        (nearGap[n] ? atGaps : away) = std::max (nearGap[n] ? atGaps : away, step);
    }
    // Where the frames were let go, and the cross-fade's length after.
    double atLetGo = 0.0;
    for (const auto at : letGo)
        for (auto n = std::max (at, size_t (1)); n < std::min (output.size(), at + size_t (0.03 * stallSessionRate));
             ++n)
            atLetGo = std::max (atLetGo, std::abs (double (output[n]) - double (output[n - 1])));
    std::cout << c.name << ": largest step " << away / signalStep << " x the signal's away from gaps ("
              << atLetGo / signalStep << " x where frames were let go), " << atGaps / signalStep
              << " x at the gaps' edges; " << letGo.size() << " let go" << std::endl;
    EXPECT_LE (away, 1.01 * signalStep);
    EXPECT_LE (atGaps, signalStep + peak / FeasibilityAudioBridge::concealmentFadeSamples);
}

/** Host stalls of 20 to 35 ms, half a second apart: backlogs of as many lengths let go, the
    sines before and after each at other phases. */
std::vector<SimulatedHostStall> hostStallsOfManyLengths()
{
    std::vector<SimulatedHostStall> stalls;
    for (int k = 0; k < 16; ++k)
        stalls.push_back ({ 1.0 + 0.5 * k, 0.02 + 0.001 * k, HostStallKind::shiftsTimeline });
    return stalls;
}

INSTANTIATE_TEST_SUITE_P (Cases, BridgeSkip,
    ::testing::Values (SkipCase { "a backlog after the host went on 50 ms later", {},
                           { { 1.0, 0.05, HostStallKind::shiftsTimeline } } },
        SkipCase {
            "backlogs after the host went on 20 to 35 ms later, 16 times", {}, hostStallsOfManyLengths(), true, 9.5 },
        SkipCase { "a backlog after the host went on 50 ms later, the device without timestamps", {},
            { { 1.0, 0.05, HostStallKind::shiftsTimeline } }, false },
        SkipCase { "a gap after a device without timestamps stalled 50 ms", { { 1.0, 0.05 } }, {}, false, 2.5, false },
        // Two catch-ups recur, the device's stall learns their burst, and 30 to 35 s after the
        // first one the burst is given back.
        SkipCase { "what a burst added, given back", { { 3.0, 0.03 } },
            { { 1.0, 0.1, HostStallKind::catchesUp }, { 2.0, 0.1, HostStallKind::catchesUp } }, true, 38.0 }),
    [] (const auto& testCase) { return std::to_string (testCase.index); });

//==============================================================================
/** A host that catches up after two stalls of 100 ms, then a device that stalls 30 ms: the
    device's stall falls short, and the bridge takes the target afresh. */
struct GiveBackCase
{
    const char* name;
    double firstCatchUp, secondCatchUp, deviceStall, seconds;
    bool burstRecurs; // both catch-ups lie within the memory of what recurs when the device stalls
};

void PrintTo (const GiveBackCase& c, std::ostream* os) { *os << c.name; }

class BridgeLatencyGivenBack : public ::testing::TestWithParam<GiveBackCase>
{};

// Two catch-ups minutes apart are two single events: the device's stall learns no burst from
// them. Two within half a minute recur, and the burst they make is learned, then given back
// once the first of them is no longer remembered (30 to 35 s after it), the delay stepping
// back with the reported latency.
TEST_P (BridgeLatencyGivenBack, WhatABurstAddedIsGivenBackOnceItNoLongerRecurs)
{
    const auto& c = GetParam();
    auto s = session (1024, c.seconds);
    s.hostStalls = { { c.firstCatchUp, 0.1, HostStallKind::catchesUp },
        { c.secondCatchUp, 0.1, HostStallKind::catchesUp } };
    s.deviceStalls = { { c.deviceStall, 0.03 } };
    const auto trace = traceDelays (s);
    ASSERT_FALSE (trace.latencyChanges.empty());
    const auto prepared = trace.latencyChanges.front().second;

    int highest = 0;
    double backAt = -1.0;
    for (const auto& [at, latency] : trace.latencyChanges)
    {
        highest = std::max (highest, latency);
        if (at > c.deviceStall && latency == prepared && backAt < 0.0)
            backAt = at;
    }
    std::cout << c.name << ": reported " << prepared << ", at most " << highest << " after the device's stall, "
              << (backAt >= 0.0 ? "back at " + std::to_string (backAt) + " s" : std::string ("not back")) << "; "
              << trace.result.diagnostics.releasedBacklogs << " backlogs let go" << std::endl;

    if (c.burstRecurs)
    {
        EXPECT_GT (highest, prepared) << "two catch-ups within the memory recur";
        ASSERT_GE (backAt, 0.0);
        EXPECT_LE (backAt, c.firstCatchUp + RecurringPeak<1>::memorySeconds + RecurringPeak<1>::slotSeconds + 0.1);
        EXPECT_LE (trace.largestErrorFrom (backAt + 1.0), oneMillisecond);
    }
    else
    {
        EXPECT_EQ (highest, prepared) << "catch-ups minutes apart are no burst that recurs";
    }
    EXPECT_EQ (trace.reportedAt (c.seconds), prepared);
    EXPECT_LE (trace.largestErrorFrom (c.deviceStall + 1.0), oneMillisecond);
}

// A device 5 ms late for a while makes a block fall short and the cushion grow with the
// latency; once it has been on time for the memory's length, both are given back.
TEST (BridgeLatencyGivenBack, TheCushionALatenessGrewIsGivenBackOnceTheLatenessNoLongerRecurs)
{
    auto s = steadyClockSimulation (128);
    s.deviceBlock = 128;
    s.devicePhaseSeconds = 0.0011;
    s.seconds = 50.0;
    s.deviceLateFromSeconds = 1.0;
    s.deviceLateUntilSeconds = 10.0;
    s.deviceLateSeconds = 0.005;
    const auto trace = traceDelays (s);
    ASSERT_FALSE (trace.latencyChanges.empty());
    const auto prepared = trace.latencyChanges.front().second;
    const auto raised = trace.reportedAt (9.0);
    double backAt = -1.0;
    for (const auto& [at, latency] : trace.latencyChanges)
        if (at > 10.0 && latency == prepared && backAt < 0.0)
            backAt = at;
    std::cout << "reported " << prepared << ", " << raised << " while the device was late, back at " << backAt
              << " s; concealed " << trace.result.diagnostics.concealedBlocks << " blocks" << std::endl;

    EXPECT_GT (raised, prepared);
    ASSERT_GE (backAt, 0.0);
    EXPECT_LE (backAt, 10.0 + RecurringPeak<3>::memorySeconds + RecurringPeak<3>::slotSeconds + 0.1);
    EXPECT_LE (trace.largestErrorFrom (backAt + 1.0), oneMillisecond);
}

INSTANTIATE_TEST_SUITE_P (Cases, BridgeLatencyGivenBack,
    ::testing::Values (GiveBackCase { "catch-ups two minutes apart", 10.0, 130.0, 140.0, 145.0, false },
        GiveBackCase { "catch-ups ten seconds apart", 10.0, 20.0, 25.0, 50.0, true }),
    [] (const auto& testCase) { return std::to_string (testCase.index); });

} // namespace
} // namespace audio_quorvelin::test

// The bridge's delay after a stall of either thread: back at the reported latency within a
// second, whatever stalled, for however long, with or without the device's timestamps.
#include "FeasibilityAudioBridgeDelayTrace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

namespace audio_quorvelin::test
{
namespace
{
constexpr double stallSessionRate = 48000.0;
constexpr double oneMillisecond = stallSessionRate / 1000.0; // host samples
constexpr double stallAtSeconds = 3.0;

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
};

void PrintTo (const StallCase& c, std::ostream* os) { *os << c.name; }

ClockSimulationSettings settingsFor (const StallCase& c)
{
    ClockSimulationSettings s;
    s.hostMaxBlock = c.hostPeriod;
    s.randomHostBlocks = false;
    s.deviceJitterSeconds = 0.0002;
    s.hostJitterSeconds = 0.0002;
    s.devicePhaseSeconds = 0.0011;
    s.timestamps = c.deviceStamps;
    s.hostStamps = c.hostStamps ? StampMode::exact : StampMode::none;
    s.seconds = stallAtSeconds + c.stallMilliseconds * 1.0e-3 + 2.5;
    const auto stall = c.stallMilliseconds * 1.0e-3;
    if (c.stalled == Stalled::device)
        s.deviceStalls = { { stallAtSeconds, stall } };
    else
        s.hostStalls = { { stallAtSeconds, stall,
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
    return { late, lateShort, stallCase (512, Stalled::device, 20.0), stallCase (1024, Stalled::device, 50.0),
        stallCase (2048, Stalled::device, 150.0), stallCase (512, Stalled::device, 100.0, false),
        stallCase (2048, Stalled::device, 50.0, false), stallCase (512, Stalled::host, 20.0),
        stallCase (1024, Stalled::host, 80.0), stallCase (2048, Stalled::host, 150.0),
        stallCase (1024, Stalled::host, 100.0, true, false), stallCase (512, Stalled::hostCatchingUp, 100.0) };
}

class BridgeDelayAfterStall : public ::testing::TestWithParam<StallCase>
{};

// A second after the stall, and from then on to the session's end, every pulse comes out the
// reported latency after its capture, within a millisecond.
TEST_P (BridgeDelayAfterStall, IsTheReportedLatencyWithinASecond)
{
    const auto& c = GetParam();
    const auto trace = traceDelays (settingsFor (c));
    const auto stallEnd = stallAtSeconds + c.stallMilliseconds * 1.0e-3;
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
    [] (const auto& info) { return std::to_string (info.index); });
INSTANTIATE_TEST_SUITE_P (DISABLED_EveryCase, BridgeDelayAfterStall, ::testing::ValuesIn (everyStallCase()),
    [] (const auto& info) { return std::to_string (info.index); });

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
    ClockSimulationSettings s;
    s.hostMaxBlock = 1024;
    s.randomHostBlocks = false;
    s.deviceJitterSeconds = 0.0002;
    s.hostJitterSeconds = 0.0002;
    s.hostStamps = StampMode::exact;
    s.seconds = c.seconds;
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

INSTANTIATE_TEST_SUITE_P (Cases, BridgeLatencyGivenBack,
    ::testing::Values (GiveBackCase { "catch-ups two minutes apart", 10.0, 130.0, 140.0, 145.0, false },
        GiveBackCase { "catch-ups ten seconds apart", 10.0, 20.0, 25.0, 50.0, true }),
    [] (const auto& info) { return std::to_string (info.index); });

} // namespace
} // namespace audio_quorvelin::test

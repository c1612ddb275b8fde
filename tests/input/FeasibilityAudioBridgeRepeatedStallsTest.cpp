// The bridge's delay through stalls that repeat: a host that catches up after each stall of its
// thread, and a machine whose host and device stall together. Whatever phase the device's blocks
// fall at, the delay is the reported latency, and host catch-ups never move the read position.
#include "FeasibilityAudioBridgeDelayTrace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

namespace audio_quorvelin::test::repeated_stalls
{
namespace
{
using namespace audio_quorvelin::test;
constexpr double hostRate = 48000.0;
constexpr double aFewSamples = 4.0;

struct RepeatedStallCase
{
    std::string name;
    int period = 1024;
    double firstAt = 2.0, every = 2.0, milliseconds = 60.0;
    int count = 1;
    bool deviceToo = false; // the device's IO thread stalls with the host's
    double deviceLaterSeconds = 0.0; // ... this much after the host's
    double catchUpBlockSeconds = 0.0; // how long the device takes over each block it catches up with
    double devicePhaseSeconds = 0.0;
    bool hostStamps = true;
    double jitterSeconds = 0.0002; // how late either side's thread may wake
    HostStallKind hostKind = HostStallKind::catchesUp;
    double deviceMilliseconds = 0.0; // how long the device stalls; 0: as long as the host
};

void PrintTo (const RepeatedStallCase& c, std::ostream* os)
{
    *os << c.name << ", the device's blocks " << c.devicePhaseSeconds * 1000.0 << " ms after the host's";
}

ClockSimulationSettings settingsFor (const RepeatedStallCase& c)
{
    ClockSimulationSettings s;
    s.hostMaxBlock = c.period;
    s.randomHostBlocks = false;
    s.deviceJitterSeconds = c.jitterSeconds;
    s.hostJitterSeconds = c.jitterSeconds;
    s.hostStamps = c.hostStamps ? StampMode::exact : StampMode::none;
    s.devicePhaseSeconds = c.devicePhaseSeconds;
    s.seconds = c.firstAt + c.every * (c.count - 1) + c.milliseconds * 1.0e-3 + 2.5;
    for (int k = 0; k < c.count; ++k)
    {
        const auto at = c.firstAt + c.every * k;
        s.hostStalls.push_back ({ at, c.milliseconds * 1.0e-3, c.hostKind });
        const auto deviceMilliseconds = c.deviceMilliseconds > 0.0 ? c.deviceMilliseconds : c.milliseconds;
        if (c.deviceToo)
            s.deviceStalls.push_back (
                { at + c.deviceLaterSeconds, deviceMilliseconds * 1.0e-3, c.catchUpBlockSeconds });
    }
    return s;
}

class BridgeDelayThroughRepeatedStalls : public ::testing::TestWithParam<RepeatedStallCase>
{};

// A host that catches up calls the blocks due meanwhile back to back, each stamped when it was due:
// its timeline has not moved, and every pulse, during the catch-ups and between them, comes out
// the reported latency after its capture. So it does without stamps, the host's clock following
// its calls: what one catch-up leaves is not added to by the next (a clock lock started again at
// each catch-up's first late call would leave the delay 48 to 216 samples short after 25). Where
// the device stalled too, its gap is concealed and what it delivers late let go as the gap ends:
// every pulse from the first stall on, and at the end, is within a few samples.
TEST_P (BridgeDelayThroughRepeatedStalls, IsTheReportedLatency)
{
    const auto& c = GetParam();
    const auto s = settingsFor (c);
    const auto trace = traceDelays (s);
    ASSERT_FALSE (trace.points.empty());

    double largest = 0.0;
    int measured = 0;
    for (const auto& p : trace.points)
    {
        if (p.seconds < c.firstAt)
            continue;
        largest = std::max (largest, std::abs (p.error()));
        ++measured;
    }
    const auto& last = trace.points.back();
    std::cout << ::testing::PrintToString (c) << ": largest |delay - reported| " << largest << " over " << measured
              << " pulses, at the end " << last.error() << " (reported " << last.reported << ", released "
              << trace.result.diagnostics.releasedBacklogs << ")" << std::endl;

    ASSERT_GT (measured, 0);
    EXPECT_LE (largest, aFewSamples);
    EXPECT_LE (std::abs (last.error()), aFewSamples);
}

std::vector<RepeatedStallCase> repeatedStallCases()
{
    std::vector<RepeatedStallCase> kinds;
    kinds.push_back ({ "a host catching up after 100 ms", 1024, 2.0, 2.0, 100.0, 1 });
    kinds.push_back ({ "a host catching up after 60 ms every 2 s, 15 times", 1024, 2.0, 2.0, 60.0, 15 });
    kinds.push_back ({ "a host catching up after 150 ms every second, 25 times", 512, 2.0, 1.0, 150.0, 25 });
    kinds.push_back ({ "host and device stalled 60 ms together every 3 s", 1024, 2.0, 3.0, 60.0, 6, true });
    kinds.push_back ({ "host and device stalled 150 ms together every 3 s", 1024, 2.0, 3.0, 150.0, 6, true });
    kinds.push_back ({ "host stalled 100 ms every 3 s, the device 10 ms later, catching up a block every 0.4 ms", 512,
        2.0, 3.0, 100.0, 6, true, 0.01, 0.0004 });
    // The host goes on later, its timeline moved, and plays what the ring holds until the
    // device's stall runs it dry: the gap's end lets go of what the stall left, and the clock
    // does not go on working off an excess that is gone (it ran 400 ppm fast for most of a
    // second, and the delay stood 14 samples short for seconds).
    RepeatedStallCase shifted { "host stalled 80 ms every 3 s, its timeline moving, the device 50 ms later for 100 ms",
        512, 2.0, 3.0, 80.0, 3, true, 0.05 };
    shifted.hostKind = HostStallKind::shiftsTimeline;
    shifted.deviceMilliseconds = 100.0;
    kinds.push_back (shifted);

    // Without stamps a host's calls are its clock's only readings: the first call of each
    // catch-up comes as late as the stall was long, in time and with the threads' jitter.
    for (const auto jitter : { 0.0, 0.0002 })
        kinds.push_back ({ std::string ("a host without stamps catching up after 150 ms every second, 25 times") +
                (jitter > 0.0 ? ", its calls up to 0.2 ms late" : ""),
            512, 2.0, 1.0, 150.0, 25, false, 0.0, 0.0, 0.0, false, jitter });
    kinds.push_back ({ "a host without stamps catching up after 60 ms every 2 s, 15 times", 1024, 2.0, 2.0, 60.0, 15,
        false, 0.0, 0.0, 0.0, false, 0.0 });
    std::vector<RepeatedStallCase> cases;
    for (const auto& kind : kinds)
        for (const auto phase : { 0.0, 0.0011, 0.0023, 0.0037 })
        {
            auto c = kind;
            c.devicePhaseSeconds = phase;
            cases.push_back (c);
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P (Cases, BridgeDelayThroughRepeatedStalls, ::testing::ValuesIn (repeatedStallCases()),
    [] (const auto& testCase) { return std::to_string (testCase.index); });

} // namespace
} // namespace audio_quorvelin::test::repeated_stalls

// The bridge's delay when the device's thread stops in the middle of a delivery (preempted, or
// its process stopped) while the host's thread runs on: at every step of a block's delivery,
// once or twice in a row (a second stop a few milliseconds after the first, as a busy machine
// preempts a thread again), the audio after the gap is either still the gap or at the reported
// latency, and one stop leaves one gap.
#include "FeasibilityAudioBridgeDelayTrace.h"
#include "FeasibilityAudioBridgeGuardedSimulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace audio_quorvelin::test::delivery_stop
{
namespace
{
using namespace audio_quorvelin::test;
using Step = FeasibilityAudioBridge::DeliveryStep;
constexpr double hostRate = 48000.0;
constexpr double oneMillisecond = hostRate / 1000.0; // host samples
constexpr Step everyStep[] = { Step::accepted, Step::ringWritten, Step::positionStored, Step::clockPublishing,
    Step::published };

const char* nameOf (Step step)
{
    switch (step)
    {
        case Step::accepted: return "accepted";
        case Step::ringWritten: return "ring written";
        case Step::positionStored: return "position stored";
        case Step::clockPublishing: return "clock publishing";
        case Step::published: return "published";
    }
    return "";
}

/** The device's thread stopped `firstMilliseconds` at one step of a block's delivery, then,
    `runMilliseconds` after it went on, stopped again for `secondMilliseconds` at another (none when 0). */
struct StopCase
{
    Step first = Step::positionStored;
    Step second = Step::positionStored;
    double runMilliseconds = 2.0;
    double secondMilliseconds = 350.0;
    double catchUpMilliseconds = 0.0; // the device's time over each block it catches up with
    int period = 512;
    HostCallPattern pattern = HostCallPattern::blockStart;
    bool stamps = true; // the device's timestamps and the host's stamps
    double phaseSeconds = 0.0; // when the first stop comes, after 2 s
    double firstMilliseconds = 100.0;
};

const char* nameOf (HostCallPattern pattern)
{
    switch (pattern)
    {
        case HostCallPattern::blockStart: return "whole periods";
        case HostCallPattern::subBlocks: return "two sub-blocks";
        case HostCallPattern::randomSubBlocks: return "random sub-blocks";
        case HostCallPattern::randomLengthsAtEnd: return "random lengths at their end";
    }
    return "";
}

void PrintTo (const StopCase& c, std::ostream* os)
{
    *os << "stopped " << c.firstMilliseconds << " ms at " << nameOf (c.first);
    if (c.secondMilliseconds > 0.0)
        *os << ", " << c.runMilliseconds << " ms on, " << c.secondMilliseconds << " ms at " << nameOf (c.second);
    *os << ", catching up " << c.catchUpMilliseconds << " ms a block, " << c.period << " period in "
        << nameOf (c.pattern) << ", " << (c.stamps ? "stamped" : "no stamps") << ", at " << 2.0 + c.phaseSeconds
        << " s";
}

ClockSimulationSettings settingsFor (const StopCase& c)
{
    auto s = stallSession (c.period, c.pattern, c.stamps);
    const auto catchUp = c.catchUpMilliseconds * 1.0e-3;
    s.deviceStops = { { 2.0 + c.phaseSeconds, false, c.firstMilliseconds * 1.0e-3, c.first, catchUp } };
    if (c.secondMilliseconds > 0.0)
        s.deviceStops.push_back (
            { c.runMilliseconds * 1.0e-3, true, c.secondMilliseconds * 1.0e-3, c.second, catchUp });
    s.seconds = 2.0 + c.phaseSeconds + c.firstMilliseconds * 1.0e-3 + c.runMilliseconds * 1.0e-3 +
        c.secondMilliseconds * 1.0e-3 + 1.5;
    return s;
}

struct StopDelays
{
    double caughtUp = -1.0; // when the device had delivered what the last stop made it miss
    double worst = 0.0; // largest |delay - reported| of the pulses that came out after the first stop began
    int afterStop = 0, afterCaughtUp = 0; // how many pulses each
    int reportedAfter = 0;
};

/** Plays the case, each block of either side alone under the realtime guard (the stops, the gap
    and the rejoin included), and measures the pulses from the first stop on. */
StopDelays measure (const StopCase& c)
{
    auto s = settingsFor (c);
    std::optional<RealtimeGuard::Scope> realtime;
    guardEveryBlock (s, realtime);
    StopDelays d;
    const auto trace = traceDelays (s);
    if (! trace.result.deviceCaughtUpSeconds.empty())
        d.caughtUp = trace.result.deviceCaughtUpSeconds.back();
    d.reportedAfter = trace.reportedAt (s.seconds);
    for (const auto& p : trace.points)
    {
        if (p.called < s.deviceStops.front().atSeconds)
            continue;
        ++d.afterStop;
        d.worst = std::max (d.worst, std::abs (p.error()));
        if (d.caughtUp >= 0.0 && p.called >= d.caughtUp)
            ++d.afterCaughtUp;
    }
    return d;
}

/** Runs of at least two silent frames in the output from a second into the stream on, each as
    (host seconds, frames), of a device that sends a constant: silent only where the bridge
    left the output silent. */
std::vector<std::pair<double, size_t>> gapsOf (ClockSimulationSettings s)
{
    std::vector<float> output;
    s.hostOutput = [&] (std::int64_t, const juce::AudioBuffer<float>& block) {
        for (int k = 0; k < block.getNumSamples(); ++k)
            output.push_back (block.getSample (0, k));
    };
    runClockSimulation (s);
    std::vector<std::pair<double, size_t>> gaps;
    for (auto n = size_t (hostRate); n < output.size();)
    {
        auto end = n;
        while (end < output.size() && output[end] == 0.0f)
            ++end;
        if (end - n >= 2)
            gaps.emplace_back (double (n) / hostRate, end - n);
        n = end + 1;
    }
    return gaps;
}

/** The gaps as a failure message lists them: when each began, and how many frames it lasted. */
std::string listed (const std::vector<std::pair<double, size_t>>& gaps)
{
    std::string list;
    for (const auto& [at, frames] : gaps)
        list += " " + std::to_string (at) + " s (" + std::to_string (frames) + ")";
    return list;
}

std::vector<StopCase> everyStopCase()
{
    std::vector<StopCase> cases;
    for (const auto first : everyStep)
        for (const auto second : everyStep)
            for (const auto run : { 0.5, 2.0, 5.0 })
                for (const auto catchUp : { 0.0, 0.4 })
                    for (const auto period : { 512, 2048 })
                        for (const auto pattern : { HostCallPattern::blockStart, HostCallPattern::subBlocks,
                                 HostCallPattern::randomSubBlocks })
                            for (const auto stamps : { true, false })
                                cases.push_back ({ first, second, run, 350.0, catchUp, period, pattern, stamps,
                                    0.0007 * double (cases.size() % 7) });
    return cases;
}

/** Every step of the first stop with every step of the second, each pair in one of the two
    sessions where a gap that ended too early is heard: a 2,048 period called whole with stamps, the
    catch-ups at once (a wait for the device that counted the second stop as the device standing
    late for good ended the gap in it, 7,700 samples late), and called in two sub-blocks without
    stamps, the catch-ups a block every 0.4 ms (the device's clock took the two stops for a step
    of its time line and moved its line late, 1,900 samples); and three where a gap that primes
    again meets the device's catch-up (below). */
std::vector<StopCase> stopCases()
{
    std::vector<StopCase> cases;
    int k = 0;
    for (const auto first : everyStep)
        for (const auto second : everyStep)
        {
            const bool stamped = k % 2 == 0;
            const double runs[] = { 0.5, 2.0, 5.0 };
            cases.push_back ({ first, second, stamped ? runs[k % 3] : 5.0, 350.0, stamped ? 0.0 : 0.4, 2048,
                stamped ? HostCallPattern::blockStart : HostCallPattern::subBlocks, stamped, 0.0007 * (k % 7) });
            ++k;
        }
    // A gap that primes again (the ninth silent block in a row, just after the device began to
    // catch up with the first stop and stopped again with a few blocks to go) starts its wait for
    // the device there, and the stream primes for the whole second stop; when the device catches
    // up at 0.04 ms a block, a block in the last few of its catch-up stands it as far behind as
    // that wait began. Before every block of the gap watched the device while it was waited for,
    // the wait took it for late for good and ended the gap there, 1,160 to 1,420 samples late
    // until the backlog's release (the pulses come out in that window at these phases).
    for (const auto& [second, periods] : { std::pair { 359.8, 10 }, std::pair { 360.0, 20 }, std::pair { 359.9, 30 } })
    {
        StopCase c { Step::positionStored, Step::positionStored, 1.2, second, 0.04, 512, HostCallPattern::blockStart,
            true, periods * 512.0 / hostRate };
        c.firstMilliseconds = 86.0;
        cases.push_back (c);
    }
    return cases;
}

class BridgeDelayThroughDeliveryStops : public ::testing::TestWithParam<StopCase>
{};

// From the first stop on, every pulse that comes out is at the reported latency: while the device
// has not delivered what a stop made it miss the gap goes on, and the block that ends it lets go
// of all the stops left beyond the target, wherever in a delivery the device's thread stopped.
TEST_P (BridgeDelayThroughDeliveryStops, EveryPulseAfterTheStopIsAtTheReportedLatency)
{
    const auto& c = GetParam();
    const auto d = measure (c);
    std::cout << ::testing::PrintToString (c) << ": caught up " << d.caughtUp << " s, " << d.afterStop
              << " pulses after the stop, at most " << d.worst << " from the reported latency; " << d.afterCaughtUp
              << " after catching up; reported " << d.reportedAfter << std::endl;
    ASSERT_GT (d.afterCaughtUp, 0);
    EXPECT_LE (d.worst, oneMillisecond / 3.0);
}

// One stop of the device's thread, wherever in a delivery, leaves one gap: no block plays a
// fragment of the catch-up and leaves the next one to run dry.
TEST (BridgeDeliveryStop, OneStopLeavesOneGapAtEveryStep)
{
    for (const auto step : everyStep)
        for (const auto stamps : { true, false })
        {
            StopCase c { step, step, 0.0, 0.0, stamps ? 0.0 : 0.4, 512,
                stamps ? HostCallPattern::blockStart : HostCallPattern::randomSubBlocks, stamps, 0.0 };
            const auto gaps = gapsOf (settingsFor (c));
            EXPECT_EQ (gaps.size(), 1u) << ::testing::PrintToString (c) << ":" << listed (gaps);
        }
}

/** The whole process stopped `milliseconds` (host and device together), the device's thread
    inside a delivery at `step` and going on `deviceLaterMilliseconds` after the host's (before it
    where negative): the host calls the blocks due meanwhile back to back, each taking a while,
    and the device delivers what it captured a block at a time. */
struct ProcessStopCase
{
    Step step = Step::positionStored;
    double milliseconds = 100.0;
    double deviceLaterMilliseconds = 0.0;
    int period = 512;
    HostCallPattern pattern = HostCallPattern::blockStart;
    bool stamps = true;
    double catchUpMilliseconds = 0.02; // the device's time over each block it catches up with
    // The device's thread preempted again for this long, this long after it went on (0: not).
    double preemptedAfterMilliseconds = 0.0, preemptedMilliseconds = 0.0;
};

void PrintTo (const ProcessStopCase& c, std::ostream* os)
{
    *os << "the process stopped " << c.milliseconds << " ms, the device's thread at " << nameOf (c.step)
        << ", going on " << c.deviceLaterMilliseconds << " ms after the host's, " << c.period << " period in "
        << nameOf (c.pattern) << ", " << (c.stamps ? "stamped" : "no stamps") << ", catching up "
        << c.catchUpMilliseconds << " ms a block";
    if (c.preemptedMilliseconds > 0.0)
        *os << ", preempted " << c.preemptedMilliseconds << " ms " << c.preemptedAfterMilliseconds << " ms on";
}

ClockSimulationSettings settingsFor (const ProcessStopCase& c)
{
    StopCase stop;
    stop.first = c.step;
    stop.secondMilliseconds = 0.0;
    stop.period = c.period;
    stop.pattern = c.pattern;
    stop.stamps = c.stamps;
    auto s = settingsFor (stop);
    const auto at = s.deviceStops.front().atSeconds;
    s.deviceStops.front().seconds = (c.milliseconds + c.deviceLaterMilliseconds) * 1.0e-3;
    s.deviceStops.front().catchUpBlockSeconds = c.catchUpMilliseconds * 1.0e-3;
    s.hostStalls = { { at, c.milliseconds * 1.0e-3, HostStallKind::catchesUp } };
    s.hostCallSeconds = 0.00005;
    if (c.preemptedMilliseconds > 0.0)
        s.deviceStops.push_back ({ c.preemptedAfterMilliseconds * 1.0e-3, true, c.preemptedMilliseconds * 1.0e-3,
            Step::accepted, c.catchUpMilliseconds * 1.0e-3 });
    return s;
}

class BridgeProcessStop : public ::testing::TestWithParam<ProcessStopCase>
{};

// One stop of the whole process leaves one gap at most, whichever thread goes on first and wherever in a
// delivery the device's thread stood, and what comes out after it is at the reported latency.
TEST_P (BridgeProcessStop, OneGapAndThenTheReportedLatency)
{
    const auto& c = GetParam();
    const auto gaps = gapsOf (settingsFor (c));
    const auto list = listed (gaps);
    // A stop shorter than what the ring and the host's period hold leaves none.
    EXPECT_LE (gaps.size(), 1u) << list;

    auto s = settingsFor (c);
    const auto trace = traceDelays (s);
    const auto from = s.hostStalls.front().atSeconds;
    double worst = 0.0;
    int pulses = 0;
    for (const auto& p : trace.points)
        if (p.called >= from)
        {
            ++pulses;
            worst = std::max (worst, std::abs (p.error()));
        }
    std::cout << ::testing::PrintToString (c) << ":" << list << "; " << pulses << " pulses after it, at most " << worst
              << " from the reported latency" << std::endl;
    ASSERT_GT (pulses, 0);
    EXPECT_LE (worst, oneMillisecond / 3.0);
}

std::vector<ProcessStopCase> everyProcessStopCase()
{
    std::vector<ProcessStopCase> cases;
    for (const auto step : everyStep)
        for (const auto ms : { 40.0, 100.0, 200.0 })
            for (const auto later : { -5.0, -2.0, -0.3, 0.0, 0.3, 2.0 })
                for (const auto period : { 512, 2048 })
                    for (const auto pattern :
                        { HostCallPattern::blockStart, HostCallPattern::subBlocks, HostCallPattern::randomSubBlocks })
                        for (const auto stamps : { true, false })
                            for (const auto catchUp : { 0.02, 0.2 })
                                cases.push_back ({ step, ms, later, period, pattern, stamps, catchUp });
    // The device's thread preempted again during its catch-up, the host's catching up meanwhile.
    for (const auto later : { -2.0, -0.5, -0.1, 0.0, 0.1 })
        for (const auto catchUp : { 0.005, 0.02, 0.1 })
            for (const auto after : { 0.05, 0.2, 1.0 })
                for (const auto preempted : { 1.0, 3.0, 10.0 })
                    for (const auto period : { 512, 2048 })
                        for (const auto stamps : { true, false })
                            cases.push_back ({ Step::published, 150.0, later, period, HostCallPattern::randomSubBlocks,
                                stamps, catchUp, after, preempted });
    return cases;
}

/** Where the device's thread, going on with the host's or just before it, is preempted again a
    moment into its catch-up, while the host calls what it missed: a gap that ended where a
    block's moment was delivered played 80 ms of the host's catch-up and ran dry again. */
INSTANTIATE_TEST_SUITE_P (Cases, BridgeProcessStop,
    ::testing::Values (
        ProcessStopCase { Step::published, 150.0, -0.5, 512, HostCallPattern::randomSubBlocks, true, 0.005, 0.2, 3.0 },
        ProcessStopCase { Step::published, 150.0, 0.0, 512, HostCallPattern::randomSubBlocks, true, 0.005, 0.2, 10.0 },
        ProcessStopCase { Step::published, 150.0, -0.1, 512, HostCallPattern::randomSubBlocks, true, 0.02, 1.0, 3.0 },
        ProcessStopCase { Step::clockPublishing, 100.0, 0.0, 2048, HostCallPattern::subBlocks, false, 0.2 }),
    [] (const auto& testCase) { return std::to_string (testCase.index); });

INSTANTIATE_TEST_SUITE_P (DISABLED_EveryCase, BridgeProcessStop, ::testing::ValuesIn (everyProcessStopCase()),
    [] (const auto& testCase) { return std::to_string (testCase.index); });

INSTANTIATE_TEST_SUITE_P (Cases, BridgeDelayThroughDeliveryStops, ::testing::ValuesIn (stopCases()),
    [] (const auto& testCase) { return std::to_string (testCase.index); });
INSTANTIATE_TEST_SUITE_P (DISABLED_EveryCase, BridgeDelayThroughDeliveryStops, ::testing::ValuesIn (everyStopCase()),
    [] (const auto& testCase) { return std::to_string (testCase.index); });

} // namespace
} // namespace audio_quorvelin::test::delivery_stop

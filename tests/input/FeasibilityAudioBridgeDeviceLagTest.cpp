// The delay of what the bridge plays stays at the reported latency however a device that fell
// behind its clock goes on: catching up fast and then not at all, falling further behind and then
// keeping its lag or recovering, drifting further behind for minutes, stopped again, beside a host
// that calls late, the machine's own jitter or its stalls of the device's thread; and one stop makes
// one gap.
#include "FeasibilityAudioBridgeDelayTrace.h"
#include "FeasibilityAudioBridgeGuardedSimulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace audio_quorvelin::test::device_lag
{
namespace
{
using namespace audio_quorvelin::test;
constexpr double hostRate = 48000.0;
constexpr double oneMillisecond = hostRate / 1000.0; // host samples
// The plug-in reports a new latency at its next service tick (20 a second): a pulse may come out
// at a latency the host hears of up to one tick later.
constexpr double serviceTickSeconds = 0.05;
constexpr double stallAtSeconds = 2.0, stallSeconds = 0.1;
constexpr double realTime = 128.0 / 48000.0; // a device block's length: a thread that takes as long keeps its lag

/** How the device's thread goes on after a 100 ms stall at 2 s, each block taking: */
enum class Device
{
    realTimeAtItsLag, // a block's length: it stays 100 ms behind its clock
    fastThenRealTime, // 1 ms until 2.13 s (it makes up 50 ms), then a block's length
    fastThenSlowerThenRealTime, // 1 ms until 2.13 s, 2.7 ms until 3.5 s, then a block's length
    slowerThenRealTime, // 2.7 ms until 3 s (it falls 11 ms further behind), then a block's length
    slowerThenFaster, // 2.7 ms until 3 s, then 2 ms: it catches up at 3.4 s
    realTimeThenFaster, // a block's length until 3.5 s, then 2 ms: it catches up at 3.8 s
    slowCatchUp, // 2.63 ms: it catches up at 9.6 s
    // A little slower than real time for good: it falls further behind its lag by so much a second.
    drift12ppm, // 12.5 ppm (2.666700 ms a block), for six minutes
    drift312ppm, // 312 ppm (2.667500 ms), for a minute: followed
    drift1000ppm, // 1,000 ppm (2.669333 ms): faster than a lag follows, given up
    // A block's length, its thread woken 2.7 to 5.7 ms late every 0.2 s from the start, before the
    // stop and after it, for a minute: the cushion that jitter earned stays above the lag.
    realTimeAtItsLagWithJitter
};

/** What happens beside the device's catch-up. */
enum class Beside
{
    nothing,
    secondStop, // its thread stopped 20 to 150 ms again, at a random moment from 2.15 to 4.5 s
    lateHost, // the host calls 5 to 100 ms late, at four random moments from 2.1 to 5 s, then catches up
    // The machine wakes the device's thread 20 to 40 ms late every 15 s from 20 s on, past the
    // headroom, without moving where it stands: each makes a gap of its own, and only that one.
    machineStalls
};

struct LagCase
{
    Device device;
    int period;
    HostCallPattern pattern;
    bool stamps;
    Beside beside = Beside::nothing;
    std::uint32_t seed = 1;
};

void PrintTo (const LagCase& c, std::ostream* os)
{
    const char* devices[] = { "real time at its lag", "fast, then real time", "fast, slower, then real time",
        "slower, then real time", "slower, then faster", "real time at its lag, then faster",
        "a slow catch-up (2.63 ms a block)", "12.5 ppm slower than real time", "312 ppm slower than real time",
        "1,000 ppm slower than real time", "real time at its lag, woken up to 5.7 ms late" };
    const char* patterns[] = { "whole periods", "two sub-blocks", "random sub-blocks", "" };
    const char* besides[] = { "", ", stopped again", ", the host late", ", the machine stalling its thread" };
    *os << devices[int (c.device)] << ", " << c.period << " period in " << patterns[int (c.pattern)] << ", "
        << (c.stamps ? "stamped" : "no stamps") << besides[int (c.beside)] << ", seed " << c.seed;
}

std::vector<SimulatedDevicePace> pacesOf (Device device)
{
    const auto stallEnd = stallAtSeconds + stallSeconds;
    switch (device)
    {
        case Device::realTimeAtItsLag: return { { stallEnd, realTime } };
        case Device::fastThenRealTime: return { { stallEnd, 0.001 }, { 2.13, realTime } };
        case Device::fastThenSlowerThenRealTime: return { { stallEnd, 0.001 }, { 2.13, 0.0027 }, { 3.5, realTime } };
        case Device::slowerThenRealTime: return { { stallEnd, 0.0027 }, { 3.0, realTime } };
        case Device::slowerThenFaster: return { { stallEnd, 0.0027 }, { 3.0, 0.002 } };
        case Device::realTimeThenFaster: return { { stallEnd, realTime }, { 3.5, 0.002 } };
        case Device::slowCatchUp: return { { stallEnd, 0.00263 } };
        case Device::drift12ppm: return { { stallEnd, realTime * (1.0 + 12.5e-6) } };
        case Device::drift312ppm: return { { stallEnd, realTime * (1.0 + 312.0e-6) } };
        case Device::drift1000ppm: return { { stallEnd, realTime * (1.0 + 1000.0e-6) } };
        case Device::realTimeAtItsLagWithJitter: return { { stallEnd, realTime } };
    }
    return {};
}

bool catchesUp (Device device)
{
    return device == Device::slowerThenFaster || device == Device::realTimeThenFaster || device == Device::slowCatchUp;
}

/** A device a little slower than real time for good, whose lag follows it for minutes. */
bool drifts (Device device) { return device == Device::drift12ppm || device == Device::drift312ppm; }

/** A device that falls behind faster than its lag follows is waited for: silent from its stop on. */
bool givenUp (Device device) { return device == Device::drift1000ppm; }

/** How long the case plays: a drift long enough to pass the headroom a lag leaves (the cushion and
    three quarters of a device block: up to 12 ms), a jitter long enough for the cushion that the
    wait's lateness grew to be given back (35 s at most). */
double secondsOf (const LagCase& c)
{
    switch (c.device)
    {
        case Device::slowCatchUp:
            return c.beside == Beside::secondStop ? 22.0 : 11.0; // it ends at 9.6 s, or 11 s later
        case Device::drift12ppm: return 360.0; // 4.5 ms
        case Device::drift312ppm: return 60.0; // 18 ms
        case Device::drift1000ppm: return 20.0; // 18 ms
        case Device::realTimeAtItsLagWithJitter: return 60.0;
        default: return 6.5;
    }
}

constexpr SimulatedDeviceHiccups machineStalls { 20.0, 15.0, 0.02, 0.04 };

/** Whether a gap that starts at `seconds` follows a stall of the machine's (Beside::machineStalls):
    within half a second of one. */
bool followsMachineStall (const LagCase& c, double seconds)
{
    if (c.beside != Beside::machineStalls || seconds < machineStalls.fromSeconds)
        return false;
    const auto since = std::fmod (seconds - machineStalls.fromSeconds, machineStalls.everySeconds);
    return since <= 0.5;
}

ClockSimulationSettings settingsFor (const LagCase& c)
{
    auto s = stallSession (c.period, c.pattern, c.stamps);
    s.seed = c.seed;
    s.deviceStalls = { { stallAtSeconds, stallSeconds, 0.0 } };
    s.devicePaces = pacesOf (c.device);
    s.seconds = secondsOf (c);
    if (c.device == Device::realTimeAtItsLagWithJitter)
        s.deviceHiccups = { 0.1, 0.2, 0.0027, 0.0057 };
    if (c.beside == Beside::machineStalls)
        s.deviceHiccups = machineStalls;
    std::mt19937 random (c.seed * 4099u + 7u);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    if (c.beside == Beside::secondStop)
    {
        const FeasibilityAudioBridge::DeliveryStep steps[] = { FeasibilityAudioBridge::DeliveryStep::accepted,
            FeasibilityAudioBridge::DeliveryStep::ringWritten, FeasibilityAudioBridge::DeliveryStep::positionStored,
            FeasibilityAudioBridge::DeliveryStep::published };
        const auto at = 2.15 + unit (random) * 2.35;
        const auto seconds = 0.02 + unit (random) * 0.13;
        s.deviceStops = { { at, false, seconds, steps[int (unit (random) * 4.0) % 4], 0.0 } };
    }
    if (c.beside == Beside::lateHost)
    {
        std::vector<double> moments;
        for (int k = 0; k < 4; ++k)
            moments.push_back (2.1 + unit (random) * 2.9);
        std::sort (moments.begin(), moments.end());
        for (const auto at : moments)
            s.hostStalls.push_back ({ at, 0.005 + unit (random) * 0.095, HostStallKind::catchesUp });
    }
    return s;
}

struct LagDelays
{
    int pulses = 0; // from the stall on
    double worst = 0.0; // the largest |delay - reported| of them, a report a tick late allowed
    std::uint64_t gaps = 0; // gaps that ended
    std::uint64_t gapsOfTheMachine = 0; // of them, those that followed a stall of the machine's
    int reportedBefore = 0, reportedAfter = 0, largestReported = 0;
    int latencyChanges = 0; // after the stall
    // The cushion above what the host's runs need, before the stall; and at the end, above where
    // the device stands behind its clock (device frames): what the ring holds beyond the device's
    // lateness, its headroom, less the three quarters of a device block it always holds.
    double cushionBefore = 0.0, cushionBeyondLatenessAtEnd = 0.0;
};

/** Plays the case with every block of either side alone under the realtime guard. */
LagDelays measure (const LagCase& c)
{
    auto s = settingsFor (c);
    std::optional<RealtimeGuard::Scope> realtime;
    guardEveryBlock (s, realtime);
    LagDelays d;
    // A gap starts with a block that is silent, all of it or some (it conceals frames, or plays no
    // device audio: a stream priming again), after one that played whole.
    bool concealing = false;
    s.hostBlockDone = [&] (const SimulatedHostBlock& b) {
        const bool concealed =
            b.diagnostics->concealedFrames > b.diagnosticsBefore->concealedFrames || ! b.containedInput;
        if (concealed && ! concealing && b.callSeconds >= stallAtSeconds)
        {
            ++d.gaps;
            d.gapsOfTheMachine += followsMachineStall (c, b.callSeconds) ? 1 : 0;
        }
        concealing = concealed;
        const auto& after = *b.diagnostics;
        if (b.callSeconds < stallAtSeconds)
            d.cushionBefore = after.cushionFrames;
        d.cushionBeyondLatenessAtEnd = after.cushionFrames - b.deviceLatenessSeconds * after.deviceSampleRate;
    };
    const auto trace = traceDelays (s);
    d.reportedBefore = trace.reportedAt (stallAtSeconds);
    d.reportedAfter = trace.reportedAt (s.seconds);
    for (const auto& [at, latency] : trace.latencyChanges)
        if (at >= stallAtSeconds)
        {
            ++d.latencyChanges;
            d.largestReported = std::max (d.largestReported, latency);
        }
    for (const auto& p : trace.points)
    {
        if (p.seconds < stallAtSeconds)
            continue;
        ++d.pulses;
        // At the latency its block reported, or at the one the host still heard a tick before.
        const auto off =
            std::min (std::abs (p.error()), std::abs (p.delay - trace.reportedAt (p.called - serviceTickSeconds)));
        d.worst = std::max (d.worst, off);
    }
    return d;
}

std::vector<LagCase> everyLagCase()
{
    std::vector<LagCase> cases;
    for (const auto device : { Device::realTimeAtItsLag, Device::fastThenRealTime, Device::fastThenSlowerThenRealTime,
             Device::slowerThenRealTime, Device::slowerThenFaster, Device::realTimeThenFaster, Device::slowCatchUp,
             Device::drift12ppm, Device::drift312ppm, Device::drift1000ppm, Device::realTimeAtItsLagWithJitter })
        for (const auto period : { 512, 1024, 2048 })
            for (const auto pattern :
                { HostCallPattern::blockStart, HostCallPattern::subBlocks, HostCallPattern::randomSubBlocks })
                for (const auto stamps : { true, false })
                    // Without timestamps the device's clock is its blocks' arrival: a device that keeps a
                    // lag is a time line that moved, and one slower than real time a clock that runs slow.
                    if (stamps || device == Device::slowCatchUp)
                        for (const auto beside :
                            { Beside::nothing, Beside::secondStop, Beside::lateHost, Beside::machineStalls })
                            for (std::uint32_t seed = 1; seed <= (beside == Beside::nothing ? 1u : 3u); ++seed)
                                if (beside != Beside::machineStalls || drifts (device))
                                    cases.push_back ({ device, period, pattern, stamps, beside, seed });
    return cases;
}

/** Of every case, each device behaviour over periods, call patterns, stamps and what goes on
    beside it. */
std::vector<LagCase> lagCases()
{
    using D = Device;
    using P = HostCallPattern;
    return { { D::realTimeAtItsLag, 512, P::blockStart, true },
        { D::realTimeAtItsLag, 1024, P::randomSubBlocks, true, Beside::secondStop, 2 },
        { D::fastThenRealTime, 512, P::subBlocks, true, Beside::lateHost, 1 },
        { D::fastThenSlowerThenRealTime, 1024, P::blockStart, true },
        { D::slowerThenRealTime, 512, P::randomSubBlocks, true, Beside::lateHost, 2 },
        { D::slowerThenFaster, 1024, P::subBlocks, true, Beside::secondStop, 1 },
        { D::realTimeThenFaster, 512, P::subBlocks, true }, { D::realTimeThenFaster, 2048, P::blockStart, true },
        { D::slowCatchUp, 512, P::randomSubBlocks, true, Beside::lateHost, 3 },
        { D::slowCatchUp, 512, P::blockStart, false, Beside::lateHost, 1 }, { D::drift12ppm, 512, P::blockStart, true },
        { D::drift312ppm, 1024, P::randomSubBlocks, true }, { D::drift1000ppm, 512, P::subBlocks, true },
        { D::realTimeAtItsLagWithJitter, 512, P::blockStart, true },
        { D::drift12ppm, 1024, P::randomSubBlocks, true, Beside::machineStalls, 1 } };
}

class BridgeDelayOfADeviceBehindItsClock : public ::testing::TestWithParam<LagCase>
{};

// From the stall on, every pulse that comes out is at the reported latency, within a millisecond
// (the host hearing of a new latency up to a service tick late), or the output is silent. A device
// late for good was taken as one whose clock could not say: its gap ended with nothing let go and
// it played as late as it stood behind its clock (up to 5,475 samples with 709 reported) for the
// rest of the session.
TEST_P (BridgeDelayOfADeviceBehindItsClock, EveryPulseIsAtTheReportedLatency)
{
    const auto& c = GetParam();
    const auto d = measure (c);
    std::cout << ::testing::PrintToString (c) << ": " << d.pulses << " pulses from the stall on, at most " << d.worst
              << " from the reported latency; " << d.gaps << " gaps (" << d.gapsOfTheMachine
              << " after the machine's stalls); reported " << d.reportedBefore << ", at most " << d.largestReported
              << " (" << d.latencyChanges << " changes), then " << d.reportedAfter << "; cushion " << d.cushionBefore
              << " before the stall, " << d.cushionBeyondLatenessAtEnd << " beyond the device's lateness at the end"
              << std::endl;
    if (givenUp (c.device))
    {
        // Silent from its stop on, one gap, rather than played with a gap every few seconds.
        EXPECT_EQ (d.pulses, 0);
        EXPECT_EQ (d.gaps, 1u);
        return;
    }
    ASSERT_GT (d.pulses, 0);
    EXPECT_LE (d.worst, oneMillisecond);
    // The lag raises the target above the device's lateness, and the cushion stays above it (the
    // machine's stalls may grow it, never spend it).
    if ((c.beside == Beside::nothing || c.beside == Beside::machineStalls) && ! catchesUp (c.device))
    {
        EXPECT_GE (d.cushionBeyondLatenessAtEnd, d.cushionBefore - 2.0);
    }
    // One gap for each stop of the device (a host's late calls may leave gaps of their own).
    if (c.beside != Beside::lateHost)
    {
        EXPECT_LE (d.gaps - d.gapsOfTheMachine, c.beside == Beside::secondStop ? 2u : 1u);
    }
    // A device that has caught up lags no more: the latency is back where it was, but for the
    // cushion its lateness grew (8 ms at most, and a sample of rounding), where no late host grew
    // the runs it takes.
    if (catchesUp (c.device) && c.beside != Beside::lateHost)
    {
        EXPECT_LE (d.reportedAfter, d.reportedBefore + int (std::ceil (0.008 * hostRate)) + 1);
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, BridgeDelayOfADeviceBehindItsClock, ::testing::ValuesIn (lagCases()),
    [] (const auto& testCase) { return std::to_string (testCase.index); });
INSTANTIATE_TEST_SUITE_P (DISABLED_EveryCase, BridgeDelayOfADeviceBehindItsClock, ::testing::ValuesIn (everyLagCase()),
    [] (const auto& testCase) { return std::to_string (testCase.index); });

/** A device of 128-frame blocks stamped with their capture, each arriving `late` ms after its last
    frame, or -1 for a block whose thread stopped 20 ms before delivering it; after each, how far
    behind its clock the device's clock says it stands (ms), the least of its last few blocks. */
std::vector<double> leastLatenessAfterEach (const std::vector<double>& late)
{
    constexpr std::uint64_t token = 7;
    constexpr double blockSeconds = 128.0 / 48000.0;
    double seconds = 1.0;
    const auto readClock = [] (void* context) noexcept {
        return static_cast<std::uint64_t> (*static_cast<const double*> (context) * 1.0e9);
    };
    FeasibilityAudioBridge bridge { FeasibilityAudioBridge::HostTimeSource { readClock, &seconds } };
    EXPECT_TRUE (bridge.prepareHost (48000.0, 512, 1));
    EXPECT_EQ (
        bridge.prepareForStream (makeBridgeFacts (48000.0, 128, 1, token)), AudioInputStreamAcceptance::accepted);
    std::vector<float> samples (128, 0.25f);
    const float* channels[] = { samples.data() };
    std::vector<double> least;
    double stopped = 0.0;
    for (size_t k = 0; k < late.size(); ++k)
    {
        const auto captured = 1.0 + static_cast<double> (k) * blockSeconds;
        stopped += late[k] < 0.0 ? 0.02 : 0.0;
        seconds = captured + blockSeconds + stopped + std::max (0.0, late[k]) * 1.0e-3;
        AudioInputBlockContext context;
        context.streamToken = token;
        context.firstSamplePosition = static_cast<std::int64_t> (k) * 128;
        context.sampleRate = 48000.0;
        context.hostTimeNanoseconds = static_cast<std::uint64_t> (captured * 1.0e9);
        context.hostTimeValid = true;
        bridge.processInputBlock (channels, 1, 128, context);
        DeviceClockBoard::State device;
        EXPECT_EQ (bridge.deviceClockBoard().read (device), DeviceClockBoard::Read::consistent);
        least.push_back (device.leastRecentLateness * device.period * 1.0e3);
    }
    return least;
}

// The device's clock tells the host's thread, which looks once in a few of its blocks, the least
// lateness of its last four blocks: where its delivery stands, a late wake-up of its thread aside,
// and every block counted. A thread that stopped starts that afresh: what it delivers from then on
// says where it stands.
TEST (BridgeDeviceClock, SaysTheLeastLatenessOfTheDevicesLastBlocksSinceItLastStopped)
{
    const std::vector<double> late { 0.3, 0.1, 0.5, 0.2, 0.6, 0.7, 0.9, 0.4, -1.0, 0.0, 0.0, 0.0, 0.0, 0.0 };
    const std::vector<double> least { 0.3, 0.1, 0.1, 0.1, 0.1, 0.2, 0.2, 0.4, 20.0, 20.0, 20.0, 20.0, 20.0, 20.0 };
    const auto told = leastLatenessAfterEach (late);
    ASSERT_EQ (told.size(), least.size());
    for (size_t k = 0; k < least.size(); ++k)
        EXPECT_NEAR (told[k], least[k], 1.0e-3) << "after block " << k;
}

} // namespace
} // namespace audio_quorvelin::test::device_lag

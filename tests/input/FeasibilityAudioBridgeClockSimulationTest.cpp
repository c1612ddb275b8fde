#include "FeasibilityAudioBridgeClockSimulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace audio_quorvelin::test
{
namespace
{
void printResult (const char* name, const ClockSimulationSettings& s, const ClockSimulationResult& r)
{
    const auto& d = r.diagnostics;
    std::cout << name << ": offset " << s.offsetPpm << " ppm, primed at " << r.primedAtSeconds << " s, settled "
              << r.settledAtSecondsBothWays - r.primedAtSeconds << " s after priming, every block within 5 ppm from "
              << r.settledWithin5PpmAtSeconds << " s (max |fill error| after " << r.maxFillErrorAfterSettling
              << " frames), 5 s means within 5 ppm from " << r.meanSettledAtSeconds
              << " s, every block within 30 ppm from " << r.settledAtSeconds << " s; second half: correction mean "
              << r.meanCorrectionPpm << " ppm [" << r.minCorrectionPpm << ", " << r.maxCorrectionPpm
              << "], fill error mean " << r.meanFillError << " [" << r.minFillError << ", " << r.maxFillError
              << "] frames; underrun blocks " << d.underrunBlocks << ", steady underruns " << d.steadyUnderruns
              << ", steady overruns " << d.steadyOverruns << ", backlog recoveries " << d.backlogRecoveries
              << ", reprimes " << d.reprimes << ", correction-limit blocks " << d.correctionLimitBlocks
              << ", drift estimate " << d.driftPpm << " ppm" << std::endl;
}

/** With ZQ_CLOCK_TRACE set, a run prints its clock's course every 2.5 s. */
void traceWhenAsked (ClockSimulationSettings& settings)
{
    if (std::getenv ("ZQ_CLOCK_TRACE") == nullptr)
        return;
    settings.trace = [next = 0.0, offset = settings.offsetPpm] (double t, double correction, double fillError) mutable {
        if (t < next)
            return;
        std::cout << "  t " << t << " correction " << correction << " ppm (offset " << offset << "), fill error "
                  << fillError << "\n";
        next += 2.5;
    };
}

/** Once primed, the ring never ran dry or over and nothing was dropped or re-primed. */
void expectNothingLost (const FeasibilityAudioBridgeDiagnostics& d)
{
    EXPECT_EQ (d.steadyUnderruns, 0u);
    EXPECT_EQ (d.steadyOverruns, 0u);
    EXPECT_EQ (d.underrunBlocks, 0u);
    EXPECT_EQ (d.backlogRecoveries, 0u);
    EXPECT_EQ (d.overflowDroppedFrames, 0u);
    EXPECT_EQ (d.reprimes, 0u);
    // Without a stall there is no backlog: the clock's own settling never lets frames go.
    EXPECT_EQ (d.releasedBacklogs, 0u);
}

struct Scenario
{
    const char* name;
    double deviceRate;
    double offsetPpm;
    bool randomHostBlocks = true;
};

// Lists each case by its name rather than by its bytes.
void PrintTo (const Scenario& scenario, std::ostream* os) { *os << scenario.name; }

class BridgeClockSimulation : public ::testing::TestWithParam<Scenario>
{};

// Ten simulated minutes with random host block lengths and callback jitter on both
// sides: after priming the ring never runs dry or over, the correction settles on
// the device's offset and the fill stays within about one device block of its target.
TEST_P (BridgeClockSimulation, SettlesOnTheDeviceOffsetWithoutUnderruns)
{
    const auto& scenario = GetParam();
    ClockSimulationSettings settings;
    settings.deviceRate = scenario.deviceRate;
    settings.offsetPpm = scenario.offsetPpm;
    settings.randomHostBlocks = scenario.randomHostBlocks;

    traceWhenAsked (settings);

    const auto r = runClockSimulation (settings);
    printResult (scenario.name, settings, r);
    const auto& d = r.diagnostics;

    ASSERT_GE (r.primedAtSeconds, 0.0);
    expectNothingLost (d);

    EXPECT_NEAR (r.meanCorrectionPpm, scenario.offsetPpm, 2.0);
    EXPECT_LT (r.maxCorrectionPpm - scenario.offsetPpm, 30.0);
    EXPECT_LT (scenario.offsetPpm - r.minCorrectionPpm, 30.0);
    EXPECT_LT (r.settledAtSeconds, 180.0);

    EXPECT_LT (std::abs (r.meanFillError), 32.0);
    EXPECT_LT (r.maxFillError, 160.0);
    EXPECT_GT (r.minFillError, -160.0);
}

INSTANTIATE_TEST_SUITE_P (Offsets, BridgeClockSimulation,
    ::testing::Values (Scenario { "48k->48k +100 ppm", 48000.0, 100.0 },
        Scenario { "48k->48k -100 ppm", 48000.0, -100.0 }, Scenario { "48k->48k +350 ppm", 48000.0, 350.0 },
        Scenario { "44.1k->48k +200 ppm", 44100.0, 200.0 },
        Scenario { "48k->48k +100 ppm, 512-frame host blocks", 48000.0, 100.0, false },
        Scenario { "48k->48k -100 ppm, 512-frame host blocks", 48000.0, -100.0, false }),
    [] (const auto& scenarioInfo) { return std::to_string (scenarioInfo.index); });

//==============================================================================
// Every stream the bridge accepts must prime and then hold without backlog recoveries,
// re-primes or underruns, whatever the host's block pattern; what it cannot hold it
// refuses with 2 at preparation. Large host blocks against small device blocks are the hard part: a
// whole host block's span of device frames arrives between two priming checks.
TEST (BridgeAcceptance, AcceptedStreamsPrimeAndHoldRefusedOnesAreRefusedAtPreparation)
{
    const std::pair<double, double> rates[] = { { 48000.0, 48000.0 }, { 44100.0, 48000.0 }, { 96000.0, 44100.0 },
        { 192000.0, 44100.0 }, { 48000.0, 96000.0 } };
    const int deviceBlocks[] = { 64, 512, 4096 };
    const int hostBlocks[] = { 64, 512, 4096, 8192 };
    int accepted = 0, refused = 0;

    for (const auto& [deviceRate, hostRate] : rates)
        for (const auto deviceBlock : deviceBlocks)
            for (const auto hostBlock : hostBlocks)
                for (const bool random : { false, true })
                {
                    if (random && hostBlock < 512)
                        continue; // short host blocks vary too little to matter
                    const auto label = std::to_string (deviceRate) + " -> " + std::to_string (hostRate) + ", device " +
                        std::to_string (deviceBlock) + ", host " + std::to_string (hostBlock) +
                        (random ? " random" : " fixed");

                    ClockSimulationSettings s;
                    s.deviceRate = deviceRate;
                    s.hostRate = hostRate;
                    s.deviceBlock = deviceBlock;
                    s.hostMaxBlock = hostBlock;
                    s.randomHostBlocks = random;
                    s.offsetPpm = 100.0;
                    s.seconds = 3.0;
                    const auto r = runClockSimulation (s);

                    if (r.diagnostics.streamPrepares == 0) // the simulation's stream was refused
                    {
                        ++refused;
                        FeasibilityAudioBridge probe;
                        ASSERT_TRUE (probe.prepareHost (hostRate, hostBlock, 1));
                        EXPECT_EQ (probe.prepareForStream (makeBridgeFacts (deviceRate, deviceBlock, 1, 5)),
                            AudioInputStreamAcceptance::rejected)
                            << label;
                        EXPECT_EQ (probe.getRealtimeInputConsumer(), nullptr) << label;
                        continue;
                    }

                    ++accepted;
                    // Priming needs the host block's span, the kernel, the margin and a
                    // device block: never more than about three of the larger blocks; and
                    // the device's lateness read over its observation time, noticed within
                    // two of them.
                    const auto larger = std::max (deviceBlock / deviceRate, hostBlock / hostRate);
                    const auto bound =
                        std::max (3.0 * larger, FeasibilityAudioBridge::latenessObservationSeconds + 2.0 * larger) +
                        0.05;
                    EXPECT_GE (r.primedAtSeconds, 0.0) << label;
                    EXPECT_LE (r.primedAtSeconds, bound) << label;
                    EXPECT_EQ (r.diagnostics.backlogRecoveries, 0u) << label;
                    EXPECT_EQ (r.diagnostics.reprimes, 0u) << label;
                    EXPECT_EQ (r.diagnostics.steadyUnderruns, 0u) << label;
                    EXPECT_EQ (r.diagnostics.underrunBlocks, 0u) << label;
                }

    // The streams that used to be accepted and then never primed.
    for (const auto& [deviceRate, hostBlock] : { std::pair { 96000.0, 8192 }, std::pair { 192000.0, 4096 } })
    {
        FeasibilityAudioBridge bridge;
        ASSERT_TRUE (bridge.prepareHost (44100.0, hostBlock, 1));
        EXPECT_EQ (
            bridge.prepareForStream (makeBridgeFacts (deviceRate, 512, 1, 5)), AudioInputStreamAcceptance::rejected)
            << deviceRate;
    }

    std::cout << accepted << " stream shapes accepted, " << refused << " refused" << std::endl;
    EXPECT_GT (accepted, refused);
}

//==============================================================================
/*  The clock's figures across timestamp quality, offsets, rates and host block
    patterns. Host callbacks here come up to 0.1 ms late (device callbacks up to 0.5 ms,
    as above); what is asserted is what a listener needs:

    - no steady underrun or overrun, nothing dropped, no re-prime;
    - within 10 s of priming the clock has settled: from then on to the end of the ten
      minutes every block's correction is within 5 ppm of the device's true offset and
      its fill within one device block of the target. */
struct ClockCase
{
    const char* name;
    double deviceRate;
    double offsetPpm;
    bool timestamps;
    double timestampJitterMicroseconds;
    bool randomHostBlocks;
};

void PrintTo (const ClockCase& c, std::ostream* os) { *os << c.name; }

class BridgeClockFigures : public ::testing::TestWithParam<ClockCase>
{};

TEST_P (BridgeClockFigures, SettleWithin10SecondsAndHoldWithin5Ppm)
{
    const auto& c = GetParam();
    ClockSimulationSettings settings;
    settings.deviceRate = c.deviceRate;
    settings.offsetPpm = c.offsetPpm;
    settings.timestamps = c.timestamps;
    settings.timestampJitterSeconds = c.timestampJitterMicroseconds * 1.0e-6;
    settings.randomHostBlocks = c.randomHostBlocks;
    settings.hostJitterSeconds = 0.0001;
    // Other seeds give other jitter draws: ZQ_CLOCK_SEED=n runs the table with seed n.
    if (const auto* seed = std::getenv ("ZQ_CLOCK_SEED"))
        settings.seed = static_cast<std::uint32_t> (std::atoi (seed));

    const auto r = runClockSimulation (settings);
    printResult (c.name, settings, r);
    const auto& d = r.diagnostics;

    ASSERT_GE (r.primedAtSeconds, 0.0);
    expectNothingLost (d);

    EXPECT_LE (r.settledAtSecondsBothWays - r.primedAtSeconds, 10.0);
    EXPECT_LE (r.settledWithin5PpmAtSeconds - r.primedAtSeconds, 10.0);
    EXPECT_LE (r.maxFillErrorAfterSettling, settings.deviceBlock);
    EXPECT_LE (r.maxCorrectionPpm - c.offsetPpm, 5.0);
    EXPECT_LE (c.offsetPpm - r.minCorrectionPpm, 5.0);
}

// Each offset and rate pair with and without timestamps, each jitter, each host block
// pattern; the whole cross product is below, disabled (run it with
// --gtest_also_run_disabled_tests to print every figure).
INSTANTIATE_TEST_SUITE_P (Cases, BridgeClockFigures,
    ::testing::Values (ClockCase { "+100 ppm, exact timestamps, random blocks", 48000.0, 100.0, true, 0.0, true },
        ClockCase { "-100 ppm, no timestamps, fixed blocks", 48000.0, -100.0, false, 0.0, false },
        ClockCase { "+350 ppm, 20 us timestamp jitter, fixed blocks", 48000.0, 350.0, true, 20.0, false },
        ClockCase { "-350 ppm, no timestamps, random blocks", 48000.0, -350.0, false, 0.0, true },
        ClockCase { "+350 ppm, no timestamps, fixed blocks", 48000.0, 350.0, false, 0.0, false },
        ClockCase { "-350 ppm, 100 us timestamp jitter, random blocks", 48000.0, -350.0, true, 100.0, true },
        ClockCase { "44.1k->48k +200 ppm, 100 us timestamp jitter, fixed blocks", 44100.0, 200.0, true, 100.0, false },
        ClockCase { "44.1k->48k +200 ppm, no timestamps, random blocks", 44100.0, 200.0, false, 0.0, true }),
    [] (const auto& caseInfo) { return std::to_string (caseInfo.index); });

std::vector<ClockCase> everyClockCase()
{
    static std::vector<std::string> names;
    std::vector<ClockCase> cases;
    const std::pair<double, double> offsets[] = { { 48000.0, 100.0 }, { 48000.0, -100.0 }, { 48000.0, 350.0 },
        { 48000.0, -350.0 }, { 44100.0, 200.0 } };
    const double jitters[] = { -1.0, 0.0, 20.0, 100.0 }; // -1: no timestamps
    names.reserve (std::size (offsets) * std::size (jitters) * 2);

    for (const auto& [rate, offset] : offsets)
        for (const auto jitter : jitters)
            for (const bool random : { false, true })
            {
                names.push_back (std::to_string (static_cast<int> (rate)) + "->48000 " +
                    std::to_string (static_cast<int> (offset)) + " ppm, " +
                    (jitter < 0.0 ? std::string ("no timestamps")
                                  : std::to_string (static_cast<int> (jitter)) + " us timestamp jitter") +
                    (random ? ", random blocks" : ", fixed blocks"));
                cases.push_back ({ names.back().c_str(), rate, offset, jitter >= 0.0, std::max (jitter, 0.0), random });
            }
    return cases;
}

INSTANTIATE_TEST_SUITE_P (DISABLED_EveryCase, BridgeClockFigures, ::testing::ValuesIn (everyClockCase()),
    [] (const auto& caseInfo) { return std::to_string (caseInfo.index); });

//==============================================================================
/*  Host call patterns: each block called at its start, sub-blocks of a period called
    back to back (2 x, 4 x, split at random), random lengths called when their last
    sample is due, and random lengths called up to 1 ms late; device and host stamps
    exact, jittered, one per host period, or none. Device callbacks come up to 0.5 ms
    late throughout. Ten simulated minutes each: after priming nothing is concealed,
    nothing overruns and nothing re-primes; the clock settles within 10 s and holds the
    device's offset within 1 ppm over the second half. */
class BridgeHostPatterns : public ::testing::TestWithParam<HostPatternCase>
{};

TEST_P (BridgeHostPatterns, HoldWithoutShortfallAndSettleOnTheOffset)
{
    const auto& c = GetParam();
    auto settings = settingsFor (c);
    traceWhenAsked (settings);
    const auto r = runClockSimulation (settings);
    const auto& d = r.diagnostics;
    std::cout << c.name << ": primed " << r.primedAtSeconds << " s, settled "
              << r.settledWithin5PpmAtSeconds - r.primedAtSeconds << " s after; second half correction "
              << r.minCorrectionPpm - c.offsetPpm << " .. " << r.maxCorrectionPpm - c.offsetPpm
              << " ppm from the offset (mean " << r.meanCorrectionPpm - c.offsetPpm << "); concealed blocks "
              << d.concealedBlocks << " (frames " << d.concealedFrames << "), steady U/O " << d.steadyUnderruns << "/"
              << d.steadyOverruns << ", reprimes " << d.reprimes << ", burst " << d.hostBurstFrames << ", cushion "
              << d.cushionFrames << ", target " << d.fillTargetFrames << ", latency " << d.reportedLatencySamples
              << std::endl;

    ASSERT_GE (r.primedAtSeconds, 0.0);
    expectNothingLost (d);
    EXPECT_EQ (d.concealedBlocks, 0u);
    EXPECT_LE (r.settledWithin5PpmAtSeconds - r.primedAtSeconds, 10.0);
    EXPECT_LE (r.maxCorrectionPpm - c.offsetPpm, 1.0);
    EXPECT_LE (c.offsetPpm - r.minCorrectionPpm, 1.0);
}

std::vector<HostPatternCase> representativeHostPatternCases()
{
    const std::string names[] = { "2 x 256 back to back, exact stamps, 44.1k->48k",
        "4 x 256 back to back, exact stamps, 48k +100 ppm", "2 x 256 back to back, no stamps, 48k -100 ppm",
        "random sub-blocks of 512, one stamp per period, 48.0048k->48k",
        "random lengths at their end, no stamps, 48k +350 ppm",
        // Primed short of its target, the clock would have only the 50 ppm between the offset
        // and its limit to make up the rest.
        "random lengths at their end, no stamps, 48k -350 ppm", "random lengths at their end, exact stamps, 44.1k->48k",
        "random lengths, host 0-1 ms late, 100 us stamp jitter, 48k +350 ppm",
        // A short block's jittered stamp falls behind the one before it: such a block's call,
        // a whole block after its first sample is due, must not pull at the host's clock.
        "random lengths at their end, 100 us stamp jitter, 48k +350 ppm",
        "block start, 100 us stamp jitter, 96k->48k" };
    std::vector<HostPatternCase> cases;
    for (const auto& c : everyHostPatternCase())
        if (std::find (std::begin (names), std::end (names), c.name) != std::end (names))
            cases.push_back (c);
    return cases;
}

INSTANTIATE_TEST_SUITE_P (Representative, BridgeHostPatterns, ::testing::ValuesIn (representativeHostPatternCases()),
    [] (const auto& caseInfo) { return std::to_string (caseInfo.index); });

// The whole table (168 cases, a few minutes): --gtest_also_run_disabled_tests.
INSTANTIATE_TEST_SUITE_P (DISABLED_EveryCase, BridgeHostPatterns, ::testing::ValuesIn (everyHostPatternCase()),
    [] (const auto& caseInfo) { return std::to_string (caseInfo.index); });

//==============================================================================
// A device that delivers its blocks up to 4 ms after their capture, again and again: the
// cushion grows to that lateness within the first seconds, nothing falls short, and the
// reported latency grows by what the cushion holds beyond the margin. Lateness that keeps
// recurring is never given back: over two minutes the latency holds from the first second.
TEST (BridgeCushion, GrowsToTheDeviceLatenessThatRecurs)
{
    ClockSimulationSettings s;
    s.randomHostBlocks = false;
    s.deviceJitterSeconds = 0.004;
    s.hostJitterSeconds = 0.0001;
    s.seconds = 120.0;
    std::vector<std::pair<double, int>> latencies; // (time, latency) where it changed
    s.hostBlockDone = [&] (const SimulatedHostBlock& b) {
        if (latencies.empty() || latencies.back().second != b.reportedLatency)
            latencies.emplace_back (b.callSeconds, b.reportedLatency);
    };
    const auto r = runClockSimulation (s);
    const auto& d = r.diagnostics;
    std::cout << "cushion " << d.cushionFrames << ", concealed " << d.concealedBlocks << ", reported "
              << d.reportedLatencySamples << ", let go " << d.releasedBacklogs << ";";
    for (const auto& [at, latency] : latencies)
        std::cout << " " << latency << " at " << at << " s";
    std::cout << std::endl;

    ASSERT_GE (r.primedAtSeconds, 0.0);
    EXPECT_EQ (d.concealedBlocks, 0u);
    EXPECT_EQ (d.steadyUnderruns, 0u);
    EXPECT_GE (d.cushionFrames, 0.0035 * 48000 + 48); // the lateness and half the margin
    EXPECT_LE (d.cushionFrames, 96 + 0.008 * 48000); // never more than the margin and 8 ms
    // 261 with the margin alone (96 frames); the cushion's frames beyond it add one for one.
    EXPECT_EQ (d.reportedLatencySamples, 261 + d.cushionFrames - 96);
    EXPECT_EQ (d.releasedBacklogs, 0u);
    ASSERT_FALSE (latencies.empty());
    EXPECT_LT (latencies.back().first, 1.0) << "the latency changed after the first second";
}

} // namespace
} // namespace audio_quorvelin::test

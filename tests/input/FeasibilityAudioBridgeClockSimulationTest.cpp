#include "FeasibilityAudioBridgeClockSimulation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

namespace audio_quorvelin::test
{
namespace
{
void printResult (const char* name, const ClockSimulationSettings& s, const ClockSimulationResult& r)
{
    const auto& d = r.diagnostics;
    std::cout << name << ": offset " << s.offsetPpm << " ppm, primed at " << r.primedAtSeconds
              << " s, 5 s means within 5 ppm from " << r.meanSettledAtSeconds << " s, every block within 30 ppm from "
              << r.settledAtSeconds << " s; second half: correction mean " << r.meanCorrectionPpm << " ppm ["
              << r.minCorrectionPpm << ", " << r.maxCorrectionPpm << "], fill error mean " << r.meanFillError << " ["
              << r.minFillError << ", " << r.maxFillError << "] frames; underrun blocks " << d.underrunBlocks
              << ", steady underruns " << d.steadyUnderruns << ", steady overruns " << d.steadyOverruns
              << ", backlog recoveries " << d.backlogRecoveries << ", reprimes " << d.reprimes
              << ", correction-limit blocks " << d.correctionLimitBlocks << ", drift estimate " << d.driftPpm << " ppm"
              << std::endl;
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

    double nextTrace = 0.0;
    if (std::getenv ("ZQ_CLOCK_TRACE") != nullptr)
        settings.trace = [&] (double t, double correction, double fillError) {
            if (t >= nextTrace)
            {
                std::cout << "  t " << t << " correction " << correction << " fill error " << fillError << "\n";
                nextTrace += 2.5;
            }
        };

    const auto r = runClockSimulation (settings);
    printResult (scenario.name, settings, r);
    const auto& d = r.diagnostics;

    ASSERT_GE (r.primedAtSeconds, 0.0);
    EXPECT_EQ (d.steadyUnderruns, 0u);
    EXPECT_EQ (d.steadyOverruns, 0u);
    EXPECT_EQ (d.underrunBlocks, 0u);
    EXPECT_EQ (d.backlogRecoveries, 0u);
    EXPECT_EQ (d.overflowDroppedFrames, 0u);
    EXPECT_EQ (d.reprimes, 0u);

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

} // namespace
} // namespace audio_quorvelin::test

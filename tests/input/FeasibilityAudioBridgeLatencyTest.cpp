#include "FeasibilityAudioBridgeClockSimulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>
#include <ostream>
#include <vector>

namespace audio_quorvelin::test
{
namespace
{
/*  Measures the bridge's delay with a click sent through the whole path on the
    simulation's shared virtual timeline (seconds, no callback jitter):

    - The device's true rate is deviceRate x (1 + offset). Its block [d, d + B) is
      delivered to the bridge at phase + (d + B) / trueRate, so frame d is captured at
      phase + d / trueRate; with a device input latency of L frames the sound in frame d
      reached the converter L frames earlier, at phase + (d - L) / trueRate.
    - The host block [n, n + N) is processed at n / hostRate, and a host stamps its input
      at the block's end: sample n + N is "now" when the block is processed, so output
      sample m stands for time (m - N) / hostRate.

    The measured delay, in host samples, is where the click's peak comes out of the host
    side, less N, minus its capture time x hostRate. It depends on where the device's
    block grid falls against the host's blocks, so it is averaged over several phases
    (fractions of the smaller of a device block and a host block).

    What the delay is made of: the clock holds the fill, as it stands at the host block's
    moment, at N x ratio + taps - 1 + margin + 0.75 B device frames; the read position
    sits history taps behind the first output sample, so that sample is N x ratio +
    lookahead + margin + 0.75 B frames behind where the device stands at that moment,
    and the newest delivered frame is on average half a device block older than that.
    Under the end-of-block stamp the host block's own N x ratio drops out, and what is
    left is the reported latency: lookahead + margin + 1.25 B + L device frames. */
struct LatencyCase
{
    const char* name;
    double deviceRate;
    int deviceBlock;
    int hostBlock;
    int deviceInputLatency = 0;
    double offsetPpm = 0.0;
    double deviceStallMilliseconds = 0.0; // the device wakes this late once, before the click
    HostCallPattern pattern = HostCallPattern::blockStart;
    int subBlocksPerPeriod = 1; // host blocks called back to back per period
    double settleSeconds = 120.0;
    double tolerance = 1.0; // host samples between the mean delay and the reported latency
    double deviceLateMilliseconds = 0.0; // from lateFromSeconds on, every device block this late
    bool lateOutgrowsTarget = false; // that lateness makes blocks fall short (else the fill covers it)
};

constexpr double lateFromSeconds = 1.0; // well after priming

// Names the case in test listings (the default prints its bytes, pointer included).
void PrintTo (const LatencyCase& c, std::ostream* os) { *os << c.name; }

constexpr double hostRate = 48000.0;

struct Measurement
{
    double delay = 0.0; // host samples
    int prepared = 0; // the latency reported once the stream is prepared
    int reported = 0; // the latency reported at the click
    FeasibilityAudioBridgeDiagnostics diagnostics;
    bool found = false;
};

Measurement measureClick (const LatencyCase& c, double phaseFraction)
{
    const auto settleSeconds = c.settleSeconds;
    const auto trueRate = c.deviceRate * (1.0 + c.offsetPpm * 1.0e-6);
    const auto hostBlockInDeviceFrames = c.hostBlock * c.deviceRate / hostRate;
    const auto phase = phaseFraction * std::min<double> (c.deviceBlock, hostBlockInDeviceFrames) / trueRate;

    // A Hann click, narrow enough to find its peak closely and wide enough to pass the
    // interpolator's band limit at any of these rates.
    const auto clickFrame = static_cast<std::int64_t> (settleSeconds * c.deviceRate) + 17;
    const auto halfWidth = static_cast<int> (std::ceil (6.0 * c.deviceRate / hostRate));

    auto s = steadyClockSimulation (c.hostBlock);
    s.deviceRate = c.deviceRate;
    s.hostRate = hostRate;
    s.offsetPpm = c.offsetPpm;
    s.deviceBlock = c.deviceBlock;
    s.seconds = settleSeconds + 1.0;
    s.devicePhaseSeconds = phase;
    s.deviceInputLatencySamples = c.deviceInputLatency;
    s.hostPattern = c.pattern;
    s.subBlocksPerPeriod = c.subBlocksPerPeriod;
    if (c.deviceStallMilliseconds > 0.0)
    {
        s.deviceStalls = { { settleSeconds - 5.0, c.deviceStallMilliseconds * 1.0e-3 } };
    }
    if (c.deviceLateMilliseconds > 0.0)
    {
        s.deviceLateFromSeconds = lateFromSeconds;
        s.deviceLateSeconds = c.deviceLateMilliseconds * 1.0e-3;
    }
    s.deviceSignal = [&] (std::int64_t first, float* samples, int frames) {
        for (int k = 0; k < frames; ++k)
        {
            const auto offset = static_cast<double> (first + k - clickFrame);
            samples[k] = std::abs (offset) <= halfWidth
                ? static_cast<float> (
                      0.5 * (1.0 + std::cos (juce::MathConstants<double>::pi * offset / (halfWidth + 1))))
                : 0.0f;
        }
    };

    const auto windowStart = static_cast<std::int64_t> ((settleSeconds - 0.5) * hostRate);
    std::vector<float> captured (static_cast<size_t> (hostRate * 1.5), 0.0f);
    s.hostOutput = [&] (std::int64_t position, const juce::AudioBuffer<float>& output) {
        for (int k = 0; k < output.getNumSamples(); ++k)
        {
            const auto index = position + k - windowStart;
            if (index >= 0 && index < static_cast<std::int64_t> (captured.size()))
                captured[(size_t) index] = output.getSample (0, k);
        }
    };

    Measurement m;
    {
        FeasibilityAudioBridge probe; // the same facts give the same reported latency
        if (probe.prepareHost (hostRate, c.hostBlock, 1) &&
            probe.prepareForStream (makeBridgeFacts (c.deviceRate, c.deviceBlock, 1, 7)) ==
                AudioInputStreamAcceptance::accepted)
        {
            probe.setDeviceInputLatencySamples (c.deviceInputLatency);
            m.prepared = probe.getReportedLatencySamples();
        }
    }
    const auto result = runClockSimulation (s);
    m.diagnostics = result.diagnostics;
    m.reported = m.diagnostics.reportedLatencySamples;

    size_t peak = 1;
    for (size_t i = 1; i + 1 < captured.size(); ++i)
        if (captured[i] > captured[peak])
            peak = i;
    if (captured[peak] < 0.5f || peak + 1 >= captured.size())
        return m;

    // Parabolic refinement around the largest sample.
    const double a = captured[peak - 1], b = captured[peak], d = captured[peak + 1];
    const auto denominator = a - 2.0 * b + d;
    const auto refined = static_cast<double> (peak) + (denominator != 0.0 ? 0.5 * (a - d) / denominator : 0.0);

    const auto captureSeconds = phase + static_cast<double> (clickFrame - c.deviceInputLatency) / trueRate;
    m.delay = static_cast<double> (windowStart) + refined - c.hostBlock - captureSeconds * hostRate;
    m.found = true;
    return m;
}

class BridgeLatency : public ::testing::TestWithParam<LatencyCase>
{};

// Averaged over the device block's phase, the click comes out exactly the reported
// latency later (within one host sample), under the host's end-of-block stamp; where
// the host calls sub-blocks back to back the bridge holds what a whole run takes, and
// reports that (within two). After a stall too, whatever the device's lateness before it:
// what the device delivered late beyond the target was let go, and the click comes out the
// reported latency after its capture (within a millisecond at each phase).
TEST_P (BridgeLatency, ReportedLatencyIsTheMeasuredMeanDelay)
{
    const auto& c = GetParam();
    const bool split = c.subBlocksPerPeriod > 1;
    double sum = 0.0;
    int reported = 0;
    constexpr double phases[] = { 0.125, 0.375, 0.625, 0.875 };

    for (const auto phase : phases)
    {
        const auto m = measureClick (c, phase);
        ASSERT_TRUE (m.found) << "no click in the host output";

        const auto& d = m.diagnostics;
        EXPECT_EQ (d.reprimes, 0u);
        EXPECT_EQ (d.backlogRecoveries, 0u);
        EXPECT_EQ (d.overflowDroppedFrames, 0u);
        if (c.deviceStallMilliseconds > 0.0)
        {
            // Host blocks fell short while the device was late, and the output is back at
            // the reported latency.
            EXPECT_GT (d.steadyUnderruns, 0u);
            EXPECT_GT (d.concealedFrames, 0u);
            EXPECT_NEAR (m.delay, m.reported, hostRate / 1000.0);
        }
        else if (c.lateOutgrowsTarget)
        {
            // The target grew right after the first shortfall, and the delay with it: the
            // output stayed silent until the fill had reached the new target, and no longer.
            EXPECT_GT (d.concealedBlocks, 0u);
            EXPECT_GT (m.reported, m.prepared);
            EXPECT_NEAR (m.delay, m.reported, c.tolerance);
        }
        else
        {
            // Lateness that shows only after priming, within what the fill covers, is
            // not learned while the output plays cleanly.
            EXPECT_EQ (d.concealedBlocks, 0u);
            if (! split)
            {
                EXPECT_EQ (m.reported, m.prepared) << "nothing beyond the prepared target was learned";
            }
        }
        sum += m.delay;
        reported = m.reported;
        std::cout << c.name << ", phase " << phase << ": measured " << m.delay << ", reported " << m.reported
                  << " (prepared " << m.prepared << ")" << std::endl;
    }

    const auto mean = sum / std::size (phases);
    std::cout << c.name << ": reported " << reported << ", measured mean " << mean << std::endl;
    if (! c.lateOutgrowsTarget)
    {
        EXPECT_NEAR (mean, reported, c.tolerance);
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, BridgeLatency,
    ::testing::Values (LatencyCase { "48k dev 128 -> 48k host 512", 48000.0, 128, 512 },
        LatencyCase { "48k dev 128 -> 48k host 64", 48000.0, 128, 64 },
        LatencyCase { "44.1k dev 128 -> 48k host 512", 44100.0, 128, 512 },
        LatencyCase { "96k dev 256 -> 48k host 512", 96000.0, 256, 512 },
        LatencyCase { "48k dev 512 -> 48k host 128", 48000.0, 512, 128 },
        LatencyCase { "44.1k dev 256 -> 48k host 1024", 44100.0, 256, 1024 },
        LatencyCase { "48k dev 128 -> 48k host 512, input latency 40", 48000.0, 128, 512, 40 },
        LatencyCase { "48k dev 128 -> 48k host 512, +100 ppm", 48000.0, 128, 512, 0, 100.0 },
        LatencyCase { "48k dev 128 -> 48k host 512, -350 ppm", 48000.0, 128, 512, 0, -350.0, 0.0,
            HostCallPattern::blockStart, 1, 120.0, 2.0 },
        // Ten seconds in, the fill the drift search left is back at the target.
        LatencyCase { "48k dev 128 -> 48k host 512, +350 ppm, 10 s in", 48000.0, 128, 512, 0, 350.0, 0.0,
            HostCallPattern::blockStart, 1, 10.0, 1.0 },
        LatencyCase { "44.1k dev 128 -> 48k host 2 x 256 back to back", 44100.0, 128, 256, 0, 0.0, 0.0,
            HostCallPattern::subBlocks, 2, 120.0, 2.0 },
        LatencyCase { "48k dev 128 -> 48k host 4 x 256 back to back, +350 ppm", 48000.0, 128, 256, 0, 350.0, 0.0,
            HostCallPattern::subBlocks, 4, 120.0, 2.0 },
        LatencyCase { "48k dev 128 -> 48k host 512, device 30 ms late once", 48000.0, 128, 512, 0, 0.0, 30.0 },
        LatencyCase { "96k dev 128 -> 48k host 128, device 10 ms late once", 96000.0, 128, 128, 0, 0.0, 10.0 },
        LatencyCase { "48k dev 128 -> 48k host 128, device 2 ms late from 1 s on", 48000.0, 128, 128, 0, 0.0, 0.0,
            HostCallPattern::blockStart, 1, 120.0, 1.0, 2.0 },
        LatencyCase { "48k dev 128 -> 48k host 128, device 5 ms late from 1 s on", 48000.0, 128, 128, 0, 0.0, 0.0,
            HostCallPattern::blockStart, 1, 120.0, 2.0, 5.0, true },
        // The target the earlier lateness grew leaves the stall's catch-up beyond it.
        LatencyCase { "48k dev 128 -> 48k host 1024, device 3 ms late from 1 s on, then 80 ms late once", 48000.0, 128,
            1024, 0, 0.0, 80.0, HostCallPattern::blockStart, 1, 120.0, 1.0, 3.0 }),
    [] (const auto& caseInfo) { return std::to_string (caseInfo.index); });

//==============================================================================
/** The plug-in's service tick, 20 times a second on the message thread, takes the latency to
    report from the bridge; while the message thread is held (from `heldFrom` for `heldFor`
    seconds) no tick runs, and the ticks it let pile up run back to back as it is let go, as
    JUCE's timer posts them. */
struct ReportCase
{
    const char* what;
    double heldFrom = -1.0, heldFor = 0.0;
};

void PrintTo (const ReportCase& c, std::ostream* os) { *os << c.what; }

class BridgeLatencyReports : public ::testing::TestWithParam<ReportCase>
{};

// Two device stalls 30 ms apart, each caught up a block every 1 ms: the first gap's end plays at
// a latency grown by the lateness it learned (401 samples for 261), the second's at the cushion's
// largest (645). The host is told each latency the audio played at, in the order it played at
// them, however the ticks fall: where a tick read only the latest latency, the message thread
// held through both gaps let the host hear 261 and then 645, never the 401 that the audio between
// them played at (nor did it where each was reported in turn but at once: the ticks that piled up
// ran as the thread was let go and reported both before the host read either).
TEST_P (BridgeLatencyReports, EveryLatencyTheAudioPlayedAtReachesTheHostInOrder)
{
    const auto& c = GetParam();
    constexpr double tickSeconds = 0.05;
    auto s = stallSession (512, HostCallPattern::blockStart, true);
    s.deviceStalls = { { 2.0, 0.010, 0.001 }, { 2.03, 0.030, 0.001 } };
    s.seconds = 3.0;
    FeasibilityAudioBridge* bridge = nullptr;
    s.hostBlockFinds = [&bridge] (FeasibilityAudioBridge& found, double, bool) { bridge = &found; };
    std::vector<int> played, reported;
    double nextTick = 0.0;
    s.hostBlockDone = [&] (const SimulatedHostBlock& block) {
        if (bridge->lastHostBlockContainedInput() && (played.empty() || played.back() != block.reportedLatency))
            played.push_back (block.reportedLatency);
        const auto held = block.callSeconds >= c.heldFrom && block.callSeconds < c.heldFrom + c.heldFor;
        // The host reads the latency once the ticks due have run: after a pile's last.
        std::optional<int> latency;
        for (; ! held && nextTick <= block.callSeconds; nextTick += tickSeconds)
            latency = bridge->takeLatencyToReport();
        if (latency.has_value() && (reported.empty() || reported.back() != *latency))
            reported.push_back (*latency);
    };
    runClockSimulation (s);

    std::cout << c.what << ": played at";
    for (const auto latency : played)
        std::cout << " " << latency;
    std::cout << "; reported";
    for (const auto latency : reported)
        std::cout << " " << latency;
    std::cout << std::endl;
    ASSERT_GE (played.size(), 3u) << "both stalls raised the latency";
    // Each latency played, in order, among those reported.
    auto from = reported.begin();
    for (const auto latency : played)
    {
        from = std::find (from, reported.end(), latency);
        ASSERT_NE (from, reported.end()) << latency << " was played at and never reported, or not in its order";
    }
    EXPECT_EQ (reported.back(), played.back());
}

INSTANTIATE_TEST_SUITE_P (Ticks, BridgeLatencyReports,
    ::testing::Values (ReportCase { "a tick every 50 ms" },
        ReportCase { "the message thread held 0.3 s from before the first stall", 1.99, 0.3 }),
    [] (const auto& testCase) { return std::to_string (testCase.index); });

} // namespace
} // namespace audio_quorvelin::test

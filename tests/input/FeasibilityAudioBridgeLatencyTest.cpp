#include "FeasibilityAudioBridgeClockSimulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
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
    - The host block [n, n + N) is rendered at n / hostRate, and its sample n + k stands
      for time (n + k) / hostRate: that is the host sample position the plug-in's
      reported latency is measured against.

    The measured delay, in host samples, is where the click's peak comes out of the host
    side minus its capture time x hostRate.

    The phase is half of the smaller of a device block and a host block: then, with
    commensurate clocks (which keep one relation for ever), the host block starts sample
    the device's block grid evenly and never at the instant a block is delivered, so the
    age of the newest delivered frame at a host block's start averages half a device
    block, as it does when unrelated clocks sweep through every relation.

    What the delay is made of: the clock keeps the fill, read at a host block's start,
    at N x ratio + taps - 1 + margin + 0.75 B device frames; the read position sits
    history taps behind the first output sample, so that sample is N x ratio +
    lookahead + margin + 0.75 B frames behind the newest delivered frame. The newest
    delivered frame is itself on average half a device block older than the host
    block's start. The reported latency counts lookahead + margin + 0.75 B + L only,
    so the measured delay is the reported one plus the host block (N host samples) plus
    half a device block (B / 2 x hostRate / deviceRate host samples). Stamping a host
    block at its end instead, as device blocks are, would move every host position by N
    and leave only the half device block. */
struct LatencyCase
{
    const char* name;
    double deviceRate;
    int deviceBlock;
    int hostBlock;
    double expectedExtra; // host samples the click comes later than reported
    double tolerance; // host samples
    int deviceInputLatency = 0;
    double offsetPpm = 0.0;
};

// Names the case in test listings (the default prints its bytes, pointer included).
void PrintTo (const LatencyCase& c, std::ostream* os) { *os << c.name; }

constexpr double hostRate = 48000.0;

struct Measurement
{
    double delay = 0.0; // host samples
    int reported = 0;
    FeasibilityAudioBridgeDiagnostics diagnostics;
    bool found = false;
};

Measurement measureClick (const LatencyCase& c, double settle = 300.0)
{
    const auto settleSeconds = settle;
    const auto trueRate = c.deviceRate * (1.0 + c.offsetPpm * 1.0e-6);
    const auto hostBlockInDeviceFrames = c.hostBlock * c.deviceRate / hostRate;
    const auto phase = 0.5 * std::min<double> (c.deviceBlock, hostBlockInDeviceFrames) / trueRate;

    // A Hann click, narrow enough to find its peak closely and wide enough to pass the
    // interpolator's band limit at any of these rates.
    const auto clickFrame = static_cast<std::int64_t> (settleSeconds * c.deviceRate) + 17;
    const auto halfWidth = static_cast<int> (std::ceil (6.0 * c.deviceRate / hostRate));

    ClockSimulationSettings s;
    s.deviceRate = c.deviceRate;
    s.hostRate = hostRate;
    s.offsetPpm = c.offsetPpm;
    s.deviceBlock = c.deviceBlock;
    s.hostMaxBlock = c.hostBlock;
    s.randomHostBlocks = false;
    s.deviceJitterSeconds = 0.0;
    s.hostJitterSeconds = 0.0;
    s.seconds = settleSeconds + 1.0;
    s.devicePhaseSeconds = phase;
    s.deviceInputLatencySamples = c.deviceInputLatency;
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
            probe.prepareForStream (makeBridgeFacts (c.deviceRate, c.deviceBlock, 1, 7)) == 1)
        {
            probe.setDeviceInputLatencySamples (c.deviceInputLatency);
            m.reported = probe.getReportedLatencySamples();
        }
    }
    const auto result = runClockSimulation (s);
    m.diagnostics = result.diagnostics;
    if (m.diagnostics.reportedLatencySamples != m.reported)
        return m;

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
    m.delay = static_cast<double> (windowStart) + refined - captureSeconds * hostRate;
    m.found = true;
    return m;
}

class BridgeLatency : public ::testing::TestWithParam<LatencyCase>
{};

// The click comes out where the steady-state fill puts it: the reported latency plus
// one host block plus half a device block (see the model above). Tolerance: 5 device
// frames plus 1 host sample, for the clock's dead band (2 frames), the rest of its slow
// approach to the target (a time constant of about a minute), the slow beat of the
// device grid against host block starts at unrelated rates, the fractional read
// position, the rounding up of the reported figure and the peak estimate.
TEST_P (BridgeLatency, ClickArrivesReportedLatencyPlusHostBlockPlusHalfDeviceBlockLater)
{
    const auto& c = GetParam();
    const auto m = measureClick (c);
    ASSERT_TRUE (m.found) << "no click in the host output, or the reported latency changed";

    const auto& d = m.diagnostics;
    EXPECT_EQ (d.underrunBlocks, 0u);
    EXPECT_EQ (d.reprimes, 0u);
    EXPECT_EQ (d.backlogRecoveries, 0u);
    EXPECT_EQ (d.overflowDroppedFrames, 0u);

    std::cout << c.name << ": reported " << m.reported << ", measured " << m.delay << ", measured - reported "
              << m.delay - m.reported << " (host block + half a device block = " << c.expectedExtra << ")" << std::endl;

    EXPECT_NEAR (m.delay - m.reported, c.expectedExtra, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P (Cases, BridgeLatency,
    // Extra: host block + half a device block in host samples (64 device frames at 44.1 kHz
    // are 69.66 host samples). Tolerance: 5 device frames in host samples + 1.
    ::testing::Values (LatencyCase { "48k dev 128 -> 48k host 512", 48000.0, 128, 512, 576.0, 6.0 },
        LatencyCase { "48k dev 128 -> 48k host 64", 48000.0, 128, 64, 128.0, 6.0 },
        LatencyCase { "44.1k dev 128 -> 48k host 512", 44100.0, 128, 512, 581.66, 6.44 },
        LatencyCase { "96k dev 256 -> 48k host 512", 96000.0, 256, 512, 576.0, 3.5 },
        LatencyCase { "48k dev 128 -> 48k host 512, input latency 40", 48000.0, 128, 512, 576.0, 6.0, 40 },
        LatencyCase { "48k dev 128 -> 48k host 512, +100 ppm", 48000.0, 128, 512, 576.0, 6.0, 0, 100.0 }),
    [] (const auto& caseInfo) { return std::to_string (caseInfo.index); });

} // namespace
} // namespace audio_quorvelin::test

#pragma once

// The bridge's delay at every moment of a simulated session: the device sends a short pulse
// every half second, and each pulse's peak in the host's output, against when the device
// captured it, gives the delay there; beside it, the latency the bridge reported then.

#include "FeasibilityAudioBridgeClockSimulation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace audio_quorvelin::test
{

struct DelayTrace
{
    struct Point
    {
        double seconds = 0.0; // when the pulse came out, on the host's timeline
        double delay = 0.0; // host samples, under the host's end-of-block stamp
        int reported = 0; // the latency reported in the block it came out of
        double called = 0.0; // when the host called that block
        double error() const { return delay - reported; }
    };
    std::vector<Point> points;
    /** (host time, latency) each time the reported latency changed, the first one included. */
    std::vector<std::pair<double, int>> latencyChanges;
    ClockSimulationResult result;

    /** The reported latency at `seconds`. */
    int reportedAt (double seconds) const
    {
        int latency = 0;
        for (const auto& [at, value] : latencyChanges)
            if (at <= seconds)
                latency = value;
        return latency;
    }

    /** The first pulse that came out at or after `seconds`, or null. */
    const Point* firstFrom (double seconds) const
    {
        for (const auto& p : points)
            if (p.seconds >= seconds)
                return &p;
        return nullptr;
    }

    /** The largest |delay - reported| of the pulses from `seconds` on. */
    double largestErrorFrom (double seconds) const
    {
        double largest = 0.0;
        for (const auto& p : points)
            if (p.seconds >= seconds)
                largest = std::max (largest, std::abs (p.error()));
        return largest;
    }
};

/** Runs the simulation with the device sending pulses (its own signal is replaced) and traces
    the delay. The pulses are half a second apart, so a pulse is told from its neighbours even
    where the delay is off by a few hundred milliseconds.

    Timing, as the bridge's latency test defines it: device frame d is captured at the device's
    phase + (d - input latency) / its true rate; host block [n, n + N) of the largest block N
    stands for the time its last sample is due, so output sample m stands for
    (m - N) / hostRate plus however far the host's stalls moved its timeline. */
inline DelayTrace traceDelays (ClockSimulationSettings s)
{
    constexpr double spacingSeconds = 0.5;
    const auto trueRate = s.deviceRate * (1.0 + s.offsetPpm * 1.0e-6);
    const auto spacing = static_cast<std::int64_t> (spacingSeconds * s.deviceRate);
    const auto halfWidth = static_cast<int> (std::ceil (6.0 * s.deviceRate / s.hostRate));
    s.deviceSignal = [spacing, halfWidth] (std::int64_t first, float* samples, int frames) {
        for (int k = 0; k < frames; ++k)
        {
            // Pulses centred half a spacing into each spacing.
            const auto offset = static_cast<double> ((first + k) % spacing - spacing / 2);
            samples[k] = std::abs (offset) <= halfWidth
                ? static_cast<float> (
                      0.5 * (1.0 + std::cos (juce::MathConstants<double>::pi * offset / (halfWidth + 1))))
                : 0.0f;
        }
    };

    struct Block
    {
        std::int64_t first;
        int frames;
        double shift;
        int reported;
        double called;
    };
    std::vector<Block> blocks;
    std::vector<float> output ((size_t) ((s.seconds + 1.0) * s.hostRate), 0.0f);
    DelayTrace trace;
    s.hostBlockDone = [&, then = s.hostBlockDone] (const SimulatedHostBlock& b) {
        if (then)
            then (b);
        if (trace.latencyChanges.empty() || trace.latencyChanges.back().second != b.reportedLatency)
            trace.latencyChanges.emplace_back (b.callSeconds, b.reportedLatency);
        blocks.push_back (
            { b.firstFrame, b.output->getNumSamples(), b.timelineShiftSeconds, b.reportedLatency, b.callSeconds });
        for (int k = 0; k < b.output->getNumSamples(); ++k)
            if (b.firstFrame + k < std::int64_t (output.size()))
                output[(size_t) (b.firstFrame + k)] = b.output->getSample (0, k);
    };

    trace.result = runClockSimulation (s);

    const auto captured = [&] (std::int64_t pulse) {
        const auto frame = static_cast<double> (pulse * spacing + spacing / 2 - s.deviceInputLatencySamples);
        return s.devicePhaseSeconds + frame / trueRate;
    };
    const auto blockOf = [&] (std::int64_t frame) {
        auto it = std::upper_bound (
            blocks.begin(), blocks.end(), frame, [] (std::int64_t f, const Block& b) { return f < b.first; });
        return it == blocks.begin() ? blocks.end() : std::prev (it);
    };

    const auto reach = 2 * halfWidth + 2;
    for (size_t n = 1; n + 1 < output.size(); ++n)
    {
        // A full-level peak, the largest sample within its pulse's reach: a pulse under a fade
        // (or in a fade's mirrored samples) is left out.
        if (output[n] < 0.9f || output[n] < output[n - 1] || output[n] < output[n + 1])
            continue;
        const auto from = n >= size_t (reach) ? n - size_t (reach) : 0;
        const auto to = std::min (output.size(), n + size_t (reach) + 1);
        if (std::any_of (output.begin() + std::ptrdiff_t (from), output.begin() + std::ptrdiff_t (to),
                [&] (float x) { return x > output[n]; }))
            continue;
        const auto block = blockOf (std::int64_t (n));
        if (block == blocks.end())
            continue;

        const double a = output[n - 1], b = output[n], c = output[n + 1];
        const auto denominator = a - 2.0 * b + c;
        const auto peak = static_cast<double> (n) + (denominator != 0.0 ? 0.5 * (a - c) / denominator : 0.0);
        const auto seconds = (peak - s.hostMaxBlock) / s.hostRate + block->shift;
        // The pulse whose capture lies nearest the reported latency before it.
        const auto guess = std::llround (((seconds - block->reported / s.hostRate - s.devicePhaseSeconds) * trueRate +
                                             s.deviceInputLatencySamples - spacing / 2) /
            static_cast<double> (spacing));
        trace.points.push_back ({ seconds, (seconds - captured (guess)) * s.hostRate, block->reported, block->called });
    }
    return trace;
}

} // namespace audio_quorvelin::test

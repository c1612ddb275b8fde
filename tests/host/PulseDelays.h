#pragma once

// Where a headless host session's output carries the stand-in device's host-time pulses (its
// "pulses" signal on the first output channel), how late each came out against the latency
// the plug-in reported there: the output's delay as a DAW's delay compensation sees it.

#include "host/ReportedLatency.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace audio_quorvelin::host
{

struct PulseDelay
{
    std::int64_t at = 0; // the output sample the pulse came out at
    double error = 0.0; // its delay less the latency reported there, host samples
    /** The latency reported there held for a tenth of a second either way: the plug-in
        publishes a change on its message thread within that, so a pulse that came out less
        than that before this host heard of a change, or after, may have come out under the
        latency this host had not heard of yet. */
    bool reportSettled = true;
};

/** Where this host's timeline stands against its frames: from output sample `from` on, every
    block is due `seconds` later than its position says (its audio thread stalled there and
    went on later). */
struct TimelineShift
{
    std::int64_t from = -1;
    double seconds = 0.0;

    double at (std::int64_t sample) const { return from >= 0 && sample >= from ? seconds : 0.0; }
};

/** The pulses of every `periodFrames` (at `rate`) that came out of `audio` at full level. A
    host stamps a block's input at the block's end and gives each block the time it was due,
    so output sample m stands for the session's start plus m samples (plus the timeline's
    shift) less one period; a pulse's delay is that time less its capture time. The pulses are
    sought the reported latency after their capture, and half a period either way: a delay
    off by less than that is measured. */
inline std::vector<PulseDelay> measurePulseDelays (const juce::AudioBuffer<float>& audio, const juce::var& report,
    double rate, std::int64_t periodFrames, int hostPeriod, TimelineShift shift = {})
{
    std::vector<PulseDelay> delays;
    if (audio.getNumChannels() == 0 || audio.getNumSamples() == 0)
        return delays;
    const auto& changes = report["latencyChanges"];
    const auto start = double (report["startHostTimeNs"].toString().getLargeIntValue());
    const double periodNs = double (periodFrames) / rate * 1.0e9;
    const auto* left = audio.getReadPointer (0);
    const auto samples = std::int64_t (audio.getNumSamples());
    const auto half = periodFrames / 2;

    for (auto k = std::int64_t (std::ceil (start / periodNs));; ++k)
    {
        const auto capturedNs = double (k) * periodNs;
        const auto due = (capturedNs - start) * 1.0e-9 * rate + hostPeriod;
        if (due >= double (samples))
            break;
        const auto expected =
            due + reportedLatencyAt (changes, std::int64_t (due)) - shift.at (std::int64_t (due)) * rate;
        const auto from = std::clamp<std::int64_t> (std::int64_t (expected) - half + 1, 0, samples);
        const auto to = std::clamp<std::int64_t> (std::int64_t (expected) + half, 0, samples);
        if (to <= from)
            continue;
        const auto peak = std::max_element (left + from, left + to);
        if (*peak < 0.5f)
            continue; // concealed, or under a fade
        double mass = 0.0, moment = 0.0;
        const auto centre = std::int64_t (peak - left);
        for (auto m = std::max<std::int64_t> (0, centre - 16); m < std::min (samples, centre + 17); ++m)
            if (left[m] > 0.02f)
            {
                mass += left[m];
                moment += left[m] * double (m);
            }
        const auto at = moment / mass;
        const auto outNs = start + (at / rate + shift.at (std::int64_t (at))) * 1.0e9;
        const auto delay = (outNs - capturedNs) * 1.0e-9 * rate - hostPeriod;
        const auto sample = std::int64_t (at);
        delays.push_back ({ sample, delay - reportedLatencyAt (changes, sample),
            reportedLatencyHoldsOver (
                changes, sample - std::int64_t (0.1 * rate), sample + std::int64_t (0.1 * rate)) });
    }
    return delays;
}

} // namespace audio_quorvelin::host

#pragma once

// The plug-in's reported latency over a headless host session, read back from the session's
// report: the latency changes as the host learnt them ("latencyChanges", pairs of output
// sample and latency). A plug-in may report a new latency in the middle of a session (its
// clock bridge holds more after a shortfall), so a delay measured at some point of the output
// is compared with the latency in force there, not with the last one reported. And what
// disturbs such a measurement on a loaded machine: this host's own stalls ("hostStalls",
// pairs of output sample and how late the period was called, in ms).

#include <juce_core/juce_core.h>

#include <cstdint>

namespace audio_quorvelin::host
{

/** The latency the host had been told by the time output sample `sample` played; 0 before the
    first report. */
inline int reportedLatencyAt (const juce::var& changes, std::int64_t sample)
{
    int latency = 0;
    if (const auto* list = changes.getArray())
        for (const auto& change : *list)
            if (juce::int64 (change[0]) <= sample)
                latency = change[1];
    return latency;
}

/** Whether output samples [from, to) played under one reported latency, with no report of
    another one on the way (at from itself a change has already come into force). */
inline bool reportedLatencyHoldsOver (const juce::var& changes, std::int64_t from, std::int64_t to)
{
    const auto latency = reportedLatencyAt (changes, from);
    if (const auto* list = changes.getArray())
        for (const auto& change : *list)
            if (const auto at = juce::int64 (change[0]); at > from && at < to && int (change[1]) != latency)
                return false;
    return true;
}

/** Whether this host's own thread was late by more than 10 ms for a period that began in
    output samples [from - 4 s, to). The host then calls the late blocks back to back; the
    plug-in's clock bridge takes that burst for drift and moves the delay by up to a few tens of
    samples, which it steers back over seconds. A delay measured in [from, to) then measures
    the machine, not the path. */
inline bool hostStalledAround (const juce::var& report, std::int64_t from, std::int64_t to, double sampleRate)
{
    constexpr double stallMs = 10.0, recoverySeconds = 4.0;
    const auto since = from - std::int64_t (recoverySeconds * sampleRate);
    if (const auto* stalls = report["hostStalls"].getArray())
        for (const auto& stall : *stalls)
            if (const auto at = juce::int64 (stall[0]); at >= since && at<to&& double (stall[1])> stallMs)
                return true;
    return false;
}

} // namespace audio_quorvelin::host

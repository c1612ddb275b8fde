#pragma once

// The plug-in's reported latency over a headless host session, read back from the session's
// report: the latency changes as the host learnt them ("latencyChanges", pairs of output
// sample and latency). A plug-in may report a new latency in the middle of a session (its
// clock bridge holds more after a shortfall), so a delay measured at some point of the output
// is compared with the latency in force there, not with the last one reported. What disturbs
// such a measurement on a loaded machine is in host/SessionDisturbance.h.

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

} // namespace audio_quorvelin::host

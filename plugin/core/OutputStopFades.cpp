/*
 * Silences the hosted plug-in's stale latency samples after a stop and lets ConcealmentFades carry
 * fade-outs into that silence.
 */
#include "core/OutputStopFades.h"

#include <algorithm>
#include <utility>

namespace audio_quorvelin
{

void OutputStopFades::played (float* const* channels, int channelCount, int frames, int latencySamples) noexcept
{
    channelCount = std::clamp (channelCount, 0, maxChannels);
    frames = std::max (frames, 0);
    // Only the first played block after a heard stop arms staleLeft; exchange clears stopped in
    // the same step.
    if (std::exchange (stopped, false))
        staleLeft = std::max (latencySamples, 0);

    // The stale part is silence, into which a fade-out still under way goes on.
    const auto stale = std::min (frames, staleLeft);
    if (stale > 0)
    {
        staleLeft -= stale;
        for (int c = 0; c < channelCount; ++c)
            std::fill (channels[c], channels[c] + stale, 0.0f);
        fades.shape (channels, channelCount, stale, 0, 0);
    }
    if (stale == frames)
        return;

    float* rest[maxChannels] {};
    for (int c = 0; c < channelCount; ++c)
        rest[c] = channels[c] + stale;
    fades.continueAtFullLevel();
    fades.shape (rest, channelCount, frames - stale, 0, frames - stale);
    heard = true;
}

void OutputStopFades::silenced (float* const* channels, int channelCount, int frames) noexcept
{
    // A stop counts only if the path had been heard, so silence before any played block silences
    // no stale output.
    stopped = stopped || heard;
    heard = false;
    fades.shape (channels, std::clamp (channelCount, 0, maxChannels), std::max (frames, 0), 0, 0);
}

void OutputStopFades::reset() noexcept
{
    fades.restartFromSilence();
    heard = stopped = false;
    staleLeft = 0;
}

} // namespace audio_quorvelin

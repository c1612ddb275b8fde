#include "input/ConcealmentFades.h"

#include <algorithm>

namespace audio_quorvelin
{

void ConcealmentFades::shape (
    float* const* channels, int channelCount, int frames, int audioStart, int audioEnd) noexcept
{
    channelCount = std::clamp (channelCount, 0, maxChannels);
    frames = std::max (frames, 0);
    audioStart = std::clamp (audioStart, 0, frames);
    audioEnd = std::clamp (audioEnd, audioStart, frames);
    const auto audioFrames = audioEnd - audioStart;

    // Audio heard to the end of the last block that does not go on at this one's start fades
    // out from there. Its samples are added after this block's own audio has faded in (they
    // overlap where a hold ends early in the block), so for now they wait with the rest.
    if (fadeInDone > 0 && (audioStart > 0 || audioFrames == 0))
    {
        fadeOut (channels, channelCount, 0, 0, fadeInDone);
        fadeInDone = 0;
    }

    if (audioFrames > 0)
    {
        remember (channels, channelCount, audioStart, audioFrames);
        if (fadeInDone < fadeSamples)
        {
            const auto n = std::min (fadeSamples - fadeInDone, audioFrames);
            for (int c = 0; c < channelCount; ++c)
                for (int i = 0; i < n; ++i)
                    channels[c][audioStart + i] *= static_cast<float> (fadeInDone + i) / fadeSamples;
            fadeInDone += n;
        }
    }

    addPending (channels, channelCount, frames);

    // Audio that stops within the block fades out from where it stops.
    if (audioFrames > 0 && audioEnd < frames)
    {
        fadeOut (channels, channelCount, frames, audioEnd, fadeInDone);
        fadeInDone = 0;
    }
}

void ConcealmentFades::restartFromSilence() noexcept
{
    for (auto& channel : pending)
        channel.fill (0.0f);
    pendingCount = 0;
    fadeInDone = 0;
}

void ConcealmentFades::remember (const float* const* channels, int channelCount, int start, int frames) noexcept
{
    // Kept per channel in the audio's own order, across the gaps between blocks: after a gap
    // the audio goes on where it stopped.
    const auto kept = std::min (frames, fadeSamples);
    for (int c = 0; c < channelCount; ++c)
    {
        auto& history = recent[(size_t) c];
        std::copy (history.begin() + kept, history.end(), history.begin());
        std::copy (channels[c] + start + frames - kept, channels[c] + start + frames, history.end() - kept);
    }
}

void ConcealmentFades::addPending (float* const* channels, int channelCount, int frames) noexcept
{
    const auto n = std::min (pendingCount, frames);
    for (int c = 0; c < channelCount; ++c)
        for (int i = 0; i < n; ++i)
            channels[c][i] += pending[(size_t) c][(size_t) i];
    for (auto& channel : pending)
    {
        std::copy (channel.begin() + n, channel.end(), channel.begin());
        std::fill (channel.end() - n, channel.end(), 0.0f);
    }
    pendingCount -= n;
}

void ConcealmentFades::fadeOut (float* const* channels, int channelCount, int frames, int at, int level) noexcept
{
    // The last samples played backwards, newest first, from the gain the audio was last heard
    // at down to silence by 1 / fadeSamples a sample: at full level, fadeSamples samples.
    for (int k = 0; k < level; ++k)
    {
        const auto gain = static_cast<float> (level - 1 - k) / fadeSamples;
        const auto position = at + k;
        for (int c = 0; c < channelCount; ++c)
        {
            const auto sample = recent[(size_t) c][(size_t) (fadeSamples - 1 - k)] * gain;
            if (position < frames)
                channels[c][position] += sample;
            else
                pending[(size_t) c][(size_t) (position - frames)] += sample;
        }
    }
    pendingCount = std::max (pendingCount, at + level - frames);
}

} // namespace audio_quorvelin

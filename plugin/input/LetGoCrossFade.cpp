#include "input/LetGoCrossFade.h"

#include <algorithm>
#include <cmath>

namespace audio_quorvelin
{

void LetGoCrossFade::begin (double continuationPosition, double hostRate) noexcept
{
    continuation = continuationPosition;
    length = hostRate > 0.0 ? std::max (1, static_cast<int> (std::lround (fadeSeconds * hostRate))) : 0;
    done = 0;
}

double LetGoCrossFade::gainAt (int k) const noexcept
{
    if (k < 0)
        return 0.0;
    if (k >= length)
        return 1.0;
    // A raised cosine that neither starts nor ends on its first or last sample: 0 and 1 lie
    // a step outside the fade, so no two neighbouring samples share a gain.
    constexpr double pi = 3.14159265358979323846;
    return 0.5 - 0.5 * std::cos (pi * (k + 1) / (length + 1));
}

void LetGoCrossFade::mix (float* const* audio, const float* const* before, int channels, int frames) noexcept
{
    frames = std::clamp (frames, 0, remainingSamples());
    for (int i = 0; i < frames; ++i)
    {
        const auto after = static_cast<float> (gainAt (done + i));
        for (int c = 0; c < channels; ++c)
            audio[c][i] = after * audio[c][i] + (1.0f - after) * before[c][i];
    }
    done += frames;
}

} // namespace audio_quorvelin

#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace audio_quorvelin
{

/** "1 route." / "3 routes.": the count followed by the singular or plural ending. */
inline juce::String plural (std::size_t n, const char* one, const char* many)
{
    return juce::String ((juce::int64) n) + (n == 1 ? one : many);
}

} // namespace audio_quorvelin

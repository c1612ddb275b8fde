#pragma once

#include "untrusted/UntrustedInputCheck.h"

#include <cstdint>

namespace audio_quorvelin::coreaudio
{

inline constexpr std::int64_t maximumDeviceScriptBytes = 1 << 20;

/** What JUCE's JSON parser may be given of a device script (see checkUntrustedJson). Its
    deepest value, a channel, is five levels deep, and it knows a dozen keys: JUCE's parser
    recurses once per level, and takes time in the square of an object's keys and of the
    different keys it has seen. */
inline UntrustedInputBounds deviceScriptBounds()
{
    UntrustedInputBounds bounds;
    bounds.maximumBytes = static_cast<std::size_t> (maximumDeviceScriptBytes);
    bounds.maximumDepth = 16;
    bounds.maximumPropertiesPerRecord = 64;
    bounds.maximumDistinctNames = 64;
    return bounds;
}

} // namespace audio_quorvelin::coreaudio

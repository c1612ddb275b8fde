#pragma once

#include "untrusted/UntrustedInputCheck.h"

#include <cstdint>

namespace audio_quorvelin::coreaudio
{

inline constexpr std::int64_t maximumDeviceScriptBytes = 1 << 20;

/** What JUCE's JSON parser may be given of a device script (see checkUntrustedJson). Its
    deepest value, a channel, is five levels deep, and it knows a dozen keys: JUCE's parser
    recurses once per level, and takes time in the square of an object's keys and of the
    different keys it has seen. A script of a hundred devices of 64 channels holds some 40,000
    values; each costs JUCE a var and an array or object up to a hundred bytes more. */
inline UntrustedInputBounds deviceScriptBounds()
{
    UntrustedInputBounds bounds;
    bounds.maximumBytes = static_cast<std::size_t> (maximumDeviceScriptBytes);
    bounds.maximumDepth = 16;
    bounds.maximumPropertiesPerRecord = 64;
    bounds.maximumDistinctNames = 64;
    bounds.maximumElements = 65536;
    return bounds;
}

} // namespace audio_quorvelin::coreaudio

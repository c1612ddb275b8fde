/*
 * Read helpers shared by the CoreAudio hardware tests: one returns a string property as JUCE text,
 * the other reads a fixed-size property into the caller's variable and returns the status.
 */
#pragma once

#include "coreaudio_hardware/CoreAudioHardware.h"

#include <juce_core/juce_core.h>

namespace audio_quorvelin::coreaudio
{

/** A string property's text, releasing the string; "<error>" when it cannot be read. */
inline juce::String readString (AudioObjectID object, AudioObjectPropertyAddress address)
{
    AudioStringRef value = nullptr;
    std::uint32_t size = sizeof (value);
    if (AudioObjectGetPropertyData (object, &address, 0, nullptr, &size, &value) != noErr)
        return "<error>";
    auto text = audioStringToJuce (value);
    audioStringRelease (value);
    return text;
}

template <typename T>
OSStatus readValue (AudioObjectID object, AudioObjectPropertyAddress address, T& value)
{
    // The size is fixed at sizeof (T), so T must match the property's width exactly.
    std::uint32_t size = sizeof (T);
    return AudioObjectGetPropertyData (object, &address, 0, nullptr, &size, &value);
}

} // namespace audio_quorvelin::coreaudio

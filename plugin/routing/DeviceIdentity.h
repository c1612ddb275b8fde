#pragma once

#include <juce_core/juce_core.h>

namespace audio_quorvelin
{

/** An audio device named by its Core Audio UID. The display name is what the device listing
    called it when the identity was made; only the UID decides validity, because names are
    neither unique nor stable across reboots. */
struct DeviceIdentity
{
    juce::String uid;
    juce::String name;

    bool isValid() const { return uid.trim().isNotEmpty(); }

    bool operator== (const DeviceIdentity& other) const = default;
};

} // namespace audio_quorvelin

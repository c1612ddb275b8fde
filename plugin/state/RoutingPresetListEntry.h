#pragma once

#include <juce_core/juce_core.h>

namespace audio_quorvelin
{

/** Whether a preset can be opened now. The processor sets all but hostedTopologyIncompatible,
    for which the preset menu also has a label. */
enum class RoutingPresetAvailability : std::int32_t
{
    ready = 0,
    inputDeviceNotListed = 1, // the exact input device is not listed
    hostedPluginUnavailable = 2, // the exact hosted plug-in is not available (legacy: not the loaded one)
    hostedTopologyIncompatible = 3,
    savedByLaterVersion = 4, // its file, kept as it is, was saved by a later version
    fileNotReadable = 5 // its file, kept as it is, may not be read here (no permission, a failed read)
};

/** Whether a preset of this availability can be opened or changed here at all: one whose file
    cannot be read here cannot. */
constexpr bool canBeActedOn (RoutingPresetAvailability availability)
{
    return availability != RoutingPresetAvailability::savedByLaterVersion &&
        availability != RoutingPresetAvailability::fileNotReadable;
}

/** One row of the complete-setup preset list. */
struct RoutingPresetListEntry
{
    juce::Uuid profileUuid = juce::Uuid::null();
    juce::String name;
    RoutingPresetAvailability availability = RoutingPresetAvailability::ready;
    juce::String detail; // one sentence
    bool isCurrent = false;
};

} // namespace audio_quorvelin

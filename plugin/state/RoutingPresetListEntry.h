#pragma once

#include <juce_core/juce_core.h>

namespace audio_quorvelin
{

/** Whether a preset can be opened now. The processor sets the first three; the preset menu
    also has a label for hostedTopologyIncompatible. */
enum class RoutingPresetAvailability : std::int32_t
{
    ready = 0,
    inputDeviceNotListed = 1, // the exact input device is not listed
    hostedPluginUnavailable = 2, // the exact hosted plug-in is not available (legacy: not the loaded one)
    hostedTopologyIncompatible = 3
};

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

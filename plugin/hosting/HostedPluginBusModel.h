#pragma once

#include "hosting/HostedPluginIdentity.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <vector>

namespace audio_quorvelin
{

/** One bus of the hosted plug-in. */
struct HostedPluginBusDescription
{
    std::int32_t busIndex = 0; // position in the input or output bus list
    juce::String name; // empty when the processor has no bus object at that position
    bool enabled = false; // the layout has at least one channel
    juce::AudioChannelSet layout; // the bus's current layout
    std::vector<juce::String> channelNames; // getChannelTypeName of each channel of layout, in order

    /** The larger of the layout's size and the number of channel names. */
    int channelCount() const noexcept { return juce::jmax (layout.size(), static_cast<int> (channelNames.size())); }

    bool operator== (const HostedPluginBusDescription&) const = default;
};

/** What the panels and the plug-in core know of the hosted plug-in's buses. Handed out by
    std::shared_ptr and never changed once made. */
struct HostedPluginBusModel
{
    HostedPluginIdentity identity;
    std::vector<HostedPluginBusDescription> inputBuses; // in bus order
    std::vector<HostedPluginBusDescription> outputBuses; // in bus order
    bool acceptsMidi = false;
    bool producesMidi = false;
    bool isMidiEffect = false;
};

} // namespace audio_quorvelin

/*
 * Builders that let tests describe routing data with small numbers: UUIDs, links, physical and
 * hosted routes, device snapshots, an engine configuration naming an input device, a two-bus
 * plug-in, and a TypicalRouting of N links each fed by its own device channel. Every number given
 * to link, physicalRoute or hostedRoute becomes a UUID through uuidNumber. A route's link number
 * therefore has to equal the number used when that link was made.
 */
#pragma once

#include "hosting/HostedPluginBusModel.h"
#include "input/EngineConfiguration.h"
#include "routing/RoutingConfiguration.h"

namespace audio_quorvelin::test
{

/** A UUID whose text ends in the given number, so that tests can order UUIDs by eye. */
inline juce::Uuid uuidNumber (int n)
{
    // Pads the number to six digits after a fixed run of zeros, so the UUIDs sort in numeric order
    // for numbers up to 999999.
    return juce::Uuid (juce::String::formatted ("00000000000000000000000000%06d", n));
}

inline LogicalChannel link (int n, const juce::String& name, int order, bool enabled = true)
{
    // Enabled by default. The trailing field is left empty.
    return LogicalChannel { uuidNumber (n), name, enabled, order, std::nullopt };
}

inline ChannelConnection physicalRoute (
    int n, const juce::String& deviceUid, int channel, int linkNumber, int order, bool enabled = true)
{
    // Goes from a device channel to the link's input side.
    return ChannelConnection { uuidNumber (n), PhysicalInputEndpoint { deviceUid, channel },
        LogicalChannelInputEndpoint { uuidNumber (linkNumber) }, enabled, order };
}

inline ChannelConnection hostedRoute (
    int n, int linkNumber, const juce::Uuid& slot, int bus, int channel, int order, bool enabled = true)
{
    // Goes from the link's output side to a bus channel of the slot. The two trailing endpoint
    // fields are left empty.
    return ChannelConnection { uuidNumber (n), LogicalChannelOutputEndpoint { uuidNumber (linkNumber) },
        HostedProcessorInputEndpoint { slot, bus, channel, {}, {} }, enabled, order };
}

inline AudioDeviceSnapshot device (const juce::String& uid, const juce::String& name, int channels)
{
    AudioDeviceSnapshot d;
    d.uid = uid;
    d.name = name;
    d.juceDeviceName = name;
    for (int i = 0; i < channels; ++i)
        d.channels.push_back ({ uid, name, i, "Input " + juce::String (i + 1), 48000.0, channels });
    return d;
}

inline EngineConfiguration engineOn (const juce::String& uid, const juce::String& name)
{
    EngineConfiguration e;
    e.inputDevice = EngineConfiguration::Device { uid, name };
    return e;
}

/** A hosted plug-in with one stereo input bus "Main" and one mono bus "Sidechain". */
inline HostedPluginBusModel stereoPlugin (const juce::String& name)
{
    HostedPluginBusModel model;
    model.identity.name = name;
    model.inputBuses.push_back ({ 0, "Main", true, juce::AudioChannelSet::stereo(), { "Left", "Right" } });
    model.inputBuses.push_back ({ 1, "Sidechain", true, juce::AudioChannelSet::mono(), { "Mono" } });
    return model;
}

/** Six string links fed from channels 0..5 of "dev", into a slot: a typical setup. */
struct TypicalRouting
{
    // Number 900 lies clear of the link numbers (1 and up) and route numbers (100 and up) used
    // with this fixture.
    juce::Uuid slot = uuidNumber (900);
    RoutingConfiguration configuration;

    explicit TypicalRouting (int links = 6)
    {
        configuration.processorSlots.push_back (slot);
        for (int i = 0; i < links; ++i)
        {
            // Link i+1 sits at order i and is fed by route 100+i from "dev" channel i, also at
            // order i.
            configuration.logicalChannels.push_back (link (i + 1, "String " + juce::String (i + 1), i));
            configuration.connections.push_back (physicalRoute (100 + i, "dev", i, i + 1, i));
        }
    }
};

} // namespace audio_quorvelin::test

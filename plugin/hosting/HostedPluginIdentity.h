#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

namespace audio_quorvelin
{

/** Names exactly one plug-in of the scanner's inventory. Only the identifier string, the
    format name and the file or identifier say which plug-in it is; the other fields are
    descriptive and take part in neither equality nor validity. */
struct HostedPluginIdentity
{
    juce::String identifierString; // juce::PluginDescription::createIdentifierString()
    juce::String formatName; // "AudioUnit" or "VST3"
    juce::String fileOrIdentifier;
    juce::String name;
    juce::String manufacturer;
    juce::String version;
    juce::String category;
    std::int32_t uniqueId = 0;
    std::int32_t deprecatedUid = 0;

    /** The format is exactly "AudioUnit" or "VST3" and the identifier string and the file or
        identifier are not blank. */
    bool isValid() const;

    bool operator== (const HostedPluginIdentity& other) const;
    bool operator!= (const HostedPluginIdentity& other) const { return ! operator== (other); }
};

/** The identity of a described plug-in, field by field from the description. */
HostedPluginIdentity makeHostedPluginIdentity (const juce::PluginDescription& description);

/** One published plug-in as the plug-in browser lists it: the nine identity fields, in their
    order, followed by what the browser shows. */
struct HostedPluginInventoryEntry : HostedPluginIdentity
{
    const HostedPluginIdentity& identity() const noexcept { return *this; }

    juce::String descriptiveName;
    juce::String displayCategory; // the description's category again
    std::int32_t numInputChannels = 0;
    std::int32_t numOutputChannels = 0;
    bool isInstrument = false;
    bool hasSharedContainer = false;
    bool available = true; // cleared when the plug-in is known to be gone

    /** Identity equality (its three key fields) and every field of the entry's own; the
        descriptive identity fields do not take part. */
    bool operator== (const HostedPluginInventoryEntry& other) const;
    bool operator!= (const HostedPluginInventoryEntry& other) const { return ! operator== (other); }
};

HostedPluginInventoryEntry makeHostedPluginInventoryEntry (const juce::PluginDescription& description);

} // namespace audio_quorvelin

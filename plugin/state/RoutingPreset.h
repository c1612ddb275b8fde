#pragma once

#include "hosting/HostedPluginConfiguration.h"
#include "routing/RoutingConfiguration.h"
#include "state/StateValueTypes.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace audio_quorvelin
{

/** A complete setup the user saved under a name (a "Zyk preset"): input mode and device,
    physical channels, the Audio Links routing, the hosted plug-in with its state and, when
    chosen, the MIDI output. Stored as single-line XML of the tree "zykQuorvelinRoutingPreset"
    (schema "2"; the routing-only schema "1" is read, never written). */
struct RoutingPreset
{
    enum ContentKind : std::int32_t
    {
        fullSetup = 0,
        legacyRoutingOnly = 1 // routing without any hosted processor state
    };

    /** The newest schema this version writes and reads. */
    static constexpr int newestSchema = 2;
    /** The reader's sentence for a preset of a later schema than newestSchema: one a later
        version wrote, which this one cannot read but must keep as it is. */
    static constexpr const char* laterVersionMessage = "The routing preset was saved by a later version.";

    /** The most UTF-8 bytes a stored preset text may have, written or read. */
    static constexpr std::size_t maximumTextBytes = 100663296;
    static constexpr int maximumNameLength = 128;
    static constexpr int maximumDeviceTextLength = 4096;
    static constexpr std::size_t maximumChannelCount = 256;

    juce::Uuid profileUuid = juce::Uuid::null();
    juce::String name;
    std::int64_t createdTimestampMs = 0; // milliseconds since 1970
    std::int64_t modifiedTimestampMs = 0;
    std::int32_t contentKind = fullSetup;
    InputSourceMode inputSourceMode = InputSourceMode::live;
    juce::String selectedDeviceUid;
    juce::String selectedDeviceLastKnownDisplayName;
    PhysicalChannelIntent physicalChannelIntent;
    RoutingConfiguration routing;
    HostedPluginConfiguration hosted;
    std::optional<PluginMidiConfiguration> pluginMidiConfiguration;

    /** Ok, or the sentence of the first failing rule. */
    juce::Result validate() const;

    /** Every field; the hosted setup exactly, except that only the presence of editor bounds
        counts (a valid preset never has them). */
    bool operator== (const RoutingPreset& other) const;
    bool operator!= (const RoutingPreset& other) const { return ! operator== (other); }

    /** The tree at schema "2", or an invalid tree when the preset does not validate. */
    juce::ValueTree toValueTree() const;

    /** Reads a tree of schema "1" or "2" strictly. The error is cleared first and holds the
        sentence of the first failure; a tree of a later schema is refused first of all, with
        laterVersionMessage, whatever else it holds. */
    static std::optional<RoutingPreset> fromValueTree (const juce::ValueTree& tree, juce::String& error);
};

/** The stored text: one line of XML without a declaration. Nothing invalid is written. */
std::optional<juce::String> serialiseRoutingPresetToXml (const RoutingPreset& preset, juce::String& error);

/** Reads a stored text. Its size, encoding and nesting are checked before the XML parser sees
    it; the error is cleared first and holds the sentence of the first failure. */
std::optional<RoutingPreset> deserialiseRoutingPresetFromXml (const juce::String& text, juce::String& error);

} // namespace audio_quorvelin

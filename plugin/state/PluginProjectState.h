#pragma once

#include "hosting/HostedPluginConfiguration.h"
#include "routing/RoutingConfiguration.h"
#include "state/StateValueTypes.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <optional>

namespace audio_quorvelin
{

/** Everything the plug-in keeps in the host's project. Its saved form is the binary tree
    "audioQuorvelinProjectState" (schema 10); schemas 1 to 10 and the older container
    "AudioQuorvelinFeasibilityState" (legacy schemas 1 to 3) are read. A plain value: copied
    and assigned whole, validated as a whole. */
struct PluginProjectState
{
    /** The largest encoded state, in bytes, written or read. */
    static constexpr std::size_t maximumEncodedSize = 93672792;
    /** The most bytes a device or MIDI identity text may take in UTF-8. */
    static constexpr int maximumIdentityBytes = 4096;
    static constexpr std::size_t maximumAudioLinks = 256;
    static constexpr std::size_t maximumChannelGroups = 256;
    static constexpr std::size_t maximumGroupMembers = 256;
    static constexpr std::size_t maximumConnections = 4096;

    juce::Uuid instanceUuid; // a fresh random UUID by default
    InputSourceMode inputSourceMode = InputSourceMode::live;
    juce::String selectedDeviceUid; // the device the current mode uses
    juce::String liveSelectedDeviceUid;
    juce::String liveSelectedDeviceLastKnownDisplayName;
    juce::String reampSelectedDeviceUid;
    juce::String reampSelectedDeviceLastKnownDisplayName;
    PhysicalChannelIntent physicalChannelIntent;
    PhysicalChannelIntent inactivePhysicalChannelIntent; // of the mode that is not current
    bool acquisitionIntentEnabled = false;
    bool autoAcquisitionEnabled = false;
    double requestedPhysicalSampleRate = 0.0; // Hz; 0 = the device's own rate
    int requestedPhysicalBufferSize = 128; // frames
    RoutingConfiguration routing;
    RoutingConfiguration inactiveSourceRouting; // of the mode that is not current
    HostedPluginConfiguration hosted;
    PluginMidiConfiguration midiOutput;
    std::optional<juce::Uuid> activeRoutingPresetUuid;
    bool legacyIdentityRoutingMigrationPending = false; // the routing still has the legacy implicit form
    /** The plug-in's bypass as the project was saved. The processor keeps the bypass in its
        bypass parameter, not here: it sets this only in the copy it saves, and takes it out of
        a restored state into the parameter. States saved without it are not bypassed. */
    bool bypassed = false;

    /** Ok, or the sentence of the first failing rule. */
    juce::Result validate() const;

    /** Field by field; sample rates within half a hertz count as equal, and the hosted setup is
        compared exactly (every identity field, the state bytes, the buses, the mappings and the
        editor bounds). */
    bool operator== (const PluginProjectState& other) const;
    bool operator!= (const PluginProjectState& other) const { return ! operator== (other); }

    /** The saved tree at schema 10, or an invalid tree when the state does not validate. */
    juce::ValueTree toValueTree() const;
};

/** A decoded project state and where it came from: the schema number minus 1 (0 to 9) for the
    current container, 10 to 12 for the legacy schemas 1 to 3. */
struct PluginProjectStateDecoding
{
    PluginProjectState state;
    int sourceCode = 0;

    static constexpr int firstLegacySourceCode = 10;
    static constexpr int sourceCodeOfSchema (int schema) { return schema - 1; }
    static constexpr int sourceCodeOfLegacySchema (int legacySchema)
    {
        return firstLegacySourceCode - 1 + legacySchema;
    }

    bool cameFromSchema (int schema) const { return sourceCode == sourceCodeOfSchema (schema); }
    bool cameFromLegacyContainer() const { return sourceCode >= firstLegacySourceCode; }

    /** Whether the saving version kept its routing implicit: schemas 1 and 8 and every legacy
        schema. An empty routing from such a source has yet to be migrated; the other schemas
        wrote an empty routing on purpose. */
    bool sourceSavedImplicitRouting() const
    {
        return cameFromSchema (1) || cameFromSchema (8) || cameFromLegacyContainer();
    }
};

/** One of supportedPhysicalBufferSizes (foundation/PhysicalFormat.h). */
bool isSupportedPhysicalBufferSize (int frames);

/** 0 exactly, or within less than half a hertz of one of supportedPhysicalSampleRates (NaN is not). */
bool isSupportedPhysicalSampleRate (double hertz);

/** Validates the state and writes its tree in JUCE's binary form into `destination`. The error
    text is cleared first; on failure it holds the reason and `destination` is untouched. */
bool encodePluginProjectState (const PluginProjectState& state, juce::MemoryBlock& destination, juce::String& error);

/** Reads a saved project state from bytes the host hands over. The bytes are checked for
    structure, counts, depth and text before JUCE reads anything, so a damaged or hostile
    payload is refused with one sentence in `error` (cleared first) and nothing is returned. A
    returned state has passed validate().
    `destinationInstanceUuid` is the instance UUID of the plug-in that restores the state; only
    legacy states without a UUID of their own take it. */
std::optional<PluginProjectStateDecoding> decodePluginProjectState (
    const void* data, std::size_t size, const juce::Uuid& destinationInstanceUuid, juce::String& error);

/** The device UID of the product's own loopback device and the name it shows. */
juce::String loopbackDeviceUid();
juce::String loopbackDeviceDisplayName();

} // namespace audio_quorvelin

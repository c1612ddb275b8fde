#pragma once

#include <juce_core/juce_core.h>

#include <array>

// The names of the saved tree "audioQuorvelinProjectState" and of the legacy container, and the
// schemas that hold each property, shared by the writer and the reader.
namespace audio_quorvelin::project_state_keys
{

inline constexpr int currentSchema = 10;

inline const juce::Identifier root { "audioQuorvelinProjectState" };
inline const juce::Identifier legacyRoot { "AudioQuorvelinFeasibilityState" };

inline const juce::Identifier routingChild { "routingConfiguration" };
inline const juce::Identifier hostedChild { "hostedPluginConfiguration" };

inline const juce::Identifier schemaVersion { "schemaVersion" };
inline const juce::Identifier instanceUuid { "instanceUuid" };
inline const juce::Identifier inputSourceMode { "inputSourceMode" };
inline const juce::Identifier selectedDeviceUid { "selectedDeviceUid" };
inline const juce::Identifier liveSelectedDeviceUid { "liveSelectedDeviceUid" };
inline const juce::Identifier liveSelectedDeviceLastKnownDisplayName { "liveSelectedDeviceLastKnownDisplayName" };
inline const juce::Identifier reampSelectedDeviceUid { "reampSelectedDeviceUid" };
inline const juce::Identifier reampSelectedDeviceLastKnownDisplayName { "reampSelectedDeviceLastKnownDisplayName" };
inline const juce::Identifier physicalChannelIntentKind { "physicalChannelIntentKind" };
inline const juce::Identifier physicalChannelIndices { "physicalChannelIndices" };
inline const juce::Identifier inactivePhysicalChannelIntentKind { "inactivePhysicalChannelIntentKind" };
inline const juce::Identifier inactivePhysicalChannelIndices { "inactivePhysicalChannelIndices" };
inline const juce::Identifier acquisitionIntentEnabled { "acquisitionIntentEnabled" };
inline const juce::Identifier autoAcquisitionEnabled { "autoAcquisitionEnabled" };
inline const juce::Identifier requestedPhysicalSampleRate { "requestedPhysicalSampleRate" };
inline const juce::Identifier requestedPhysicalBufferSize { "requestedPhysicalBufferSize" };
inline const juce::Identifier midiOutputKind { "midiOutputKind" };
inline const juce::Identifier midiOutputPersistentIdentifier { "midiOutputPersistentIdentifier" };
inline const juce::Identifier midiOutputLastKnownDisplayName { "midiOutputLastKnownDisplayName" };
inline const juce::Identifier activeRoutingPresetUuid { "activeRoutingPresetUuid" };
inline const juce::Identifier legacyIdentityRoutingMigrationPending { "legacyIdentityRoutingMigrationPending" };
inline const juce::Identifier bypassed { "bypassed" }; // schema 10, only when true
inline const juce::Identifier virtualMidiOutputEnabled { "virtualMidiOutputEnabled" }; // schemas 1 to 4 only

/** Later than every schema: a property required from here on is never required, only allowed. */
inline constexpr int neverRequired = currentSchema + 1;

/** One property of the saved tree and the schemas that hold it: always from `since` to `until`,
    and already allowed (not yet required) from `allowedSince`. */
struct SchemaProperty
{
    juce::Identifier key;
    int since = 1;
    int until = currentSchema;
    int allowedSince = since;

    bool isRequiredAt (int schema) const { return since <= schema && schema <= until; }
    bool isAllowedAt (int schema) const { return allowedSince <= schema && schema <= until; }
};

/** Every property any schema holds, in the order the writer sets them. The shape check, the
    reader's choices and the writer all come from this one table.

    "bypassed" is written only when the plug-in is bypassed, and then only as true: the state of a
    plug-in that is not bypassed is exactly what earlier versions of the plug-in wrote, so they
    read it; a bypassed one they refuse as holding an unknown property, and keep it as it came. */
inline const std::array<SchemaProperty, 23> schemaProperties { {
    { schemaVersion },
    { instanceUuid },
    { inputSourceMode, 3 },
    { selectedDeviceUid },
    { liveSelectedDeviceUid, 3 },
    { liveSelectedDeviceLastKnownDisplayName, 7 },
    { reampSelectedDeviceUid, 10 },
    { reampSelectedDeviceLastKnownDisplayName, 10 },
    { physicalChannelIntentKind },
    { physicalChannelIndices },
    { inactivePhysicalChannelIntentKind, 3 },
    { inactivePhysicalChannelIndices, 3 },
    { acquisitionIntentEnabled },
    { autoAcquisitionEnabled, 9 },
    { requestedPhysicalSampleRate, 6 },
    { requestedPhysicalBufferSize, 4 },
    { midiOutputKind, 5 },
    { midiOutputPersistentIdentifier, 5 },
    { midiOutputLastKnownDisplayName, 5 },
    { activeRoutingPresetUuid, 8 },
    { legacyIdentityRoutingMigrationPending, 3, currentSchema, 2 },
    { bypassed, neverRequired, currentSchema, 10 },
    { virtualMidiOutputEnabled, 1, 4 },
} };

/** The table's row for `key`, or nullptr for a name no schema knows. */
inline const SchemaProperty* findSchemaProperty (const juce::Identifier& key)
{
    for (const auto& property : schemaProperties)
        if (property.key == key)
            return &property;
    return nullptr;
}

/** Whether every tree of `schema` holds `key`. */
inline bool schemaHolds (int schema, const juce::Identifier& key)
{
    const auto* property = findSchemaProperty (key);
    return property != nullptr && property->isRequiredAt (schema);
}

/** Schemas before this one have no inactive-source routing child (two children, not three). */
inline constexpr int firstSchemaWithInactiveSource = 3;

} // namespace audio_quorvelin::project_state_keys

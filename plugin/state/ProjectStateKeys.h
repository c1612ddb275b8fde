#pragma once

#include <juce_core/juce_core.h>

#include <array>

// The names of the saved tree "audioQuorvelinProjectState" and of the legacy container, shared
// by the writer and the reader.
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
inline const juce::Identifier virtualMidiOutputEnabled { "virtualMidiOutputEnabled" }; // schemas 1 to 4 only

/** Every property the current writer sets, in its order. */
inline const std::array<juce::Identifier, 21> currentProperties { schemaVersion, instanceUuid, inputSourceMode,
    selectedDeviceUid, liveSelectedDeviceUid, liveSelectedDeviceLastKnownDisplayName, reampSelectedDeviceUid,
    reampSelectedDeviceLastKnownDisplayName, physicalChannelIntentKind, physicalChannelIndices,
    inactivePhysicalChannelIntentKind, inactivePhysicalChannelIndices, acquisitionIntentEnabled, autoAcquisitionEnabled,
    requestedPhysicalSampleRate, requestedPhysicalBufferSize, midiOutputKind, midiOutputPersistentIdentifier,
    midiOutputLastKnownDisplayName, activeRoutingPresetUuid, legacyIdentityRoutingMigrationPending };

} // namespace audio_quorvelin::project_state_keys

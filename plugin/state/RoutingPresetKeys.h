/*
 * Identifiers and saved words of the preset tree, shared by its writer and its reader.
 * rootProperties is the whole set of root properties the reader accepts; any other root property
 * is refused.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <array>

// The names of the preset tree "zykQuorvelinRoutingPreset", shared by its writer and reader.
namespace audio_quorvelin::routing_preset_keys
{

inline const juce::Identifier root { "zykQuorvelinRoutingPreset" };

inline const juce::Identifier schemaVersion { "schemaVersion" };
inline const juce::Identifier profileUuid { "profileUuid" };
inline const juce::Identifier name { "name" };
inline const juce::Identifier createdTimestampMs { "createdTimestampMs" };
inline const juce::Identifier modifiedTimestampMs { "modifiedTimestampMs" };
inline const juce::Identifier contentKind { "contentKind" };
inline const juce::Identifier inputSourceMode { "inputSourceMode" };
inline const juce::Identifier selectedDeviceUid { "selectedDeviceUid" };
inline const juce::Identifier selectedDeviceLastKnownDisplayName { "selectedDeviceLastKnownDisplayName" };
// Holds "1" or "0" to mark whether the MIDI child is present.
inline const juce::Identifier hasMidi { "hasMidi" };

/** Every root property, in the writer's order. */
inline const std::array<juce::Identifier, 10> rootProperties { schemaVersion, profileUuid, name, createdTimestampMs,
    modifiedTimestampMs, contentKind, inputSourceMode, selectedDeviceUid, selectedDeviceLastKnownDisplayName, hasMidi };

// The first child and its channel children, each channel holding one index.
inline const juce::Identifier physicalChannelIntent { "physicalChannelIntent" };
inline const juce::Identifier kind { "kind" };
inline const juce::Identifier channel { "channel" };
inline const juce::Identifier index { "index" };

// The optional fourth child; it holds exactly these three properties.
inline const juce::Identifier pluginMidiConfiguration { "pluginMidiConfiguration" };
inline const juce::Identifier output { "output" };
inline const juce::Identifier externalPersistentIdentifier { "externalPersistentIdentifier" };
inline const juce::Identifier externalLastKnownDisplayName { "externalLastKnownDisplayName" };

// The words saved in place of the intent kind and the content kind; any other word is refused when
// read.
inline const char* const allAvailableWord = "allAvailable";
inline const char* const explicitSelectionWord = "explicitSelection";
inline const char* const fullSetupWord = "fullSetup";
inline const char* const legacyRoutingOnlyWord = "legacyRoutingOnly";

} // namespace audio_quorvelin::routing_preset_keys

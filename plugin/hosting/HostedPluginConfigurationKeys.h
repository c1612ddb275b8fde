/*
 * Holds the names of the saved tree's root, its properties and its child records, shared by the
 * writer in HostedPluginConfiguration.cpp and the reader. Both sides compare by these exact names,
 * so renaming one makes trees that are already saved fail to read.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <array>

// The names of the saved tree "hostedPluginConfiguration", shared by its writer and its reader.
namespace audio_quorvelin::hosted_configuration_keys
{

// The writer always writes this number, while the reader separately accepts both 1 and 2.
inline constexpr int currentSchema = 2;

// The reader refuses any tree whose type is not this root name.
inline const juce::Identifier root { "hostedPluginConfiguration" };

inline const juce::Identifier schemaVersion { "schemaVersion" };
inline const juce::Identifier hasSavedProcessor { "hasSavedProcessor" };
inline const juce::Identifier identifierString { "identifierString" };
inline const juce::Identifier formatName { "formatName" };
inline const juce::Identifier fileOrIdentifier { "fileOrIdentifier" };
inline const juce::Identifier name { "name" };
inline const juce::Identifier manufacturer { "manufacturer" };
inline const juce::Identifier version { "version" };
inline const juce::Identifier category { "category" };
inline const juce::Identifier uniqueId { "uniqueId" };
inline const juce::Identifier deprecatedUid { "deprecatedUid" };
inline const juce::Identifier processorStateSize { "processorStateSize" };
inline const juce::Identifier processorStateBase64 { "processorStateBase64" };
inline const juce::Identifier lastNegotiatedInputCount { "lastNegotiatedInputCount" };
inline const juce::Identifier lastNegotiatedLayoutKind { "lastNegotiatedLayoutKind" };
inline const juce::Identifier hasEditorBounds { "hasEditorBounds" };
inline const juce::Identifier editorX { "editorX" };
inline const juce::Identifier editorY { "editorY" };
inline const juce::Identifier editorWidth { "editorWidth" };
inline const juce::Identifier editorHeight { "editorHeight" };

/** Every property the root may hold, in the order the writer sets them. */
inline const std::array<juce::Identifier, 20> rootProperties { schemaVersion, hasSavedProcessor, identifierString,
    formatName, fileOrIdentifier, name, manufacturer, version, category, uniqueId, deprecatedUid, processorStateSize,
    processorStateBase64, lastNegotiatedInputCount, lastNegotiatedLayoutKind, hasEditorBounds, editorX, editorY,
    editorWidth, editorHeight };

// Child record type of the root. Its inputBus and outputBus children each carry exactly the four
// bus properties below.
inline const juce::Identifier topology { "topology" };
inline const juce::Identifier inputBus { "inputBus" };
inline const juce::Identifier outputBus { "outputBus" };
inline const juce::Identifier busIndex { "busIndex" };
inline const juce::Identifier enabled { "enabled" };
inline const juce::Identifier channelSet { "channelSet" };
inline const juce::Identifier channelCount { "channelCount" };

// Child record type of the root, one per mapping, each carrying exactly the four properties below.
inline const juce::Identifier outputMapping { "outputMapping" };
inline const juce::Identifier sourceProcessorSlotUuid { "sourceProcessorSlotUuid" };
inline const juce::Identifier sourceBusIndex { "sourceBusIndex" };
inline const juce::Identifier sourceChannelIndex { "sourceChannelIndex" };
inline const juce::Identifier destinationChannelIndex { "destinationChannelIndex" };

} // namespace audio_quorvelin::hosted_configuration_keys

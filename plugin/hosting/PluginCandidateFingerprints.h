#pragma once

#include "hosting/PluginScanRecords.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace audio_quorvelin
{

/** The fingerprint of one candidate: for an Audio Unit what the component registry says of
    it, for a VST3 bundle the sizes and times of its files; nothing is loaded. A candidate
    that cannot be read keeps size and modified at -1 and empty metadata. */
PluginCandidateFingerprint makeCandidateFingerprint (
    const juce::String& formatName, const juce::String& fileOrIdentifier);

/** The VST3 half: "Contents/Info.plist" and every file below "Contents/x86_64-linux" (where
    macOS has "Contents/MacOS"), or a plain file itself; at most 64 files. */
PluginCandidateFingerprint makeVst3Fingerprint (const juce::String& fileOrIdentifier);

/** What the registry says of one Audio Unit, as a description is made of it. */
struct ProductionAudioUnitRegistryMetadata
{
    juce::String fileOrIdentifier;
    juce::String name;
    juce::String manufacturer;
    juce::String version;
    juce::String category;
    int uniqueId = 0;
    bool isInstrument = false;
};

/** The category text of a component type: "Effect", "Generator", "MidiEffects", "Synth",
    "Mixer", "Panner", or empty for any other type. */
juce::String audioUnitCategory (std::uint32_t componentType);

/** An Audio Unit described from the registry alone, without loading it; none when the
    identifier names no readable component of a known type, or a version 3 one. */
std::optional<juce::PluginDescription> readAudioUnitRegistryDescription (const juce::String& fileOrIdentifier);

juce::PluginDescription makeProductionAudioUnitRegistryDescription (const ProductionAudioUnitRegistryMetadata&);

} // namespace audio_quorvelin

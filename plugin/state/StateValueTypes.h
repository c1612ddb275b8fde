#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace audio_quorvelin
{

/** Where the audio comes from: a live interface ("Direct") or a device played back into the
    plug-in ("Re-amp / Re-synth"). Saved as the words "live" and "reampResynth". */
enum class InputSourceMode : std::int32_t
{
    live = 0,
    reampResynth = 1
};

/** "live" for live, "reampResynth" for any other value. */
juce::String toSavedWord (InputSourceMode mode);

enum class PhysicalChannelIntentKind : std::int32_t
{
    allAvailable = 0,
    explicitSelection = 1 // saved as "explicit" in the project state, "explicitSelection" in presets
};

/** Which physical input channels the user asked for: all the device has, or a list. */
struct PhysicalChannelIntent
{
    static constexpr std::size_t maximumIndexCount = 256;
    static constexpr int highestIndex = 255;

    PhysicalChannelIntentKind kind = PhysicalChannelIntentKind::allAvailable;
    std::vector<int> indices;

    /** All available with no index, or explicit with 1 to 256 indices, each 0 to 255,
        strictly ascending. */
    bool isWellFormed() const;

    bool operator== (const PhysicalChannelIntent&) const = default;
};

/** The saved MIDI choice: off, the built-in virtual source, or one external destination. */
struct PluginMidiConfiguration
{
    enum Kind : std::int32_t
    {
        off = 0,
        builtInVirtual = 1,
        externalDestination = 2
    };

    std::int32_t kind = off;
    juce::String persistentIdentifier; // non-empty exactly for an external destination
    juce::String lastKnownDisplayName; // likewise

    bool operator== (const PluginMidiConfiguration&) const = default;
};

/** "off" for 0, "builtInVirtual" for 1, "externalDestination" for any other value. */
juce::String toSavedWord (const PluginMidiConfiguration& midi);

/** The kind a saved word names; false for any other word. */
bool midiKindFromSavedWord (const juce::String& word, std::int32_t& kind);

} // namespace audio_quorvelin

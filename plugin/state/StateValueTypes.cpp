/*
 * Turns saved-state choices into the words written for them and back, and checks that a channel
 * request has a shape the state can hold. Reading a MIDI word goes through the writing function,
 * so both directions share one list of words.
 */
#include "state/StateValueTypes.h"

namespace audio_quorvelin
{

juce::String toSavedWord (InputSourceMode mode) { return mode == InputSourceMode::live ? "live" : "reampResynth"; }

bool PhysicalChannelIntent::isWellFormed() const
{
    if (kind == PhysicalChannelIntentKind::allAvailable)
        return indices.empty();

    if (kind != PhysicalChannelIntentKind::explicitSelection || indices.empty() || indices.size() > maximumIndexCount)
        return false;

    for (std::size_t i = 0; i < indices.size(); ++i)
    {
        // Each index must be greater than the one before, which also rules out duplicates: {0, 2,
        // 2} fails at the third entry.
        if (indices[i] < 0 || indices[i] > highestIndex || (i > 0 && indices[i] <= indices[i - 1]))
            return false;
    }

    return true;
}

juce::String toSavedWord (const PluginMidiConfiguration& midi)
{
    switch (midi.kind)
    {
        case PluginMidiConfiguration::off: return "off";
        case PluginMidiConfiguration::builtInVirtual: return "builtInVirtual";
        default: return "externalDestination";
    }
}

bool midiKindFromSavedWord (const juce::String& word, std::int32_t& kind)
{
    for (const auto candidate : { PluginMidiConfiguration::off, PluginMidiConfiguration::builtInVirtual,
             PluginMidiConfiguration::externalDestination })
    {
        if (word == toSavedWord (PluginMidiConfiguration { candidate, {}, {} }))
        {
            kind = candidate;
            return true;
        }
    }

    return false;
}

} // namespace audio_quorvelin

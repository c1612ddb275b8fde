#include "core/MidiOutputSelection.h"

namespace audio_quorvelin
{

MidiOutputConfiguration midiOutputConfigurationFor (const PluginMidiConfiguration& selection)
{
    auto configuration = MidiOutputConfiguration::allOutputsDisabled();
    if (selection.kind == PluginMidiConfiguration::builtInVirtual)
        configuration.virtualOutputEnabled = true;
    else if (selection.kind == PluginMidiConfiguration::externalDestination)
        configuration.physicalDestinations.push_back (
            { selection.persistentIdentifier, selection.lastKnownDisplayName, true, 0 });
    return configuration;
}

} // namespace audio_quorvelin

/*
 * Turns a saved MIDI choice into an output configuration and reports, from a status snapshot,
 * whether that chosen output failed. Both functions branch on the same selection kind; any other
 * kind gives all outputs disabled and is never reported as failed.
 */
#include "core/MidiOutputSelection.h"

#include "midi/FeasibilityProcessMidiEndpoint.h"

namespace audio_quorvelin
{

MidiOutputConfiguration midiOutputConfigurationFor (const PluginMidiConfiguration& selection)
{
    auto configuration = MidiOutputConfiguration::allOutputsDisabled();
    // The process-wide endpoint leases only its own generic name; the router's default name
    // would be refused and the built-in source would never open.
    configuration.virtualOutputName = processMidiSourceName;
    // The name is set even when no virtual output is enabled.
    if (selection.kind == PluginMidiConfiguration::builtInVirtual)
        configuration.virtualOutputEnabled = true;
    else if (selection.kind == PluginMidiConfiguration::externalDestination)
        configuration.physicalDestinations.push_back (
            { selection.persistentIdentifier, selection.lastKnownDisplayName, true, 0 });
    return configuration;
}

bool chosenMidiOutputFailedToOpen (const PluginMidiConfiguration& selection, const MidiOutputStatus& status)
{
    if (selection.kind == PluginMidiConfiguration::builtInVirtual)
        return status.virtualSource.lifecycle == MidiVirtualSourceLifecycle::failed;
    // The first status entry with the chosen identifier decides; with no match the loop ends and
    // the result is false.
    if (selection.kind == PluginMidiConfiguration::externalDestination)
        for (const auto& destination : status.physicalDestinations)
            if (destination.persistentIdentifier == selection.persistentIdentifier)
                return destination.lifecycle == MidiPhysicalDestinationLifecycle::failed;
    return false;
}

} // namespace audio_quorvelin

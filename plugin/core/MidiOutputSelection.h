#pragma once

#include "midi/MidiOutputConfiguration.h"
#include "state/StateValueTypes.h"

namespace audio_quorvelin
{

/** The MIDI outputs that a saved MIDI choice asks for: none, the shared virtual source, or one
    external destination. */
MidiOutputConfiguration midiOutputConfigurationFor (const PluginMidiConfiguration& selection);

} // namespace audio_quorvelin

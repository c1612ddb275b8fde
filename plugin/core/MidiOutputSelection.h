#pragma once

#include "midi/MidiOutputConfiguration.h"
#include "midi/MidiOutputStatus.h"
#include "state/StateValueTypes.h"

namespace audio_quorvelin
{

/** The MIDI outputs that a saved MIDI choice asks for: none, the shared virtual source (under
    the process endpoint's generic name), or one external destination. */
MidiOutputConfiguration midiOutputConfigurationFor (const PluginMidiConfiguration& selection);

/** The output a choice asks for was tried just now and refused: the built-in source could not
    be created, or the chosen destination could not be opened. A destination that is merely not
    listed is waiting, not failed. */
bool chosenMidiOutputFailedToOpen (const PluginMidiConfiguration& selection, const MidiOutputStatus& status);

} // namespace audio_quorvelin

#pragma once

#include <juce_core/juce_core.h>

namespace audio_quorvelin
{

/** What a raw MIDI message means for note bookkeeping. */
struct MidiNoteMessage
{
    enum class Kind
    {
        other,
        noteOn, // 0x9n with a non-zero velocity
        noteOff // 0x8n, or 0x9n with velocity 0
    };

    Kind kind = Kind::other;
    int channel = 0; // 0..15
    int secondByte = 0; // the note number as sent, not masked
};

/** Only messages of three or more bytes with a 0x8n or 0x9n status are notes. */
inline MidiNoteMessage classifyMidiNoteMessage (const juce::uint8* data, int size) noexcept
{
    if (data == nullptr || size < 3)
        return {};
    const auto statusNibble = data[0] & 0xf0;
    if (statusNibble != 0x80 && statusNibble != 0x90)
        return {};
    const auto isNoteOn = statusNibble == 0x90 && data[2] != 0;
    return { isNoteOn ? MidiNoteMessage::Kind::noteOn : MidiNoteMessage::Kind::noteOff, data[0] & 0x0f, data[1] };
}

} // namespace audio_quorvelin

#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace audio_quorvelin
{

enum class HostedMidiObservationStage : std::uint8_t
{
    hostInput = 0, // host MIDI delivered to the plug-in
    processorOutput = 1 // MIDI forwarded from the plug-in
};

enum class HostedMidiEventKind : std::uint8_t
{
    noteOn = 0,
    noteOff = 1,
    controller = 2,
    pitchWheel = 3,
    channelPressure = 4,
    polyPressure = 5,
    programChange = 6,
    sysEx = 7,
    other = 8
};

/** One MIDI event seen by the audio thread, described for the message thread. */
struct HostedMidiObservation
{
    HostedMidiObservationStage stage = HostedMidiObservationStage::processorOutput;
    HostedMidiEventKind kind = HostedMidiEventKind::other;
    std::int32_t samplePosition = 0;
    std::int32_t channel = 0; // 1 to 16; 0 when the message has no channel
    std::int32_t byteCount = 0;
};

/** The kind of a raw MIDI message and its channel (0 without one). Audio thread safe. */
struct HostedMidiEventClass
{
    HostedMidiEventKind kind = HostedMidiEventKind::other;
    std::int32_t channel = 0;
};
HostedMidiEventClass classifyHostedMidiEvent (const std::uint8_t* data, int size) noexcept;

/** "note-on", "note-off", ... "SysEx"; "other" for anything else. */
juce::String toString (HostedMidiEventKind kind);

/** "Processor output: note-on at sample 12, channel 1, 3 byte(s)". */
juce::String describeHostedMidiObservation (const HostedMidiObservation& observation);

} // namespace audio_quorvelin

/*
 * Turns raw MIDI bytes into an event kind and a 1-based channel, and turns a HostedMidiObservation
 * into a readable line. Classification reads only the bytes it is given and builds no strings, so
 * the audio thread can call it; the two string functions build juce::String values for the message
 * thread.
 */
#include "hosting/HostedMidiObservation.h"

namespace audio_quorvelin
{

HostedMidiEventClass classifyHostedMidiEvent (const std::uint8_t* data, int size) noexcept
{
    if (data == nullptr || size <= 0)
        return {};

    const auto status = data[0];
    // Channel voice statuses 0x80 to 0xef carry the channel in their low nibble, so 0x93 gives
    // channel 4; system statuses get channel 0.
    const auto channel = status >= 0x80 && status <= 0xef ? (status & 0x0f) + 1 : 0;
    switch (status & 0xf0)
    {
        case 0x80: return { HostedMidiEventKind::noteOff, channel };
        // A note-on too short to hold a velocity byte is also counted as a note-off.
        case 0x90:
            // A note-on of velocity 0 is a note-off.
            return { size < 3 || data[2] == 0 ? HostedMidiEventKind::noteOff : HostedMidiEventKind::noteOn, channel };
        case 0xa0: return { HostedMidiEventKind::polyPressure, channel };
        case 0xb0: return { HostedMidiEventKind::controller, channel };
        case 0xc0: return { HostedMidiEventKind::programChange, channel };
        case 0xd0: return { HostedMidiEventKind::channelPressure, channel };
        case 0xe0: return { HostedMidiEventKind::pitchWheel, channel };
        default: break;
    }
    // Only 0xf0 counts as SysEx. Other system bytes such as 0xf8, and a first byte below 0x80,
    // land here as "other" with channel 0.
    return { status == 0xf0 ? HostedMidiEventKind::sysEx : HostedMidiEventKind::other, 0 };
}

juce::String toString (HostedMidiEventKind kind)
{
    static const char* const words[] = { "note-on", "note-off", "controller", "pitch-wheel", "channel-pressure",
        "poly-pressure", "program-change", "SysEx" };
    // The table follows the enum's order, noteOn = 0 to sysEx = 7, so "other" (8) or any larger
    // value falls past it and gives "other".
    const auto index = static_cast<std::size_t> (kind);
    return index < std::size (words) ? words[index] : "other";
}

juce::String describeHostedMidiObservation (const HostedMidiObservation& observation)
{
    auto line = juce::String (observation.stage == HostedMidiObservationStage::hostInput ? "Host input: "
                                                                                         : "Processor output: ") +
        toString (observation.kind) + " at sample " + juce::String (observation.samplePosition);
    // Channel 0 means the message has no channel, so the channel clause is left out.
    if (observation.channel >= 1)
        line << ", channel " << observation.channel;
    return line + ", " + juce::String (observation.byteCount) + " byte(s)";
}

} // namespace audio_quorvelin

#pragma once

#include "routing/AudioInputStream.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace audio_quorvelin
{

/** Receives the hosted plug-in's MIDI output. The hosted controller calls it and does not own
    it; the MIDI output router implements it.

    The controller passes the stream token of the prepared stream as the stream key and the
    generation of its realtime state as the output key (never 0).

    Thread contract: prepare and release run on the message thread; enqueuePostProcessMidi runs
    on the host's audio thread and must neither block nor allocate. */
class HostedMidiOutputSink
{
public:
    virtual ~HostedMidiOutputSink() = default;

    /** The controller is about to publish a realtime state for the stream streamKey; MIDI it
        enqueues under outputKey has this sample rate. Message thread. */
    virtual void prepareHostedMidiOutput (std::uint64_t streamKey, std::uint64_t outputKey, double sampleRate) = 0;

    /** No more MIDI will be enqueued under outputKey. Message thread. */
    virtual void releaseHostedMidiOutput (std::uint64_t outputKey) = 0;

    /** One block of the plug-in's forwarded MIDI output, with the block's context, the output key
        and the block's length. Called for every processed block, also when events is empty.
        Audio thread. */
    virtual void enqueuePostProcessMidi (const juce::MidiBuffer& events, const AudioInputBlockContext& context,
        std::uint64_t outputKey, int numSamples) noexcept = 0;

    /** The controller cut this block's MIDI output at its forwarding limit, so events (note-offs
        among them) were dropped: the sink releases what it holds for outputKey so that no note
        hangs downstream. Audio thread; must neither block nor allocate. */
    virtual void reportTruncatedMidiOutput (std::uint64_t outputKey, int droppedEventCount) noexcept = 0;
};

} // namespace audio_quorvelin

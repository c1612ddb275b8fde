#pragma once

#include "input/ConcealmentFades.h"

namespace audio_quorvelin
{

/** The plug-in's output where the audio path stops putting out the hosted plug-in's audio and
    where it starts again.

    The path stops wherever a block is left silent in place of the hosted plug-in's output: the
    user's Stop, a lost or re-prepared stream, a block the routing refused, a block the host
    bypassed. The clock bridge's own fade-out does not reach the output there (the hosted
    plug-in is not run for that block), so the output fades out itself: what was heard, played
    backwards from its last sample under a falling gain over the fade's set length, as the
    bridge's fades do, then silence.

    A hosted plug-in that was not run for such blocks still holds what it was given before
    them, as much as its latency: when the path plays again those samples come out first, at
    full level, before the bridge's audio, which fades in from silence. They are not heard: the
    output stays silent for the hosted plug-in's latency after a stop, until the bridge's
    fade-in comes through. (A plug-in prepared afresh meanwhile holds silence there anyway.)

    The audio that plays is not faded in here: the bridge fades it in where it starts.

    Host audio thread only; reset while the host does not process. Fixed storage, no lock, no
    allocation. */
class OutputStopFades
{
public:
    static constexpr int fadeSamples = ConcealmentFades::fadeSamples;
    static constexpr int maxChannels = 2;

    /** A block the path wrote: `channels` hold the hosted plug-in's output, of which the
        first `latencySamples` after a stop are what it still held from before the stop. */
    void played (float* const* channels, int channelCount, int frames, int latencySamples) noexcept;

    /** A block left silent in place of the path's output (`channels` are silent): what was
        heard fades out. */
    void silenced (float* const* channels, int channelCount, int frames) noexcept;

    /** Nothing was heard before the next block (the host prepared again). */
    void reset() noexcept;

private:
    ConcealmentFades fades;
    bool heard = false; // the last block that reached the output was the path's
    bool stopped = false; // silenced after it was heard: the hosted plug-in's output is stale
    int staleLeft = 0; // samples of stale output still to silence
};

} // namespace audio_quorvelin

#pragma once

#include <array>

namespace audio_quorvelin
{

/** Shapes the clock bridge's output where its device audio starts and stops, so that neither
    clicks. Wherever audio starts (a stream's first block, the end of a gap or of a hold, the
    first block after the host put out silence in its place) it fades in; wherever it stops
    while it is heard (the ring ran dry, the stream was dropped or re-prepared) it fades out.
    Both take `fadeSamples` host samples. (Where the reader lets frames go while it plays, the
    audio goes on on both sides of them: LetGoCrossFade mixes the two.)

    The audio beyond the point where the ring ran dry has not arrived, and a block may run dry
    in its first samples: the fade-out is taken from the last delivered samples instead, played
    backwards from that point (so the output stays continuous there) under a falling gain. It
    is never shorter than its set length, however early the block ran dry; what does not fit
    into the block is added to the start of the next (to silence, or to audio fading in there,
    a cross-fade). A fade-in goes on over blocks shorter than it.

    Host audio thread only: fixed storage, no lock, no allocation. */
class ConcealmentFades
{
public:
    static constexpr int fadeSamples = 32;
    static constexpr int maxChannels = 32;

    /** Shapes one host block of `frames` in place. `channels` hold device audio, as rendered,
        in [audioStart, audioEnd) (an empty range where the block has none) and silence
        elsewhere; channels beyond maxChannels are left alone. */
    void shape (float* const* channels, int channelCount, int frames, int audioStart, int audioEnd) noexcept;

    /** The host put out silence in place of the audio (or stopped calling): whatever plays
        next fades in, and a fade-out still under way is dropped. */
    void restartFromSilence() noexcept;

    /** The audio that plays next is heard at full level from its first sample (it was faded
        in before it reached these fades, which then only fade it out where it stops). */
    void continueAtFullLevel() noexcept { fadeInDone = fadeSamples; }

private:
    void remember (const float* const* channels, int channelCount, int start, int frames) noexcept;
    void addPending (float* const* channels, int channelCount, int frames) noexcept;
    /** Adds a fade-out from `level` (samples of fade-in it had reached) at `at` of a block of
        `frames`; what lies beyond the block waits in `pending`. */
    void fadeOut (float* const* channels, int channelCount, int frames, int at, int level) noexcept;

    using Samples = std::array<std::array<float, fadeSamples>, maxChannels>;
    Samples recent {}; // the last fadeSamples samples of device audio before any fade, oldest first
    Samples pending {}; // fade-out samples still to add to the start of the next block
    int pendingCount = 0;
    int fadeInDone = 0; // samples of the current fade-in played: fadeSamples once at full level
};

} // namespace audio_quorvelin

#pragma once

namespace audio_quorvelin
{

/** Where the clock bridge's reader lets frames go while the output plays (a backlog that
    persisted, or what a burst or the device's lateness added when it is given back), the audio
    it was playing goes on under a falling gain while the audio after the frames let go rises
    over it. Both are the device's own audio, rendered from the ring, where the frames let go
    stay until the cross-fade is over: nothing is mirrored, and neither side stops anywhere.

    A cross-fade between two continuations of a signal steps by the signal's own steps plus
    the gain's step times their difference. For one sine of frequency f, two continuations
    that differ in phase, and this raised-cosine gain over T seconds, the mix's steps exceed
    the sine's own largest step by at most 1 / (8 f^2 T^2) of it (the gain steps least at the
    fade's ends, where the mix is as loud as the sine; where it steps most, the two cancel
    most). At 20 ms that is 4.6 % at 82.4 Hz (a guitar's low E, the instrument source's lowest
    string), under the 5 % by which a host's click count may read a sine's level off, and far
    less for higher partials or a sum of sines. The 32-sample linear cross-fade a gap's fades
    make stepped by up to twice the signal's peak / 32 beyond it: up to 1.6 times the
    instrument source's largest step, heard as a click. The cost: for 20 ms after a let-go the
    audio before it is rendered a second time, and the delay reaches the reported latency
    20 ms later than a cut would take it there.

    Host audio thread only: no lock, no allocation. */
class LetGoCrossFade
{
public:
    static constexpr double fadeSeconds = 0.02;

    /** Starts a cross-fade of fadeSeconds at `hostRate`, the audio before the let-go going on
        from device frame `continuation` (the reader's position before it let frames go). */
    void begin (double continuation, double hostRate) noexcept;

    /** Ends it at once: the audio stopped (the ring ran dry, the stream or the output
        restarted), and the fades where audio starts and stops take over. */
    void end() noexcept { length = done = 0; }

    bool running() const noexcept { return done < length; }
    int remainingSamples() const noexcept { return length - done; }
    int lengthSamples() const noexcept { return length; }

    /** Where the audio before the let-go goes on: the reader's fractional device frame
        position for it, advanced as it is rendered. */
    double continuation = 0.0;

    /** The gain of the audio after the let-go at sample `k` of the cross-fade (that of the
        audio before it is 1 less this): rising from 0 before the fade to 1 after it. */
    double gainAt (int k) const noexcept;

    /** Mixes the fade's next `frames` samples (its remaining ones at most): `audio` holds the
        audio after the let-go and gets the mix, `before` the audio before it, gone on. */
    void mix (float* const* audio, const float* const* before, int channels, int frames) noexcept;

private:
    int length = 0; // host samples
    int done = 0;
};

} // namespace audio_quorvelin

#pragma once

#include <cmath>
#include <cstdint>

namespace audio_quorvelin
{

/** How the clock bridge's host side comes back after a block fell short: one rule, in two
    parts that follow each other in a block, and the backlog's release for what they leave.

    A shortfall is already audible, so the reader rejoins the steady fill at once rather than
    leaving the output later than the reported latency until the clock worked the difference
    off at its correction limit (half a minute for a 512-frame block, heard 400 ppm sharp):
    1. Skip. In the block after the shortfall, where the device's timestamps say where it
       stands, what the fill at the block's moment holds beyond the target is let go, in whole
       frames. That block's moment alone cannot tell a backlog from a burst of late blocks
       after which the ring runs dry without timestamps, nor anything while the device is still
       stalled (its newest frame is then more than three blocks old, and the fill is the ring's
       alone): the skip lets go only what timestamps show, and leaves the rest to the backlog's
       release. A stream that starts skips whatever the basis: nothing of it has been heard.
       Never more than the ring holds beyond what the block reads: a fill at the block's
       moment counts frames the device has captured but not yet delivered (the rest of a
       catch-up that is still arriving when the block comes), and a skip into what the block
       reads would leave it short, a longer gap; beyond the writer the device would take the
       ring for full and drop its blocks. What the skip leaves for that reason goes in the
       next block that plays, under a cross-fade, as far as it still stands beyond the target
       there. A gap ends only in a block that plays to its end, and the rest of the host's
       run of back-to-back calls after it.
    2. Hold. Where the target grew with the shortfall (the host's runs or the device's
       lateness outgrew it), the output stays silent, without reading, for as long as the
       device takes to bring the fill up to the new target, and plays from there within the
       same block: the delay steps at once to the newly reported latency, and the silence lasts
       as long as the rise.
    Whatever the device delivers late beyond the target after that (its catch-up after a stall
    that outlasted the hold, or that came with no timestamps), it plays until the excess has
    persisted for BacklogRelease's window, within a second; then the persisting part is let go
    under a cross-fade (LetGoCrossFade), and the delay is back at the reported latency. The
    same release serves a host that went on later after a stall of its own, where nothing fell
    short.

    Pure arithmetic, for the host's audio thread: no lock, no allocation. */
struct ShortfallRecovery
{
    enum class SkipBasis
    {
        deviceTimestampsOnly, // after a shortfall
        anyFill // when a stream starts
    };

    /** Ring frames to let go, of the `spare` frames the ring holds beyond what the block reads. */
    static std::uint64_t framesToSkip (
        double fillAtMoment, double target, std::uint64_t spare, bool timestamped, SkipBasis basis) noexcept
    {
        const auto excess = fillAtMoment - target;
        if (! (excess >= 1.0) || (basis == SkipBasis::deviceTimestampsOnly && ! timestamped))
            return 0;
        return excess >= static_cast<double> (spare) ? spare : static_cast<std::uint64_t> (excess);
    }

    /** Host frames at the start of a block of `blockFrames` that a hold for a grown target
        keeps silent: none once the fill at the block's moment has reached the target, else as
        many as the device takes to bring it there at `deviceFramesPerHostFrame` (whole frames,
        so the fill has reached the target where the audio resumes), the whole block at most. */
    static int framesToHold (
        double fillAtMoment, double target, double deviceFramesPerHostFrame, int blockFrames) noexcept
    {
        const auto missing = target - fillAtMoment;
        if (! (missing > 0.0) || ! (deviceFramesPerHostFrame > 0.0) || blockFrames <= 0)
            return 0;
        const auto frames = std::ceil (missing / deviceFramesPerHostFrame);
        return frames >= static_cast<double> (blockFrames) ? blockFrames : static_cast<int> (frames);
    }
};

} // namespace audio_quorvelin

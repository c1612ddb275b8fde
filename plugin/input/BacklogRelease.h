#pragma once

#include <algorithm>
#include <cmath>

namespace audio_quorvelin
{

/** When the clock bridge lets go of a backlog: device frames its fill holds beyond the target
    that the output does not need, and that would otherwise delay it beyond the reported latency
    until the clock had worked them off at its correction limit (a minute for 50 ms).

    Whatever left them there (a device that stalled and then delivered what it captured, a host
    that went on later after a stall of its own, a hold that ended as the device's catch-up
    arrived), a backlog stays: the fill at the blocks' moments keeps standing above the target.
    A burst of late blocks that the ring then needs does not: the fill falls back below the
    target before the next burst. So the two are told apart by how long the excess lasts, never
    by one block's moment: only an excess that has stood beyond `thresholdSeconds` of audio
    at every block for a whole window is let go, as much of it as stood all along.

    The window is `persistSeconds`, or longer for long device blocks and long runs of host
    calls: `persistPeriods` of the longer of a device block and a host run, so that the fill
    has fallen between two of them (within a second of a stall at common sizes).

    Pure state for the host's audio thread: no lock, no allocation. */
class BacklogRelease
{
public:
    /** An excess below this much audio (s) is left to the clock: the delay stays within a
        millisecond of the reported latency, and the fill's own jitter never reaches it. */
    static constexpr double thresholdSeconds = 0.0005;
    static constexpr double persistSeconds = 0.25;
    static constexpr double persistPeriods = 3.0;

    /** The window for device blocks of `deviceBlockSeconds` and host runs of `hostRunSeconds`. */
    static double windowSeconds (double deviceBlockSeconds, double hostRunSeconds) noexcept
    {
        return std::max (persistSeconds, persistPeriods * std::max (deviceBlockSeconds, hostRunSeconds));
    }

    /** Forgets the excess seen so far (a block fell short, a hold runs, the read restarted). */
    void reset() noexcept { persisting = false; }

    /** The fill at a block's moment stands `excess` device frames beyond the target at
        `seconds`; an excess counts from `threshold` frames. Returns the frames to let go
        now, in whole frames: the least excess since it began, once it has stood for
        `window` seconds; else 0. */
    double observe (double excess, double threshold, double seconds, double window) noexcept
    {
        if (! (excess >= threshold) || ! (threshold > 0.0))
        {
            persisting = false;
            return 0.0;
        }
        if (! persisting)
        {
            persisting = true;
            since = seconds;
            least = excess;
        }
        least = std::min (least, excess);
        if (seconds - since < window)
            return 0.0;
        persisting = false;
        return std::floor (least);
    }

private:
    bool persisting = false;
    double since = 0.0;
    double least = 0.0;
};

} // namespace audio_quorvelin

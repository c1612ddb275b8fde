#pragma once

#include "input/LatenessLine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace audio_quorvelin
{

/** How the clock bridge's host side comes back after a block fell short, and how it keeps the
    delay of what it plays at the reported latency: one rule, in two parts that follow each
    other in a block, and the backlog's release for what they leave.

    From the device's clock (its timestamps, or when its blocks arrive) the bridge knows when
    each frame it plays was captured, so it knows the delay of what it plays: the fill at a
    block's moment, which counts the frames the device has captured but not delivered yet,
    against the target. Wherever that stands off (a gap's end, a backlog that persisted), one
    rule puts it right (`putRight`): what the ring holds beyond the target is let go, and what
    it does not hold (the device's own lateness: captured, not delivered, which no skip brings
    nearer) raises the target, and the reported latency, by as much (the device's lag, which
    DeviceLag then follows as the device's lateness moves). A lag that comes down faster than it
    follows lets go of what the ring then holds beyond the lower target like any backlog, once
    the device has stood less late for a backlog's window.

    A shortfall is already audible, so the reader rejoins the steady fill at once rather than
    leaving the output later than the reported latency until the clock worked the difference
    off at its correction limit (half a minute for a 512-frame block, heard 400 ppm sharp):
    1. Rejoin. The gap ends, as a stream starts, only at the steady fill: where the device's
       clock says where it stands at the block's moment, what the fill there holds beyond the
       target (raised by the device's own standing lateness) is put right first, in whole
       frames, and the audio goes on from there at the reported latency. A gap waits while the
       device still delivers what it missed: the fill at the block's moment counts frames the
       device has captured but not delivered yet (a stall, or the rest of a catch-up that is
       still arriving), and while the ring does not hold them beyond what the block and the
       rest of the host's run read, audio played now would run dry again or stand on a target
       the catch-up is about to leave. So until then the gap goes on (so does a stream that
       starts): a gap, and not late audio, whichever block of a catch-up or of the host's run
       comes first; and so it does while the device's thread is caught publishing the clock of
       a block it has put in the ring (preempted there, it may stay so for the whole of the
       host's run). Where the device's clock cannot say, the gap ends where the ring holds what
       the block and the rest of the run read, and what then stands beyond the target goes as a
       backlog; a stream that starts lets go of whatever the fill holds beyond the target,
       nothing of it having been heard. A device that stands behind for as long as a backlog
       stands before its release, neither catching up nor falling further behind faster than
       its lag follows, is late for good: it is not waited for any longer, and its lateness
       raises the target. One that catches up faster, falls further behind faster or stops
       again is waited for: DeviceWait tells them apart, and the caller feeds it every block of
       the wait.
    2. Hold. Where the target grew with the shortfall (the host's runs, the device's lateness
       or its lag outgrew it), the output stays silent, without reading, for as long as the
       device takes to bring the fill up to the new target, and plays from there within the
       same block: the delay steps at once to the newly reported latency, and the silence lasts
       as long as the rise.
    What stands beyond the target where nothing fell short (a host that went on later after a
    stall of its own), or after a gap whose device's clock could not say, plays until the
    excess has persisted for BacklogRelease's window, within a second; then the persisting
    part is put right: let go under a cross-fade (LetGoCrossFade) as far as the ring holds it,
    and the delay is back at the reported latency.

    Pure arithmetic, for the host's audio thread: no lock, no allocation. */
struct ShortfallRecovery
{
    /** Which fill may say what to let go. */
    enum class SkipBasis
    {
        deviceClock, // after a shortfall: only a fill the device's clock measures
        anyFill // when a stream starts: nothing of it has been heard
    };

    /** Where the device stands at the block's moment, as its clock says. */
    enum class DeviceStanding
    {
        unknown, // the clock cannot say (none, or not on the host's time line): the fill is the ring's alone
        measured, // by its timestamps, or by when its blocks arrive
        behind, // its newest frame is older than three of its blocks and a run of host calls: stalled or catching up
        delivering // its thread is caught publishing the clock of a block whose frames the ring and its write
            // position hold already: where it stands is not known (it may be catching up)
    };

    /** Whether the audio goes on in this block, how many ring frames it lets go first, and the
        device's lag the target holds from there on (device frames). */
    struct Rejoin
    {
        bool now = true;
        std::uint64_t skip = 0;
        double lag = 0.0;

        bool operator== (const Rejoin&) const = default;
    };

    /** How a delay that stands `excess` device frames beyond the reported latency is put right,
        where the ring holds `spare` frames beyond what the block and the rest of its run read:
        those go (in whole frames), and the rest, which the device has not delivered, raises the
        target by as much. */
    struct PutRight
    {
        std::uint64_t skip = 0;
        double raise = 0.0;

        bool operator== (const PutRight&) const = default;
    };
    static PutRight putRight (double excess, double spare) noexcept
    {
        if (! (excess > 0.0))
            return {};
        const auto room = spare > 0.0 ? spare : 0.0;
        return { static_cast<std::uint64_t> (std::floor (std::min (excess, room))),
            excess > room ? excess - room : 0.0 };
    }

    /** Whether a device that a gap (or a stream that starts) waits for is late for good: it
        neither catches up nor falls further behind its clock faster than its lag can follow.
        A device catching up delivers each block a little less late than the one before, one
        falling behind a little later. The lateness of a block is read as it arrived (how far
        behind its clock the device stood as it delivered), not at the host's call, which falls
        anywhere between two of its blocks, and a line through the least lateness of each slice
        of the wait (LatenessLine) says how fast it moves. The device is late for good once
        that rate, give or take `errorsAllowed` of its standard errors, lies between a catch-up
        at `movingRate` and the fastest fall its lag follows (`fastestFall`, DeviceLag);
        otherwise it goes on being waited for: a catch-up until it has delivered what it missed,
        a device that falls behind faster (slower than real time, for all a lag can do) until it
        keeps its place again. Where it clearly moves faster than `movingRate` either way the
        wait starts afresh, so a device that then keeps its place is judged a window later;
        nearer, the line goes on (its older points fading), so its rate is known ever better and
        a device a little too fast for its lag is not taken for one it follows by a chance
        scatter of a short window. A device whose clock
        cannot say where it stands, or that has delivered nothing for three of its blocks (it
        stopped again), is moving: the wait starts afresh. Pure state for the host's audio
        thread. */
    class DeviceWait
    {
    public:
        static constexpr double stoppedBlocks = 3.0;
        /** A device that moves by more than this (0.12 % of real time) either way is clearly
            moving: a catch-up that fast is waited for (a slower one is late for good, its lag
            coming down as it catches up), and the wait starts afresh. */
        static constexpr double movingRate = 0.0012;
        /** How many of its standard errors the rate is taken within. */
        static constexpr double errorsAllowed = 3.0;
        /** The least lateness is taken over slices of this part of a window. */
        static constexpr double slicesPerWindow = 8.0;

        /** One look at the awaited device, in host seconds. */
        struct Look
        {
            bool timed = false; // its clock says where it stands (its timestamps, or when its blocks arrive)
            double lateness = 0.0; // how far behind its clock its newest block stood as it arrived
            double sinceArrival = 0.0; // how long ago that block arrived
        };

        bool waiting() const noexcept { return since >= 0.0; }
        /** The wait begins at `seconds` (a block whose run the ring holds). */
        void begin (double seconds) noexcept
        {
            since = seconds;
            trend.restart();
            still = false;
        }
        /** No wait (the gap ended, the ring was dropped). */
        void end() noexcept { since = -1.0; }

        /** A block of the wait looks at the device at `seconds`; `deviceBlockSeconds`: how long a
            block of the device lasts; `windowSeconds`: how long a backlog stands before its release,
            the least the device is judged over; `fastestFall`: the fastest rate of falling behind
            its lag follows (seconds a second). */
        void follow (double seconds, const Look& look, double deviceBlockSeconds, double windowSeconds,
            double fastestFall) noexcept
        {
            if (! waiting())
                return;
            if (! look.timed || look.sinceArrival > stoppedBlocks * deviceBlockSeconds)
            {
                begin (seconds);
                return;
            }
            if (still)
                return;
            trend.add (seconds, look.lateness, windowSeconds / slicesPerWindow);
            if (seconds - since < windowSeconds || ! trend.hasLine())
                return;
            const auto rate = trend.rate();
            const auto error = errorsAllowed * trend.rateError();
            if (rate - error >= -movingRate && rate + error <= fastestFall)
            {
                still = true;
                standing = trend.at (seconds);
            }
            else if (rate + error < -movingRate || rate - error > movingRate)
            {
                begin (seconds);
                trend.add (seconds, look.lateness, windowSeconds / slicesPerWindow);
            }
        }

        /** The device keeps its place, or moves no faster than its lag follows: late for good. */
        bool lateForGood() const noexcept { return waiting() && still; }
        /** How far behind its clock a device late for good stands (host seconds), as the line
            puts it where it was found late for good. */
        double standingLateness() const noexcept { return still ? standing : 0.0; }
        /** The line the device was judged by, for the lag to follow on. */
        const LatenessLine& line() const noexcept { return trend; }

    private:
        double since = -1.0; // when the window the device is judged over began; below 0: none waits
        LatenessLine trend;
        bool still = false;
        double standing = 0.0;
    };

    /** `target`: the steady fill without the device's lag; `lag`: device frames of the device's
        own standing lateness beyond what the target covers (as its clock says; where it cannot
        say, the lag held so far); `spare`: ring frames beyond what the block and the rest of the
        host's run read; `waitedLongEnough`: the device is late for good (DeviceWait). */
    static Rejoin rejoin (double fillAtMoment, double target, double lag, double spare, DeviceStanding standing,
        SkipBasis basis, bool waitedLongEnough) noexcept
    {
        const auto excess = fillAtMoment - target - lag;
        const bool notDelivered = standing == DeviceStanding::behind || standing == DeviceStanding::delivering ||
            (standing == DeviceStanding::measured && excess > spare);
        if (notDelivered && ! waitedLongEnough)
            return { false, 0, lag };

        // The device's clock says where it stands: the delay is put right (what the ring does not
        // hold of a device late for good raises the target). Where it cannot say, nothing goes
        // after a shortfall (the backlog's release lets it go once it persists), and a stream
        // that starts lets go of what the ring holds beyond the target.
        const bool timed = standing == DeviceStanding::measured || standing == DeviceStanding::behind;
        if (timed)
        {
            const auto put = putRight (excess, spare);
            return { true, put.skip, lag + put.raise };
        }
        if (basis != SkipBasis::anyFill || ! (excess >= 1.0) || ! (spare >= 1.0))
            return { true, 0, lag };
        return { true, static_cast<std::uint64_t> (std::floor (excess >= spare ? spare : excess)), lag };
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

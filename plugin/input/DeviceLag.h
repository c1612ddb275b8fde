#pragma once

#include "input/BacklogRelease.h"
#include "input/LatenessLine.h"

#include <algorithm>
#include <cmath>

namespace audio_quorvelin
{

/** The device's lag: device frames of a device's own standing lateness (captured, not delivered,
    which no skip brings nearer) that the clock bridge's fill target holds beyond its cushion, so
    that what plays is at the reported latency however far behind its clock the device delivers
    (ShortfallRecovery). The cushion above it stays what the machine's jitter earned.

    It is set where a gap ends with the device late for good, or where a backlog shows lateness the
    ring does not hold; from then on it follows the device's lateness as it moves, up as well as
    down, by the resampler's rate: each block it moves towards the line through the device's
    lateness (LatenessLine) at that line's rate, closing what stands between them over
    `closingSeconds`, and the clock moves its step by as much, so the delay glides without a gap
    and without a jump. The step may leave its nominal value by 400 ppm at most, and the device's
    own clock offset takes its part of that: the lag moves at most `rampRate` against that offset.
    A device whose lateness moves faster than `followRate` is not taken for late for good
    (ShortfallRecovery::DeviceWait): one falling further behind is waited for, silent, as a
    device slower than real time; a lag that has to come down faster lets go of the rest (the
    bridge's lowering of the lag). The reported lag moves only where the lag has moved
    `reportSeconds` from it, so the latency does not follow the device by a frame or two.

    Pure state for the host's audio thread: no lock, no allocation. */
class DeviceLag
{
public:
    /** The fastest the device's lateness may move against its clock's offset from the host's
        (seconds a second) for its lag to follow: 350 ppm, the largest offset the clock is shown to
        settle at, keeping 50 ppm of its 400 to trim the fill. */
    static constexpr double followRate = 3.5e-4;
    /** The fastest the lag moves against that offset: a little beyond `followRate`, so a lag whose
        device was judged at the edge (its rate known within a few of its standard errors) still
        keeps up. */
    static constexpr double rampRate = 3.75e-4;
    /** What stands between the lag and the device's lateness closes with this time constant (s),
        beyond half of `reportSeconds`: the least lateness scatters by tens of microseconds with
        the machine's jitter, and a lag that closed on every bit of it would move the delay about
        for nothing. */
    static constexpr double closingSeconds = 1.0;
    /** The reported lag moves where the lag stands this far from it (s). */
    static constexpr double reportSeconds = 0.00025;

    /** The lag a device standing `latenessFrames` behind its clock asks for: its lateness, or none
        where that is below a backlog's threshold (`deviceRate`: device frames a second), which the
        margin covers. */
    static double askedFor (double latenessFrames, double deviceRate) noexcept
    {
        return latenessFrames >= BacklogRelease::thresholdSeconds * deviceRate ? latenessFrames : 0.0;
    }

    /** Device frames the target holds, and the reported latency. */
    double frames() const noexcept { return lag; }
    double reportedFrames() const noexcept { return reported; }
    /** How fast the lag moved in the last block followed (device frames a second). */
    double rate() const noexcept { return moving; }

    /** No lag, and nothing known of the device's lateness (a new stream, the ring dropped). */
    void clear() noexcept
    {
        lag = reported = moving = 0.0;
        trend.restart();
    }

    /** The lag is `frames` from here on, reported at once. */
    void set (double frames) noexcept
    {
        lag = reported = std::max (0.0, frames);
        moving = 0.0;
    }

    /** The lag follows on from the line a wait judged the device by. */
    void followOn (const LatenessLine& line) noexcept { trend = line; }

    /** A block of `blockSeconds` that plays looks at the device at `seconds`: its delivery stands
        `lateness` behind its clock (host seconds; the least of its last few blocks, as the device's
        clock tells it); `deviceRate` in device frames a second,
        `offset` the device clock's offset from the host's (fraction), `sliceSeconds` as
        LatenessLine takes it. Moves the lag on and returns how fast it moves (device frames a
        second), which the clock's step follows. */
    double follow (double seconds, double lateness, double blockSeconds, double deviceRate, double offset,
        double sliceSeconds) noexcept
    {
        trend.add (seconds, lateness, sliceSeconds);
        moving = 0.0;
        if (! (lag > 0.0) || ! trend.hasLine() || ! (deviceRate > 0.0) || ! (blockSeconds > 0.0))
            return moving;
        // A device on time again asks for no lag: the lag comes down as fast as the step may go.
        const auto goal = askedFor (trend.at (seconds) * deviceRate, deviceRate);
        const auto slowest = (offset - rampRate) * deviceRate, fastest = (offset + rampRate) * deviceRate;
        const auto within = 0.5 * reportSeconds * deviceRate;
        const auto off = goal - lag;
        const auto closing = off > within ? off - within : off < -within ? off + within : 0.0;
        const auto wanted = goal > 0.0 ? trend.rate() * deviceRate + closing / closingSeconds : slowest;
        moving = std::clamp (wanted, slowest, fastest);
        // The lag never goes below none: where it would, it ends within the block.
        if (lag + moving * blockSeconds <= 0.0)
            moving = -lag / blockSeconds;
        lag = std::max (0.0, lag + moving * blockSeconds);
        if (std::abs (lag - reported) >= reportSeconds * deviceRate || lag == 0.0)
            reported = lag;
        return moving;
    }

private:
    double lag = 0.0, reported = 0.0, moving = 0.0;
    LatenessLine trend;
};

} // namespace audio_quorvelin

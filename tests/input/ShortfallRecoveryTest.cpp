#include "input/ShortfallRecovery.h"
#include "input/DeviceLag.h"

#include <gtest/gtest.h>

#include <random>

namespace audio_quorvelin
{
namespace
{
using Basis = ShortfallRecovery::SkipBasis;
using Standing = ShortfallRecovery::DeviceStanding;

// The audio goes on after a gap only at the steady fill: what stands beyond the target goes
// first, in whole frames, and while the ring does not hold that much beyond what the block and
// the rest of the run read (the device has not delivered what it missed) the gap goes on. A device
// late for good is waited for no longer: what the ring does not hold of its lateness raises the
// target (its lag), so the audio still goes on at the reported latency.
TEST (ShortfallRecovery, TheAudioGoesOnOnlyAtTheSteadyFillOnceTheDeviceHasDeliveredWhatItMissed)
{
    struct Case
    {
        const char* what;
        double fillAtMoment, target, lag, spare; // spare: ring frames beyond what the block and its run read
        Standing standing;
        Basis basis;
        bool waitedLongEnough;
        ShortfallRecovery::Rejoin rejoin;
    };
    const Case cases[] = {
        // 1,200.7 at the moment against a target of 900: 300.7 beyond it, 300 whole frames.
        { "a backlog the device's clock shows", 1200.7, 900.0, 0.0, 1180.0, Standing::measured, Basis::deviceClock,
            false, { true, 300, 0.0 } },
        { "the same where the clock cannot say: the backlog's release lets it go", 1200.7, 900.0, 0.0, 1180.0,
            Standing::unknown, Basis::deviceClock, false, { true, 0, 0.0 } },
        { "a stream that starts lets go by any fill", 1200.7, 900.0, 0.0, 1180.0, Standing::unknown, Basis::anyFill,
            false, { true, 300, 0.0 } },
        { "less than a frame beyond the target", 900.9, 900.0, 0.0, 1180.0, Standing::measured, Basis::deviceClock,
            false, { true, 0, 0.0 } },
        { "below the target: the hold's matter", 700.0, 900.0, 0.0, 680.0, Standing::measured, Basis::deviceClock,
            false, { true, 0, 0.0 } },
        { "exactly what the ring holds beyond the run", 1800.0, 900.0, 0.0, 900.0, Standing::measured,
            Basis::deviceClock, false, { true, 900, 0.0 } },
        // After a 19 ms stall the clock puts the device 1,900 frames on, 1,000 of them not
        // delivered yet: audio now would come out 100 frames late. The gap goes on.
        { "the rest of a catch-up still arriving", 1900.0, 900.0, 0.0, 900.0, Standing::measured, Basis::deviceClock,
            false, { false, 0, 0.0 } },
        { "a stream that starts waits as well", 1900.0, 900.0, 0.0, 900.0, Standing::measured, Basis::anyFill, false,
            { false, 0, 0.0 } },
        { "a device still stalled or catching up", 1000.0, 900.0, 0.0, 600.0, Standing::behind, Basis::deviceClock,
            false, { false, 0, 0.0 } },
        // Its clock half-published: the thread delivering a block, preempted between the halves.
        { "a device caught delivering a block", 1000.0, 900.0, 0.0, 600.0, Standing::delivering, Basis::deviceClock,
            false, { false, 0, 0.0 } },
        { "the same as a stream starts", 1000.0, 900.0, 0.0, 600.0, Standing::delivering, Basis::anyFill, false,
            { false, 0, 0.0 } },
        // Behind for a backlog's window: a device late for good. The ring's 900 spare frames go, and
        // the 100 it does not hold raise the target.
        { "a device behind for good, after a shortfall", 1900.0, 900.0, 0.0, 900.0, Standing::measured,
            Basis::deviceClock, true, { true, 900, 100.0 } },
        { "a device behind for good, as a stream starts", 1900.0, 900.0, 0.0, 900.0, Standing::measured, Basis::anyFill,
            true, { true, 900, 100.0 } },
        { "stalled for good, after a shortfall", 1000.0, 900.0, 0.0, 60.0, Standing::behind, Basis::deviceClock, true,
            { true, 60, 40.0 } },
        // Its standing lateness asks for a lag of 950: the target holds it, and what the ring holds
        // beyond that goes.
        { "a device behind for good by its lag", 1900.0, 900.0, 950.0, 900.0, Standing::behind, Basis::deviceClock,
            true, { true, 50, 950.0 } },
        { "a device back at the lag held", 1900.0, 900.0, 950.0, 900.0, Standing::measured, Basis::deviceClock, false,
            { true, 50, 950.0 } },
        { "caught delivering, late for good: the lag held, nothing let go", 1900.0, 900.0, 950.0, 900.0,
            Standing::delivering, Basis::deviceClock, true, { true, 0, 950.0 } },
        { "nothing in the ring beyond the run", 1000.0, 900.0, 0.0, 0.0, Standing::unknown, Basis::anyFill, false,
            { true, 0, 0.0 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ShortfallRecovery::rejoin (
                       c.fillAtMoment, c.target, c.lag, c.spare, c.standing, c.basis, c.waitedLongEnough),
            c.rejoin)
            << c.what;
}

/** A device a gap waits for: its 128-frame blocks (2.67 ms of audio) arrive every `intervalMs`,
    the first `latenessMs` behind its clock; each then stands behind by what the ones before it
    saved or lost against the block's length, and its thread is woken up to `scatterMs` late (a
    fixed draw). From `stopAtSeconds` (above 0) it delivers nothing for `stopMs`. A host's
    block looks at it every 10.67 ms. */
struct WaitCase
{
    const char* what;
    double intervalMs, latenessMs, scatterMs;
    double lateForGoodAfterSeconds; // when the wait first takes it for late for good; below 0: never within 3 s
    double stopAtSeconds = -1.0, stopMs = 0.0;
    bool timed = true;
    double latestSeconds = 0.0; // above 0: late for good by then, at any time from the window on
    unsigned seed = 3; // of the scatter's draw
};

double firstLateForGood (const WaitCase& c)
{
    constexpr double blockSeconds = 128.0 / 48000.0, callSeconds = 512.0 / 48000.0, window = 0.25;
    ShortfallRecovery::DeviceWait wait;
    std::mt19937 random (c.seed);
    std::uniform_real_distribution<double> scatter (0.0, c.scatterMs * 1.0e-3);
    // Block k's last frame is captured k blocks after the first one's, a tenth of a second before
    // the wait begins.
    constexpr double start = -0.1;
    int k = 0;
    double scheduled = start + c.latenessMs * 1.0e-3, arrival = 0.0, lateness = 0.0;
    const auto stopped = [&] (double at) {
        return c.stopAtSeconds > 0.0 && at >= c.stopAtSeconds && at < c.stopAtSeconds + c.stopMs * 1.0e-3;
    };
    for (double t = start; t < 3.0; t += callSeconds)
    {
        for (; scheduled <= t; ++k, scheduled += c.intervalMs * 1.0e-3)
        {
            if (stopped (scheduled))
                scheduled += c.stopMs * 1.0e-3;
            if (scheduled > t)
                break;
            arrival = scheduled + scatter (random);
            lateness = arrival - (start + k * blockSeconds);
        }
        if (t >= 0.0 && ! wait.waiting())
            wait.begin (t);
        wait.follow (t, { c.timed, lateness, t - arrival }, blockSeconds, window, DeviceLag::followRate);
        if (wait.lateForGood())
            return t;
    }
    return -1.0;
}

// A device that stands as far behind its clock for a window (a quarter of a second here), or falls
// behind no faster than its lag follows, is late for good; one that catches up faster than 0.12 %
// of real time or falls behind faster than its lag follows (350 ppm), or that stopped again, is
// not, as long as it does so. Its thread's scatter does not hide a catch-up of a quarter of a
// percent of real time, nor make a device late for good seem to move; where it leaves the rate
// unclear, the wait judges over a longer stretch.
TEST (ShortfallRecovery, ADeviceIsLateForGoodOnlyWhereItNeitherCatchesUpNorFallsBehindFasterThanItsLagFollows)
{
    const WaitCase cases[] = {
        { "30 ms behind for good", 128.0 / 48.0, 30.0, 0.0, 0.25 },
        { "30 ms behind for good, woken up to 0.1 ms late", 128.0 / 48.0, 30.0, 0.1, 0.25 },
        { "12.5 ppm slower than real time (a block every 2.6667 ms)", 2.6667, 100.0, 0.0, 0.25 },
        { "312 ppm slower (2.6675 ms)", 2.6675, 100.0, 0.0, 0.25 },
        { "312 ppm slower, woken up to 0.05 ms late", 2.6675, 100.0, 0.05, 0.25, -1.0, 0.0, true, 1.5 },
        { "500 ppm slower (2.668 ms)", 2.668, 100.0, 0.0, -1.0 },
        { "500 ppm slower, woken up to 0.05 ms late", 2.668, 100.0, 0.05, -1.0 },
        // A draw whose quarter second looks slower now and then: judged over a line that goes on
        // rather than afresh each window, the device is never taken for one its lag follows.
        { "500 ppm slower, woken up to 0.3 ms late", 2.668, 100.0, 0.3, -1.0, -1.0, 0.0, true, 0.0, 7 },
        { "875 ppm slower (2.669 ms)", 2.669, 100.0, 0.0, -1.0 },
        { "catching up 1,000 ppm (2.664 ms): its lag comes down", 2.664, 100.0, 0.0, 0.25 },
        { "catching up, a block every 2.6 ms", 2.6, 100.0, 0.0, -1.0 },
        { "catching up, a block every 2.66 ms", 2.66, 100.0, 0.0, -1.0 },
        { "catching up, a block every 2.66 ms, woken up to 0.1 ms late", 2.66, 100.0, 0.1, -1.0 },
        { "falling behind, a block every 2.68 ms", 2.68, 100.0, 0.0, -1.0 },
        // Stopped 50 ms a tenth of a second into the wait: the wait starts afresh where it goes on,
        // and a window later the device, 50 ms further behind and no longer moving, is late for good.
        { "behind for good, stopped 50 ms", 128.0 / 48.0, 30.0, 0.0, 0.4, 0.1, 50.0 },
        { "its clock cannot say where it stands", 128.0 / 48.0, 30.0, 0.0, -1.0, -1.0, 0.0, false },
    };
    for (const auto& c : cases)
    {
        const auto at = firstLateForGood (c);
        if (c.lateForGoodAfterSeconds < 0.0)
            EXPECT_LT (at, 0.0) << c.what;
        else if (c.latestSeconds > 0.0)
        {
            EXPECT_GE (at, c.lateForGoodAfterSeconds - 0.02) << c.what;
            EXPECT_LE (at, c.latestSeconds) << c.what;
        }
        else
            EXPECT_NEAR (at, c.lateForGoodAfterSeconds, 0.02) << c.what;
    }
}

// A hold lasts as long as the device takes to bring the fill up to the grown target, in whole
// host frames, and ends within the block where it does.
TEST (ShortfallRecovery, HoldsForAsManyHostFramesAsTheFillNeedsToRiseToTheTarget)
{
    struct Case
    {
        const char* what;
        double fillAtMoment, target, deviceFramesPerHostFrame;
        int blockFrames, held;
    };
    const Case cases[] = {
        // 94 frames below the target at equal rates: 94 of the block's 1,024 frames.
        { "a rise of 94 frames", 806.0, 900.0, 1.0, 1024, 94 },
        { "part of a frame still counts as one", 899.5, 900.0, 1.0, 512, 1 },
        { "at the target the hold is over", 900.0, 900.0, 1.0, 512, 0 },
        { "above the target there is nothing to hold", 1200.0, 900.0, 1.0, 512, 0 },
        // 100 device frames at 96 kHz into a 48 kHz host: 50 host frames.
        { "a device at twice the host's rate", 800.0, 900.0, 2.0, 512, 50 },
        // 100 at 44.1 kHz into 48 kHz: 100 / 0.91875 = 108.8, so 109.
        { "a device at 44.1 kHz into 48 kHz", 800.0, 900.0, 0.91875, 512, 109 },
        { "more than a block: the whole block", 300.0, 900.0, 1.0, 512, 512 },
        { "exactly a block", 388.0, 900.0, 1.0, 512, 512 },
        { "no rates known", 800.0, 900.0, 0.0, 512, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (
            ShortfallRecovery::framesToHold (c.fillAtMoment, c.target, c.deviceFramesPerHostFrame, c.blockFrames),
            c.held)
            << c.what;
}

} // namespace
} // namespace audio_quorvelin

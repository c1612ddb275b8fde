#include "input/ShortfallRecovery.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
using Basis = ShortfallRecovery::SkipBasis;
using Standing = ShortfallRecovery::DeviceStanding;

// The audio goes on after a gap only at the steady fill: what stands beyond the target goes
// first, in whole frames, and while the ring does not hold that much beyond what the block and
// the rest of the run read (the device has not delivered what it missed) the gap goes on.
TEST (ShortfallRecovery, TheAudioGoesOnOnlyAtTheSteadyFillOnceTheDeviceHasDeliveredWhatItMissed)
{
    struct Case
    {
        const char* what;
        double fillAtMoment, target, spare; // spare: ring frames beyond what the block and its run read
        Standing standing;
        Basis basis;
        bool waitedLongEnough;
        ShortfallRecovery::Rejoin rejoin;
    };
    const Case cases[] = {
        // 1,200.7 at the moment against a target of 900: 300.7 beyond it, 300 whole frames.
        { "a backlog the device's clock shows", 1200.7, 900.0, 1180.0, Standing::measured, Basis::deviceClock, false,
            { true, 300 } },
        { "the same where the clock cannot say: the backlog's release lets it go", 1200.7, 900.0, 1180.0,
            Standing::unknown, Basis::deviceClock, false, { true, 0 } },
        { "a stream that starts lets go by any fill", 1200.7, 900.0, 1180.0, Standing::unknown, Basis::anyFill, false,
            { true, 300 } },
        { "less than a frame beyond the target", 900.9, 900.0, 1180.0, Standing::measured, Basis::deviceClock, false,
            { true, 0 } },
        { "below the target: the hold's matter", 700.0, 900.0, 680.0, Standing::measured, Basis::deviceClock, false,
            { true, 0 } },
        { "exactly what the ring holds beyond the run", 1800.0, 900.0, 900.0, Standing::measured, Basis::deviceClock,
            false, { true, 900 } },
        // After a 19 ms stall the clock puts the device 1,900 frames on, 1,000 of them not
        // delivered yet: audio now would come out 100 frames late. The gap goes on.
        { "the rest of a catch-up still arriving", 1900.0, 900.0, 900.0, Standing::measured, Basis::deviceClock, false,
            { false, 0 } },
        { "a stream that starts waits as well", 1900.0, 900.0, 900.0, Standing::measured, Basis::anyFill, false,
            { false, 0 } },
        { "a device still stalled or catching up", 1000.0, 900.0, 600.0, Standing::behind, Basis::deviceClock, false,
            { false, 0 } },
        // Its clock half-published: the thread delivering a block, preempted between the halves.
        { "a device caught delivering a block", 1000.0, 900.0, 600.0, Standing::delivering, Basis::deviceClock, false,
            { false, 0 } },
        { "the same as a stream starts", 1000.0, 900.0, 600.0, Standing::delivering, Basis::anyFill, false,
            { false, 0 } },
        // Behind for a backlog's window: a device late for good, taken as one whose clock cannot say.
        { "a device behind for good, after a shortfall", 1900.0, 900.0, 900.0, Standing::measured, Basis::deviceClock,
            true, { true, 0 } },
        { "a device behind for good, as a stream starts", 1900.0, 900.0, 900.0, Standing::measured, Basis::anyFill,
            true, { true, 900 } },
        { "stalled for good, after a shortfall", 1000.0, 900.0, 600.0, Standing::behind, Basis::deviceClock, true,
            { true, 0 } },
        { "nothing in the ring beyond the run", 1000.0, 900.0, 0.0, Standing::unknown, Basis::anyFill, false,
            { true, 0 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (
            ShortfallRecovery::rejoin (c.fillAtMoment, c.target, c.spare, c.standing, c.basis, c.waitedLongEnough),
            c.rejoin)
            << c.what;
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

#include "input/ShortfallRecovery.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
using Basis = ShortfallRecovery::SkipBasis;

TEST (ShortfallRecovery, SkipsDownToTheTargetInWholeFramesWhereItMayAndNeverIntoWhatTheBlockReads)
{
    struct Case
    {
        const char* what;
        double fillAtMoment, target;
        std::uint64_t spare; // ring frames beyond what the block reads
        bool timestamped;
        Basis basis;
        std::uint64_t skip;
    };
    const Case cases[] = {
        // 1,200.7 at the moment against a target of 900: 300.7 beyond it, 300 whole frames.
        { "a backlog the timestamps show", 1200.7, 900.0, 1180, true, Basis::deviceTimestampsOnly, 300 },
        { "the same without timestamps: the clock works it off", 1200.7, 900.0, 1180, false,
            Basis::deviceTimestampsOnly, 0 },
        { "a stream that starts skips by any fill", 1200.7, 900.0, 1180, false, Basis::anyFill, 300 },
        { "less than a frame beyond the target", 900.9, 900.0, 1180, true, Basis::deviceTimestampsOnly, 0 },
        { "below the target", 700.0, 900.0, 680, true, Basis::deviceTimestampsOnly, 0 },
        // After a 19 ms stall the timestamps put the device 1,900 frames on, 1,000 of them not
        // delivered yet: 1,000 beyond the target, but only 900 in the ring beyond the block.
        { "more beyond the target than the ring holds beyond the block", 1900.0, 900.0, 900, true,
            Basis::deviceTimestampsOnly, 900 },
        { "nothing in the ring beyond the block", 1000.0, 900.0, 0, true, Basis::anyFill, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ShortfallRecovery::framesToSkip (c.fillAtMoment, c.target, c.spare, c.timestamped, c.basis), c.skip)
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

#include "input/ShortfallRecovery.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
using Basis = ShortfallRecovery::SkipBasis;

TEST (ShortfallRecovery, SkipsDownToTheTargetInWholeFramesWhereItMayAndNeverPastTheWriter)
{
    struct Case
    {
        const char* what;
        double fillAtMoment, target;
        std::uint64_t ringFill;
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
        // delivered yet: 1,000 beyond the target, but only 900 in the ring.
        { "more beyond the target than the ring holds", 1900.0, 900.0, 900, true, Basis::deviceTimestampsOnly, 900 },
        { "an empty ring", 1000.0, 900.0, 0, true, Basis::anyFill, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ShortfallRecovery::framesToSkip (c.fillAtMoment, c.target, c.ringFill, c.timestamped, c.basis), c.skip)
            << c.what;
}

TEST (ShortfallRecovery, HoldsForAGrownTargetUntilTheFillHasRisenToIt)
{
    EXPECT_TRUE (ShortfallRecovery::keepsHolding (899.5, 900.0));
    EXPECT_FALSE (ShortfallRecovery::keepsHolding (900.0, 900.0));
    EXPECT_FALSE (ShortfallRecovery::keepsHolding (1200.0, 900.0));
}

} // namespace
} // namespace audio_quorvelin

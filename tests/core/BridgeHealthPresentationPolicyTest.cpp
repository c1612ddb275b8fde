/*
 * Checks how BridgeHealthPresentationPolicy turns successive acquisition snapshots into a shown
 * health state. The Ticks helper keeps one snapshot, raises its counters between calls and passes
 * it to update before reading presentation, so each test scripts faults as rises in
 * steadyUnderruns. The cases fix when a warning starts and clears, when a lone fault is forgotten,
 * how a fresh activation counts its counters, and that a tick without block progress is not
 * healthy.
 */
#include "core/BridgeHealthPresentationPolicy.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{

/** Drives the policy tick by tick: each tick the blocks progress and `underruns` more steady
    underruns are counted. */
struct Ticks
{
    BridgeHealthPresentationPolicy policy;
    FeasibilityAcquisitionSnapshot acquisition;

    // Starts active so every tick's counters are judged; the third test sets the phase itself.
    Ticks() { acquisition.phase = FeasibilityAcquisitionPhase::active; }

    BridgeHealthPresentation tick (std::uint64_t underruns = 0, bool progress = true)
    {
        acquisition.bridge.steadyUnderruns += underruns;
        if (progress)
        {
            acquisition.bridge.producerCallbacks += 10;
            acquisition.bridge.hostBlocks += 10;
        }
        policy.update (acquisition);
        return policy.presentation();
    }

    BridgeHealthPresentation ticks (int count)
    {
        BridgeHealthPresentation last;
        for (int i = 0; i < count; ++i)
            last = tick();
        return last;
    }
};

TEST (BridgeHealthPresentationPolicy, TwoFaultsInOneTickWarnAndFortyHealthyTicksClearIt)
{
    Ticks t;
    t.tick();
    EXPECT_EQ (t.tick (2).health, BridgeHealth::warning);
    // The warning holds through 39 more quiet ticks; only the fortieth, next, clears it.
    EXPECT_EQ (t.ticks (39).health, BridgeHealth::warning);
    const auto cleared = t.tick();
    EXPECT_EQ (cleared.health, BridgeHealth::healthy);
    EXPECT_EQ (cleared.recentFailures, 0);
}

TEST (BridgeHealthPresentationPolicy, OneFaultIsForgottenAfterTwentyQuietTicksAndASecondOneBeforeThatWarns)
{
    Ticks forgiven;
    forgiven.tick();
    EXPECT_EQ (forgiven.tick (1).recentFailures, 1);
    EXPECT_EQ (forgiven.ticks (20).recentFailures, 0);
    EXPECT_EQ (forgiven.tick (1).health, BridgeHealth::healthy);

    Ticks twice;
    twice.tick();
    twice.tick (1);
    twice.ticks (10);
    EXPECT_EQ (twice.tick (1).health, BridgeHealth::warning);
}

TEST (BridgeHealthPresentationPolicy, ANewActivationCountsItsCountersInFullAndStalledTicksAreNotHealthy)
{
    Ticks t;
    t.acquisition.bridge.steadyUnderruns = 5; // left over from an earlier activation
    t.acquisition.phase = FeasibilityAcquisitionPhase::opening;
    EXPECT_EQ (t.tick().health, BridgeHealth::healthy);
    t.acquisition.phase = FeasibilityAcquisitionPhase::active;
    // The 5 underruns already in the counter when the phase turns active count as faults; the
    // opening tick did not take them as a base.
    EXPECT_EQ (t.tick().health, BridgeHealth::warning) << "the counters count in full at a new activation";

    Ticks stalled;
    stalled.tick();
    stalled.ticks (5);
    // There are no underruns, but the blocks did not advance, so the count of healthy polls drops
    // to zero.
    EXPECT_EQ (stalled.tick (0, false).healthyPolls, 0);
}

} // namespace
} // namespace audio_quorvelin

/*
 * Turns the bridge's cumulative fault and block counters into a warning with hysteresis: each
 * update diffs the counters against the copies kept from the last tick, adds new faults into a
 * failure count capped at two, and counts fault-free progressing ticks to forgive or clear. All
 * state resets whenever the phase enters or leaves active.
 */
#include "core/BridgeHealthPresentationPolicy.h"

#include <algorithm>

namespace audio_quorvelin
{

void BridgeHealthPresentationPolicy::update (const FeasibilityAcquisitionSnapshot& acquisition)
{
    constexpr auto active = std::int32_t (FeasibilityAcquisitionPhase::active);
    const auto phase = std::int32_t (acquisition.phase);
    // On the first active tick the reset leaves zero baselines, so counters that are already
    // nonzero then count in full.
    if (phase != active || lastPhase != active)
    {
        *this = {};
        lastPhase = phase;
        if (phase != active)
            return;
    }

    const auto& bridge = acquisition.bridge;
    // Steady underruns, steady overruns, rejected device blocks, re-primes after a fault, and
    // realtime callbacks over their budget.
    const std::uint64_t faults[faultCounterCount] = { bridge.steadyUnderruns, bridge.steadyOverruns,
        bridge.rejectedBlocks, bridge.reprimes, bridge.overloadedCallbacks };
    std::uint64_t sum = 0;
    for (int i = 0; i < faultCounterCount; ++i)
    {
        // For example, a counter that was 5 and is now 3 adds 3.
        sum += faults[i] >= lastFaults[i] ? faults[i] - lastFaults[i] : faults[i];
        lastFaults[i] = faults[i];
    }
    const bool progress = bridge.producerCallbacks > lastDeviceBlocks && bridge.hostBlocks > lastHostBlocks;
    lastDeviceBlocks = bridge.producerCallbacks;
    lastHostBlocks = bridge.hostBlocks;
    lastPhase = active;

    if (sum > 0)
    {
        // For example, one earlier fault plus one now gives min(2, 1 + 1) = 2, which raises a
        // warning.
        recentFailures = std::int32_t (
            std::min<std::uint64_t> (2, std::uint64_t (recentFailures) + std::min<std::uint64_t> (sum, 2)));
        healthyPolls = 0;
        quietPolls = 0;
        // Two faults in one tick, or a second one before twenty quiet ticks forgave the first.
        if (sum >= 2 || recentFailures >= 2)
            health = BridgeHealth::warning;
    }
    else if (progress)
    {
        healthyPolls = std::min (40, healthyPolls + 1);
        // quietPolls is not cleared by ticks without progress, so forgiveness counts progressing
        // ticks since the last fault, not consecutive ones.
        quietPolls = std::min (40, quietPolls + 1);
        if (health == BridgeHealth::warning)
        {
            if (healthyPolls >= 40)
            {
                health = BridgeHealth::healthy;
                recentFailures = healthyPolls = 0;
            }
        }
        else if (quietPolls >= 20)
            recentFailures = 0;
    }
    else
        healthyPolls = 0;
}

} // namespace audio_quorvelin

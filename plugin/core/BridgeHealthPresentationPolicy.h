#pragma once

#include "input/FeasibilityAcquisition.h"

#include <cstdint>

namespace audio_quorvelin
{

/** Whether the status warns about the bridge. */
enum class BridgeHealth : std::int32_t
{
    healthy = 0,
    warning = 1
};

/** What the status shows of the bridge's health. */
struct BridgeHealthPresentation
{
    BridgeHealth health = BridgeHealth::healthy;
    std::int32_t recentFailures = 0; // 0..2
    std::int32_t healthyPolls = 0; // 0..40
};

/** Hysteresis over the bridge's fault counters, updated once per service tick. A warning needs
    two counted faults within one activation (twenty quiet progressing ticks forgive a single
    one) and clears after forty consecutive healthy ticks, about two seconds at 20 Hz. The
    counters are monotonic within one activation; one that goes backwards counts in full. */
struct BridgeHealthPresentationPolicy
{
    static constexpr int faultCounterCount = 5;

    BridgeHealth health = BridgeHealth::healthy;
    std::int32_t recentFailures = 0;
    std::int32_t healthyPolls = 0;
    std::uint64_t lastFaults[faultCounterCount] {};
    std::int32_t lastPhase = 0;
    std::uint64_t lastDeviceBlocks = 0;
    std::uint64_t lastHostBlocks = 0;
    std::int32_t quietPolls = 0;

    void update (const FeasibilityAcquisitionSnapshot& acquisition);
    BridgeHealthPresentation presentation() const { return { health, recentFailures, healthyPolls }; }
};

} // namespace audio_quorvelin

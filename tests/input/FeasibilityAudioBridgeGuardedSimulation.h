#pragma once

// The bridge's clock simulation with each block of either side alone under the realtime guard.

#include "FeasibilityAudioBridgeClockSimulation.h"
#include "support/RealtimeGuard.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace audio_quorvelin::test
{

/** Puts every block of either side alone under the realtime guard, its open scope held in
    `realtime` (which outlives the run); `output`, when given, sees each host block's output once
    the block's scope has closed. */
inline void guardEveryBlock (ClockSimulationSettings& s, std::optional<RealtimeGuard::Scope>& realtime,
    std::function<void (std::int64_t, const juce::AudioBuffer<float>&)> output = {})
{
    s.beforeHostBlock = [&realtime] { realtime.emplace ("the bridge's host block"); };
    s.hostOutput = [&realtime, output] (std::int64_t first, const juce::AudioBuffer<float>& block) {
        realtime.reset();
        if (output)
            output (first, block);
    };
    s.beforeDeviceBlock = [&realtime] { realtime.emplace ("the bridge's device block"); };
    s.afterDeviceBlock = [&realtime] { realtime.reset(); };
}

} // namespace audio_quorvelin::test

#pragma once

#include <atomic>

namespace audio_quorvelin
{

/** An optional observer of the processor's lifecycle, for tests; production passes none. */
struct FeasibilityLifecycleMonitor
{
    std::atomic<int> constructed { 0 };
    std::atomic<int> destroyed { 0 };
    std::atomic<int> prepared { 0 };
    std::atomic<int> released { 0 };
    std::atomic<int> editorsCreated { 0 };
    std::atomic<int> stateSaves { 0 };
    std::atomic<int> stateRestores { 0 };
};

} // namespace audio_quorvelin

#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace audio_quorvelin
{

/** Where the hosted audio path stands. */
enum class FeasibilityHostedPhase : std::int32_t
{
    inactive = 0,
    loading = 1,
    loaded = 2,
    prepared = 3,
    missing = 4,
    incompatible = 5,
    failed = 6
};

/** The step whose failure put the hosted path in the failed phase. */
enum class FeasibilityHostedFailure : std::int32_t
{
    none = 0,
    hostStream = 1, // the bridge could not be prepared for the host's stream
    processorLoad = 2, // the processor could not be created
    topologyActivation = 3, // the created processor could not take a bus topology for the routing
    stateRestoration = 4, // the created processor rejected its saved state
    realtimeProcessing = 5, // the processor failed while processing
    replacementUnavailable = 6 // the chosen replacement left the published inventory
};

/** What a host block does. The pipeline stores only inactive and hosted. */
enum class FeasibilityAudioFlowMode : std::int32_t
{
    inactive = 0,
    passthrough = 1,
    hosted = 2
};

/** Whether the hosted route can carry audio. */
enum class FeasibilityAudioRouteState : std::int32_t
{
    absent = 0,
    inactive = 1,
    valid = 2,
    unresolved = 3,
    incompatible = 4
};

/** "Failed" for values out of range. */
juce::String toString (FeasibilityHostedPhase phase);
/** "Inactive" for values out of range. */
juce::String toString (FeasibilityAudioFlowMode mode);
/** "Incompatible" for values out of range. */
juce::String toString (FeasibilityAudioRouteState state);

/** The pipeline's published status, copied by value. */
struct FeasibilityHostedSnapshot
{
    FeasibilityHostedPhase phase = FeasibilityHostedPhase::inactive;
    /** While the phase is failed, the step that failed; none in every other phase. */
    FeasibilityHostedFailure failure = FeasibilityHostedFailure::none;
    FeasibilityAudioFlowMode flowMode = FeasibilityAudioFlowMode::inactive;
    FeasibilityAudioRouteState routeState = FeasibilityAudioRouteState::absent;
    juce::String statusText;
    std::int32_t inputChannels = 0;
    std::int32_t outputChannels = 0;
    std::int32_t hostedLatencySamples = 0;
    std::int32_t totalLatencySamples = 0;
    std::uint64_t streamToken = 0;
    std::uint64_t hostedRuntimeGeneration = 0;
    std::uint64_t hostedBlockCount = 0;
    std::uint64_t passthroughBlockCount = 0;
    float outputPeak = 0.0f;
    double lastTopologyConfigurationMilliseconds = 0.0;
};

} // namespace audio_quorvelin

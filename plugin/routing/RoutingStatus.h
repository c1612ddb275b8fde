#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace audio_quorvelin
{

enum class RoutingGraphValidity
{
    valid = 0,
    invalid = 1
};

enum class RoutingPreparationStatus
{
    inactive = 0,
    ready = 1,
    unresolvedEndpoints = 2,
    requiresStreamReprepare = 3,
    failed = 4
};

enum class RoutingRealtimeHealth
{
    inactive = 0,
    healthy = 1,
    failed = 2
};

enum class RoutingErrorCode
{
    none = 0,
    invalidConfiguration = 1,
    unresolvedPhysicalEndpoint = 2,
    unresolvedHostedEndpoint = 3,
    preparationFailed = 4,
    callbackShapeMismatch = 5,
    callbackBlockTooLarge = 6,
    missingInputChannel = 7,
    generationMismatch = 8,
    publicationBackpressure = 9
};

/** The routing as configured cannot be built: a connection is invalid or unresolved, or its
    preparation failed (1 to 4). Mended in Routing. */
constexpr bool isRoutingIncompleteError (RoutingErrorCode code) noexcept
{
    return code >= RoutingErrorCode::invalidConfiguration && code <= RoutingErrorCode::preparationFailed;
}

/** A running stream refused the routing's update (5 to 9). Mended by stopping Audio Input. */
constexpr bool isRoutingUpdateError (RoutingErrorCode code) noexcept
{
    return code >= RoutingErrorCode::callbackShapeMismatch && code <= RoutingErrorCode::publicationBackpressure;
}

/** "Failed" for 4 and for any value outside the enumeration. */
juce::String toString (RoutingPreparationStatus status);

/** "Invalid configuration" for any value outside the enumeration. */
juce::String toString (RoutingErrorCode error);

/** Result of one realtime call of the routing engine. */
enum class RoutingEngineRealtimeResult
{
    success = 0,
    zeroSamples = 1,
    noPublishedState = 2,
    stalePublishedState = 3,
    invalidSampleCount = 4,
    inputChannelShapeMismatch = 5,
    missingInputChannel = 6,
    hostedOutputUnavailable = 7,
    internalStateMismatch = 8
};

/** Outcome of a configuration update; published and publishedWithUnresolvedEndpoints
    mean the new routing is live. */
enum class RoutingEngineUpdateStatus
{
    published = 0,
    publishedWithUnresolvedEndpoints = 1,
    inactive = 2,
    requiresStreamReprepare = 3,
    invalid = 4,
    preparationFailed = 5,
    retirementBackpressure = 6
};

/** What the routing engine reports to the message thread; a copy. */
struct RoutingStatus
{
    RoutingGraphValidity validity = RoutingGraphValidity::valid;
    RoutingPreparationStatus preparation = RoutingPreparationStatus::inactive;
    RoutingRealtimeHealth health = RoutingRealtimeHealth::inactive;
    RoutingErrorCode error = RoutingErrorCode::none;
    juce::String message;
    /** The instrument's contract holds: all six string channels are fed from the selected device.
        Set with the contract's text, so that no one reads it back out of the message. */
    bool allStringsConnected = false;
    std::uint64_t graphGeneration = 0; // after the last compile
    std::uint64_t publishedRuntimeGeneration = 0; // 0 when nothing is published
    int unresolvedConnectionCount = 0; // from the last compile
    std::vector<juce::Uuid> unresolvedConnections;
    std::uint64_t processedBlockCount = 0;
    std::uint64_t failedBlockCount = 0;
    std::uint64_t zeroSampleBlockCount = 0;
    std::uint64_t inputShapeMismatchCount = 0;
    std::uint64_t oversizedBlockCount = 0;
    std::uint64_t missingInputChannelCount = 0;
    std::uint64_t staleStateCount = 0;
    std::uint64_t publicationBackpressureCount = 0;
    std::uint64_t lastProcessedRuntimeGeneration = 0;
};

} // namespace audio_quorvelin

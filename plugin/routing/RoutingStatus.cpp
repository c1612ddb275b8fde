/*
 * Turns routing preparation statuses and error codes into the text shown for them.
 */
#include "routing/RoutingStatus.h"

namespace audio_quorvelin
{

juce::String toString (RoutingPreparationStatus status)
{
    switch (status)
    {
        case RoutingPreparationStatus::inactive: return "Inactive";
        case RoutingPreparationStatus::ready: return "Ready";
        case RoutingPreparationStatus::unresolvedEndpoints: return "Unresolved endpoints";
        case RoutingPreparationStatus::requiresStreamReprepare: return "Requires stream reprepare";
        // failed leaves the switch and reaches the final return, which also answers any value
        // outside the enumerators.
        case RoutingPreparationStatus::failed: break;
    }
    return "Failed";
}

juce::String toString (RoutingErrorCode error)
{
    switch (error)
    {
        case RoutingErrorCode::none: return "None";
        case RoutingErrorCode::invalidConfiguration: return "Invalid configuration";
        case RoutingErrorCode::unresolvedPhysicalEndpoint: return "Unresolved physical endpoint";
        case RoutingErrorCode::unresolvedHostedEndpoint: return "Unresolved hosted endpoint";
        case RoutingErrorCode::preparationFailed: return "Preparation failed";
        case RoutingErrorCode::callbackShapeMismatch: return "Callback shape mismatch";
        case RoutingErrorCode::callbackBlockTooLarge: return "Callback block too large";
        case RoutingErrorCode::missingInputChannel: return "Missing input channel";
        case RoutingErrorCode::generationMismatch: return "Generation mismatch";
        case RoutingErrorCode::publicationBackpressure: return "Publication backpressure";
    }
    // Reached only for a value outside the listed error codes, which is then shown as an invalid
    // configuration.
    return "Invalid configuration";
}

} // namespace audio_quorvelin

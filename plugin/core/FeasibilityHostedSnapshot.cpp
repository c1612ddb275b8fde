/*
 * Turns the hosted phase, flow mode and route state into the words the editor shows. Each switch
 * has no default case. Its last enumerator breaks out to the return after the switch, so that word
 * also covers any value cast from outside the enum.
 */
#include "core/FeasibilityHostedSnapshot.h"

namespace audio_quorvelin
{

juce::String toString (FeasibilityHostedPhase phase)
{
    // Without a default case, a compiler can warn about a new enumerator that has no case of its
    // own, instead of it silently getting the fallback word.
    switch (phase)
    {
        case FeasibilityHostedPhase::inactive: return "Inactive";
        case FeasibilityHostedPhase::loading: return "Loading";
        case FeasibilityHostedPhase::loaded: return "Loaded";
        case FeasibilityHostedPhase::prepared: return "Prepared";
        case FeasibilityHostedPhase::missing: return "Missing";
        case FeasibilityHostedPhase::incompatible: return "Incompatible";
        case FeasibilityHostedPhase::failed: break;
    }
    return "Failed";
}

juce::String toString (FeasibilityAudioFlowMode mode)
{
    switch (mode)
    {
        case FeasibilityAudioFlowMode::passthrough: return "Passthrough";
        case FeasibilityAudioFlowMode::hosted: return "Hosted";
        case FeasibilityAudioFlowMode::inactive: break;
    }
    return "Inactive";
}

juce::String toString (FeasibilityAudioRouteState state)
{
    switch (state)
    {
        case FeasibilityAudioRouteState::absent: return "Absent";
        case FeasibilityAudioRouteState::inactive: return "Inactive";
        case FeasibilityAudioRouteState::valid: return "Valid";
        case FeasibilityAudioRouteState::unresolved: return "Unresolved";
        case FeasibilityAudioRouteState::incompatible: break;
    }
    return "Incompatible";
}

} // namespace audio_quorvelin

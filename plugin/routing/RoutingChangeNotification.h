#pragma once

#include "routing/RoutingEdit.h"
#include "routing/RoutingEngine.h"
#include "routing/RoutingStatus.h"

#include <cstdint>
#include <optional>

namespace audio_quorvelin
{

/** Where a routing change came from. */
enum class RoutingChangeOrigin : std::int32_t
{
    userEdit = 0, // edit commands, repair, stale-device removal, unresolved clearing
    generatedDefault = 1 // a change the processor made itself (default routing, device change, load, rebuild)
};

/** A generatedDefault change never reports applied or rejected: it keeps none and tells success
    or failure by its error code. */
enum class RoutingChangeOutcome : std::int32_t
{
    none = 0,
    applied = 1,
    noChange = 2,
    rejected = 3
};

/** The result of every routing change of the processor, which the panels turn into feedback. */
struct RoutingChangeNotification
{
    RoutingChangeOrigin origin = RoutingChangeOrigin::userEdit;
    RoutingChangeOutcome outcome = RoutingChangeOutcome::none;
    RoutingEditErrorCode errorCode = RoutingEditErrorCode::none;
    juce::Uuid targetUuid = juce::Uuid::null(); // the connection the edit concerns
    std::optional<RoutingEngineUpdateResult> engineUpdate; // present when the candidate reached the engine
    RoutingStatus statusBefore;
    RoutingStatus statusAfter;
    bool engineAccepted = false;
    bool statusChanged = false;
    bool unavailableConnectionsChanged = false;
    juce::String message;
    RoutingEditImpact impact;
};

} // namespace audio_quorvelin

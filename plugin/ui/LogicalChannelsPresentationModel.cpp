/*
 * Turns a routing configuration and the engine's status into table rows, and turns table actions
 * and routing-change notifications into edits and feedback lines. build copies and sorts the
 * logical channels and counts, for each one, the connections that name it at either end. statusFor
 * then reduces those counts and the global status to one presentation status, from which build
 * sets the row's text, attention flag and tooltip. The make*Edit functions only wrap a row's UUID
 * with the requested value, and feedbackFor maps an outcome or error code to a kind and a fixed
 * sentence. No state is kept between calls.
 */
#include "ui/LogicalChannelsPresentationModel.h"
#include "ui/EditorPalette.h"
#include "ui/PluralText.h"

#include <algorithm>

namespace audio_quorvelin
{
namespace
{
using Status = LogicalChannelPresentationStatus;

// Only logical-channel input and output endpoints can name an Audio Link; any other endpoint
// alternative answers false.
bool namesLink (const RoutingEndpoint& endpoint, const juce::Uuid& uuid)
{
    if (const auto* in = std::get_if<LogicalChannelInputEndpoint> (&endpoint.value))
        return in->logicalChannelUuid == uuid;
    if (const auto* out = std::get_if<LogicalChannelOutputEndpoint> (&endpoint.value))
        return out->logicalChannelUuid == uuid;
    return false;
}

bool contains (const std::vector<juce::Uuid>& list, const juce::Uuid& uuid)
{
    return std::find (list.begin(), list.end(), uuid) != list.end();
}

// The checks run in precedence order and the first match wins, so a disabled row reads Disabled
// even in an invalid graph, and graph-wide invalidity or publication backpressure outranks the
// row's own routes. For an enabled, routed row with no unavailable connection, a ready preparation
// gives Active when at least one referencing connection is enabled (2 routes, 1 enabled) and
// Configured when none is; unlisted preparation states also give Configured.
Status statusFor (const LogicalChannelRow& row, int enabledRoutes, const RoutingStatus& status)
{
    if (! row.enabled)
        return Status::disabled;
    if (status.validity == RoutingGraphValidity::invalid)
        return Status::invalid;
    if (status.error == RoutingErrorCode::publicationBackpressure)
        return Status::updateFailed;
    if (row.referencedRouteCount == 0)
        return Status::unrouted;
    if (row.unavailableConnectionCount > 0)
        return Status::unavailable;
    switch (status.preparation)
    {
        case RoutingPreparationStatus::ready: return enabledRoutes > 0 ? Status::active : Status::configured;
        case RoutingPreparationStatus::failed: return Status::routingFailed;
        case RoutingPreparationStatus::requiresStreamReprepare: return Status::restartAudioInput;
        default: return Status::configured;
    }
}

} // namespace

juce::String toString (LogicalChannelPresentationStatus status)
{
    switch (status)
    {
        case Status::active: return "Active";
        case Status::configured: return "Configured";
        case Status::disabled: return "Disabled";
        case Status::unrouted: return "Unrouted";
        case Status::unavailable: return "Unavailable";
        case Status::invalid: return "Invalid";
        case Status::restartAudioInput: return "Restart Audio Input";
        case Status::updateFailed: return "Update failed";
        case Status::routingFailed: return "Routing failed";
    }
    // Reached only for a value outside the enumeration, for example one cast from an integer.
    return "Configured";
}

const LogicalChannelRow* LogicalChannelsPresentationSnapshot::findRow (const juce::Uuid& uuid) const
{
    const auto index = indexOf (uuid);
    // The returned pointer points into rows, so any change to that vector invalidates it.
    return index < 0 ? nullptr : &rows[(size_t) index];
}

int LogicalChannelsPresentationSnapshot::indexOf (const juce::Uuid& uuid) const
{
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].uuid == uuid)
            return (int) i;
    return -1;
}

bool LogicalChannelsPresentationSnapshot::hasSameAudioLinksAs (const LogicalChannelsPresentationSnapshot& other) const
{
    const auto sameLink = [] (const LogicalChannelRow& a, const LogicalChannelRow& b) {
        return a.uuid == b.uuid && a.name == b.name && a.enabled == b.enabled && a.order == b.order &&
            a.semanticRole == b.semanticRole && a.referencedRouteCount == b.referencedRouteCount;
    };
    // The four-iterator std::equal also fails when the row counts differ; unavailable connection
    // counts, statuses, status texts and tooltips are left out of the comparison.
    return std::equal (rows.begin(), rows.end(), other.rows.begin(), other.rows.end(), sameLink);
}

juce::Colour colourFor (LogicalChannelFeedbackKind kind)
{
    switch (kind)
    {
        case LogicalChannelFeedbackKind::success: return juce::Colours::lightgreen;
        case LogicalChannelFeedbackKind::error: return juce::Colours::salmon;
        case LogicalChannelFeedbackKind::confirmationRequired: return palette::attentionColour;
        // none, unchanged and cancelled all share the neutral grey.
        default: return juce::Colours::lightgrey;
    }
}

LogicalChannelsPresentationSnapshot LogicalChannelsPresentationModel::build (const RoutingConfiguration& configuration,
    const RoutingStatus& status, const std::set<juce::Uuid>* resolvedConnections)
{
    // A copy is sorted so the configuration itself is untouched; display order is whatever
    // ordering the channel type's operator< defines.
    auto links = configuration.logicalChannels;
    std::sort (links.begin(), links.end());

    LogicalChannelsPresentationSnapshot snapshot;
    for (const auto& link : links)
    {
        LogicalChannelRow row;
        row.uuid = link.uuid;
        row.name = link.name;
        row.enabled = link.enabled;
        row.order = link.order;
        row.semanticRole = link.semanticRole;

        int enabledRoutes = 0;
        for (const auto& connection : configuration.connections)
        {
            // A connection that names the link at both ends still counts once, because either
            // match leads to the same single increment.
            if (! namesLink (connection.source, link.uuid) && ! namesLink (connection.destination, link.uuid))
                continue;
            ++row.referencedRouteCount;
            enabledRoutes += connection.enabled ? 1 : 0;
            // A connection the engine lists as unresolved is not counted when the caller's
            // resolvedConnections set holds it; with a null set, every listed connection counts.
            const bool resolvedNow = resolvedConnections != nullptr && resolvedConnections->count (connection.uuid) > 0;
            if (contains (status.unresolvedConnections, connection.uuid) && ! resolvedNow)
                ++row.unavailableConnectionCount;
        }

        row.status = statusFor (row, enabledRoutes, status);
        row.statusText = toString (row.status);
        // Only Unavailable carries its count, for example "Unavailable (2)".
        if (row.status == Status::unavailable)
            row.statusText << " (" << row.unavailableConnectionCount << ")";
        // Relies on the enumeration values: unavailable (4) through routingFailed (8) need
        // attention, while Active, Configured, Disabled and Unrouted do not.
        row.needsAttention = row.status >= Status::unavailable && row.status <= Status::routingFailed;
        // The order is widened before one is added, so a maximal int32 order cannot overflow;
        // order 0 shows as "Position: 1".
        row.tooltip = "Audio Link: " + row.name + "\nPosition: " + juce::String ((juce::int64) row.order + 1) +
            "\nReferenced routes: " + juce::String (row.referencedRouteCount) +
            "\nUnavailable connections: " + juce::String (row.unavailableConnectionCount) +
            "\nStatus: " + row.statusText;
        snapshot.rows.push_back (std::move (row));
    }
    return snapshot;
}

RoutingEditVariant LogicalChannelsPresentationModel::makeRenameEdit (
    const LogicalChannelRow& row, const juce::String& name)
{
    return RenameLogicalChannelEdit { row.uuid, name };
}

RoutingEditVariant LogicalChannelsPresentationModel::makeEnabledEdit (const LogicalChannelRow& row, bool enabled)
{
    return SetLogicalChannelEnabledEdit { row.uuid, enabled };
}

std::optional<RoutingEditVariant> LogicalChannelsPresentationModel::makeMoveEdit (
    const LogicalChannelsPresentationSnapshot& snapshot, const juce::Uuid& uuid, int step)
{
    if (step != -1 && step != 1)
        return std::nullopt;
    const auto index = snapshot.indexOf (uuid);
    if (index < 0)
        return std::nullopt;
    const auto target = index + step;
    // The unsigned cast folds both bounds into one test. At index 0 with step -1 the target is -1,
    // which becomes a huge unsigned value and fails; with 3 rows, index 2 with step +1 gives 3,
    // which also fails.
    if ((unsigned) target >= (unsigned) snapshot.rows.size())
        return std::nullopt;
    return SetLogicalChannelOrderEdit { uuid, (std::int32_t) target };
}

RoutingEditVariant LogicalChannelsPresentationModel::makeRemoveEdit (
    const LogicalChannelRow& row, LogicalChannelRemovalPolicy policy)
{
    return RemoveLogicalChannelEdit { row.uuid, policy };
}

LogicalChannelFeedback LogicalChannelsPresentationModel::feedbackFor (const RoutingChangeNotification& n)
{
    using Kind = LogicalChannelFeedbackKind;
    // Returns an empty feedback (kind none, no text) when the notification names no Audio Link or
    // reports no outcome.
    if (n.impact.logicalChannelUuid.isNull() || n.outcome == RoutingChangeOutcome::none)
        return {};
    if (n.outcome == RoutingChangeOutcome::noChange)
        return { Kind::unchanged, "No Audio Link change was required." };
    // Every outcome other than none, noChange and rejected counts as success; only the engine
    // update's status chooses the wording.
    if (n.outcome != RoutingChangeOutcome::rejected)
    {
        // -1 stands for "no engine update" and matches neither status tested below.
        const auto update = n.engineUpdate.has_value() ? (int) n.engineUpdate->status : -1;
        if (update == (int) RoutingEngineUpdateStatus::publishedWithUnresolvedEndpoints)
            return { Kind::success, "Audio Link updated, but some saved connections are unavailable." };
        if (update == (int) RoutingEngineUpdateStatus::requiresStreamReprepare)
            return { Kind::success, "Audio Link updated. Restart Audio Input to apply it." };
        return { Kind::success, "Audio Link updated." };
    }

    switch (n.errorCode)
    {
        case RoutingEditErrorCode::logicalChannelNotFound:
            return { Kind::error, "The selected Audio Link no longer exists." };
        case RoutingEditErrorCode::duplicateLogicalChannelUuid:
            return { Kind::error, "That Audio Link already exists." };
        case RoutingEditErrorCode::logicalChannelReferenced:
        {
            // This case is not an error: its kind asks for confirmation. With 1 affected
            // connection and 2 groups the text reads "1 route references this Audio Link. It also
            // belongs to 2 channel groups."; the group sentence is left out when no group is
            // affected.
            const auto c = n.impact.affectedConnectionUuids.size();
            const auto g = n.impact.affectedGroupUuids.size();
            auto text = plural (c, " route references ", " routes reference ") + "this Audio Link.";
            if (g > 0)
                text << " It also belongs to " << plural (g, " channel group.", " channel groups.");
            return { Kind::confirmationRequired, text };
        }
        case RoutingEditErrorCode::candidateInvalid: return { Kind::error, "Check the Audio Link name and try again." };
        case RoutingEditErrorCode::engineRejected:
            return { Kind::error, "Routing could not be updated. Stop Audio Input and try again." };
        case RoutingEditErrorCode::engineUnavailable:
            return { Kind::error, "Routing is unavailable. Stop Audio Input and try again." };
        default: return { Kind::error, "The Audio Link could not be updated." };
    }
}

} // namespace audio_quorvelin

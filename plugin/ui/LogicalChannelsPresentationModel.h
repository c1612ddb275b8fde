#pragma once

#include "routing/RoutingChangeNotification.h"
#include "routing/RoutingConfiguration.h"
#include "routing/RoutingEdit.h"
#include "routing/RoutingStatus.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace audio_quorvelin
{

enum class LogicalChannelPresentationStatus : std::int32_t
{
    active = 0,
    configured = 1,
    disabled = 2,
    unrouted = 3,
    unavailable = 4,
    invalid = 5,
    restartAudioInput = 6,
    updateFailed = 7,
    routingFailed = 8
};

/** "Configured" for any value outside the enumeration. */
juce::String toString (LogicalChannelPresentationStatus status);

/** One row of the Audio Links table. */
struct LogicalChannelRow
{
    juce::Uuid uuid = juce::Uuid::null();
    juce::String name;
    bool enabled = true;
    std::int32_t order = 0;
    std::optional<juce::String> semanticRole;
    LogicalChannelPresentationStatus status = LogicalChannelPresentationStatus::configured;
    std::int32_t referencedRouteCount = 0; // connections with this Audio Link at either end
    std::int32_t unavailableConnectionCount = 0;
    juce::String statusText;
    juce::String tooltip;
    bool needsAttention = false; // statuses 4 to 8
};

struct LogicalChannelsPresentationSnapshot
{
    std::vector<LogicalChannelRow> rows; // display order

    const LogicalChannelRow* findRow (const juce::Uuid& uuid) const;
    int indexOf (const juce::Uuid& uuid) const; // -1 when absent

    /** The same Audio Links, in the same order, with the same names, enabled flags, roles and
        routes; their statuses, which follow the device and the stream, are not compared. */
    bool hasSameAudioLinksAs (const LogicalChannelsPresentationSnapshot& other) const;
};

enum class LogicalChannelFeedbackKind : std::int32_t
{
    none = 0,
    success = 1,
    unchanged = 2,
    error = 3,
    confirmationRequired = 4,
    cancelled = 5
};

struct LogicalChannelFeedback
{
    LogicalChannelFeedbackKind kind = LogicalChannelFeedbackKind::none;
    juce::String text;
};

/** The colour in which the feedback line shows a kind. */
juce::Colour colourFor (LogicalChannelFeedbackKind kind);

/** Pure functions between the routing and the Audio Links table: rows from a configuration and
    the engine's status, edits from rows, feedback lines from routing-change notifications. */
class LogicalChannelsPresentationModel
{
public:
    /** `resolvedConnections` (may be null): connections the routing presentation resolves now;
        a referencing connection in it never counts as unavailable. */
    static LogicalChannelsPresentationSnapshot build (const RoutingConfiguration& configuration,
        const RoutingStatus& status, const std::set<juce::Uuid>* resolvedConnections);

    static RoutingEditVariant makeRenameEdit (const LogicalChannelRow& row, const juce::String& name);
    static RoutingEditVariant makeEnabledEdit (const LogicalChannelRow& row, bool enabled);

    /** Steps -1 and +1 only; the edit carries the Audio Link's target row index. */
    static std::optional<RoutingEditVariant> makeMoveEdit (
        const LogicalChannelsPresentationSnapshot& snapshot, const juce::Uuid& uuid, int step);

    static RoutingEditVariant makeRemoveEdit (const LogicalChannelRow& row, LogicalChannelRemovalPolicy policy);

    static LogicalChannelFeedback feedbackFor (const RoutingChangeNotification& notification);
};

} // namespace audio_quorvelin

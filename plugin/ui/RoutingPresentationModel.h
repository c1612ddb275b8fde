#pragma once

#include "hosting/HostedPluginBusModel.h"
#include "input/EngineConfiguration.h"
#include "routing/RoutingChangeNotification.h"
#include "routing/RoutingConfiguration.h"
#include "routing/RoutingEdit.h"
#include "routing/RoutingStatus.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace audio_quorvelin
{

/** Which half of the signal flow a connection belongs to. */
enum class RoutingTableStage : std::int32_t
{
    physical = 0, // Input Device channel -> Audio Link input
    hosted = 1 // Audio Link output -> Plug-in Input
};

/** Why a saved route cannot be realised. */
enum class RoutingRouteResolution : std::int32_t
{
    resolved = 0,
    missingDevice = 1,
    unavailableInputChannel = 2,
    missingAudioLink = 3,
    pluginUnavailable = 4,
    hostedBusUnavailable = 5,
    hostedChannelUnavailable = 6
};

/** "Unavailable" for any value outside the enumeration. */
juce::String toString (RoutingRouteResolution resolution);

/** One node the patchbay can show and connect. */
struct RoutingEndpointChoice
{
    RoutingEndpoint endpoint;
    juce::String label;
    juce::String detail; // the node's tooltip
    bool available = true; // false for a saved endpoint nothing offers now
    bool enabled = true; // an Audio Link's enabled flag; true otherwise
};

/** One connection as the patchbay shows it. */
struct RoutingRouteRow
{
    RoutingTableStage stage = RoutingTableStage::physical;
    juce::Uuid uuid = juce::Uuid::null();
    RoutingEndpoint source;
    RoutingEndpoint destination;
    bool enabled = true;
    std::int32_t order = 0;
    juce::String sourceLabel;
    juce::String destinationLabel;
    juce::String statusText;
    juce::String detailText; // three lines: the cable's tooltip
    RoutingRouteResolution resolution = RoutingRouteResolution::resolved;
    bool needsAttention = false;
};

/** The patchbay's whole view model. */
struct RoutingPresentationSnapshot
{
    std::vector<RoutingRouteRow> physicalRoutes; // stage 0 of the current device, sorted
    std::vector<RoutingRouteRow> hostedRoutes; // stage 1, sorted
    std::vector<RoutingRouteRow> staleRoutes; // stage 0 from another device, sorted
    std::vector<RoutingEndpointChoice> physicalChoices;
    std::vector<RoutingEndpointChoice> logicalInputChoices;
    std::vector<RoutingEndpointChoice> logicalOutputChoices;
    std::vector<RoutingEndpointChoice> hostedChoices;
    std::vector<juce::Uuid> logicalOrder; // Audio Links in display order
    std::vector<juce::String> staleDeviceUids; // sorted
    bool directOutput = false; // no processor slot and no hosted bus model
    std::int32_t nextConnectionOrder = 0;
    // Every connection of the configuration, of any shape, sorted by order then UUID: the
    // positions a connection-order edit counts in.
    std::vector<juce::Uuid> connectionPositions;

    /** A row of physicalRoutes, then of hostedRoutes; never a stale one. */
    const RoutingRouteRow* findRow (const juce::Uuid& uuid) const;
};

enum class RoutingFeedbackKind : std::int32_t
{
    none = 0,
    success = 1,
    notice = 2,
    error = 3,
    restored = 4
};

struct RoutingFeedback
{
    RoutingFeedbackKind kind = RoutingFeedbackKind::none;
    juce::String text;
};

/** True when both endpoints are the same patchbay node: equal, or the two sides of one Audio Link. */
bool denoteSameNode (const RoutingEndpoint& a, const RoutingEndpoint& b);

/** The Audio Link UUID an endpoint of kind 1 or 2 names; none for other kinds. */
std::optional<juce::Uuid> audioLinkOf (const RoutingEndpoint& endpoint);

/** Pure functions between the routing intent and the patchbay. */
class RoutingPresentationModel
{
public:
    static RoutingPresentationSnapshot build (const RoutingConfiguration& configuration, const RoutingStatus& status,
        const std::vector<AudioDeviceSnapshot>& presentDevices, const EngineConfiguration& engine,
        const HostedPluginBusModel* busModel);

    static std::optional<RoutingEditVariant> makeAddEdit (RoutingTableStage stage, const juce::Uuid& uuid,
        const RoutingEndpointChoice& source, const RoutingEndpointChoice& destination, std::int32_t order);
    static RoutingEditVariant makeRemoveEdit (const RoutingRouteRow& row);
    static RoutingEditVariant makeEnabledEdit (const RoutingRouteRow& row, bool enabled);

    /** Steps -1 and +1 only. The route moves to its neighbour's position among all connections
        (sorted by order then UUID), which is what a connection-order edit counts in. */
    static std::optional<RoutingEditVariant> makeMoveEdit (const RoutingPresentationSnapshot& snapshot,
        RoutingTableStage stage, const juce::Uuid& connection, std::int32_t step);

    /** Steps -1 and +1 only; the edit carries the Audio Link's target display position. */
    static std::optional<RoutingEditVariant> makeLogicalMoveEdit (
        const RoutingPresentationSnapshot& snapshot, const juce::Uuid& audioLink, std::int32_t step);

    static RoutingFeedback feedbackFor (const RoutingChangeNotification& notification);
};

} // namespace audio_quorvelin

#include "core/RoutingChangeNotificationRules.h"

#include <algorithm>

namespace audio_quorvelin
{

RoutingChangeNotification noRoutingChange (const RoutingStatus& status, juce::String message)
{
    RoutingChangeNotification notification;
    notification.origin = RoutingChangeOrigin::userEdit;
    notification.outcome = RoutingChangeOutcome::noChange;
    notification.statusBefore = status;
    notification.statusAfter = status;
    notification.message = std::move (message);
    return notification;
}

RoutingChangeNotification refusedWhileInputOn (const RoutingStatus& status, juce::String message)
{
    auto notification = noRoutingChange (status, std::move (message));
    notification.outcome = RoutingChangeOutcome::rejected;
    notification.errorCode = RoutingEditErrorCode::engineRejected;
    return notification;
}

bool isAcceptedRoutingUpdate (const RoutingEngineUpdateResult& update)
{
    return static_cast<int> (update.status) < static_cast<int> (RoutingEngineUpdateStatus::invalid);
}

bool routingStatusesDiffer (const RoutingStatus& before, const RoutingStatus& after)
{
    return before.validity != after.validity || before.preparation != after.preparation ||
        before.health != after.health || before.error != after.error || before.message != after.message ||
        before.graphGeneration != after.graphGeneration ||
        before.publishedRuntimeGeneration != after.publishedRuntimeGeneration ||
        before.unresolvedConnections != after.unresolvedConnections;
}

void normalizeRoutingOrder (RoutingConfiguration& routing)
{
    std::sort (routing.logicalChannels.begin(), routing.logicalChannels.end());
    for (std::size_t index = 0; index < routing.logicalChannels.size(); ++index)
        routing.logicalChannels[index].order = static_cast<std::int32_t> (index);
    std::sort (routing.connections.begin(), routing.connections.end());
    for (std::size_t index = 0; index < routing.connections.size(); ++index)
        routing.connections[index].order = static_cast<std::int32_t> (index);
}

namespace
{
std::optional<juce::Uuid> audioLinkUuidOf (const RoutingEndpoint& endpoint)
{
    if (const auto* input = endpoint.getIf<LogicalChannelInputEndpoint>())
        return input->logicalChannelUuid;
    if (const auto* output = endpoint.getIf<LogicalChannelOutputEndpoint>())
        return output->logicalChannelUuid;
    return std::nullopt;
}
} // namespace

void removeNewlyOrphanedLogicalChannels (RoutingConfiguration& routing, const std::set<juce::Uuid>& candidates)
{
    const auto referenced = [&] (const juce::Uuid& uuid) {
        const bool connected =
            std::any_of (routing.connections.begin(), routing.connections.end(), [&] (const auto& c) {
                return audioLinkUuidOf (c.source) == uuid || audioLinkUuidOf (c.destination) == uuid;
            });
        const bool grouped = std::any_of (routing.channelGroups.begin(), routing.channelGroups.end(),
            [&] (const auto& g) { return std::find (g.members.begin(), g.members.end(), uuid) != g.members.end(); });
        return connected || grouped;
    };
    auto& links = routing.logicalChannels;
    links.erase (
        std::remove_if (links.begin(), links.end(),
            [&] (const LogicalChannel& link) { return candidates.count (link.uuid) != 0 && ! referenced (link.uuid); }),
        links.end());
    normalizeRoutingOrder (routing);
}

int removeConnectionsIf (RoutingConfiguration& routing, std::set<juce::Uuid>& candidates,
    const std::function<bool (const ChannelConnection&)>& matches)
{
    int removed = 0;
    auto& connections = routing.connections;
    connections.erase (std::remove_if (connections.begin(), connections.end(),
                           [&] (const ChannelConnection& connection) {
                               if (! matches (connection))
                                   return false;
                               for (const auto* end : { &connection.source, &connection.destination })
                                   if (const auto link = audioLinkUuidOf (*end))
                                       candidates.insert (*link);
                               ++removed;
                               return true;
                           }),
        connections.end());
    return removed;
}

bool UnresolvedEndpointRules::isUnresolved (const RoutingEndpoint& endpoint) const
{
    if (const auto* physical = endpoint.getIf<PhysicalInputEndpoint>())
    {
        const auto device = std::find_if (devices.begin(), devices.end(),
            [&] (const FeasibilityInputDevice& listed) { return listed.uid == physical->deviceUid; });
        return device == devices.end() || physical->physicalChannelIndex < 0 ||
            physical->physicalChannelIndex >= device->inputChannelCount;
    }
    if (const auto link = audioLinkUuidOf (endpoint))
        return std::none_of (routing.logicalChannels.begin(), routing.logicalChannels.end(),
            [&] (const LogicalChannel& channel) { return channel.uuid == *link; });
    const auto* hosted = endpoint.getIf<HostedProcessorInputEndpoint>();
    if (hosted == nullptr || busModel == nullptr)
        return true;
    const auto& slots = routing.processorSlots;
    if (std::find (slots.begin(), slots.end(), hosted->processorSlotUuid) == slots.end())
        return true;
    const auto bus = std::find_if (busModel->inputBuses.begin(), busModel->inputBuses.end(),
        [&] (const HostedPluginBusDescription& description) { return description.busIndex == hosted->busIndex; });
    return bus == busModel->inputBuses.end() || hosted->channelIndex < 0 || hosted->channelIndex >= bus->channelCount();
}

} // namespace audio_quorvelin

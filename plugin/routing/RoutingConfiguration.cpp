#include "routing/RoutingConfiguration.h"

#include <algorithm>
#include <map>
#include <set>

namespace audio_quorvelin
{
namespace
{
/** A strict weak order that agrees with endpoint equality (hosted labels play no part), so
    connections can be bucketed by destination. */
struct EndpointOrder
{
    bool operator() (const RoutingEndpoint& a, const RoutingEndpoint& b) const
    {
        if (a.value.index() != b.value.index())
            return a.value.index() < b.value.index();

        if (const auto* pa = a.getIf<PhysicalInputEndpoint>())
        {
            const auto* pb = b.getIf<PhysicalInputEndpoint>();
            const auto byDevice = pa->deviceUid.compare (pb->deviceUid);
            return byDevice != 0 ? byDevice < 0 : pa->physicalChannelIndex < pb->physicalChannelIndex;
        }

        if (const auto* ia = a.getIf<LogicalChannelInputEndpoint>())
            return ia->logicalChannelUuid < b.getIf<LogicalChannelInputEndpoint>()->logicalChannelUuid;

        if (const auto* oa = a.getIf<LogicalChannelOutputEndpoint>())
            return oa->logicalChannelUuid < b.getIf<LogicalChannelOutputEndpoint>()->logicalChannelUuid;

        if (const auto* ha = a.getIf<HostedProcessorInputEndpoint>())
        {
            const auto* hb = b.getIf<HostedProcessorInputEndpoint>();

            if (ha->processorSlotUuid != hb->processorSlotUuid)
                return ha->processorSlotUuid < hb->processorSlotUuid;

            if (ha->busIndex != hb->busIndex)
                return ha->busIndex < hb->busIndex;

            return ha->channelIndex < hb->channelIndex;
        }

        return false; // both empty
    }
};

const juce::Uuid* linkUuidOf (const RoutingEndpoint& endpoint)
{
    if (const auto* input = endpoint.getIf<LogicalChannelInputEndpoint>())
        return &input->logicalChannelUuid;

    if (const auto* output = endpoint.getIf<LogicalChannelOutputEndpoint>())
        return &output->logicalChannelUuid;

    return nullptr;
}

bool namesMissingLink (const RoutingEndpoint& endpoint, const std::set<juce::Uuid>& links)
{
    const auto* uuid = linkUuidOf (endpoint);
    return uuid != nullptr && links.count (*uuid) == 0;
}

juce::Result validateConnections (const std::vector<ChannelConnection>& connections, const std::set<juce::Uuid>& links,
    const std::vector<juce::Uuid>& slots)
{
    std::set<juce::Uuid> seen;

    // Both pair rules need equal destinations, so each connection is only compared with the
    // earlier ones into the same destination, in their original order. That keeps the first
    // failing pair the same as a walk over every earlier connection, without its n^2 cost.
    std::map<RoutingEndpoint, std::vector<const ChannelConnection*>, EndpointOrder> earlierByDestination;

    for (const auto& connection : connections)
    {
        if (auto result = connection.validate(); result.failed())
            return result;

        if (! seen.insert (connection.uuid).second)
            return juce::Result::fail ("The routing configuration contains a duplicate connection UUID.");

        if (namesMissingLink (connection.source, links) || namesMissingLink (connection.destination, links))
            return juce::Result::fail ("A connection references a missing Audio Link.");

        if (const auto* hosted = connection.destination.getIf<HostedProcessorInputEndpoint>())
            if (std::find (slots.begin(), slots.end(), hosted->processorSlotUuid) == slots.end())
                return juce::Result::fail ("A connection references a missing processor slot.");

        auto& earlier = earlierByDestination[connection.destination];

        for (const auto* other : earlier)
        {
            if (other->source == connection.source)
                return juce::Result::fail ("The routing configuration contains a duplicate connection.");

            if (other->enabled && connection.enabled)
                return juce::Result::fail ("A routing destination has more than one enabled source.");
        }

        earlier.push_back (&connection);
    }

    return juce::Result::ok();
}
} // namespace

juce::Result RoutingConfiguration::validate() const
{
    std::set<juce::Uuid> links;

    for (const auto& link : logicalChannels)
    {
        if (auto result = link.validate(); result.failed())
            return result;

        if (! links.insert (link.uuid).second)
            return juce::Result::fail ("The routing configuration contains a duplicate Audio Link UUID.");
    }

    std::set<juce::Uuid> groups;

    for (const auto& group : channelGroups)
    {
        if (auto result = group.validate(); result.failed())
            return result;

        if (! groups.insert (group.uuid).second)
            return juce::Result::fail ("The routing configuration contains a duplicate group UUID.");

        for (const auto& member : group.members)
            if (links.count (member) == 0)
                return juce::Result::fail ("A channel group references a missing Audio Link.");
    }

    if (processorSlots.size() > 1)
        return juce::Result::fail ("Phase 3 supports at most one processor slot.");

    for (const auto& slot : processorSlots)
        if (slot.isNull())
            return juce::Result::fail ("A processor slot UUID is null or duplicated.");

    return validateConnections (connections, links, processorSlots);
}

bool RoutingConfiguration::operator== (const RoutingConfiguration& other) const
{
    return logicalChannels == other.logicalChannels && channelGroups == other.channelGroups &&
        processorSlots == other.processorSlots && connections == other.connections;
}

} // namespace audio_quorvelin

/*
 * Checks a routing configuration for consistency, one kind of record at a time. Each link, group
 * and connection validates itself, and UUIDs must be unique within their kind. Cross references
 * must name existing links and the one permitted processor slot. No destination may receive the
 * same source twice, or more than one enabled source. validateConnections makes a single pass in
 * vector order and returns the first failing sentence. Equality compares the four vectors element
 * by element.
 */
#include "routing/RoutingConfiguration.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace audio_quorvelin
{
namespace
{
/** A strict weak order that agrees with endpoint equality (hosted labels play no part), so
    connections can be bucketed by destination. */
struct EndpointOrder
{
    // Orders endpoints first by which variant alternative they hold, then by that alternative's
    // identifying fields. Because the indices are already equal here, the getIf calls on b always
    // return non-null. Hosted labels are never compared, so two hosted endpoints that differ only
    // in their labels form one map key.
    bool operator() (const RoutingEndpoint& a, const RoutingEndpoint& b) const
    {
        if (a.value.index() != b.value.index())
            return a.value.index() < b.value.index();

        if (const auto* pa = a.getIf<PhysicalInputEndpoint>())
        {
            const auto* pb = b.getIf<PhysicalInputEndpoint>();
            const auto byDevice = pa->deviceUid.compare (pb->deviceUid);
            // Compares the device first and breaks ties on the channel index, so each device's
            // channels stay contiguous.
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

// Returns a pointer into the endpoint itself, so it is valid only while that endpoint lives. It is
// null for physical and hosted endpoints.
const juce::Uuid* linkUuidOf (const RoutingEndpoint& endpoint)
{
    if (const auto* input = endpoint.getIf<LogicalChannelInputEndpoint>())
        return &input->logicalChannelUuid;

    if (const auto* output = endpoint.getIf<LogicalChannelOutputEndpoint>())
        return &output->logicalChannelUuid;

    return nullptr;
}

// An endpoint that names no link at all is never reported as missing.
bool namesMissingLink (const RoutingEndpoint& endpoint, const std::set<juce::Uuid>& links)
{
    const auto* uuid = linkUuidOf (endpoint);
    return uuid != nullptr && links.count (*uuid) == 0;
}

/** What the connections met so far into one destination say about the next one. */
struct DestinationHistory
{
    // For each source seen into this destination, the index of its first connection. A later
    // repeat is a duplicate of that one.
    std::map<RoutingEndpoint, std::size_t, EndpointOrder> firstIndexOfSource;
    // The index of the first enabled connection into this destination. It stays empty while every
    // connection seen so far is disabled.
    std::optional<std::size_t> firstEnabledIndex;
};

juce::Result validateConnections (const std::vector<ChannelConnection>& connections, const std::set<juce::Uuid>& links,
    const std::vector<juce::Uuid>& slots)
{
    // Connection UUIDs seen so far. insert reports a repeat through the second member of its
    // result.
    std::set<juce::Uuid> seen;

    // Both pair rules need equal destinations. A walk over every earlier connection into the
    // same destination would stop at the first one that shares the source or, when both are
    // enabled, at the first enabled one; keeping just those two indices per destination finds
    // the same pair and sentence in n log n instead of n^2 (64,000 connections into one input
    // took half a minute).
    std::map<RoutingEndpoint, DestinationHistory, EndpointOrder> historyByDestination;

    for (std::size_t index = 0; index < connections.size(); ++index)
    {
        const auto& connection = connections[index];

        // Each record's own rules are checked first, so the cross checks below see only
        // well-formed connections.
        if (auto result = connection.validate(); result.failed())
            return result;

        if (! seen.insert (connection.uuid).second)
            return juce::Result::fail ("The routing configuration contains a duplicate connection UUID.");

        if (namesMissingLink (connection.source, links) || namesMissingLink (connection.destination, links))
            return juce::Result::fail ("A connection references a missing Audio Link.");

        // Only destinations are looked up among the slots. A source endpoint is checked solely
        // against the links.
        if (const auto* hosted = connection.destination.getIf<HostedProcessorInputEndpoint>())
            if (std::find (slots.begin(), slots.end(), hosted->processorSlotUuid) == slots.end())
                return juce::Result::fail ("A connection references a missing processor slot.");

        // operator[] creates an empty history for a destination met for the first time. The first
        // connection into it therefore finds no earlier source or enabled index, and passes both
        // rules.
        auto& history = historyByDestination[connection.destination];
        const auto sameSource = history.firstIndexOfSource.find (connection.source);
        // When no earlier connection applies, both candidate indices equal the current index and
        // both failure tests below are false.
        const auto duplicateAt = sameSource != history.firstIndexOfSource.end() ? sameSource->second : index;
        // Worked example: connection 0 is A to X, enabled, and connection 1 is A to X, enabled. At
        // 1 both indices are 0, and 0 <= 0 makes the duplicate rule win. If connection 1 were B to
        // X, enabled, the duplicate index would stay 1 and the enabled-source rule would fire
        // instead.
        const auto secondEnabledAt =
            connection.enabled && history.firstEnabledIndex.has_value() ? *history.firstEnabledIndex : index;

        // At one earlier connection the duplicate rule is checked first.
        if (duplicateAt < index && duplicateAt <= secondEnabledAt)
            return juce::Result::fail ("The routing configuration contains a duplicate connection.");

        if (secondEnabledAt < index)
            return juce::Result::fail ("A routing destination has more than one enabled source.");

        // emplace never overwrites an existing key, so the first index of each source is the one
        // kept.
        history.firstIndexOfSource.emplace (connection.source, index);

        if (connection.enabled && ! history.firstEnabledIndex.has_value())
            history.firstEnabledIndex = index;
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

    // With more than one slot refused here, the loop below only needs to reject a null slot.
    // Duplicated slots cannot occur.
    if (processorSlots.size() > 1)
        return juce::Result::fail ("Phase 3 supports at most one processor slot.");

    for (const auto& slot : processorSlots)
        if (slot.isNull())
            return juce::Result::fail ("A processor slot UUID is null or duplicated.");

    // The set of link UUIDs built above is passed on, so connections are checked against links
    // that already passed their own validation.
    return validateConnections (connections, links, processorSlots);
}

bool RoutingConfiguration::operator== (const RoutingConfiguration& other) const
{
    // The vectors are compared in order, so a configuration and its reordered copy are unequal
    // even though they validate alike.
    return logicalChannels == other.logicalChannels && channelGroups == other.channelGroups &&
        processorSlots == other.processorSlots && connections == other.connections;
}

} // namespace audio_quorvelin

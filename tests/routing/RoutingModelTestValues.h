/*
 * Builds routing model values for tests from small integers. uuidOf turns each n into a UUID, so a
 * test can name Audio Links, groups, processor slots and connections by number and predict how
 * they sort. The endpoint helpers build the four endpoint kinds, which makeConnection stores as
 * source and destination. messageOf reduces a validation result to one string that a test can
 * compare. twoLinkConfiguration puts these together into a complete configuration that tests start
 * from.
 */
#pragma once

#include "routing/ChannelConnection.h"
#include "routing/ChannelGroup.h"
#include "routing/LogicalChannel.h"
#include "routing/RoutingConfiguration.h"

namespace audio_quorvelin::test
{

/** A UUID whose 32-digit text ends in n, so UUID order follows n. */
inline juce::Uuid uuidOf (int n) { return juce::Uuid (juce::String::toHexString (n).paddedLeft ('0', 32)); }

// Sets only uuid, name and order; every other field keeps the LogicalChannel default, so a link
// that validates as "ok" depends on those defaults being valid.
inline LogicalChannel makeLink (int n, std::int32_t order = 0, juce::String name = "Link")
{
    LogicalChannel link;
    link.uuid = uuidOf (n);
    link.name = std::move (name);
    link.order = order;
    return link;
}

// Members are stored in the given order, duplicates and null UUIDs included, which lets validation
// tests build broken groups; order keeps its default.
inline ChannelGroup makeGroup (int n, std::vector<juce::Uuid> members = {})
{
    ChannelGroup group;
    group.uuid = uuidOf (n);
    group.name = "Group";
    group.members = std::move (members);
    return group;
}

// Built by aggregate initialization as device UID, then channel index; the default UID is not
// blank, so only the channel index decides validity unless a test passes a device.
inline PhysicalInputEndpoint physicalIn (std::int32_t channel, juce::String device = "device-uid")
{
    return { std::move (device), channel };
}

inline LogicalChannelInputEndpoint linkIn (int n) { return { uuidOf (n) }; }
inline LogicalChannelOutputEndpoint linkOut (int n) { return { uuidOf (n) }; }

// The last-known labels stay unset; equality ignores them anyway.
inline HostedProcessorInputEndpoint hostedIn (int slot, std::int32_t bus, std::int32_t channel)
{
    HostedProcessorInputEndpoint endpoint;
    endpoint.processorSlotUuid = uuidOf (slot);
    endpoint.busIndex = bus;
    endpoint.channelIndex = channel;
    return endpoint;
}

// n names the connection itself and is independent of the numbers used inside its endpoints; order
// defaults to 0 and enabled to true.
inline ChannelConnection makeConnection (
    int n, RoutingEndpoint source, RoutingEndpoint destination, std::int32_t order = 0, bool enabled = true)
{
    ChannelConnection connection;
    connection.uuid = uuidOf (n);
    connection.source = std::move (source);
    connection.destination = std::move (destination);
    connection.order = order;
    connection.enabled = enabled;
    return connection;
}

/** The message of a failed result, or "ok". */
inline juce::String messageOf (const juce::Result& result)
{
    // Mapping success to "ok" lets table tests hold success and every failure in one string
    // column.
    return result.wasOk() ? juce::String ("ok") : result.getErrorMessage();
}

/** Two Audio Links (1, 2) in one group (10), a processor slot (50) and both stages routed:
    physical 0 -> link 1 -> hosted 0/0 (connections 100, 101) and physical 1 -> link 2 -> hosted
    0/1 (102, 103). Valid. */
inline RoutingConfiguration twoLinkConfiguration()
{
    RoutingConfiguration configuration;
    configuration.logicalChannels = { makeLink (1, 0, "Low E"), makeLink (2, 1, "A") };
    configuration.channelGroups = { makeGroup (10, { uuidOf (1), uuidOf (2) }) };
    configuration.processorSlots = { uuidOf (50) };
    // Orders 0 to 3 follow the list, and for each link the input stage (physical to link) comes
    // before the output stage (link to hosted bus 0, channel 0 or 1).
    configuration.connections = {
        makeConnection (100, physicalIn (0), linkIn (1), 0),
        makeConnection (101, linkOut (1), hostedIn (50, 0, 0), 1),
        makeConnection (102, physicalIn (1), linkIn (2), 2),
        makeConnection (103, linkOut (2), hostedIn (50, 0, 1), 3),
    };
    return configuration;
}

} // namespace audio_quorvelin::test

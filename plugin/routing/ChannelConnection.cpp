/*
 * Checks a routing connection against its rules, compares connections field by field, and orders
 * them by order then UUID. validate stops at the first failing rule, so its message names only
 * that fault.
 */
#include "routing/ChannelConnection.h"

namespace audio_quorvelin
{

bool isSupportedRoutingPairing (RoutingEndpointKind source, RoutingEndpointKind destination)
{
    // Only physical input into an Audio Link input, or Audio Link output into a hosted input,
    // passes; any reversed or mixed pairing fails.
    return (source == RoutingEndpointKind::physicalInput && destination == RoutingEndpointKind::logicalChannelInput) ||
        (source == RoutingEndpointKind::logicalChannelOutput &&
            destination == RoutingEndpointKind::hostedProcessorInput);
}

juce::Result ChannelConnection::validate() const
{
    if (uuid.isNull())
        return juce::Result::fail ("A routing connection has a null UUID.");

    if (order < 0)
        return juce::Result::fail ("A routing connection order is invalid.");

    if (auto result = source.validate(); result.failed())
        return result;

    if (auto result = destination.validate(); result.failed())
        return result;

    // Runs after both endpoints validate, so a malformed endpoint reports its own message first.
    if (! isSupportedRoutingPairing (source.kind(), destination.kind()))
        return juce::Result::fail ("A routing connection uses an unsupported endpoint pairing.");

    return juce::Result::ok();
}

bool ChannelConnection::operator== (const ChannelConnection& other) const
{
    return uuid == other.uuid && source == other.source && destination == other.destination &&
        enabled == other.enabled && order == other.order;
}

bool ChannelConnection::operator<(const ChannelConnection& other) const
{
    if (order != other.order)
        return order < other.order;

    // Equal orders fall back to the UUID, so distinct connections with the same order still sort
    // the same way every time.
    return uuid < other.uuid;
}

} // namespace audio_quorvelin

/*
 * Validates an Audio Link's UUID, name, order and optional role, stopping at the first failing
 * rule, and supplies equality and the order-then-UUID sort.
 */
#include "routing/LogicalChannel.h"

#include "routing/RoutingName.h"

namespace audio_quorvelin
{

juce::Result LogicalChannel::validate() const
{
    if (uuid.isNull())
        return juce::Result::fail ("An Audio Link has a null UUID.");

    if (! isSafeRoutingName (name))
        return juce::Result::fail ("An Audio Link name is invalid.");

    if (order < 0)
        return juce::Result::fail ("An Audio Link order is invalid.");

    // An absent role passes; only a role that is present must be a safe routing name.
    if (semanticRole.has_value() && ! isSafeRoutingName (*semanticRole))
        return juce::Result::fail ("An Audio Link semantic role is invalid.");

    return juce::Result::ok();
}

bool LogicalChannel::operator== (const LogicalChannel& other) const
{
    return uuid == other.uuid && name == other.name && enabled == other.enabled && order == other.order &&
        semanticRole == other.semanticRole;
}

bool LogicalChannel::operator<(const LogicalChannel& other) const
{
    if (order != other.order)
        return order < other.order;

    // Ties on order fall back to the UUID, so links with equal orders still sort
    // deterministically.
    return uuid < other.uuid;
}

} // namespace audio_quorvelin

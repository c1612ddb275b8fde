/*
 * Validates a channel group's identity, name, order and member list, returning the first failing
 * rule's message, and compares groups field by field.
 */
#include "routing/ChannelGroup.h"

#include "routing/RoutingName.h"

#include <set>

namespace audio_quorvelin
{

juce::Result ChannelGroup::validate() const
{
    if (uuid.isNull())
        return juce::Result::fail ("A channel group has a null UUID.");

    if (! isSafeRoutingName (name))
        return juce::Result::fail ("A channel group name is invalid.");

    if (order < 0)
        return juce::Result::fail ("A channel group order is invalid.");

    // One walk, so whichever fault comes first in the stored list decides the message.
    std::set<juce::Uuid> seen;

    for (const auto& member : members)
    {
        if (member.isNull())
            return juce::Result::fail ("A channel group contains a null Audio Link UUID.");

        // insert returns false for a UUID already seen; members A, null, A fail on the null, since
        // it comes first.
        if (! seen.insert (member).second)
            return juce::Result::fail ("A channel group contains a duplicate Audio Link.");
    }

    return juce::Result::ok();
}

bool ChannelGroup::operator== (const ChannelGroup& other) const
{
    // Members compare as an ordered vector, so the same members stored in another order are
    // unequal.
    return uuid == other.uuid && name == other.name && order == other.order && members == other.members;
}

} // namespace audio_quorvelin

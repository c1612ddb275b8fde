#pragma once

#include "routing/ChannelConnection.h"
#include "routing/ChannelGroup.h"
#include "routing/LogicalChannel.h"

#include <juce_data_structures/juce_data_structures.h>

#include <optional>
#include <vector>

namespace audio_quorvelin
{

/** The whole routing intent of one plug-in instance. The vectors keep the order in which
    records were added or read; only the edit commands sort and renumber them. */
struct RoutingConfiguration
{
    std::vector<LogicalChannel> logicalChannels;
    std::vector<ChannelGroup> channelGroups;
    std::vector<juce::Uuid> processorSlots; // at most one
    std::vector<ChannelConnection> connections;

    /** Every record by itself, then the cross references; the first failure's sentence. */
    juce::Result validate() const;

    /** Element-wise, in vector order: the same records in another order are unequal. */
    bool operator== (const RoutingConfiguration& other) const;
    bool operator!= (const RoutingConfiguration& other) const { return ! operator== (other); }

    /** The saved form, a "routingConfiguration" tree at schema 1. A configuration that does not
        validate yields an invalid tree, so nothing invalid is ever saved. */
    juce::ValueTree toValueTree() const;

    /** Reads the saved form strictly: unknown properties and records, malformed values (texts
        that are not well-formed UTF-8 among them, checked before any string operation) and
        anything that does not validate are refused with one sentence in errorText. An invalid
        (absent) tree reads as the empty configuration. On success errorText is empty. */
    static std::optional<RoutingConfiguration> fromValueTree (const juce::ValueTree& tree, juce::String& errorText);
};

} // namespace audio_quorvelin

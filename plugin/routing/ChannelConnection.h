#pragma once

#include "routing/RoutingEndpoint.h"

#include <cstdint>

namespace audio_quorvelin
{

/** One routing connection. Only two pairings exist: physical input -> Audio Link input, and
    Audio Link output -> hosted input. A default connection has a null UUID, so it does not
    validate until its owner gives it an identity. */
struct ChannelConnection
{
    juce::Uuid uuid = juce::Uuid::null();
    RoutingEndpoint source = PhysicalInputEndpoint {};
    RoutingEndpoint destination = PhysicalInputEndpoint {};
    bool enabled = true; // a disabled connection stays but carries no signal
    std::int32_t order = 0; // explicit position among connections, 0 or more

    /** The first failing rule's sentence, or ok. */
    juce::Result validate() const;

    bool operator== (const ChannelConnection& other) const;
    bool operator!= (const ChannelConnection& other) const { return ! operator== (other); }

    /** By order, then by UUID: the one ordering every sort of connections uses. */
    bool operator<(const ChannelConnection& other) const;
};

/** True for the two source/destination pairings routing supports. */
bool isSupportedRoutingPairing (RoutingEndpointKind source, RoutingEndpointKind destination);

} // namespace audio_quorvelin

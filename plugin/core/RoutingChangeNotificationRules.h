#pragma once

#include "hosting/HostedPluginBusModel.h"
#include "input/FeasibilityAcquisition.h"
#include "routing/RoutingChangeNotification.h"

#include <set>

namespace audio_quorvelin
{

/** A notification of a user operation that changed nothing: outcome noChange, both statuses
    the given one. */
RoutingChangeNotification noRoutingChange (const RoutingStatus& status, juce::String message);

/** A user operation refused because audio input is on: outcome rejected, error engineRejected. */
RoutingChangeNotification refusedWhileInputOn (const RoutingStatus& status, juce::String message);

/** Published, published with unresolved endpoints, inactive or requires stream reprepare. */
bool isAcceptedRoutingUpdate (const RoutingEngineUpdateResult& update);

/** Validity, preparation, health, error, message, both generations or the unavailable list
    differ; the unresolved count and the block counters do not count. */
bool routingStatusesDiffer (const RoutingStatus& before, const RoutingStatus& after);

/** Sorts Audio Links and connections by (order, UUID) and numbers each list 0, 1, 2 ... */
void normalizeRoutingOrder (RoutingConfiguration& routing);

/** Removes each Audio Link of `candidates` that no connection names and no group lists, then
    normalises the orders (also when nothing was removed). */
void removeNewlyOrphanedLogicalChannels (RoutingConfiguration& routing, const std::set<juce::Uuid>& candidates);

/** Removes the connections that match, collecting the Audio Links at either of their ends into
    `candidates`; returns how many were removed. */
int removeConnectionsIf (RoutingConfiguration& routing, std::set<juce::Uuid>& candidates,
    const std::function<bool (const ChannelConnection&)>& matches);

/** Which endpoints of a routing no longer resolve against the listed devices and the hosted
    plug-in's buses (null when there is none). */
struct UnresolvedEndpointRules
{
    const RoutingConfiguration& routing;
    const std::vector<FeasibilityInputDevice>& devices;
    const HostedPluginBusModel* busModel;

    bool isUnresolved (const RoutingEndpoint& endpoint) const;
};

} // namespace audio_quorvelin

/*
 * Sums the channel counts of enabled hosted input buses and, only when that sum is not positive,
 * counts enabled logical channel links instead.
 */
#include "core/HostedInputChannelDemand.h"

namespace audio_quorvelin
{

int hostedInputChannelDemandFor (const PluginProjectState& state)
{
    int demand = 0;
    for (const auto& bus : state.hosted.topology.inputBuses)
        if (bus.enabled)
            demand += bus.channelCount;
    if (demand > 0)
        return demand;
    for (const auto& link : state.routing.logicalChannels)
        if (link.enabled)
            ++demand;
    return demand;
}

} // namespace audio_quorvelin

#include "host/ProjectStateRecipes.h"

namespace audio_quorvelin::host
{

PluginProjectState makeRoutedProjectState (const juce::String& deviceUid, const juce::String& deviceName, int channels,
    const std::optional<HostedPluginIdentity>& plugin)
{
    PluginProjectState state;
    state.inputSourceMode = InputSourceMode::live;
    state.selectedDeviceUid = state.liveSelectedDeviceUid = deviceUid;
    state.liveSelectedDeviceLastKnownDisplayName = deviceName;
    state.autoAcquisitionEnabled = true;
    state.acquisitionIntentEnabled = true;

    const juce::Uuid slot;
    if (plugin.has_value())
    {
        state.routing.processorSlots.push_back (slot);
        state.hosted.identity = plugin;
    }
    int order = 0;
    for (int channel = 0; channel < channels; ++channel)
    {
        LogicalChannel link;
        link.uuid = juce::Uuid();
        link.name = "Link " + juce::String (channel + 1);
        link.order = channel;
        state.routing.logicalChannels.push_back (link);

        ChannelConnection in;
        in.uuid = juce::Uuid();
        in.source = PhysicalInputEndpoint { deviceUid, channel };
        in.destination = LogicalChannelInputEndpoint { link.uuid };
        in.order = order++;
        state.routing.connections.push_back (in);

        if (plugin.has_value())
        {
            ChannelConnection out;
            out.uuid = juce::Uuid();
            out.source = LogicalChannelOutputEndpoint { link.uuid };
            HostedProcessorInputEndpoint destination;
            destination.processorSlotUuid = slot;
            destination.busIndex = channel / 2;
            destination.channelIndex = channel % 2;
            out.destination = destination;
            out.order = order++;
            state.routing.connections.push_back (out);
        }
    }
    return state;
}

} // namespace audio_quorvelin::host

/*
 * Builds project states and presets for host tests. makeRoutedProjectState fills a live-input
 * state with one Audio Link per device channel and, when a plug-in is given, one processor slot
 * that those links feed in pairs. inReampMode takes such a state by value and moves its device
 * selection from the live fields to the re-amp fields. makeSamplerPreset fills the hosted state
 * with bytes drawn from a seeded generator, so the same seed always gives the same bytes.
 */
#include "host/ProjectStateRecipes.h"

#include <random>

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

    // A slot UUID is drawn even without a plug-in, but it is pushed and referenced only when a
    // plug-in is given.
    const juce::Uuid slot;
    if (plugin.has_value())
    {
        state.routing.processorSlots.push_back (slot);
        state.hosted.identity = plugin;
    }
    // The order counter runs across both kinds of connection: with a plug-in, channel c's input
    // gets 2c and its output 2c+1; without one, the input gets c.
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
            // Channels pair into stereo buses, so channel 3 goes to bus 1, channel 1.
            destination.busIndex = channel / 2;
            destination.channelIndex = channel % 2;
            out.destination = destination;
            out.order = order++;
            state.routing.connections.push_back (out);
        }
    }
    return state;
}

PluginProjectState inReampMode (PluginProjectState state)
{
    state.inputSourceMode = InputSourceMode::reampResynth;
    state.reampSelectedDeviceUid = state.selectedDeviceUid;
    state.reampSelectedDeviceLastKnownDisplayName = state.liveSelectedDeviceLastKnownDisplayName;
    // The live fields are cleared only after they are copied, so only the re-amp selection
    // remains.
    state.liveSelectedDeviceUid = {};
    state.liveSelectedDeviceLastKnownDisplayName = {};
    return state;
}

RoutingPreset makeSamplerPreset (
    const juce::Uuid& uuid, const juce::String& name, std::size_t hostedStateBytes, unsigned seed)
{
    RoutingPreset preset;
    preset.profileUuid = uuid;
    preset.name = name;
    // Fixed timestamps keep the preset identical from run to run.
    preset.createdTimestampMs = preset.modifiedTimestampMs = 1700000000000;
    HostedPluginIdentity identity;
    identity.identifierString = "VST3-Sampler-1";
    identity.formatName = "VST3";
    identity.fileOrIdentifier = "/plugins/Sampler.vst3";
    identity.name = "Sampler";
    preset.hosted.identity = identity;
    juce::MemoryBlock state (hostedStateBytes);
    std::mt19937 random (seed);
    for (std::size_t i = 0; i < hostedStateBytes; ++i)
        static_cast<char*> (state.getData())[i] = static_cast<char> (random());
    preset.hosted.processorState = std::move (state);
    return preset;
}

} // namespace audio_quorvelin::host

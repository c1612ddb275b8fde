// Encoding and decoding a project state at the saved form's limits, beside JUCE's plain
// juce::ValueTree::readFromData of the same bytes, which trusts them blindly. "Guarded read" is
// the structural check of the bytes followed by JUCE's read: what the decoder pays for reading
// hostile bytes safely. "Decode" is the whole decoder: the guarded read, the strict readers of
// every record and the validation.

#include "state/PluginProjectState.h"
#include "state/ProjectStateBytes.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace audio_quorvelin;

// The hex digits of n are padded on the left with '0' to 32 characters, so each non-negative n
// gives its own reproducible uuid. For example, 255 becomes thirty '0's followed by "ff".
juce::Uuid uuidOf (int n) { return juce::Uuid (juce::String::toHexString (n).paddedLeft ('0', 32)); }

ChannelConnection connection (int n, RoutingEndpoint source, RoutingEndpoint destination, bool enabled)
{
    ChannelConnection result;
    result.uuid = uuidOf (n);
    result.source = std::move (source);
    result.destination = std::move (destination);
    // order equals n, so every connection's order is unique as well.
    result.order = n;
    result.enabled = enabled;
    return result;
}

/** 256 Audio Links in 256 groups of 256 members, one processor slot and 4096 connections. */
RoutingConfiguration routingAtLimits()
{
    RoutingConfiguration routing;
    // One group object is reused: its 256 members are filled in by the first loop, and the second
    // loop copies it 256 times with only its uuid changed, so every group has the same members.
    ChannelGroup group;
    group.name = "Group";
    for (int link = 0; link < 256; ++link)
    {
        LogicalChannel channel;
        channel.uuid = uuidOf (1000 + link);
        channel.name = "Link " + juce::String (link);
        channel.order = link;
        routing.logicalChannels.push_back (channel);
        group.members.push_back (channel.uuid);
    }
    for (int n = 0; n < 256; ++n)
    {
        // Uuids 2000 to 2255 do not collide with the links (1000 to 1255), the slot (50) or the
        // connections (from 10000).
        group.uuid = uuidOf (2000 + n);
        routing.channelGroups.push_back (group);
    }
    routing.processorSlots = { uuidOf (50) };

    // The 15 devices × 256 links give 3840 physical-to-link connections, and the 256
    // link-to-processor connections bring n from 10000 to 14095, which is 4096 in all. Only device
    // 0's connections are enabled.
    int n = 10000;
    for (int device = 0; device < 15; ++device)
        for (int link = 0; link < 256; ++link, ++n)
            routing.connections.push_back (
                connection (n, PhysicalInputEndpoint { "dev-" + juce::String (device), link },
                    LogicalChannelInputEndpoint { uuidOf (1000 + link) }, device == 0));
    for (int link = 0; link < 256; ++link, ++n)
    {
        // Link k feeds channel index k of slot uuidOf (50), the routing's only processor slot.
        HostedProcessorInputEndpoint hosted;
        hosted.processorSlotUuid = uuidOf (50);
        hosted.channelIndex = link;
        routing.connections.push_back (
            connection (n, LogicalChannelOutputEndpoint { uuidOf (1000 + link) }, hosted, true));
    }
    return routing;
}

PluginProjectState baseState()
{
    PluginProjectState state;
    state.selectedDeviceUid = "device";
    HostedPluginIdentity identity;
    identity.identifierString = "VST3-Echo-1";
    identity.formatName = "VST3";
    identity.fileOrIdentifier = "/plugins/Echo.vst3";
    state.hosted.identity = identity;
    return state;
}

/** Both routing intents at their limits (about 11 MB encoded). */
PluginProjectState routingLimitsState()
{
    auto state = baseState();
    state.routing = routingAtLimits();
    // Copying the routing into the inactive intent doubles the routing records that are encoded.
    state.inactiveSourceRouting = state.routing;
    return state;
}

template <std::size_t hostedStateBytes>
PluginProjectState hostedStateOf()
{
    auto state = baseState();
    // The second argument zero-fills the block.
    state.hosted.processorState = juce::MemoryBlock (hostedStateBytes, true);
    return state;
}

/** The largest hosted processor state, 64 MiB (about 89 MB encoded). */
PluginProjectState largestHostedState()
{
    return hostedStateOf<HostedPluginConfiguration::maximumProcessorStateSize>();
}

// 1 << 20 is 1,048,576 bytes.
constexpr std::size_t mebibyte = std::size_t { 1 } << 20;

juce::MemoryBlock encoded (const PluginProjectState& state)
{
    juce::MemoryBlock block;
    juce::String error;
    // Throwing makes a state that cannot be encoded fail during setup, instead of benchmarking an
    // empty block.
    if (! encodePluginProjectState (state, block, error))
        throw std::runtime_error (error.toStdString());
    return block;
}

template <PluginProjectState (*makeState)()>
void encode (benchmark::State& bench)
{
    // The state is built once, outside the timed loop, and block is reused, so only encoding is
    // timed.
    const auto state = makeState();
    juce::MemoryBlock block;
    juce::String error;
    for (auto _ : bench)
        benchmark::DoNotOptimize (encodePluginProjectState (state, block, error));
    // block holds the last encoding, so this gives iterations × encoded size.
    bench.SetBytesProcessed (static_cast<std::int64_t> (bench.iterations() * block.getSize()));
}

template <PluginProjectState (*makeState)()>
void decode (benchmark::State& bench)
{
    const auto block = encoded (makeState());
    juce::String error;
    for (auto _ : bench)
        benchmark::DoNotOptimize (decodePluginProjectState (block.getData(), block.getSize(), juce::Uuid(), error));
    bench.SetBytesProcessed (static_cast<std::int64_t> (bench.iterations() * block.getSize()));
}

template <PluginProjectState (*makeState)()>
void guardedRead (benchmark::State& bench)
{
    const auto block = encoded (makeState());
    for (auto _ : bench)
        benchmark::DoNotOptimize (readProjectStateTree (block.getData(), block.getSize()));
    bench.SetBytesProcessed (static_cast<std::int64_t> (bench.iterations() * block.getSize()));
}

template <PluginProjectState (*makeState)()>
void plainJuceRead (benchmark::State& bench)
{
    const auto block = encoded (makeState());
    for (auto _ : bench)
        benchmark::DoNotOptimize (juce::ValueTree::readFromData (block.getData(), block.getSize()));
    bench.SetBytesProcessed (static_cast<std::int64_t> (bench.iterations() * block.getSize()));
}

// The state factory is a template argument, so each benchmark builds its own state and bytes in
// its setup.
BENCHMARK (encode<routingLimitsState>)->Name ("RoutingLimits/Encode")->Unit (benchmark::kMillisecond);
BENCHMARK (decode<routingLimitsState>)->Name ("RoutingLimits/Decode")->Unit (benchmark::kMillisecond);
BENCHMARK (guardedRead<routingLimitsState>)->Name ("RoutingLimits/GuardedRead")->Unit (benchmark::kMillisecond);
BENCHMARK (plainJuceRead<routingLimitsState>)->Name ("RoutingLimits/PlainJuceRead")->Unit (benchmark::kMillisecond);
BENCHMARK (encode<largestHostedState>)->Name ("LargestHostedState/Encode")->Unit (benchmark::kMillisecond);
BENCHMARK (decode<largestHostedState>)->Name ("LargestHostedState/Decode")->Unit (benchmark::kMillisecond);
BENCHMARK (guardedRead<largestHostedState>)->Name ("LargestHostedState/GuardedRead")->Unit (benchmark::kMillisecond);
BENCHMARK (plainJuceRead<largestHostedState>)
    ->Name ("LargestHostedState/PlainJuceRead")
    ->Unit (benchmark::kMillisecond);
// Bytes per second of the saved form, about 4/3 of the hosted state's.
BENCHMARK (encode<hostedStateOf<mebibyte>>)->Name ("HostedState1MiB/Encode")->Unit (benchmark::kMillisecond);
// The 1 MiB and 16 MiB states show how encode and decode scale between the small case and the 64
// MiB limit.
BENCHMARK (decode<hostedStateOf<mebibyte>>)->Name ("HostedState1MiB/Decode")->Unit (benchmark::kMillisecond);
BENCHMARK (encode<hostedStateOf<16 * mebibyte>>)->Name ("HostedState16MiB/Encode")->Unit (benchmark::kMillisecond);
BENCHMARK (decode<hostedStateOf<16 * mebibyte>>)->Name ("HostedState16MiB/Decode")->Unit (benchmark::kMillisecond);

} // namespace

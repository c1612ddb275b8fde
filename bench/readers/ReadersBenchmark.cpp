// The readers of outside input at the largest sizes their formats invite: each input must be
// checked, decoded or refused in well under a second.
//   64,000 connections into one Audio Link input (validation, the saved tree's guard and read)
//   160,000 hosted output mappings (validation and read)
//   a 40,000-line dead-man's pedal in UTF-16 (read)

#include "hosting/DeadMansPedal.h"
#include "hosting/HostedPluginConfiguration.h"
#include "routing/RoutingConfiguration.h"
#include "untrusted/UntrustedValueTree.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace audio_quorvelin;

// Offsetting n by 0x10000000 gives every UUID a fixed nonzero digit, so n = 5 pads "10000005" to
// 32 digits.
juce::Uuid uuidOf (int n) { return juce::Uuid (juce::String::toHexString (0x10000000 + n).paddedLeft ('0', 32)); }

std::string binaryBytes (const juce::ValueTree& tree)
{
    // Uses the binary ValueTree form, the form that readUntrustedValueTree and
    // checkBinaryValueTree are given below.
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return { static_cast<const char*> (out.getData()), out.getDataSize() };
}

/** One Audio Link fed by `count` physical channels, only the first of them enabled; with
    `repeatLast` the last connection repeats the first's source, so validation refuses it only
    at the very end. */
RoutingConfiguration connectionsIntoOneInput (int count, bool repeatLast = false)
{
    RoutingConfiguration routing;
    // Link uuidOf (0), and connection i takes uuidOf (1 + i), so 64,000 connections use UUIDs 1 to
    // 64,000 and none of them collides with the link's.
    routing.logicalChannels.push_back ({ uuidOf (0), "Low E", true, 0, std::nullopt });
    for (int i = 0; i < count; ++i)
    {
        // With repeatLast, the last connection reads physical channel 0, the source the first
        // connection already uses.
        const auto channel = repeatLast && i == count - 1 ? 0 : i;
        routing.connections.push_back ({ uuidOf (1 + i), PhysicalInputEndpoint { "AppleUSBAudioEngine:Zyk:1", channel },
            LogicalChannelInputEndpoint { uuidOf (0) }, i == 0, i });
    }
    return routing;
}

HostedPluginConfiguration mappings (int count)
{
    HostedPluginConfiguration configuration;
    HostedPluginIdentity identity;
    identity.identifierString = "VST3-Echo-1a2b3c4d-5e6f7a8b";
    identity.formatName = "VST3";
    identity.fileOrIdentifier = "/plugins/Echo.vst3";
    configuration.identity = identity;
    // One stereo bus each way. The mappings alternate between the slot's source channels 0 and 1
    // and give every mapping a destination of its own, from 0 up to count - 1.
    configuration.topology.inputBuses = { { 0, true, "L R", 2 } };
    configuration.topology.outputBuses = { { 0, true, "L R", 2 } };
    for (int i = 0; i < count; ++i)
    {
        HostedPluginOutputMapping mapping;
        mapping.source.processorSlotUuid = uuidOf (50);
        mapping.source.channelIndex = i % 2;
        mapping.destinationChannelIndex = i;
        configuration.outputMappings.push_back (mapping);
    }
    return configuration;
}

void validateConnections (benchmark::State& state)
{
    // A nonzero second argument makes the last connection repeat the first one's source.
    const auto routing = connectionsIntoOneInput (static_cast<int> (state.range (0)), state.range (1) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize (routing.validate());
}
// Times a configuration with no repeated source and one with its only repeat at the very end.
BENCHMARK (validateConnections)->Args ({ 64000, 0 })->Args ({ 64000, 1 })->Unit (benchmark::kMillisecond);

void readSavedRouting (benchmark::State& state)
{
    const auto bytes = binaryBytes (connectionsIntoOneInput (static_cast<int> (state.range (0))).toValueTree());
    for (auto _ : state)
    {
        // The byte limit is exactly the input's size, so the read runs as close to its limit as it
        // can while still succeeding.
        const auto tree = readUntrustedValueTree (bytes, { .maximumBytes = bytes.size() });
        juce::String error;
        benchmark::DoNotOptimize (RoutingConfiguration::fromValueTree (*tree, error));
    }
    // Reports the size of the serialised tree beside the time it took.
    state.counters["bytes"] = static_cast<double> (bytes.size());
}
BENCHMARK (readSavedRouting)->Arg (64000)->Unit (benchmark::kMillisecond);

void checkSavedRoutingBytes (benchmark::State& state)
{
    const auto bytes = binaryBytes (connectionsIntoOneInput (static_cast<int> (state.range (0))).toValueTree());
    for (auto _ : state)
        benchmark::DoNotOptimize (checkBinaryValueTree (bytes, { .maximumBytes = bytes.size() }));
    // Throughput is counted over the serialised bytes that were checked.
    state.SetBytesProcessed (static_cast<std::int64_t> (state.iterations() * bytes.size()));
}
BENCHMARK (checkSavedRoutingBytes)->Arg (64000)->Unit (benchmark::kMillisecond);

void validateMappings (benchmark::State& state)
{
    const auto configuration = mappings (static_cast<int> (state.range (0)));
    for (auto _ : state)
        benchmark::DoNotOptimize (configuration.validate());
}
BENCHMARK (validateMappings)->Arg (160000)->Unit (benchmark::kMillisecond);

void readSavedMappings (benchmark::State& state)
{
    const auto bytes = binaryBytes (mappings (static_cast<int> (state.range (0))).toValueTree());
    for (auto _ : state)
    {
        const auto tree = readUntrustedValueTree (bytes, { .maximumBytes = bytes.size() });
        juce::String error;
        benchmark::DoNotOptimize (HostedPluginConfiguration::fromValueTree (*tree, error));
    }
}
BENCHMARK (readSavedMappings)->Arg (160000)->Unit (benchmark::kMillisecond);

void readUtf16Pedal (benchmark::State& state)
{
    const auto file = juce::File::createTempFile (".txt");
    juce::StringArray lines;
    for (int i = 0; i < state.range (0); ++i)
        lines.add ("/Library/Audio/Plug-Ins/VST3/Plug-in " + juce::String (i) + " \xe2\x99\xaa.vst3");
    writeDeadMansPedal (file, lines);

    for (auto _ : state)
        benchmark::DoNotOptimize (tryReadDeadMansPedal (file));

    // The size is read before the temporary file is deleted on the next line.
    state.counters["bytes"] = static_cast<double> (file.getSize());
    file.deleteFile();
}
BENCHMARK (readUtf16Pedal)->Arg (40000)->Unit (benchmark::kMillisecond);

} // namespace

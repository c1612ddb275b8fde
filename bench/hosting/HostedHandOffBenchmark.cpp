// One block through RoutingEngine + HostedPluginController + the gain fixture (loaded from its
// VST3 bundle), beside the fixture's own processBlock called directly on buffers of the same
// shape: the difference is what routing and the hosted hand-off add. A third run goes through
// the controller alone, so the hand-off's share shows apart from routing's.

#include "bench/support/AroundTheRun.h"
#include "hosting/HostedPluginController.h"
#include "routing/RoutingEngine.h"
#include "tests/hosting/HostedPluginControllerTestAccess.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <iostream>
#include <memory>

namespace
{
using namespace audio_quorvelin;

// Eight physical input channels, each given its own Audio Link, fill the gain fixture's four
// stereo buses, because eightLinks sends channel n to bus n / 2.
constexpr int channels = 8;
constexpr int maximumFrames = 512;

// Builds a fixed UUID from n written in hex and padded to 32 digits, so 20 gives 30 zeros followed
// by "14". The ranges used here never overlap: links 1 to 8, the group 20, the slot 50, and
// connections 100 to 115.
juce::Uuid uuidOf (int n) { return juce::Uuid (juce::String::toHexString (n).paddedLeft ('0', 32)); }

/** Physical channel n -> Audio Link n -> gain fixture bus n / 2, channel n % 2. */
RoutingConfiguration eightLinks()
{
    RoutingConfiguration configuration;
    ChannelGroup group;
    group.uuid = uuidOf (20);
    group.name = "Strings";
    for (int n = 0; n < channels; ++n)
    {
        LogicalChannel link;
        link.uuid = uuidOf (1 + n);
        link.name = "Link " + juce::String (n + 1);
        link.order = n;
        configuration.logicalChannels.push_back (link);
        group.members.push_back (link.uuid);

        // Each link gets two connections with consecutive UUIDs and orders, one into it and one
        // out of it. For example, n = 3 gives connections 106 and 107 with orders 6 and 7, and its
        // output lands on bus 1, channel 1.
        ChannelConnection in, out;
        in.uuid = uuidOf (100 + 2 * n);
        in.source = PhysicalInputEndpoint { "device-uid", n };
        in.destination = LogicalChannelInputEndpoint { link.uuid };
        in.order = 2 * n;
        HostedProcessorInputEndpoint hosted;
        hosted.processorSlotUuid = uuidOf (50);
        hosted.busIndex = n / 2;
        hosted.channelIndex = n % 2;
        out.uuid = uuidOf (101 + 2 * n);
        out.source = LogicalChannelOutputEndpoint { link.uuid };
        out.destination = hosted;
        out.order = 2 * n + 1;
        configuration.connections.push_back (in);
        configuration.connections.push_back (out);
    }
    configuration.channelGroups = { group };
    // The only slot listed must be the uuidOf (50) that every hosted endpoint above names.
    configuration.processorSlots = { uuidOf (50) };
    return configuration;
}

// The controller is declared before the engine, because the engine is built with a pointer to it.
// Members are destroyed in reverse order, so the engine goes first. plugin stays null until
// startChain succeeds.
struct Chain
{
    HostedPluginController controller { makeProductionHostedPluginInstanceFactory(), nullptr };
    RoutingEngine engine { &controller };
    juce::AudioPluginInstance* plugin = nullptr;
    std::vector<std::vector<float>> input =
        std::vector<std::vector<float>> (channels, std::vector<float> (maximumFrames));
    std::vector<std::vector<float>> output = std::vector<std::vector<float>> (2, std::vector<float> (maximumFrames));
    juce::AudioBuffer<float> direct { channels, maximumFrames };
    juce::MidiBuffer midi;
};

// Made by startChain before the benchmarks run and reset after them.
std::unique_ptr<Chain> chain;

void throughRoutingAndController (benchmark::State& state)
{
    const auto frames = static_cast<int> (state.range (0));
    // The channel pointers are gathered once, outside the timed loop, so each iteration times only
    // the engine call.
    const float* inputs[channels];
    for (int c = 0; c < channels; ++c)
        inputs[c] = chain->input[static_cast<size_t> (c)].data();
    float* outputs[2] = { chain->output[0].data(), chain->output[1].data() };
    AudioInputBlockContext context;
    // Token 1 matches the stream token that setUp prepared the engine with.
    context.streamToken = 1;
    for (auto _ : state)
    {
        const auto result =
            chain->engine.processInputBlockToOutput (inputs, channels, outputs, 2, nullptr, frames, context);
        benchmark::DoNotOptimize (result);
        benchmark::ClobberMemory();
    }
}

/** The controller's hand-off alone, without routing: the input written into the hosted
    channels as the routing engine would, then the plug-in run through the controller. */
void throughControllerOnly (benchmark::State& state)
{
    const auto frames = static_cast<int> (state.range (0));
    // The generation is read once and then presented to beginBlock on every block. When beginBlock
    // refuses the block, that iteration does no work but is still timed.
    const auto generation = chain->controller.getRuntimeDescription()->generation;
    AudioInputBlockContext context;
    context.streamToken = 1;
    for (auto _ : state)
    {
        HostedAudioEndpointBlock block;
        if (chain->controller.beginBlock (generation, frames, block))
        {
            // Writes the same test signal into each hosted input channel, which is the copy that
            // routing would otherwise make.
            for (int c = 0; c < block.inputChannelCount; ++c)
                juce::FloatVectorOperations::copy (
                    block.inputChannels[c], chain->input[static_cast<size_t> (c)].data(), frames);
            chain->controller.processBlock (block, frames, context);
            // endBlock is reached only when beginBlock accepted the block.
            chain->controller.endBlock (block);
        }
        benchmark::ClobberMemory();
    }
}

void fixtureProcessBlockDirectly (benchmark::State& state)
{
    const auto frames = static_cast<int> (state.range (0));
    // A view of direct's first frames samples on each channel, so no buffer is allocated inside
    // the loop.
    juce::AudioBuffer<float> view (chain->direct.getArrayOfWritePointers(), channels, frames);
    for (auto _ : state)
    {
        // processBlock overwrites the buffer it is given, so the input is copied back before each
        // call and every call processes the same signal.
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::copy (
                view.getWritePointer (c), chain->input[static_cast<size_t> (c)].data(), frames);
        // Cleared before each call so that MIDI left by one block does not carry into the next.
        chain->midi.clear();
        chain->plugin->processBlock (view, chain->midi);
        benchmark::ClobberMemory();
    }
}

bool setUp (Chain& c)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (
        found, juce::File (ZQ_FIXTURE_VST3_FOLDER).getChildFile ("ZQ Gain Fixture.vst3").getFullPathName());
    // Any count other than exactly one description counts as a failure.
    if (found.size() != 1)
        return false;
    c.controller.loadPlugin (
        *found[0], 48000.0, maximumFrames, std::nullopt, HostedProcessorReplacementStatePolicy::discardOutgoingState);
    // Runs the message loop in 5 ms steps until the controller reports a loaded processor, for at
    // most 400 steps, which is about 2 s. If the processor has not loaded by then,
    // prepareForStream decides the outcome.
    for (int i = 0; i < 400 && ! c.controller.hasLoadedProcessor(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    c.engine.replaceConfiguration (eightLinks());
    // The device UID and channel count must match the PhysicalInputEndpoint of every connection,
    // and all eight channels are marked active. The stream token is the same 1 that the block
    // contexts carry.
    AudioInputStreamFacts facts;
    facts.deviceUid = "device-uid";
    facts.deviceInputChannelCount = channels;
    for (int n = 0; n < channels; ++n)
        facts.activeChannelIndices.push_back (n);
    facts.activeChannelMask.setRange (0, channels, true);
    facts.sampleRate = 48000.0;
    facts.bufferSize = maximumFrames;
    facts.streamToken = 1;
    if (c.engine.prepareForStream (facts) != AudioInputStreamAcceptance::accepted)
        return false;

    // The direct calls below run the very instance the controller prepared.
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < maximumFrames; ++i)
            c.input[static_cast<size_t> (ch)][static_cast<size_t> (i)] =
                0.1f * static_cast<float> (std::sin (0.01 * (ch + 1) * i));
    // Reserves space in advance so the MIDI buffer does not grow inside the timed loop.
    c.midi.ensureSize (4096);
    return true;
}

bool startChain()
{
    chain = std::make_unique<Chain>();
    if (! setUp (*chain))
    {
        // Prints both statuses together, because either the controller or the engine may be the
        // one that failed.
        std::cerr << "The gain fixture could not be loaded and prepared: " << chain->controller.getStatus().message
                  << chain->engine.getStatus().message << "\n";
        return false;
    }
    // The raw instance is taken only after setUp succeeds, so fixtureProcessBlockDirectly runs the
    // processor the controller loaded and prepared.
    chain->plugin = HostedPluginControllerTestAccess::processor (chain->controller);
    return true;
}

const bench::AroundTheRun aroundTheRun { startChain, [] { chain.reset(); } };
} // namespace

// 512 is the block size the stream was prepared with, and 128 is a smaller block within it.
BENCHMARK (throughRoutingAndController)->Arg (128)->Arg (512);
BENCHMARK (throughControllerOnly)->Arg (128)->Arg (512);
BENCHMARK (fixtureProcessBlockDirectly)->Arg (128)->Arg (512);

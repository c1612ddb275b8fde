// The processor's processBlock at 48 kHz with 128- and 512-frame blocks: the default 8-channel
// device through eight Audio Links into the gain fixture (in process, through the Audio Unit
// stand-in), beside its parts measured alone in the same run: the bridge's read of the same
// live stream, routing with the hosted hand-off and the fixture, and the fixture's own
// processBlock. Blocks are paced at real time (the device runs on the wall clock), and only
// the call itself is timed. Each result carries ns per block and percent of real time.

#include "bench/support/AroundTheRun.h"
#include "bench/support/RoutedGainProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace
{
using namespace audio_quorvelin;
using Clock = std::chrono::steady_clock;
constexpr double rate = 48000.0;
constexpr int maximumBlock = 512;

using bench::pump;

/** One running processor for the whole run, fed by the default device. */
struct Rig : bench::RoutedGainRig
{
    Rig()
        : RoutedGainRig (rate, maximumBlock)
    {
        // Blocks must keep coming while input starts, or the host-stall watchdog stops it.
        for (int i = 0; i < 400 && ! processor->getHostedPipeline()->isPrepared(); ++i)
            runPaced (maximumBlock, 4, [&] (juce::AudioBuffer<float>& b) { processor->processBlock (b, midi); });
        ready = processor->getHostedPipeline()->isPrepared();
    }

    /** Calls `work` on `blocks` blocks at the pace of real time; returns the time inside it. */
    template <typename Work>
    double runPaced (int frames, int blocks, Work&& work)
    {
        juce::AudioBuffer<float> buffer (2, frames);
        double inside = 0.0;
        auto next = Clock::now();
        for (int i = 0; i < blocks; ++i)
        {
            buffer.clear();
            const auto before = Clock::now();
            work (buffer);
            inside += std::chrono::duration<double> (Clock::now() - before).count();
            next += std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (frames / rate));
            std::this_thread::sleep_until (next);
            pump (0);
        }
        return inside;
    }

    juce::MidiBuffer midi;
    bool ready = false;
};

std::unique_ptr<Rig> rig;

void report (benchmark::State& state, double seconds, int frames, std::int64_t blocks)
{
    const double nsPerBlock = seconds * 1.0e9 / double (blocks);
    state.counters["ns_per_block"] = nsPerBlock;
    state.counters["percent_of_real_time"] = 100.0 * nsPerBlock / (frames / rate * 1.0e9);
}

template <typename Work>
void paced (benchmark::State& state, Work&& work)
{
    const int frames = int (state.range (0));
    std::int64_t blocks = 0;
    double seconds = 0.0;
    for (auto _ : state)
    {
        const double inside = rig->runPaced (frames, 1, work);
        state.SetIterationTime (inside);
        seconds += inside;
        ++blocks;
    }
    report (state, seconds, frames, blocks);
}

void BM_Processor_ProcessBlock (benchmark::State& state)
{
    if (! rig->ready)
        return state.SkipWithError ("the processor never prepared its hosted stream");
    paced (state, [] (juce::AudioBuffer<float>& b) { rig->processor->processBlock (b, rig->midi); });
}

void BM_Part_BridgeRead (benchmark::State& state)
{
    // The bridge's read of the same live stream into a 32-channel view, as the pipeline does.
    // Preparing again tells the host-stall watchdog that no blocks are due from the processor.
    rig->processor->prepareToPlay (rate, maximumBlock);
    juce::AudioBuffer<float> view (32, int (state.range (0)));
    paced (
        state, [&] (juce::AudioBuffer<float>&) { rig->controller->getAudioBridge()->processHostBlock (view, false); });
}

/** Routing, the hosted hand-off and the fixture: the routing engine running the hosted
    controller, which runs the fixture, on eight channels of a stream of its own. */
struct RoutingChain
{
    RoutingChain()
    {
        const auto description = bench::inProcessGainFixture();
        controller.loadPlugin (
            description, rate, maximumBlock, std::nullopt, HostedProcessorReplacementStatePolicy::captureOutgoingState);
        for (int i = 0; i < 200 && ! controller.hasLoadedProcessor(); ++i)
            pump (5);
        const auto state =
            host::makeRoutedProjectState ("bench-device", "Bench", 8, makeHostedPluginIdentity (description));
        controller.configureTopologyForRoutingIntent (8);
        engine.replaceConfiguration (state.routing);
        AudioInputStreamFacts facts;
        facts.deviceUid = "bench-device";
        facts.deviceInputChannelCount = 8;
        for (int n = 0; n < 8; ++n)
            facts.activeChannelIndices.push_back (n);
        facts.activeChannelMask.setRange (0, 8, true);
        facts.sampleRate = rate;
        facts.bufferSize = maximumBlock;
        facts.streamToken = 1;
        ready = engine.prepareForStream (facts) == AudioInputStreamAcceptance::accepted;
        input.setSize (8, maximumBlock);
        for (int c = 0; c < 8; ++c)
            for (int n = 0; n < maximumBlock; ++n)
                input.setSample (c, n, 0.1f * float (std::sin (0.01 * (c + 1) * n)));
    }

    HostedPluginController controller { makeProductionHostedPluginInstanceFactory(), nullptr };
    RoutingEngine engine { &controller };
    juce::AudioBuffer<float> input;
    bool ready = false;
};

void BM_Part_RoutingAndHostedFixture (benchmark::State& state)
{
    static RoutingChain chain;
    if (! chain.ready)
        return state.SkipWithError ("the routing chain did not prepare");
    const int frames = int (state.range (0));
    juce::AudioBuffer<float> output (2, frames);
    juce::MidiBuffer midi;
    AudioInputBlockContext context;
    context.streamToken = 1;
    context.collectedMidi = &midi;
    const int indices[2] = { 0, 1 };

    // Paced as the processor is: back to back, with everything in cache, the chain cost
    // a third of what it costs between real-time blocks, and the difference was charged
    // to the processor's own share.
    paced (state, [&] (juce::AudioBuffer<float>&) {
        chain.engine.processInputBlockToOutput (
            chain.input.getArrayOfReadPointers(), 8, output.getArrayOfWritePointers(), 2, indices, frames, context);
    });
}

void BM_Part_FixtureProcessBlock (benchmark::State& state)
{
    auto fixture = fixtures::makeGainFixture();
    fixture->prepareToPlay (rate, maximumBlock);
    const int frames = int (state.range (0));
    juce::AudioBuffer<float> buffer (8, frames);
    juce::MidiBuffer midi;
    std::int64_t blocks = 0;
    double seconds = 0.0;
    for (auto _ : state)
    {
        for (int c = 0; c < 8; ++c)
            for (int n = 0; n < frames; ++n)
                buffer.setSample (c, n, 0.1f);
        const auto before = Clock::now();
        fixture->processBlock (buffer, midi);
        const double inside = std::chrono::duration<double> (Clock::now() - before).count();
        state.SetIterationTime (inside);
        seconds += inside;
        ++blocks;
    }
    report (state, seconds, frames, blocks);
}

const bench::AroundTheRun aroundTheRun { rig };
} // namespace

BENCHMARK (BM_Processor_ProcessBlock)->Arg (128)->Arg (512)->Iterations (1500)->UseManualTime();
BENCHMARK (BM_Part_BridgeRead)->Arg (128)->Arg (512)->Iterations (1500)->UseManualTime();
BENCHMARK (BM_Part_RoutingAndHostedFixture)->Arg (128)->Arg (512)->Iterations (1500)->UseManualTime();
BENCHMARK (BM_Part_FixtureProcessBlock)->Arg (128)->Arg (512)->Iterations (20000)->UseManualTime();

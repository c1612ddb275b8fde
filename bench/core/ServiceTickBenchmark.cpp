// The processor's 20 Hz service tick, and its project save and restore, with a small and with
// large hosted plug-in states: the default 8-channel device through eight Audio Links into the
// gain fixture (in process, through the Audio Unit stand-in), input running. The fixture's
// saved state embeds a sample, as a heavy sampler's does, so that the hosted state is the size
// named. A tick's cost should not depend on the hosted state's size; a save or a restore is
// linear in it (MB/s of hosted state).

#include "bench/support/RoutedGainProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
using namespace audio_quorvelin;
using Clock = std::chrono::steady_clock;
constexpr double rate = 48000.0;
constexpr int block = 512;

using bench::pump;

/** The fixture's state with a sample that brings it to about `bytes`. */
juce::MemoryBlock hostedStateOfAbout (std::size_t bytes)
{
    constexpr std::size_t framing = 512; // the fixture's parameters and the sample's record
    return fixtures::gainFixtureStateWithSample (juce::MemoryBlock (bytes > framing ? bytes - framing : 0, true));
}

/** A processor of its own, on a device of its own, running input into the fixture. */
struct Rig
{
    explicit Rig (std::size_t hostedStateBytes)
    {
        static int rigs = 0;
        device.uid << "-" << ++rigs;
        processor = bench::makeRoutedGainProcessor (controller, device, hostedStateOfAbout (hostedStateBytes));
        processor->prepareToPlay (rate, block);
        // Blocks must keep coming while input starts, or the host-stall watchdog stops it.
        for (int i = 0; i < 800 && ! processor->getHostedPipeline()->isPrepared(); ++i)
            playBlock();
        ready = processor->getHostedPipeline()->isPrepared();
        hostedStateSize = processor->getProjectState().hosted.processorState.getSize();
    }

    ~Rig()
    {
        processor->releaseResources();
        processor.reset();
        pump (20);
    }

    void playBlock()
    {
        buffer.clear();
        processor->processBlock (buffer, midi);
        pump (1);
    }

    coreaudio::ScriptedDevice device = coreaudio::defaultInstrumentSourceDevice();
    std::shared_ptr<FeasibilityAcquisitionController> controller = FeasibilityAcquisitionController::createProduction();
    std::unique_ptr<FeasibilityPluginProcessor> processor;
    juce::AudioBuffer<float> buffer { 2, block };
    juce::MidiBuffer midi;
    bool ready = false;
    std::size_t hostedStateSize = 0;
};

double secondsOf (const std::function<void()>& work)
{
    const auto before = Clock::now();
    work();
    return std::chrono::duration<double> (Clock::now() - before).count();
}

void BM_ServiceTick (benchmark::State& state)
{
    Rig rig (std::size_t (state.range (0)));
    if (! rig.ready)
        return state.SkipWithError ("the processor never prepared its hosted stream");
    for (auto _ : state)
    {
        // One block between ticks keeps input running, as a host's blocks do.
        rig.playBlock();
        state.SetIterationTime (secondsOf ([&] { rig.processor->timerCallback(); }));
    }
    state.counters["hosted_state_bytes"] = double (rig.hostedStateSize);
}

void reportBytes (benchmark::State& state, std::size_t hostedStateBytes)
{
    state.SetBytesProcessed (std::int64_t (state.iterations()) * std::int64_t (hostedStateBytes));
    state.counters["hosted_state_bytes"] = double (hostedStateBytes);
}

void BM_ProjectSave (benchmark::State& state)
{
    Rig rig (std::size_t (state.range (0)));
    if (! rig.ready)
        return state.SkipWithError ("the processor never prepared its hosted stream");
    for (auto _ : state)
    {
        juce::MemoryBlock saved;
        state.SetIterationTime (secondsOf ([&] { rig.processor->getStateInformation (saved); }));
        rig.playBlock();
    }
    reportBytes (state, rig.hostedStateSize);
}

void BM_ProjectRestore (benchmark::State& state)
{
    Rig rig (std::size_t (state.range (0)));
    if (! rig.ready)
        return state.SkipWithError ("the processor never prepared its hosted stream");
    juce::MemoryBlock saved;
    rig.processor->getStateInformation (saved);
    for (auto _ : state)
    {
        state.SetIterationTime (
            secondsOf ([&] { rig.processor->setStateInformation (saved.getData(), int (saved.getSize())); }));
        for (int i = 0; i < 20; ++i)
            rig.playBlock();
    }
    reportBytes (state, rig.hostedStateSize);
}

constexpr std::int64_t kilobyte = 1024;
constexpr std::int64_t mebibyte = 1024 * 1024;

/** A save or a restore of 1, 16 and 64 MiB hosted states. */
void hostedStateSizes (benchmark::internal::Benchmark* bench)
{
    bench->Arg (mebibyte)->Arg (16 * mebibyte)->Arg (64 * mebibyte)->Iterations (5)->UseManualTime();
    bench->Unit (benchmark::kMillisecond);
}

} // namespace

BENCHMARK (BM_ServiceTick)
    ->Arg (kilobyte)
    ->Arg (64 * mebibyte)
    ->Iterations (200)
    ->UseManualTime()
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ProjectSave)->Apply (hostedStateSizes);
BENCHMARK (BM_ProjectRestore)->Apply (hostedStateSizes);

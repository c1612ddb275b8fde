// A hosted plug-in's state of 1, 16 and 64 MiB handed to the plug-in and taken back as the hosted
// pipeline does it: the gain fixture loaded from its VST3 bundle through JUCE's VST3 host, its
// own state embedding a sample as a heavy sampler's does. "Restore" is the state check that runs
// before JUCE sees the bytes, then JUCE's setStateInformation (its XML document read, the Base64
// text decoded, the plug-in's own restore across the VST3 boundary); "Save" is JUCE's
// getStateInformation (the plug-in's own save, the Base64 text and the XML document written).
// MB/s are of the hosted state as JUCE's VST3 host keeps it (4/3 of the plug-in's own bytes).

#include "FixtureProcessors.h"
#include "formats/HostedPluginFormatNames.h"
#include "hosting/HostedProcessorStateCheck.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <iostream>

namespace
{
using namespace audio_quorvelin;
using Clock = std::chrono::steady_clock;
constexpr std::int64_t mebibyte = 1024 * 1024;

std::unique_ptr<juce::AudioPluginInstance> loadGainFixture()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (
        found, juce::File (ZQ_FIXTURE_VST3_FOLDER).getChildFile ("ZQ Gain Fixture.vst3").getFullPathName());
    if (found.isEmpty())
        return nullptr;
    juce::String error;
    return format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
}

/** The fixture's state as JUCE's VST3 host keeps it, about `bytes` long. */
juce::MemoryBlock hostedStateOfAbout (std::size_t bytes)
{
    constexpr std::size_t framing = 4096; // the document, the fixture's parameters and its sample's record
    const auto sample = bytes / 4 * 3 - framing;
    return fixtures::juceVst3HostStateOf (fixtures::gainFixtureStateWithSample (juce::MemoryBlock (sample, true)));
}

double secondsOf (const std::function<void()>& work)
{
    const auto before = Clock::now();
    work();
    return std::chrono::duration<double> (Clock::now() - before).count();
}

void BM_Restore (benchmark::State& state)
{
    auto plugin = loadGainFixture();
    if (plugin == nullptr)
        return state.SkipWithError ("the gain fixture's bundle could not be loaded");
    const auto hosted = hostedStateOfAbout (static_cast<std::size_t> (state.range (0)));
    const std::string_view bytes (static_cast<const char*> (hosted.getData()), hosted.getSize());
    for (auto _ : state)
        state.SetIterationTime (secondsOf ([&] {
            if (checkHostedProcessorState (vst3FormatName, bytes).passed())
                plugin->setStateInformation (hosted.getData(), static_cast<int> (hosted.getSize()));
            else
                state.SkipWithError ("the state check refused the state");
        }));
    state.SetBytesProcessed (std::int64_t (state.iterations()) * std::int64_t (hosted.getSize()));
}

void BM_Save (benchmark::State& state)
{
    auto plugin = loadGainFixture();
    if (plugin == nullptr)
        return state.SkipWithError ("the gain fixture's bundle could not be loaded");
    const auto hosted = hostedStateOfAbout (static_cast<std::size_t> (state.range (0)));
    plugin->setStateInformation (hosted.getData(), static_cast<int> (hosted.getSize()));
    juce::MemoryBlock saved;
    for (auto _ : state)
    {
        saved.reset();
        state.SetIterationTime (secondsOf ([&] { plugin->getStateInformation (saved); }));
    }
    if (saved.getSize() < hosted.getSize())
        state.SkipWithError ("the fixture did not save the sample it was given");
    state.SetBytesProcessed (std::int64_t (state.iterations()) * std::int64_t (saved.getSize()));
}

void hostedStateSizes (benchmark::internal::Benchmark* bench)
{
    bench->Arg (mebibyte)->Arg (16 * mebibyte)->Arg (64 * mebibyte)->Iterations (5)->UseManualTime();
    bench->Unit (benchmark::kMillisecond);
}

} // namespace

BENCHMARK (BM_Restore)->Apply (hostedStateSizes);
BENCHMARK (BM_Save)->Apply (hostedStateSizes);

int main (int argc, char** argv)
{
    // JUCE's VST3 host asks for its state calls on the message thread.
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

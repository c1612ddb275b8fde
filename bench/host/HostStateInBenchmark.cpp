// The headless host's --state-in across VST3, with hosted states of 1, 16 and 64 MiB (the gain
// fixture's own state embedding a sample, as a sampler's does), the file in the form JUCE's VST3
// host keeps, as the plug-in saved it:
// - "HostChecks": all the host does with the file beside handing it over: reads it no further
//   than its bound, checks it and decodes the plug-in's own bytes in one pass
//   (StateToRestore::fromFile), and has the plug-in's decoder judge those bytes (whyRefused,
//   which reads nothing back of a state the decoder takes).
// - "Restore": the plug-in's setStateInformation across the VST3 boundary: JUCE's VST3 host reads
//   the document and decodes its text, the plug-in's wrapper hands the bytes over, the plug-in
//   decodes and applies them (its hosted plug-in is reopened later, on the message thread).
// Their ratio is the checks' share of a restore. MB/s are of the file. The plug-in is the built
// bundle, loaded once, in a home of its own whose VST3 folder holds nothing.

#include "host/ProjectStateRecipes.h"
#include "host/RestoredState.h"
#include "support/ScopedHome.h"
#include "support/TemporaryFolder.h"

#include "FixtureProcessors.h"
#include "bench/support/AroundTheRun.h"
#include "hosting/HostedPluginIdentity.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <cstdio>
#include <map>

namespace
{
using namespace audio_quorvelin;
constexpr std::int64_t mebibyte = 1024 * 1024;
constexpr std::int64_t framing = 4096; // of a hosted state about its sample: the document, the fixture's parameters

std::unique_ptr<juce::AudioPluginInstance> loadVst3 (const juce::String& bundle, juce::String& error)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle);
    error = "no VST3 plug-in was found in " + bundle;
    return found.isEmpty() ? nullptr : format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
}

/** The plug-in loaded across VST3, and a state file of it for each hosted state's size. */
struct Rig
{
    /** Why the rig could not be made, or nothing. */
    juce::String make()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> fixture;
        format.findAllTypesForFile (
            fixture, juce::File (ZQ_FIXTURE_VST3_FOLDER).getChildFile ("ZQ Gain Fixture.vst3").getFullPathName());
        if (fixture.isEmpty())
            return "the gain fixture's bundle could not be described";
        juce::String error;
        plugin = loadVst3 (juce::File (ZQ_PLUGIN_VST3).getFullPathName(), error);
        if (plugin == nullptr)
            return "the plug-in could not be loaded: " + error;
        for (const auto mebibytes : { 1, 16, 64 })
        {
            auto project = host::makeRoutedProjectState (
                "bench-device", "Bench Device", 8, makeHostedPluginIdentity (*fixture[0]));
            project.hosted.processorState = fixtures::juceVst3HostStateOf (fixtures::gainFixtureStateWithSample (
                juce::MemoryBlock (std::size_t (mebibytes * mebibyte / 4 * 3 - framing), true)));
            juce::MemoryBlock own;
            if (! encodePluginProjectState (project, own, error))
                return "the project state could not be encoded: " + error;
            // What the plug-in's VST3 wrapper adds: a 64-bit zero, no private data, its size, the mark.
            own.append (std::string (16, '\0').data(), 16);
            own.append (host::Vst3HostStateForm::privateDataIdentifier.data(),
                host::Vst3HostStateForm::privateDataIdentifier.size());
            const auto inVst3Form = fixtures::juceVst3HostStateOf (own);
            files[mebibytes] = folder.getFile().getChildFile (juce::String (mebibytes) + ".state");
            if (! files[mebibytes].replaceWithData (inVst3Form.getData(), inVst3Form.getSize()))
                return "the state file could not be written";
        }
        return {};
    }

    test::TemporaryFolder folder;
    test::ScopedHome home { folder.getFile().getFullPathName().toStdString() };
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::map<int, juce::File> files;
};

std::unique_ptr<Rig> rig;
const bench::AroundTheRun aroundTheRun (
    [] {
        rig = std::make_unique<Rig>();
        const auto why = rig->make();
        if (why.isNotEmpty())
            std::fprintf (stderr, "zq_host_state_bench: %s\n", why.toRawUTF8());
        return why.isEmpty();
    },
    [] { rig.reset(); });

double secondsOf (const std::function<void()>& work)
{
    const auto before = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - before).count();
}

/** The state file of the benchmark's size, as the host reads it. */
std::optional<host::StateToRestore> stateOf (benchmark::State& state)
{
    juce::String why;
    auto read = host::StateToRestore::fromFile (rig->files[int (state.range (0))], false, why);
    if (! read.has_value())
        state.SkipWithError (why.toRawUTF8());
    return read;
}

void BM_HostChecks (benchmark::State& state)
{
    if (! stateOf (state).has_value())
        return;
    const auto& file = rig->files[int (state.range (0))];
    for (auto _ : state)
        state.SetIterationTime (secondsOf ([&] {
            juce::String why;
            const auto read = host::StateToRestore::fromFile (file, false, why);
            if (! read.has_value() || host::whyRefused (read->pluginBytes(), [] (juce::String&) {
                    return std::optional<juce::MemoryBlock>();
                }).isNotEmpty())
                state.SkipWithError ("the host refused the state");
        }));
    state.SetBytesProcessed (std::int64_t (state.iterations()) * file.getSize());
}

void BM_Restore (benchmark::State& state)
{
    const auto read = stateOf (state);
    if (! read.has_value())
        return;
    const auto bytes = read->handedOver();
    for (auto _ : state)
        state.SetIterationTime (
            secondsOf ([&] { rig->plugin->setStateInformation (bytes.data(), int (bytes.size())); }));
    state.SetBytesProcessed (std::int64_t (state.iterations()) * std::int64_t (bytes.size()));
}

void stateSizes (benchmark::internal::Benchmark* bench)
{
    bench->Arg (1)->Arg (16)->Arg (64)->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);
}
} // namespace

BENCHMARK (BM_HostChecks)->Apply (stateSizes);
BENCHMARK (BM_Restore)->Apply (stateSizes);

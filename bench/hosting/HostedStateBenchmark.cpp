// A hosted plug-in's state of 1, 16 and 64 MiB handed to the plug-in and taken back as the hosted
// pipeline does it: the gain fixture loaded from its VST3 bundle through JUCE's VST3 host, its
// own state embedding a sample as a heavy sampler's does. "Restore" is the state check that runs
// before JUCE sees the bytes, then JUCE's setStateInformation (its XML document read, the Base64
// text decoded, the plug-in's own restore across the VST3 boundary); "Save" is JUCE's
// getStateInformation (the plug-in's own save, the Base64 text and the XML document written);
// "Check" is the state check alone.
// MB/s are of the hosted state as JUCE's VST3 host keeps it (4/3 of the plug-in's own bytes).
// "Restore hostile" hands over, the same way, the states that JUCE's VST3 host does not apply as
// they are written or reads at great cost (each once: its label says whether the check refused
// it, JUCE applied it or JUCE threw); their peak memory is the process's, one case at a time:
//   /usr/bin/time -v zq_hosted_state_bench --benchmark_filter='hostile/<case>'
// JUCE's VST3 host asks for its state calls on the message thread: the shared main's thread.

#include "FixtureProcessors.h"
#include "formats/HostedPluginFormatNames.h"
#include "hosting/HostedProcessorStateCheck.h"
#include "support/HostileHostedStates.h"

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

/** The state check alone: its share of "Restore". */
void BM_Check (benchmark::State& state)
{
    const auto hosted = hostedStateOfAbout (static_cast<std::size_t> (state.range (0)));
    const std::string_view bytes (static_cast<const char*> (hosted.getData()), hosted.getSize());
    for (auto _ : state)
        state.SetIterationTime (secondsOf ([&] {
            if (! checkHostedProcessorState (vst3FormatName, bytes).passed())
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

/** The hostile states, the genuine state of the gain fixture they are taken from, and 64 MiB of
    empty CDATA sections; made once JUCE is running, as the fixture's own state needs it. */
std::vector<test::HostileHostedState> hostileStates (bool namesOnly = false)
{
    std::string genuine = test::inVst3HostForm ("<VST3PluginState><IComponent>0.</IComponent></VST3PluginState>");
    if (! namesOnly)
    {
        const auto block = fixtures::juceVst3HostStateOf (fixtures::gainFixtureStateWithSample ({}));
        genuine.assign (static_cast<const char*> (block.getData()), block.getSize());
    }
    auto states = test::unappliedVst3States (genuine);
    states.push_back ({ "the genuine state", genuine, {} });
    const std::string emptySection = "<![CDATA[]]>";
    const auto sections = namesOnly ? 0 : (std::size_t { 64 } << 20) / emptySection.size() - 4;
    states.push_back ({ "64 MiB of empty CDATA sections",
        test::inVst3HostForm ("<VST3PluginState>" + test::repeatedText (emptySection, sections) + "</VST3PluginState>"),
        {} });
    // The white space JUCE skips, as much as the state's bound holds: a 1 KiB state's Base64 with
    // a run of blanks and a line break after each of its characters.
    std::string spread;
    if (! namesOnly)
    {
        const auto text = juce::MemoryBlock (1024, true).toBase64Encoding().toStdString();
        const auto dot = text.find ('.');
        const std::string run = std::string ((std::size_t { 60 } << 20) / (text.size() - dot), ' ') + "\n";
        spread = " \t" + text.substr (0, dot) + " \n.";
        for (auto i = dot + 1; i < text.size(); ++i)
            spread += text[i] + run;
    }
    states.push_back ({ "a 1 KiB state's Base64 spread through 60 MiB of white space",
        test::inVst3HostForm ("<VST3PluginState><IComponent>" + spread + "</IComponent></VST3PluginState>"), {} });
    return states;
}

void restoreHostile (benchmark::State& state, std::size_t which)
{
    auto plugin = loadGainFixture();
    if (plugin == nullptr)
        return state.SkipWithError ("the gain fixture's bundle could not be loaded");
    const auto bytes = hostileStates()[which].state;
    const char* outcome = "refused by the check";
    for (auto _ : state)
        state.SetIterationTime (secondsOf ([&] {
            if (! checkHostedProcessorState (vst3FormatName, bytes).passed())
                return;
            try
            {
                plugin->setStateInformation (bytes.data(), static_cast<int> (bytes.size()));
                outcome = "handed to JUCE";
            }
            catch (const std::exception&)
            {
                outcome = "JUCE threw";
            }
        }));
    state.SetLabel (outcome);
}

const bool registeredHostileStates = [] {
    const auto states = hostileStates (true);
    for (std::size_t i = 0; i < states.size(); ++i)
        benchmark::RegisterBenchmark ((std::string ("Restore hostile/") + states[i].what).c_str(),
            [i] (benchmark::State& state) { restoreHostile (state, i); })
            ->Iterations (1)
            ->UseManualTime()
            ->Unit (benchmark::kMillisecond);
    return true;
}();

void hostedStateSizes (benchmark::internal::Benchmark* bench)
{
    bench->Arg (mebibyte)->Arg (16 * mebibyte)->Arg (64 * mebibyte)->Iterations (5)->UseManualTime();
    bench->Unit (benchmark::kMillisecond);
}

} // namespace

BENCHMARK (BM_Restore)->Apply (hostedStateSizes);
BENCHMARK (BM_Check)->Apply (hostedStateSizes);
BENCHMARK (BM_Save)->Apply (hostedStateSizes);

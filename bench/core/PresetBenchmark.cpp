// Zyk presets through the processor, as the user saves and lists them: the default device through
// eight Audio Links into the gain fixture (in process), whose saved state embeds a sample as a
// heavy sampler's does, so that the hosted state is the size named.
//
// - BM_PresetSave/<MiB>: "Save As" under a new name each time, a hosted state of 1 to 60 MiB.
//   Wall time; cpu_s is the saving thread's CPU time per save, capture_cpu_s the part of it the
//   hosted plug-in's own state capture takes (measured alone, beside the saves).
// - BM_PresetMenuBesideAFreshLargePreset: the preset list the Presets menu shows, asked for
//   right after another instance (another process: a file cache of its own) changed a preset of
//   48 MiB (36 MiB of hosted state) in the folder this instance has open.
// - BM_SavesIntoAFolderOf1000Presets: 1,000 saves into a folder that holds 1,000 presets of
//   another instance's; first_ms and last_ms are the mean of the first and of the last 50.

#include "bench/support/RoutedGainProcessor.h"
#include "state/ProfileRepository.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <random>

namespace
{
using namespace audio_quorvelin;
using Clock = std::chrono::steady_clock;
using bench::pump;

constexpr std::size_t mebibyte = std::size_t { 1 } << 20;

double threadCpuSeconds()
{
    timespec now {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return double (now.tv_sec) + double (now.tv_nsec) * 1.0e-9;
}

juce::File scratch (const juce::String& name)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
}

/** The fixture's state with a sample of random bytes (as compressed audio is) that brings it to
    about `bytes`. */
juce::MemoryBlock hostedStateOfAbout (std::size_t bytes)
{
    constexpr std::size_t framing = 512; // the fixture's parameters and the sample's record
    juce::MemoryBlock sample (bytes > framing ? bytes - framing : 0);
    std::mt19937 random (7);
    for (std::size_t i = 0; i < sample.getSize(); ++i)
        static_cast<char*> (sample.getData())[i] = static_cast<char> (random());
    return fixtures::gainFixtureStateWithSample (sample);
}

/** One instance of the plug-in over a presets folder of its own, the fixture loaded. */
struct Instance
{
    Instance (const juce::File& presetsFolder, std::size_t hostedStateBytes)
        : processor (
              bench::makeRoutedGainProcessor (controller, device, hostedStateOfAbout (hostedStateBytes), presetsFolder))
    {
        static int instances = 0;
        device.uid << "-" << ++instances;
    }

    ~Instance()
    {
        processor.reset();
        pump (10);
    }

    coreaudio::ScriptedDevice device = coreaudio::defaultInstrumentSourceDevice();
    std::shared_ptr<FeasibilityAcquisitionController> controller = FeasibilityAcquisitionController::createProduction();
    std::unique_ptr<FeasibilityPluginProcessor> processor;
};

void BM_PresetSave (benchmark::State& state)
{
    const auto folder = scratch ("zq-bench-preset-save");
    folder.deleteRecursively();
    Instance instance (folder, std::size_t (state.range (0)) * mebibyte);
    auto& processor = *instance.processor;
    processor.getRoutingPresetEntries(); // the folder is open before the first save
    double cpu = 0.0, captureCpu = 0.0;
    int saves = 0;
    for (auto _ : state)
    {
        const auto cpuBefore = threadCpuSeconds();
        const auto began = Clock::now();
        const auto saved = processor.saveCurrentRoutingPreset ("Sampler " + juce::String (++saves), true);
        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - began).count());
        cpu += threadCpuSeconds() - cpuBefore;
        if (! saved.succeeded)
            state.SkipWithError (saved.message.toRawUTF8());

        HostedPluginConfiguration captured;
        juce::String error;
        const auto captureBefore = threadCpuSeconds();
        if (! processor.getHostedPipeline()->captureHostedProcessorStateForPreset (captured, error))
            state.SkipWithError (error.toRawUTF8());
        captureCpu += threadCpuSeconds() - captureBefore;
    }
    const auto iterations = double (state.iterations());
    state.counters["cpu_s"] = cpu / iterations;
    state.counters["capture_cpu_s"] = captureCpu / iterations;
    state.counters["hosted_MiB"] =
        double (processor.getProjectState().hosted.processorState.getSize()) / double (mebibyte);
    state.counters["file_MB"] =
        double (folder.findChildFiles (juce::File::findFiles, false, "*.zqroutingpreset")[0].getSize()) / 1.0e6;
    folder.deleteRecursively();
}

RoutingPreset presetOfAnotherInstance (const juce::Uuid& uuid, const juce::String& name, std::size_t hostedStateBytes)
{
    return host::makeSamplerPreset (uuid, name, hostedStateBytes, 11);
}

void BM_PresetMenuBesideAFreshLargePreset (benchmark::State& state)
{
    const auto folder = scratch ("zq-bench-preset-menu");
    folder.deleteRecursively();
    // The other instance is another process: its own file cache.
    ProfileFileCache theirFiles;
    ProfileRepository theirs (folder, {}, theirFiles);
    theirs.initialiseAndRecover();
    const juce::Uuid large;
    auto preset = presetOfAnotherInstance (large, "Sampler", 36 * mebibyte);
    if (! theirs.writeProfile (large, preset).committed)
        return state.SkipWithError ("the other instance could not save its preset");

    Instance instance (folder, 1024);
    auto& processor = *instance.processor;
    processor.getRoutingPresetEntries(); // opened, the large preset listed
    pump (50);
    for (auto _ : state)
    {
        state.PauseTiming();
        preset.modifiedTimestampMs += 1;
        preset.hosted.processorState = [&] {
            auto bytes = preset.hosted.processorState.toMemoryBlock();
            static_cast<char*> (bytes.getData())[0] ^= 1;
            return bytes;
        }();
        if (! theirs.writeProfile (large, preset).committed)
            state.SkipWithError ("the other instance could not change its preset");
        state.ResumeTiming();

        const auto began = Clock::now();
        const auto listed = processor.getRoutingPresetEntries();
        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - began).count());
        if (listed.size() != 1u)
            state.SkipWithError ("the menu did not list the preset");
        state.PauseTiming();
        pump (3000); // until the list has caught up, before the next change
        state.ResumeTiming();
    }
    folder.deleteRecursively();
}

void BM_SavesIntoAFolderOf1000Presets (benchmark::State& state)
{
    constexpr int presets = 1000;
    const auto folder = scratch ("zq-bench-preset-folder-1000");
    for (auto _ : state)
    {
        state.PauseTiming();
        folder.deleteRecursively();
        {
            ProfileFileCache theirFiles;
            ProfileRepository theirs (folder, {}, theirFiles);
            theirs.initialiseAndRecover();
            for (int n = 0; n < presets; ++n)
            {
                const juce::Uuid uuid;
                theirs.writeProfile (uuid, presetOfAnotherInstance (uuid, "Theirs " + juce::String (n), 1024));
            }
        }
        Instance instance (folder, 1024);
        auto& processor = *instance.processor;
        processor.getRoutingPresetEntries();
        state.ResumeTiming();

        std::vector<double> seconds;
        for (int n = 0; n < presets; ++n)
        {
            const auto began = Clock::now();
            const auto saved = processor.saveCurrentRoutingPreset ("Ours " + juce::String (n), true);
            seconds.push_back (std::chrono::duration<double> (Clock::now() - began).count());
            if (! saved.succeeded)
                state.SkipWithError (saved.message.toRawUTF8());
        }

        state.PauseTiming();
        constexpr std::size_t sample = 50;
        double first = 0.0, last = 0.0;
        for (std::size_t i = 0; i < sample; ++i)
        {
            first += seconds[i];
            last += seconds[seconds.size() - 1 - i];
        }
        state.counters["first_ms"] = first / sample * 1000.0;
        state.counters["last_ms"] = last / sample * 1000.0;
        state.ResumeTiming();
    }
    folder.deleteRecursively();
}

} // namespace

BENCHMARK (BM_PresetSave)
    ->Arg (1)
    ->Arg (4)
    ->Arg (16)
    ->Arg (32)
    ->Arg (60)
    ->Iterations (3)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PresetMenuBesideAFreshLargePreset)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SavesIntoAFolderOf1000Presets)->Iterations (1)->Unit (benchmark::kSecond);

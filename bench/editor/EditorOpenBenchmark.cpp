// Opening the editor over a presets folder holding 0, 1 and 4 Zyk presets that the plug-in wrote
// itself, each with a hosted state of 64 MiB (the gain fixture, in process through the Audio Unit
// stand-in, embedding a sample as a heavy sampler does): about 89 MB per file. The editor's
// opening is where an instance first opens its presets folder and fills its preset list, on the
// message thread.
//
// Timed: the editor's construction on a fresh instance over the folder (the instance itself is
// made untimed): the time the opening takes on the message thread. Reported beside it:
// - list_filled_ms: from the start of the editor's construction until the instance's preset
//   list holds every preset, the message loop running meanwhile (the presets folder opens on a
//   thread of its own; the editor is told when it is open and shows the list then);
// and, in MB:
// - peak_MB: how far the process's peak resident memory rose above where it stood before the
//   open (the peak is reset first);
// - resident_MB: resident memory the open kept while the editor is open;
// - after_close_MB: what stays resident once the editor and the instance are gone, against
//   where it stood before the instance was made.
// "Second instance" opens the editor of another instance over the same folder while the first
// one, with its editor open, still holds its preset list.

#include "bench/support/AroundTheRun.h"
#include "bench/support/RoutedGainProcessor.h"
#include "core/editor/FeasibilityPluginEditor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace
{
using namespace audio_quorvelin;
using Clock = std::chrono::steady_clock;
using bench::pump;

constexpr int mostPresets = 4;

juce::File scratch (const juce::String& name)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
}

/** A figure from /proc/self/status, in bytes ("VmRSS", "VmHWM"). */
double statusBytes (const std::string& field)
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind (field + ":", 0) == 0)
            return std::stod (line.substr (field.size() + 1)) * 1024.0;
    return 0.0;
}

/** Starts the peak resident figure (VmHWM) again from the present resident memory. */
void resetPeakResident() { std::ofstream ("/proc/self/clear_refs") << "5"; }

constexpr double megabyte = 1.0e6;

/** The fixture's state with a sample that brings the hosted state just under its 64 MiB bound. */
juce::MemoryBlock largestSamplerState()
{
    constexpr std::size_t framing = 4096; // the fixture's parameters and the sample's record
    return fixtures::gainFixtureStateWithSample (
        juce::MemoryBlock (HostedPluginConfiguration::maximumProcessorStateSize - framing, true));
}

/** The presets the plug-in saves once for the whole run, each with the largest hosted state. */
struct WrittenPresets
{
    WrittenPresets()
    {
        folder.deleteRecursively();
        auto writer = bench::makeRoutedGainProcessor (controller, device, largestSamplerState(), folder);
        hostedStateBytes = writer->getProjectState().hosted.processorState.getSize();
        for (int n = 1; n <= mostPresets; ++n)
            if (! writer->saveCurrentRoutingPreset ("Sampler " + juce::String (n), true).succeeded)
                return;
        writer.reset();
        pump (20);
        files = folder.findChildFiles (juce::File::findFiles, false, "*.zqroutingpreset");
        files.sort();
    }

    ~WrittenPresets() { folder.deleteRecursively(); }

    /** A folder of its own holding the first `count` of them, byte for byte, whose files were
        last changed some seconds ago, as presets saved in an earlier session were. */
    juce::File folderWith (int count) const
    {
        const auto copy = scratch ("zq-bench-editor-open-" + juce::String (count));
        copy.deleteRecursively();
        copy.createDirectory();
        for (int n = 0; n < count; ++n)
            files[n].copyFileTo (copy.getChildFile (files[n].getFileName()));
        std::this_thread::sleep_for (std::chrono::seconds (3));
        return copy;
    }

    bool complete() const { return files.size() == mostPresets; }

    coreaudio::ScriptedDevice device = coreaudio::defaultInstrumentSourceDevice();
    std::shared_ptr<FeasibilityAcquisitionController> controller = FeasibilityAcquisitionController::createProduction();
    juce::File folder = scratch ("zq-bench-editor-open-written");
    juce::Array<juce::File> files;
    std::size_t hostedStateBytes = 0;
};

std::unique_ptr<const WrittenPresets> written;

/** One plug-in instance over a presets folder, before its editor was ever opened. */
struct Instance
{
    explicit Instance (const juce::File& presetsFolder)
    {
        PluginScanner::Settings settings;
        processor = std::make_unique<FeasibilityPluginProcessor> (controller, nullptr, nullptr, nullptr,
            std::make_shared<PluginScanner> (settings,
                makeProductionPluginScanDriver (
                    {}, settings.candidateTimeout, settings.scanWorkerMemoryLimitBytes, {})),
            presetsFolder);
    }

    ~Instance()
    {
        editor.reset();
        processor.reset();
        pump (10);
    }

    /** Opens the editor; the seconds it took. */
    double openEditor()
    {
        openBegan = Clock::now();
        editor = std::make_unique<FeasibilityPluginEditor> (*processor, &preferences);
        return std::chrono::duration<double> (Clock::now() - openBegan).count();
    }

    /** Runs the message loop until the preset list holds `count` presets (or 60 s have passed);
        the seconds since the editor's opening began. Never waits for the folder's opening on
        the message thread. */
    double secondsUntilListed (std::size_t count)
    {
        const auto giveUp = Clock::now() + std::chrono::seconds (60);
        while (listedPresetsIfOpen() != std::optional<std::size_t> (count) && Clock::now() < giveUp)
            pump (1);
        return std::chrono::duration<double> (Clock::now() - openBegan).count();
    }

    /** How many presets the list holds; nothing while the folder is still opening. */
    std::optional<std::size_t> listedPresetsIfOpen() const
    {
        if (const auto entries = processor->getRoutingPresetEntriesIfOpen())
            return entries->size();
        return std::nullopt;
    }

    std::size_t listedPresets() const { return processor->getRoutingPresetEntries().size(); }

    Clock::time_point openBegan;

    std::shared_ptr<FeasibilityAcquisitionController> controller = FeasibilityAcquisitionController::createProduction();
    UserInterfacePreferences preferences { std::filesystem::path() };
    std::unique_ptr<FeasibilityPluginProcessor> processor;
    std::unique_ptr<FeasibilityPluginEditor> editor;
};

/** The editor's opening over a folder of `range(0)` presets; with `secondInstance`, another
    instance with its editor open over the same folder holds its own list meanwhile. */
void measureOpen (benchmark::State& state, bool secondInstance)
{
    if (written == nullptr || ! written->complete())
        return state.SkipWithError ("the plug-in could not write the presets");
    const auto count = static_cast<int> (state.range (0));
    const auto folder = written->folderWith (count);
    double peak = 0.0, resident = 0.0, afterClose = 0.0, listed = 0.0;
    for (auto _ : state)
    {
        std::unique_ptr<Instance> first;
        if (secondInstance)
        {
            first = std::make_unique<Instance> (folder);
            first->openEditor();
            first->secondsUntilListed (static_cast<std::size_t> (count));
        }
        const auto beforeInstance = statusBytes ("VmRSS");
        {
            Instance opening (folder);
            pump (10);
            resetPeakResident();
            const auto before = statusBytes ("VmRSS");
            state.SetIterationTime (opening.openEditor());
            listed += opening.secondsUntilListed (static_cast<std::size_t> (count));
            peak += statusBytes ("VmHWM") - before;
            resident += statusBytes ("VmRSS") - before;
            if (opening.listedPresets() != static_cast<std::size_t> (count))
                state.SkipWithError ("the editor did not list every preset");
        }
        afterClose += statusBytes ("VmRSS") - beforeInstance;
    }
    const auto iterations = static_cast<double> (state.iterations());
    state.counters["list_filled_ms"] = listed / iterations * 1000.0;
    state.counters["peak_MB"] = peak / iterations / megabyte;
    state.counters["resident_MB"] = resident / iterations / megabyte;
    state.counters["after_close_MB"] = afterClose / iterations / megabyte;
    state.counters["file_MB"] = count > 0 ? static_cast<double> (written->files[0].getSize()) / megabyte : 0.0;
    state.counters["hosted_state_MiB"] = static_cast<double> (written->hostedStateBytes) / double (1 << 20);
    folder.deleteRecursively();
}

void BM_EditorOpen (benchmark::State& state) { measureOpen (state, false); }
void BM_EditorOpen_SecondInstance (benchmark::State& state) { measureOpen (state, true); }

void presetCounts (benchmark::internal::Benchmark* bench)
{
    bench->Arg (0)->Arg (1)->Arg (mostPresets)->Iterations (2)->UseManualTime()->Unit (benchmark::kMillisecond);
}

const bench::AroundTheRun aroundTheRun { written };
} // namespace

BENCHMARK (BM_EditorOpen)->Apply (presetCounts);
BENCHMARK (BM_EditorOpen_SecondInstance)->Apply (presetCounts);

// A scan of 40 VST3 bundles (hard-linked copies of the well-behaved fixtures, so that each
// is a bundle of its own) through the real scan worker, cold and then warm from the cache.
// Counters: workerLaunches (counted by a wrapper script around the worker), published.
#include "hosting/PluginScanner.h"
#include "scanning/FolderScanDriver.h"
#include "support/TemporaryFolder.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
using namespace audio_quorvelin;

constexpr int bundleCount = 40;
const char* const fixtures[] = { "ZQ Gain Fixture", "ZQ MIDI Fixture", "ZQ Picky Layout Fixture",
    "ZQ Layout On Restore Fixture", "ZQ No Editor Fixture", "ZQ No Input Fixture", "ZQ Throwing Fixture" };

struct BenchFolder
{
    test::TemporaryFolder temporary { "zq-scan-bench-" };
    juce::File root = temporary.getFile();
    juce::File bundles = root.getChildFile ("vst3");
    juce::File counter = root.getChildFile ("launches.txt");
    juce::File worker = root.getChildFile ("counting worker");

    BenchFolder()
    {
        for (int i = 0; i < bundleCount; ++i)
        {
            const juce::String fixture = fixtures[i % std::size (fixtures)];
            const auto name = "Bench " + juce::String (i).paddedLeft ('0', 2);
            const auto binary = bundles.getChildFile (name + ".vst3/Contents/x86_64-linux/" + name + ".so");
            binary.getParentDirectory().createDirectory();
            const auto source = juce::File (ZQ_FIXTURE_VST3_FOLDER)
                                    .getChildFile (fixture + ".vst3/Contents/x86_64-linux/" + fixture + ".so");
            if (::link (source.getFullPathName().toRawUTF8(), binary.getFullPathName().toRawUTF8()) != 0)
                source.copyFileTo (binary);
        }
        worker.replaceWithText ("#!/bin/sh\necho launch >> '" + counter.getFullPathName() + "'\nexec '" +
                juce::String (ZQ_SCAN_WORKER) + "' \"$@\"\n",
            false, false, "\n");
        ::chmod (worker.getFullPathName().toRawUTF8(), 0755);
    }

    std::unique_ptr<PluginScanner> scanner() const
    {
        PluginScanner::Settings settings;
        settings.scanWorkerExecutable = worker;
        settings.cacheFile = root.getChildFile ("Zyk Quorvelin/hosted-plugin-inventory.xml");
        settings.deadMansPedalFile = root.getChildFile ("Zyk Quorvelin/hosted-plugin-scan-dead-mans-pedal.txt");
        return std::make_unique<PluginScanner> (settings,
            test::makeFolderScanDriver (
                bundles, worker, settings.candidateTimeout, settings.scanWorkerMemoryLimitBytes));
    }

    int launches() const
    {
        juce::StringArray lines;
        counter.readLines (lines);
        lines.removeEmptyStrings();
        return lines.size();
    }
};

void scanToCompletion (PluginScanner& scanner, PluginScanMode mode)
{
    scanner.startScan (mode);
    while (scanner.isScanRunning() || scanner.getSnapshot().status.scanStatus == HostedPluginScanStatus::scanning)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
}

void scan (benchmark::State& state, bool warm)
{
    BenchFolder folder;
    if (warm)
    {
        auto first = folder.scanner();
        scanToCompletion (*first, PluginScanMode::allFormatsFull);
    }
    const auto before = folder.launches();
    int published = 0;
    double runMs = 0.0;
    for (auto _ : state)
    {
        auto scanner = folder.scanner(); // a new host process: the cache is read again
        scanToCompletion (*scanner, warm ? PluginScanMode::allFormats : PluginScanMode::allFormatsFull);
        const auto snapshot = scanner->getSnapshot();
        published = snapshot.status.publishedPluginCount;
        runMs += static_cast<double> (snapshot.totalMilliseconds);
    }
    state.counters["workerLaunches"] = folder.launches() - before;
    state.counters["published"] = published;
    // The scan thread's own time, from the start of the run to its completion; the rest of
    // Time is reading the cache, applying the result and writing the cache (flushed to disk).
    state.counters["runMs"] = runMs / static_cast<double> (state.iterations());
}

void coldScan (benchmark::State& state) { scan (state, false); }
void warmScan (benchmark::State& state) { scan (state, true); }
} // namespace

BENCHMARK (coldScan)->Iterations (1)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (warmScan)->Iterations (5)->UseRealTime()->Unit (benchmark::kMillisecond);

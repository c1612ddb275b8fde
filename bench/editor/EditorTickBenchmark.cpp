// The editor's 10 Hz refresh while audio runs: the default 8-channel device through eight Audio
// Links into the gain fixture (in process), so every meter moves and every text is live. The
// ticks come at their real pace (100 ms apart, the processor's own timer running between them);
// only the refresh itself is timed. Reported: ns per tick, with the median, the 99th percentile
// and the worst tick of the run in milliseconds. The aim is a 99th percentile under 2 ms.

#include "bench/support/AroundTheRun.h"
#include "bench/support/RoutedGainProcessor.h"
#include "core/editor/FeasibilityPluginEditor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace
{
using namespace audio_quorvelin;
using Clock = std::chrono::steady_clock;
constexpr double rate = 48000.0;
constexpr int block = 256;

using bench::pump;

/** A running processor with its host audio thread, and its editor. */
struct Rig : bench::RoutedGainRig
{
    Rig()
        : RoutedGainRig (rate, block)
    {
        audio = std::thread ([this] { runHost(); });
        for (int i = 0; i < 800 && ! processor->getHostedPipeline()->isPrepared(); ++i)
            pump (5);
        editor = std::make_unique<FeasibilityPluginEditor> (*processor, &preferences);
        editor->stopTimer(); // the benchmark calls the refresh itself
    }

    ~Rig()
    {
        editor.reset();
        stopping = true;
        audio.join();
        processor.reset();
    }

    void runHost()
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        auto next = Clock::now();
        while (! stopping)
        {
            processor->processBlock (buffer, midi);
            std::this_thread::sleep_until (next += std::chrono::microseconds ((int) (1.0e6 * block / rate)));
        }
    }

    UserInterfacePreferences preferences { std::filesystem::path() };
    std::unique_ptr<FeasibilityPluginEditor> editor;
    std::atomic<bool> stopping { false };
    std::thread audio;
};

std::unique_ptr<Rig> rig;

void BM_Editor_Tick (benchmark::State& state)
{
    std::vector<double> ticks;
    for (auto _ : state)
    {
        pump (100);
        const auto before = Clock::now();
        rig->editor->timerCallback();
        const double inside = std::chrono::duration<double> (Clock::now() - before).count();
        state.SetIterationTime (inside);
        ticks.push_back (inside);
    }
    std::sort (ticks.begin(), ticks.end());
    const auto at = [&] (double q) { return ticks[std::min (ticks.size() - 1, (size_t) (q * (double) ticks.size()))]; };
    state.counters["p50_ms"] = at (0.50) * 1.0e3;
    state.counters["p99_ms"] = at (0.99) * 1.0e3;
    state.counters["max_ms"] = ticks.back() * 1.0e3;
    state.counters["input_active"] =
        rig->processor->getAcquisitionSnapshot().phase == FeasibilityAcquisitionPhase::active ? 1 : 0;
}

const bench::AroundTheRun aroundTheRun { rig };
} // namespace

BENCHMARK (BM_Editor_Tick)->Iterations (300)->UseManualTime()->Unit (benchmark::kMicrosecond);

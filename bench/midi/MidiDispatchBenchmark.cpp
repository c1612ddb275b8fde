// Dispatch lateness of the MIDI output router: how late events reach the output after their due
// time, with 1 and 8 routers (plug-in instances) sharing the process's virtual source, each fed
// 1000 events per second by one paced host audio thread at 48 kHz / 128 frames.
//
//   zq_midi_bench      p50_ms, p99_ms, max_ms: lateness as the routers measure it (all routers)
//
// Aim: p99 under 1 ms on an idle machine.
//
// The routers' configuration and shutdown belong to the message thread: the shared main's thread.
#include "midi/MidiOutputRouter.h"
#include "tests/midi/RecordingMidiBackend.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <thread>

using namespace audio_quorvelin;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSamples = 128;
constexpr int seconds = 5;

void BM_DispatchLateness (benchmark::State& state)
{
    const auto routerCount = (int) state.range (0);
    for (auto _ : state)
    {
        auto system = std::make_shared<test::RecordingMidiSystem>();
        std::vector<std::unique_ptr<MidiOutputRouter>> routers;
        for (int i = 0; i < routerCount; ++i)
        {
            auto router = std::make_unique<MidiOutputRouter> (test::makeRecordingProcessBackend (system));
            MidiOutputConfiguration configuration;
            configuration.virtualOutputName = "Zyk Quorvelin MIDI";
            router->replaceConfiguration (configuration);
            router->initialise();
            router->prepareHostedMidiOutput (1, 1, sampleRate);
            routers.push_back (std::move (router));
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (50)); // the preparation's recoveries

        // 8 events every 3 blocks of 128 frames: 1000 events per second.
        std::array<juce::MidiBuffer, 3> buffers;
        int note = 0;
        for (int block = 0; block < 3; ++block)
            for (int e = 0; e < (block == 2 ? 2 : 3); ++e, ++note)
            {
                const juce::uint8 bytes[] = { (juce::uint8) (note % 2 == 0 ? 0x90 : 0x80), 60, 100 };
                buffers[(size_t) block].addEvent (bytes, 3, e * 40);
            }

        const auto blocks = (int) (seconds * sampleRate / blockSamples);
        std::thread audio ([&] {
            AudioInputBlockContext context;
            context.streamToken = 1;
            context.sampleRate = sampleRate;
            const auto period = std::chrono::duration<double> (blockSamples / sampleRate);
            const auto start = std::chrono::steady_clock::now();
            for (int block = 0; block < blocks; ++block)
            {
                context.firstSamplePosition = (std::int64_t) block * blockSamples;
                for (auto& router : routers)
                    router->enqueuePostProcessMidi (buffers[(size_t) block % 3], context, 1, blockSamples);
                std::this_thread::sleep_until (
                    start + std::chrono::duration_cast<std::chrono::nanoseconds> (period * (block + 1)));
            }
        });
        audio.join();
        std::this_thread::sleep_for (std::chrono::milliseconds (100));

        double p50 = 0, p99 = 0, max = 0;
        std::uint64_t dispatched = 0;
        for (auto& router : routers)
        {
            const auto d = router->getStatus().diagnostics;
            p50 = std::max (p50, d.firstMeasurementP50Ms);
            p99 = std::max (p99, d.firstMeasurementP99Ms);
            max = std::max (max, d.maxLatenessMs); // unclamped, unlike the histogram's 10 ms top
            dispatched += d.eventsDispatched;
            router->shutdown();
        }
        state.counters["p50_ms"] = p50; // the worst router's
        state.counters["p99_ms"] = p99;
        state.counters["max_ms"] = max;
        state.counters["events"] = (double) dispatched;
    }
}
BENCHMARK (BM_DispatchLateness)->Arg (1)->Arg (8)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace

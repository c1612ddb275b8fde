#include "input/PlayedLatencies.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace audio_quorvelin
{
namespace
{

// The audio thread plays 1, 2, 3, ... as fast as it can while the message thread takes them,
// pausing now and then for a while so that it falls behind by any amount. What is taken is in
// the order played, each once; a latency is missing only where the writer had already played
// `capacity` later ones when the reader passed it; and the last one played is taken at the end.
TEST (PlayedLatenciesConcurrency, TheReaderTakesThemInOrderAndLosesOnlyWhatWasWrittenOver)
{
    constexpr int count = 2000000;
    constexpr int none = 0; // what the bridge "reports now": not a latency played
    PlayedLatencies latencies;
    std::atomic<int> started { 0 }; // the latency the writer is playing or has played last
    std::atomic<bool> done { false };

    std::thread audio ([&] {
        test::RealtimeGuard::Scope scope ("PlayedLatencies::played");
        for (int latency = 1; latency <= count; ++latency)
        {
            started.store (latency);
            latencies.played (latency);
        }
        done.store (true);
    });

    std::vector<int> taken;
    taken.reserve (count);
    int outOfOrder = 0, lostTooSoon = 0;
    double seconds = 0.0;
    std::uint32_t pause = 1;
    std::atomic<std::uint32_t> busy { 0 }; // what the pauses spin on
    const auto take = [&] {
        seconds += 1.0; // each report stood its tick: every call takes the next one
        const auto latency = latencies.toReport (seconds, none);
        if (latency == none)
            return false;
        const auto previous = taken.empty() ? 0 : taken.back();
        outOfOrder += latency <= previous ? 1 : 0;
        // Missing ones: the newest of them was written over, `capacity` changes on.
        if (latency > previous + 1 && started.load() < latency - 1 + PlayedLatencies::capacity)
            ++lostTooSoon;
        taken.push_back (latency);
        return true;
    };
    for (;;)
    {
        const bool finished = done.load();
        while (take())
        {
            // A pseudo-random pause after half the reads: the reader falls behind by 0 to hundreds.
            pause = pause * 1664525u + 1013904223u;
            const auto spins = (pause >> 24) < 128 ? (pause >> 16) % 256 : 0;
            for (std::uint32_t spin = 0; spin < spins; ++spin)
                busy.fetch_add (1, std::memory_order_relaxed);
        }
        if (finished)
            break;
    }
    audio.join();

    EXPECT_EQ (outOfOrder, 0);
    EXPECT_EQ (lostTooSoon, 0);
    ASSERT_FALSE (taken.empty());
    EXPECT_EQ (taken.back(), count);
    // The reader fell behind by more than it holds at least once: else this tested less.
    EXPECT_LT (taken.size(), std::size_t (count));
}

} // namespace
} // namespace audio_quorvelin

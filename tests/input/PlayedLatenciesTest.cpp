#include "input/PlayedLatencies.h"

#include <gtest/gtest.h>

#include <vector>

namespace audio_quorvelin
{
namespace
{

constexpr double tick = PlayedLatencies::reportSeconds;

/** What the audio thread plays before a report, and what is then reported at `seconds`. */
struct Report
{
    std::vector<int> played;
    double seconds;
    int current; // the bridge's reported latency then
    int reported;
    bool forget = false; // a stream starts before the report
};

// Each latency the audio played at is reported in turn, the oldest first, each for a tick at
// least (reports that come back to back keep the last one), then the bridge's current one; one
// that falls more than the capacity behind reports the oldest it still holds; what was played
// before a stream started is not reported.
TEST (PlayedLatencies, EachLatencyPlayedIsReportedInTurnForATickAtLeast)
{
    struct Case
    {
        const char* what;
        std::vector<Report> reports;
    };
    std::vector<int> many;
    for (int latency = 1; latency <= PlayedLatencies::capacity + 3; ++latency)
        many.push_back (latency);

    const Case cases[] = {
        { "nothing played: the current latency", { { {}, 0.0, 325, 325 }, { {}, tick, 363, 363 } } },
        { "one rise a tick", { { { 503 }, 0.0, 503, 503 }, { { 709 }, tick, 709, 709 } } },
        { "two rises before a tick: the first, then the second",
            { { { 503, 709 }, 0.0, 709, 503 }, { {}, tick, 709, 709 } } },
        // A held message thread let go: its piled-up ticks run at once.
        { "ticks back to back keep the first rise for a tick",
            { { { 503, 709 }, 1.0, 709, 503 }, { {}, 1.001, 709, 503 }, { {}, 1.002, 709, 503 },
                { {}, 1.0 + tick, 709, 709 } } },
        { "a rise the audio has not played at yet waits its turn",
            { { { 503 }, 0.0, 709, 503 }, { {}, 0.001, 709, 503 }, { {}, tick, 709, 709 } } },
        { "more than it holds: the oldest it holds", { { many, 0.0, many.back(), 4 } } },
        { "forgotten as a stream starts, and reported at once",
            { { { 503, 709 }, 0.0, 709, 503 }, { { 600 }, 0.001, 261, 261, true }, { {}, tick, 261, 261 } } },
    };
    for (const auto& c : cases)
    {
        PlayedLatencies latencies;
        for (const auto& report : c.reports)
        {
            for (const auto latency : report.played)
                latencies.played (latency);
            if (report.forget)
                latencies.forget();
            EXPECT_EQ (latencies.toReport (report.seconds, report.current), report.reported)
                << c.what << ", at " << report.seconds << " s";
        }
    }
}

// A reader exactly `capacity` behind takes every one of them in turn; one more behind loses
// the oldest alone; and what was taken before does not come again.
TEST (PlayedLatencies, AReaderFallenBehindTakesTheLastItHoldsInOrder)
{
    constexpr int capacity = PlayedLatencies::capacity;
    const auto upTo = [] (int first, int last) {
        std::vector<int> latencies;
        for (int latency = first; latency <= last; ++latency)
            latencies.push_back (latency);
        return latencies;
    };
    struct Case
    {
        const char* what;
        int takenBefore; // of 1, 2, 3, ... before the rest is played
        int played;
        std::vector<int> taken; // then, one a tick
    };
    const Case cases[] = {
        { "exactly as many as it holds", 0, capacity, upTo (1, capacity) },
        { "one more", 0, capacity + 1, upTo (2, capacity + 1) },
        { "as many behind after three taken", 3, 3 + capacity, upTo (4, 3 + capacity) },
        { "one more after three taken", 3, 4 + capacity, upTo (5, 4 + capacity) },
    };
    for (const auto& c : cases)
    {
        PlayedLatencies latencies;
        double seconds = 0.0;
        std::vector<int> taken;
        for (int latency = 1; latency <= c.played; ++latency)
        {
            latencies.played (latency);
            if (latency <= c.takenBefore)
            {
                EXPECT_EQ (latencies.toReport (seconds, 0), latency) << c.what;
                seconds += 1.0;
            }
        }
        for (int report = 0; report < 2 * capacity; ++report, seconds += 1.0)
            if (const auto latency = latencies.toReport (seconds, 0); latency != 0)
                taken.push_back (latency);
        EXPECT_EQ (taken, c.taken) << c.what;
    }
}

} // namespace
} // namespace audio_quorvelin

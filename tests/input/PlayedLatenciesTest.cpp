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

} // namespace
} // namespace audio_quorvelin

#include "input/DeviceDriftFit.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{

constexpr std::uint64_t quarterSecond = DeviceDriftFit::pointSpacingNanoseconds;

/** Feeds points a quarter second apart, `framesPerPoint` apart in position, from
    (`position`, `time`); returns on which point an estimate was first ready (1-based), 0 if none. */
struct DriftFeed
{
    DeviceDriftFit fit;
    std::int64_t position = 1000;
    std::uint64_t time = 5000000000;

    int feed (int points, std::int64_t framesPerPoint, double deviceRate = 48000.0)
    {
        int readyAt = 0;
        for (int i = 1; i <= points; ++i)
        {
            if (fit.add (position, time, deviceRate) && readyAt == 0)
                readyAt = i;
            position += framesPerPoint;
            time += quarterSecond;
        }
        return readyAt;
    }
};

struct DriftCase
{
    const char* what;
    std::int64_t framesPerPoint; // a quarter second of a 48 kHz clock is 12000 frames
    double deviceRate;
    double ppm;
};

const DriftCase driftCases[] = {
    { "on time", 12000, 48000.0, 0.0 },
    { "250 ppm fast: 48012 Hz", 12003, 48000.0, 250.0 },
    { "500 ppm slow: 47976 Hz", 11994, 48000.0, -500.0 },
    { "1 % fast is clamped", 12120, 48000.0, 5000.0 },
    { "1 % slow is clamped", 11880, 48000.0, -5000.0 },
    { "no device rate gives no estimate", 12003, 0.0, 0.0 },
};

TEST (DeviceDriftFit, TwoSecondsOfPointsGiveTheClocksDeviationInPpm)
{
    for (const auto& c : driftCases)
    {
        DriftFeed feed;
        // Points at 0, 0.25 ... 2.0 s: the ninth spans the two seconds an estimate needs.
        EXPECT_EQ (feed.feed (9, c.framesPerPoint, c.deviceRate), 9) << c.what;
        EXPECT_NEAR (feed.fit.drift, c.ppm, 1.0e-6) << c.what;
    }
}

TEST (DeviceDriftFit, PointsTooCloseAreSkippedAndABackwardStepStartsAgain)
{
    DriftFeed feed;
    ASSERT_EQ (feed.feed (8, 12003), 0) << "1.75 s is not enough";
    // 0.1 s after the last point: skipped, so it neither completes the span nor skews the fit.
    EXPECT_FALSE (feed.fit.add (feed.position - 12003 + 4800, feed.time - quarterSecond + 100000000, 48000.0));
    EXPECT_EQ (feed.feed (1, 12003), 1);
    EXPECT_NEAR (feed.fit.drift, 250.0, 1.0e-6);

    // Time that went back is another run of the clock: two more seconds before an estimate.
    feed.time -= 10 * quarterSecond;
    EXPECT_EQ (feed.feed (9, 11994), 9);
    EXPECT_NEAR (feed.fit.drift, -500.0, 1.0e-6);

    feed.position -= 100000;
    EXPECT_EQ (feed.feed (9, 12000), 9) << "a position that went back starts again too";
    EXPECT_NEAR (feed.fit.drift, 0.0, 1.0e-6);
}

TEST (DeviceDriftFit, TheFitForgetsPointsOlderThanItsWindow)
{
    DriftFeed feed;
    feed.feed (DeviceDriftFit::pointCount, 12000);
    ASSERT_NEAR (feed.fit.drift, 0.0, 1.0e-6);

    // Half a window later the old points still pull the estimate; a full window later they are gone.
    feed.feed (DeviceDriftFit::pointCount / 2, 12003);
    EXPECT_GT (feed.fit.drift, 10.0);
    EXPECT_LT (feed.fit.drift, 240.0);
    feed.feed (DeviceDriftFit::pointCount / 2, 12003);
    EXPECT_NEAR (feed.fit.drift, 250.0, 1.0e-6);
}

} // namespace
} // namespace audio_quorvelin

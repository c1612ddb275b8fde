#include "input/DeviceLag.h"
#include "input/LatenessLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace audio_quorvelin
{
namespace
{
constexpr double deviceRate = 48000.0;
constexpr double blockSeconds = 512.0 / 48000.0; // a host block looks at the device this often
constexpr double sliceSeconds = 0.25 / 8.0;

/** A device standing `startMs` behind its clock that falls behind by `ratePpm` more (catches up
    where below 0), its thread woken up to `scatterMs` late at each look (a fixed draw). */
struct Device
{
    double startMs, ratePpm, scatterMs;
    std::mt19937 random { 11 };

    double latenessAt (double seconds)
    {
        std::uniform_real_distribution<double> scatter (0.0, scatterMs * 1.0e-3);
        return startMs * 1.0e-3 + ratePpm * 1.0e-6 * seconds + scatter (random);
    }
};

// The least lateness of each slice says where the device's delivery stands, whatever its thread's
// scatter: the line through them gives its rate within a few of its standard errors, and puts it
// where it stands.
TEST (LatenessLine, GivesTheRateAtWhichADeviceFallsBehindWithinItsError)
{
    struct Case
    {
        double ratePpm, scatterMs, seconds;
        double largestErrorPpm; // the rate's standard error is known to within this at the end
    };
    for (const auto& c : { Case { 0.0, 0.0, 0.5, 1.0 }, Case { 312.0, 0.0, 0.5, 1.0 }, Case { -1000.0, 0.1, 2.0, 20.0 },
             Case { 312.0, 0.2, 2.0, 40.0 }, Case { 500.0, 0.05, 1.0, 30.0 } })
    {
        Device device { 100.0, c.ratePpm, c.scatterMs };
        LatenessLine line;
        double t = 0.0;
        for (; t < c.seconds; t += blockSeconds)
            line.add (t, device.latenessAt (t), sliceSeconds);
        ASSERT_TRUE (line.hasLine()) << c.ratePpm;
        const auto error = line.rateError() * 1.0e6;
        EXPECT_LE (error, c.largestErrorPpm) << c.ratePpm << " ppm, " << c.scatterMs << " ms scatter";
        EXPECT_NEAR (line.rate() * 1.0e6, c.ratePpm, std::max (3.0 * error, 0.01)) << c.ratePpm;
        // Where it stands: its least lateness, above the line of the truth by the least scatter.
        const auto truth = 0.1 + c.ratePpm * 1.0e-6 * t;
        EXPECT_NEAR (line.at (t), truth, 0.5 * c.scatterMs * 1.0e-3 + 1.0e-6) << c.ratePpm;
    }
}

TEST (LatenessLine, NoLineFromTooFewSlices)
{
    LatenessLine line;
    for (double t = 0.0; t < 3.0 * sliceSeconds; t += blockSeconds)
        line.add (t, 0.1, sliceSeconds);
    EXPECT_FALSE (line.hasLine());
}

/** Follows `device` for `seconds` from a lag set where it stood, as a block every `blockSeconds`
    that plays; the device's clock `offsetPpm` off the host's. */
struct Followed
{
    double lagMinusLatenessMs = 0.0; // at the end, against the device's least lateness there
    double rateAtEndPpm = 0.0; // how fast the lag moved in the last block
    double reportedOffMs = 0.0; // the largest |lag - reported| over the run
    int reports = 0; // how often the reported lag moved
    bool ended = false; // the lag came down to none
};

Followed follow (Device device, double offsetPpm, double seconds)
{
    DeviceLag lag;
    LatenessLine wait;
    for (double t = -0.5; t < 0.0; t += blockSeconds)
        wait.add (t, device.latenessAt (t), sliceSeconds);
    lag.followOn (wait);
    lag.set (device.startMs * 1.0e-3 * deviceRate);
    Followed f;
    auto reported = lag.reportedFrames();
    for (double t = 0.0; t < seconds; t += blockSeconds)
    {
        lag.follow (t, device.latenessAt (t), blockSeconds, deviceRate, offsetPpm * 1.0e-6, sliceSeconds);
        f.reportedOffMs = std::max (f.reportedOffMs, std::abs (lag.frames() - lag.reportedFrames()) / 48.0);
        if (lag.reportedFrames() != reported)
        {
            ++f.reports;
            reported = lag.reportedFrames();
        }
        f.rateAtEndPpm = lag.rate() / deviceRate * 1.0e6;
    }
    const auto least = device.startMs + device.ratePpm * 1.0e-3 * seconds;
    f.lagMinusLatenessMs = lag.frames() / 48.0 - least;
    f.ended = lag.frames() == 0.0 && lag.reportedFrames() == 0.0;
    return f;
}

// A lag follows its device's lateness at the lateness's own rate, up as well as down, so the ring
// keeps what the cushion holds beyond it; the reported lag moves by a quarter of a millisecond at a
// time, never further from the lag. A lateness that moves faster than the step may go, with the
// device's offset, is followed as fast as that allows, and no faster.
TEST (DeviceLag, FollowsTheDevicesLatenessAtItsRateWithinTheResamplersReach)
{
    struct Case
    {
        const char* what;
        double ratePpm, scatterMs, offsetPpm;
        double lagRatePpm; // how fast the lag moves at the end
    };
    const Case cases[] = {
        { "12.5 ppm slower than real time", 12.5, 0.05, 0.0, 12.5 },
        { "312 ppm slower", 312.0, 0.1, 0.0, 312.0 },
        { "catching up at 300 ppm", -300.0, 0.1, 0.0, -300.0 },
        { "312 ppm slower, its clock 100 ppm slow: the step may go no further", 312.0, 0.0, -100.0, 275.0 },
        { "1,000 ppm slower: as fast as the step may go", 1000.0, 0.0, 0.0, 375.0 },
        { "1,000 ppm slower, its clock 200 ppm fast", 1000.0, 0.0, 200.0, 575.0 },
    };
    for (const auto& c : cases)
    {
        const auto f = follow ({ 100.0, c.ratePpm, c.scatterMs }, c.offsetPpm, 30.0);
        EXPECT_NEAR (f.rateAtEndPpm, c.lagRatePpm, 2.0 + 2.0 * std::abs (c.lagRatePpm) * 0.01) << c.what;
        if (c.lagRatePpm == c.ratePpm)
        {
            EXPECT_NEAR (f.lagMinusLatenessMs, 0.0, 0.05) << c.what;
        }
        else
        {
            EXPECT_LT (f.lagMinusLatenessMs, -1.0) << c.what << ": the lag falls behind";
        }
        EXPECT_LE (f.reportedOffMs, DeviceLag::reportSeconds * 1.0e3 + 1.0e-9) << c.what;
        // A report every quarter millisecond of movement, not every block.
        EXPECT_LE (f.reports, int (std::abs (c.lagRatePpm) * 1.0e-6 * 30.0 / DeviceLag::reportSeconds) + 2) << c.what;
    }
}

// A device that catches up until it is on time again (within a backlog's threshold, which the
// margin covers) ends its lag, smoothly, reported as none.
TEST (DeviceLag, EndsWhereTheDeviceIsOnTimeAgain)
{
    // 3 ms behind, catching up 300 ppm: on time (below 0.5 ms) after 8.3 s.
    EXPECT_TRUE (follow ({ 3.0, -300.0, 0.0 }, 0.0, 12.0).ended);
    EXPECT_FALSE (follow ({ 3.0, -300.0, 0.0 }, 0.0, 6.0).ended);
}

} // namespace
} // namespace audio_quorvelin

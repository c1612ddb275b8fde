#include "input/FeasibilityAdaptiveClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace audio_quorvelin::test
{
namespace
{
// Target = base 100 + margin 96 + buffer 128 x 0.75 = 292 frames.
FeasibilityAdaptiveClock primedClock()
{
    FeasibilityAdaptiveClock clock;
    clock.prime (1.0, 96.0, 128.0, 0.75);
    return clock;
}

TEST (FeasibilityAdaptiveClock, ErrorOfExactlyTwoFramesIsInsideTheDeadBand)
{
    for (const double error : { 2.0, -2.0, 0.0 })
    {
        auto clock = primedClock();
        EXPECT_DOUBLE_EQ (clock.ratioForFill (292.0 + error, 100.0, 512.0, 512.0 / 48000.0, 0.0), 1.0);
        EXPECT_EQ (clock.integrator, 0.0);
    }

    auto clock = primedClock();
    const auto dt = 512.0 / 48000.0;
    clock.ratioForFill (295.0, 100.0, 512.0, dt, 0.0); // error 3: one frame past the band
    EXPECT_DOUBLE_EQ (clock.integrator, dt);
    EXPECT_GT (clock.smoothedCorrection, 0.0);
}

TEST (FeasibilityAdaptiveClock, CorrectionNeverExceeds400PpmWhateverTheDrift)
{
    for (const double drift : { 5000.0e-6, -5000.0e-6 })
    {
        auto clock = primedClock();
        double ratio = 1.0;
        for (int i = 0; i < 2000; ++i)
            ratio = clock.ratioForFill (292.0 + 5000.0 * (drift > 0 ? 1 : -1), 100.0, 512.0, 0.01, drift);

        EXPECT_NEAR (std::abs (clock.smoothedCorrection), 4.0e-4, 1.0e-12);
        EXPECT_LE (std::abs (ratio - 1.0), 4.0e-4 + 1.0e-15);
        EXPECT_LE (std::abs (clock.integrator), 512.0); // held within the scale
    }
}

TEST (FeasibilityAdaptiveClock, DriftFeedForwardIsSmoothedWithA60MsTimeConstant)
{
    auto clock = primedClock();
    const auto ratio = clock.ratioForFill (292.0, 100.0, 512.0, 0.06, 100.0e-6);
    EXPECT_NEAR (clock.smoothedCorrection, 100.0e-6 * (1.0 - std::exp (-1.0)), 1.0e-12);
    EXPECT_DOUBLE_EQ (ratio, 1.0 + clock.smoothedCorrection);

    const auto before = clock.smoothedCorrection;
    clock.ratioForFill (292.0, 100.0, 512.0, 0.0, 300.0e-6); // no time passed: no change
    EXPECT_EQ (clock.smoothedCorrection, before);
}

// Without any drift estimate the integral alone must carry the whole offset: a device
// 390 ppm fast or slow, against a clock fed only the fill it causes.
TEST (FeasibilityAdaptiveClock, IntegralAloneHoldsOffsetsUpTo400Ppm)
{
    for (const double offsetPpm : { 390.0, -390.0, 100.0 })
    {
        auto clock = primedClock();
        const auto dt = 512.0 / 48000.0;
        double fill = 292.0, ratio = 1.0;

        for (int block = 0; block < 60 * 94; ++block) // a minute of 512-frame blocks
        {
            ratio = clock.ratioForFill (fill, 100.0, 512.0, dt, 0.0);
            fill += 512.0 * (1.0 + offsetPpm * 1.0e-6) - 512.0 * ratio;
        }

        EXPECT_NEAR (clock.smoothedCorrection * 1.0e6, offsetPpm, 5.0) << offsetPpm;
        EXPECT_NEAR (fill, 292.0, 16.0) << offsetPpm;
    }
}

// A target the caller moves smoothly (a device's lag following its lateness) is followed by the
// step itself: the fill stays within a few frames of it, however long it moves, where the loop
// alone would trail a target moving at 312 ppm by hundreds of frames. The loop still finds the
// device's own offset beside it.
TEST (FeasibilityAdaptiveClock, ATargetThatMovesIsFollowedByTheStep)
{
    struct Case
    {
        double offsetPpm, targetPpm; // the device's offset; how fast the target moves, of the device's rate
    };
    for (const auto& c : { Case { 0.0, 312.0 }, Case { 0.0, -312.0 }, Case { 100.0, 350.0 }, Case { -50.0, 12.5 } })
    {
        auto clock = primedClock();
        const auto dt = 512.0 / 48000.0;
        const auto targetRate = c.targetPpm * 1.0e-6 * 48000.0; // device frames a second
        double fill = 292.0, worst = 0.0;
        for (int block = 0; block < 120 * 94; ++block) // two minutes of 512-frame blocks
        {
            clock.targetRate = targetRate;
            const auto ratio = clock.ratioForFill (fill, 100.0, 512.0, dt, c.offsetPpm * 1.0e-6);
            fill += 512.0 * (1.0 + c.offsetPpm * 1.0e-6) - 512.0 * ratio;
            clock.marginTerm += targetRate * dt;
            if (block > 94) // past the first second's smoothing
                worst = std::max (worst, std::abs (fill - clock.targetFor (100.0)));
        }
        EXPECT_LT (worst, 3.0) << c.offsetPpm << " ppm, the target moving at " << c.targetPpm << " ppm";
    }
}

} // namespace
} // namespace audio_quorvelin::test

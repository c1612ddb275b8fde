#include "input/FadingLineFit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace audio_quorvelin::test
{
namespace
{
struct LineCase
{
    double slope;
    double start; // value at x = 0
    double memory; // 0: nothing fades
    double step; // x between points; every third step is doubled, so steps are uneven
};

// Points exactly on a line give that line back whatever their weights, fading or not, and
// whatever the spacing: its slope, and its value at the newest point.
TEST (FadingLineFit, PointsOnALineGiveThatLine)
{
    const LineCase cases[] = {
        { 0.0, 5.0, 0.0, 1.0 }, { 2.5, -3.0, 0.0, 0.01 },
        { -0.0035, 1407.0, 30.0, 0.0107 }, // a fill falling at 350 ppm of 10 frames a second
        { 48000.0 * 2.0e-4, 723.0, 30.0, 0.2 }, { 1.0 / 96000.0, 0.0, 30.0 * 96000.0, 256.0 }, // seconds against frames
    };
    for (const auto& c : cases)
    {
        FadingLineFit line;
        double x = 0.0;
        for (int i = 0; i < 300; ++i)
        {
            const auto dt = i == 0 ? 0.0 : c.step * (i % 3 == 0 ? 2.0 : 1.0);
            x += dt;
            line.add (c.start + c.slope * x, dt, c.memory);
        }
        ASSERT_TRUE (line.hasLine());
        EXPECT_NEAR (line.slope(), c.slope, 1.0e-9 * std::max (1.0, std::abs (c.slope))) << c.slope;
        EXPECT_NEAR (line.valueNow(), c.start + c.slope * x, 1.0e-6 * std::max (1.0, std::abs (c.start))) << c.slope;
    }
}

TEST (FadingLineFit, NoLineFromFewerThanThreePointsOrFromOnePlace)
{
    FadingLineFit line;
    line.add (1.0, 0.0, 30.0);
    line.add (2.0, 1.0, 30.0);
    EXPECT_FALSE (line.hasLine());

    FadingLineFit samePlace;
    for (int i = 0; i < 5; ++i)
        samePlace.add (double (i), 0.0, 30.0);
    EXPECT_FALSE (samePlace.hasLine()) << "points all at one x say nothing of a slope";
}

// A line that bends: points older than a few memories no longer hold the fit to the old slope.
TEST (FadingLineFit, OldPointsFadeSoTheFitFollowsANewSlope)
{
    FadingLineFit line;
    double value = 0.0;
    for (int i = 0; i < 1000; ++i) // 100 s at 1 per second
    {
        line.add (value, i == 0 ? 0.0 : 0.1, 10.0);
        value += 0.1;
    }
    for (int i = 0; i < 1000; ++i) // then 100 s at 3 per second
    {
        value += 0.3;
        line.add (value, 0.1, 10.0);
    }
    EXPECT_NEAR (line.slope(), 3.0, 1.0e-3);
    EXPECT_NEAR (line.valueNow(), value, 1.0e-2);
    EXPECT_NEAR (line.span, 199.9, 1.0e-6);
}

} // namespace
} // namespace audio_quorvelin::test

/*
 * Checks the bandlimited resampling kernel and its interpolators: how configure() sets taps,
 * history, lookahead, kind and cutoff from the ratio, that every phase row has unit gain, and that
 * the selected vector interpolator, the AVX2 one and the portable one give the same samples in
 * interleaved and planar layouts. Each interpolator takes a FeasibilityInterpolationJob describing
 * the window and outputs, advances the position it is given and returns how many frames it
 * rendered. The tests also check that rendering stops before a frame would need input past
 * windowEnd.
 */
#include "input/FeasibilityBandlimitedKernel.h"

#include <gtest/gtest.h>

#include <utility>

#include <cmath>
#include <random>
#include <vector>

namespace audio_quorvelin::test
{
namespace
{
TEST (FeasibilityBandlimitedKernel, ShapeFollowsTheRatio)
{
    struct Case
    {
        double ratio;
        int taps, history, lookahead;
        std::uint8_t kind;
        double cutoff;
    };
    // The ratio sets the shape: up to 1 + 0.9e-9 it gives the 20-tap kind 0; from 1 + 2e-9 it
    // gives 96 taps, kind 1, cutoff 0.9 at or below 1 and 0.9 / ratio above it (0.45 at 2.0).
    const Case cases[] = {
        { 1.0, 20, 14, 5, 0, 0.995 },
        { 1.0 + 0.9e-9, 20, 14, 5, 0, 0.995 },
        { 1.0 + 2.0e-9, 96, 47, 48, 1, 0.9 },
        { 44100.0 / 48000.0, 96, 47, 48, 1, 0.9 },
        { 2.0, 96, 47, 48, 1, 0.45 },
    };

    FeasibilityBandlimitedKernel kernel;
    // Before configure() the kernel reports the unconfigured kind yet already 96 taps.
    EXPECT_EQ (kernel.getKind(), FeasibilityBandlimitedKernel::kindUnconfigured);
    EXPECT_EQ (kernel.getTaps(), 96);

    for (const auto& c : cases)
    {
        kernel.configure (c.ratio);
        EXPECT_EQ (kernel.getTaps(), c.taps) << c.ratio;
        EXPECT_EQ (kernel.getHistory(), c.history) << c.ratio;
        EXPECT_EQ (kernel.getLookahead(), c.lookahead) << c.ratio;
        // One centre tap plus the history and lookahead on either side: 14 + 5 = 19 = 20 - 1, 47 +
        // 48 = 95 = 96 - 1.
        EXPECT_EQ (kernel.getHistory() + kernel.getLookahead(), kernel.getTaps() - 1);
        EXPECT_EQ (kernel.getKind(), c.kind) << c.ratio;
        EXPECT_NEAR (FeasibilityBandlimitedKernel::cutoffForRatio (c.ratio), c.cutoff, 1.0e-8) << c.ratio;
    }
}

TEST (FeasibilityBandlimitedKernel, EveryRowSumsToOneAndUnusedSlotsStayZero)
{
    FeasibilityBandlimitedKernel kernel;

    for (const double ratio : { 1.0, 44100.0 / 48000.0, 2.0 })
    {
        kernel.configure (ratio);
        double worst = 0.0;
        for (int p = 0; p < FeasibilityBandlimitedKernel::phaseCount; ++p)
        {
            const auto* row = kernel.row (p);
            double sum = 0.0;
            for (int j = 0; j < kernel.getTaps(); ++j)
                sum += row[j];
            worst = std::max (worst, std::abs (sum - 1.0));
            // Slots from taps up to rowSlots must hold exactly zero, so summing a whole row of
            // rowSlots still gives the gain of its taps.
            for (int j = kernel.getTaps(); j < FeasibilityBandlimitedKernel::rowSlots; ++j)
                ASSERT_EQ (row[j], 0.0f) << p;
        }
        // Each row sums to one within 1e-6, so a constant input comes out unchanged.
        EXPECT_LT (worst, 1.0e-6) << ratio;
    }

    // Phase 0 of the equal-rate kernel is nearly the identity: its centre tap dominates.
    kernel.configure (1.0);
    // Index 14 is the history, the centre tap of the 20-tap row.
    EXPECT_GT (kernel.row (0)[14], 0.99f);
}

//==============================================================================
/** Interpolates `channels` channels of a sine (a different frequency per channel)
    from a window, interleaved or planar, and returns the outputs. */
std::vector<std::vector<float>> interpolateSines (FeasibilityInterpolationFunction function,
    const FeasibilityBandlimitedKernel& kernel, int channels, double ratio, int frames, bool planar = false)
{
    // Rounds the interleaved stride up to a multiple of 4: 1 gives 4, 6 gives 8, 13 gives 16.
    const int stride = (channels + 3) / 4 * 4;
    // 200 frames past frames * ratio cover the starting history and the lookahead of the last
    // frame; 700 frames at ratio 1.0001 make a window of 900.
    const int windowFrames = static_cast<int> (frames * ratio) + 200;
    // Planar: an odd channel stride, so no run starts on a vector boundary by chance.
    const int channelStride = windowFrames + FeasibilityInterpolationJob::planarPadding + 3;
    std::vector<double> window (planar ? (size_t) (channels * channelStride) : (size_t) (windowFrames * stride));
    for (int f = 0; f < windowFrames; ++f)
        for (int c = 0; c < channels; ++c)
            window[planar ? (size_t) (c * channelStride + f) : (size_t) (f * stride + c)] =
                0.5 * std::sin (0.01 * (c + 1) * f);

    std::vector<std::vector<float>> out ((size_t) channels, std::vector<float> ((size_t) frames));
    std::vector<float*> pointers;
    for (auto& o : out)
        pointers.push_back (o.data());

    FeasibilityInterpolationJob job;
    job.kernel = &kernel;
    job.window = window.data();
    job.windowStart = 0;
    job.windowEnd = windowFrames;
    job.stride = stride;
    job.outputs = pointers.data();
    job.channels = channels;
    job.ratio = ratio;
    job.planar = planar;
    job.channelStride = channelStride;

    // Starting at history + 0.3 gives the first output a full history and a fractional phase
    // between rows.
    double position = kernel.getHistory() + 0.3;
    // Every requested frame must fit inside the window; the call also advances position.
    EXPECT_EQ (function (job, position, 0, frames), frames);
    return out;
}

TEST (FeasibilityBandlimitedKernel, VectorAndPortableInterpolatorsAgree)
{
    FeasibilityBandlimitedKernel kernel;

    for (const double ratio : { 1.0, 44100.0 / 48000.0 })
    {
        kernel.configure (ratio);
        // A step slightly off the ratio moves the fractional phase steadily, so the outputs draw
        // on many different rows.
        const double step = ratio * (1.0 + 1.0e-4);

        for (const int channels : { 1, 6, 8, 13, 32 })
        {
            // The portable interpolator is the reference the others are compared with.
            const auto portable = interpolateSines (&bridge_detail::interpolatePortable, kernel, channels, step, 700);

            // The one this processor runs (AVX-512 here when present) and AVX2 beside it,
            // and each in both window layouts (the portable one too).
            for (const auto function : { bridge_detail::selectInterpolator(), &bridge_detail::interpolateAvx2,
                     &bridge_detail::interpolatePortable })
                for (const bool planar : { false, true })
                {
                    const auto vector = interpolateSines (function, kernel, channels, step, 700, planar);
                    for (int c = 0; c < channels; ++c)
                        for (int n = 0; n < 700; ++n)
                            ASSERT_NEAR (portable[(size_t) c][(size_t) n], vector[(size_t) c][(size_t) n], 1.0e-6f)
                                << "ratio " << ratio << " channels " << channels << " c " << c << " n " << n
                                << (planar ? " planar" : "");
                }

            // The output is the input resampled: the sine at the output position.
            const double start = kernel.getHistory() + 0.3;
            // Checked against the analytic sine at start + n * step on every 37th frame.
            for (int n = 0; n < 700; n += 37)
                EXPECT_NEAR (portable[0][(size_t) n], 0.5 * std::sin (0.01 * (start + n * step)), 1.0e-4) << n;
        }
    }
}

TEST (FeasibilityBandlimitedKernel, StopsWhereTheWindowEndsAndReadsNothingPastIt)
{
    for (const auto function :
        { &bridge_detail::interpolatePortable, bridge_detail::selectInterpolator(), &bridge_detail::interpolateAvx2 })
    {
        // Stride 0: the planar layout, one channel's 200 frames and then only the padding.
        for (const auto& [ratio, stride] :
            { std::pair { 1.0, 4 }, std::pair { 0.9, 4 }, std::pair { 0.9, 8 }, std::pair { 0.9, 0 } })
        {
            FeasibilityBandlimitedKernel kernel;
            kernel.configure (ratio);
            const int lookahead = kernel.getLookahead();

            // Exactly 200 frames (and the planar padding, zero), so reading past the end is
            // caught by the address sanitizer.
            std::vector<double> window (stride > 0 ? (size_t) stride * 200 : 200, 1.0);
            if (stride == 0)
                window.resize (200 + FeasibilityInterpolationJob::planarPadding, 0.0);
            std::vector<float> out (256, 0.0f);
            float* outputs[] = { out.data() };

            FeasibilityInterpolationJob job;
            job.kernel = &kernel;
            job.window = window.data();
            // Window positions are absolute: the first stored frame is position 1000, so the last
            // usable input is 1199.
            job.windowStart = 1000;
            job.windowEnd = 1200;
            // The stride is unused when planar is set, but it is still given a valid value.
            job.stride = stride > 0 ? stride : 4;
            job.planar = stride == 0;
            // In the single-channel planar case the channel stride is the whole buffer.
            job.channelStride = static_cast<int> (window.size());
            job.outputs = outputs;
            job.channels = 1;
            job.ratio = ratio;

            double position = 1000.0 + kernel.getHistory();
            const int rendered = function (job, position, 0, 256);

            // Frame n needs input up to floor(position_n) + lookahead, below 1200.
            int expected = 0;
            // Worked at ratio 0.9 (history 47, lookahead 48): p runs from 1047 while floor(p) <
            // 1152, giving 117 frames; at ratio 1.0 (14, 5) it gives 181.
            for (double p = 1000.0 + kernel.getHistory(); static_cast<std::int64_t> (p) + lookahead < 1200; p += ratio)
                ++expected;
            EXPECT_EQ (rendered, expected) << ratio;
            // The interpolator leaves position just past the last rendered frame, ready for the
            // next call.
            EXPECT_NEAR (position, 1000.0 + kernel.getHistory() + expected * ratio, 1.0e-9);
            for (int n = 0; n < rendered; ++n)
                ASSERT_NEAR (out[(size_t) n], 1.0f, 1.0e-6f) << n; // rows sum to one
        }
    }
}

} // namespace
} // namespace audio_quorvelin::test

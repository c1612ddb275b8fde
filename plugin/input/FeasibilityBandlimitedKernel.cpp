/*
 * Builds the polyphase windowed-sinc coefficient table and renders resampled output from it.
 * configure() picks the tap count, history and lookahead from the rate ratio and windows each tap
 * once. It then fills each of the 8192 phase rows with a sinc scaled to sum to one. For each
 * output frame, the interpolators read the row chosen by phaseOf() and dot it against input frames
 * starting history frames before the integer read position. They stop once the window cannot cover
 * the lookahead. selectInterpolator() picks a vector path by CPU features, while
 * interpolatePortable() dispatches on layout and lane-group count.
 */
#include "input/FeasibilityBandlimitedKernel.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace audio_quorvelin
{

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double kaiserBeta = 7.5;
constexpr double kaiserNormaliser = 268.16131151518937; // I0 (7.5)

/** Modified Bessel function of the first kind, order 0, by its power series. */
double besselI0 (double z)
{
    // Each series term is the previous one times (z/2)^2 / k^2, so term k equals ((z/2)^2)^k /
    // (k!)^2 without computing any factorial.
    const auto quarterSquare = (z * 0.5) * (z * 0.5);
    double sum = 1.0;
    double term = 1.0;

    for (int k = 1; k <= 29; ++k)
    {
        term *= quarterSquare / (static_cast<double> (k) * static_cast<double> (k));
        sum += term;

        // The loop exits once a term falls below double precision relative to the running sum.
        if (term < 1.0e-15 * sum)
            break;
    }

    return sum;
}

double blackmanHarris (int j, int span)
{
    const auto a = 2.0 * pi * j / span;
    // At j = 0 this gives 0.35875 - 0.48829 + 0.14128 - 0.01168 = 0.00006, so the outer taps are
    // nearly zero.
    return 0.35875 - 0.48829 * std::cos (a) + 0.14128 * std::cos (2.0 * a) - 0.01168 * std::cos (3.0 * a);
}

double kaiser (int j, int span)
{
    // t runs from -1 at j = 0 to +1 at j = span. The centre gives I0(7.5) / kaiserNormaliser = 1
    // and either end 1 / I0(7.5). std::max keeps rounding from taking the square root of a small
    // negative.
    const auto t = 2.0 * j / span - 1.0;
    return besselI0 (kaiserBeta * std::sqrt (std::max (0.0, 1.0 - t * t))) / kaiserNormaliser;
}
} // namespace

FeasibilityBandlimitedKernel::FeasibilityBandlimitedKernel()
    : table (new float[static_cast<std::size_t> (phaseCount) * rowSlots]())
{}

bool FeasibilityBandlimitedKernel::isEqualRate (double ratio) noexcept { return std::abs (ratio - 1.0) < 1.0e-9; }

double FeasibilityBandlimitedKernel::cutoffForRatio (double ratio) noexcept
{
    if (isEqualRate (ratio))
        return 0.995;

    // Non-positive ratios fall back to 1. For ratio 2 the cutoff is 0.9 x 0.5 = 0.45; for ratio
    // 0.5 it stays 0.9.
    const auto inverse = ratio > 0.0 ? 1.0 / ratio : 1.0;
    return 0.9 * std::min (1.0, inverse);
}

void FeasibilityBandlimitedKernel::configure (double ratio)
{
    const bool equal = isEqualRate (ratio);
    // In both cases taps = history + lookahead + 1 (14 + 5 + 1 and 47 + 48 + 1), so tap j reads
    // input frame i - history + j. That spans i - 14 to i + 5, or i - 47 to i + 48.
    taps = equal ? 20 : 96;
    history = equal ? 14 : 47;
    lookahead = equal ? 5 : 48;
    kind = equal ? kindEqualRate : kindGeneralRate;
    const auto cutoff = cutoffForRatio (ratio);

    // The window depends only on the tap, so it is evaluated once per tap, not per phase.
    std::array<double, rowSlots> window {};
    for (int j = 0; j < taps; ++j)
        window[(size_t) j] = equal ? kaiser (j, taps - 1) : blackmanHarris (j, taps - 1);

    // Products are kept so the divisor is known before any coefficient is stored.
    std::array<double, rowSlots> products {};

    for (int p = 0; p < phaseCount; ++p)
    {
        // Phase p is an offset of p/8192 frame; for p = 4096 the read point lies halfway between
        // frames i and i + 1.
        const auto fraction = static_cast<double> (p) / phaseCount;
        auto* out = table.get() + static_cast<std::size_t> (p) * rowSlots;
        // Clearing the whole row matters when a 96-tap configuration is replaced by 20 taps,
        // because slots 20..95 must not keep old coefficients.
        std::fill (out, out + rowSlots, 0.0f);
        double sum = 0.0;

        for (int j = 0; j < taps; ++j)
        {
            // d is the distance from the read point to tap j's frame. At p = 0 tap history has d =
            // 0 and takes the sinc's limit, which is cutoff.
            const auto d = static_cast<double> (j - history) - fraction;
            const auto sinc = std::abs (d) < 1.0e-12 ? cutoff : std::sin (pi * cutoff * d) / (pi * d);
            products[(size_t) j] = sinc * window[(size_t) j];
            sum += products[(size_t) j];
        }

        // Unity gain at DC for every phase, so a constant input never ripples with the phase.
        const auto divisor = std::abs (sum) > 1.0e-20 ? sum : 1.0;

        for (int j = 0; j < taps; ++j)
            out[j] = static_cast<float> (products[(size_t) j] / divisor);
    }
}

namespace bridge_detail
{
namespace
{
/** `Groups` groups of four interleaved channels; `Sets` independent accumulator sets
    over alternating taps keep enough additions in flight for few channels. */
template <int Groups, int Sets>
int interpolateGroups (const FeasibilityInterpolationJob& job, double& position, int first, int end)
{
    constexpr int lanes = Groups * 4;
    const auto& kernel = *job.kernel;
    const int taps = kernel.getTaps();
    const int history = kernel.getHistory();
    const int lookahead = kernel.getLookahead();
    const int stride = job.stride;
    double pos = position;
    int n = first;

    for (; n < end; ++n)
    {
        // For a position of 10.25, i = 10 and phaseOf gives 0.25 x 8192 = 2048.
        const auto i = static_cast<std::int64_t> (pos);

        // This stops at a frame whose last tap, i + lookahead, lies at or past windowEnd. The
        // caller then resumes from the returned index and the updated position.
        if (i + lookahead >= job.windowEnd)
            break;

        const float* row = kernel.row (phaseOf (pos, i));
        // Frame i - history feeds tap 0, and each later tap moves one frame, which is stride
        // doubles on.
        const double* base = job.window + (i - history - job.windowStart) * stride;
        double acc[Sets][lanes] = {};

        for (int j = 0; j < taps; j += Sets)
#pragma GCC unroll 4
            for (int s = 0; s < Sets; ++s)
            {
                const double c = row[j + s];
                const double* frame = base + static_cast<std::ptrdiff_t> (j + s) * stride;

#pragma GCC unroll 32
                // Every lane, spare zero lanes included, is accumulated so the loop has a fixed
                // trip count; only the first channels lanes are stored.
                for (int l = 0; l < lanes; ++l)
                    acc[s][l] += c * frame[l];
            }

        for (int c = 0; c < job.channels; ++c)
        {
            double total = acc[0][c];
            for (int s = 1; s < Sets; ++s)
                total += acc[s][c];
            job.outputs[c][n] = static_cast<float> (total);
        }

        pos += job.ratio;
    }

    // Position is written back even on early exit, so the next call continues from the first
    // unrendered frame.
    position = pos;
    return n;
}

/** The planar layout, one channel and one tap at a time. */
int interpolatePlanarPortable (const FeasibilityInterpolationJob& job, double& position, int first, int end)
{
    const auto& kernel = *job.kernel;
    const int taps = kernel.getTaps();
    const int history = kernel.getHistory();
    const int lookahead = kernel.getLookahead();
    double pos = position;
    int n = first;

    for (; n < end; ++n)
    {
        const auto i = static_cast<std::int64_t> (pos);
        if (i + lookahead >= job.windowEnd)
            break;

        const float* row = kernel.row (phaseOf (pos, i));
        const auto base = static_cast<std::ptrdiff_t> (i - history - job.windowStart);

        for (int c = 0; c < job.channels; ++c)
        {
            // Each channel's frames are contiguous, so tap j reads frames[j].
            const double* frames = job.window + static_cast<std::ptrdiff_t> (c) * job.channelStride + base;
            double total = 0.0;
            for (int j = 0; j < taps; ++j)
                total += static_cast<double> (row[j]) * frames[j];
            job.outputs[c][n] = static_cast<float> (total);
        }
        pos += job.ratio;
    }

    position = pos;
    return n;
}
} // namespace

int interpolatePortable (const FeasibilityInterpolationJob& job, double& position, int first, int end)
{
    if (job.planar)
        return interpolatePlanarPortable (job, position, first, end);

    // stride / 4 is the number of four-lane groups. Strides outside 4..35 render nothing and
    // return first.
    switch (job.stride / 4)
    {
        case 1: return interpolateGroups<1, 4> (job, position, first, end);
        case 2: return interpolateGroups<2, 4> (job, position, first, end);
        case 3: return interpolateGroups<3, 2> (job, position, first, end);
        case 4: return interpolateGroups<4, 2> (job, position, first, end);
        case 5: return interpolateGroups<5, 1> (job, position, first, end);
        case 6: return interpolateGroups<6, 1> (job, position, first, end);
        case 7: return interpolateGroups<7, 1> (job, position, first, end);
        case 8: return interpolateGroups<8, 1> (job, position, first, end);
        default: return first;
    }
}

FeasibilityInterpolationFunction selectInterpolator() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    // Fills the CPU feature data that __builtin_cpu_supports reads.
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    // AVX-512 is taken only alongside AVX2 and FMA.
    if (avx2 && __builtin_cpu_supports ("avx512f"))
        return &interpolateAvx512;
    if (avx2)
        return &interpolateAvx2;
#endif
    // Non-x86 builds, and x86 processors without AVX2 and FMA, use the portable path.
    return &interpolatePortable;
}
} // namespace bridge_detail

} // namespace audio_quorvelin

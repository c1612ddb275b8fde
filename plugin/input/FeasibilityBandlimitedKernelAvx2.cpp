// Compiled with AVX2 and FMA; only called after selectInterpolator() saw both.
#include "input/FeasibilityBandlimitedKernel.h"

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#endif

namespace audio_quorvelin::bridge_detail
{

#if defined(__AVX2__) && defined(__FMA__)
namespace
{
constexpr int maxPairDistance = 4;
constexpr int paddedRow = FeasibilityBandlimitedKernel::rowSlots + 8;

/** Converts a row to doubles at `offset` in a zeroed span of `length` slots. */
inline void loadRow (double* destination, const float* row, int taps, int offset, int length)
{
    for (int j = 0; j < length; j += 4)
        _mm256_store_pd (destination + j, _mm256_setzero_pd());
#pragma GCC unroll 4
    for (int j = 0; j < taps; j += 4)
        _mm256_storeu_pd (destination + offset + j, _mm256_cvtps_pd (_mm_loadu_ps (row + j)));
}

inline void prefetchRow (const FeasibilityBandlimitedKernel& kernel, double position)
{
    const float* row = kernel.row (phaseOf (position, static_cast<std::int64_t> (position)));
    for (int line = 0; line < kernel.getTaps(); line += 16)
        _mm_prefetch (reinterpret_cast<const char*> (row + line), _MM_HINT_T0);
}

template <int Groups>
inline void storeFrame (const FeasibilityInterpolationJob& job, const __m256d* total, int n)
{
    alignas (32) float lanes[Groups * 4];
#pragma GCC unroll 8
    for (int g = 0; g < Groups; ++g)
        _mm_store_ps (lanes + 4 * g, _mm256_cvtpd_ps (total[g]));
    for (int c = 0; c < job.channels; ++c)
        job.outputs[c][n] = lanes[c];
}

/** Sum over `length` window frames of coefficient x frame for `Outputs` output frames
    at once: each window frame is loaded once and serves every output, each with its
    own (shifted) row. `Sets` accumulator sets over alternating frames keep the FMA
    pipeline full when there are few channels. */
template <int Groups, int Sets, int Outputs>
inline void accumulate (
    const double* base, std::ptrdiff_t stride, const double* const* rows, int length, __m256d (&total)[Outputs][Groups])
{
    __m256d acc[Outputs][Sets][Groups];
#pragma GCC unroll 8
    for (int o = 0; o < Outputs; ++o)
#pragma GCC unroll 8
        for (int s = 0; s < Sets; ++s)
#pragma GCC unroll 8
            for (int g = 0; g < Groups; ++g)
                acc[o][s][g] = _mm256_setzero_pd();

    for (int j = 0; j < length; j += Sets)
    {
#pragma GCC unroll 8
        for (int s = 0; s < Sets; ++s)
        {
            const double* frame = base + (j + s) * stride;
            __m256d samples[Groups];
#pragma GCC unroll 8
            for (int g = 0; g < Groups; ++g)
                samples[g] = _mm256_loadu_pd (frame + 4 * g);

#pragma GCC unroll 8
            for (int o = 0; o < Outputs; ++o)
            {
                const __m256d c = _mm256_broadcast_sd (rows[o] + j + s);
#pragma GCC unroll 8
                for (int g = 0; g < Groups; ++g)
                    acc[o][s][g] = _mm256_fmadd_pd (c, samples[g], acc[o][s][g]);
            }
        }
    }

#pragma GCC unroll 8
    for (int o = 0; o < Outputs; ++o)
#pragma GCC unroll 8
        for (int g = 0; g < Groups; ++g)
        {
            total[o][g] = acc[o][0][g];
#pragma GCC unroll 8
            for (int s = 1; s < Sets; ++s)
                total[o][g] = _mm256_add_pd (total[o][g], acc[o][s][g]);
        }
}

/** `Groups` groups of four interleaved channels. Neighbouring output frames read
    almost the same input frames, so where two of them lie within a few frames of each
    other they are computed together, halving the window loads per multiply-add. */
template <int Groups, int Sets, bool Pairs>
int interpolateGroupsAvx2 (const FeasibilityInterpolationJob& job, double& position, int first, int end)
{
    const auto& kernel = *job.kernel;
    const int taps = kernel.getTaps();
    const int history = kernel.getHistory();
    const int lookahead = kernel.getLookahead();
    const std::ptrdiff_t stride = job.stride;
    double pos = position;
    int n = first;
    alignas (32) double rowA[paddedRow];
    alignas (32) double rowB[paddedRow];

    while (n < end)
    {
        const auto i = static_cast<std::int64_t> (pos);
        if (i + lookahead >= job.windowEnd)
            break;

        const double* base = job.window + (i - history - job.windowStart) * stride;

        if constexpr (Pairs)
        {
            const auto posB = pos + job.ratio;
            const auto iB = static_cast<std::int64_t> (posB);
            const auto distance = static_cast<int> (iB - i);

            // Both rows span taps + distance window frames, rounded up to whole
            // accumulator sets; every frame read must lie inside the window.
            const int length = (taps + distance + Sets - 1) / Sets * Sets;

            if (n + 1 < end && distance >= 0 && distance <= maxPairDistance && i - history + length <= job.windowEnd)
            {
                // Rows are scattered over the table: fetch the pair after next now.
                prefetchRow (kernel, posB + 3.0 * job.ratio);
                prefetchRow (kernel, posB + 4.0 * job.ratio);

                loadRow (rowA, kernel.row (phaseOf (pos, i)), taps, 0, length);
                loadRow (rowB, kernel.row (phaseOf (posB, iB)), taps, distance, length);
                const double* rows[2] = { rowA, rowB };

                __m256d total[2][Groups];
                accumulate<Groups, Sets, 2> (base, stride, rows, length, total);
                storeFrame<Groups> (job, total[0], n);
                storeFrame<Groups> (job, total[1], n + 1);

                n += 2;
                pos = posB + job.ratio;
                continue;
            }
        }

        prefetchRow (kernel, pos + 2.0 * job.ratio);
        loadRow (rowA, kernel.row (phaseOf (pos, i)), taps, 0, taps);
        const double* rows[1] = { rowA };
        __m256d total[1][Groups];
        accumulate<Groups, Sets, 1> (base, stride, rows, taps, total);
        storeFrame<Groups> (job, total[0], n);

        ++n;
        pos += job.ratio;
    }

    position = pos;
    return n;
}
} // namespace

int interpolateAvx2 (const FeasibilityInterpolationJob& job, double& position, int first, int end)
{
    switch (job.stride / 4)
    {
        case 1: return interpolateGroupsAvx2<1, 4, true> (job, position, first, end);
        case 2: return interpolateGroupsAvx2<2, 2, true> (job, position, first, end);
        case 3: return interpolateGroupsAvx2<3, 2, true> (job, position, first, end);
        case 4: return interpolateGroupsAvx2<4, 1, true> (job, position, first, end);
        case 5: return interpolateGroupsAvx2<5, 1, true> (job, position, first, end);
        case 6: return interpolateGroupsAvx2<6, 1, false> (job, position, first, end);
        case 7: return interpolateGroupsAvx2<7, 1, false> (job, position, first, end);
        case 8: return interpolateGroupsAvx2<8, 1, false> (job, position, first, end);
        default: return first;
    }
}
#else
int interpolateAvx2 (const FeasibilityInterpolationJob& job, double& position, int first, int end)
{
    return interpolatePortable (job, position, first, end);
}
#endif

} // namespace audio_quorvelin::bridge_detail

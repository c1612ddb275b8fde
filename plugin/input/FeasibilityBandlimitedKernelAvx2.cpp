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
    /** One output frame: every tap's coefficient is broadcast once and multiplied into
        `Groups` vectors of four channels; `Sets` accumulator sets over alternating taps
        keep the FMA pipeline full when there are few channels. */
    template <int Groups, int Sets>
    int interpolateGroupsAvx2 (const FeasibilityInterpolationJob& job, double& position, int first, int end)
    {
        const auto& kernel = *job.kernel;
        const int taps = kernel.getTaps();
        const int history = kernel.getHistory();
        const int lookahead = kernel.getLookahead();
        const std::ptrdiff_t stride = job.stride;
        double pos = position;
        int n = first;
        alignas (32) double rowDouble[FeasibilityBandlimitedKernel::rowSlots];
        alignas (32) float lanesOut[Groups * 4];

        for (; n < end; ++n)
        {
            const auto i = static_cast<std::int64_t> (pos);

            if (i + lookahead >= job.windowEnd)
                break;

            const float* row = kernel.row (phaseOf (pos, i));
#pragma GCC unroll 4
            for (int j = 0; j < taps; j += 4)
                _mm256_store_pd (rowDouble + j, _mm256_cvtps_pd (_mm_loadu_ps (row + j)));

            const double* base = job.window + (i - history - job.windowStart) * stride;
            // The next frame's row is a different, effectively random part of the table:
            // start fetching it now so its latency hides behind this frame's arithmetic.
            {
                const auto nextPos = pos + job.ratio;
                const auto next = kernel.row (phaseOf (nextPos, static_cast<std::int64_t> (nextPos)));
                for (int line = 0; line < taps; line += 16)
                    _mm_prefetch (reinterpret_cast<const char*> (next + line), _MM_HINT_T0);
            }

            // Fully unrolled so every accumulator stays in a register.
            __m256d acc[Sets][Groups];
#pragma GCC unroll 8
            for (int s = 0; s < Sets; ++s)
#pragma GCC unroll 8
                for (int g = 0; g < Groups; ++g)
                    acc[s][g] = _mm256_setzero_pd();

            for (int j = 0; j < taps; j += Sets)
            {
#pragma GCC unroll 8
                for (int s = 0; s < Sets; ++s)
                {
                    const __m256d c = _mm256_broadcast_sd (rowDouble + j + s);
                    const double* frame = base + (j + s) * stride;

#pragma GCC unroll 8
                    for (int g = 0; g < Groups; ++g)
                        acc[s][g] = _mm256_fmadd_pd (c, _mm256_loadu_pd (frame + 4 * g), acc[s][g]);
                }
            }

#pragma GCC unroll 8
            for (int g = 0; g < Groups; ++g)
            {
                __m256d total = acc[0][g];
#pragma GCC unroll 8
                for (int s = 1; s < Sets; ++s)
                    total = _mm256_add_pd (total, acc[s][g]);
                _mm_store_ps (lanesOut + 4 * g, _mm256_cvtpd_ps (total));
            }

            for (int c = 0; c < job.channels; ++c)
                job.outputs[c][n] = lanesOut[c];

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
        case 1: return interpolateGroupsAvx2<1, 4> (job, position, first, end);
        case 2: return interpolateGroupsAvx2<2, 4> (job, position, first, end);
        case 3: return interpolateGroupsAvx2<3, 2> (job, position, first, end);
        case 4: return interpolateGroupsAvx2<4, 2> (job, position, first, end);
        case 5: return interpolateGroupsAvx2<5, 1> (job, position, first, end);
        case 6: return interpolateGroupsAvx2<6, 1> (job, position, first, end);
        case 7: return interpolateGroupsAvx2<7, 1> (job, position, first, end);
        case 8: return interpolateGroupsAvx2<8, 1> (job, position, first, end);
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

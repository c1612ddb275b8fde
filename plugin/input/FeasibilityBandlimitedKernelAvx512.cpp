// Compiled with AVX-512F; only called after selectInterpolator() saw it.
#include "input/FeasibilityBandlimitedKernel.h"

#if defined(__AVX512F__)
#include "input/FeasibilityInterpolatorSimd.h"

#include <immintrin.h>
#endif

namespace audio_quorvelin::bridge_detail
{

#if defined(__AVX512F__)
namespace
{
/** Eight doubles per register: one register holds a frame of eight channels. */
struct Avx512Lanes
{
    using Vector = __m512d;
    static constexpr int width = 8;
    static Vector zero() noexcept { return _mm512_setzero_pd(); }
    static Vector load (const double* p) noexcept { return _mm512_loadu_pd (p); }
    static Vector broadcast (const double* p) noexcept { return _mm512_set1_pd (*p); }
    static Vector fma (Vector a, Vector b, Vector c) noexcept { return _mm512_fmadd_pd (a, b, c); }
    static Vector add (Vector a, Vector b) noexcept { return _mm512_add_pd (a, b); }
    static void store (double* p, Vector v) noexcept { _mm512_store_pd (p, v); }
};
} // namespace

int interpolateAvx512 (const FeasibilityInterpolationJob& job, double& position, int first, int end)
{
    // Window frames of a channel count that is not a multiple of eight are left to AVX2:
    // an eight-lane load would run into the next frame.
    if (job.stride % 8 != 0)
        return interpolateAvx2 (job, position, first, end);

    using simd::interpolateGroups;
    switch (job.stride / 8)
    {
        case 1: return interpolateGroups<Avx512Lanes, 1, 4, true> (job, position, first, end);
        case 2: return interpolateGroups<Avx512Lanes, 2, 2, true> (job, position, first, end);
        case 3: return interpolateGroups<Avx512Lanes, 3, 2, true> (job, position, first, end);
        case 4: return interpolateGroups<Avx512Lanes, 4, 1, true> (job, position, first, end);
        default: return first;
    }
}
#else
int interpolateAvx512 (const FeasibilityInterpolationJob& job, double& position, int first, int end)
{
    return interpolateAvx2 (job, position, first, end);
}
#endif

} // namespace audio_quorvelin::bridge_detail

// Compiled with AVX2 and FMA; only called after selectInterpolator() saw both.
#include "input/FeasibilityBandlimitedKernel.h"

#if defined(__AVX2__) && defined(__FMA__)
#include "input/FeasibilityInterpolatorSimd.h"

#include <immintrin.h>
#endif

namespace audio_quorvelin::bridge_detail
{

#if defined(__AVX2__) && defined(__FMA__)
namespace
{
/** Four doubles per register. */
struct Avx2Lanes
{
    using Vector = __m256d;
    static constexpr int width = 4;
    static Vector zero() noexcept { return _mm256_setzero_pd(); }
    static Vector load (const double* p) noexcept { return _mm256_loadu_pd (p); }
    static Vector broadcast (const double* p) noexcept { return _mm256_broadcast_sd (p); }
    static Vector fma (Vector a, Vector b, Vector c) noexcept { return _mm256_fmadd_pd (a, b, c); }
    static Vector add (Vector a, Vector b) noexcept { return _mm256_add_pd (a, b); }
    // Coefficient rows are float, so this loads four of them and widens them to doubles to match
    // the window.
    static Vector convert (const float* p) noexcept { return _mm256_cvtps_pd (_mm_loadu_ps (p)); }
    static void storeUnaligned (double* p, Vector v) noexcept { _mm256_storeu_pd (p, v); }
    static double sum (Vector v) noexcept
    {
        // Horizontal sum: add the upper and lower 128-bit halves, then add the two remaining
        // doubles.
        const auto pair = _mm_add_pd (_mm256_castpd256_pd128 (v), _mm256_extractf128_pd (v, 1));
        return _mm_cvtsd_f64 (_mm_add_sd (pair, _mm_unpackhi_pd (pair, pair)));
    }
    // Unlike storeUnaligned, this needs p aligned to 32 bytes.
    static void store (double* p, Vector v) noexcept { _mm256_store_pd (p, v); }
};
} // namespace

int interpolateAvx2 (const FeasibilityInterpolationJob& job, double& position, int first, int end)
{
    // The dispatch matches the portable path, planar layout first and then four-lane group count.
    // The accumulator set counts differ from the portable choice at two and four groups.
    if (job.planar)
        return simd::interpolatePlanar<Avx2Lanes, 4> (job, position, first, end);

    using simd::interpolateGroups;
    switch (job.stride / 4)
    {
        case 1: return interpolateGroups<Avx2Lanes, 1, 4, true> (job, position, first, end);
        case 2: return interpolateGroups<Avx2Lanes, 2, 2, true> (job, position, first, end);
        case 3: return interpolateGroups<Avx2Lanes, 3, 2, true> (job, position, first, end);
        case 4: return interpolateGroups<Avx2Lanes, 4, 1, true> (job, position, first, end);
        case 5: return interpolateGroups<Avx2Lanes, 5, 1, true> (job, position, first, end);
        case 6: return interpolateGroups<Avx2Lanes, 6, 1, false> (job, position, first, end);
        case 7: return interpolateGroups<Avx2Lanes, 7, 1, false> (job, position, first, end);
        case 8: return interpolateGroups<Avx2Lanes, 8, 1, false> (job, position, first, end);
        // Strides outside 4..35 render nothing; returning first leaves the caller's frame index
        // unchanged.
        default: return first;
    }
}
#else
// When this file is built without AVX2 and FMA, it still defines the symbol and forwards to the
// portable path, so selectInterpolator() links either way.
int interpolateAvx2 (const FeasibilityInterpolationJob& job, double& position, int first, int end)
{
    return interpolatePortable (job, position, first, end);
}
#endif

} // namespace audio_quorvelin::bridge_detail

// Compiled with AVX-512F; only called after selectInterpolator() saw it.
#include "input/FeasibilityBandlimitedKernel.h"

#if defined(__AVX512F__)
#include "input/FeasibilityInterpolatorSimd.h"

// GCC 12's AVX-512 intrinsics start many results from an undefined vector (_mm256_undefined_pd()
// and its kin: a variable initialised with itself, on purpose) and then warn, inside the header,
// that it may be used uninitialised; later GCC releases no longer do. Silenced for that header only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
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
    static Vector convert (const float* p) noexcept { return _mm512_cvtps_pd (_mm256_loadu_ps (p)); }
    static void storeUnaligned (double* p, Vector v) noexcept { _mm512_storeu_pd (p, v); }
    static double sum (Vector v) noexcept { return _mm512_reduce_add_pd (v); }
    static void store (double* p, Vector v) noexcept { _mm512_store_pd (p, v); }
};

//==============================================================================
// The planar layout (see FeasibilityInterpolatorSimd.h), eight channels at a time, with
// the eight channels' sums reduced together rather than one vector at a time.

inline __m512d sumPair (__m512d a, __m512d b) noexcept
{
    return _mm512_add_pd (_mm512_unpacklo_pd (a, b), _mm512_unpackhi_pd (a, b));
}

inline __m512d sumHalves (__m512d a, __m512d b) noexcept
{
    return _mm512_add_pd (_mm512_shuffle_f64x2 (a, b, 0x88), _mm512_shuffle_f64x2 (a, b, 0xDD));
}

inline __m512d sumEach (
    __m512d a0, __m512d a1, __m512d a2, __m512d a3, __m512d a4, __m512d a5, __m512d a6, __m512d a7) noexcept
{
    return sumHalves (sumHalves (sumPair (a0, a1), sumPair (a2, a3)), sumHalves (sumPair (a4, a5), sumPair (a6, a7)));
}

template <int Channels, int Outputs>
inline void planarChannels (const FeasibilityInterpolationJob& job, const double* const* rows, int vectors,
    std::ptrdiff_t base, int first, int n) noexcept
{
    __m512d acc[Outputs][8];
#pragma GCC unroll 8
    for (int o = 0; o < Outputs; ++o)
#pragma GCC unroll 8
        for (int c = 0; c < 8; ++c)
            acc[o][c] = _mm512_setzero_pd();

    const double* frames = job.window + static_cast<std::ptrdiff_t> (first) * job.channelStride + base;

    for (int k = 0; k < vectors; ++k)
    {
        __m512d coefficients[Outputs];
#pragma GCC unroll 8
        for (int o = 0; o < Outputs; ++o)
            coefficients[o] = _mm512_load_pd (rows[o] + 8 * k);

#pragma GCC unroll 8
        for (int c = 0; c < Channels; ++c)
        {
            auto x = _mm512_loadu_pd (frames + static_cast<std::ptrdiff_t> (c) * job.channelStride + 8 * k);
            // Held in a register: folded into both multiply-adds it would be loaded twice.
            asm("" : "+v"(x));
#pragma GCC unroll 8
            for (int o = 0; o < Outputs; ++o)
                acc[o][c] = _mm512_fmadd_pd (coefficients[o], x, acc[o][c]);
        }
    }

#pragma GCC unroll 8
    for (int o = 0; o < Outputs; ++o)
    {
        if constexpr (Channels == 8)
        {
            alignas (32) float sums[8];
            _mm256_store_ps (sums,
                _mm512_cvtpd_ps (
                    sumEach (acc[o][0], acc[o][1], acc[o][2], acc[o][3], acc[o][4], acc[o][5], acc[o][6], acc[o][7])));
#pragma GCC unroll 8
            for (int c = 0; c < 8; ++c)
                job.outputs[first + c][n + o] = sums[c];
        }
        else
        {
#pragma GCC unroll 8
            for (int c = 0; c < Channels; ++c)
                job.outputs[first + c][n + o] = static_cast<float> (_mm512_reduce_add_pd (acc[o][c]));
        }
    }
}

/** The channels eight at a time for simd::interpolatePlanar. */
struct Avx512PlanarChannels
{
    template <int Outputs>
    static void outputs (const FeasibilityInterpolationJob& job, const double* const* rows, int vectors,
        std::ptrdiff_t base, int n) noexcept
    {
        int c = 0;
        for (; c + 8 <= job.channels; c += 8)
            planarChannels<8, Outputs> (job, rows, vectors, base, c, n);

        switch (job.channels - c)
        {
            case 1: planarChannels<1, Outputs> (job, rows, vectors, base, c, n); break;
            case 2: planarChannels<2, Outputs> (job, rows, vectors, base, c, n); break;
            case 3: planarChannels<3, Outputs> (job, rows, vectors, base, c, n); break;
            case 4: planarChannels<4, Outputs> (job, rows, vectors, base, c, n); break;
            case 5: planarChannels<5, Outputs> (job, rows, vectors, base, c, n); break;
            case 6: planarChannels<6, Outputs> (job, rows, vectors, base, c, n); break;
            case 7: planarChannels<7, Outputs> (job, rows, vectors, base, c, n); break;
            default: break;
        }
    }
};
} // namespace

int interpolateAvx512 (const FeasibilityInterpolationJob& job, double& position, int first, int end)
{
    if (job.planar)
        return simd::interpolatePlanar<Avx512Lanes, 8, Avx512PlanarChannels> (job, position, first, end);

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

#include "routing/MeterReading.h"

#include <juce_core/juce_core.h>

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ZQ_METER_HAS_AVX2_PATH 1
#else
#define ZQ_METER_HAS_AVX2_PATH 0
#endif

namespace audio_quorvelin
{

void MeterCell::publish (float newPeak, float newRms) noexcept
{
    // Release stores rather than a fence (which ThreadSanitizer cannot follow): a reader that
    // sees either new value also sees the odd count before it. On x86 they are plain stores.
    const auto before = sequence.fetch_add (1, std::memory_order_relaxed); // now odd
    peak.store (newPeak, std::memory_order_release);
    rms.store (newRms, std::memory_order_release);
    sequence.store (before + 2, std::memory_order_release);
}

MeterReading MeterCell::read (bool validFlag) const noexcept
{
    MeterReading result;
    result.valid = validFlag;

    for (int attempt = 0; attempt < 2; ++attempt)
    {
        const auto first = sequence.load (std::memory_order_acquire);
        if ((first & 1u) != 0)
            continue;

        // Acquire loads rather than a fence: the values are read before the re-check.
        const auto readPeak = peak.load (std::memory_order_acquire);
        const auto readRms = rms.load (std::memory_order_acquire);
        const auto second = sequence.load (std::memory_order_relaxed);

        if (first == second)
        {
            result.peak = readPeak;
            result.rms = readRms;
            result.updateCount = first / 2;
            return result;
        }
    }

    return result;
}

namespace
{
/** The peak and sum of squares of the first `done` samples; the caller finishes the tail. */
struct PartialLevel
{
    float peak = 0.0f;
    double sumOfSquares = 0.0;
    int done = 0;
};

inline float larger (float a, float b) noexcept
{
    return b > a ? b : a; // inlined, unlike std::fmax
}

BlockLevel finish (PartialLevel partial, const float* samples, int numSamples) noexcept
{
    for (int i = partial.done; i < numSamples; ++i)
    {
        const auto x = samples[i];
        partial.peak = larger (partial.peak, std::abs (x));
        partial.sumOfSquares += (double) x * (double) x;
    }

    return { partial.peak, (float) std::sqrt (partial.sumOfSquares / (double) numSamples) };
}

PartialLevel measureSse2Body (const float* samples, int numSamples) noexcept
{
    PartialLevel partial;
#if defined(__SSE2__)
    // Eight floats per step into independent accumulators, so the additions do not
    // wait on each other; the squares are widened to double two lanes at a time so
    // long blocks keep their precision.
    const auto signMask = _mm_set1_ps (-0.0f);
    auto peakA = _mm_setzero_ps(), peakB = _mm_setzero_ps();
    auto sum0 = _mm_setzero_pd(), sum1 = _mm_setzero_pd(), sum2 = _mm_setzero_pd(), sum3 = _mm_setzero_pd();
    auto square = [] (__m128d x) { return _mm_mul_pd (x, x); };

    int i = 0;
    for (; i + 8 <= numSamples; i += 8)
    {
        const auto a = _mm_loadu_ps (samples + i);
        const auto b = _mm_loadu_ps (samples + i + 4);
        peakA = _mm_max_ps (peakA, _mm_andnot_ps (signMask, a));
        peakB = _mm_max_ps (peakB, _mm_andnot_ps (signMask, b));
        sum0 = _mm_add_pd (sum0, square (_mm_cvtps_pd (a)));
        sum1 = _mm_add_pd (sum1, square (_mm_cvtps_pd (_mm_movehl_ps (a, a))));
        sum2 = _mm_add_pd (sum2, square (_mm_cvtps_pd (b)));
        sum3 = _mm_add_pd (sum3, square (_mm_cvtps_pd (_mm_movehl_ps (b, b))));
    }

    alignas (16) float peaks[4];
    _mm_store_ps (peaks, _mm_max_ps (peakA, peakB));
    alignas (16) double sums[2];
    _mm_store_pd (sums, _mm_add_pd (_mm_add_pd (sum0, sum1), _mm_add_pd (sum2, sum3)));

    partial.peak = larger (larger (peaks[0], peaks[1]), larger (peaks[2], peaks[3]));
    partial.sumOfSquares = sums[0] + sums[1];
    partial.done = i;
#else
    juce::ignoreUnused (samples, numSamples);
#endif
    return partial;
}

#if ZQ_METER_HAS_AVX2_PATH
// Compiled for AVX2 and FMA whatever the rest of the build targets; only called when
// the processor has both. Sixteen floats per step: the widening to double is then
// one conversion per four samples instead of a shuffle and a conversion per two.
__attribute__ ((target ("avx2,fma"))) PartialLevel measureAvx2Body (const float* samples, int numSamples) noexcept
{
    PartialLevel partial;
    const auto signMask = _mm256_set1_ps (-0.0f);
    auto peakA = _mm256_setzero_ps(), peakB = _mm256_setzero_ps();
    auto sum0 = _mm256_setzero_pd(), sum1 = _mm256_setzero_pd(), sum2 = _mm256_setzero_pd(), sum3 = _mm256_setzero_pd();

    int i = 0;
    for (; i + 16 <= numSamples; i += 16)
    {
        const auto* p = samples + i;
        peakA = _mm256_max_ps (peakA, _mm256_andnot_ps (signMask, _mm256_loadu_ps (p)));
        peakB = _mm256_max_ps (peakB, _mm256_andnot_ps (signMask, _mm256_loadu_ps (p + 8)));
        const auto d0 = _mm256_cvtps_pd (_mm_loadu_ps (p));
        const auto d1 = _mm256_cvtps_pd (_mm_loadu_ps (p + 4));
        const auto d2 = _mm256_cvtps_pd (_mm_loadu_ps (p + 8));
        const auto d3 = _mm256_cvtps_pd (_mm_loadu_ps (p + 12));
        sum0 = _mm256_fmadd_pd (d0, d0, sum0);
        sum1 = _mm256_fmadd_pd (d1, d1, sum1);
        sum2 = _mm256_fmadd_pd (d2, d2, sum2);
        sum3 = _mm256_fmadd_pd (d3, d3, sum3);
    }

    alignas (32) float peaks[8];
    _mm256_store_ps (peaks, _mm256_max_ps (peakA, peakB));
    alignas (32) double sums[4];
    _mm256_store_pd (sums, _mm256_add_pd (_mm256_add_pd (sum0, sum1), _mm256_add_pd (sum2, sum3)));

    for (auto value : peaks)
        partial.peak = larger (partial.peak, value);
    partial.sumOfSquares = (sums[0] + sums[1]) + (sums[2] + sums[3]);
    partial.done = i;
    return partial;
}

// Resolved while the library loads, never on the audio thread.
const bool processorHasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}();
#endif
} // namespace

namespace meter_kernels
{
BlockLevel measureBaseline (const float* samples, int numSamples) noexcept
{
    if (samples == nullptr || numSamples <= 0)
        return {};
    return finish (measureSse2Body (samples, numSamples), samples, numSamples);
}

BlockLevel measureAvx2 (const float* samples, int numSamples) noexcept
{
#if ZQ_METER_HAS_AVX2_PATH
    if (samples == nullptr || numSamples <= 0)
        return {};
    if (processorHasAvx2)
        return finish (measureAvx2Body (samples, numSamples), samples, numSamples);
#endif
    return measureBaseline (samples, numSamples);
}

bool hasAvx2Path() noexcept
{
#if ZQ_METER_HAS_AVX2_PATH
    return processorHasAvx2;
#else
    return false;
#endif
}
} // namespace meter_kernels

BlockLevel measureBlockLevel (const float* samples, int numSamples) noexcept
{
    return meter_kernels::measureAvx2 (samples, numSamples);
}

} // namespace audio_quorvelin

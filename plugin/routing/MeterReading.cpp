#include "routing/MeterReading.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace audio_quorvelin
{

void MeterCell::publish (float newPeak, float newRms) noexcept
{
    const auto before = sequence.fetch_add (1, std::memory_order_relaxed); // now odd
    std::atomic_thread_fence (std::memory_order_release);                  // the odd count is seen before any new value
    peak.store (newPeak, std::memory_order_relaxed);
    rms.store (newRms, std::memory_order_relaxed);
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

        const auto readPeak = peak.load (std::memory_order_relaxed);
        const auto readRms = rms.load (std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_acquire); // the values are read before the re-check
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

BlockLevel measureBlockLevel (const float* samples, int numSamples) noexcept
{
    if (samples == nullptr || numSamples <= 0)
        return {};

    float peak = 0.0f;
    double sumOfSquares = 0.0;
    int i = 0;

#if defined(__SSE2__)
    // Eight floats per step into independent accumulators, so the additions do not
    // wait on each other; the squares are widened to double two lanes at a time so
    // long blocks keep their precision.
    const auto signMask = _mm_set1_ps (-0.0f);
    auto peakA = _mm_setzero_ps(), peakB = _mm_setzero_ps();
    auto sum0 = _mm_setzero_pd(), sum1 = _mm_setzero_pd(), sum2 = _mm_setzero_pd(), sum3 = _mm_setzero_pd();

    auto square = [] (__m128d x) { return _mm_mul_pd (x, x); };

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
    peak = std::fmax (std::fmax (peaks[0], peaks[1]), std::fmax (peaks[2], peaks[3]));

    alignas (16) double sums[2];
    _mm_store_pd (sums, _mm_add_pd (_mm_add_pd (sum0, sum1), _mm_add_pd (sum2, sum3)));
    sumOfSquares = sums[0] + sums[1];
#endif

    for (; i < numSamples; ++i)
    {
        const auto x = samples[i];
        peak = std::fmax (peak, std::fabs (x));
        sumOfSquares += (double)x * (double)x;
    }

    return { peak, (float)std::sqrt (sumOfSquares / (double)numSamples) };
}

} // namespace audio_quorvelin

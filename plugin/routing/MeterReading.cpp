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
    std::atomic_thread_fence (std::memory_order_release); // the odd count is seen before any new value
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
    // Four floats at a time for the peak; the squares are widened to double two
    // lanes at a time so long blocks keep their precision.
    const auto signMask = _mm_set1_ps (-0.0f);
    auto peak4 = _mm_setzero_ps();
    auto sumLow = _mm_setzero_pd();
    auto sumHigh = _mm_setzero_pd();

    for (; i + 4 <= numSamples; i += 4)
    {
        const auto x = _mm_loadu_ps (samples + i);
        peak4 = _mm_max_ps (peak4, _mm_andnot_ps (signMask, x));
        const auto low = _mm_cvtps_pd (x);
        const auto high = _mm_cvtps_pd (_mm_movehl_ps (x, x));
        sumLow = _mm_add_pd (sumLow, _mm_mul_pd (low, low));
        sumHigh = _mm_add_pd (sumHigh, _mm_mul_pd (high, high));
    }

    alignas (16) float peaks[4];
    _mm_store_ps (peaks, peak4);
    peak = std::fmax (std::fmax (peaks[0], peaks[1]), std::fmax (peaks[2], peaks[3]));

    alignas (16) double sums[2];
    _mm_store_pd (sums, _mm_add_pd (sumLow, sumHigh));
    sumOfSquares = sums[0] + sums[1];
#endif

    for (; i < numSamples; ++i)
    {
        const auto x = samples[i];
        peak = std::fmax (peak, std::fabs (x));
        sumOfSquares += (double) x * (double) x;
    }

    return { peak, (float) std::sqrt (sumOfSquares / (double) numSamples) };
}

} // namespace audio_quorvelin

#pragma once

#include "foundation/ExactMeasurementBin.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

namespace audio_quorvelin
{

/** An exact histogram of the whole values 0..N, one writer and any number of readers.
    A value above N lands in the top bucket and counts as clamped; a value below 0 lands in the
    bottom bucket and counts as negative. Recording is wait-free and allocates nothing. */
template <int N>
class BoundedRealtimeMeasurement
{
public:
    struct Snapshot
    {
        std::vector<ExactMeasurementBin> bins; // non-empty buckets, ascending
        std::uint64_t total = 0;
        std::uint64_t clamped = 0; // values above N
        std::uint64_t negative = 0; // values below 0
        int minimum = 0;
        int maximum = 0;
        double mean = 0.0;
        int p1 = 0, p5 = 0, p50 = 0, p95 = 0, p99 = 0;
    };

    void record (std::int64_t value) noexcept
    {
        auto index = value;
        if (value > N)
        {
            index = N;
            clamped.fetch_add (1, std::memory_order_relaxed);
        }
        else if (value < 0)
        {
            index = 0;
            negative.fetch_add (1, std::memory_order_relaxed);
        }
        buckets[(size_t) index].fetch_add (1, std::memory_order_relaxed);
    }

    /** Bin values are valueOffset + bucket index. Percentile p is the first bin at which the
        running count reaches max(1, ceil(total * p / 100)). */
    Snapshot snapshot (int valueOffset = 0) const
    {
        Snapshot result;
        long double sum = 0;
        for (int index = 0; index <= N; ++index)
            if (const auto count = buckets[(size_t) index].load (std::memory_order_relaxed); count != 0)
            {
                result.bins.push_back ({ valueOffset + index, count });
                result.total += count;
                sum += (long double) (valueOffset + index) * (long double) count;
            }
        result.clamped = clamped.load (std::memory_order_relaxed);
        result.negative = negative.load (std::memory_order_relaxed);
        if (result.total == 0)
            return result;

        result.minimum = result.bins.front().value;
        result.maximum = result.bins.back().value;
        result.mean = (double) (sum / (long double) result.total);
        result.p1 = percentile (result, 1);
        result.p5 = percentile (result, 5);
        result.p50 = percentile (result, 50);
        result.p95 = percentile (result, 95);
        result.p99 = percentile (result, 99);
        return result;
    }

private:
    static int percentile (const Snapshot& snapshot, int p)
    {
        const auto wanted = std::max<std::uint64_t> (1, (snapshot.total * (std::uint64_t) p + 99) / 100);
        std::uint64_t running = 0;
        for (const auto& bin : snapshot.bins)
            if ((running += bin.count) >= wanted)
                return bin.value;
        return snapshot.bins.back().value;
    }

    std::array<std::atomic<std::uint64_t>, (size_t) N + 1> buckets {};
    std::atomic<std::uint64_t> clamped { 0 };
    std::atomic<std::uint64_t> negative { 0 };
};

} // namespace audio_quorvelin

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace audio_quorvelin
{

/** Estimates how fast a device's clock runs against host time: a least-squares line
    through (sample position, host time) points taken at least a quarter second apart
    over the last half minute. Timestamp jitter of a fraction of a millisecond moves the
    estimate by well under a part per million, where a two-point estimate over two
    seconds swings by tens.

    Single-threaded (the device IO thread), no allocation. */
class DeviceDriftFit
{
public:
    static constexpr int pointCount = 128;
    static constexpr std::uint64_t pointSpacingNanoseconds = 250000000;
    static constexpr std::uint64_t minimumSpanNanoseconds = 2000000000;

    void reset() noexcept { count = 0; }

    /** Adds a block's first sample position and host time. True when a new estimate is
        ready (at least two seconds of points); it is then in `drift`. */
    bool add (std::int64_t position, std::uint64_t hostTimeNanoseconds, double deviceRate) noexcept;

    /** The last estimate in ppm, clamped to +-5000. */
    double drift = 0.0;

private:
    struct Point
    {
        std::int64_t position;
        std::uint64_t time;
    };

    std::array<Point, pointCount> points {};
    int count = 0; // points held, the newest at (first + count - 1) mod pointCount
    int first = 0;

    const Point& at (int i) const noexcept { return points[(std::size_t) ((first + i) % pointCount)]; }
};

} // namespace audio_quorvelin

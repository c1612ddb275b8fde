/*
 * Keeps up to 128 (position, host time) points in a ring, spaced at least 250 ms apart, and refits
 * a least-squares line through all of them on each accepted point. The fit's slope in frames per
 * second, set against the nominal rate, gives the drift in ppm.
 */
#include "input/DeviceDriftFit.h"

#include <algorithm>

namespace audio_quorvelin
{

bool DeviceDriftFit::add (std::int64_t position, std::uint64_t time, double deviceRate) noexcept
{
    if (count > 0)
    {
        const auto& newest = at (count - 1);

        // A position or a time that went backwards belongs to another run of the clock.
        if (position < newest.position || time < newest.time)
            count = 0;
        else if (time - newest.time < pointSpacingNanoseconds)
            return false;
    }

    // When full, the oldest point is dropped by advancing `first`, so the ring always keeps the
    // newest 128.
    if (count == pointCount)
    {
        first = (first + 1) % pointCount;
        --count;
    }
    points[(std::size_t) ((first + count) % pointCount)] = { position, time };
    ++count;

    const auto& oldest = at (0);
    if (at (count - 1).time - oldest.time < minimumSpanNanoseconds)
        return false;

    // Relative to the oldest point, so the sums keep their precision.
    double sumT = 0.0, sumX = 0.0;
    for (int i = 0; i < count; ++i)
    {
        sumT += static_cast<double> (at (i).time - oldest.time) * 1.0e-9;
        sumX += static_cast<double> (at (i).position - oldest.position);
    }
    const auto meanT = sumT / count, meanX = sumX / count;

    double covariance = 0.0, variance = 0.0;
    for (int i = 0; i < count; ++i)
    {
        const auto t = static_cast<double> (at (i).time - oldest.time) * 1.0e-9 - meanT;
        covariance += t * (static_cast<double> (at (i).position - oldest.position) - meanX);
        variance += t * t;
    }

    drift = 0.0;
    if (deviceRate > 0.0 && variance > 0.0)
        drift = std::clamp ((covariance / variance / deviceRate - 1.0) * 1.0e6, -5000.0, 5000.0);
    return true;
}

} // namespace audio_quorvelin

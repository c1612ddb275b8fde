#include "input/HostBlockTime.h"

#include <cmath>

namespace audio_quorvelin
{

HostBlockTime::Moment HostBlockTime::choose (
    double callSeconds, std::uint64_t hostTimeNanoseconds, double windowSeconds) noexcept
{
    if (hostTimeNanoseconds == 0)
        return { callSeconds, Source::call };

    const auto stampSeconds = static_cast<double> (hostTimeNanoseconds) * 1.0e-9;
    if (! (std::abs (stampSeconds - callSeconds) <= windowSeconds))
        return { callSeconds, Source::call };

    if (hostTimeNanoseconds <= lastTaken)
        return { callSeconds, Source::staleStamp };

    lastTaken = hostTimeNanoseconds;
    return { stampSeconds, Source::hostStamp };
}

} // namespace audio_quorvelin

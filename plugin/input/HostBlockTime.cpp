#include "input/HostBlockTime.h"

#include <cmath>

namespace audio_quorvelin
{

HostBlockTime::Moment HostBlockTime::choose (
    double callSeconds, std::uint64_t hostTimeNanoseconds, double windowSeconds) noexcept
{
    const Moment call { callSeconds, false };
    if (hostTimeNanoseconds <= lastTaken) // none (0), or not later than the last one taken
        return call;

    const Moment host { static_cast<double> (hostTimeNanoseconds) * 1.0e-9, true };
    if (! (std::abs (host.seconds - callSeconds) <= windowSeconds))
        return call;

    lastTaken = hostTimeNanoseconds;
    return host;
}

} // namespace audio_quorvelin

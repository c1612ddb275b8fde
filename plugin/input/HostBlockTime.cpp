/*
 * Picks a host block's start time: the host's stamp when it passes every check below, otherwise
 * the call time, and remembers each stamp it takes.
 */
#include "input/HostBlockTime.h"

#include <cmath>

namespace audio_quorvelin
{

HostBlockTime::Moment HostBlockTime::choose (double callSeconds, std::uint64_t hostTimeNanoseconds,
    double windowSeconds, std::optional<double> dueSeconds) noexcept
{
    if (hostTimeNanoseconds == 0)
        return { callSeconds, Source::call };

    const auto stampSeconds = static_cast<double> (hostTimeNanoseconds) * 1.0e-9;
    const auto near = [&] (double seconds) { return std::abs (stampSeconds - seconds) <= windowSeconds; };
    if (! near (callSeconds) && ! (dueSeconds.has_value() && near (*dueSeconds)))
        return { callSeconds, Source::call };

    // An equal stamp counts as not later, so a repeated stamp reads stale, and a stale stamp
    // leaves lastTaken where it was.
    if (hostTimeNanoseconds <= lastTaken)
        return { callSeconds, Source::staleStamp };

    lastTaken = hostTimeNanoseconds;
    return { stampSeconds, Source::hostStamp };
}

} // namespace audio_quorvelin

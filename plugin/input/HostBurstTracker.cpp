#include "input/HostBurstTracker.h"

#include <algorithm>

namespace audio_quorvelin
{

void HostBurstTracker::forgetRuns (int preparedMaximumBlock) noexcept
{
    runs.reset();
    firstRun = true;
    prepared = std::max (preparedMaximumBlock, 1);
}

bool HostBurstTracker::add (double callSeconds, int frames, double hostRate) noexcept
{
    if (frames <= 0 || ! (hostRate > 0.0))
        return false;

    // A run counts once it is complete (one still going may yet grow), and not the one
    // that was going on when the runs were forgotten: part of it may have come before.
    // The very first call starts a whole run.
    const bool backToBack =
        started && callSeconds - lastCallSeconds < std::max (backToBackFraction * lastBlockSeconds, backToBackSeconds);
    runs.advanceTo (callSeconds);
    if (started && ! backToBack)
    {
        if (! firstRun)
            runs.add (currentRun, false, callSeconds);
        firstRun = false;
    }
    if (! started)
        firstRun = false;
    currentRun = backToBack ? currentRun + frames : frames;
    latestCall = frames;

    started = true;
    lastCallSeconds = callSeconds;
    lastBlockSeconds = frames / hostRate;
    return ! backToBack;
}

int HostBurstTracker::largest (int limit) const noexcept
{
    // In steps of a quarter of the prepared block, so that a burst that creeps up over a
    // session (the longest runs of random block lengths are rare) moves the target seldom.
    const auto step = std::max (prepared / 4, 1);
    const auto run = static_cast<int> (runs.recurring());
    return std::min (std::max (prepared, (run + step - 1) / step * step), limit);
}

} // namespace audio_quorvelin

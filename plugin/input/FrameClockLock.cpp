#include "input/FrameClockLock.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace audio_quorvelin
{

void FrameClockLock::start (std::int64_t position, double seconds, double nominalRate) noexcept
{
    started = nominalRate > 0.0;
    anchorPosition = position;
    anchorTime = seconds;
    nominalPeriod = started ? 1.0 / nominalRate : 0.0;
    period = nominalPeriod;
    lockedSeconds = 0.0;
    lateErrorCount = 0;
    nextLateError = 0;
    phaseCorrections = 0.0;
    stepSide = 0;
    lastReadingPosition = position;
    lastReadingSeconds = seconds;
}

bool FrameClockLock::followStep (
    std::int64_t position, double seconds, double predicted, double error, Reading reading) noexcept
{
    const auto threshold = reading == Reading::lateOnly ? lateStepSeconds : stepSeconds;
    const auto side = error > threshold ? 1 : error < -threshold ? -1 : 0;
    if (side == 0)
    {
        stepSide = 0;
        return false;
    }
    const auto restart = [&] {
        stepSide = side;
        stepSince = seconds;
        stepCount = 0;
        stepLeast = error;
        stepLeastLater = side * std::numeric_limits<double>::infinity();
    };
    if (side != stepSide)
    {
        restart();
        stepPeriod = period;
    }
    ++stepCount;
    const auto nearer = [] (double a, double b) { return std::abs (a) < std::abs (b) ? a : b; };
    if (seconds - stepSince >= 0.5 * stepPersistSeconds)
        stepLeastLater = nearer (stepLeastLater, error);
    else
        stepLeast = nearer (stepLeast, error);
    if (stepCount < stepReadings || seconds - stepSince < stepPersistSeconds)
        return false;
    if (reading == Reading::lateOnly && side > 0 && stepLeastLater < stepLeast - catchUpTrendSeconds)
    {
        restart();
        ++stepCount;
        return false;
    }
    stepLeast = nearer (stepLeast, stepLeastLater);

    // The line goes on from the reading nearest it, at the period it had before the step (the
    // readings since have pulled at it as if they were the old line's); the late readings kept
    // so far stood against the old line and are dropped.
    anchorPosition = position;
    anchorTime = predicted + stepLeast;
    period = stepPeriod;
    lateErrorCount = 0;
    nextLateError = 0;
    stepSide = 0;
    return true;
}

double FrameClockLock::earliestLateError (double error) noexcept
{
    lateErrors[(size_t) nextLateError] = error + phaseCorrections;
    nextLateError = (nextLateError + 1) % lateReadingWindow;
    lateErrorCount = std::min (lateErrorCount + 1, lateReadingWindow);

    auto earliest = error;
    for (int i = 0; i < lateErrorCount; ++i)
        earliest = std::min (earliest, lateErrors[(size_t) i] - phaseCorrections);
    return earliest;
}

void FrameClockLock::update (std::int64_t position, double seconds, double nominalRate, Reading reading) noexcept
{
    if (! started || ! (nominalRate > 0.0) || std::abs (1.0 / nominalRate - nominalPeriod) > 1.0e-6 * nominalPeriod)
    {
        start (position, seconds, nominalRate);
        return;
    }

    const auto frames = position - anchorPosition;
    if (frames <= 0)
    {
        if (frames < 0)
            start (position, seconds, nominalRate);
        return;
    }

    const auto span = static_cast<double> (frames) * period;
    const auto predicted = anchorTime + span;
    const auto error = seconds - predicted;

    // A late-only reading from a thread that stalled and now catches up (a host calling what it
    // missed, a device delivering it): later than the line by more than a jump (the first of
    // them), or by more than the threads' scatter while the readings come faster than the
    // stream runs. Its readings stand later than the line, less and less so, and then on it
    // again; taken, they would pull the line (and with it the moments it predicts) late, or
    // start it again as late as the stall was long. Such a reading steers nothing; a time line
    // that moved for good is followed as a step.
    const auto sinceLast = seconds - lastReadingSeconds;
    const auto framesSinceLast = static_cast<double> (position - lastReadingPosition);
    lastReadingSeconds = seconds;
    lastReadingPosition = position;
    const bool farOff = std::abs (error) > std::max (0.05, 4.0 * span);
    const bool catchingUp = reading == Reading::lateOnly && error > 0.0 &&
        (farOff || (error > lateStepSeconds && sinceLast < framesSinceLast * period));

    // Far more than any callback jitter: the stream or the time base jumped.
    if (farOff && ! catchingUp)
    {
        start (position, seconds, nominalRate);
        return;
    }

    // A step persists over readings that keep coming: a thread that stopped between two of them
    // (far longer than the frames between them last) starts it afresh. Counted across the stop,
    // the catch-up readings of a device stopped twice before it caught up stood off the line the
    // same way for longer than a step persists (the second stop's length), and the line moved
    // late by as much as the catch-up still had to deliver.
    if (sinceLast - framesSinceLast * period > stoppedSeconds)
        stepSide = 0;
    if (followStep (position, seconds, predicted, error, reading) || catchingUp)
        return;

    const auto steeringError = reading == Reading::lateOnly ? earliestLateError (error) : error;

    constexpr double twoPi = 6.283185307179586;
    // Wide while locking, then narrowing as 1 / time, so the lock follows its start
    // quickly and later lets through ever less of the readings' jitter.
    const auto bandwidth =
        std::clamp (wideBandwidth * wideSeconds / std::max (lockedSeconds, 1.0e-3), narrowBandwidth, wideBandwidth);
    // The loop is only stable while its gain per reading stays well below one, which
    // long blocks (a tenth of a second) at the wide bandwidth would break.
    const auto w = std::min (twoPi * bandwidth * span, 0.25);
    const auto b = std::sqrt (2.0) * w;
    const auto c = w * w;

    anchorTime = predicted + b * steeringError;
    phaseCorrections += b * steeringError;
    anchorPosition = position;
    period += c * steeringError / static_cast<double> (frames);
    lockedSeconds += span;

    // A period more than 1 % off can only come from a broken time base.
    if (std::abs (period - nominalPeriod) > 0.01 * nominalPeriod)
        start (position, seconds, nominalRate);
}

} // namespace audio_quorvelin

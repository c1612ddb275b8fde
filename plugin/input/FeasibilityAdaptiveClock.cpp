#include "input/FeasibilityAdaptiveClock.h"

#include <algorithm>
#include <cmath>

namespace audio_quorvelin
{

void FeasibilityAdaptiveClock::prime (double nominal, double margin, double buffer, double factor) noexcept
{
    nominalRatio = nominal;
    marginTerm = margin;
    bufferTerm = buffer;
    bufferFactor = factor;
    smoothedCorrection = 0.0;
    targetRate = 0.0;
    integrator = 0.0;
    primedSeconds = 0.0;
    loopFrequency = gains.frequency;
    lastDrift = 0.0;
    driftSeen = false;
    errorSeen = false;
    averagedError = 0.0;
    restartEstimate();
}

void FeasibilityAdaptiveClock::restartEstimate() noexcept
{
    consumedBeyondNominal = 0.0;
    uncorrectedFill.reset();
    estimating = false;
    estimatedOffset = 0.0;
    estimatingSeconds = 0.0;
    lastDt = 0.0;
    estimateBroken = false;
    targetShift = 0.0;
}

void FeasibilityAdaptiveClock::searchAfresh (double drift, double deviceRate) noexcept
{
    // The integral takes over what the line said, so that the step does not jump.
    if (estimating && loopFrequency > 0.0)
    {
        integrator += (estimatedOffset - drift) * deviceRate / (loopFrequency * loopFrequency);
        lastDrift = drift;
        driftSeen = true;
    }
    restartEstimate();
}

double FeasibilityAdaptiveClock::ratioForFill (
    double fill, double baseTarget, double hostBlock, double dt, double drift) noexcept
{
    using Tuning = FeasibilityAdaptiveClockTuning;

    // Averaged over a few tenths of a second: the fill's measurement jitters with the
    // host's callbacks by more than the dead band, and the loop is far slower than that.
    const auto rawError = fill - targetFor (baseTarget);
    if (! errorSeen)
        averagedError = rawError;
    else if (dt > 0.0)
        averagedError += (rawError - averagedError) * (1.0 - std::exp (-dt / Tuning::errorAveragingSeconds));
    errorSeen = true;

    // Device frames per second, from the block's span in device frames and its duration.
    const auto deviceRate = dt > 0.0 ? hostBlock * nominalRatio / dt : 0.0;

    if (deviceRate > 0.0)
    {
        // Far off the target the offset has changed (or the line was wrong), and a block
        // not consumed as steered breaks the line: find the offset afresh, with the
        // integral holding what the line said so that the step does not jump.
        if (estimateBroken || (estimating && std::abs (rawError) > Tuning::farFromTargetFrames))
            searchAfresh (drift, deviceRate);

        // The fill without any correction rises at the device's offset alone, whatever
        // the loop does; its line gives that offset, and a fill with the measurement's
        // noise fitted away. The first fractions of a second are left out: the device's
        // clock lock is still finding its phase then, and a line through that would take
        // long to forget it.
        const auto uncorrected = fill + consumedBeyondNominal;
        primedSeconds += dt;
        if (primedSeconds >= Tuning::estimateDelaySeconds)
        {
            uncorrectedFill.add (uncorrected, lastDt, Tuning::estimateMemorySeconds);
            lastDt = dt;
        }

        if (uncorrectedFill.span >= Tuning::estimateSpanSeconds && uncorrectedFill.hasLine())
        {
            const auto measured = uncorrectedFill.slope() / deviceRate;
            if (std::abs (measured) > Tuning::implausibleOffset)
            {
                // A line this steep crossed a break in the fill that nothing reported (a
                // stall, a device clock finding its phase afresh): it is not the offset.
                searchAfresh (drift, deviceRate);
            }
            else
            {
                if (! estimating)
                {
                    // The line now knows the offset better than the integral found it so far.
                    estimating = true;
                    estimatingSeconds = 0.0;
                    integrator = 0.0;
                }
                estimatedOffset = measured;
            }
        }

        double feedForward = 0.0, e = 0.0, w = gains.frequency;

        if (estimating)
        {
            // The fill error left over from the search is not chased: the target moves to
            // the fitted fill and comes back at a rate the ear cannot tell from the
            // offset itself. While the line is young the clock steers by it alone, its
            // target following the fitted fill, since an error then is mostly the line's.
            const auto fittedError =
                uncorrectedFill.hasLine() ? rawError + (uncorrectedFill.valueNow() - uncorrected) : averagedError;
            if (estimatingSeconds < Tuning::lineAloneSeconds)
                targetShift = fittedError;
            // At most the return rate, and slower as it nears the target, so that the
            // step eases into the offset rather than jumping back onto it. The step is
            // steered by as much as the target moves, so the fill follows it without the
            // slow loop lagging behind and then overshooting the return rate.
            const bool settling = primedSeconds < Tuning::settlingSeconds;
            const auto returnRate = settling ? Tuning::settlingReturnRate : Tuning::targetReturnRate;
            const auto returnSeconds = settling ? Tuning::settlingReturnSeconds : Tuning::targetReturnSeconds;
            const auto step = std::min (returnRate * deviceRate, std::abs (targetShift) / returnSeconds) * dt;
            const auto shiftBefore = targetShift;
            targetShift = targetShift > 0.0 ? std::max (0.0, targetShift - step) : std::min (0.0, targetShift + step);

            feedForward = estimatedOffset - (targetShift - shiftBefore) / (deviceRate * dt);
            e = fittedError - targetShift;
            w = gains.steadyFrequency;
            estimatingSeconds += dt;
        }
        else
        {
            // The drift known when the read starts steers from the first block; a later or
            // revised estimate reports an offset the integral already holds, so it is
            // handed over to the integral rather than added to the step.
            const auto integralGain = loopFrequency * loopFrequency / deviceRate;
            if (! driftSeen)
                driftSeen = true;
            else if (integralGain > 0.0)
                integrator -= (drift - lastDrift) / integralGain;
            lastDrift = drift;
            feedForward = drift;

            // The dead band keeps the wide loop from chasing the measurement's noise.
            const auto error = averagedError;
            const auto band = Tuning::deadBandFrames;
            if (error > band)
                e = error - band;
            else if (error < -band)
                e = error + band;
        }

        // A target the caller moves is followed by the step itself: the fill rises as fast as
        // the target where less is read.
        feedForward -= targetRate / deviceRate;

        // The integral's share of the correction stays where it was when the loop narrows.
        if (loopFrequency > 0.0 && w != loopFrequency)
            integrator *= (loopFrequency * loopFrequency) / (w * w);
        loopFrequency = w;

        const auto integralGain = w * w / deviceRate;
        const auto integralRange = Tuning::integralLimit / integralGain;
        const auto proportional = feedForward + 2.0 * gains.damping * w / deviceRate * e;

        // The integral does not wind up against the correction's limit: an error the
        // limited step cannot remove yet is not stored to be paid back later.
        const auto unlimited = proportional + integralGain * (integrator + e * dt);
        if (std::abs (unlimited) < Tuning::correctionLimit || unlimited * e < 0.0)
            integrator = std::clamp (integrator + e * dt, -integralRange, integralRange);

        const auto u =
            std::clamp (proportional + integralGain * integrator, -Tuning::correctionLimit, Tuning::correctionLimit);

        const auto alpha = 1.0 - std::exp (-dt / Tuning::smoothingSeconds);
        smoothedCorrection += (u - smoothedCorrection) * alpha;
    }

    const auto ratio = nominalRatio * (1.0 + smoothedCorrection);
    consumedBeyondNominal += (ratio - nominalRatio) * hostBlock;
    return ratio;
}

} // namespace audio_quorvelin

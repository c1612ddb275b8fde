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
    integrator = 0.0;
    primedSeconds = 0.0;
    loopFrequency = gains.frequency;
    lastDrift = 0.0;
    driftSeen = false;
    errorSeen = false;
    averagedError = 0.0;
}

double FeasibilityAdaptiveClock::frequencyAfter (double seconds) const noexcept
{
    using Tuning = FeasibilityAdaptiveClockTuning;
    if (seconds <= Tuning::settlingSeconds || gains.steadyFrequency >= gains.frequency)
        return gains.frequency;

    return gains.steadyFrequency +
        (gains.frequency - gains.steadyFrequency) *
        std::exp (-(seconds - Tuning::settlingSeconds) / Tuning::narrowingSeconds);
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
    const auto error = averagedError;

    // The dead band keeps the wide loop from chasing the measurement's noise while it
    // settles. It shrinks away as the loop narrows: the narrowed loop is too slow for that
    // noise to move the step audibly, and a band would leave the fill anywhere within two
    // frames of its target (and the delay that far from the reported latency).
    auto band = Tuning::deadBandFrames;
    if (primedSeconds > Tuning::settlingSeconds)
        band *= std::exp (-(primedSeconds - Tuning::settlingSeconds) / Tuning::narrowingSeconds);

    double e = 0.0;
    if (error > band)
        e = error - band;
    else if (error < -band)
        e = error + band;

    // Device frames per second, from the block's span in device frames and its duration.
    const auto deviceRate = dt > 0.0 ? hostBlock * nominalRatio / dt : 0.0;

    if (deviceRate > 0.0)
    {
        // The loop narrows only while the fill stays near its target, and widens again
        // when it is far off (a step in the offset), so it settles fast either way.
        const auto w = frequencyAfter (primedSeconds);
        if (std::abs (error) <= Tuning::nearTargetFrames)
            primedSeconds += dt;
        else if (std::abs (error) > Tuning::farFromTargetFrames)
            primedSeconds = 0.0;

        // The integral's share of the correction stays where it was when the loop narrows.
        if (loopFrequency > 0.0 && w != loopFrequency)
            integrator *= (loopFrequency * loopFrequency) / (w * w);
        loopFrequency = w;

        const auto integralGain = w * w / deviceRate;
        const auto integralRange = Tuning::integralLimit / integralGain;

        // The drift known when the read starts steers from the first block; a later or
        // revised estimate reports an offset the integral already holds, so it is handed
        // over to the integral rather than added to the step: estimates that arrive or
        // wander with timestamp jitter never move the step themselves.
        if (! driftSeen)
            driftSeen = true;
        else
            integrator -= (drift - lastDrift) / integralGain;
        lastDrift = drift;

        integrator = std::clamp (integrator + e * dt, -integralRange, integralRange);

        const auto u = std::clamp (drift + 2.0 * gains.damping * w / deviceRate * e + integralGain * integrator,
            -Tuning::correctionLimit, Tuning::correctionLimit);

        const auto alpha = 1.0 - std::exp (-dt / Tuning::smoothingSeconds);
        smoothedCorrection += (u - smoothedCorrection) * alpha;
    }

    return nominalRatio * (1.0 + smoothedCorrection);
}

} // namespace audio_quorvelin

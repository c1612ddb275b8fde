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
}

double FeasibilityAdaptiveClock::ratioForFill (
    double fill, double baseTarget, double hostBlock, double dt, double drift) noexcept
{
    using Tuning = FeasibilityAdaptiveClockTuning;

    const auto error = fill - (baseTarget + marginTerm + bufferTerm * bufferFactor);
    double e = 0.0;

    if (error > Tuning::deadBandFrames)
        e = error - Tuning::deadBandFrames;
    else if (error < -Tuning::deadBandFrames)
        e = error + Tuning::deadBandFrames;

    const auto scale = std::max ({ Tuning::minimumScale, hostBlock * nominalRatio, bufferTerm, marginTerm });
    integrator = std::clamp (integrator + e * dt, -scale, scale);

    const auto u = std::clamp (drift + gains.proportional * e / scale + gains.integral * integrator / scale,
        -Tuning::correctionLimit, Tuning::correctionLimit);

    const auto alpha = 1.0 - std::exp (-std::max (dt, 0.0) / Tuning::smoothingSeconds);
    smoothedCorrection += (u - smoothedCorrection) * alpha;

    return nominalRatio * (1.0 + smoothedCorrection);
}

} // namespace audio_quorvelin

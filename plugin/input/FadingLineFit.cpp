#include "input/FadingLineFit.h"

#include <algorithm>
#include <cmath>

namespace audio_quorvelin
{

void FadingLineFit::add (double value, double dt, double memory) noexcept
{
    // Every held point moves dt into the past (x -> x - dt) and fades; the new one sits at 0.
    const auto fade = memory > 0.0 ? std::exp (-dt / memory) : 1.0;
    sxx = (sxx - 2.0 * dt * sx + dt * dt * s0) * fade;
    sxy = (sxy - dt * sy) * fade;
    sx = (sx - dt * s0) * fade;
    s0 *= fade;
    sy *= fade;
    syy *= fade;

    s0 += 1.0;
    sy += value;
    syy += value * value;
    if (points > 0)
        span += dt;
    if (points < 3)
        ++points;
}

double FadingLineFit::slope() const noexcept { return (s0 * sxy - sx * sy) / determinant(); }

double FadingLineFit::valueNow() const noexcept { return (sy - slope() * sx) / s0; }

double FadingLineFit::slopeError() const noexcept
{
    if (! hasLine() || ! (s0 > 2.0))
        return 0.0;
    // About the points' mean: the spread of x, the covariance and the spread of the values.
    const auto xx = sxx - sx * sx / s0;
    const auto xy = sxy - sx * sy / s0;
    const auto yy = syy - sy * sy / s0;
    const auto residual = std::max (0.0, yy - xy * xy / xx);
    return std::sqrt (residual / (s0 - 2.0) / xx);
}

} // namespace audio_quorvelin

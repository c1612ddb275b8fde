#include "input/FadingLineFit.h"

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

    s0 += 1.0;
    sy += value;
    if (points > 0)
        span += dt;
    if (points < 3)
        ++points;
}

double FadingLineFit::slope() const noexcept { return (s0 * sxy - sx * sy) / determinant(); }

double FadingLineFit::valueNow() const noexcept { return (sy - slope() * sx) / s0; }

} // namespace audio_quorvelin

#pragma once

namespace audio_quorvelin
{

/** A least-squares line through (x, value) points that forgets old points
    exponentially; x runs relative to the newest point, so the sums stay small.
    No allocation; single-threaded. */
class FadingLineFit
{
public:
    void reset() noexcept { *this = {}; }

    /** Moves every held point `dt` back along x, fades it with the memory `memory` (in x
        units), and adds `value` at x = 0. */
    void add (double value, double dt, double memory) noexcept;

    bool hasLine() const noexcept { return points >= 3 && determinant() > 0.0; }
    double slope() const noexcept;
    double valueNow() const noexcept;
    /** The slope's standard error, from how far the points scatter about the line (the
        points' weights counted as so many points); 0 while there is no line. */
    double slopeError() const noexcept;
    double span = 0.0; // x from the first point to the newest

private:
    double determinant() const noexcept { return s0 * sxx - sx * sx; }

    double s0 = 0.0, sx = 0.0, sxx = 0.0, sy = 0.0, sxy = 0.0, syy = 0.0;
    int points = 0;
};

} // namespace audio_quorvelin

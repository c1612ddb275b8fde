#pragma once

namespace audio_quorvelin
{

/** Every tuning constant of the bridge's clock law, in one place. */
struct FeasibilityAdaptiveClockTuning
{
    /** Fill errors this small (frames) are treated as none, so the loop does not chase
        the device-block granularity. */
    static constexpr double deadBandFrames = 2.0;

    /** Lower bound of the error scale, in frames. */
    static constexpr double minimumScale = 16.0;

    /** Correction per unit of scaled fill error. */
    static constexpr double proportionalGain = 2.0e-4;

    /** Correction per unit of scaled integrated error (frame-seconds). At 1.2e-3 the loop
        was underdamped: the correction swung between -400 and +400 ppm in a cycle of
        about 25 s and the ring ran dry at a -100 ppm device offset. */
    static constexpr double integralGain = 1.2e-5;

    /** The correction never leaves +-400 ppm, whatever the drift estimate says. */
    static constexpr double correctionLimit = 4.0e-4;

    /** Time constant (s) of the one-pole smoothing of the applied correction. */
    static constexpr double smoothingSeconds = 0.06;
};

/** Steers the resampling step so that the ring's fill stays near its target: a PI law
    on the fill error plus the measured device drift as feed-forward, clamped and
    smoothed so that the step changes slowly enough to be inaudible. */
class FeasibilityAdaptiveClock
{
public:
    struct Gains
    {
        double proportional = FeasibilityAdaptiveClockTuning::proportionalGain;
        double integral = FeasibilityAdaptiveClockTuning::integralGain;
    };

    FeasibilityAdaptiveClock() = default;
    explicit FeasibilityAdaptiveClock (Gains gainsToUse)
        : gains (gainsToUse)
    {}

    /** Starts a primed read: the nominal step, the fill target's margin and device-buffer
        terms, and no correction yet. */
    void prime (double nominal, double margin, double buffer, double factor) noexcept;

    /** The step (device frames per host frame) for the next host block.
        fill: device frames in the ring; baseTarget: what the block itself needs;
        hostBlock: its length in host frames; dt: its duration in seconds;
        drift: the measured device drift as a fraction. */
    double ratioForFill (double fill, double baseTarget, double hostBlock, double dt, double drift) noexcept;

    double nominalRatio = 1.0;
    double marginTerm = 1.0;
    double smoothedCorrection = 0.0;
    double bufferTerm = 0.0;
    double bufferFactor = 1.0;
    double integrator = 0.0;

private:
    Gains gains;
};

} // namespace audio_quorvelin

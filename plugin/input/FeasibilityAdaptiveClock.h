#pragma once

namespace audio_quorvelin
{

/** Every tuning constant of the bridge's clock law, in one place. */
struct FeasibilityAdaptiveClockTuning
{
    /** Fill errors this small (frames) are treated as none, so the loop does not chase
        the device-block granularity. */
    static constexpr double deadBandFrames = 2.0;

    /** Time constant (s) over which the fill error is averaged before the loop acts on it. */
    static constexpr double errorAveragingSeconds = 0.3;

    /** Natural frequency (rad/s) of the fill loop. The loop is a critically damped
        second-order system in device frames, so it settles in a few seconds at any
        rate: the proportional gain is 2 x damping x frequency / device rate and the
        integral gain frequency^2 / device rate. Faster loops follow the residual noise
        of the fill measurement into the audio; slower ones leave a fresh offset
        uncorrected for longer. */
    static constexpr double loopFrequency = 1.0;
    static constexpr double loopDamping = 1.0;

    /** After settling the loop narrows towards this frequency (rad/s), with this time
        constant (s), so that what is left of the measurement's noise no longer moves
        the step audibly; a slow loop still holds any offset through its integral. */
    static constexpr double steadyLoopFrequency = 0.1;
    static constexpr double settlingSeconds = 5.0;
    static constexpr double narrowingSeconds = 10.0;
    static constexpr double nearTargetFrames = 6.0;
    static constexpr double farFromTargetFrames = 48.0;

    /** The integral term alone may hold this much correction, so the loop holds the
        whole correction range without a drift estimate (no device timestamps). */
    static constexpr double integralLimit = 5.0e-4;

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
        double frequency = FeasibilityAdaptiveClockTuning::loopFrequency;
        double steadyFrequency = FeasibilityAdaptiveClockTuning::steadyLoopFrequency;
        double damping = FeasibilityAdaptiveClockTuning::loopDamping;
    };

    FeasibilityAdaptiveClock() = default;
    explicit FeasibilityAdaptiveClock (Gains gainsToUse)
        : gains (gainsToUse)
    {}

    /** Starts a primed read: the nominal step, the fill target's margin and device-buffer
        terms, and no correction yet. */
    void prime (double nominal, double margin, double buffer, double factor) noexcept;

    /** The step (device frames per host frame) for the next host block.
        fill: device frames in the ring, averaged over the device's block cycle;
        baseTarget: what the block itself needs;
        hostBlock: its length in host frames; dt: its duration in seconds;
        drift: the measured device drift as a fraction. */
    /** The fill the clock steers towards for a block needing `baseTarget` frames. */
    double targetFor (double baseTarget) const noexcept { return baseTarget + marginTerm + bufferTerm * bufferFactor; }

    double ratioForFill (double fill, double baseTarget, double hostBlock, double dt, double drift) noexcept;

    double nominalRatio = 1.0;
    double marginTerm = 1.0;
    double smoothedCorrection = 0.0;
    double bufferTerm = 0.0;
    double bufferFactor = 1.0;
    double integrator = 0.0; // frame-seconds of fill error
    double primedSeconds = 0.0; // host time spent near the target since priming
    double loopFrequency = 0.0; // rad/s, as last applied
    double lastDrift = 0.0; // the drift estimate of the previous block
    bool driftSeen = false;
    double averagedError = 0.0; // frames
    bool errorSeen = false;

private:
    double frequencyAfter (double seconds) const noexcept;

    Gains gains;
};

} // namespace audio_quorvelin

#pragma once

#include "input/FadingLineFit.h"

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

    /** Natural frequency (rad/s) of the fill loop while it searches for the device's
        offset. The loop is a critically damped second-order system in device frames:
        the proportional gain is 2 x damping x frequency / device rate and the integral
        gain frequency^2 / device rate. */
    static constexpr double loopFrequency = 1.0;
    static constexpr double loopDamping = 1.0;

    /** Once the offset is measured the loop only trims what is left, this slowly (rad/s),
        so that what remains of the fill measurement's noise never moves the step audibly. */
    static constexpr double steadyLoopFrequency = 0.05;

    /** Beyond this error (frames) the offset has changed and is searched for afresh. */
    static constexpr double farFromTargetFrames = 48.0;

    /** The integral term alone may hold this much correction, so the loop holds the
        whole correction range without a drift estimate (no device timestamps). */
    static constexpr double integralLimit = 5.0e-4;

    /** The correction never leaves +-400 ppm, whatever the drift estimate says. */
    static constexpr double correctionLimit = 4.0e-4;

    /** A block whose correction is within 1 ppm of correctionLimit counts as held at the limit
        (the smoothing approaches the limit without quite reaching it). */
    static constexpr double atCorrectionLimitPpm = 399.0;

    /** Time constant (s) of the one-pole smoothing of the applied correction. */
    static constexpr double smoothingSeconds = 0.06;

    /** The offset is also measured directly, as the slope of a least-squares line through
        the fill the ring would have had without any correction (so the loop's own
        steering is not in it). Its points start this long (s) after priming, when the
        device's clock lock has found its phase; once they span this much host time (s)
        the line replaces the integral's own, slower search for the offset, and the
        fitted fill replaces the measured one. */
    static constexpr double estimateDelaySeconds = 0.6;
    static constexpr double estimateSpanSeconds = 1.0;

    /** Older points of that line fade with this time constant (s), so it follows a
        device clock that wanders slowly with temperature. */
    static constexpr double estimateMemorySeconds = 30.0;

    /** A line giving an offset beyond this (fraction) crossed a break in the fill: no
        device is that far off (and none could be corrected). */
    static constexpr double implausibleOffset = 1.0e-3;

    /** For this long (s) after the line takes over the clock steers by the line alone:
        a trim loop acting on a young line's fitted fill would pass that line's noise into
        the step, most of all without timestamps and with host blocks of every length. */
    static constexpr double lineAloneSeconds = 6.0;

    /** The rate (fraction of the device rate) at which the target returns from where the
        search left the fill: 3 ppm, far inside what the ear could tell from the offset
        (and fast enough that the delay is back at the reported latency within a minute),
        and slower still (this time constant, s) over the last few frames. */
    static constexpr double targetReturnRate = 3.0e-6;
    static constexpr double targetReturnSeconds = 20.0;

    /** While the stream settles (this long, s, after priming) the target returns faster:
        at most this rate, and with this time constant (s), so that the fill the first
        search left is back at the target, and the delay at the reported latency, within
        seconds rather than a minute or two (at +-350 ppm the search leaves some 15 frames).
        Nothing has been heard for long yet, and 50 ppm is a tenth of a cent. */
    static constexpr double settlingSeconds = 8.0;
    static constexpr double settlingReturnRate = 5.0e-5;
    static constexpr double settlingReturnSeconds = 2.0;
};

/** Steers the resampling step so that the ring's fill stays near its target.

    It starts as a fast PI law on the fill error, with the device drift known at the
    start as feed-forward. As soon as the offset is measured (from the line of the fill
    without correction) that measurement is the feed-forward, the target moves to where
    the search left the fill and returns slowly, and a slow loop trims what is left; all
    of it clamped and smoothed so that the step changes too slowly to be heard. Whatever
    starts the search afresh (priming, a broken fill) also drops the moved target. */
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

    /** The fill the clock steers towards for a block needing `baseTarget` frames. */
    double targetFor (double baseTarget) const noexcept { return baseTarget + marginTerm + bufferTerm * bufferFactor; }

    /** The step (device frames per host frame) for the next host block.
        fill: device frames in the ring as they stand at the block's moment;
        baseTarget: what the block itself needs;
        hostBlock: its length in host frames; dt: its duration in seconds;
        drift: the measured device drift as a fraction. */
    double ratioForFill (double fill, double baseTarget, double hostBlock, double dt, double drift) noexcept;

    double nominalRatio = 1.0;
    double marginTerm = 1.0;
    /** Device frames a second by which the target moves while the caller moves it smoothly (a
        device's lag following its lateness): the step moves by as much, so the fill follows the
        target instead of the loop chasing it. Set before each ratioForFill; priming clears it. */
    double targetRate = 0.0;
    double smoothedCorrection = 0.0;
    double bufferTerm = 0.0;
    double bufferFactor = 1.0;
    double integrator = 0.0; // frame-seconds of fill error
    double primedSeconds = 0.0; // host time since priming
    double loopFrequency = 0.0; // rad/s, as last applied
    double lastDrift = 0.0; // the drift estimate of the previous block
    bool driftSeen = false;
    double averagedError = 0.0; // frames
    bool errorSeen = false;

    // The offset measured from the fill: `uncorrectedFill` is the fill plus every frame
    // the correction has consumed beyond the nominal step, which only the offset moves.
    double consumedBeyondNominal = 0.0;
    FadingLineFit uncorrectedFill;
    bool estimating = false; // the line is long enough to steer by
    double estimatedOffset = 0.0; // fraction
    double estimatingSeconds = 0.0;
    double targetShift = 0.0; // frames: the error left by the search, worked off slowly
    double lastDt = 0.0; // seconds between the previous block's moment and this one's

    bool estimateBroken = false;

    /** The fill's course broke (a block underran and its step was not used, or the fill
        is now measured another way): the offset is measured afresh. Call before the next
        ratioForFill. */
    void forgetEstimate() noexcept { estimateBroken = true; }

    /** The reader let frames of the fill go at once: the fill's course broke there, and the
        error the clock averaged before (which lagged behind the excess as it appeared) says
        nothing of the fill after it. */
    void fillLetGo() noexcept
    {
        errorSeen = false;
        forgetEstimate();
    }

private:
    void restartEstimate() noexcept;
    void searchAfresh (double drift, double deviceRate) noexcept;

    Gains gains;
};

} // namespace audio_quorvelin

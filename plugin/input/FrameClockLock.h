#pragma once

#include <array>
#include <cstdint>

namespace audio_quorvelin
{

/** Follows a stream's frame positions against host time and predicts when any position
    is (or was) reached, without the jitter of the individual readings: a second-order
    delay-locked loop over (position, time) readings, one per block.

    It starts wide, so it locks within a second, then narrows, so callback and
    timestamp jitter do not reach its prediction. A reading far from the prediction
    (a gap, a restarted position, a time base that jumped) starts it again; late-only
    readings of a thread that stalled and now catches up (that far late, or late and coming
    faster than the stream runs) are left out instead, so that a stall leaves the line where
    it was. Readings that all stand off the line the same way by more than any jitter, for
    longer than any run of late calls lasts, say the time line itself moved (a host that went
    on later after a stall of its own): the line moves onto them at once, keeping its period,
    instead of taking the narrow loop's tens of seconds to follow.
    Single-threaded, no allocation. */
class FrameClockLock
{
public:
    /** Forgets everything; the next reading starts the lock. */
    void reset() noexcept { started = false; }

    /** How a reading's time scatters about the moment it stands for. */
    enum class Reading
    {
        scattered, // either way (a host's stamps, a device's timestamps)
        lateOnly // never early, late by however long a thread waited (a call timed as it comes)
    };

    /** `position` frames were reached at `seconds`; `nominalRate` in frames per second. */
    void update (
        std::int64_t position, double seconds, double nominalRate, Reading reading = Reading::scattered) noexcept;

    bool isStarted() const noexcept { return started; }

    /** Predicted time of `position`. */
    double timeOf (double position) const noexcept
    {
        return anchorTime + (position - static_cast<double> (anchorPosition)) * period;
    }

    std::int64_t getAnchorPosition() const noexcept { return anchorPosition; }
    double getAnchorTime() const noexcept { return anchorTime; }

    /** Seconds per frame. */
    double getPeriod() const noexcept { return period; }

    static constexpr double wideBandwidth = 2.0; // Hz, while locking
    // Hz, reached after 400 s: a host called up to 1 ms late moves the period of a lock that
    // stops narrowing at 0.05 Hz by 8-10 ppm, and the bridge's clock takes that for the offset.
    static constexpr double narrowBandwidth = 0.01;
    static constexpr double wideSeconds = 2.0;

    /** Late-only readings steer the lock by the earliest of the last few: the one its thread
        waited for least. Each is kept as it was measured against the line at its own
        position, moved by every phase correction since, so that it still says where the
        line stands (and not what a change of the line's period since made of it). For
        lateness spread evenly over 0-1 ms, the earliest of 16 lies some 0.06 ms after the
        moment, where the readings' mean lies 0.5 ms after it. 16 runs of calls are
        0.1-0.3 s at common block sizes: a host whose calls come later for good is followed
        after that long. */
    static constexpr int lateReadingWindow = 16;

    /** A step of the time line: every reading for `stepPersistSeconds` (and at least
        `stepReadings` of them) off the line the same way by more than `stepSeconds`
        (`lateStepSeconds` for late-only readings, which a loaded machine scatters more). The
        line moves by the smallest of them. A thread that wakes late once and catches up does
        not make one: its readings are back on the line as soon as it has caught up. */
    static constexpr double stepSeconds = 0.0005;
    static constexpr double lateStepSeconds = 0.001;
    static constexpr double stepPersistSeconds = 0.2;
    static constexpr int stepReadings = 3;
    /** Late-only readings of a thread that is still catching up (a device delivering what a stall
        kept back a little faster than the stream runs) stand off the line less and less: where
        the least of those in the step's second half stands earlier than the least of its first
        half by more than this, the readings are a catch-up, not a moved time line, and the step
        starts afresh. A thread a quarter of a percent faster than real time moves them by more
        over half a step's persistence; calls that scatter by a millisecond rarely do. */
    static constexpr double catchUpTrendSeconds = 0.0002;
    /** Readings this much further apart than the frames between them last: the thread stopped
        between them, and a step's persistence starts again. */
    static constexpr double stoppedSeconds = 0.05;

private:
    /** Whether the readings so far, with this one's `error`, have made a step; moves the line
        onto it when they have. */
    bool followStep (std::int64_t position, double seconds, double predicted, double error, Reading reading) noexcept;

    void start (std::int64_t position, double seconds, double nominalRate) noexcept;
    /** The earliest late-only reading's error, with `error` (this reading's) among them. */
    double earliestLateError (double error) noexcept;

    bool started = false;
    std::int64_t anchorPosition = 0;
    double anchorTime = 0.0;
    double period = 0.0;
    double nominalPeriod = 0.0;
    double lockedSeconds = 0.0;
    // Late-only readings' errors, each plus the phase corrections made before it.
    std::array<double, lateReadingWindow> lateErrors {};
    int lateErrorCount = 0;
    int nextLateError = 0;
    double phaseCorrections = 0.0;
    // The readings standing off the line one way: since when, how many, the least of them.
    int stepSide = 0; // +1 later than the line, -1 earlier, 0 none
    double stepSince = 0.0;
    int stepCount = 0;
    double stepLeast = 0.0;
    double stepLeastLater = 0.0; // ... the least of them in the step's second half
    double stepPeriod = 0.0; // the period before the readings stood off the line
    // The last reading, taken or not: how fast the readings come.
    std::int64_t lastReadingPosition = 0;
    double lastReadingSeconds = 0.0;
};

} // namespace audio_quorvelin

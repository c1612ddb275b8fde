#pragma once

#include "input/FadingLineFit.h"

namespace audio_quorvelin
{

/** How far behind its clock a device delivers, and how fast that moves: a line through the least
    lateness of each slice of time.

    A device's thread comes late now and then, never early, so the least lateness of a slice is
    where its delivery stands; a line through those says whether it catches up, keeps its place or
    falls further behind, and how fast (a device a little slower than real time falls behind by a
    few hundred microseconds a second, far less than its thread scatters from one block to the
    next). Older points fade, so the line follows a device whose pace changes. The rate's standard
    error, from how far the points scatter about the line, says how well the rate is known.

    Lateness and time in host seconds. Pure state for the host's audio thread: no lock, no
    allocation. */
class LatenessLine
{
public:
    /** Points fade with this memory (s): a change of the device's pace shows within about as long. */
    static constexpr double memorySeconds = 2.0;
    /** A line needs at least this many points. */
    static constexpr int leastPoints = 4;

    void restart() noexcept
    {
        fit.reset();
        sliceOpen = false;
        points = 0;
    }

    /** A look at `seconds` found the device's newest block `lateness` behind its clock as it
        arrived; a slice of `sliceSeconds` ends at the first look after it. */
    void add (double seconds, double lateness, double sliceSeconds) noexcept
    {
        if (sliceOpen && seconds - sliceStart >= sliceSeconds)
        {
            fit.add (least, points > 0 ? leastAt - lastPointAt : 0.0, memorySeconds);
            lastPointAt = leastAt;
            ++points;
            sliceOpen = false;
        }
        if (! sliceOpen || lateness < least)
        {
            least = lateness;
            leastAt = seconds;
        }
        if (! sliceOpen)
        {
            sliceOpen = true;
            sliceStart = seconds;
        }
    }

    bool hasLine() const noexcept { return points >= leastPoints && fit.hasLine(); }
    /** Seconds of lateness gained per second: above 0 the device falls further behind. */
    double rate() const noexcept { return fit.slope(); }
    double rateError() const noexcept { return fit.slopeError(); }
    /** The lateness the line puts at `seconds`. */
    double at (double seconds) const noexcept { return fit.valueNow() + fit.slope() * (seconds - lastPointAt); }

private:
    FadingLineFit fit;
    int points = 0;
    double lastPointAt = 0.0;
    bool sliceOpen = false;
    double sliceStart = 0.0;
    double least = 0.0, leastAt = 0.0; // the open slice's least lateness, and when it was seen
};

} // namespace audio_quorvelin

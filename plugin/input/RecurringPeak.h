#pragma once

#include <algorithm>
#include <array>

namespace audio_quorvelin
{

/** The largest value that recurs: keeps the few largest events seen and answers the
    smallest of them, so that a value seen once, or a few times over a session (a stall of
    the whole machine, a host catching up after one), does not count, and one that keeps
    coming back does.

    An event may last several readings (the device blocks that arrive together after a
    stall, the host blocks called back to back): a reading that continues the last event
    raises that event's value instead of adding another one.

    `IgnoredLargest`: how many of the largest events an answer leaves out.

    Single-threaded, no lock, no allocation. */
template <int IgnoredLargest>
class RecurringPeak
{
public:
    static constexpr int ignoredLargest = IgnoredLargest;

    void reset() noexcept
    {
        largest.fill (0.0);
        last = 0.0;
        events = 0;
    }

    void add (double value, bool continuesLast) noexcept
    {
        if (continuesLast && events > 0)
        {
            if (! (value > last))
                return;
            // The event moves up: its old value gives way to the new one.
            const auto held = std::find (largest.begin(), largest.end(), last);
            if (held != largest.end())
                *held = 0.0;
        }
        else
        {
            ++events;
        }
        last = value;
        // largest[0] is the smallest kept: the value replaces it when larger.
        std::sort (largest.begin(), largest.end());
        if (value > largest[0])
            largest[0] = value;
        std::sort (largest.begin(), largest.end());
    }

    /** The value exceeded by at most `ignoredLargest` events so far (0 with fewer events). */
    double recurring() const noexcept { return largest[0]; }

    /** Events seen since the last reset. */
    int eventCount() const noexcept { return events; }

private:
    std::array<double, ignoredLargest + 1> largest {};
    double last = 0.0;
    int events = 0;
};

} // namespace audio_quorvelin

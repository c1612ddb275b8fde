#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

namespace audio_quorvelin
{

/** The largest value that recurs lately: keeps the few largest events of the last half minute
    and answers the smallest of them, so that a value seen once, or a few times over a session
    (a stall of the whole machine, a host catching up after one), does not count, and one that
    keeps coming back does. What has not come back for a while no longer recurs: an event is
    forgotten between `memorySeconds` and `memorySeconds + slotSeconds` after it happened, so a
    latency learned from it is given back (two stalls minutes apart are two single events).

    An event may last several readings (the device blocks that arrive together after a
    stall, the host blocks called back to back): a reading that continues the last event
    raises that event's value instead of adding another one.

    `IgnoredLargest`: how many of the largest events an answer leaves out.

    Events are kept per slot of `slotSeconds`, each slot's `IgnoredLargest + 1` largest: no
    event left out of its slot could be among the largest of the whole memory.

    Single-threaded, no lock, no allocation. */
template <int IgnoredLargest>
class RecurringPeak
{
public:
    static constexpr int ignoredLargest = IgnoredLargest;
    static constexpr double memorySeconds = 30.0;
    static constexpr double slotSeconds = 5.0;
    static constexpr int slots = static_cast<int> (memorySeconds / slotSeconds) + 1; // the current one as well

    void reset() noexcept
    {
        for (auto& slot : kept)
            slot.fill (0.0);
        last = 0.0;
        lastSlot = noSlot;
        currentSlot = noSlot;
        events = 0;
    }

    /** Time moves on to `seconds` (any monotonic clock): what fell out of the memory is
        forgotten. Earlier times than the last one change nothing. */
    void advanceTo (double seconds) noexcept
    {
        const auto slot = static_cast<std::int64_t> (std::floor (seconds / slotSeconds));
        if (currentSlot != noSlot && slot <= currentSlot)
            return;
        // Every slot from the one after the current to this one starts empty; once a whole
        // memory has passed, that is all of them.
        const auto from = currentSlot == noSlot ? slot - slots + 1 : std::max (currentSlot + 1, slot - slots + 1);
        for (auto s = from; s <= slot; ++s)
            kept[indexOf (s)].fill (0.0);
        currentSlot = slot;
    }

    /** An event of `value` at `seconds`, or the last event going on at `seconds` with `value`. */
    void add (double value, bool continuesLast, double seconds) noexcept
    {
        advanceTo (seconds);
        if (continuesLast && events > 0)
        {
            if (! (value > last))
                return;
            // The event moves up: its old value gives way to the new one, in its own slot
            // while that is remembered, else as if it happened now.
            if (lastSlot != noSlot && lastSlot > currentSlot - slots)
            {
                auto& slot = kept[indexOf (lastSlot)];
                if (const auto held = std::find (slot.begin(), slot.end(), last); held != slot.end())
                    *held = 0.0;
                keep (slot, value);
                last = value;
                return;
            }
        }
        else
        {
            ++events;
        }
        last = value;
        lastSlot = currentSlot;
        keep (kept[indexOf (currentSlot)], value);
    }

    /** The value exceeded by at most `ignoredLargest` events of the memory (0 with fewer). */
    double recurring() const noexcept
    {
        std::array<double, slots*(ignoredLargest + 1)> all {};
        size_t n = 0;
        for (const auto& slot : kept)
            for (const auto value : slot)
                all[n++] = value;
        std::nth_element (all.begin(), all.begin() + ignoredLargest, all.end(), std::greater<>());
        return all[(size_t) ignoredLargest];
    }

    /** Events seen since the last reset (forgotten ones included). */
    int eventCount() const noexcept { return events; }

private:
    using Slot = std::array<double, ignoredLargest + 1>;
    static constexpr std::int64_t noSlot = std::numeric_limits<std::int64_t>::min();

    static size_t indexOf (std::int64_t slot) noexcept
    {
        return static_cast<size_t> (((slot % slots) + slots) % slots);
    }

    /** slot[0] is the smallest kept: the value replaces it when larger. */
    static void keep (Slot& slot, double value) noexcept
    {
        std::sort (slot.begin(), slot.end());
        if (value > slot[0])
            slot[0] = value;
        std::sort (slot.begin(), slot.end());
    }

    std::array<Slot, slots> kept {};
    double last = 0.0;
    std::int64_t lastSlot = noSlot;
    std::int64_t currentSlot = noSlot;
    int events = 0;
};

} // namespace audio_quorvelin

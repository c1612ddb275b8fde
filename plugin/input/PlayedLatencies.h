#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <limits>

namespace audio_quorvelin
{

/** The latencies the clock bridge's audio played at, in the order it played at them, and which
    one to report to the host now. The plug-in reports from its service tick, 20 times a second,
    and the audio may move twice between two ticks (a gap whose latency rose, then a second gap a
    few milliseconds on that raised it again), or many times while the message thread is held:
    read as the latest value only, the first rise was never reported, and a host placed the audio
    played at it by a latency it had never been told. So each latency played is reported in
    turn, and each report stands for `reportSeconds` at least: the ticks a held message thread
    let pile up run back to back when it is let go, and a host that reads the latency between
    them would see only the last.

    Thread contract: one writer, the host's audio thread (`played`); one reader, the message
    thread (`toReport`, `forget`). Neither locks, allocates or waits; the writer never retries.
    The reader gets the latencies in the order played, each once. It keeps the last `capacity`
    played: a latency is lost only when `capacity` later ones were played before the reader
    took it (the oldest go first), and the reader then goes on from the oldest one still held. */
class PlayedLatencies
{
public:
    static constexpr int capacity = 16;
    static constexpr double reportSeconds = 0.05; // a service tick

    /** Audio thread: the audio played at `latency` samples (a change from the last one played). */
    void played (int latency) noexcept
    {
        const auto index = recorded.load (std::memory_order_relaxed);
        // The slot and the index of the change it holds go in one store: a reader never sees a
        // latency beside the index of another.
        slotOf (index).store (entryOf (index, latency), std::memory_order_release);
        recorded.store (index + 1, std::memory_order_release);
    }

    /** Message thread, at `seconds`: the latency to report. The last one reported while it has
        stood for less than `reportSeconds`; else the oldest latency played that was not
        reported yet, or `current` (what the bridge reports now) once every one has been. */
    int toReport (double seconds, int current) noexcept
    {
        if (seconds - reportedAt < reportSeconds)
            return reported;
        auto next = current;
        takeOldest (next);
        if (next != reported)
        {
            reported = next;
            reportedAt = seconds;
        }
        return next;
    }

    /** Message thread: what was played so far needs no report (a stream starts or ends). */
    void forget() noexcept
    {
        taken = recorded.load (std::memory_order_acquire);
        reportedAt = -std::numeric_limits<double>::infinity();
    }

private:
    using Entry = std::uint64_t; // the change's index (its low 32 bits) above its latency
    static_assert (std::atomic<Entry>::is_always_lock_free);

    static Entry entryOf (std::uint64_t index, int latency) noexcept
    {
        return (index << 32) | static_cast<std::uint32_t> (latency);
    }

    std::atomic<Entry>& slotOf (std::uint64_t index) noexcept
    {
        return entries[static_cast<std::size_t> (index % capacity)];
    }

    /** The oldest latency played that was not taken yet, or false when every one has been. */
    bool takeOldest (int& latency) noexcept
    {
        for (;;)
        {
            const auto end = recorded.load (std::memory_order_acquire);
            if (taken >= end)
                return false;
            // The changes before the last `capacity` were written over.
            taken = std::max (taken, end - std::min<std::uint64_t> (end, capacity));
            const auto entry = slotOf (taken).load (std::memory_order_acquire);
            // The slot holds this change or, written over since, a later one `capacity` on or
            // more: the index's low bits tell which.
            const auto index = taken + (static_cast<std::uint32_t> (entry >> 32) - static_cast<std::uint32_t> (taken));
            if (index == taken)
            {
                ++taken;
                latency = static_cast<int> (static_cast<std::uint32_t> (entry));
                return true;
            }
            // The writer got to `index`: the changes before the `capacity` that end with it are lost.
            taken = index - capacity + 1;
        }
    }

    std::array<std::atomic<Entry>, capacity> entries {};
    std::atomic<std::uint64_t> recorded { 0 };
    // The reader's own.
    std::uint64_t taken = 0;
    int reported = 0;
    double reportedAt = -std::numeric_limits<double>::infinity();
};

} // namespace audio_quorvelin

#pragma once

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
    thread (`toReport`, `forget`). Neither locks, allocates or waits. A reader that falls more
    than `capacity` changes behind loses the oldest of them. */
class PlayedLatencies
{
public:
    static constexpr int capacity = 16;
    static constexpr double reportSeconds = 0.05; // a service tick

    /** Audio thread: the audio played at `latency` samples (a change from the last one played). */
    void played (int latency) noexcept
    {
        const auto index = recorded.load();
        entries[static_cast<std::size_t> (index % capacity)].store (latency);
        recorded.store (index + 1);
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
        taken = recorded.load();
        reportedAt = -std::numeric_limits<double>::infinity();
    }

private:
    /** The oldest latency played that was not taken yet, or false when every one has been. */
    bool takeOldest (int& latency) noexcept
    {
        for (;;)
        {
            const auto end = recorded.load();
            if (taken >= end)
                return false;
            if (end - taken > capacity)
                taken = end - capacity;
            const auto oldest = entries[static_cast<std::size_t> (taken % capacity)].load();
            // The writer may have filled that slot again meanwhile: then that change is lost too.
            if (recorded.load() - taken <= capacity)
            {
                ++taken;
                latency = oldest;
                return true;
            }
        }
    }

    std::array<std::atomic<int>, capacity> entries {};
    std::atomic<std::uint64_t> recorded { 0 };
    // The reader's own.
    std::uint64_t taken = 0;
    int reported = 0;
    double reportedAt = -std::numeric_limits<double>::infinity();
};

} // namespace audio_quorvelin

#pragma once

#include <atomic>
#include <cstdint>

namespace audio_quorvelin
{

/** Where the device's clock lock puts the device, published by the device IO thread after each
    block for the host's audio thread: a sequence lock over a few atomics, so neither side waits.

    Thread contract: one writer (the device IO thread) publishes; one reader (the host's audio
    thread) reads. Neither locks, allocates or blocks.

    A reader that finds a publication under way does not wait for it: it says so, and the caller
    decides what that means. A writer preempted halfway through (its thread descheduled, or the
    whole process stopped and resumed with the host's thread first) leaves the board being
    written for as long as that lasts, for a device in the middle of delivering blocks. The
    device publishes after it has stored the ring's write position: the block a publication
    under way describes is in the ring already. */
class DeviceClockBoard
{
public:
    struct State
    {
        std::uint64_t streamGeneration = 0;
        std::int64_t position = 0; // the lock's anchor: a device frame ...
        double time = 0.0; // ... and when it was captured, host seconds
        double period = 0.0; // host seconds per device frame; 0 while the lock has not started
        bool stamped = false; // from the device's own timestamps, not from when blocks arrived
        // The newest block the publication describes: the device frames delivered with it, and
        // when it arrived (host seconds). Against the lock's line they say how far behind its
        // clock the device stood as it delivered, free of the sawtooth of where a host's call
        // falls between two of its blocks.
        std::int64_t delivered = 0;
        double arrival = 0.0;
        // The least lateness at arrival of the device's last few blocks (device frames), each
        // against the line as it stood then: where its delivery stands, a late wake-up of its
        // thread aside, with every block counted however seldom the host's thread looks.
        double leastRecentLateness = 0.0;

        /** The device frame the lock's line puts at `seconds`. */
        double frameAt (double seconds) const noexcept
        {
            return static_cast<double> (position) + (seconds - time) / period;
        }
        /** How many frames behind its clock the newest block stood when it arrived. */
        double latenessAtArrival() const noexcept { return frameAt (arrival) - static_cast<double> (delivered); }
    };

    enum class Read
    {
        consistent, // `state` holds the last whole publication
        beingWritten, // every try found a publication under way: `state` is not to be used (torn, or not set)
        none // nothing published for this board yet, or a lock without a period
    };

    /** Device thread. `midway` runs after the fields are written, before the publication ends. */
    template <typename Midway>
    void publish (const State& state, Midway&& midway) noexcept
    {
        openWrite();
        generation.store (state.streamGeneration);
        position.store (state.position);
        time.store (state.time);
        period.store (state.period);
        stamped.store (state.stamped);
        delivered.store (state.delivered);
        arrival.store (state.arrival);
        leastRecentLateness.store (state.leastRecentLateness);
        midway();
        closeWrite();
    }
    void publish (const State& state) noexcept
    {
        publish (state, [] {});
    }

    /** Host thread: a few tries, none of them waiting. */
    Read read (State& state) const noexcept
    {
        for (int attempt = 0; attempt < 4; ++attempt)
        {
            const auto before = sequence.load();
            if ((before & 1u) != 0)
                continue;
            state.streamGeneration = generation.load();
            state.position = position.load();
            state.time = time.load();
            state.period = period.load();
            state.stamped = stamped.load();
            state.delivered = delivered.load();
            state.arrival = arrival.load();
            state.leastRecentLateness = leastRecentLateness.load();
            if (sequence.load() == before)
                return state.period > 0.0 ? Read::consistent : Read::none;
        }
        return Read::beingWritten;
    }

    /** A publication's two halves, apart: `publish` is one of each around its fields. Public so
        a test can leave the board half-written, as a writer preempted between them does. */
    void openWrite() noexcept { sequence.store (sequence.load() + 1); }
    void closeWrite() noexcept { sequence.store (sequence.load() + 1); }

private:
    std::atomic<std::uint64_t> sequence { 0 }; // odd while a publication is under way
    std::atomic<std::uint64_t> generation { 0 };
    std::atomic<std::int64_t> position { 0 };
    std::atomic<double> time { 0.0 };
    std::atomic<double> period { 0.0 };
    std::atomic<bool> stamped { false };
    std::atomic<std::int64_t> delivered { 0 };
    std::atomic<double> arrival { 0.0 };
    std::atomic<double> leastRecentLateness { 0.0 };
};

} // namespace audio_quorvelin

#pragma once

// One time line that a host playing a session shares with the stand-in devices, across the
// boundary of a plug-in's module: a VST3 bundle holds a copy of the stand-in of its own, which no
// call of the host reaches, in the host's process. It holds when the session began on the
// monotonic clock, from which every device counts its scripted stalls and its pace, and what the
// devices did on it (when each scripted event took effect and when it was over, and every
// wake-up of their IO threads that came late), which the host reports.
//
// A host that plays sessions defines one as the C symbol zyk_quorvelin_session_timeline and
// exports it from its program (the linker's --export-dynamic-symbol); the devices of every
// module of the process find it by that name. Without one (a DAW, the Standalone), a device counts its
// scripted events from the start of its IO, as ever. One made by another build, whose layout
// may differ, is told by its mark and size and not used.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace audio_quorvelin::coreaudio
{

class SessionTimeline
{
public:
    /** What a device scripts on the time line (ScriptedDevice's io... members). */
    enum class DeviceEvent
    {
        stall, // ioStallAtSeconds: from the due time of its first held block
        stallAgain, // ioStallAgainSeconds
        pace // ioStallPaceFromSeconds: from the first block the device took at that pace
    };
    static constexpr int deviceEventCount = 3;

    /** When a device event took effect and when it was over (the device back on time), on the
        monotonic clock in nanoseconds; 0: not (yet). */
    struct Span
    {
        std::int64_t fromNanoseconds = 0;
        std::int64_t toNanoseconds = 0;
    };

    /** A wake-up of a device's IO thread more than `lateMicrosecondsNoted` after it was due: when
        it was due and how late it came. A scripted stall's held blocks are noted too. */
    struct LateWakeup
    {
        std::int64_t dueNanoseconds = 0;
        std::int64_t lateMicroseconds = 0;
    };
    static constexpr std::int64_t lateMicrosecondsNoted = 2000;
    static constexpr int lateWakeupCapacity = 1024;
    /** The machine's stalls of an IO thread alone: a wake-up the device took for late (its own
        threshold) after the script woke it (its stalls, catch-ups and paces aside), with that time
        as `dueNanoseconds`. The late wake-ups hold every block of a device the script keeps behind
        its clock; these only what the machine added, the first `machineLateWakeCapacity` (a busy
        machine stalls the thread more than a thousand times in five minutes). */
    static constexpr int machineLateWakeCapacity = 8192;

    constexpr SessionTimeline() = default;
    SessionTimeline (const SessionTimeline&) = delete;
    SessionTimeline& operator= (const SessionTimeline&) = delete;

    /** The time line the process's host defines, found once per module; nullptr when there is
        none, or one of another layout. */
    static SessionTimeline* ofThisProcess();

    // ---- any thread, realtime ones included: no lock, no allocation, no system call ----

    /** The host: the session's time line begins at `startNanoseconds` (monotonic clock). */
    void begin (std::int64_t startNanoseconds) noexcept { start.store (startNanoseconds, std::memory_order_release); }
    /** When the session began, or 0 while it has not. */
    std::int64_t startNanoseconds() const noexcept { return start.load (std::memory_order_acquire); }

    /** A device's IO thread starts on the time line. */
    void noteDeviceStarted() noexcept { devices.fetch_add (1, std::memory_order_acq_rel); }
    /** A device event took effect at `fromNanoseconds` (the first device to note one keeps it). */
    void noteEventFrom (DeviceEvent event, std::int64_t fromNanoseconds) noexcept;
    /** That device event was over at `toNanoseconds`. */
    void noteEventTo (DeviceEvent event, std::int64_t toNanoseconds) noexcept;
    void noteLateWakeup (std::int64_t dueNanoseconds, std::int64_t lateMicroseconds) noexcept
    {
        if (lateMicroseconds > lateMicrosecondsNoted)
            wakeups.note ({ dueNanoseconds, lateMicroseconds });
    }
    void noteMachineLateWake (std::int64_t scriptedWakeNanoseconds, std::int64_t lateMicroseconds) noexcept
    {
        machineWakes.note ({ scriptedWakeNanoseconds, lateMicroseconds });
    }

    // ---- the host, once the plug-in's devices have stopped ----

    /** How many device IO threads started on the time line. */
    int devicesStarted() const noexcept { return devices.load (std::memory_order_acquire); }
    Span span (DeviceEvent event) const noexcept;
    /** The late wake-ups noted, the first lateWakeupCapacity of them. */
    std::vector<LateWakeup> lateWakeups() const { return wakeups.read(); }
    /** The machine's late wake-ups noted, the first machineLateWakeCapacity of them. */
    std::vector<LateWakeup> machineLateWakes() const { return machineWakes.read(); }

private:
    static constexpr std::uint64_t expectedMark = 0x314c4d5451594b5aull; // "ZKYQTML1", little-endian

    struct NotedSpan
    {
        std::atomic<std::int64_t> from { 0 }, to { 0 };
    };
    /** The first Capacity wake-ups noted by any thread: a slot is taken by one atomic step,
        written, then marked written; a reader takes the written ones. */
    template <int Capacity>
    class NotedWakeups
    {
    public:
        void note (LateWakeup wakeup) noexcept
        {
            const auto slot = taken.fetch_add (1, std::memory_order_relaxed);
            if (slot >= Capacity)
                return;
            auto& entry = slots[size_t (slot)];
            entry.dueNanoseconds.store (wakeup.dueNanoseconds, std::memory_order_relaxed);
            entry.lateMicroseconds.store (wakeup.lateMicroseconds, std::memory_order_relaxed);
            entry.written.store (true, std::memory_order_release);
        }
        std::vector<LateWakeup> read() const
        {
            const auto count = std::min (taken.load (std::memory_order_acquire), Capacity);
            std::vector<LateWakeup> noted;
            for (int i = 0; i < count; ++i)
                if (const auto& entry = slots[size_t (i)]; entry.written.load (std::memory_order_acquire))
                    noted.push_back ({ entry.dueNanoseconds.load (std::memory_order_relaxed),
                        entry.lateMicroseconds.load (std::memory_order_relaxed) });
            return noted;
        }

    private:
        struct Slot
        {
            std::atomic<std::int64_t> dueNanoseconds { 0 }, lateMicroseconds { 0 };
            std::atomic<bool> written { false };
        };
        std::atomic<int> taken { 0 }; // slots handed out, which may pass the capacity
        std::array<Slot, Capacity> slots {};
    };

    // First, and never moved: how a module tells a time line of its own layout.
    const std::uint64_t mark = expectedMark;
    const std::uint64_t size = sizeof (SessionTimeline);

    std::atomic<std::int64_t> start { 0 };
    std::atomic<int> devices { 0 };
    std::array<NotedSpan, deviceEventCount> spans {};
    NotedWakeups<lateWakeupCapacity> wakeups;
    NotedWakeups<machineLateWakeCapacity> machineWakes;

    // Noted on the devices' IO threads, which take no lock.
    static_assert (std::atomic<std::int64_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
        std::atomic<bool>::is_always_lock_free);
};

/** The name a host's program exports its time line by. */
inline constexpr const char* sessionTimelineSymbol = "zyk_quorvelin_session_timeline";

} // namespace audio_quorvelin::coreaudio

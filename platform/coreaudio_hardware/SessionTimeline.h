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
    void noteLateWakeup (std::int64_t dueNanoseconds, std::int64_t lateMicroseconds) noexcept;

    // ---- the host, once the plug-in's devices have stopped ----

    /** How many device IO threads started on the time line. */
    int devicesStarted() const noexcept { return devices.load (std::memory_order_acquire); }
    Span span (DeviceEvent event) const noexcept;
    /** The late wake-ups noted, the first lateWakeupCapacity of them. */
    std::vector<LateWakeup> lateWakeups() const;

private:
    static constexpr std::uint64_t expectedMark = 0x314c4d5451594b5aull; // "ZKYQTML1", little-endian

    struct NotedSpan
    {
        std::atomic<std::int64_t> from { 0 }, to { 0 };
    };
    struct LateWakeupSlot
    {
        std::atomic<std::int64_t> dueNanoseconds { 0 }, lateMicroseconds { 0 };
        std::atomic<bool> written { false };
    };

    // First, and never moved: how a module tells a time line of its own layout.
    const std::uint64_t mark = expectedMark;
    const std::uint64_t size = sizeof (SessionTimeline);

    std::atomic<std::int64_t> start { 0 };
    std::atomic<int> devices { 0 };
    std::array<NotedSpan, deviceEventCount> spans {};
    std::atomic<int> lateWakeupsTaken { 0 }; // slots handed out, which may pass the capacity
    std::array<LateWakeupSlot, lateWakeupCapacity> wakeups {};

    // Noted on the devices' IO threads, which take no lock.
    static_assert (std::atomic<std::int64_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
        std::atomic<bool>::is_always_lock_free);
};

/** The name a host's program exports its time line by. */
inline constexpr const char* sessionTimelineSymbol = "zyk_quorvelin_session_timeline";

} // namespace audio_quorvelin::coreaudio

#pragma once

// The in-process stand-in of the Core Audio hardware layer. One instance per process
// holds the system object, its devices and their input streams; tests script the
// devices through the functions below. Property listeners are called on the stand-in's
// own notification thread, never on the thread that changed the property.

#include "coreaudio_hardware/CoreAudioHardware.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace audio_quorvelin::coreaudio
{

/** What one device input channel carries while the device runs. */
struct ScriptedChannelSignal
{
    enum class Kind
    {
        silence,
        sine,
        constant,
        clickTrain, // one sample at `amplitude` every `periodFrames` frames, the first at frame 0
        // A Hann pulse of `amplitude` (pulseHalfWidth samples either side of its centre) centred
        // on every host time that is a whole multiple of `periodFrames` nominal frames, so that
        // a listener knows to the nanosecond when each was captured.
        hostTimePulses
    };
    static constexpr int pulseHalfWidth = 6;

    Kind kind = Kind::silence;
    double frequencyHz = 0.0;
    float amplitude = 0.0f;
    std::int64_t periodFrames = 0;

    static ScriptedChannelSignal sine (double hz, float amplitude) { return { Kind::sine, hz, amplitude }; }
    static ScriptedChannelSignal constant (float value) { return { Kind::constant, 0.0, value }; }
    static ScriptedChannelSignal clickTrain (std::int64_t periodFrames, float amplitude)
    {
        return { Kind::clickTrain, 0.0, amplitude, periodFrames };
    }
    static ScriptedChannelSignal hostTimePulses (std::int64_t periodFrames, float amplitude)
    {
        return { Kind::hostTimePulses, 0.0, amplitude, periodFrames };
    }

    /** A host-time pulse train's value at host time `nanoseconds` on a device of `rate`. */
    static float pulseAt (std::int64_t periodFrames, float amplitude, double rate, double nanoseconds) noexcept;
};

/** Host time that a test advances by hand. A device running on one calls back in
    lockstep with it instead of with the wall clock: each block is delivered once the
    clock has passed the block's end, stamped with the clock's nanoseconds. This makes
    long runs exact and independent of how the machine schedules threads. */
class ScriptedVirtualClock
{
public:
    /** Host time starts this far in, so that no block is stamped 0. */
    static constexpr std::uint64_t originNanoseconds = 1'000'000'000;

    /** The test's host thread: moves host time forward. */
    void advanceTo (std::uint64_t nanoseconds)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            now = std::max (now, nanoseconds);
            hostTime.store (originNanoseconds + now, std::memory_order_release);
        }
        changed.notify_all();
    }

    /** Any thread, realtime ones included (no lock): host time as the device stamps it. A
        bridge that reads this clock sees blocks and host calls arrive in host time, as on a
        machine whose clock they share. */
    std::uint64_t hostTimeNanoseconds() const noexcept { return hostTime.load (std::memory_order_acquire); }

    /** The test's host thread: waits until the device has delivered every block that ends
        at or before `nanoseconds`; false on timeout (for example, no device running). */
    bool waitForDevice (std::uint64_t nanoseconds, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> guard (lock);
        return changed.wait_for (guard, timeout, [&] { return deviceNextBlockEnd > nanoseconds; });
    }

    /** The device's IO thread: waits until host time reaches `nanoseconds`, or `stop`. */
    bool waitUntil (std::uint64_t nanoseconds, const std::atomic<bool>& stop)
    {
        std::unique_lock<std::mutex> guard (lock);
        while (now < nanoseconds)
        {
            if (stop.load())
                return false;
            changed.wait_for (guard, std::chrono::milliseconds (2));
        }
        return ! stop.load();
    }

    /** The device's IO thread: the end of the next block it will deliver. */
    void setDeviceNextBlockEnd (std::uint64_t nanoseconds)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            deviceNextBlockEnd = nanoseconds;
        }
        changed.notify_all();
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    std::uint64_t now = 0;
    std::uint64_t deviceNextBlockEnd = 0;
    std::atomic<std::uint64_t> hostTime { originNanoseconds };
};

/** A device that a loaded driver publishes (see DriverFolder.h) instead of the script: its
    rate and buffer size are set through the driver, and its IO devices run the driver's IO
    operations on a thread paced by the driver's zero timestamps. Buffers are interleaved. */
class DeviceBackend
{
public:
    /** An IO device running on this device. The backend stops it while the driver applies a
        configuration change and restarts it afterwards at the device's new settings. */
    class IOClient
    {
    public:
        virtual ~IOClient() = default;
        virtual void pauseForConfigurationChange() = 0;
        virtual void resumeAfterConfigurationChange() = 0;
    };

    /** One IO cycle's time stamps: the input block just recorded and the output block to play. */
    struct Cycle
    {
        std::int64_t inputSampleTime = 0;
        std::uint64_t inputHostTime = 0;
        std::int64_t outputSampleTime = 0;
        std::uint64_t outputHostTime = 0;
        std::uint64_t dueHostTime = 0; // when the cycle runs: the end of its input block
    };

    virtual ~DeviceBackend() = default;

    // ---- message or test thread ----
    /** Asks the driver for a rate or buffer size and applies it as the server does (running IO
        paused meanwhile); the device's description follows and its listeners hear of it. */
    virtual OSStatus setNominalSampleRate (double rate) = 0;
    virtual OSStatus setBufferFrameSize (std::uint32_t frames) = 0;
    virtual void attach (IOClient& client) = 0;
    virtual void detach (IOClient& client) = 0;
    virtual std::uint32_t channelsPerFrame() const noexcept = 0;

    // ---- the IO device's thread ----
    /** Adds a client and starts its IO; false when the driver refuses. */
    virtual bool startIO (std::uint32_t& clientId) = 0;
    virtual void stopIO (std::uint32_t clientId) = 0;
    /** The cycle of `frames` that is being played now (the first one a client runs). */
    virtual bool cycleInProgress (std::uint32_t frames, std::int64_t& t) noexcept = 0;
    /** The time stamps of the cycle whose input block starts at sample time t. */
    virtual bool cycleAt (std::int64_t t, std::uint32_t frames, Cycle& cycle) noexcept = 0;
    virtual OSStatus readInput (std::uint32_t clientId, const Cycle& cycle, std::uint64_t counter, float* frames,
        std::uint32_t frameCount) noexcept = 0;
    virtual OSStatus writeOutput (std::uint32_t clientId, const Cycle& cycle, std::uint64_t counter, float* frames,
        std::uint32_t frameCount) noexcept = 0;
    /** Sleeps until the cycle is due. */
    virtual void sleepUntilDue (const Cycle& cycle) const noexcept = 0;

    /** The device's sample time at a host time, by its current zero timestamp. */
    virtual std::optional<std::int64_t> sampleTimeAt (std::uint64_t hostTime) const noexcept = 0;
};

/** One scripted device: its properties as Core Audio reports them, and how its IO
    device behaves when JUCE's device type opens it. */
struct ScriptedDevice
{
    juce::String uid;
    juce::String name;
    int inputChannels = 0;
    int outputChannels = 0;
    std::vector<int> inputStreamChannels; // how the input channels split into streams; empty = one stream
    std::vector<std::uint32_t> inputStreamLatencies; // one per input stream; missing = 0
    std::vector<juce::String> inputChannelNames; // channel i + 1; missing or empty = no name
    std::vector<AudioValueRange> sampleRateRanges { { 44100.0, 44100.0 }, { 48000.0, 48000.0 } };
    std::optional<AudioValueRange> bufferFrameSizeRange = AudioValueRange { 16.0, 512.0 };
    double nominalSampleRate = 48000.0;
    std::uint32_t bufferFrameSize = 128;
    bool bufferFrameSizeSettable = true;
    int bufferFrameSizeApplyDelayReads = 0; // reads that still show the old size after a set; -1 = never applies
    std::uint32_t latencyFrames = 0;
    std::uint32_t safetyOffsetFrames = 0;
    std::int32_t hogModeOwnerPid = -1;
    bool runningSomewhere = false;
    bool alive = true;
    bool hasAliveProperty = true;

    // The IO device (see CoreAudioDeviceType.h).
    double clockOffsetPpm = 0.0; // the device clock against host time
    double jitterMicroseconds = 0.0; // random lateness of each callback, 0..jitter
    /** The IO thread pauses once, `ioStallSeconds` long, `ioStallAtSeconds` after each start of
        its IO (< 0: never), and then delivers at once every block it captured meanwhile,
        stamped with its capture time, as a real device catches up after a stall of its IO
        thread. A virtual clock's device announces the stall's end as its next block's end, so
        a test's host thread does not wait for it. */
    double ioStallAtSeconds = -1.0;
    double ioStallSeconds = 0.0;
    /** How long the IO thread takes over each block it catches up with after the stall: 0
        delivers them all at once; a real, loaded IO thread takes a while over each, so that a
        host's calls fall among them. The blocks that fall due meanwhile are caught up with
        too, until the device is back on time (never, if this is a block's length or more). */
    double ioStallCatchUpSecondsPerBlock = 0.0;
    /** A second stall of the same kind, `ioStallAgainSeconds` long, `ioStallAgainAfterSeconds`
        after the IO thread is back on time from the first one (its last held or caught-up
        block delivered; < 0: none), as a busy machine preempts the thread again soon after
        it caught up. Its catch-up takes `ioStallCatchUpSecondsPerBlock` over each block too. */
    double ioStallAgainAfterSeconds = -1.0;
    double ioStallAgainSeconds = 0.0;
    /** From `ioStallPaceFromSeconds` after the start of its IO on (< 0: never), the IO thread takes
        `ioStallPaceSecondsPerBlock` over each block it catches up with, in place of
        `ioStallCatchUpSecondsPerBlock`: a device slower than real time that recovers then, or one
        that goes on at real time at the lag it has. */
    double ioStallPaceFromSeconds = -1.0;
    double ioStallPaceSecondsPerBlock = 0.0;
    std::shared_ptr<ScriptedVirtualClock> virtualClock; // set: IO follows this clock, not the wall clock
    std::vector<ScriptedChannelSignal> inputSignals; // per device input channel; missing = silence
    juce::String openError; // non-empty: open() refuses with this text
    std::optional<juce::BigInteger> activatedInputMask; // set: open() activates this mask instead
    double openedSampleRate = 0.0; // > 0: open() runs at this rate whatever was asked
    bool refuseToStart = false; // start() leaves the device stopped
    juce::String startError; // the last error after a refused start
    int juceInputChannelCount = -1; // >= 0: JUCE reports this many input channel names
    bool hiddenFromJuce = false; // JUCE's device type does not list the device
    int xrunCount = 0;

    std::shared_ptr<DeviceBackend> backend; // set: a loaded driver publishes the device
};

/** Scripting and inspection of the process's stand-in hardware. Message-thread or
    test-thread calls; none is realtime-safe. */
namespace scripted
{
/** Removes every device, listener and injected failure, stops every running IO device
    and waits until no notification is pending. */
void reset();

/** Adds a device at the end of the device list; returns its object id. The system
    object's device-list listeners hear of it. */
AudioObjectID addDevice (const ScriptedDevice& device);

/** Takes a device out of the device list and marks it not alive. */
void removeDevice (AudioObjectID device);

/** Changes a device's description in place. Listeners of `changed` hear of it. */
void updateDevice (AudioObjectID device, const std::function<void (ScriptedDevice&)>& change,
    std::vector<AudioObjectPropertySelector> changed = {});

/** Drops or restores the alive flag (unplugging); a dropped device stops its IO. */
void setDeviceAlive (AudioObjectID device, bool alive);

/** A copy of a device's current description (empty when unknown). */
std::optional<ScriptedDevice> device (AudioObjectID device);

/** Queues a change notification for an address even though nothing changed. */
void notifyPropertyChanged (AudioObjectID object, AudioObjectPropertyAddress address);

/** Blocks until every queued notification has been delivered and returned. */
void waitForNotifications();

/** Makes reads (get and get-size) of one selector on one object fail with `status`;
    noErr removes the failure. */
void failPropertyRead (AudioObjectID object, AudioObjectPropertySelector selector, OSStatus status);

/** Makes writes of one selector on one object fail with `status`; noErr removes it. */
void failPropertyWrite (AudioObjectID object, AudioObjectPropertySelector selector, OSStatus status);

/** Makes every settability query of one selector on one object fail with `status`. */
void failSettableQuery (AudioObjectID object, AudioObjectPropertySelector selector, OSStatus status);

/** Makes listener registration / removal fail with `status` (noErr: succeed). */
void failListenerAdd (OSStatus status);
void failListenerRemove (OSStatus status);

/** How often a property was written successfully. */
int propertyWriteCount (AudioObjectID object, AudioObjectPropertySelector selector);

/** Listener blocks currently registered on an object's selector. */
int listenerCount (AudioObjectID object, AudioObjectPropertySelector selector);

/** The object ids of a device's input streams. */
std::vector<AudioObjectID> inputStreams (AudioObjectID device);

/** While suspended, a running IO device keeps playing but calls back no more (a stalled
    driver). */
void suspendIoCallbacks (AudioObjectID device, bool suspended);

/** The thread id of the notification thread (to check where listeners run). */
std::thread::id notificationThreadId();

/** Internal to the stand-in's IO device: the shared run state of a device. */
struct DeviceRuntime
{
    std::atomic<bool> alive { true };
    std::atomic<bool> callbacksSuspended { false };

    /** Scheduling: IO blocks whose thread woke, or finished its callback, later than
        lateWakeupMicroseconds after its due time (scripted jitter excluded), and the worst
        wake-up lateness seen. A machine that cannot run the IO thread on time (late to wake,
        or held off the processor while it works) shows here, not as a fault of the code
        under test. */
    static constexpr std::int64_t lateWakeupMicroseconds = 4000;
    std::atomic<std::uint64_t> lateWakeups { 0 };
    std::atomic<std::int64_t> maxWakeupLatenessMicroseconds { 0 };

    /** The IO thread's stalls: wake-ups later than `stallMicroseconds` after their due time,
        each with that time (steady clock, nanoseconds) and how late it came, so that a host
        can set the device's stalls beside the gaps in its output. The first `stallCapacity`
        are kept. The IO thread writes an entry, then publishes the count (release); a reader
        reads the count (acquire), then the entries below it. */
    struct Stall
    {
        std::int64_t dueNanoseconds = 0;
        std::int64_t lateMicroseconds = 0;
    };
    static constexpr std::int64_t stallMicroseconds = 2000;
    static constexpr int stallCapacity = 1024;
    std::array<Stall, stallCapacity> stalls {};
    std::atomic<int> stallCount { 0 };

    /** The machine's stalls of the IO thread alone: wake-ups later than lateWakeupMicroseconds
        after the script woke it (its stalls, catch-ups and paces aside), each with that time: the
        stall log holds every block of a device the script keeps behind its clock, these only what
        the machine added. Kept and published as the stall log is, the first `lateWakeCapacity` (a
        busy machine stalls the thread more than a thousand times in five minutes). */
    static constexpr int lateWakeCapacity = 8192;
    std::array<Stall, lateWakeCapacity> lateWakes {};
    std::atomic<int> lateWakeCount { 0 };

    /** IO thread only: no lock, no allocation. */
    void noteWakeup (std::int64_t dueNanoseconds, std::int64_t lateMicroseconds) noexcept
    {
        note (stalls, stallCount, dueNanoseconds, lateMicroseconds, stallMicroseconds);
    }
    void noteLateWake (std::int64_t wokenNanoseconds, std::int64_t lateMicroseconds) noexcept
    {
        note (lateWakes, lateWakeCount, wokenNanoseconds, lateMicroseconds, lateWakeupMicroseconds);
    }

private:
    template <size_t Capacity>
    static void note (std::array<Stall, Capacity>& log, std::atomic<int>& logged, std::int64_t nanoseconds,
        std::int64_t lateMicroseconds, std::int64_t above) noexcept
    {
        const auto count = logged.load (std::memory_order_relaxed);
        if (lateMicroseconds <= above || count >= int (Capacity))
            return;
        log[size_t (count)] = { nanoseconds, lateMicroseconds };
        logged.store (count + 1, std::memory_order_release);
    }
};
std::shared_ptr<DeviceRuntime> runtime (AudioObjectID device);

/** Device ids in list order. */
std::vector<AudioObjectID> deviceIds();
} // namespace scripted

} // namespace audio_quorvelin::coreaudio

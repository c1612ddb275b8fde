#pragma once

// A stand-in for the DAW's audio thread: pulls fixed-size blocks from the bridge at the
// host's nominal rate on its own thread, under the realtime guard, and keeps count of
// what it rendered.

#include "coreaudio_hardware/ScriptedCoreAudioHardware.h"
#include "input/FeasibilityAudioBridge.h"
#include "support/RealtimeGuard.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <thread>

namespace audio_quorvelin::test
{
class HostPullThread
{
public:
    /** With a virtual clock the thread advances that clock block by block and waits for
        the device to catch up, instead of following the wall clock; `blockLimit` then
        ends the run after that many blocks. */
    HostPullThread (std::shared_ptr<FeasibilityAudioBridge> bridgeToPull, double rate, int blockSize, int channels,
        std::shared_ptr<coreaudio::ScriptedVirtualClock> clock = nullptr, std::uint64_t blockLimit = 0)
        : bridge (std::move (bridgeToPull))
        , hostRate (rate)
        , buffer (channels, blockSize)
        , virtualClock (std::move (clock))
        , maximumBlocks (blockLimit)
    {
        thread = std::thread ([this] { run(); });
    }

    ~HostPullThread() { stop(); }

    void stop()
    {
        quit.store (true);
        if (thread.joinable())
            thread.join();
    }

    std::atomic<bool> finished { false };
    std::atomic<std::uint64_t> blocks { 0 };
    std::atomic<std::uint64_t> blocksWithInput { 0 };
    std::atomic<std::uint64_t> silentBlocksAfterFirstInput { 0 };
    std::atomic<float> peak { 0.0f };
    std::atomic<std::int64_t> maxLatenessMicroseconds { 0 }; // how late the thread woke at worst
    std::atomic<std::uint64_t> lateWakeups {
        0
    }; // blocks that woke or finished late, as the stand-in's IO threads count them

private:
    void run()
    {
        const auto start = std::chrono::steady_clock::now();
        const double blockSeconds = buffer.getNumSamples() / hostRate;
        bool seenInput = false;
        // A host's audio thread runs at realtime priority; try to be one (best effort).
        sched_param priority {};
        priority.sched_priority = 40;
        pthread_setschedparam (pthread_self(), SCHED_FIFO, &priority);

        for (std::uint64_t n = 1; ! quit.load() && (maximumBlocks == 0 || n <= maximumBlocks); ++n)
        {
            const auto dueNs = std::int64_t (double (n) * blockSeconds * 1.0e9);
            bool wokeLate = false;
            if (virtualClock != nullptr)
            {
                virtualClock->advanceTo (std::uint64_t (dueNs));
                if (! virtualClock->waitForDevice (std::uint64_t (dueNs), std::chrono::seconds (5)))
                    break;
            }
            else
            {
                const auto due = start + std::chrono::nanoseconds (dueNs);
                std::this_thread::sleep_until (due);
                const auto late =
                    std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::steady_clock::now() - due);
                if (late.count() > maxLatenessMicroseconds.load())
                    maxLatenessMicroseconds.store (late.count());
                wokeLate = late.count() > coreaudio::scripted::DeviceRuntime::lateWakeupMicroseconds;
                if (wokeLate)
                    lateWakeups.fetch_add (1);
            }

            {
                RealtimeGuard::Scope guard ("host audio thread pulling the bridge");
                bridge->processHostBlock (buffer, false);
            }
            // A thread that woke on time can still be held off the processor while it works.
            if (virtualClock == nullptr && ! wokeLate &&
                std::chrono::steady_clock::now() - (start + std::chrono::nanoseconds (dueNs)) >
                    std::chrono::microseconds (coreaudio::scripted::DeviceRuntime::lateWakeupMicroseconds))
                lateWakeups.fetch_add (1);
            blocks.fetch_add (1);
            if (bridge->lastHostBlockContainedInput())
            {
                seenInput = true;
                blocksWithInput.fetch_add (1);
                peak.store (std::max (peak.load(), buffer.getMagnitude (0, 0, buffer.getNumSamples())));
            }
            else if (seenInput)
            {
                silentBlocksAfterFirstInput.fetch_add (1);
            }
        }
        finished.store (true);
    }

    std::shared_ptr<FeasibilityAudioBridge> bridge;
    double hostRate;
    juce::AudioBuffer<float> buffer;
    std::shared_ptr<coreaudio::ScriptedVirtualClock> virtualClock;
    std::uint64_t maximumBlocks = 0;
    std::atomic<bool> quit { false };
    std::thread thread;
};
} // namespace audio_quorvelin::test

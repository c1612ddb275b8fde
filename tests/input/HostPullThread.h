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
    HostPullThread (std::shared_ptr<FeasibilityAudioBridge> bridgeToPull, double rate, int blockSize, int channels)
        : bridge (std::move (bridgeToPull))
        , hostRate (rate)
        , buffer (channels, blockSize)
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

    std::atomic<std::uint64_t> blocks { 0 };
    std::atomic<std::uint64_t> blocksWithInput { 0 };
    std::atomic<std::uint64_t> silentBlocksAfterFirstInput { 0 };
    std::atomic<float> peak { 0.0f };
    std::atomic<std::int64_t> maxLatenessMicroseconds { 0 }; // how late the thread woke at worst
    std::atomic<std::uint64_t> lateWakeups { 0 }; // as the stand-in's IO threads count them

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
        RealtimeGuard::Scope guard ("host audio thread pulling the bridge");
        for (std::uint64_t n = 1; ! quit.load(); ++n)
        {
            const auto due = start + std::chrono::nanoseconds (std::int64_t (double (n) * blockSeconds * 1.0e9));
            std::this_thread::sleep_until (due);
            const auto late =
                std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::steady_clock::now() - due);
            if (late.count() > maxLatenessMicroseconds.load())
                maxLatenessMicroseconds.store (late.count());
            if (late.count() > coreaudio::scripted::DeviceRuntime::lateWakeupMicroseconds)
                lateWakeups.fetch_add (1);
            bridge->processHostBlock (buffer, false, 0);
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
    }

    std::shared_ptr<FeasibilityAudioBridge> bridge;
    double hostRate;
    juce::AudioBuffer<float> buffer;
    std::atomic<bool> quit { false };
    std::thread thread;
};
} // namespace audio_quorvelin::test

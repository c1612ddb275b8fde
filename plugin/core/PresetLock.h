#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace audio_quorvelin
{

/** Holds the processor's preset lock and records the holding thread, so that operations that
    need the lock held by their caller can assert it instead of taking it a second time (a
    std::mutex taken twice by one thread never returns). */
class PresetLockGuard
{
public:
    PresetLockGuard (std::mutex& mutex, std::atomic<std::thread::id>& owner)
        : lock (mutex)
        , owner (owner)
    {
        owner.store (std::this_thread::get_id());
    }

    ~PresetLockGuard() { owner.store (std::thread::id()); }

    PresetLockGuard (const PresetLockGuard&) = delete;
    PresetLockGuard& operator= (const PresetLockGuard&) = delete;

private:
    std::lock_guard<std::mutex> lock;
    std::atomic<std::thread::id>& owner;
};

} // namespace audio_quorvelin

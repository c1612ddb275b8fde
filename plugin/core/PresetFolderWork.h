#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <system_error>
#include <thread>

namespace audio_quorvelin
{

/** One piece of work on the presets folder done on a thread of its own, so that the message
    thread does not wait for the presets' bytes; its result is taken once it has ended.

    Threads. Made, asked and dropped by its owner under the owner's preset lock (the message
    thread). The work must not throw, must touch nothing of its owner's, take none of its locks
    and never wait for the message thread, so that the owner may wait for it while holding
    them. `onEnded` is called on the work's thread once the result can be taken, and must not
    block. Where no thread can be started, the work is done at once on the owner's thread and
    `onEnded` is not called. Destroying it waits for the work to end. Never on a realtime
    thread. */
template <typename Result>
class PresetFolderWork
{
public:
    PresetFolderWork (std::function<Result()> work, std::function<void()> onEnded)
    {
        try
        {
            // The result is set before `onEnded` is called, so that whoever it tells finds it.
            thread = std::thread ([this, work, ended = std::move (onEnded)] {
                promise.set_value (work());
                if (ended != nullptr)
                    ended();
            });
        }
        catch (const std::system_error&)
        {
            promise.set_value (work());
        }
    }

    ~PresetFolderWork()
    {
        if (thread.joinable())
            thread.join();
    }

    PresetFolderWork (const PresetFolderWork&) = delete;
    PresetFolderWork& operator= (const PresetFolderWork&) = delete;

    /** Whether take() would return at once. */
    bool hasEnded() const { return result.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }

    /** Waits for the work to end and hands over its result. Once only. */
    Result take() { return result.get(); }

private:
    std::promise<Result> promise;
    std::future<Result> result = promise.get_future();
    std::thread thread;
};

} // namespace audio_quorvelin

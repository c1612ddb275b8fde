/*
 * Simulates audio capture authorization in process. One shared state holds the current status, the
 * answer a request will produce and a hold flag, all set by tests through the scripted functions.
 * Each request starts a thread that waits until answers are not held, turns an undecided status
 * into the scripted answer, records its thread id and calls the handler outside the lock. joinAll
 * lifts any hold and joins the threads started so far; reset and the destructor use it, so request
 * threads finish before the state is reset or destroyed.
 */
#include "avfoundation/AudioCaptureAuthorization.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace audio_quorvelin::avfoundation
{
namespace
{
struct Authorization
{
    static Authorization& get()
    {
        static Authorization authorization;
        return authorization;
    }

    ~Authorization() { joinAll(); }

    void joinAll()
    {
        std::vector<std::thread> finished;
        {
            const std::lock_guard<std::mutex> guard (lock);
            // The hold is lifted first so waiting threads can finish; otherwise the joins below
            // would block.
            held = false;
            finished.swap (threads);
        }
        changed.notify_all();
        for (auto& t : finished)
            t.join();
    }

    std::mutex lock;
    std::condition_variable changed;
    int status = AVAuthorizationStatusNotDetermined;
    int answer = AVAuthorizationStatusAuthorized;
    bool held = false;
    int requests = 0;
    std::thread::id lastAnswer;
    std::vector<std::thread> threads;
};
} // namespace

int authorizationStatusForAudio()
{
    auto& a = Authorization::get();
    const std::lock_guard<std::mutex> guard (a.lock);
    return a.status;
}

void requestAccessForAudio (std::function<void (bool)> completionHandler)
{
    auto& a = Authorization::get();
    const std::lock_guard<std::mutex> guard (a.lock);
    // Counted when the request is made, before it is answered.
    ++a.requests;
    // The handler is moved into the thread, which answers only after any hold is lifted.
    a.threads.emplace_back ([&a, handler = std::move (completionHandler)] {
        bool granted;
        {
            std::unique_lock<std::mutex> answerGuard (a.lock);
            a.changed.wait (answerGuard, [&a] { return ! a.held; });
            // The user is asked only while the state is undecided.
            if (a.status == AVAuthorizationStatusNotDetermined)
                a.status = a.answer;
            granted = a.status == AVAuthorizationStatusAuthorized;
            a.lastAnswer = std::this_thread::get_id();
        }
        // Called outside the lock, so a handler may read the status without deadlocking.
        if (handler)
            handler (granted);
    });
}

namespace scripted
{
void reset()
{
    auto& a = Authorization::get();
    // Pending requests are joined before the reset, so none applies an answer to the fresh state.
    a.joinAll();
    const std::lock_guard<std::mutex> guard (a.lock);
    a.status = AVAuthorizationStatusNotDetermined;
    a.answer = AVAuthorizationStatusAuthorized;
    a.requests = 0;
    a.lastAnswer = {};
}

void setAuthorizationStatus (int status)
{
    auto& a = Authorization::get();
    const std::lock_guard<std::mutex> guard (a.lock);
    a.status = status;
}

void setRequestAnswer (int statusAfterAnswer)
{
    auto& a = Authorization::get();
    const std::lock_guard<std::mutex> guard (a.lock);
    a.answer = statusAfterAnswer;
}

void holdAnswers (bool hold)
{
    auto& a = Authorization::get();
    {
        const std::lock_guard<std::mutex> guard (a.lock);
        a.held = hold;
    }
    a.changed.notify_all();
}

void releaseHeldAnswers() { holdAnswers (false); }

int requestCount()
{
    auto& a = Authorization::get();
    const std::lock_guard<std::mutex> guard (a.lock);
    return a.requests;
}

std::thread::id lastAnswerThread()
{
    auto& a = Authorization::get();
    const std::lock_guard<std::mutex> guard (a.lock);
    return a.lastAnswer;
}
} // namespace scripted
} // namespace audio_quorvelin::avfoundation

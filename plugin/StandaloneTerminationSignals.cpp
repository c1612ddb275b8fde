#include "StandaloneTerminationSignals.h"

#include "foundation/ThreadRoles.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>

namespace audio_quorvelin
{
namespace
{
std::atomic<int> pendingSignal { 0 };
static_assert (std::atomic<int>::is_always_lock_free, "the signal handler may only touch a lock-free atomic");

void noteTerminationSignal (int signalNumber) { pendingSignal.store (signalNumber, std::memory_order_relaxed); }

/** Polls the noted signal on the message thread; JUCE deletes it when it shuts down. */
class TerminationSignalWatcher final : public juce::Timer, public juce::DeletedAtShutdown
{
public:
    TerminationSignalWatcher() { startTimer (100); }
    ~TerminationSignalWatcher() override { stopTimer(); }

    void timerCallback() override
    {
        if (pendingSignal.exchange (0, std::memory_order_relaxed) == 0)
            return;
        if (auto* application = juce::JUCEApplicationBase::getInstance())
            application->systemRequestedQuit();
    }
};

} // namespace

void quitStandaloneOnTerminationSignals()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    static bool installed = false;
    if (installed)
        return;
    installed = true;

    new TerminationSignalWatcher(); // owned by JUCE's DeletedAtShutdown list
    struct sigaction action = {};
    action.sa_handler = noteTerminationSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND; // the second signal takes the default action
    // SIGINT replaces JUCE's own handler, which quits without the application's saving.
    // SIGTERM goes last: once it is caught, both are.
    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGTERM, &action, nullptr);
}

} // namespace audio_quorvelin

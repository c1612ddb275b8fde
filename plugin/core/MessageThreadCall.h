#pragma once

#include <juce_events/juce_events.h>

#include <utility>

namespace audio_quorvelin
{

/** Runs `function` on JUCE's message thread and returns when it is done: at once on the
    message thread (or on a thread holding the message manager's lock), otherwise by posting
    it to the message thread and waiting. Host callbacks that a plug-in client may make from
    a thread of the host's own use it, so that they never race the message thread. */
template <typename Function>
void callOnMessageThread (Function&& function)
{
    auto* manager = juce::MessageManager::getInstance();
    if (manager->isThisTheMessageThread() || manager->currentThreadHasLockedMessageManager())
    {
        function();
        return;
    }
    struct Call
    {
        Function* function;
        static void* run (void* context)
        {
            (*static_cast<Call*> (context)->function)();
            return nullptr;
        }
    } call { &function };
    manager->callFunctionOnMessageThread (&Call::run, &call);
}

} // namespace audio_quorvelin

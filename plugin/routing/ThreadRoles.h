#pragma once

#include <juce_events/juce_events.h>

/** Thread roles, stated where an operation starts.

    ZQ_ASSERT_MESSAGE_THREAD: the operation runs on JUCE's message thread (or on a
    thread holding the MessageManagerLock). A call from anywhere else, the audio
    thread above all, is a misuse that a build with assertions reports (and the test
    programs turn into a failure); a release build compiles it away. It never creates
    the message manager: with none, every thread is wrong.

    Realtime entry points carry no macro: they are marked noexcept, and the tests
    prove them free of locks and allocation with the realtime guard. */
namespace audio_quorvelin::thread_roles
{
inline bool isMessageThread() noexcept
{
    const auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager != nullptr && manager->currentThreadHasLockedMessageManager();
}
} // namespace audio_quorvelin::thread_roles

#define ZQ_ASSERT_MESSAGE_THREAD jassert (::audio_quorvelin::thread_roles::isMessageThread())

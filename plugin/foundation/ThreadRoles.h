#pragma once

#include <juce_events/juce_events.h>

/** Thread roles, stated where an operation starts.

    ZQ_ASSERT_MESSAGE_THREAD: the operation runs on JUCE's message thread (or on a
    thread holding the MessageManagerLock). A call from anywhere else, the audio
    thread above all, is a misuse that a build with assertions reports (and the test
    programs turn into a failure); a release build compiles it away. It never creates
    the message manager: with none, every thread is wrong.

    A thread holding the lock counts because the message thread waits while it holds it, and
    because JUCE hands such a thread message-thread work: its VST3 client on Linux makes the
    editor and deletes the processor on the host's thread under the lock, and JUCE's own
    hosting code runs message-thread steps right there too. JUCE_ASSERT_MESSAGE_THREAD accepts
    the message thread only, so our message-thread operations state their role with this macro.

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

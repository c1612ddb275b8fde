// A MessageManagerLock ends only once the message thread has let go of it. JUCE 7.0.5's
// message thread grants the lock by setting a flag and then signalling an event; a taker that
// saw the flag before it began to wait could end the lock, event and all, while the message
// thread was still signalling it (JUCE's module is mended for it, cmake/patches). JUCE's VST3
// wrapper takes such a lock on the host's thread whenever it lets go of a component.
#include "support/MessageLoop.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace audio_quorvelin
{
namespace
{
TEST (JuceMessageManagerLock, ALockEndsOnlyAfterTheMessageThreadHasLetGoOfIt)
{
    // Under a sanitizer a lock ended while the message thread still signals it is a reported
    // use after free. The message thread grants a lock before its taker has begun to wait
    // only when the taker is held up between asking and waiting: a chance each time, taken
    // here a thousand times. One taker, so that no other taker holds the message thread.
    constexpr int locks = 1000;
    std::atomic<int> taken { 0 };
    std::atomic<bool> finished { false };
    std::thread taker ([&] {
        for (int i = 0; i < locks; ++i)
        {
            // On the heap, so that the sanitizers see a lock used after it has gone.
            auto lock = std::make_unique<juce::MessageManagerLock>();
            if (lock->lockWasGained())
                ++taken;
        }
        finished = true;
    });

    const bool allTaken = test::pumpMessagesUntil ([&] { return finished.load(); }, std::chrono::milliseconds (120000));
    taker.join();
    ASSERT_TRUE (allTaken);
    EXPECT_EQ (taken.load(), locks);
}
} // namespace
} // namespace audio_quorvelin

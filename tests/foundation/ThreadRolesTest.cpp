/*
 * Checks that thread_roles counts the test thread as the message thread, counts another thread
 * only while it holds the message manager lock, and that the message-thread assertion fails a test
 * when it is hit on another thread.
 */
#include "foundation/ThreadRoles.h"
#include "support/MessageLoop.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace audio_quorvelin
{

// The test programs start JUCE's message manager on the test thread.
TEST (ThreadRoles, OnlyTheMessageThreadOrTheHolderOfItsLockCounts)
{
    EXPECT_TRUE (thread_roles::isMessageThread());

    std::atomic<int> elsewhere { -1 }, lockHolder { -1 };
    std::thread other ([&] {
        elsewhere = thread_roles::isMessageThread() ? 1 : 0;
        const juce::MessageManagerLock lock; // granted while the test thread pumps messages
        lockHolder = lock.lockWasGained() && thread_roles::isMessageThread() ? 1 : 0;
    });
    // The other thread gets the lock only while this thread dispatches, so this thread pumps until
    // the result is written and only then joins.
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return lockHolder.load() >= 0; }));
    other.join();

    EXPECT_EQ (elsewhere.load(), 0);
    EXPECT_EQ (lockHolder.load(), 1);
}

TEST (ThreadRoles, TheMessageThreadAssertionFailsTheTestFromAnotherThread)
{
#if JUCE_LOG_ASSERTIONS
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS (
        std::thread ([] { ZQ_ASSERT_MESSAGE_THREAD; }).join(), "JUCE Assertion failure in ThreadRolesTest.cpp");
#else
    GTEST_SKIP() << "assertions are compiled out of this configuration";
#endif
}

} // namespace audio_quorvelin

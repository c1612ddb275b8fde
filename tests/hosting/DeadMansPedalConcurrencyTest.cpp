// Two writers of one pedal at once, as two hosts scanning beside each other are: neither writes
// over the line the other added. Each change holds the pedal's lock, which two threads contend
// for exactly as two processes do (FolderLock).
#include "hosting/DeadMansPedal.h"

#include "files/ScriptedFileOperations.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace audio_quorvelin
{
namespace
{
TEST (DeadMansPedalConcurrency, AChangeMadeWhileAnotherIsUnderWayKeepsBothLines)
{
    const test::TemporaryFolder scratch { "zq-pedal-" };
    const auto pedal = scratch.getFile().getChildFile ("hosted-plugin-scan-dead-mans-pedal.txt");

    // The first writer has read the pedal and is held before it writes its new form.
    std::promise<void> firstHasRead, letFirstWrite;
    auto mayWrite = letFirstWrite.get_future().share();
    test::ScriptedFileOperations held;
    held.beforeEachStep = [&, once = true] (FileReplacementStep step) mutable {
        if (step != FileReplacementStep::createTemporary || ! once)
            return;
        once = false;
        firstHasRead.set_value();
        mayWrite.wait();
    };
    std::thread first ([&] { EXPECT_TRUE (addDeadMansPedalEntry (pedal, "/first.vst3", held)); });
    firstHasRead.get_future().wait();

    // The second writer waits for the first, however long it is held; without the lock it
    // would write its line now, and the first would then write over it. The wait is only how
    // long the test gives it to do that.
    auto second = std::async (std::launch::async, [&] { return addDeadMansPedalEntry (pedal, "/second.vst3"); });
    const auto secondWroteMeanwhile = second.wait_for (std::chrono::milliseconds (500)) == std::future_status::ready;
    letFirstWrite.set_value();
    first.join();
    EXPECT_TRUE (second.get());

    EXPECT_FALSE (secondWroteMeanwhile);
    EXPECT_EQ (readDeadMansPedal (pedal), juce::StringArray ({ "/first.vst3", "/second.vst3" }));
}

} // namespace
} // namespace audio_quorvelin

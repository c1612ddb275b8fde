// A folder's lock taken with a bound on the wait: it waits for a holder that lets go, and gives
// up on one that does not. Two locks contend from two threads as from two processes.
#include "files/FolderLock.h"

#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace audio_quorvelin
{
namespace
{
TEST (FolderLockConcurrency, ABoundedWaitTakesTheLockOnceLetGoAndGivesUpOnAHolderThatKeepsIt)
{
    const test::TemporaryFolder scratch { "zq-folder-lock-" };
    const std::filesystem::path folder = scratch.getFile().getFullPathName().toStdString();

    auto holder = std::make_unique<FolderLock> (folder);
    ASSERT_TRUE (holder->isHeld());
    {
        const FolderLock patient (folder, std::chrono::milliseconds (50));
        EXPECT_FALSE (patient.isHeld()) << "the holder keeps it throughout the wait";
    }

    bool waited = false;
    std::thread waiter ([&] {
        const FolderLock patient (folder, std::chrono::seconds (60));
        waited = patient.isHeld();
    });
    holder.reset(); // before or during the other's wait: either way it then has the lock
    waiter.join();
    EXPECT_TRUE (waited);

    const FolderLock free (folder, std::chrono::milliseconds (0));
    EXPECT_TRUE (free.isHeld()) << "nobody holds it: no wait at all is needed";
}

} // namespace
} // namespace audio_quorvelin

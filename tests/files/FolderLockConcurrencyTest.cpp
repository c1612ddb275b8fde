// A folder's lock taken while another holds it, in this process or another: it is had once the
// other lets go, on the folder the path names then (one moved away and another put in its
// place meanwhile is not the one locked), and it is given up with a sentence once the patience
// given has passed, however long the other holds on.
#include "files/FolderLock.h"
#include "support/HeldChildProcess.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

#include <sys/stat.h>

namespace audio_quorvelin
{
namespace
{
using namespace std::chrono_literals;
using test::HeldChildProcess;
using test::TemporaryFolder;
namespace fs = std::filesystem;

ino_t inodeOf (const fs::path& path)
{
    struct stat status
    {};
    return ::lstat (path.c_str(), &status) == 0 ? status.st_ino : 0;
}

ino_t inodeOf (int descriptor)
{
    struct stat status
    {};
    return ::fstat (descriptor, &status) == 0 ? status.st_ino : 0;
}

struct WhileAnotherHoldsIt
{
    const char* name;
    // What happens to the folder while the lock is awaited, before the other lets go (if it does).
    std::function<void (const fs::path& folder)> meanwhile;
    bool otherLetsGo;
    FolderLockOutcome outcome;
};

TEST (FolderLockConcurrency, TheLockIsHadOnTheFolderThePathNamesOnceTheOtherLetsGoOrGivenUpInTime)
{
    const std::vector<WhileAnotherHoldsIt> cases {
        { "the other lets go", [] (const fs::path&) {}, true, FolderLockOutcome::held },
        { "the folder moved away and another put in its place",
            [] (const fs::path& folder) {
                fs::rename (folder, folder.string() + ".moved");
                fs::create_directory (folder);
            },
            true, FolderLockOutcome::held },
        { "the folder removed", [] (const fs::path& folder) { fs::rename (folder, folder.string() + ".gone"); }, true,
            FolderLockOutcome::folderMissing },
        { "the other holds on", [] (const fs::path&) {}, false, FolderLockOutcome::busy },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TemporaryFolder scratch;
        const auto folder = fs::path (scratch.getFile().getChildFile ("Profiles").getFullPathName().toStdString());
        fs::create_directory (folder);
        std::optional<FolderLock> other;
        other.emplace (folder);
        ASSERT_TRUE (other->isHeld());

        int waits = 0;
        const auto began = std::chrono::steady_clock::now();
        const FolderLock lock (folder, c.otherLetsGo ? 10s : 100ms, [&] {
            if (waits++ > 0)
                return;
            c.meanwhile (folder);
            if (c.otherLetsGo)
                other.reset();
        });
        const auto waited = std::chrono::steady_clock::now() - began;

        EXPECT_GT (waits, 0) << "the other held it when the lock was first tried";
        EXPECT_EQ (lock.outcome(), c.outcome);
        EXPECT_LT (waited, 5s);
        if (c.outcome == FolderLockOutcome::held)
        {
            EXPECT_EQ (inodeOf (lock.descriptor()), inodeOf (folder)) << "the folder at the path is the one held";
            EXPECT_TRUE (lock.stillHeld());
            EXPECT_EQ (lock.describe(), "");
        }
        else if (c.outcome == FolderLockOutcome::busy)
        {
            EXPECT_EQ (lock.describe(), "Another instance or program kept it locked for more than 100 milliseconds.");
        }
    }
}

// A process that holds the lock and does not let go (stopped, hung, on a slow file system) holds
// a caller no longer than the caller's patience.
TEST (FolderLockConcurrency, AnotherProcessHoldingTheLockHoldsTheCallerNoLongerThanItsPatience)
{
    TemporaryFolder scratch;
    const auto folder = fs::path (scratch.getFile().getFullPathName().toStdString());
    HeldChildProcess other ([&] (const HeldChildProcess::Hold& hold) {
        const FolderLock lock (folder);
        if (lock.isHeld())
            hold.here();
        return char (0);
    });
    ASSERT_TRUE (other.isHeld()) << "the other process holds the lock";

    const auto began = std::chrono::steady_clock::now();
    const FolderLock refused (folder, 200ms);
    EXPECT_EQ (refused.outcome(), FolderLockOutcome::busy);
    EXPECT_LT (std::chrono::steady_clock::now() - began, 2s);

    other.goOn();
    const FolderLock had (folder, 200ms);
    EXPECT_TRUE (had.isHeld()) << "had once the other process let go";
}

} // namespace
} // namespace audio_quorvelin

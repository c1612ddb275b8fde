// What every holder of a folder's lock locks is the folder's lock file: one that cannot be opened
// for writing is said, and a folder with one is never taken for locked.
#include "files/FolderLock.h"
#include "support/FileAccessAsNobody.h"
#include "support/OtherFileSystemLocks.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include <sys/stat.h>

namespace audio_quorvelin
{
namespace
{
namespace fs = std::filesystem;

struct AtTheLockFilesName
{
    const char* name;
    std::function<void (const fs::path& lockFile)> make;
    FolderLockOutcome outcome;
    const char* sentence;
};

TEST (FolderLock, TheLockIsHadOnlyOnTheFoldersLockFileOpenForWriting)
{
    const AtTheLockFilesName cases[] = {
        { "nothing yet", [] (const fs::path&) {}, FolderLockOutcome::held, "" },
        { "the lock file of an earlier holder", [] (const fs::path& file) { std::ofstream { file }; },
            FolderLockOutcome::held, "" },
        { "a symbolic link", [] (const fs::path& file) { fs::create_symlink ("/tmp", file); },
            FolderLockOutcome::lockFileRefused,
            "Its lock file could not be opened for writing (Too many levels of symbolic links)." },
        { "a folder", [] (const fs::path& file) { fs::create_directory (file); }, FolderLockOutcome::lockFileRefused,
            "Its lock file could not be opened for writing (Is a directory)." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        test::TemporaryFolder scratch;
        const fs::path folder (scratch.getFile().getFullPathName().toStdString());
        c.make (folder / FolderLock::lockFileName);

        const FolderLock lock (folder);
        EXPECT_EQ (lock.outcome(), c.outcome);
        EXPECT_EQ (lock.describe(), c.sentence);
        EXPECT_EQ (lock.descriptor() >= 0, c.outcome == FolderLockOutcome::held);
        EXPECT_TRUE (fs::exists (fs::symlink_status (folder / FolderLock::lockFileName)));
    }
}

// A lock file that another user made and this one may only read (a folder a group shares):
// locked read-only where the file system allows it, the same file and so the same lock, and
// refused with the reason where it does not.
TEST (FolderLock, ALockFileThisUserMayOnlyReadIsLockedWhereTheFileSystemAllowsIt)
{
    test::TemporaryFolder scratch;
    const fs::path folder (scratch.getFile().getFullPathName().toStdString());
    ASSERT_EQ (::chmod (folder.c_str(), 0777), 0);
    std::ofstream { folder / FolderLock::lockFileName };
    ASSERT_EQ (::chmod ((folder / FolderLock::lockFileName).c_str(), 0644), 0);
    {
        std::optional<test::FileAccessAsNobody> asNobody;
        asNobody.emplace();
        const FolderLock readOnly (folder);
        asNobody.reset();
        ASSERT_TRUE (readOnly.isHeld()) << readOnly.describe();
        const FolderLock another (folder, std::chrono::milliseconds (50));
        EXPECT_EQ (another.outcome(), FolderLockOutcome::busy) << "the same lock";
    }

    const test::OtherFileSystemLocks nfs (test::nfsLikeLock);
    const test::FileAccessAsNobody asNobody;
    const FolderLock refused (folder);
    EXPECT_EQ (refused.outcome(), FolderLockOutcome::lockFileRefused);
    EXPECT_EQ (refused.describe(), "Its lock file could not be opened for writing (Permission denied).");
}

} // namespace
} // namespace audio_quorvelin

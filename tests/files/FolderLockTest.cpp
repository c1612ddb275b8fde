// What every holder of a folder's lock locks is the folder's lock file: one that cannot be opened
// for writing is said, and a folder with one is never taken for locked.
#include "files/FolderLock.h"
#include "support/FileAccessAsNobody.h"
#include "support/HeldChildProcess.h"
#include "support/OtherFileSystemLocks.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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
        { "a named pipe", [] (const fs::path& file) { ASSERT_EQ (::mkfifo (file.c_str(), 0666), 0); },
            FolderLockOutcome::lockFileRefused,
            "Its lock file is a named pipe (FIFO), not a regular file, and was not opened." },
        // Only root makes a device: as another user the lock file stays an ordinary one.
        { "a device (as /dev/null is)",
            [] (const fs::path& file) {
                if (::geteuid() == 0)
                {
                    ASSERT_EQ (::mknod (file.c_str(), S_IFCHR | 0666, ::makedev (1, 3)), 0);
                }
            },
            ::geteuid() == 0 ? FolderLockOutcome::lockFileRefused : FolderLockOutcome::held,
            ::geteuid() == 0 ? "Its lock file is a character device, not a regular file, and was not opened." : "" },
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

// A named pipe in the lock file's place that this user may only read (a folder a group shares):
// opened for reading only, it would wait for a writer for ever. The lock is refused at once with
// a sentence, here in a process of its own so that a wait for ever fails the test instead of
// hanging it.
TEST (FolderLock, ANamedPipeThisUserMayOnlyReadIsRefusedWithoutWaiting)
{
    test::TemporaryFolder scratch;
    const fs::path folder (scratch.getFile().getFullPathName().toStdString());
    ASSERT_EQ (::chmod (folder.c_str(), 0777), 0);
    ASSERT_EQ (::mkfifo ((folder / FolderLock::lockFileName).c_str(), 0644), 0);

    test::HeldChildProcess locker ([&] (const test::HeldChildProcess::Hold&) {
        const test::FileAccessAsNobody asNobody;
        const FolderLock lock (folder);
        return static_cast<char> (lock.outcome() == FolderLockOutcome::lockFileRefused &&
            lock.describe() == "Its lock file is a named pipe (FIFO), not a regular file, and was not opened.");
    });
    EXPECT_EQ (locker.goOn(), std::optional<char> (1)) << "refused with its sentence, not waited on";
}

// The lock holds only while the folder's lock file is the one locked: removed or replaced (a
// cleaner, a sync tool), another holder makes a new one and locks it, and both would hold the
// folder. The holder is told before it commits anything.
TEST (FolderLock, ALockWhoseLockFileWasRemovedOrReplacedNoLongerStands)
{
    const struct
    {
        const char* name;
        std::function<void (const fs::path& folder)> meanwhile;
        FolderLockStanding standing;
    } cases[] = {
        { "nothing happened", [] (const fs::path&) {}, FolderLockStanding::held },
        { "the lock file removed", [] (const fs::path& folder) { fs::remove (folder / FolderLock::lockFileName); },
            FolderLockStanding::lockFileReplaced },
        { "the lock file removed and another holder made a new one",
            [] (const fs::path& folder) {
                fs::remove (folder / FolderLock::lockFileName);
                const FolderLock other (folder, std::chrono::milliseconds (0));
                ASSERT_TRUE (other.isHeld()) << "the new lock file holds no one off";
            },
            FolderLockStanding::lockFileReplaced },
        { "the folder moved away and another put in its place",
            [] (const fs::path& folder) {
                fs::rename (folder, folder.string() + ".moved");
                fs::create_directory (folder);
            },
            FolderLockStanding::folderReplaced },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        test::TemporaryFolder scratch;
        const fs::path folder (scratch.getFile().getFullPathName().toStdString() + "/locked");
        fs::create_directory (folder);

        const FolderLock lock (folder);
        ASSERT_TRUE (lock.isHeld());
        c.meanwhile (folder);
        EXPECT_EQ (lock.standing(), c.standing);
        EXPECT_EQ (lock.stillHeld(), c.standing == FolderLockStanding::held);
    }
}

} // namespace
} // namespace audio_quorvelin

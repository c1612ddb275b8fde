// What every holder of a folder's lock locks is the folder's lock file: one that cannot be opened
// for writing is said, and a folder with one is never taken for locked.
#include "files/FolderLock.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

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

} // namespace
} // namespace audio_quorvelin

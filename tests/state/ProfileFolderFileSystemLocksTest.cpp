// The presets folder on a file system whose locks are not local ones: NFS emulates flock with
// byte-range locks, which lock exclusively only through a descriptor open for writing, and a
// file system may offer no locks at all. Presets change wherever there are locks, and are never
// changed where there are none.
#include "ProfileRepositoryTestSupport.h"
#include "files/FolderLock.h"
#include "support/OtherFileSystemLocks.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
using namespace test;
using Code = ProfileRepositoryWriteCode;

const juce::Uuid alreadySaved ("0000111122223333444455556666777f");
const juce::Uuid newlySaved ("8888999900001111222233334444555f");

// A new preset under its own UUID, saved with the unique-name rule so that its name is checked
// against the folder while the lock is held.
RoutingPreset newPreset()
{
    auto preset = presetVersion (1, newlySaved);
    preset.name = "Newly saved";
    return preset;
}

// One emulated kind of file-system locking: the lock call installed for the test, and whether
// saves, overwrites and deletes are expected to commit under it.
struct FileSystemLocks
{
    const char* name;
    FolderLock::LockCall call;
    bool changes;
};

TEST (ProfileFolderFileSystemLocks, PresetsChangeWhereverTheFileSystemHasLocksAndNeverWhereItHasNone)
{
    const FileSystemLocks kinds[] = {
        { "NFS-like: exclusive only when open for writing", nfsLikeLock, true },
        { "no locks", noLocksAtAll, false },
    };
    // The one message every refused change is expected to carry, whether save, overwrite or
    // delete.
    const juce::String refusal = "The presets folder could not be locked, so nothing was changed. Its file system "
                                 "offers no file locks (No locks available).";
    for (const auto& kind : kinds)
    {
        SCOPED_TRACE (kind.name);
        // The folder is first filled under the ordinary locks, and its file names are kept to show
        // later that a refusal changed nothing.
        ProfileFolder folder;
        {
            auto repository = folder.repository();
            repository.initialiseAndRecover();
            ASSERT_EQ (repository.writeProfile (alreadySaved, presetVersion (1, alreadySaved)).code, Code::committed);
        }
        const auto before = folder.fileNames();

        const OtherFileSystemLocks locks (kind.call);
        auto repository = folder.repository();
        // Opening the folder under the emulated locks must quarantine nothing and fail nothing,
        // even where no lock can be taken.
        const auto opened = repository.initialiseAndRecover();
        EXPECT_TRUE (opened.quarantined.empty() && opened.failures.empty());
        juce::String error;
        // The reading is taken before any change, and its content is passed to the overwrite and
        // the delete.
        const auto read = repository.readProfileToChange (alreadySaved, error);
        ASSERT_TRUE (read.has_value()) << error;

        const auto save = repository.writeProfile (newlySaved, newPreset(), ProfileNameRule::unique);
        const auto overwrite = repository.writeProfile (
            alreadySaved, presetVersion (2, alreadySaved), ProfileNameRule::any, read->content);
        EXPECT_EQ (save.committed, kind.changes) << save.message;
        EXPECT_EQ (overwrite.committed, kind.changes) << overwrite.message;
        if (kind.changes)
        {
            // The overwrite has changed the stored preset, so the delete is given the content of a
            // fresh reading, not the one taken before.
            const auto reread = repository.readProfileToChange (alreadySaved, error);
            ASSERT_TRUE (reread.has_value()) << error;
            const auto deleted = repository.deleteProfile (alreadySaved, reread->content);
            EXPECT_TRUE (deleted.wasOk()) << deleted.getErrorMessage();
            // After the delete, only the new preset's file is listed, even though the lock file is
            // still in the folder.
            EXPECT_EQ (folder.fileNames(), std::vector<juce::String> { folder.canonical (newlySaved).getFileName() });
            EXPECT_TRUE (folder.directory().getChildFile (FolderLock::lockFileName).existsAsFile())
                << "the lock file stays, whatever the changes and openings did";
        }
        else
        {
            EXPECT_EQ (save.message, refusal);
            EXPECT_EQ (overwrite.message, refusal);
            // The delete is refused like the others, and the folder keeps exactly the files it had
            // before.
            EXPECT_EQ (repository.deleteProfile (alreadySaved, read->content).getErrorMessage(), refusal);
            EXPECT_EQ (folder.fileNames(), before);
        }
    }
}

// Under NFS's rule the lock still holds off another holder: one description at a time.
TEST (ProfileFolderFileSystemLocks, AnNfsLikeLockHoldsOffAnotherHolder)
{
    const OtherFileSystemLocks locks (nfsLikeLock);
    ProfileFolder folder;
    ASSERT_TRUE (folder.directory().createDirectory());
    const auto path = folder.directory().getFullPathName().toStdString();
    const FolderLock first (path);
    ASSERT_TRUE (first.isHeld()) << first.describe();
    // The second lock waits up to 50 ms while the first is held through the emulated call, and it
    // must end busy.
    const FolderLock second (path, std::chrono::milliseconds (50));
    EXPECT_EQ (second.outcome(), FolderLockOutcome::busy);
}

} // namespace
} // namespace audio_quorvelin

// The presets folder removed, or moved away and another put in its place (as a sync or restore
// tool does), or its lock file removed, while an instance is inside the folder's locked section:
// the lock guarded the folder it locked, so another instance may change the folder now at the
// path meanwhile, and the held instance must not then commit into it, nor report a change that
// did not reach it.
#include "ProfileRepositoryTestSupport.h"
#include "files/FolderLock.h"
#include "support/HeldChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <random>
#include <thread>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace audio_quorvelin
{
namespace
{
using namespace test;
using Code = ProfileRepositoryWriteCode;

const juce::Uuid ours ("0000111122223333444455556666777f");
const juce::Uuid theirs ("8888999900001111222233334444555f");
const juce::Uuid shared ("11112222333344445555666677778888");

RoutingPreset named (const juce::Uuid& uuid, const juce::String& name, int version = 1)
{
    auto preset = presetVersion (version, uuid);
    preset.name = name;
    return preset;
}

using Change = std::function<ProfileRepositoryWriteResult (ProfileRepository&)>;

constexpr char committedInTheChild = 100;

/** A change made in a process of its own, held inside the folder's locked section, its checks
    made and before its first write, until this process lets it go on: what it then did comes
    back as its code, or committedInTheChild. */
HeldChildProcess changeHeldInsideTheLock (const juce::File& directory, const Change& change)
{
    return HeldChildProcess ([directory, change] (const HeldChildProcess::Hold& hold) {
        ProfileFileCache files;
        ProfileRepository repository (directory, {}, files);
        repository.initialiseAndRecover();
        repository.setInsideLockForTesting ([&] { hold.here(); });
        const auto result = change (repository);
        return result.committed ? committedInTheChild : static_cast<char> (result.code);
    });
}

/** What a sync or restore tool does to the folder. */
struct FolderSwap
{
    const char* name;
    std::function<void (const juce::File& folder)> make;
};

const FolderSwap swaps[] = {
    { "removed", [] (const juce::File& folder) { ASSERT_TRUE (folder.deleteRecursively()); } },
    { "moved away and copied back",
        [] (const juce::File& folder) {
            const auto away = folder.getSiblingFile ("Profiles moved away");
            ASSERT_TRUE (folder.moveFileTo (away));
            ASSERT_TRUE (away.copyDirectoryTo (folder));
        } },
    { "replaced by an empty folder",
        [] (const juce::File& folder) {
            ASSERT_TRUE (folder.moveFileTo (folder.getSiblingFile ("Profiles moved away")));
            ASSERT_TRUE (folder.createDirectory());
        } },
};

/** The names in the folder as it is, one entry a preset, "name:uuid", sorted. */
std::vector<juce::String> presetsIn (const juce::File& folder)
{
    ProfileFileCache fresh;
    std::vector<juce::String> presets;
    for (const auto& entry : ProfileRepository::listFolder (folder, fresh).entries)
        presets.push_back (entry.name + ":" + entry.profileUuid.toString().substring (0, 4));
    std::sort (presets.begin(), presets.end());
    return presets;
}

// Another process saves "Same" and is held inside the lock, past its name check; the folder is
// swapped; this process saves "Same" into the folder now at the path. The held save goes on and
// is refused: the folder holds one "Same", and no save was reported that did not happen there.
TEST (ProfileFolderReplaced, ASaveHeldInsideTheLockWhileTheFolderIsSwappedLeavesOneNameAndSaysSo)
{
    for (const auto& swap : swaps)
    {
        SCOPED_TRACE (swap.name);
        ProfileFolder folder;
        ASSERT_TRUE (folder.repository().initialiseAndRecover().failures.empty());
        auto other = changeHeldInsideTheLock (folder.directory(), [] (ProfileRepository& repository) {
            return repository.writeProfile (theirs, named (theirs, "Same"), ProfileNameRule::unique);
        });
        ASSERT_TRUE (other.isHeld());

        swap.make (folder.directory());
        ProfileFileCache files;
        auto repository = folder.repository (files);
        repository.initialiseAndRecover();
        const auto saved = repository.writeProfile (ours, named (ours, "SAME"), ProfileNameRule::unique);
        const auto theirSave = other.goOn();

        EXPECT_EQ (saved.code, Code::committed) << saved.message;
        ASSERT_TRUE (theirSave.has_value());
        EXPECT_EQ (*theirSave, static_cast<char> (Code::folderReplaced)) << "the held save reported no commit";
        EXPECT_EQ (
            presetsIn (folder.directory()), std::vector<juce::String> { "SAME:" + ours.toString().substring (0, 4) });
    }
}

// The folder is moved away and copied back while another process's overwrite of a preset is held
// inside the lock, its check of the file made; this process overwrites the preset in the copy.
// Its committed overwrite is not undone: the held one is refused.
TEST (ProfileFolderReplaced, AnOverwriteHeldWhileTheFolderIsCopiedBackDoesNotUndoTheOtherOne)
{
    ProfileFolder folder;
    ASSERT_EQ (folder.repository().writeProfile (shared, named (shared, "Shared", 1)).code, Code::committed);
    auto other = changeHeldInsideTheLock (folder.directory(), [] (ProfileRepository& repository) {
        juce::String error;
        const auto read = repository.readProfileToChange (shared, error);
        return repository.writeProfile (shared, named (shared, "Shared", 2), ProfileNameRule::any, read->content);
    });
    ASSERT_TRUE (other.isHeld());

    swaps[1].make (folder.directory());
    ProfileFileCache files;
    auto repository = folder.repository (files);
    repository.initialiseAndRecover();
    juce::String error;
    const auto read = repository.readProfileToChange (shared, error);
    ASSERT_TRUE (read.has_value()) << error;
    const auto overwritten =
        repository.writeProfile (shared, named (shared, "Shared", 3), ProfileNameRule::any, read->content);
    const auto theirOverwrite = other.goOn();

    EXPECT_EQ (overwritten.code, Code::committed) << overwritten.message;
    EXPECT_EQ (theirOverwrite, std::optional<char> (static_cast<char> (Code::folderReplaced)));
    const auto now = presetInFile (folder.canonical (shared));
    ASSERT_TRUE (now.has_value());
    EXPECT_TRUE (*now == named (shared, "Shared", 3))
        << "version " << now->modifiedTimestampMs - now->createdTimestampMs;
    EXPECT_TRUE (presetInFile (folder.backup (shared)) == named (shared, "Shared", 1));
}

/** Which sentence a change held once it changed the folder answered with. */
enum Sentence : char
{
    another = 0,
    landed = 1,
    nothingChanged = 2
};

void removeLockFile (const juce::File& directory)
{
    ASSERT_TRUE (directory.getChildFile (FolderLock::lockFileName).deleteFile());
}

// A change that reached the folder it locked, which is then moved away and copied back, or whose
// lock file is removed (another may then change the folder under a new one), before the change
// looks again: its sentence says that the change was made, not that nothing was, and that the
// folder may not show it.
TEST (ProfileFolderReplaced, AChangeThatReachedTheFolderBeforeItWasReplacedSaysSo)
{
    const auto deletion = [] (ProfileRepository& repository, const ProfileAsRead& read) {
        return repository.deleteProfile (shared, read.content).getErrorMessage();
    };
    const auto overwrite = [] (ProfileRepository& repository, const ProfileAsRead& read) {
        return repository.writeProfile (shared, named (shared, "Shared", 2), ProfileNameRule::any, read.content)
            .message;
    };
    struct Landing
    {
        const char* name;
        std::function<juce::String (ProfileRepository&, const ProfileAsRead&)> change;
        std::function<void (const juce::File& folder)> meanwhile;
        const char* landedMessage;
        bool presetThereAfter;
    };
    const Landing landings[] = {
        { "delete, the folder copied back", deletion, swaps[1].make,
            ProfileRepository::deletedFromReplacedFolderMessage, false },
        { "overwrite, the folder copied back", overwrite, swaps[1].make,
            ProfileRepository::savedIntoReplacedFolderMessage, true },
        { "delete, the lock file removed", deletion, removeLockFile,
            ProfileRepository::deletedWhileLockFileReplacedMessage, false },
        { "overwrite, the lock file removed", overwrite, removeLockFile,
            ProfileRepository::savedWhileLockFileReplacedMessage, true },
    };
    for (const auto& landing : landings)
    {
        SCOPED_TRACE (landing.name);
        ProfileFolder folder;
        ASSERT_EQ (folder.repository().writeProfile (shared, named (shared, "Shared", 1)).code, Code::committed);
        HeldChildProcess other ([directory = folder.directory(), &landing] (const HeldChildProcess::Hold& hold) {
            ProfileFileCache files;
            ProfileRepository repository (directory, {}, files);
            repository.initialiseAndRecover();
            juce::String error;
            const auto read = repository.readProfileToChange (shared, error);
            if (! read.has_value())
                return Sentence::another;
            repository.setAfterChangingForTesting ([&] { hold.here(); });
            const auto message = landing.change (repository, *read);
            if (message == landing.landedMessage)
                return Sentence::landed;
            return message == ProfileRepository::folderReplacedMessage ? Sentence::nothingChanged : Sentence::another;
        });
        ASSERT_TRUE (other.isHeld());

        landing.meanwhile (folder.directory());
        EXPECT_EQ (other.goOn(), std::optional<char> (Sentence::landed));
        EXPECT_EQ (folder.canonical (shared).existsAsFile(), landing.presetThereAfter);
    }
}

// The folder's lock file removed while an instance is inside the folder's locked section (a
// cleaner, a sync tool, a removal of the product's files): another process makes a new lock
// file, takes the lock on it and changes the folder at the same time. Of the two changes one is
// refused, and none is reported that the other could have undone.

/** Where the other process's change is held while this one makes its own. */
enum class HeldAt
{
    insideTheLock, // its checks made, before its first write
    atItsRename // every check made, the lock's standing too, the new file about to be put in place
};

/** Two changes of the folder made at once: the other process's, held, and this process's, made
    under a new lock file while it is held. */
struct TwoChanges
{
    const char* name;
    HeldAt heldAt;
    std::function<ProfileRepositoryWriteResult (ProfileRepository&)> theirs;
    std::function<ProfileRepositoryWriteResult (ProfileRepository&)> ours;
    Code theirsRefusedWith;
    std::vector<juce::String> folderAfter; // with ours committed and theirs refused
};

/** An overwrite of `shared` made from the reading of it taken before either began. */
std::function<ProfileRepositoryWriteResult (ProfileRepository&)> overwriteFromOneReading (int version)
{
    return [version] (ProfileRepository& repository) {
        juce::String error;
        const auto read = repository.readProfileToChange (shared, error);
        return repository.writeProfile (
            shared, named (shared, "Shared v" + juce::String (version), version), ProfileNameRule::any, read->content);
    };
}

TEST (ProfileFolderLockFileRemoved, OfTwoChangesMadeUnderTheOldAndTheNewLockFileOneIsRefused)
{
    const TwoChanges cases[] = {
        { "two overwrites made from one reading, the other stalled inside its rename", HeldAt::atItsRename,
            overwriteFromOneReading (2), overwriteFromOneReading (3), Code::changedSinceRead,
            { "Shared v3:" + shared.toString().substring (0, 4) } },
        { "two new presets given one name", HeldAt::insideTheLock,
            [] (ProfileRepository& repository) {
                return repository.writeProfile (theirs, named (theirs, "Same"), ProfileNameRule::unique);
            },
            [] (ProfileRepository& repository) {
                return repository.writeProfile (ours, named (ours, "Same"), ProfileNameRule::unique);
            },
            Code::lockFileReplaced,
            { "Same:" + ours.toString().substring (0, 4), "Shared v1:" + shared.toString().substring (0, 4) } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProfileFolder folder;
        ASSERT_EQ (folder.repository().writeProfile (shared, named (shared, "Shared v1", 1)).code, Code::committed);
        HeldChildProcess other ([directory = folder.directory(), &c] (const HeldChildProcess::Hold& hold) {
            ProfileFileCache files;
            ProfileRepository repository (directory, {}, files);
            repository.initialiseAndRecover();
            if (c.heldAt == HeldAt::insideTheLock)
                repository.setInsideLockForTesting ([&] { hold.here(); });
            else
                setBeforePlacementMoveForTesting ([&] { hold.here(); });
            const auto result = c.theirs (repository);
            return static_cast<char> (result.committed ? -1 : static_cast<int> (result.code));
        });
        ASSERT_TRUE (other.isHeld());

        removeLockFile (folder.directory());
        ProfileFileCache files;
        auto repository = folder.repository (files);
        const auto made = c.ours (repository);
        const auto theirChange = other.goOn();

        EXPECT_EQ (made.code, Code::committed) << made.message;
        EXPECT_EQ (theirChange, std::optional<char> (static_cast<char> (c.theirsRefusedWith)))
            << "the change held under the removed lock file commits nothing";
        EXPECT_EQ (presetsIn (folder.directory()), c.folderAfter);
    }
}

/** A save of this process held once its temporary is written and read back, before it is
    renamed into place: a write under way, under the lock of the folder it writes into. */
class SaveHeldWithItsTemporaryWritten
{
public:
    SaveHeldWithItsTemporaryWritten (const juce::File& directory, const juce::Uuid& uuid)
        : saving ([this, directory, uuid] {
            ProfileFileCache files;
            ProfileRepository repository (
                directory,
                [this] (ProfileRepositoryFailurePoint point) {
                    if (point == ProfileRepositoryFailurePoint::profileTemporaryReopen)
                    {
                        written.set_value();
                        goOn.get_future().wait();
                    }
                    return false;
                },
                files);
            result.set_value (repository.writeProfile (uuid, named (uuid, "Under way"), ProfileNameRule::unique));
        })
    {}

    ~SaveHeldWithItsTemporaryWritten()
    {
        if (saving.joinable())
            saving.join();
    }

    bool temporaryWritten()
    {
        return written.get_future().wait_for (std::chrono::minutes (2)) == std::future_status::ready;
    }

    ProfileRepositoryWriteResult letGo()
    {
        goOn.set_value();
        saving.join();
        return result.get_future().get();
    }

private:
    std::promise<void> written;
    std::promise<void> goOn;
    std::promise<ProfileRepositoryWriteResult> result;
    std::thread saving;
};

bool hasTemporaryOf (const juce::File& folder, const juce::Uuid& uuid)
{
    return ! folder.findChildFiles (juce::File::findFiles, false, uuid.toString() + "*.tmp").isEmpty();
}

// Another process opens the folder and is held between two steps of its opening; the folder is
// moved away and copied back (a sync tool); this process saves into the folder now at the path,
// held with its temporary written while the opening goes on. The opening changes nothing in a
// folder it does not hold: the save commits, and the folder is as the copy left it but for it.
TEST (ProfileFolderReplaced, AnOpeningHeldWhileTheFolderIsCopiedBackLeavesASaveInTheCopyAlone)
{
    const ProfileOpeningPoint points[] = { ProfileOpeningPoint::strayLockTaken,
        ProfileOpeningPoint::strayTemporariesMoved, ProfileOpeningPoint::pairsJudged,
        ProfileOpeningPoint::recoveryLockTaken, ProfileOpeningPoint::pairsRecovered, ProfileOpeningPoint::lockLetGo };
    for (const auto point : points)
    {
        SCOPED_TRACE (static_cast<int> (point));
        ProfileFolder folder;
        {
            auto repository = folder.repository();
            ASSERT_EQ (repository.writeProfile (shared, named (shared, "Shared", 1)).code, Code::committed);
            ASSERT_EQ (repository.writeProfile (theirs, named (theirs, "Theirs", 1)).code, Code::committed);
            ASSERT_EQ (repository.writeProfile (theirs, named (theirs, "Theirs", 2)).code, Code::committed);
        }
        // A preset to restore from its backup, and a crashed write's temporary.
        ASSERT_TRUE (folder.canonical (theirs).replaceWithText ("not a preset"));
        ASSERT_TRUE (
            folder.directory()
                .getChildFile (folder.canonical (shared).getFileName() + ".write." + juce::Uuid().toString() + ".tmp")
                .replaceWithText ("half"));

        HeldChildProcess opening ([directory = folder.directory(), point] (const HeldChildProcess::Hold& hold) {
            ProfileFileCache files;
            ProfileRepository repository (directory, {}, files);
            repository.setLockPatience (std::chrono::milliseconds (200));
            repository.setBetweenOpeningStepsForTesting ([&] (ProfileOpeningPoint reached) {
                if (reached == point)
                    hold.here();
            });
            repository.initialiseAndRecover();
            return char (0);
        });
        ASSERT_TRUE (opening.isHeld());

        swaps[1].make (folder.directory());
        const auto copied = folder.fileNames();
        SaveHeldWithItsTemporaryWritten save (folder.directory(), ours);
        ASSERT_TRUE (save.temporaryWritten());
        EXPECT_TRUE (hasTemporaryOf (folder.directory(), ours)) << "the save is under way in the copy";
        EXPECT_EQ (opening.goOn(), std::optional<char> (0)) << "the opening ended";
        const auto saved = save.letGo();

        EXPECT_EQ (saved.code, Code::committed) << saved.message;
        auto expected = copied;
        expected.push_back (folder.canonical (ours).getFileName());
        std::sort (expected.begin(), expected.end());
        EXPECT_EQ (folder.fileNames(), expected) << "the opening changed nothing in the copy";
    }
}

juce::File canonicalIn (const juce::File& directory, const juce::Uuid& uuid)
{
    return directory.getChildFile (uuid.toString() + ProfileRepository::fileSuffix);
}

/** What the saving processes and the one that removes the folder share. */
struct SharedTally
{
    std::atomic<int> removals { 0 }; // odd while a removal is under way
    std::atomic<bool> stop { false };
    std::atomic<int> committed { 0 };
    std::atomic<int> refused { 0 };
    std::atomic<int> nameTwice { 0 };
    std::atomic<int> reportedButAbsent { 0 };
};

/** One saving process: "Same" again and again, each committed save checked against the folder
    under its lock when no removal overlapped it, then deleted. */
[[noreturn]] void saveTheSameNameUntilStopped (const juce::File& directory, SharedTally& tally, int seed)
{
    std::mt19937 random (static_cast<unsigned> (seed));
    ProfileFileCache files;
    ProfileRepository repository (directory, {}, files);
    while (! tally.stop.load())
    {
        const juce::Uuid uuid;
        const auto before = tally.removals.load();
        const auto saved = repository.writeProfile (uuid, named (uuid, "Same"), ProfileNameRule::unique);
        if (! saved.committed)
        {
            tally.refused.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::microseconds (random() % 2000));
            continue;
        }
        tally.committed.fetch_add (1);
        {
            const FolderLock lock (directory.getFullPathName().toStdString());
            const bool present = canonicalIn (directory, uuid).existsAsFile();
            int same = 0;
            ProfileFileCache fresh;
            for (const auto& entry : ProfileRepository::listFolder (directory, fresh).entries)
                same += entry.name == "Same" ? 1 : 0;
            // No removal began between the save's start and these looks: the folder is the one
            // the save reported it committed into.
            if (before % 2 == 0 && tally.removals.load() == before && lock.isHeld())
            {
                if (! present)
                    tally.reportedButAbsent.fetch_add (1);
                if (same > 1)
                    tally.nameTwice.fetch_add (1);
            }
        }
        for (int attempt = 0; attempt < 20 && canonicalIn (directory, uuid).existsAsFile(); ++attempt)
            repository.deleteProfile (uuid);
    }
    ::_exit (0);
}

// Three processes save one name into the folder while it is removed, or moved away and copied
// back, 200 times at random moments: a name is never twice in the folder, and a save reported
// committed is in the folder.
TEST (ProfileFolderReplaced, TwoHundredRemovalsBesideThreeSavingProcessesLeaveNoNameTwiceAndNoFalseSave)
{
    ProfileFolder folder (ScratchMedium::memory);
    ASSERT_TRUE (folder.repository().initialiseAndRecover().failures.empty());
    auto* tally = static_cast<SharedTally*> (
        ::mmap (nullptr, sizeof (SharedTally), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE (tally, MAP_FAILED);
    new (tally) SharedTally();

    std::vector<pid_t> savers;
    for (int n = 0; n < 3; ++n)
    {
        const auto child = ::fork();
        ASSERT_GE (child, 0);
        if (child == 0)
            saveTheSameNameUntilStopped (folder.directory(), *tally, n + 1);
        savers.push_back (child);
    }

    std::mt19937 random (4242);
    const auto away = folder.directory().getSiblingFile ("Profiles moved away");
    for (int removal = 0; removal < 200; ++removal)
    {
        std::this_thread::sleep_for (std::chrono::microseconds (1000 + random() % 15000));
        tally->removals.fetch_add (1);
        if (removal % 2 == 0)
            folder.directory().deleteRecursively();
        else
        {
            away.deleteRecursively();
            folder.directory().moveFileTo (away);
            // Copied as a sync tool copies, file by file while the savers still change the folder
            // moved away (through the folders they hold): one that goes meanwhile is not copied.
            // (JUCE's copy would read a file it could not open, which its debug builds assert.)
            std::error_code notCopied;
            std::filesystem::copy (away.getFullPathName().toStdString(),
                folder.directory().getFullPathName().toStdString(), std::filesystem::copy_options::recursive,
                notCopied);
        }
        tally->removals.fetch_add (1);
    }
    tally->stop.store (true);
    for (const auto saver : savers)
    {
        int status = 0;
        EXPECT_EQ (::waitpid (saver, &status, 0), saver);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
    }

    std::printf (
        "%d saves committed, %d refused beside 200 removals\n", tally->committed.load(), tally->refused.load());
    EXPECT_EQ (tally->nameTwice.load(), 0);
    EXPECT_EQ (tally->reportedButAbsent.load(), 0);
    EXPECT_GT (tally->committed.load(), 20) << "the saves went on between the removals";
    EXPECT_LE (presetsIn (folder.directory()).size(), 1u);
    ::munmap (tally, sizeof (SharedTally));
}

} // namespace
} // namespace audio_quorvelin

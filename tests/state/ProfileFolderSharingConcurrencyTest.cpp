// Plug-in instances using one presets folder at once: two of one process, each opening it on a
// thread of its own while the other may be reading or writing it, and two processes (a
// Standalone beside a DAW) opening it and saving into it together.
#include "ProfileRepositoryTestSupport.h"
#include "support/GatedFileReads.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace audio_quorvelin
{
namespace
{
using namespace test;
using namespace std::chrono_literals;

const juce::Uuid firstUuid ("11112222333344445555666677778888");
const juce::Uuid secondUuid ("aaaabbbbccccddddeeeeffff00001111");

void writePresets (const ProfileFolder& folder)
{
    auto writer = folder.repository();
    ASSERT_EQ (
        writer.writeProfile (firstUuid, presetVersion (1, firstUuid)).code, ProfileRepositoryWriteCode::committed);
    ASSERT_EQ (
        writer.writeProfile (secondUuid, presetVersion (2, secondUuid)).code, ProfileRepositoryWriteCode::committed);
}

struct SecondInstance
{
    const char* name;
    // What the second instance does while the first opens the folder: the preset it then holds.
    std::function<std::optional<RoutingPreset> (ProfileRepository&)> act;
};

TEST (ProfileFolderSharing, AFileIsReadOnceWhileAnotherInstanceOpensTheFolderAndItsPresetIsShared)
{
    const std::vector<SecondInstance> cases {
        { "opens the folder too",
            [] (ProfileRepository& repository) -> std::optional<RoutingPreset> {
                if (repository.initialiseAndRecover().entries.size() != 2u)
                    return std::nullopt;
                if (const auto listed = repository.listedProfile (firstUuid))
                    return *listed;
                return std::nullopt;
            } },
        { "reads the preset the opening is reading",
            [] (ProfileRepository& repository) {
                juce::String error;
                return repository.readProfile (firstUuid, error);
            } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProfileFolder folder;
        writePresets (folder);
        GatedFileReads gate;
        ProfileFileCache files (gate, longAfterTheFilesWereWritten);
        auto first = folder.repository (files);
        auto second = folder.repository (files);

        ProfileRepositoryRecoveryReport report;
        std::thread opening ([&] { report = first.initialiseAndRecover(); });
        // The opening reads the files in the order of their names: it is held reading the first.
        ASSERT_TRUE (gate.awaitWaitingReaders (1));
        std::optional<RoutingPreset> held;
        std::thread another ([&] { held = c.act (second); });
        std::this_thread::sleep_for (50ms); // time for the other to ask for the same file
        gate.open();
        opening.join();
        another.join();

        ASSERT_EQ (report.entries.size(), 2u);
        EXPECT_EQ (gate.readsOf (folder.canonical (firstUuid).getFileName().toStdString()), 1);
        EXPECT_EQ (gate.readsOf (folder.canonical (secondUuid).getFileName().toStdString()), 1);
        ASSERT_TRUE (held.has_value());
        const auto listed = first.listedProfile (firstUuid);
        ASSERT_NE (listed, nullptr);
        EXPECT_TRUE (held->hosted.processorState.sharesBytesWith (listed->hosted.processorState))
            << "one decoded preset for both";
    }
}

TEST (ProfileFolderSharing, AnOpeningLeavesTheTemporaryOfAWriteUnderWayAlone)
{
    ProfileFolder folder;
    writePresets (folder);
    GatedFileReads gate;
    ProfileFileCache writerFiles (gate, longAfterTheFilesWereWritten);
    ProfileFileCache openerFiles;
    auto writer = folder.repository (writerFiles);
    auto opener = folder.repository (openerFiles);

    // The write is held where it reads its temporary back: written, not yet renamed into place.
    const juce::Uuid thirdUuid ("0000111122223333444455556666777f");
    ProfileRepositoryWriteResult written { ProfileRepositoryWriteCode::notWritable, "not written", false };
    std::thread writing ([&] { written = writer.writeProfile (thirdUuid, presetVersion (3, thirdUuid)); });
    ASSERT_TRUE (gate.awaitWaitingReaders (1));
    ProfileRepositoryRecoveryReport report;
    std::thread opening ([&] { report = opener.initialiseAndRecover(); });
    std::this_thread::sleep_for (50ms); // time for the opening to reach the folder
    gate.open();
    writing.join();
    opening.join();

    EXPECT_EQ (written.code, ProfileRepositoryWriteCode::committed) << written.message;
    EXPECT_TRUE (folder.quarantinedNames().empty());
    EXPECT_EQ (report.entries.size(), 3u) << "the opening came after the write";
}

/** The real file system, whose reads of a temporary being written back first tell the other
    process so through `toOther`, then wait for its word on `fromOther`: a write held after its
    temporary is written, before it is renamed into place. Needs no thread of its own. */
class TemporaryReadsHeldByTheOtherProcess final : public FileReplacementOperations
{
public:
    TemporaryReadsHeldByTheOtherProcess (int toOtherToUse, int fromOtherToUse)
        : toOther (toOtherToUse)
        , fromOther (fromOtherToUse)
    {}

    FileReadResult digestWholeFile (
        const std::filesystem::path& file, const FileReadRules& rules, ContentDigest& digest) override
    {
        char word = 1;
        if (file.extension() == ".tmp" && (::write (toOther, &word, 1) != 1 || ::read (fromOther, &word, 1) != 1))
            ::_exit (101);
        return FileReplacementOperations::digestWholeFile (file, rules, digest);
    }

private:
    const int toOther;
    const int fromOther;
};

/** A save of `uuid` into the folder in a process of its own, held where it reads its
    temporary back (written, not yet renamed into place) until this process lets it go on, or
    kills it. */
class HeldSaveInAnotherProcess
{
public:
    HeldSaveInAnotherProcess (const juce::File& directory, const juce::Uuid& uuid)
    {
        if (::pipe (toParent) != 0 || ::pipe (toChild) != 0 || (child = ::fork()) < 0)
            return;
        if (child == 0)
        {
            TemporaryReadsHeldByTheOtherProcess held (toParent[1], toChild[0]);
            ProfileFileCache files (held);
            ProfileRepository repository (directory, {}, files);
            ::_exit (static_cast<int> (repository.writeProfile (uuid, presetVersion (1, uuid)).code));
        }
        ::close (toParent[1]);
        ::close (toChild[0]);
        char word = 0;
        held = ::read (toParent[0], &word, 1) == 1;
    }

    ~HeldSaveInAnotherProcess()
    {
        if (child > 0)
        {
            ::kill (child, SIGKILL);
            endOfTheSave();
        }
        ::close (toParent[0]);
        ::close (toChild[1]);
    }

    HeldSaveInAnotherProcess (const HeldSaveInAnotherProcess&) = delete;
    HeldSaveInAnotherProcess& operator= (const HeldSaveInAnotherProcess&) = delete;

    bool isHeldMidWrite() const { return held; }

    void goOn() const
    {
        const char go = 1;
        [[maybe_unused]] const auto told = ::write (toChild[1], &go, 1);
    }

    void kill() const { ::kill (child, SIGKILL); }

    /** Waits for the process to end: how the save ended, or nothing when it was killed. */
    std::optional<ProfileRepositoryWriteCode> endOfTheSave()
    {
        int status = 0;
        const auto ended = ::waitpid (child, &status, 0) == child;
        child = -1;
        if (! ended || ! WIFEXITED (status))
            return std::nullopt;
        return static_cast<ProfileRepositoryWriteCode> (WEXITSTATUS (status));
    }

private:
    int toParent[2] = { -1, -1 };
    int toChild[2] = { -1, -1 };
    pid_t child = -1;
    bool held = false;
};

// A Standalone and a DAW over one presets folder: one opens the folder while the other is in
// the middle of a save, and then saves too. The opening quarantines the temporaries it finds; one
// that the other process is still writing must not be among them, or that save fails.
TEST (ProfileFolderSharing, TwoProcessesSavingIntoOneFolderWhileOneOpensItBothSucceed)
{
    ProfileFolder folder;
    ASSERT_TRUE (folder.repository().initialiseAndRecover().failures.empty());
    const juce::Uuid theirs ("0000111122223333444455556666777f");
    const juce::Uuid ours ("8888999900001111222233334444555f");
    HeldSaveInAnotherProcess other (folder.directory(), theirs);
    ASSERT_TRUE (other.isHeldMidWrite());

    // Let go of a little later: whatever this process starts meanwhile finds the write under way.
    std::thread goOn ([&] {
        std::this_thread::sleep_for (50ms);
        other.goOn();
    });
    auto repository = folder.repository();
    const auto report = repository.initialiseAndRecover();
    const auto saved = repository.writeProfile (ours, presetVersion (2, ours));
    goOn.join();

    EXPECT_TRUE (report.quarantined.empty()) << "the other process's temporary was taken for a stray one";
    EXPECT_EQ (saved.code, ProfileRepositoryWriteCode::committed) << saved.message;
    EXPECT_EQ (other.endOfTheSave(), ProfileRepositoryWriteCode::committed) << "the other process's save";
    const auto entries = folder.repository().initialiseAndRecover().entries;
    ASSERT_EQ (entries.size(), 2u);
    EXPECT_EQ (entries[0].profileUuid, theirs);
    EXPECT_EQ (entries[1].profileUuid, ours);
    EXPECT_TRUE (folder.quarantinedNames().empty());
}

// A Standalone and a DAW save a preset under one name at once: the other process holds the
// folder's lock mid-write when this one begins. This one's name check waits for it and finds the
// name in the folder, though its own listing never had it.
TEST (ProfileFolderSharing, OfTwoProcessesSavingOneNameAtOnceOneIsRefused)
{
    ProfileFolder folder;
    auto repository = folder.repository();
    ASSERT_TRUE (repository.initialiseAndRecover().failures.empty());
    const juce::Uuid theirs ("0000111122223333444455556666777f");
    const juce::Uuid ours ("8888999900001111222233334444555f");
    HeldSaveInAnotherProcess other (folder.directory(), theirs); // "Version 1"
    ASSERT_TRUE (other.isHeldMidWrite());

    std::thread goOn ([&] {
        std::this_thread::sleep_for (50ms);
        other.goOn();
    });
    auto preset = presetVersion (2, ours);
    preset.name = "VERSION 1";
    const auto saved = repository.writeProfile (ours, preset, ProfileNameRule::unique);
    goOn.join();

    EXPECT_EQ (other.endOfTheSave(), ProfileRepositoryWriteCode::committed) << "the other process's save";
    EXPECT_EQ (saved.code, ProfileRepositoryWriteCode::nameTaken) << saved.message;
    EXPECT_FALSE (saved.committed);
    const auto entries = folder.repository().initialiseAndRecover().entries;
    ASSERT_EQ (entries.size(), 1u);
    EXPECT_EQ (entries[0].profileUuid, theirs);
    EXPECT_TRUE (folder.quarantinedNames().empty()) << "the refused save left no temporary";
}

// The lock that kept its temporary safe ends with a writer that was killed mid-write: the next
// opening takes the temporary for the stray one it now is.
TEST (ProfileFolderSharing, TheTemporaryOfAProcessKilledMidWriteIsQuarantinedAtTheNextOpening)
{
    ProfileFolder folder;
    ASSERT_TRUE (folder.repository().initialiseAndRecover().failures.empty());
    HeldSaveInAnotherProcess other (folder.directory(), juce::Uuid ("0000111122223333444455556666777f"));
    ASSERT_TRUE (other.isHeldMidWrite());
    other.kill();
    EXPECT_EQ (other.endOfTheSave(), std::nullopt);

    const auto report = folder.repository().initialiseAndRecover();
    EXPECT_EQ (report.quarantined.size(), 1u);
    EXPECT_TRUE (report.entries.empty());
    EXPECT_EQ (folder.fileNames(), std::vector<juce::String>());
}

// Another instance (a file cache of its own) changed a preset, and a thread of this process is
// decoding the changed file (held mid-read), as a listing anew does. A change this process made
// from its earlier read checks the file under the folder's lock by its digest alone: it does not
// wait for that decoding, and is refused, the other instance's change standing.
TEST (ProfileFolderSharing, AChangeUnderTheLockNeverWaitsForAnotherThreadDecodingTheFile)
{
    const std::vector<std::pair<const char*, std::function<bool (ProfileRepository&, const ContentDigest&)>>> changes {
        { "overwrite",
            [] (ProfileRepository& repository, const ContentDigest& read) {
                return repository.writeProfile (firstUuid, presetVersion (3, firstUuid), ProfileNameRule::any, read)
                           .code == ProfileRepositoryWriteCode::changedSinceRead;
            } },
        { "delete",
            [] (ProfileRepository& repository, const ContentDigest& read) {
                return repository.deleteProfile (firstUuid, read).getErrorMessage() ==
                    ProfileRepository::changedSinceReadMessage;
            } },
    };
    for (const auto& [name, change] : changes)
    {
        SCOPED_TRACE (name);
        ProfileFolder folder;
        writePresets (folder);
        GatedFileReads held (std::chrono::seconds (10), GatedFileReads::Held::decodedReadsOnly);
        held.open();
        ProfileFileCache files (held);
        auto repository = folder.repository (files);
        repository.initialiseAndRecover();
        juce::String error;
        const auto read = repository.readProfileToChange (firstUuid, error);
        ASSERT_TRUE (read.has_value()) << error;

        ProfileFileCache theirs;
        ASSERT_EQ (folder.repository (theirs).writeProfile (firstUuid, presetVersion (2, firstUuid)).code,
            ProfileRepositoryWriteCode::committed);
        held.close();
        const auto endedBefore = held.endedReads();
        std::thread decoding ([&] { files.read (folder.canonical (firstUuid)); });
        ASSERT_TRUE (held.awaitWaitingReaders (1));

        EXPECT_TRUE (change (repository, read->content));
        EXPECT_EQ (held.endedReads(), endedBefore) << "the change ended while the file was still being decoded";
        held.open();
        decoding.join();
        EXPECT_TRUE (presetInFile (folder.canonical (firstUuid)) == presetVersion (2, firstUuid));
    }
}

} // namespace
} // namespace audio_quorvelin

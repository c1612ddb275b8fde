#include "files/AtomicFileReplacement.h"
#include "files/GuardedPlacement.h"
#include "files/ScriptedFileOperations.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
/** Set while a test plays a file system that cannot exchange two entries (as some network file
    systems cannot): renameat2 in this test program refuses RENAME_EXCHANGE as such a file
    system does, and passes every other call straight on to the kernel. */
bool exchangeUnsupported = false;
} // namespace

extern "C" int renameat2 (int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    if (exchangeUnsupported && (flags & RENAME_EXCHANGE) != 0)
    {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int> (::syscall (SYS_renameat2, fromFolder, from, toFolder, to, flags));
}

namespace audio_quorvelin
{
namespace
{
using test::readWholeFile;
using test::ScratchFolder;
using test::ScriptedFileOperations;
using test::writeWholeFile;

TEST (AtomicFileReplacement, ReplacesTheTargetAndLeavesNoTemporary)
{
    ScratchFolder folder;
    const auto target = folder / "data.txt";
    writeWholeFile (target, "old contents");

    const auto result = replaceFileAtomically (target, "new contents");

    EXPECT_TRUE (result.replaced());
    EXPECT_EQ (result.failedStep, FileReplacementStep::none);
    EXPECT_EQ (readWholeFile (target), "new contents");
    EXPECT_EQ (folder.fileNames(), std::vector<std::string> { "data.txt" });
}

TEST (AtomicFileReplacement, CreatesMissingFoldersOnlyWhenAsked)
{
    ScratchFolder folder;
    const auto target = folder.path() / "a" / "b" / "data.txt";

    const auto refused = replaceFileAtomically (target, "x");
    EXPECT_FALSE (refused.replaced());
    EXPECT_EQ (refused.failedStep, FileReplacementStep::createTemporary);
    EXPECT_FALSE (std::filesystem::exists (folder.path() / "a"));

    const auto created = replaceFileAtomically (target, "x", { .createMissingFolders = true });
    EXPECT_TRUE (created.replaced());
    EXPECT_EQ (readWholeFile (target), "x");
}

TEST (AtomicFileReplacement, EveryReplacementUsesItsOwnTemporaryBesideTheTarget)
{
    ScratchFolder folder;
    const auto target = folder / "data.txt";
    ScriptedFileOperations operations;

    replaceFileAtomically (target, "one", {}, operations);
    replaceFileAtomically (target, "two", {}, operations);

    ASSERT_EQ (operations.createdFiles.size(), 2u);
    EXPECT_NE (operations.createdFiles[0], operations.createdFiles[1]);
    for (const auto& temporary : operations.createdFiles)
    {
        EXPECT_EQ (temporary.parent_path(), folder.path());
        EXPECT_EQ (temporary.filename().string().rfind ("data.txt.tmp-", 0), 0u) << temporary;
        EXPECT_LE (temporary.filename().string().size(), longestTemporaryNameLength (target)) << temporary;
    }
    // The prefix, the process id, then the salt (64 bits in hex) and the counter (64 bits in
    // decimal) at their widest.
    EXPECT_EQ (longestTemporaryNameLength (target),
        std::string ("data.txt.tmp-").size() + std::to_string (::getpid()).size() + 1 + 16 + 1 + 20);
}

// Whatever step fails, the target holds the old contents or (once the rename is done) the new
// ones, and no temporary is left behind.
TEST (AtomicFileReplacement, AFailureAtAnyStepLeavesTheOldOrTheNewFileWhole)
{
    struct Case
    {
        FileReplacementStep failing;
        bool replaced;
    };
    const Case cases[] = {
        { FileReplacementStep::createFolder, false },
        { FileReplacementStep::createTemporary, false },
        { FileReplacementStep::write, false },
        { FileReplacementStep::flush, false },
        { FileReplacementStep::close, false },
        { FileReplacementStep::rename, false },
        { FileReplacementStep::flushFolder, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (static_cast<int> (c.failing));
        ScratchFolder folder;
        const auto target = folder / "data.txt";
        writeWholeFile (target, "old contents");
        ScriptedFileOperations operations;
        operations.failingStep = c.failing;

        const auto result = replaceFileAtomically (
            target, "new contents, longer than the old", { .createMissingFolders = true }, operations);

        EXPECT_EQ (result.failedStep, c.failing);
        EXPECT_NE (result.errorNumber, 0);
        EXPECT_EQ (result.replaced(), c.replaced);
        EXPECT_EQ (readWholeFile (target), c.replaced ? "new contents, longer than the old" : "old contents");
        EXPECT_EQ (folder.fileNames(), std::vector<std::string> { "data.txt" });
        for (const auto& removed : operations.removedFiles)
            EXPECT_NE (removed, target) << "the target must never be deleted";
    }
}

// A process that dies between two steps leaves the disk as it was before the next step: the
// target must be whole, old or new, at every one of those moments.
TEST (AtomicFileReplacement, BetweenAnyTwoStepsTheTargetIsWhole)
{
    ScratchFolder folder;
    const auto target = folder / "data.txt";
    writeWholeFile (target, "old contents");
    ScriptedFileOperations operations;
    int checkedSteps = 0;
    operations.beforeEachStep = [&] (FileReplacementStep) {
        const auto now = readWholeFile (target);
        EXPECT_TRUE (now == "old contents" || now == "new contents") << now;
        ++checkedSteps;
    };

    EXPECT_TRUE (
        replaceFileAtomically (target, "new contents", { .createMissingFolders = true }, operations).replaced());
    EXPECT_EQ (checkedSteps, 7);
    EXPECT_EQ (readWholeFile (target), "new contents");
}

TEST (AtomicFileReplacement, AMissingTargetIsCreated)
{
    ScratchFolder folder;
    const auto target = folder / "fresh.txt";
    EXPECT_TRUE (replaceFileAtomically (target, "").replaced());
    EXPECT_TRUE (std::filesystem::exists (target));
    EXPECT_EQ (readWholeFile (target), "");
}

TEST (AtomicFileReplacement, RemovesOnlyItsOwnTemporariesOfTheTargetOnceStale)
{
    ScratchFolder folder;
    const auto target = folder / "ui-preferences.txt";
    writeWholeFile (target, "old");

    const auto longAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours (1);
    const struct
    {
        const char* name;
        bool stale;
        bool removed;
    } leftovers[] = {
        { "ui-preferences.txt.tmp-4242-9f3ab-0", true, true }, // a killed writer's
        { "ui-preferences.txt.tmp-77-0-12", true, true },
        { "ui-preferences.txt.tmp-4243-9f3ab-1", false, false }, // a writer still at work
        { "ui-preferences.txt.tmp-notours", true, false },
        { "ui-preferences.txt.tmp-1-A-0", true, false }, // upper-case base 16 is not ours
        { "ui-preferences.txt.tmp-1-a-0.bak", true, false },
        { "other.txt.tmp-1-a-0", true, false }, // another target's
        { "ui-preferences.txt.tmp-", true, false },
    };
    for (const auto& leftover : leftovers)
    {
        writeWholeFile (folder / leftover.name, "x");
        if (leftover.stale)
            std::filesystem::last_write_time (folder / leftover.name, longAgo);
    }

    EXPECT_TRUE (replaceFileAtomically (target, "new").replaced());

    EXPECT_EQ (readWholeFile (target), "new");
    for (const auto& leftover : leftovers)
        EXPECT_EQ (std::filesystem::exists (folder / leftover.name), ! leftover.removed) << leftover.name;
}

TEST (AtomicFileReplacement, ReadingTellsAMissingFileFromAnUnreadableOne)
{
    ScratchFolder folder;
    auto& operations = FileReplacementOperations::standard();
    std::string contents = "stale";
    const FileReadRules rules { 1024, SymbolicLinks::follow };

    EXPECT_EQ (operations.readWholeFile (folder / "absent.txt", rules, contents).outcome(), FileReadOutcome::missing);
    EXPECT_EQ (contents, "");

    writeWholeFile (folder / "present.txt", std::string ("a\0b", 3));
    EXPECT_EQ (operations.readWholeFile (folder / "present.txt", rules, contents).outcome(), FileReadOutcome::read);
    EXPECT_EQ (contents, std::string ("a\0b", 3));

    // A folder where the file should be is there, but not readable as a file.
    std::filesystem::create_directory (folder / "folder.txt");
    EXPECT_EQ (
        operations.readWholeFile (folder / "folder.txt", rules, contents).outcome(), FileReadOutcome::unreadable);

    // Without permission; root reads whatever the mode says, so this part needs another user.
    if (::geteuid() != 0)
    {
        std::filesystem::permissions (folder / "present.txt", std::filesystem::perms::none);
        EXPECT_EQ (
            operations.readWholeFile (folder / "present.txt", rules, contents).outcome(), FileReadOutcome::unreadable);
        std::filesystem::permissions (folder / "present.txt", std::filesystem::perms::owner_all);
    }
}

/** Each update of the shared file adds its own line to what the file holds, or takes it out. */
FileReviser adding (const std::string& line)
{
    return [line] (const std::optional<std::string>& current) {
        return FileRevision { FileRevision::Kind::write, current.value_or ("") + line + "\n" };
    };
}

/** Another writer's change, made with the same discipline: its line added to the file. */
void anotherAdds (const std::filesystem::path& target, const std::string& line)
{
    ASSERT_TRUE (updateFileAtomically (target, { 1024, SymbolicLinks::refuse }, adding (line)).done());
}

// A read-modify-write of a file another writer changes at the same time (one that went on
// without the lock the first holds while it stalls): whenever the other's change comes, after
// the first read the file or while it stands inside its rename, the first never puts back what
// the other's change replaced; it is made again from the file as the other left it.
TEST (AtomicFileUpdate, AChangeIsMadeFromTheFileAsItIsWhenItIsPutInPlace)
{
    enum class When
    {
        afterTheRead, // between the read and the check before the move
        insideTheRename // between the check and the move
    };
    const struct
    {
        const char* name;
        bool existedBefore;
        When when;
        bool exchange; // whether the file system can exchange two entries
    } cases[] = {
        { "another writes after the read", true, When::afterTheRead, true },
        { "another writes inside the rename", true, When::insideTheRename, true },
        { "another makes the file inside the rename", false, When::insideTheRename, true },
        { "another writes after the read, on a file system without exchange", true, When::afterTheRead, false },
        { "another makes the file inside the rename, on a file system without exchange", false, When::insideTheRename,
            false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScratchFolder folder;
        const auto target = folder / "shared.txt";
        if (c.existedBefore)
            writeWholeFile (target, "before\n");
        exchangeUnsupported = ! c.exchange;

        bool otherWrote = false;
        const auto other = [&] {
            if (! std::exchange (otherWrote, true))
                anotherAdds (target, "theirs");
        };
        setBeforePlacementMoveForTesting ([&] {
            if (c.when == When::insideTheRename)
                other();
        });
        const auto updated = updateFileAtomically (
            target, { 1024, SymbolicLinks::refuse }, [&] (const std::optional<std::string>& current) {
                if (c.when == When::afterTheRead)
                    other();
                return adding ("ours") (current);
            });
        setBeforePlacementMoveForTesting ({});
        exchangeUnsupported = false;

        EXPECT_EQ (updated.outcome, FileUpdateOutcome::changed);
        EXPECT_EQ (updated.attempts, 2) << "read again once the other's change was found";
        EXPECT_EQ (readWholeFile (target), (c.existedBefore ? "before\ntheirs\nours\n" : "theirs\nours\n"));
        EXPECT_EQ (folder.fileNames(), std::vector<std::string> { "shared.txt" }) << "no temporary left";
    }
}

// A removal decided from the file as it was is not made once another changed it: the file is
// read again, and what the other left decides.
TEST (AtomicFileUpdate, ARemovalIsNotMadeOfAFileAnotherChangedInsideTheRename)
{
    ScratchFolder folder;
    const auto target = folder / "shared.txt";
    writeWholeFile (target, "ours\n");
    setBeforePlacementMoveForTesting ([&, once = std::make_shared<bool> (true)] {
        if (std::exchange (*once, false))
            anotherAdds (target, "theirs");
    });
    const auto updated =
        updateFileAtomically (target, { 1024, SymbolicLinks::refuse }, [] (const std::optional<std::string>& current) {
            const auto rest = current.value_or ("").substr (current.value_or ("").find ('\n') + 1);
            return rest.empty() ? FileRevision { FileRevision::Kind::remove, {} }
                                : FileRevision { FileRevision::Kind::write, rest };
        });
    setBeforePlacementMoveForTesting ({});

    EXPECT_EQ (updated.outcome, FileUpdateOutcome::changed);
    EXPECT_EQ (readWholeFile (target), "theirs\n");
    EXPECT_EQ (folder.fileNames(), std::vector<std::string> { "shared.txt" });
}

TEST (AtomicFileUpdate, AFileThatCannotBeReadIsNeverWrittenOver)
{
    ScratchFolder folder;
    const auto target = folder / "shared.txt";
    ASSERT_EQ (::mkfifo (target.c_str(), 0644), 0);
    bool asked = false;
    const auto updated =
        updateFileAtomically (target, { 1024, SymbolicLinks::refuse }, [&] (const std::optional<std::string>&) {
            asked = true;
            return FileRevision { FileRevision::Kind::write, "ours" };
        });
    EXPECT_EQ (updated.outcome, FileUpdateOutcome::unreadable);
    EXPECT_FALSE (asked);
    EXPECT_TRUE (std::filesystem::is_fifo (target));
}

} // namespace
} // namespace audio_quorvelin

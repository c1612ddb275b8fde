/*
 * Tests replaceFileAtomically, which writes the new contents to a temporary beside the target and
 * renames it over the target. On failure it reports the failing step in failedStep, with a nonzero
 * errorNumber. ScratchFolder gives each test a real folder. ScriptedFileOperations records the
 * files it creates and removes, can fail a chosen step, and can run a callback before each step.
 * Together they require that the target is never partly written: a failure before the rename keeps
 * the old contents, a failure after it keeps the new ones, and no temporary is left behind.
 */
#include "state/files/AtomicFileReplacement.h"
#include "ScriptedFileOperations.h"

#include <gtest/gtest.h>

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

    // Without createMissingFolders, the missing folders make creating the temporary the failing
    // step, and no folder is made.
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

    // Both calls share one operations object so that it records both temporaries. Each temporary
    // must sit in the target's folder, start with "data.txt.tmp-", and differ from the other.
    replaceFileAtomically (target, "one", {}, operations);
    replaceFileAtomically (target, "two", {}, operations);

    ASSERT_EQ (operations.createdFiles.size(), 2u);
    EXPECT_NE (operations.createdFiles[0], operations.createdFiles[1]);
    for (const auto& temporary : operations.createdFiles)
    {
        EXPECT_EQ (temporary.parent_path(), folder.path());
        EXPECT_EQ (temporary.filename().string().rfind ("data.txt.tmp-", 0), 0u) << temporary;
    }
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
    // Only flushFolder, the step after the rename, counts as replaced. createFolder can fail here
    // because the call asks for missing folders to be created.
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

        // The new contents are longer than the old, so any partial write to the target would show
        // as a mismatch.
        const auto result = replaceFileAtomically (
            target, "new contents, longer than the old", { .createMissingFolders = true }, operations);

        EXPECT_EQ (result.failedStep, c.failing);
        EXPECT_NE (result.errorNumber, 0);
        EXPECT_EQ (result.replaced(), c.replaced);
        EXPECT_EQ (readWholeFile (target), c.replaced ? "new contents, longer than the old" : "old contents");
        EXPECT_EQ (folder.fileNames(), std::vector<std::string> { "data.txt" });
        // Cleanup may remove temporaries, but it must not touch the target.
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
    // The callback runs before each of the seven steps, createFolder through flushFolder, and
    // checks that the target is never partly written at that moment.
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
    // A missing target with empty contents is not a failure: the file is created and left empty.
    EXPECT_TRUE (replaceFileAtomically (target, "").replaced());
    EXPECT_TRUE (std::filesystem::exists (target));
    EXPECT_EQ (readWholeFile (target), "");
}

} // namespace
} // namespace audio_quorvelin

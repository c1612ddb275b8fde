#include "ProfileRepositoryTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

namespace audio_quorvelin
{
namespace
{
using namespace test;
using Code = ProfileRepositoryWriteCode;

const juce::Uuid onePresetUuid ("11112222333344445555666677778888");
const juce::Uuid anotherPresetUuid ("aaaabbbbccccddddeeeeffff00001111");

std::int64_t changeTimeOf (const juce::File& file)
{
    return identityOfRegularFile (file.getFullPathName().toStdString()).value_or (FileIdentity {}).changedNanoseconds;
}

/** Returns once a file changed now gets a later change time than `file` has: what the test does
    next lands in a later tick of the file system's clock, as any change after a settled read
    does. */
void waitForTheFileSystemClockToPass (const juce::File& file)
{
    const auto probe = file.getParentDirectory().getParentDirectory().getChildFile ("clock-probe");
    for (int attempt = 0; attempt < 2000 && changeTimeOf (probe) <= changeTimeOf (file); ++attempt)
    {
        probe.replaceWithText (juce::String (attempt));
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    probe.deleteFile();
}

TEST (ProfileFileReads, OpeningTheFolderReadsEachFileOnceAndAnotherInstanceReadsNone)
{
    ProfileFolder folder;
    {
        auto writer = folder.repository();
        ASSERT_EQ (writer.writeProfile (onePresetUuid, presetVersion (1)).code, Code::committed);
        ASSERT_EQ (writer.writeProfile (onePresetUuid, presetVersion (2)).code, Code::committed); // leaves a backup
        ASSERT_EQ (writer.writeProfile (anotherPresetUuid, presetVersion (3, anotherPresetUuid)).code, Code::committed);
    }

    CountingFileReads reads;
    ProfileFileCache files (reads, longAfterTheFilesWereWritten);
    auto first = folder.repository (files);
    ASSERT_EQ (first.initialiseAndRecover().entries.size(), 2u);
    EXPECT_EQ (reads.reads,
        (std::map<std::string, int> { { folder.canonical (onePresetUuid).getFileName().toStdString(), 1 },
            { folder.backup (onePresetUuid).getFileName().toStdString(), 1 },
            { folder.canonical (anotherPresetUuid).getFileName().toStdString(), 1 } }));

    // The list is filled from what the opening read; the stored preset, as overwrite, rename
    // and delete read it, is the same one and costs no read either.
    for (const auto& entry : first.enumerateProfiles())
    {
        const auto listed = first.listedProfile (entry.profileUuid);
        ASSERT_NE (listed, nullptr);
        ASSERT_FALSE (listed->hosted.processorState.isEmpty());
        juce::String error;
        const auto stored = first.readProfile (entry.profileUuid, error);
        ASSERT_TRUE (stored.has_value()) << error;
        EXPECT_TRUE (*stored == *listed);
        EXPECT_TRUE (stored->hosted.processorState.sharesBytesWith (listed->hosted.processorState));
    }
    EXPECT_EQ (reads.total(), 3);

    // Another instance in the process lists the same presets, sharing their hosted state.
    auto another = folder.repository (files);
    ASSERT_EQ (another.initialiseAndRecover().entries.size(), 2u);
    EXPECT_EQ (reads.total(), 3);
    EXPECT_TRUE (
        another.listedProfile (onePresetUuid)
            ->hosted.processorState.sharesBytesWith (first.listedProfile (onePresetUuid)->hosted.processorState));

    // A save reads back its own new file, and no other preset again.
    reads.reads.clear();
    const juce::Uuid thirdUuid ("0000111122223333444455556666777f");
    auto third = presetVersion (4, thirdUuid);
    ASSERT_EQ (first.writeProfile (thirdUuid, third).code, Code::committed);
    ASSERT_EQ (reads.reads.size(), 1u);
    EXPECT_TRUE (reads.reads.begin()->first.rfind (
                     folder.canonical (thirdUuid).getFileName().toStdString() + ".write.", 0) == 0);
    EXPECT_EQ (first.enumerateProfiles().size(), 3u);
    EXPECT_TRUE (first.listedProfile (thirdUuid)->hosted.processorState.sharesBytesWith (third.hosted.processorState));
}

struct Change
{
    const char* name;
    std::function<void (const ProfileFolder&)> make;
    int reads; // of the canonical file, by two reads of the stored preset after the change
    juce::String nameRead; // or the error when the file no longer holds a valid preset
};

TEST (ProfileFileReads, AChangedFileIsReadAgainOnceAndAnUnchangedOneNotAtAll)
{
    const auto sameSizeVersion = storedText (presetVersion (2));
    ASSERT_EQ (sameSizeVersion.size(), storedText (presetVersion (1)).size());

    const std::vector<Change> changes {
        { "unchanged", [] (const ProfileFolder&) {}, 0, "Version 1" },
        { "rewritten in place to the same size, its modification time put back",
            [&] (const ProfileFolder& folder) {
                const auto file = folder.canonical (onePresetUuid).getFullPathName().toStdString();
                const auto modified = std::filesystem::last_write_time (file);
                std::fstream (file, std::ios::in | std::ios::out | std::ios::binary) << sameSizeVersion;
                std::filesystem::last_write_time (file, modified);
            },
            1, "Version 2" },
        { "replaced by a file of the same size and modification time renamed over it",
            [&] (const ProfileFolder& folder) {
                const auto file = folder.canonical (onePresetUuid).getFullPathName().toStdString();
                const auto replacement =
                    folder.directory().getChildFile ("replacement").getFullPathName().toStdString();
                std::ofstream (replacement, std::ios::binary) << sameSizeVersion;
                std::filesystem::last_write_time (replacement, std::filesystem::last_write_time (file));
                ASSERT_EQ (std::rename (replacement.c_str(), file.c_str()), 0);
            },
            1, "Version 2" },
        { "overwritten by another instance",
            [] (const ProfileFolder& folder) {
                ASSERT_EQ (folder.repository().writeProfile (onePresetUuid, presetVersion (2)).code, Code::committed);
            },
            1, "Version 2" },
        { "cut short",
            [] (const ProfileFolder& folder) {
                const auto file = folder.canonical (onePresetUuid);
                std::filesystem::resize_file (file.getFullPathName().toStdString(), file.getSize() / 2);
            },
            1, "The routing preset XML is malformed." },
    };

    for (const auto& change : changes)
    {
        ProfileFolder folder;
        ASSERT_EQ (folder.repository().writeProfile (onePresetUuid, presetVersion (1)).code, Code::committed);
        CountingFileReads reads;
        ProfileFileCache files (reads, longAfterTheFilesWereWritten);
        auto repository = folder.repository (files);
        repository.initialiseAndRecover();
        reads.reads.clear();

        waitForTheFileSystemClockToPass (folder.canonical (onePresetUuid));
        change.make (folder);
        for (int read = 0; read < 2; ++read)
        {
            juce::String error;
            const auto stored = repository.readProfile (onePresetUuid, error);
            EXPECT_EQ (stored.has_value() ? stored->name : error, change.nameRead) << change.name;
        }
        EXPECT_EQ (reads.of (folder.canonical (onePresetUuid)), change.reads) << change.name;
    }
}

TEST (ProfileFileReads, AFileThatChangedMomentsBeforeItWasReadIsReadEachTimeUntilItHasSettledAndDecodedOnce)
{
    ProfileFolder folder;
    ASSERT_EQ (folder.repository().writeProfile (onePresetUuid, presetVersion (1)).code, Code::committed);
    const auto file = folder.canonical (onePresetUuid);

    // A change in the same tick of the file system's clock would leave the file's identity as
    // it is: until the file is older than that, its identity proves nothing.
    CountingFileReads reads;
    auto now = std::chrono::system_clock::now();
    ProfileFileCache files (reads, [&] { return now; });
    {
        const auto first = files.read (file);
        const auto second = files.read (file);
        EXPECT_EQ (reads.of (file), 2);
        EXPECT_EQ (files.decodedFiles(), 1u) << "the same bytes read again are not decoded again";
        ASSERT_NE (first.preset, nullptr);
        EXPECT_EQ (second.preset, first.preset) << "the same preset read again is the one already held";

        now += ProfileFileCache::settleTime + std::chrono::seconds (1);
        EXPECT_EQ (files.read (file).preset, first.preset);
        EXPECT_EQ (files.read (file).preset, first.preset);
        EXPECT_EQ (reads.of (file), 3);
        EXPECT_EQ (files.decodedFiles(), 1u);
    }

    // Held by nobody now: whether the file is a valid preset is still known, but the preset
    // itself is read again when it is asked for.
    EXPECT_EQ (files.read (file, ProfileFileNeed::verdict).profileUuid, std::optional<juce::Uuid> (onePresetUuid));
    EXPECT_EQ (reads.of (file), 3);
    EXPECT_NE (files.read (file).preset, nullptr);
    EXPECT_EQ (reads.of (file), 4);
    EXPECT_EQ (files.decodedFiles(), 2u);
}

// Another instance (another process: a file cache of its own) has just saved a preset: its file
// has not settled, so every look reads it again, but it is decoded once, when the folder is
// opened. A save by a new name beside it, which checks the name against the folder under its
// lock, reads the other preset's header there and decodes nothing, not even its own file, whose
// digest is checked where it was once read back and decoded.
TEST (ProfileFileReads, ASaveBesideAPresetAnotherInstanceHasJustSavedDecodesNothing)
{
    ProfileFolder folder;
    ProfileFileCache theirs;
    ASSERT_EQ (folder.repository (theirs).writeProfile (onePresetUuid, presetVersion (1)).code, Code::committed);

    CountingFileReads reads;
    ProfileFileCache ours (reads);
    auto repository = folder.repository (ours);
    ASSERT_EQ (repository.initialiseAndRecover().entries.size(), 1u);
    ASSERT_EQ (ours.decodedFiles(), 1u);

    ASSERT_EQ (
        repository.writeProfile (anotherPresetUuid, presetVersion (2, anotherPresetUuid), ProfileNameRule::unique).code,
        Code::committed);
    EXPECT_EQ (ours.decodedFiles(), 1u) << "the other instance's preset, once, at the opening";
    EXPECT_GE (reads.of (folder.canonical (onePresetUuid)), 2) << "read again under the lock, not yet settled";
    EXPECT_EQ (repository.enumerateProfiles().size(), 2u);
}

} // namespace
} // namespace audio_quorvelin

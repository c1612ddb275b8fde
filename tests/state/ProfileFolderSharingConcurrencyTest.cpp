// Two plug-in instances of one process using one presets folder at once: each opens it on a
// thread of its own, while the other may be reading or writing it.
#include "ProfileRepositoryTestSupport.h"
#include "support/GatedFileReads.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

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

} // namespace
} // namespace audio_quorvelin

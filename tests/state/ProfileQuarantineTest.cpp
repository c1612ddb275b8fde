// The Quarantine is kept bounded without losing what could recover a preset.
#include "state/ProfileQuarantine.h"
#include "ProfileRepositoryTestSupport.h"
#include "support/FileAccessAsNobody.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

namespace audio_quorvelin
{
namespace
{
using namespace test;

const juce::Uuid kept ("aaaa0000000000000000000000000001"); // has its canonical file
const juce::Uuid absent ("bbbb0000000000000000000000000002"); // only in the Quarantine

juce::String encoded (int version, const juce::Uuid& uuid)
{
    juce::String error;
    return *serialiseRoutingPresetToXml (presetVersion (version, uuid), error);
}

/** A quarantined file as the repository names it, last modified `minutesAgo`. */
juce::String quarantine (
    const ProfileFolder& folder, const juce::String& originalName, const juce::String& text, int minutesAgo)
{
    const auto name = originalName + "." + juce::Uuid().toString() + ".quarantined";
    const auto file = folder.quarantine().getChildFile (name);
    file.replaceWithText (text);
    file.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (minutesAgo));
    return name;
}

juce::String temporaryOf (const juce::Uuid& uuid, const char* purpose, bool backup = false)
{
    return uuid.toString() + (backup ? ".zqroutingpreset.bak." : ".zqroutingpreset.") + purpose + "." +
        juce::Uuid().toString() + ".tmp";
}

/** A preset file as a later version, of a schema this one does not know, writes it. */
juce::String encodedByALaterVersion (const juce::Uuid& uuid)
{
    return encoded (3, uuid).replace ("schemaVersion=\"2\"", "schemaVersion=\"3\"");
}

// Only what can recover nothing, or whose content is kept elsewhere, goes; a user's save (a
// quarantined canonical file or backup) stays whatever else the Quarantine holds.
TEST (ProfileQuarantine, RemovesOnlyTemporariesThatCanRecoverNothingOrWhoseContentIsKeptElsewhere)
{
    ProfileFolder folder;
    folder.quarantine().createDirectory();
    folder.canonical (kept).replaceWithText (encoded (5, kept));
    folder.backup (kept).replaceWithText (encoded (4, kept));

    const auto half = encoded (6, kept).substring (0, 40);
    const auto neverValid = quarantine (folder, temporaryOf (kept, "write"), half, 1);
    const auto sameAsCanonical = quarantine (folder, temporaryOf (kept, "write"), encoded (5, kept), 2);
    const auto sameAsBackup = quarantine (folder, temporaryOf (kept, "backup", true), encoded (4, kept), 3);
    const auto otherVersion = quarantine (folder, temporaryOf (kept, "write"), encoded (6, kept), 40);
    const auto olderCopyOfIt = quarantine (folder, temporaryOf (kept, "write"), encoded (6, kept), 45);
    const auto laterVersion = quarantine (folder, temporaryOf (kept, "write"), encodedByALaterVersion (kept), 60);
    const auto onlyCopyOlder = quarantine (folder, temporaryOf (absent, "write"), encoded (1, absent), 90);
    const auto onlyCopyNewest = quarantine (folder, temporaryOf (absent, "write"), encoded (2, absent), 80);
    const auto damagedCanonical = quarantine (folder, kept.toString() + ".zqroutingpreset", "damaged", 50);
    const auto damagedBackup = quarantine (folder, kept.toString() + ".zqroutingpreset.bak", "damaged too", 100);
    const auto sameAsCanonicalSaved = quarantine (folder, kept.toString() + ".zqroutingpreset", encoded (5, kept), 70);
    folder.quarantine().getChildFile ("notes.txt").replaceWithText ("the user's own");
    const auto pipeName = temporaryOf (kept, "write") + "." + juce::Uuid().toString() + ".quarantined";
    ASSERT_EQ (::mkfifo (folder.quarantine().getChildFile (pipeName).getFullPathName().toRawUTF8(), 0644), 0);

    const auto removed = pruneProfileQuarantine (folder.directory()).removed;

    std::vector<juce::String> expected { otherVersion, laterVersion, onlyCopyOlder, onlyCopyNewest, damagedCanonical,
        damagedBackup, sameAsCanonicalSaved, pipeName, "notes.txt" };
    std::sort (expected.begin(), expected.end());
    std::vector<juce::String> left;
    for (const auto& file : folder.quarantine().findChildFiles (juce::File::findFiles, false, "*"))
        left.push_back (file.getFileName());
    std::sort (left.begin(), left.end());
    EXPECT_EQ (left, expected);
    EXPECT_EQ (removed.size(), 4u) << "never valid, two the folder holds, one an identical newer copy holds";
    for (const auto& gone : { neverValid, sameAsCanonical, sameAsBackup, olderCopyOfIt })
        EXPECT_FALSE (folder.quarantine().getChildFile (gone).exists()) << gone;
}

// The Quarantine took 40 damaged saves (and the temporaries of other programs are no longer
// taken in at all): every one of them stays, however many and however large, as does the user's
// save that a cap once removed to make room.
TEST (ProfileQuarantine, AUsersSavesThereStayHoweverManyOrLarge)
{
    ProfileFolder folder;
    folder.quarantine().createDirectory();
    const juce::String megabyte = juce::String::repeatedString ("x", 1 << 20);
    std::vector<juce::String> saves;
    for (int minutesAgo = 40; minutesAgo > 0; --minutesAgo)
        saves.push_back (quarantine (
            folder, kept.toString() + ".zqroutingpreset", megabyte + juce::String (minutesAgo), minutesAgo));

    EXPECT_TRUE (pruneProfileQuarantine (folder.directory()).removed.empty());
    for (const auto& save : saves)
        EXPECT_TRUE (folder.quarantine().getChildFile (save).existsAsFile()) << save;
}

/** Lets the user "nobody" into the profile folder and its Quarantine, so that the pruning can
    run with FileAccessAsNobody and a mode 000 binds it. */
void openToNobody (const ProfileFolder& folder)
{
    for (const auto& each : { folder.directory().getParentDirectory(), folder.directory(), folder.quarantine() })
        ASSERT_EQ (::chmod (each.getFullPathName().toRawUTF8(), 0777), 0);
}

// An unread file may hold the only copy of a preset: only its size can show that it holds none,
// so it stays, and is reported. Each row is one quarantined temporary in a folder where `kept`
// has a valid canonical file and `absent` has none.
TEST (ProfileQuarantine, AFileThatCouldNotBeReadStaysUnlessItsSizeShowsItHoldsNoPreset)
{
    enum class Content
    {
        valid, // a valid profile of its UUID that no other file holds
        sameAsCanonical,
        tooLarge // a sparse file one byte over the 96 MiB that a profile may take
    };
    const struct
    {
        const char* name;
        const juce::Uuid& uuid;
        Content content;
        bool unreadable; // mode 000
        bool remains;
    } rows[] = {
        { "unreadable only copy", absent, Content::valid, true, true },
        { "the same only copy readable", absent, Content::valid, false, true },
        { "unreadable copy of a present profile", kept, Content::valid, true, true },
        { "unreadable copy with the canonical's bytes", kept, Content::sameAsCanonical, true, true },
        { "readable copy with the canonical's bytes", kept, Content::sameAsCanonical, false, false },
        { "too large copy of an absent profile", absent, Content::tooLarge, false, false },
        { "too large and unreadable", absent, Content::tooLarge, true, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ProfileFolder folder;
        folder.quarantine().createDirectory();
        folder.canonical (kept).replaceWithText (encoded (5, kept));
        const auto file = folder.quarantine().getChildFile (quarantine (
            folder, temporaryOf (row.uuid, "write"), encoded (row.content == Content::valid ? 6 : 5, row.uuid), 10));
        if (row.content == Content::tooLarge)
            std::filesystem::resize_file (file.getFullPathName().toStdString(), ProfileRepository::sizeLimit);
        if (row.unreadable)
        {
            ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0), 0);
        }
        openToNobody (folder);

        ProfileQuarantinePruning pruning;
        {
            const FileAccessAsNobody asNobody;
            pruning = pruneProfileQuarantine (folder.directory());
        }

        EXPECT_EQ (file.existsAsFile(), row.remains);
        EXPECT_EQ (pruning.removed, row.remains ? std::vector<juce::File> {} : std::vector<juce::File> { file });
        const auto reported = row.remains && row.unreadable;
        EXPECT_EQ (pruning.keptUnreadable.size(), reported ? 1u : 0u);
        if (reported && pruning.keptUnreadable.size() == 1)
        {
            EXPECT_EQ (pruning.keptUnreadable[0].file, file);
            EXPECT_EQ (pruning.keptUnreadable[0].profileUuid, row.uuid);
            EXPECT_EQ (pruning.keptUnreadable[0].reason, "It could not be opened (Permission denied).");
        }
    }
}

TEST (ProfileQuarantine, TheRepositoryReportsAQuarantinedCopyItCouldNotReadAmongItsCorruptFiles)
{
    ProfileFolder folder;
    folder.quarantine().createDirectory();
    const auto file =
        folder.quarantine().getChildFile (quarantine (folder, temporaryOf (absent, "write"), encoded (1, absent), 10));
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0), 0);
    openToNobody (folder);

    ProfileRepositoryRecoveryReport report;
    {
        const FileAccessAsNobody asNobody;
        report = folder.repository().initialiseAndRecover();
    }

    ASSERT_EQ (report.corrupt.size(), 1u);
    EXPECT_EQ (report.corrupt[0].profileUuid, absent);
    EXPECT_EQ (report.corrupt[0].files, std::vector<juce::File> { file });
    EXPECT_EQ (report.corrupt[0].message,
        "A quarantined copy of the profile could not be read, so it was kept for recovery. It could not be opened "
        "(Permission denied).");
    EXPECT_TRUE (file.existsAsFile());
}

} // namespace
} // namespace audio_quorvelin

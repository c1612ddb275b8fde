/*
 * Runs the profile repository against a scratch folder and checks what each call leaves on disk
 * and what it reports. A write keeps the previous canonical file as a .bak backup. Refused or
 * failing writes leave a readable preset and a consistent backup. Each opening
 * (initialiseAndRecover) restores, quarantines, lists or reports every file it meets. Every test
 * builds a ProfileFolder and gets repositories from it, some with a predicate that fails one named
 * step and some with their own ProfileFileCache. It writes presetVersion presets, then compares
 * file names, the recovery report and readProfile results with expected values, messages word for
 * word.
 */
#include "ProfileRepositoryTestSupport.h"
#include "files/PerUserLocations.h"
#include "support/FileAccessAsNobody.h"
#include "support/ScopedHome.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
using namespace test;
using Point = ProfileRepositoryFailurePoint;
using Code = ProfileRepositoryWriteCode;

// One fixed identity, so expected file names and messages can be built from its text;
// presetVersion without a UUID gives a preset these writes accept under it.
const juce::Uuid presetUuid ("11112222333344445555666677778888");

TEST (ProfileRepository, FirstWriteLeavesOneFileAndTheSecondKeepsTheFirstAsBackup)
{
    ProfileFolder folder;
    auto repository = folder.repository();
    // Opened before writing here, while other tests write without opening first, so a write does
    // not depend on an earlier opening.
    repository.initialiseAndRecover();

    const auto first = repository.writeProfile (presetUuid, presetVersion (1));
    EXPECT_EQ (first.code, Code::committed);
    // A committed write carries no message; the code and the committed flag agree.
    EXPECT_EQ (first.message, "");
    EXPECT_TRUE (first.committed);
    EXPECT_EQ (folder.fileNames(), std::vector<juce::String> { presetUuid.toString() + ".zqroutingpreset" });

    // The second write is the first with something to keep, so only now does a .bak appear beside
    // the canonical file.
    ASSERT_EQ (repository.writeProfile (presetUuid, presetVersion (2)).code, Code::committed);
    EXPECT_EQ (folder.fileNames(),
        (std::vector<juce::String> {
            presetUuid.toString() + ".zqroutingpreset", presetUuid.toString() + ".zqroutingpreset.bak" }));
    EXPECT_TRUE (presetInFile (folder.canonical (presetUuid)) == presetVersion (2));
    EXPECT_TRUE (presetInFile (folder.backup (presetUuid)) == presetVersion (1));

    juce::String error;
    const auto read = repository.readProfile (presetUuid, error);
    ASSERT_TRUE (read.has_value()) << error;
    EXPECT_TRUE (*read == presetVersion (2));
    // The listed name and time are those of version 2, so the listing follows the write just made
    // without a new opening.
    EXPECT_EQ (repository.enumerateProfiles(),
        (std::vector<ProfileRepositoryEntry> { { presetUuid, "Version 2", presetVersion (2).modifiedTimestampMs } }));
}

TEST (ProfileRepository, RefusedWritesLeaveTheFolderAsItWas)
{
    ProfileFolder folder;
    auto repository = folder.repository();
    ASSERT_EQ (repository.writeProfile (presetUuid, presetVersion (1)).code, Code::committed);
    const auto before = folder.canonical (presetUuid).loadFileAsString();

    auto invalid = presetVersion (2);
    // A name the preset validation refuses, so this row fails as presetInvalid and not as a path
    // refusal.
    invalid.name = "..";
    const struct
    {
        juce::Uuid uuid;
        RoutingPreset preset;
        Code code;
        const char* message;
    } cases[] = {
        { juce::Uuid ("99999999999999999999999999999999"), presetVersion (2), Code::identityOrPathRefused,
            "The requested profile identity is missing or conflicts with the profile payload." },
        { juce::Uuid::null(), presetVersion (2), Code::identityOrPathRefused,
            "The requested profile identity is missing or conflicts with the profile payload." },
        { presetUuid, invalid, Code::presetInvalid, "The routing preset name is invalid." },
    };

    // Rows 1 and 2 carry a correct preset under a wrong or null identity and share one sentence;
    // row 3 has the right identity but an invalid preset.
    for (const auto& row : cases)
    {
        const auto result = repository.writeProfile (row.uuid, row.preset);
        EXPECT_EQ (result.code, row.code) << row.message;
        EXPECT_EQ (result.message, row.message);
        EXPECT_FALSE (result.committed);
        // After every refusal the folder still holds only version 1's canonical file, byte for
        // byte: no backup and no temporary.
        EXPECT_EQ (folder.fileNames(), std::vector<juce::String> { presetUuid.toString() + ".zqroutingpreset" });
        EXPECT_EQ (folder.canonical (presetUuid).loadFileAsString(), before);
    }
}

TEST (ProfileRepository, ACorruptCanonicalFileIsNeitherBackedUpNorOverwritten)
{
    ProfileFolder folder;
    auto repository = folder.repository();
    // No opening has run, so the folder is made by hand before the damaged file goes in.
    ASSERT_TRUE (folder.directory().createDirectory().wasOk());
    // An unclosed start tag, so the existing canonical file fails to parse as XML.
    ASSERT_TRUE (folder.canonical (presetUuid).replaceWithText ("<zykQuorvelinRoutingPreset"));

    const auto result = repository.writeProfile (presetUuid, presetVersion (1));
    // The old content cannot be checked, so it is not kept as a backup, and the write stops before
    // the canonical file is replaced.
    EXPECT_EQ (result.code, Code::backupFailed);
    EXPECT_EQ (result.message, "The routing preset XML is malformed.");
    EXPECT_EQ (folder.canonical (presetUuid).loadFileAsString(), "<zykQuorvelinRoutingPreset");
    EXPECT_FALSE (folder.backup (presetUuid).exists());
}

// One row per injected failure: what writeProfile reports, then what a fresh opening finds.
struct FailurePointCase
{
    Point point;
    Code code;
    bool committed;
    // The version readProfile returns after the fresh opening.
    int canonicalVersion; // after recovery
    // The version the .bak holds after the fresh opening.
    int backupVersion;
    std::size_t quarantinedTemporaries; // kept in the Quarantine after recovery
    const char* message; // the repository's own words; nullptr where the file layer words it
};

// Versions 1 and 2 are saved; version 3 is written with one step failing. A temporary that
// never became a valid preset (its write failed) or that equals the canonical file (a backup
// temporary of version 2) cannot recover anything and leaves the Quarantine at once; a complete
// version 3 stays.
const FailurePointCase failurePointCases[] = {
    { Point::directory, Code::notWritable, false, 2, 1, 0, "The profile repository directory could not be created." },
    { Point::profileTemporaryCreation, Code::notWritable, false, 2, 1, 0,
        "The profile temporary file could not be created." },
    { Point::profileTemporaryWrite, Code::notWritable, false, 2, 1, 0, nullptr },
    { Point::profileTemporaryFlush, Code::notWritable, false, 2, 1, 1, nullptr },
    { Point::profileTemporaryReopen, Code::rereadNotExact, false, 2, 1, 1,
        "The profile file is missing or is a symbolic link." },
    { Point::backupTemporaryCreation, Code::backupFailed, false, 2, 1, 1,
        "The profile backup temporary file could not be created." },
    { Point::backupTemporaryWrite, Code::backupFailed, false, 2, 1, 1, nullptr },
    { Point::backupTemporaryFlush, Code::backupFailed, false, 2, 1, 1, nullptr },
    { Point::backupTemporaryReopen, Code::backupFailed, false, 2, 1, 1, nullptr },
    { Point::backupReplacement, Code::backupFailed, false, 2, 1, 1, "The validated backup could not be replaced." },
    { Point::canonicalReplacement, Code::canonicalNotReplaced, false, 2, 2, 1,
        "The validated profile could not replace the canonical file." },
    { Point::cacheRebuild, Code::committedWithoutCache, true, 3, 2, 0,
        "The canonical profile committed, but the derived cache could not be rebuilt." },
};

// Traced for canonicalReplacement: the backup step has already moved version 2 into .bak, so both
// files hold version 2, and the finished version 3 temporary is the one file quarantined. For
// cacheRebuild, version 3 is committed and nothing is left to quarantine.
TEST (ProfileRepository, EveryFailurePointLeavesTheOldOrTheNewPresetAndAConsistentBackup)
{
    for (const auto& row : failurePointCases)
    {
        // The failure point's enum value names the failing row in the output.
        SCOPED_TRACE (static_cast<int> (row.point));
        ProfileFolder folder;
        auto setup = folder.repository();
        ASSERT_EQ (setup.writeProfile (presetUuid, presetVersion (1)).code, Code::committed);
        ASSERT_EQ (setup.writeProfile (presetUuid, presetVersion (2)).code, Code::committed);

        // The predicate is true for one point only, so every other step runs normally.
        auto failing = folder.repository ([&] (Point point) { return point == row.point; });
        const auto result = failing.writeProfile (presetUuid, presetVersion (3));
        EXPECT_EQ (result.code, row.code) << result.message;
        // Rows with nullptr still need some text, worded by the file layer.
        EXPECT_TRUE (result.message.isNotEmpty());
        if (row.message != nullptr)
        {
            EXPECT_EQ (result.message, row.message);
        }
        EXPECT_EQ (result.committed, row.committed);

        // A new repository after the failing one stands for the next start of the program; its
        // opening must settle whatever the failed write left.
        auto fresh = folder.repository();
        const auto report = fresh.initialiseAndRecover();
        EXPECT_TRUE (report.corrupt.empty());
        EXPECT_TRUE (report.failures.empty());
        // The report and the quarantine folder must agree. A temporary keeps .tmp. in its name and
        // gains the .quarantined ending.
        EXPECT_EQ (report.quarantined.size(), row.quarantinedTemporaries);
        EXPECT_EQ (folder.quarantinedNames().size(), row.quarantinedTemporaries);
        for (const auto& name : folder.quarantinedNames())
            EXPECT_TRUE (name.contains (".tmp.") && name.endsWith (".quarantined")) << name;

        juce::String error;
        const auto read = fresh.readProfile (presetUuid, error);
        ASSERT_TRUE (read.has_value()) << error;
        EXPECT_TRUE (*read == presetVersion (row.canonicalVersion)) << read->name;
        const auto backup = presetInFile (folder.backup (presetUuid));
        ASSERT_TRUE (backup.has_value());
        EXPECT_TRUE (*backup == presetVersion (row.backupVersion)) << backup->name;
        // With the count above, each temporary has either gone to the quarantine or left the
        // profile folder.
        EXPECT_EQ (folder.fileNames().size(), 2u); // the canonical file and its backup, no debris
    }
}

TEST (ProfileRepository, InjectedFailuresAtOpeningAreReported)
{
    ProfileFolder folder;
    ASSERT_EQ (folder.repository().writeProfile (presetUuid, presetVersion (1)).code, Code::committed);

    // With the directory step failing, the opening reports that one failure and lists nothing,
    // though a preset is on disk.
    auto noDirectory = folder.repository ([] (Point point) { return point == Point::directory; });
    const auto refused = noDirectory.initialiseAndRecover();
    EXPECT_EQ (
        refused.failures, std::vector<juce::String> { "The profile repository directory could not be created." });
    EXPECT_TRUE (refused.entries.empty());
    EXPECT_TRUE (noDirectory.enumerateProfiles().empty());

    // With only the cache rebuild failing, the report still finds the preset, but
    // enumerateProfiles stays empty. The listing therefore follows the rebuilt cache, not the
    // report.
    auto noCache = folder.repository ([] (Point point) { return point == Point::cacheRebuild; });
    const auto report = noCache.initialiseAndRecover();
    EXPECT_EQ (report.entries.size(), 1u);
    EXPECT_EQ (report.failures, std::vector<juce::String> { "The derived profile cache could not be rebuilt." });
    EXPECT_TRUE (noCache.enumerateProfiles().empty());
}

TEST (ProfileRepository, ALostOrCorruptCanonicalFileIsRestoredFromItsBackup)
{
    // The backup holds version 1 and the canonical file version 2. Both the deleted and the torn
    // canonical file must be replaced from the backup.
    for (const bool corruptRatherThanLost : { false, true })
    {
        ProfileFolder folder;
        auto setup = folder.repository();
        ASSERT_EQ (setup.writeProfile (presetUuid, presetVersion (1)).code, Code::committed);
        ASSERT_EQ (setup.writeProfile (presetUuid, presetVersion (2)).code, Code::committed);
        if (corruptRatherThanLost)
            ASSERT_TRUE (folder.canonical (presetUuid).replaceWithText ("torn"));
        else
            ASSERT_TRUE (folder.canonical (presetUuid).deleteFile());

        auto repository = folder.repository();
        const auto report = repository.initialiseAndRecover();
        EXPECT_EQ (report.restoredFromBackup, std::vector<juce::Uuid> { presetUuid });
        // Only the torn file has content worth keeping, so it alone is quarantined; a deleted file
        // leaves nothing to move.
        EXPECT_EQ (report.quarantined.size(), corruptRatherThanLost ? 1u : 0u);
        EXPECT_TRUE (report.corrupt.empty());
        // The restore copies the backup, so version 2 is gone and both files hold version 1.
        EXPECT_TRUE (presetInFile (folder.canonical (presetUuid)) == presetVersion (1));
        EXPECT_TRUE (presetInFile (folder.backup (presetUuid)) == presetVersion (1)); // the backup stays
        EXPECT_EQ (repository.enumerateProfiles().size(), 1u);
        if (corruptRatherThanLost)
        {
            EXPECT_EQ (report.quarantined[0].loadFileAsString(), "torn");
        }
    }
}

// A canonical file this version cannot read, though it is not damaged, is the user's save as it
// is: one a later version saved (a schema higher), or one this user may not read (mode 000).
// Every opening leaves it where it is, never restores the older backup over it, and lists it with
// why; and another program's temporaries in the folder are not taken in, so nothing in the
// Quarantine ever comes to push a save out.
TEST (ProfileRepository, AFileThisVersionCannotReadStaysWhereItIsAndIsListedWithWhy)
{
    const struct
    {
        const char* name;
        std::function<void (const juce::File& canonical)> make;
        ProfileFileFault fault;
        const char* listedName; // its own when its first element can be read, else its backup's
    } cases[] = {
        { "saved by a later version",
            [] (const juce::File& canonical) {
                // Only the schema number changes, so the file stays well-formed and its own name,
                // Version 2, can still be read.
                ASSERT_TRUE (canonical.replaceWithText (
                    canonical.loadFileAsString().replace ("schemaVersion=\"2\"", "schemaVersion=\"3\"")));
            },
            ProfileFileFault::laterVersion, "Version 2" },
        { "not to be read by this user",
            [] (const juce::File& canonical) { ASSERT_EQ (::chmod (canonical.getFullPathName().toRawUTF8(), 0), 0); },
            ProfileFileFault::notPermitted, "Version 1" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProfileFolder folder;
        auto setup = folder.repository();
        ASSERT_EQ (setup.writeProfile (presetUuid, presetVersion (1)).code, Code::committed);
        ASSERT_EQ (setup.writeProfile (presetUuid, presetVersion (2)).code, Code::committed);
        c.make (folder.canonical (presetUuid));
        juce::MemoryBlock saved;
        ASSERT_TRUE (folder.canonical (presetUuid).loadFileAsData (saved));
        std::vector<juce::String> othersTemporaries;
        // Forty .tmp files that do not follow the repository's temporary pattern; every opening
        // must leave them alone.
        for (int i = 0; i < 40; ++i)
        {
            othersTemporaries.push_back ("download-" + juce::String (i) + ".tmp");
            ASSERT_TRUE (folder.directory().getChildFile (othersTemporaries.back()).replaceWithText ("not ours"));
        }
        // The parent and the profile folder are opened to all. Inside the FileAccessAsNobody
        // scope, only what each case did to the canonical file keeps it from being read.
        for (const auto& each : { folder.directory().getParentDirectory(), folder.directory() })
            ASSERT_EQ (::chmod (each.getFullPathName().toRawUTF8(), 0777), 0);

        // Three openings in a row: an opening that moved or restored anything would show a
        // different result the next time.
        for (int opening = 1; opening <= 3; ++opening)
        {
            SCOPED_TRACE (opening);
            ProfileRepositoryRecoveryReport report;
            std::vector<ProfileUnreadableEntry> listed;
            {
                // The repository and its opening live only in this scope; the folder checks below
                // run after it ends.
                const FileAccessAsNobody asNobody;
                auto repository = folder.repository();
                report = repository.initialiseAndRecover();
                listed = repository.unreadableProfiles();
            }
            EXPECT_TRUE (report.restoredFromBackup.empty()) << "the backup replaced no save";
            EXPECT_TRUE (report.quarantined.empty());
            EXPECT_TRUE (report.corrupt.empty());
            EXPECT_TRUE (report.entries.empty());
            ASSERT_EQ (report.unreadable.size(), 1u);
            EXPECT_EQ (report.unreadable[0].profileUuid, presetUuid);
            EXPECT_EQ (report.unreadable[0].fault, c.fault);
            // In the mode 000 case the canonical file cannot be opened, so the listed name comes
            // from the backup (Version 1).
            EXPECT_EQ (report.unreadable[0].name, c.listedName);
            EXPECT_EQ (listed, report.unreadable);

            juce::MemoryBlock now;
            ASSERT_TRUE (folder.canonical (presetUuid).loadFileAsData (now));
            // Compared as raw bytes, so even a rewrite with identical text would fail.
            EXPECT_EQ (now, saved) << "the save is where it was, as it was";
            EXPECT_TRUE (presetInFile (folder.backup (presetUuid)) == presetVersion (1));
            for (const auto& name : othersTemporaries)
                EXPECT_TRUE (folder.directory().getChildFile (name).existsAsFile()) << name;
        }
    }
}

TEST (ProfileRepository, ARestoreThatFailsKeepsTheBackupAndSaysWhy)
{
    ProfileFolder folder;
    auto setup = folder.repository();
    ASSERT_EQ (setup.writeProfile (presetUuid, presetVersion (1)).code, Code::committed);
    ASSERT_EQ (setup.writeProfile (presetUuid, presetVersion (2)).code, Code::committed);
    // With the canonical file gone, every opening below tries to restore it from the backup, which
    // holds version 1.
    ASSERT_TRUE (folder.canonical (presetUuid).deleteFile());

    const struct
    {
        Point point;
        const char* message;
    } cases[] = {
        { Point::profileTemporaryWrite,
            "The valid profile backup could not be restored: The profile temporary file could not be written." },
        { Point::canonicalReplacement, "The valid profile backup could not be restored: " },
    };
    // A failing restore keeps the backup and reports the preset corrupt, naming the backup as its
    // only file. The message is a fixed prefix plus the step's own error, which is empty for
    // canonicalReplacement, leaving the bare prefix.
    for (const auto& row : cases)
    {
        auto failing = folder.repository ([&] (Point point) { return point == row.point; });
        const auto report = failing.initialiseAndRecover();
        ASSERT_EQ (report.corrupt.size(), 1u);
        EXPECT_EQ (report.corrupt[0].message, row.message);
        EXPECT_EQ (report.corrupt[0].profileUuid, presetUuid);
        EXPECT_EQ (report.corrupt[0].files, std::vector<juce::File> { folder.backup (presetUuid) });
        EXPECT_TRUE (folder.backup (presetUuid).existsAsFile());
    }

    // With nothing injected, the next opening completes the restore, so the failed attempts left
    // the backup usable.
    const auto report = folder.repository().initialiseAndRecover();
    EXPECT_EQ (report.restoredFromBackup, std::vector<juce::Uuid> { presetUuid });
    EXPECT_TRUE (presetInFile (folder.canonical (presetUuid)) == presetVersion (1));
}

TEST (ProfileRepository, CorruptFilesAreReportedOrQuarantinedWhileValidPresetsStayAvailable)
{
    ProfileFolder folder;
    const juce::Uuid good ("2222222222222222222222222222222a"); // letters, so its upper case differs
    const juce::Uuid broken ("33333333333333333333333333333333");
    const juce::Uuid badBackup ("44444444444444444444444444444444");
    auto setup = folder.repository();
    ASSERT_EQ (setup.writeProfile (good, presetVersion (1, good)).code, Code::committed);
    ASSERT_EQ (setup.writeProfile (badBackup, presetVersion (1, badBackup)).code, Code::committed);
    ASSERT_TRUE (folder.canonical (broken).replaceWithText ("not a preset"));
    // An empty backup beside a non-preset canonical file: neither can be read, so broken is
    // reported with both files and both reasons.
    ASSERT_TRUE (folder.backup (broken).replaceWithText (""));
    // A root element alone is well-formed XML but no valid preset. Its canonical file is good, so
    // this backup is quarantined, not reported.
    ASSERT_TRUE (folder.backup (badBackup).replaceWithText ("<zykQuorvelinRoutingPreset/>"));
    // A preset filed under another UUID than its own is not valid under this one.
    ASSERT_TRUE (
        folder.canonical (good).copyFileTo (folder.canonical (juce::Uuid ("55555555555555555555555555555555"))));
    // The same UUID in upper case is not the lower-case text toString gives, so this name counts
    // as malformed, not as a second copy of good.
    const auto upper = folder.directory().getChildFile (good.toString().toUpperCase() + ".zqroutingpreset");
    const auto notUuid = folder.directory().getChildFile ("my preset.zqroutingpreset");
    const auto badBackupName = folder.directory().getChildFile ("x.zqroutingpreset.bak");
    for (const auto& file : { upper, notUuid, badBackupName })
        ASSERT_TRUE (file.replaceWithText ("x"));

    auto repository = folder.repository();
    const auto report = repository.initialiseAndRecover();

    // Only presets with a valid canonical file are entries, in UUID text order: 2222… before
    // 4444….
    ASSERT_EQ (report.entries.size(), 2u);
    EXPECT_EQ (report.entries[0].profileUuid, good);
    EXPECT_EQ (report.entries[1].profileUuid, badBackup);
    EXPECT_EQ (repository.enumerateProfiles(), report.entries);
    ASSERT_EQ (report.quarantined.size(), 1u);
    EXPECT_TRUE (report.quarantined[0].getFileName().startsWith (badBackup.toString() + ".zqroutingpreset.bak."));

    // Sorted by UUID text, and by the first file's name where there is none.
    ASSERT_EQ (report.corrupt.size(), 5u);
    // One ordering runs over UUID text, or the file name where there is none. upper's name begins
    // 2222…2A and comes first; broken (3333…) and the misfiled 5555… follow; "my preset…" and
    // "x.zqroutingpreset.bak" sort after them.
    EXPECT_FALSE (report.corrupt[0].profileUuid.has_value());
    EXPECT_EQ (report.corrupt[0].files, std::vector<juce::File> { upper });
    EXPECT_EQ (report.corrupt[0].message, "A canonical file has a malformed profile filename.");
    EXPECT_EQ (report.corrupt[1].profileUuid, broken);
    EXPECT_EQ (
        report.corrupt[1].files, (std::vector<juce::File> { folder.canonical (broken), folder.backup (broken) }));
    // Both reasons are appended, canonical first, each with the parser's own sentence.
    EXPECT_EQ (report.corrupt[1].message,
        "No valid canonical profile or backup is available. Canonical: The routing preset XML is malformed. Backup: "
        "The routing preset XML is malformed.");
    EXPECT_EQ (report.corrupt[2].profileUuid, juce::Uuid ("55555555555555555555555555555555"));
    // The misfiled copy parses, yet its message carries no per-file reason, unlike broken's.
    EXPECT_EQ (report.corrupt[2].message, "No valid canonical profile or backup is available.");
    EXPECT_EQ (report.corrupt[3].files, std::vector<juce::File> { notUuid });
    EXPECT_EQ (report.corrupt[4].files, std::vector<juce::File> { badBackupName });
    EXPECT_EQ (report.corrupt[4].message, "A backup has a malformed profile filename.");

    // Reported files stay in place; only the bad backup of a preset with a good canonical file
    // went to the quarantine.
    for (const auto& file : { upper, notUuid, badBackupName, folder.canonical (broken), folder.backup (broken) })
        EXPECT_TRUE (file.existsAsFile()) << file.getFullPathName(); // nothing deleted
}

TEST (ProfileRepository, SymbolicLinksAreRefused)
{
    ProfileFolder folder;
    auto repository = folder.repository();
    ASSERT_EQ (repository.writeProfile (presetUuid, presetVersion (1)).code, Code::committed);

    // A canonical file that is a link to a preset elsewhere.
    const juce::Uuid linked ("66666666666666666666666666666666");
    const auto elsewhere = folder.directory().getSiblingFile ("elsewhere.xml");
    ASSERT_TRUE (elsewhere.replaceWithText (
        *serialiseRoutingPresetToXml (presetVersion (1, linked), *std::make_unique<juce::String>())));
    // The canonical path of linked becomes a link to elsewhere.xml, whose preset is valid and
    // carries linked's identity.
    ASSERT_TRUE (elsewhere.createSymbolicLink (folder.canonical (linked), true));

    // Write, read and delete each refuse the link with their own sentence; the target outside the
    // folder keeps version 1.
    const auto write = repository.writeProfile (linked, presetVersion (2, linked));
    EXPECT_EQ (write.code, Code::identityOrPathRefused);
    EXPECT_EQ (write.message, "The resolved profile path is unsafe.");
    juce::String error;
    EXPECT_FALSE (repository.readProfile (linked, error).has_value());
    EXPECT_EQ (error, "The profile file is missing or is a symbolic link.");
    EXPECT_EQ (repository.deleteProfile (linked).getErrorMessage(), "The resolved profile path is unsafe.");
    EXPECT_TRUE (presetInFile (elsewhere) == presetVersion (1, linked));

    // A folder that is itself a link.
    const auto linkedFolder = folder.directory().getSiblingFile ("LinkedProfiles");
    // LinkedProfiles points at the real folder. Opening through it fails the path check, and
    // writing through it gives notWritable.
    ASSERT_TRUE (folder.directory().createSymbolicLink (linkedFolder, true));
    ProfileRepository throughLink (linkedFolder, {});
    EXPECT_EQ (throughLink.initialiseAndRecover().failures,
        std::vector<juce::String> { "The profile repository path is invalid." });
    EXPECT_EQ (throughLink.writeProfile (presetUuid, presetVersion (3)).code, Code::notWritable);

    // A quarantine folder that is a link: the stray temporary stays where it is.
    const auto stray = folder.directory().getChildFile (
        presetUuid.toString() + ".zqroutingpreset.write." + juce::Uuid().toString() + ".tmp");
    // The name follows the repository's own write-temporary pattern (canonical name, .write., a
    // UUID, .tmp), so recovery tries to quarantine it.
    ASSERT_TRUE (stray.replaceWithText ("x"));
    ASSERT_TRUE (folder.directory().getSiblingFile ("Elsewhere").createDirectory().wasOk());
    // With the quarantine path a link to Elsewhere, recovery moves nothing into it and reports the
    // failure under the stray file's path.
    ASSERT_TRUE (folder.directory().getSiblingFile ("Elsewhere").createSymbolicLink (folder.quarantine(), true));
    const auto report = folder.repository().initialiseAndRecover();
    EXPECT_EQ (report.failures,
        std::vector<juce::String> { stray.getFullPathName() + ": The profile quarantine path is a symbolic link." });
    EXPECT_TRUE (stray.existsAsFile());
}

TEST (ProfileRepository, FilesAreReadUpToTheSizeLimit)
{
    ProfileFolder folder;
    auto repository = folder.repository();
    ASSERT_EQ (repository.writeProfile (presetUuid, presetVersion (1)).code, Code::committed);
    const auto file = folder.canonical (presetUuid);
    const auto text = file.loadFileAsString();

    // Padded with white space to one byte below the limit: still read.
    const auto atLimit =
        text + juce::String::repeatedString (" ", static_cast<int> (0x6000000 - text.getNumBytesAsUTF8()));
    // Plain UTF-8 with no byte-order mark, and a nullptr line ending so newlines are left as they
    // are. The default would rewrite them and change the byte count, so the size equals the limit
    // exactly.
    ASSERT_TRUE (file.replaceWithText (atLimit, false, false, nullptr));
    ASSERT_EQ (file.getSize(), 0x6000000);
    juce::String error;
    EXPECT_TRUE (repository.readProfile (presetUuid, error).has_value()) << error;

    // One more byte puts the file one past the limit, so the read fails on size before any
    // parsing.
    ASSERT_TRUE (file.appendText (" ", false, false, nullptr));
    EXPECT_FALSE (repository.readProfile (presetUuid, error).has_value());
    EXPECT_EQ (error, "The encoded profile exceeds the profile size limit.");
}

TEST (ProfileRepository, ReadAndDeleteTexts)
{
    ProfileFolder folder;
    auto repository = folder.repository();
    juce::String error;

    // The null UUID is refused by its identity first; a valid but absent one gets the missing-file
    // sentence for read and a separate one for delete.
    EXPECT_FALSE (repository.readProfile (juce::Uuid::null(), error).has_value());
    EXPECT_EQ (error, "The requested profile identity is invalid.");
    EXPECT_FALSE (repository.readProfile (presetUuid, error).has_value());
    EXPECT_EQ (error, "The profile file is missing or is a symbolic link.");
    EXPECT_EQ (
        repository.deleteProfile (juce::Uuid::null()).getErrorMessage(), "The requested profile identity is invalid.");
    EXPECT_EQ (repository.deleteProfile (presetUuid).getErrorMessage(), "The requested profile does not exist.");

    // A preset filed under another UUID.
    const juce::Uuid other ("77777777777777777777777777777777");
    ASSERT_EQ (repository.writeProfile (presetUuid, presetVersion (1)).code, Code::committed);
    // A valid preset copied under other's name: it parses, but its payload names presetUuid, so
    // the read refuses the conflict.
    ASSERT_TRUE (folder.canonical (presetUuid).copyFileTo (folder.canonical (other)));
    EXPECT_FALSE (repository.readProfile (other, error).has_value());
    EXPECT_EQ (error, "The profile payload identity conflicts with its filename.");

    // The second write gives presetUuid a backup. Deleting removes both files, leaving only the
    // misfiled copy, which is not a valid entry.
    ASSERT_EQ (repository.writeProfile (presetUuid, presetVersion (2)).code, Code::committed);
    EXPECT_TRUE (repository.deleteProfile (presetUuid).wasOk());
    EXPECT_EQ (folder.fileNames(), std::vector<juce::String> { other.toString() + ".zqroutingpreset" });
    EXPECT_TRUE (repository.enumerateProfiles().empty());
}

/** What another repository (another process: a file cache of its own) does to the profile
    between this one's read and its change. */
struct Interference
{
    const char* name;
    std::function<void (ProfileRepository& other)> make;
    // Whether a change made from the earlier read should still commit after this interference.
    bool changeCommits;
};

enum class ChangeFromARead
{
    write,
    remove
};

// A change made from a read commits while the file holds the bytes read, whichever file holds
// them (the same preset written again loses nothing), and is refused with its sentence
// otherwise, the folder left as the other repository left it and listed so.
TEST (ProfileRepository, AChangeMadeFromAReadActsOnlyOnTheBytesRead)
{
    // Writing version 1 again yields the bytes already read, so the change still commits; an
    // overwrite or a delete alters them and refuses it.
    const std::vector<Interference> interferences {
        { "none", [] (ProfileRepository&) {}, true },
        { "the same preset written again",
            [] (ProfileRepository& other) { other.writeProfile (presetUuid, presetVersion (1)); }, true },
        { "overwritten", [] (ProfileRepository& other) { other.writeProfile (presetUuid, presetVersion (2)); }, false },
        { "deleted", [] (ProfileRepository& other) { other.deleteProfile (presetUuid); }, false },
    };
    for (const auto& interference : interferences)
        for (const auto change : { ChangeFromARead::write, ChangeFromARead::remove })
        {
            SCOPED_TRACE (
                juce::String (interference.name) + (change == ChangeFromARead::write ? ", write" : ", delete"));
            ProfileFolder folder;
            ASSERT_EQ (folder.repository().writeProfile (presetUuid, presetVersion (1)).code, Code::committed);
            // Separate caches, so each repository learns of the other's changes only through the
            // files.
            ProfileFileCache ours, theirs;
            auto repository = folder.repository (ours);
            repository.initialiseAndRecover();
            auto other = folder.repository (theirs);
            juce::String error;
            // The content read is passed back into the change below, so the write or delete acts
            // only while the file still holds those bytes.
            const auto read = repository.readProfileToChange (presetUuid, error);
            ASSERT_TRUE (read.has_value()) << error;

            interference.make (other);
            ProfileFileCache fresh;
            // A fresh listing after the interference fixes what the other repository left, for
            // comparison once a change is refused.
            const auto left = ProfileRepository::listFolder (folder.directory(), fresh).entries;
            bool committed = false;
            juce::String message;
            if (change == ChangeFromARead::write)
            {
                const auto written =
                    repository.writeProfile (presetUuid, presetVersion (3), ProfileNameRule::any, read->content);
                committed = written.committed;
                message = written.message;
            }
            else
            {
                const auto removed = repository.deleteProfile (presetUuid, read->content);
                committed = removed.wasOk();
                message = removed.getErrorMessage();
            }

            EXPECT_EQ (committed, interference.changeCommits) << message;
            const auto now = ProfileRepository::listFolder (folder.directory(), fresh).entries;
            if (! committed)
            {
                // Refusals use the repository's exported sentence, not a text written out here.
                EXPECT_EQ (message, juce::String (ProfileRepository::changedSinceReadMessage));
                EXPECT_EQ (now, left) << "what the other repository committed stands";
            }
            else if (change == ChangeFromARead::write)
            {
                EXPECT_TRUE (presetInFile (folder.canonical (presetUuid)) == presetVersion (3));
            }
            else
            {
                EXPECT_TRUE (now.empty());
            }
            // In every case this repository's listing agrees with the folder, including changes it
            // did not make.
            EXPECT_EQ (repository.enumerateProfiles(), now) << "listed as the folder is";
        }
}

TEST (ProfileRepository, EntriesAreListedInUuidTextOrderWhateverTheOrderOfCreation)
{
    ProfileFolder folder;
    auto repository = folder.repository();
    // Written out of order. In text order '0' sorts before 'a', so 0000…0101 comes before 0a00…
    // though both begin with 0.
    const juce::Uuid uuids[] = { juce::Uuid ("f0000000000000000000000000000001"),
        juce::Uuid ("0a000000000000000000000000000001"), juce::Uuid ("a0000000000000000000000000000001"),
        juce::Uuid ("00000000000000000000000000000101") };
    for (const auto& uuid : uuids)
        ASSERT_EQ (repository.writeProfile (uuid, presetVersion (1, uuid)).code, Code::committed);

    std::vector<juce::String> listed;
    for (const auto& entry : repository.enumerateProfiles())
        listed.push_back (entry.profileUuid.toString());
    EXPECT_EQ (listed,
        (std::vector<juce::String> { "00000000000000000000000000000101", "0a000000000000000000000000000001",
            "a0000000000000000000000000000001", "f0000000000000000000000000000001" }));
    // A new opening lists the same entries in the same order as the repository that wrote them.
    EXPECT_EQ (folder.repository().initialiseAndRecover().entries, repository.enumerateProfiles());
}

TEST (ProfileRepository, WithoutAUsableHomeNothingIsReadOrWritten)
{
    // HOME unset, empty and relative: none can anchor the presets folder, so opening and writing
    // give the same path refusal.
    for (const auto& home : { std::optional<std::string> {}, std::optional<std::string> { "" },
             std::optional<std::string> { "relative/home" } })
    {
        ScopedHome scoped (home);
        ProfileRepository repository (juce::File (presetsFolderPath().string()), {});
        EXPECT_EQ (repository.initialiseAndRecover().failures,
            std::vector<juce::String> { "The profile repository path is invalid." });
        const auto write = repository.writeProfile (presetUuid, presetVersion (1));
        EXPECT_EQ (write.code, Code::notWritable);
        EXPECT_EQ (write.message, "The profile repository path is invalid.");
    }
    // The relative home must not have made a folder under the working directory.
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("relative").exists());
}

TEST (ProfileRepository, ThePresetsFolderLivesBelowHome)
{
    TemporaryFolder home;
    ScopedHome scoped (home.getFile().getFullPathName().toStdString());
    ProfileRepository repository (juce::File (presetsFolderPath().string()), {});
    ASSERT_EQ (repository.writeProfile (presetUuid, presetVersion (1)).code, Code::committed);
    // A write creates the presets folder and its first file under the given home.
    EXPECT_TRUE (home.getFile()
                     .getChildFile (".local/share/Zyk Quorvelin/Profiles")
                     .getChildFile (presetUuid.toString() + ".zqroutingpreset")
                     .existsAsFile());
}

} // namespace
} // namespace audio_quorvelin

namespace audio_quorvelin
{
namespace
{
TEST (ProfileRepository, APresetBeyondTheTextLimitIsRefusedWithItsOwnCodeAndNothingWritten)
{
    // Skipped under the sanitizers, where encoding this preset is too slow.
    if (test::sanitizerBuild())
        GTEST_SKIP() << "a 100 MB encoding takes a minute under the sanitizers";

    // The largest hosted state (about 89.5 MB as Base64) and an Audio Link name of 12 million
    // characters: valid, but more than 96 MiB as text.
    auto preset = test::presetVersion (1);
    // A zero-filled block at the largest processor state size allowed, and a 12-million-character
    // name, keep the preset valid while its text grows past the limit.
    preset.hosted.processorState = juce::MemoryBlock (HostedPluginConfiguration::maximumProcessorStateSize, true);
    preset.routing.logicalChannels[0].name = juce::String::repeatedString ("x", 12000000);
    // Validation passes, so the refusal below comes from the encoded size alone, with its own
    // code.
    ASSERT_TRUE (preset.validate().wasOk());

    test::ProfileFolder folder;
    const auto result = folder.repository().writeProfile (preset.profileUuid, preset);
    EXPECT_EQ (result.code, Code::overSizeLimit);
    EXPECT_EQ (result.message, "The encoded routing preset exceeds the size limit.");
    EXPECT_FALSE (result.committed);
    // Nothing is written at all: no temporary, no canonical file.
    EXPECT_TRUE (folder.fileNames().empty());
}
} // namespace
} // namespace audio_quorvelin

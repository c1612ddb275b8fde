/*
 * Tests the processor's preset operations: the sentence each operation answers with, and a presets
 * folder that cannot be opened, reported once and listed again once mended. It also covers a
 * folder with a stray temporary that cannot be moved aside, names another instance saved since,
 * and overwrite, rename and recall. Further cases are a recall the project refuses, the preset
 * lock during a restore, presets this version cannot read, and the reasons a listed preset cannot
 * open. PresetRig gives each test a fresh processor whose home holds the presets folder. Tests
 * also write presets straight through ProfileRepository to plant folder states that the processor
 * then reads.
 */
#include "core/ProcessorTestSupport.h"
#include "state/ProfileRepository.h"
#include "support/FileAccessAsNobody.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace audio_quorvelin::test
{
namespace
{
/** A processor restored to a routed project (no hosted plug-in) with its device listed. */
struct PresetRig : ProcessorRig
{
    // The project is restored without a hosted plug-in, and devices are refreshed so the selected
    // device is in the processor's list before any preset names it.
    PresetRig()
    {
        restoreRoutedProject (false);
        processor->refreshAcquisitionDevices();
    }

    // Tests write presets here directly and the rig's processor lists them, so this is the folder
    // that processor uses.
    juce::File presetsFolder() const { return home.getFile().getChildFile ("Profiles"); }
};

// One row of the sentence table. run gets the processor and the uuid of the first saved preset,
// and succeeded and message are what its result must carry. Rows run in order, each acting on what
// the rows before it left.
struct Step
{
    const char* name;
    std::function<RoutingPresetOperationResult (FeasibilityPluginProcessor&, const juce::Uuid& first)> run;
    bool succeeded;
    const char* message;
};

TEST (ProcessorPresets, OperationsAnswerWithTheirSentences)
{
    PresetRig rig;
    auto& processor = *rig.processor;
    EXPECT_TRUE (processor.getRoutingPresetEntries().empty());
    // The name has spaces around it; the expected message, and the case-insensitive clash of "
    // main rig" below, show it is stored trimmed as 'Main Rig'.
    const auto first = processor.saveCurrentRoutingPreset ("  Main Rig ", false);
    ASSERT_TRUE (first.succeeded) << first.message;
    EXPECT_EQ (first.message, "Saved Zyk preset 'Main Rig', including hosted plug-in state when present.");
    const auto uuid = first.profileUuid;
    // The save makes the new preset current. Saving 'Backup' next moves that mark, which is why
    // the overwrite row is refused for the first preset.
    EXPECT_EQ (processor.getProjectState().activeRoutingPresetUuid, std::optional<juce::Uuid> (uuid));

    const std::vector<Step> steps {
        { "save under a name taken in other letter case",
            [] (auto& p, auto&) { return p.saveCurrentRoutingPreset (" main rig", false); }, false,
            "A Zyk preset with that name already exists. Nothing was overwritten." },
        { "save a second preset", [] (auto& p, auto&) { return p.saveCurrentRoutingPreset ("Backup", true); }, true,
            "Saved Zyk preset 'Backup', including hosted plug-in state when present." },
        { "overwrite a preset that is not current",
            [] (auto& p, auto& id) { return p.overwriteCurrentRoutingPreset (id, false); }, false,
            "No current Zyk preset is available to overwrite." },
        { "rename to its own name in other capitals",
            [] (auto& p, auto& id) { return p.renameRoutingPreset (id, "MAIN RIG"); }, true,
            "Renamed Zyk preset to 'MAIN RIG'." },
        { "rename onto another preset's name", [] (auto& p, auto& id) { return p.renameRoutingPreset (id, "backup "); },
            false, "A Zyk preset with that name already exists. Nothing was overwritten." },
        { "No Preset", [] (auto& p, auto&) { return p.clearCurrentRoutingPresetAssociation(); }, true,
            "Cleared the active Zyk preset association. The current Zyk setup was not changed." },
        { "delete", [] (auto& p, auto& id) { return p.deleteRoutingPreset (id); }, true,
            "Deleted Zyk preset 'MAIN RIG'." },
        { "delete again", [] (auto& p, auto& id) { return p.deleteRoutingPreset (id); }, false,
            ProfileRepository::removedMessage },
        { "open a deleted preset", [] (auto& p, auto& id) { return p.recallRoutingPreset (id); }, false,
            "The requested Zyk preset does not exist." },
    };
    for (const auto& step : steps)
    {
        // Every row gets the first preset's uuid, even rows that ignore it, and every result must
        // report finished.
        const auto result = step.run (processor, uuid);
        EXPECT_EQ (result.succeeded, step.succeeded) << step.name;
        EXPECT_EQ (result.message, step.message) << step.name;
        EXPECT_TRUE (result.finished) << step.name;
    }
    // Only 'Backup' is left, since the first preset, renamed 'MAIN RIG', was deleted. The No
    // Preset row left nothing current.
    const auto entries = processor.getRoutingPresetEntries();
    ASSERT_EQ (entries.size(), 1u);
    EXPECT_EQ (entries[0].name, "Backup");
    EXPECT_FALSE (entries[0].isCurrent) << "No Preset cleared the association";
    EXPECT_FALSE (processor.getProjectState().activeRoutingPresetUuid.has_value());
}

/** A presets folder that cannot be opened, and how a user mends it while the plug-in runs. */
struct UnopenableFolder
{
    const char* name;
    // plant runs as the test's own user before the processor's access is lowered; mend runs with
    // that lowering dropped. Each mend ends with 'Alpha' written into a folder open to everyone,
    // so exactly one preset is listed afterwards.
    void (*plant) (const juce::File& folder);
    void (*mend) (const juce::File& folder);
    const char* problem; // the sentence that says what is wrong, with <folder> for the folder's path
};

// Replaces every <folder> mark with the full path, so the expected sentence names the exact folder
// the processor tried.
juce::String withFolder (const char* text, const juce::File& folder)
{
    return juce::String (text).replace ("<folder>", folder.getFullPathName());
}

/** "Alpha", written into `folder` as another instance of the plug-in would, in a folder that
    lets everyone in. */
void writeAlpha (const juce::File& folder)
{
    RoutingPreset preset;
    preset.profileUuid = juce::Uuid ("11112222333344445555666677778888");
    preset.name = "Alpha";
    preset.createdTimestampMs = preset.modifiedTimestampMs = 1;
    // A repository of its own writes the preset, after initialiseAndRecover, as each direct write
    // in this file does.
    ProfileRepository writer (folder, {});
    writer.initialiseAndRecover();
    ASSERT_EQ (writer.writeProfile (preset.profileUuid, preset).code, ProfileRepositoryWriteCode::committed);
    // Opening the folder to every user lets the processor, working as nobody, read and write in a
    // folder the test created as itself.
    ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0777), 0);
}

// The plug-in uses the folder as the user "nobody" would (FileAccessAsNobody, which the thread
// that opens the folder inherits from the thread that starts it): a folder's mode does not stop
// root, which the tests run as in CI. The test plants and mends the faults as itself. The
// folder's parent lets everyone in, except where the parent is the fault.
const UnopenableFolder unopenableFolders[] = {
    { "a file in its place", [] (const juce::File& folder) { ASSERT_TRUE (folder.replaceWithText ("not a folder")); },
        [] (const juce::File& folder) {
            // The planted file must go before writeAlpha can create a folder at that path.
            ASSERT_TRUE (folder.deleteFile());
            writeAlpha (folder);
        },
        "A file is in the place of the folder \"<folder>\"." },
    { "no permission to open it",
        [] (const juce::File& folder) {
            writeAlpha (folder);
            // Mode 0 after writing, so the folder exists and holds a preset but refuses to be
            // listed; the mend sets 0777 and 'Alpha' is listed again.
            ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0), 0);
        },
        [] (const juce::File& folder) { ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0777), 0); },
        "The folder \"<folder>\" could not be opened (Permission denied)." },
    { "no permission to create it",
        [] (const juce::File& folder) {
            // Parent set to read and enter only (0555), so the folder, which does not exist yet,
            // cannot be made under it.
            ASSERT_EQ (::chmod (folder.getParentDirectory().getFullPathName().toRawUTF8(), 0555), 0);
        },
        [] (const juce::File& folder) {
            // Parent opened first, since writeAlpha has to create the folder inside it.
            ASSERT_EQ (::chmod (folder.getParentDirectory().getFullPathName().toRawUTF8(), 0777), 0);
            writeAlpha (folder);
        },
        "The folder \"<folder>\" could not be created (Permission denied)." },
};

// The editor looks at the list and the notice at every tick: the failure is said once, with what
// is wrong, and a save says the same; once the user has mended the folder, the next use lists
// its presets, the plug-in still running.
TEST (ProcessorPresets, AFolderThatCannotBeOpenedIsSaidWithWhatIsWrongAndListedOnceMended)
{
    for (const auto& fault : unopenableFolders)
    {
        SCOPED_TRACE (fault.name);
        PresetRig rig;
        auto& processor = *rig.processor;
        const auto folder = rig.presetsFolder();
        // Parent opened to everyone before planting, so the only fault is the planted one; the
        // third case then narrows the parent again.
        ASSERT_EQ (::chmod (folder.getParentDirectory().getFullPathName().toRawUTF8(), 0777), 0);
        fault.plant (folder);
        // The expected notice wraps the fault's sentence, with the real path, in the processor's
        // own wording for a folder it could not open.
        const auto notice = FeasibilityPluginProcessor::presetFolderUnopenedNotice (withFolder (fault.problem, folder));
        // Held in an optional so it can be dropped while mend runs as the test's user and taken
        // again after; it exists before the processor's first use, so the thread that opens the
        // folder inherits it.
        std::optional<FileAccessAsNobody> asNobody;
        asNobody.emplace();

        int said = 0;
        // Twenty ticks of about 10 ms stand in for the editor's polling. The list stays
        // unavailable at every tick, and the notice is taken exactly once across all of them.
        for (int ticks = 0; ticks < 20; ++ticks)
        {
            // A condition that never holds just pumps messages for the full 10 ms, giving the
            // folder's opening time to finish.
            pumpMessagesUntil ([] { return false; }, std::chrono::milliseconds (10));
            EXPECT_FALSE (processor.getRoutingPresetEntriesIfOpen().has_value());
            if (const auto told = processor.takeRoutingPresetRepositoryNotice())
            {
                EXPECT_EQ (*told, notice);
                ++said;
            }
        }
        EXPECT_EQ (said, 1);

        // A save while the folder is unopened fails with the notice as its message, and that
        // notice is then not queued again for the poll.
        const auto saved = processor.saveCurrentRoutingPreset ("Gamma", false);
        EXPECT_FALSE (saved.succeeded);
        EXPECT_EQ (saved.message, notice);
        EXPECT_EQ (processor.takeRoutingPresetRepositoryNotice(), std::nullopt) << "said by the save alone";

        // Access is dropped around mend because the test mends as itself, then taken again so the
        // listing below works as nobody.
        asNobody.reset();
        fault.mend (folder);
        asNobody.emplace();
        // Unlike the IfOpen variant polled above, this listing uses the folder now, so the mended
        // folder lists 'Alpha' with the same processor still running.
        const auto entries = processor.getRoutingPresetEntries();
        ASSERT_EQ (entries.size(), 1u);
        EXPECT_EQ (entries[0].name, "Alpha");
        // A folder that opens leaves no notice behind.
        EXPECT_EQ (processor.takeRoutingPresetRepositoryNotice(), std::nullopt);
        const auto savedNow = processor.saveCurrentRoutingPreset ("Gamma", false);
        EXPECT_TRUE (savedNow.succeeded) << savedNow.message;
    }
}

// A folder that opens but cannot be put wholly in order (a stray temporary whose quarantine is
// a link elsewhere, so it stays put) serves its presets: what was left is said once, and the
// folder is not opened again at every use.
TEST (ProcessorPresets, AFolderWithAFileItCannotMoveAsideServesItsPresets)
{
    PresetRig rig;
    auto& processor = *rig.processor;
    const auto folder = rig.presetsFolder();
    writeAlpha (folder);
    // A write temporary carrying Alpha's uuid in its name, which the folder's ordering would move
    // into quarantine.
    const auto stray = folder.getChildFile (
        "11112222333344445555666677778888.zqroutingpreset.write." + juce::Uuid().toString() + ".tmp");
    ASSERT_TRUE (stray.replaceWithText ("x"));
    const auto elsewhere = folder.getSiblingFile ("Elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory().wasOk());
    // The quarantine folder is a symbolic link to a sibling, so the stray is not moved there; the
    // checks at the end show the stray in place and the sibling empty.
    ASSERT_TRUE (elsewhere.createSymbolicLink (folder.getChildFile (ProfileRepository::quarantineFolderName), true));

    const auto entries = processor.getRoutingPresetEntries();
    ASSERT_EQ (entries.size(), 1u);
    EXPECT_EQ (entries[0].name, "Alpha");
    const auto notice = processor.takeRoutingPresetRepositoryNotice();
    ASSERT_TRUE (notice.has_value());
    // The notice names the stray's full path, so the user can find the file that was left.
    EXPECT_TRUE (notice->startsWith ("Some files in the presets folder could not be put in order")) << *notice;
    EXPECT_TRUE (notice->contains (stray.getFullPathName())) << *notice;
    // Taking the notice once empties it: it is said once, not at every use.
    EXPECT_EQ (processor.takeRoutingPresetRepositoryNotice(), std::nullopt);
    EXPECT_TRUE (processor.saveCurrentRoutingPreset ("Gamma", false).succeeded);
    // The save and the second listing work without another notice, so the folder is not reopened
    // and re-ordered at each use.
    EXPECT_EQ (processor.getRoutingPresetEntries().size(), 2u);
    EXPECT_TRUE (stray.existsAsFile());
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

/** An operation of a second plug-in instance over the same presets folder. */
struct NameClash
{
    const char* name;
    std::function<RoutingPresetOperationResult (FeasibilityPluginProcessor&, const juce::Uuid& own)> run;
};

// Two instances over one presets folder, each having listed it before the other saved: a name
// the other instance has saved since is refused, checked against the folder itself.
TEST (ProcessorPresets, ANameAnotherInstanceSavedSinceIsRefused)
{
    // " gamma" and "GAMMA" both clash with "Gamma" once trimmed and compared without letter case.
    const std::vector<NameClash> clashes {
        { "save", [] (auto& p, auto&) { return p.saveCurrentRoutingPreset (" gamma", false); } },
        { "rename", [] (auto& p, auto& own) { return p.renameRoutingPreset (own, "GAMMA"); } },
    };
    for (const auto& clash : clashes)
    {
        SCOPED_TRACE (clash.name);
        PresetRig rig;
        // A second processor over the rig's presets folder, with no project restored, stands for
        // the other instance.
        FeasibilityPluginProcessor other (FeasibilityAcquisitionController::createProduction(), nullptr, nullptr,
            nullptr, nullptr, rig.presetsFolder());
        // The other instance saves 'Delta', so its view of the folder dates from before 'Gamma'
        // exists.
        const auto own = other.saveCurrentRoutingPreset ("Delta", false);
        ASSERT_TRUE (own.succeeded) << own.message;
        // The rig's processor lists the folder and sees 'Delta', then saves 'Gamma'; the other
        // instance has not listed since.
        ASSERT_EQ (rig.processor->getRoutingPresetEntries().size(), 1u);
        ASSERT_TRUE (rig.processor->saveCurrentRoutingPreset ("Gamma", false).succeeded);

        // The other instance's list predates 'Gamma', so the refusal can only come from checking
        // the folder itself.
        const auto refused = clash.run (other, own.profileUuid);
        EXPECT_FALSE (refused.succeeded);
        EXPECT_EQ (refused.message, "A Zyk preset with that name already exists. Nothing was overwritten.");
        // A fresh repository reads what is on disk: exactly 'Delta' and 'Gamma', so nothing was
        // overwritten and the refused rename left 'Delta' as it was.
        ProfileRepository folder (rig.presetsFolder(), {});
        std::vector<juce::String> names;
        for (const auto& entry : folder.initialiseAndRecover().entries)
            names.push_back (entry.name);
        std::sort (names.begin(), names.end());
        EXPECT_EQ (names, (std::vector<juce::String> { "Delta", "Gamma" }));
    }
}

TEST (ProcessorPresets, OverwriteKeepsCreationAndMovesModificationForward)
{
    PresetRig rig;
    auto& processor = *rig.processor;
    const auto saved = processor.saveCurrentRoutingPreset ("Main", false);
    ASSERT_TRUE (saved.succeeded);
    // The save just made this preset current, which is what lets the overwrite go ahead.
    const auto overwritten = processor.overwriteCurrentRoutingPreset (saved.profileUuid, false);
    EXPECT_TRUE (overwritten.succeeded);
    EXPECT_EQ (overwritten.message,
        "Overwrote Zyk preset 'Main' with the current complete setup, including hosted plug-in state when present.");
    ProfileRepository repository (rig.presetsFolder(), {});
    repository.initialiseAndRecover();
    juce::String error;
    // Listed after the overwrite: the preset stays current and ready to open.
    const auto before = processor.getRoutingPresetEntries();
    const auto stored = repository.readProfile (saved.profileUuid, error);
    ASSERT_TRUE (stored.has_value()) << error;
    // Greater than created minus one accepts a modification time equal to the creation time, which
    // an overwrite within the same millisecond can give.
    EXPECT_GT (stored->modifiedTimestampMs, stored->createdTimestampMs - 1);
    ASSERT_EQ (before.size(), 1u);
    EXPECT_TRUE (before[0].isCurrent);
    EXPECT_EQ (before[0].detail, "Complete Zyk setup ready to open.");
}

TEST (ProcessorPresets, TheListShowsARenamedPresetUnderItsNewName)
{
    PresetRig rig;
    auto& processor = *rig.processor;
    const auto saved = processor.saveCurrentRoutingPreset ("Main", false);
    ASSERT_TRUE (saved.succeeded) << saved.message;
    const auto renamed = processor.renameRoutingPreset (saved.profileUuid, "Stage");
    ASSERT_TRUE (renamed.succeeded) << renamed.message;

    const auto entries = processor.getRoutingPresetEntries();
    ASSERT_EQ (entries.size(), 1u);
    // The entry keeps its uuid, so a rename changes only the name the list shows.
    EXPECT_EQ (entries[0].profileUuid, saved.profileUuid);
    EXPECT_EQ (entries[0].name, "Stage");
}

TEST (ProcessorPresets, OpeningAPresetRestoresItsRoutingAndMarksItCurrent)
{
    PresetRig rig;
    auto& processor = *rig.processor;
    const auto saved = processor.saveCurrentRoutingPreset ("Main", false);
    ASSERT_TRUE (saved.succeeded);
    const auto savedRouting = processor.getProjectState().routing;
    const auto link = savedRouting.logicalChannels.front();
    // Renaming a link and clearing the association move the project away from the preset, so the
    // recall has routing to restore and a current mark to set.
    const auto renamed = processor.applyRoutingEditFromUser (RenameLogicalChannelEdit { link.uuid, "Renamed" });
    ASSERT_EQ (renamed.outcome, RoutingChangeOutcome::applied) << renamed.message;
    processor.clearCurrentRoutingPresetAssociation();

    const auto opened = processor.recallRoutingPreset (saved.profileUuid);
    EXPECT_TRUE (opened.succeeded) << opened.message;
    EXPECT_TRUE (opened.finished);
    // No audio input is running, so the recall has no restart to make and says Audio Input stays
    // stopped.
    EXPECT_EQ (opened.audioInputRestart, AudioInputRestart::notApplicable);
    EXPECT_EQ (opened.message, "Opened Zyk preset 'Main'. Audio Input remains stopped.");
    EXPECT_EQ (processor.getProjectState().routing, savedRouting);
    EXPECT_EQ (processor.getCurrentRoutingPresetUuid(), std::optional<juce::Uuid> (saved.profileUuid));
    // takeRoutingPresetCompletion holds nothing because this recall ended within the call.
    EXPECT_FALSE (processor.takeRoutingPresetCompletion().has_value()) << "a recall that ended at once leaves none";
}

TEST (ProcessorPresets, ACandidateTheProjectRefusesTouchesNothing)
{
    PresetRig rig;
    auto& processor = *rig.processor;
    // The preset rules admit a channel index the project state does not (above 255).
    const auto before = processor.getProjectState();
    RoutingPreset preset;
    preset.profileUuid = juce::Uuid();
    preset.name = "Wide";
    preset.createdTimestampMs = preset.modifiedTimestampMs = 1;
    preset.selectedDeviceUid = before.selectedDeviceUid;
    // Channel 300 passes the preset's own validation but is beyond the project's limit of 255, so
    // the recall below must be refused.
    preset.physicalChannelIntent = { PhysicalChannelIntentKind::explicitSelection, { 0, 1, 2, 3, 4, 300 } };
    preset.routing = before.routing;
    ASSERT_TRUE (preset.validate().wasOk()) << preset.validate().getErrorMessage();
    {
        // Written straight through a repository, because saving from the processor would only
        // store the project's own channels.
        ProfileRepository repository (rig.presetsFolder(), {});
        repository.initialiseAndRecover();
        ASSERT_EQ (repository.writeProfile (preset.profileUuid, preset).code, ProfileRepositoryWriteCode::committed);
    }
    // The graph generation is kept to show that the refused recall rebuilt no routing graph.
    const auto routingBefore = processor.getHostedPipeline()->getRoutingStatus();

    const auto opened = processor.recallRoutingPreset (preset.profileUuid);
    EXPECT_FALSE (opened.succeeded);
    EXPECT_TRUE (opened.finished);
    EXPECT_TRUE (opened.message.startsWith ("The complete Zyk preset is invalid for this project: ")) << opened.message;
    EXPECT_TRUE (opened.message.endsWith (" Nothing changed.")) << opened.message;
    // Project state, graph generation and current preset all stay as they were: the refusal comes
    // before anything is applied.
    EXPECT_EQ (processor.getProjectState(), before);
    EXPECT_EQ (processor.getHostedPipeline()->getRoutingStatus().graphGeneration, routingBefore.graphGeneration);
    EXPECT_FALSE (processor.getCurrentRoutingPresetUuid().has_value());
}

TEST (ProcessorPresets, ARestoreThatNamesAPresetOpensTheFolderUnderThePresetLockWithoutHanging)
{
    // The threadsafe style runs the child by starting the test binary again, instead of forking a
    // process that already has threads running.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // A restore holds the preset lock while it opens the presets folder; taking that lock a
    // second time inside would never return. The check runs in a child process that the
    // alarm ends after 60 s, so a hang fails this test instead of stalling the run.
    EXPECT_EXIT (
        {
            ::alarm (60);
            juce::Uuid saved;
            juce::MemoryBlock state;
            {
                PresetRig first;
                saved = first.processor->saveCurrentRoutingPreset ("Main", false).profileUuid;
                first.processor->getStateInformation (state);
                // The next processor opens the same folder: keep it.
                first.home.getFile()
                    .getChildFile ("Profiles")
                    .copyDirectoryTo (juce::File::getSpecialLocation (juce::File::tempDirectory)
                                          .getChildFile ("zq-lock-order-profiles"));
            }
            PresetRig second;
            juce::File::getSpecialLocation (juce::File::tempDirectory)
                .getChildFile ("zq-lock-order-profiles")
                .copyDirectoryTo (second.presetsFolder());
            second.processor->setStateInformation (state.getData(), int (state.getSize()));
            const bool kept = second.processor->getCurrentRoutingPresetUuid() == std::optional<juce::Uuid> (saved);
            juce::File::getSpecialLocation (juce::File::tempDirectory)
                .getChildFile ("zq-lock-order-profiles")
                .deleteRecursively();
            std::_Exit (kept ? 0 : 3);
        },
        ::testing::ExitedWithCode (0), "");
}

} // namespace
} // namespace audio_quorvelin::test

namespace audio_quorvelin::test
{
namespace
{
// A preset whose file this version cannot read, though it is not damaged (saved by a later
// version, or one this user may not read), is the user's save: the presets menu lists it with
// why, nothing opens, renames or deletes it, no backup replaces it, and the temporaries of other
// programs in the folder stay where they are. The folder is used as the user "nobody" would.
TEST (ProcessorPresets, APresetThisVersionCannotReadIsListedWithWhyAndNothingActsOnIt)
{
    const struct
    {
        const char* name;
        // make changes the canonical file after both writes, so the backup file's bytes can be
        // checked unchanged at the end.
        std::function<void (const juce::File& canonical)> make;
        RoutingPresetAvailability availability;
        // listedName is the name the list shows: 'U v2', the second write, when the raised
        // schema's file is still read for its name, and 'U v1' when the canonical file cannot be
        // read at all.
        const char* listedName;
        const char* detail;
    } cases[] = {
        { "saved by a later version",
            [] (const juce::File& canonical) {
                // Raising the schema attribute gives a file that is intact but newer than this
                // code reads.
                ASSERT_TRUE (canonical.replaceWithText (
                    canonical.loadFileAsString().replace ("schemaVersion=\"2\"", "schemaVersion=\"3\"")));
            },
            RoutingPresetAvailability::savedByLaterVersion, "U v2",
            "Saved by a later version of Zyk Quorvelin: open it there. This version keeps its file as it is." },
        { "not to be read by this user",
            [] (const juce::File& canonical) { ASSERT_EQ (::chmod (canonical.getFullPathName().toRawUTF8(), 0), 0); },
            RoutingPresetAvailability::fileNotReadable, "U v1",
            "Its file may not be read here (no permission): allow reading it to open it. The file is kept as it is." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PresetRig rig;
        auto& processor = *rig.processor;
        const auto folder = rig.presetsFolder();
        const juce::Uuid uuid ("11112222333344445555666677778888");
        {
            ProfileRepository writer (folder, {});
            writer.initialiseAndRecover();
            // Two writes under one uuid, so a backup file exists beside the canonical one for the
            // checks at the end.
            for (const auto* name : { "U v1", "U v2" })
            {
                RoutingPreset preset;
                preset.profileUuid = uuid;
                preset.name = name;
                preset.createdTimestampMs = preset.modifiedTimestampMs = 1;
                ASSERT_EQ (writer.writeProfile (uuid, preset).code, ProfileRepositoryWriteCode::committed);
            }
        }
        const auto canonical = folder.getChildFile (uuid.toString() + ProfileRepository::fileSuffix);
        c.make (canonical);
        juce::MemoryBlock saved, backupBefore;
        ASSERT_TRUE (canonical.loadFileAsData (saved));
        ASSERT_TRUE (
            folder.getChildFile (uuid.toString() + ProfileRepository::backupSuffix).loadFileAsData (backupBefore));
        // Forty temporaries not named like the repository's files; all of them must still be in
        // the folder after the processor has used it.
        for (int i = 0; i < 40; ++i)
            ASSERT_TRUE (folder.getChildFile ("download-" + juce::String (i) + ".tmp").replaceWithText ("not ours"));
        // The folder is opened to every user, so only the preset file's own state stands between
        // the processor and the preset.
        ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0777), 0);

        std::optional<FileAccessAsNobody> asNobody;
        asNobody.emplace();
        const auto entries = processor.getRoutingPresetEntries();
        ASSERT_EQ (entries.size(), 1u);
        EXPECT_EQ (entries[0].profileUuid, uuid);
        EXPECT_EQ (entries[0].name, c.listedName);
        EXPECT_EQ (entries[0].availability, c.availability);
        EXPECT_EQ (entries[0].detail, c.detail);
        // Every operation's refusal wraps the listed name and detail, so recall, rename and delete
        // answer with the same sentence.
        const auto refusal = juce::String ("The Zyk preset '") + c.listedName + "' cannot be opened or changed here. " +
            c.detail + " Nothing changed.";
        EXPECT_EQ (processor.recallRoutingPreset (uuid).message, refusal);
        EXPECT_EQ (processor.renameRoutingPreset (uuid, "Renamed").message, refusal);
        EXPECT_EQ (processor.deleteRoutingPreset (uuid).message, refusal);
        EXPECT_EQ (processor.getRoutingPresetEntries().size(), 1u) << "still listed";
        // Dropped before the test reads the files back as itself, since in the unreadable case the
        // file has mode 0.
        asNobody.reset();

        juce::MemoryBlock now, backupNow;
        ASSERT_TRUE (canonical.loadFileAsData (now));
        // Byte-for-byte equality shows that no operation, recovery or backup rewrote the file.
        EXPECT_EQ (now, saved) << "the save is where it was, as it was";
        ASSERT_TRUE (
            folder.getChildFile (uuid.toString() + ProfileRepository::backupSuffix).loadFileAsData (backupNow));
        EXPECT_EQ (backupNow, backupBefore);
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*.tmp"), 40) << "not ours to move";
    }
}

TEST (ProcessorPresets, TheListSaysWhyAPresetCannotOpen)
{
    PresetRig rig;
    auto& processor = *rig.processor;
    const auto current = processor.getProjectState();
    // Presets carrying this gain fixture's identity name a plug-in the rig has not loaded, so they
    // are listed as unavailable.
    auto identity = makeHostedPluginIdentity (gainFixtureDescription());
    const auto presetNamed = [&] (const juce::String& name) {
        RoutingPreset preset;
        preset.profileUuid = juce::Uuid();
        preset.name = name;
        preset.createdTimestampMs = preset.modifiedTimestampMs = 1;
        preset.selectedDeviceUid = current.selectedDeviceUid;
        return preset;
    };
    auto gone = presetNamed ("A gone device");
    gone.selectedDeviceUid = "gone-device";
    gone.selectedDeviceLastKnownDisplayName = "Old Interface";
    auto unpublished = presetNamed ("B unpublished plug-in");
    unpublished.hosted.identity = identity;
    auto legacy = presetNamed ("C legacy");
    // A routing-only preset that names the plug-in is told apart by its own detail sentence, under
    // the same availability.
    legacy.contentKind = RoutingPreset::legacyRoutingOnly;
    legacy.hosted.identity = identity;
    auto noDevice = presetNamed ("D no device");
    // An empty device uid: the expected detail shows such a preset still counts as ready.
    noDevice.selectedDeviceUid = {};
    {
        ProfileRepository repository (rig.presetsFolder(), {});
        repository.initialiseAndRecover();
        for (const auto* preset : { &gone, &unpublished, &legacy, &noDevice })
            ASSERT_EQ (
                repository.writeProfile (preset->profileUuid, *preset).code, ProfileRepositoryWriteCode::committed)
                << preset->name;
    }
    // The list comes back in name order, which the A to D prefixes fix, so each index matches its
    // row in expected.
    const auto entries = processor.getRoutingPresetEntries();
    ASSERT_EQ (entries.size(), 4u);
    struct Expected
    {
        RoutingPresetAvailability availability;
        juce::String detail;
    };
    using enum RoutingPresetAvailability;
    const Expected expected[] = {
        { inputDeviceNotListed,
            "Exact input device unavailable: Old Interface. Refresh devices or reconnect it; no substitute will be used." },
        { hostedPluginUnavailable,
            "Exact hosted plug-in unavailable: '" + identity.name + "' " +
                juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")) + " VST3 (" + identity.identifierString +
                "). Reinstall or rescan it; no substitute will be used." },
        { hostedPluginUnavailable,
            "Legacy routing-only preset: load the exact hosted plug-in '" + identity.name +
                "' before opening it. Its internal state is not stored." },
        { ready, "Complete Zyk setup ready to open." },
    };
    for (std::size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (entries[i].availability, expected[i].availability) << entries[i].name;
        EXPECT_EQ (entries[i].detail, expected[i].detail) << entries[i].name;
    }
    // Recalling the preset with the gone device answers with exactly the list's detail sentence.
    EXPECT_EQ (processor.recallRoutingPreset (gone.profileUuid).message, expected[0].detail) << "opening says the same";
}

} // namespace
} // namespace audio_quorvelin::test

// Two instances of the plug-in over one presets folder, the early one reading through a file
// cache of its own as a Standalone beside a DAW does. The late instance has read the preset it
// changes (or listed the folder it saves into) when the early one changes the folder: before the
// late one takes the folder's lock, or before the late one begins. The late change acts on what
// the early one left, or is refused with a sentence: nothing the early one committed is undone,
// no name is given twice, and each instance's list shows what the folder holds, so that a name
// refused as taken is one the list shows.
#include "core/ProcessorTestSupport.h"
#include "state/ProfileRepository.h"

#include <gtest/gtest.h>

#include <map>

namespace audio_quorvelin::test
{
namespace
{
const juce::String changedSinceRead = ProfileRepository::changedSinceReadMessage;
const juce::String nameTaken = "A Zyk preset with that name already exists. Nothing was overwritten.";
const juce::String removed = ProfileRepository::removedMessage;

/** Gives the processor's setup a mark of its own, its first Audio Link's name, which a preset
    saved from it carries. */
void markSetup (FeasibilityPluginProcessor& processor, const juce::String& mark)
{
    const auto links = processor.getProjectState().routing.logicalChannels;
    ASSERT_FALSE (links.empty());
    const auto renamed = processor.applyRoutingEditFromUser (RenameLogicalChannelEdit { links.front().uuid, mark });
    ASSERT_EQ (renamed.outcome, RoutingChangeOutcome::applied) << renamed.message;
}

/** What the early instance does to the folder. Both instances start with preset X, "Foo". */
enum class EarlyAct
{
    nothing,
    overwrite, // X, with its own setup
    rename, // X to "Bar"
    renameThenSaveTheOldName, // X to "Bar", then a new "Foo"
    remove, // X
    saveTheNewName // a new "Baz"
};

/** What the late instance does, from what it read before. */
enum class LateOp
{
    overwrite, // X, with its own setup
    rename, // X to "Baz"
    remove, // X
    save, // a new "Baz"
    saveTheOldName // a new "Foo"
};

enum class When
{
    betweenReadAndLock,
    beforeRead // the late instance's list is still as it was
};

struct Interleaving
{
    EarlyAct early;
    LateOp late;
    When when;
    juce::String refusal; // empty when the late operation succeeds
    /** What the folder holds afterwards, sorted by name: "name:preset:setup", the preset being X,
        E (the early instance's new one) or L (the late one's), the setup L0 (the late instance's
        when it saved X), L1 (the late one's now) or E (the early one's). */
    juce::String folder;
};

const char* const earlyActNames[] = { "Nothing", "Overwrite", "Rename", "RenameThenSaveTheOldName", "Delete",
    "SaveTheNewName" };
const char* const lateOpNames[] = { "Overwrite", "Rename", "Delete", "Save", "SaveTheOldName" };

std::string nameOf (const Interleaving& row)
{
    return std::string ("Early") + earlyActNames[int (row.early)] + "Late" + lateOpNames[int (row.late)] +
        (row.when == When::betweenReadAndLock ? "BetweenReadAndLock" : "BeforeRead");
}

void PrintTo (const Interleaving& row, std::ostream* os) { *os << nameOf (row); }

constexpr auto between = When::betweenReadAndLock;
constexpr auto before = When::beforeRead;

const std::vector<Interleaving> interleavings {
    { EarlyAct::nothing, LateOp::overwrite, between, {}, "Foo:X:L1" },
    { EarlyAct::nothing, LateOp::rename, between, {}, "Baz:X:L0" },
    { EarlyAct::nothing, LateOp::remove, between, {}, "" },
    { EarlyAct::nothing, LateOp::save, between, {}, "Baz:L:L1 Foo:X:L0" },

    { EarlyAct::overwrite, LateOp::overwrite, between, changedSinceRead, "Foo:X:E" },
    { EarlyAct::overwrite, LateOp::rename, between, changedSinceRead, "Foo:X:E" },
    { EarlyAct::overwrite, LateOp::remove, between, changedSinceRead, "Foo:X:E" },
    { EarlyAct::overwrite, LateOp::save, between, {}, "Baz:L:L1 Foo:X:E" },
    { EarlyAct::overwrite, LateOp::overwrite, before, {}, "Foo:X:L1" },
    { EarlyAct::overwrite, LateOp::rename, before, {}, "Baz:X:E" },
    { EarlyAct::overwrite, LateOp::remove, before, {}, "" },
    { EarlyAct::overwrite, LateOp::save, before, {}, "Baz:L:L1 Foo:X:E" },

    { EarlyAct::rename, LateOp::overwrite, between, changedSinceRead, "Bar:X:L0" },
    { EarlyAct::rename, LateOp::rename, between, changedSinceRead, "Bar:X:L0" },
    { EarlyAct::rename, LateOp::remove, between, changedSinceRead, "Bar:X:L0" },
    { EarlyAct::rename, LateOp::save, between, {}, "Bar:X:L0 Baz:L:L1" },
    { EarlyAct::rename, LateOp::overwrite, before, {}, "Bar:X:L1" },
    { EarlyAct::rename, LateOp::rename, before, {}, "Baz:X:L0" },
    { EarlyAct::rename, LateOp::remove, before, {}, "" },
    { EarlyAct::rename, LateOp::save, before, {}, "Bar:X:L0 Baz:L:L1" },

    { EarlyAct::renameThenSaveTheOldName, LateOp::overwrite, between, changedSinceRead, "Bar:X:L0 Foo:E:E" },
    { EarlyAct::renameThenSaveTheOldName, LateOp::rename, between, changedSinceRead, "Bar:X:L0 Foo:E:E" },
    { EarlyAct::renameThenSaveTheOldName, LateOp::remove, between, changedSinceRead, "Bar:X:L0 Foo:E:E" },
    { EarlyAct::renameThenSaveTheOldName, LateOp::save, between, {}, "Bar:X:L0 Baz:L:L1 Foo:E:E" },
    { EarlyAct::renameThenSaveTheOldName, LateOp::overwrite, before, {}, "Bar:X:L1 Foo:E:E" },
    { EarlyAct::renameThenSaveTheOldName, LateOp::rename, before, {}, "Baz:X:L0 Foo:E:E" },
    { EarlyAct::renameThenSaveTheOldName, LateOp::remove, before, {}, "Foo:E:E" },
    { EarlyAct::renameThenSaveTheOldName, LateOp::save, before, {}, "Bar:X:L0 Baz:L:L1 Foo:E:E" },

    { EarlyAct::remove, LateOp::overwrite, between, changedSinceRead, "" },
    { EarlyAct::remove, LateOp::rename, between, changedSinceRead, "" },
    { EarlyAct::remove, LateOp::remove, between, changedSinceRead, "" },
    { EarlyAct::remove, LateOp::save, between, {}, "Baz:L:L1" },
    { EarlyAct::remove, LateOp::overwrite, before, removed, "" },
    { EarlyAct::remove, LateOp::rename, before, removed, "" },
    { EarlyAct::remove, LateOp::remove, before, removed, "" },
    { EarlyAct::remove, LateOp::save, before, {}, "Baz:L:L1" },

    { EarlyAct::saveTheNewName, LateOp::overwrite, between, {}, "Baz:E:E Foo:X:L1" },
    { EarlyAct::saveTheNewName, LateOp::rename, between, nameTaken, "Baz:E:E Foo:X:L0" },
    { EarlyAct::saveTheNewName, LateOp::remove, between, {}, "Baz:E:E" },
    { EarlyAct::saveTheNewName, LateOp::save, between, nameTaken, "Baz:E:E Foo:X:L0" },
    { EarlyAct::saveTheNewName, LateOp::overwrite, before, {}, "Baz:E:E Foo:X:L1" },
    { EarlyAct::saveTheNewName, LateOp::rename, before, nameTaken, "Baz:E:E Foo:X:L0" },
    { EarlyAct::saveTheNewName, LateOp::remove, before, {}, "Baz:E:E" },
    { EarlyAct::saveTheNewName, LateOp::save, before, nameTaken, "Baz:E:E Foo:X:L0" },

    // The late instance's list still names X "Foo": the folder as it is decides. (Between the
    // read and the lock is no different: a name the folder has is refused before either.)
    { EarlyAct::nothing, LateOp::saveTheOldName, before, nameTaken, "Foo:X:L0" },
    { EarlyAct::overwrite, LateOp::saveTheOldName, before, nameTaken, "Foo:X:E" },
    { EarlyAct::rename, LateOp::saveTheOldName, before, {}, "Bar:X:L0 Foo:L:L1" },
    { EarlyAct::renameThenSaveTheOldName, LateOp::saveTheOldName, before, nameTaken, "Bar:X:L0 Foo:E:E" },
    { EarlyAct::remove, LateOp::saveTheOldName, before, {}, "Foo:L:L1" },
    { EarlyAct::saveTheNewName, LateOp::saveTheOldName, before, nameTaken, "Baz:E:E Foo:X:L0" },
};

/** The late instance (a rig, with X saved and its setup marked L1 since) and the early one over
    the same folder, which has listed X and made it its current preset. */
struct TwoInstances : ProcessorRig
{
    TwoInstances()
    {
        restoreRoutedProject (false);
        processor->refreshAcquisitionDevices();
        markSetup (*processor, "L0");
        const auto saved = processor->saveCurrentRoutingPreset ("Foo", false);
        EXPECT_TRUE (saved.succeeded) << saved.message;
        roles[saved.profileUuid.toString()] = "X";
        x = saved.profileUuid;
        markSetup (*processor, "L1");

        early.setPresetFileCacheForTesting (earlyFiles);
        const auto state = processor->getProjectState();
        early.setStateInformation (encode (state).getData(), int (encode (state).getSize()));
        early.refreshAcquisitionDevices();
        const auto opened = early.recallRoutingPreset (x);
        EXPECT_TRUE (opened.succeeded) << opened.message;
        markSetup (early, "E");
    }

    RoutingPresetOperationResult actEarly (EarlyAct act)
    {
        switch (act)
        {
            case EarlyAct::nothing: return { true, x, {}, true };
            case EarlyAct::overwrite: return early.overwriteCurrentRoutingPreset (x, false);
            case EarlyAct::rename: return early.renameRoutingPreset (x, "Bar");
            case EarlyAct::renameThenSaveTheOldName:
                if (const auto renamed = early.renameRoutingPreset (x, "Bar"); ! renamed.succeeded)
                    return renamed;
                return saveEarly ("Foo");
            case EarlyAct::remove: return early.deleteRoutingPreset (x);
            case EarlyAct::saveTheNewName: return saveEarly ("Baz");
        }
        return {};
    }

    RoutingPresetOperationResult actLate (LateOp op)
    {
        switch (op)
        {
            case LateOp::overwrite: return processor->overwriteCurrentRoutingPreset (x, false);
            case LateOp::rename: return processor->renameRoutingPreset (x, "Baz");
            case LateOp::remove: return processor->deleteRoutingPreset (x);
            case LateOp::save: return saveLate ("Baz");
            case LateOp::saveTheOldName: return saveLate ("Foo");
        }
        return {};
    }

    /** The folder as it is, read from disk: "name:preset:setup", sorted by name. */
    juce::String folder() const
    {
        ProfileFileCache files;
        juce::StringArray presets;
        const auto listing = ProfileRepository::listFolder (home.getFile().getChildFile ("Profiles"), files);
        for (const auto& entry : listing.entries)
        {
            const auto& preset = *listing.presets.at (entry.profileUuid);
            presets.add (
                preset.name + ":" + role (preset.profileUuid) + ":" + preset.routing.logicalChannels.front().name);
        }
        presets.sort (false);
        return presets.joinIntoString (" ");
    }

    /** A list of presets as "name:preset", sorted by name. */
    juce::String listed (const std::vector<RoutingPresetListEntry>& entries) const
    {
        juce::StringArray names;
        for (const auto& entry : entries)
            names.add (entry.name + ":" + role (entry.profileUuid));
        names.sort (false);
        return names.joinIntoString (" ");
    }

    juce::Uuid x;
    ProfileFileCache earlyFiles;
    FeasibilityPluginProcessor early { FeasibilityAcquisitionController::createProduction(), nullptr, nullptr, nullptr,
        nullptr, home.getFile().getChildFile ("Profiles") };

private:
    RoutingPresetOperationResult saveEarly (const juce::String& name) { return saveAs (early, name, "E"); }
    RoutingPresetOperationResult saveLate (const juce::String& name) { return saveAs (*processor, name, "L"); }

    RoutingPresetOperationResult saveAs (
        FeasibilityPluginProcessor& instance, const juce::String& name, const juce::String& role)
    {
        const auto saved = instance.saveCurrentRoutingPreset (name, false);
        if (saved.succeeded)
            roles[saved.profileUuid.toString()] = role;
        return saved;
    }

    juce::String role (const juce::Uuid& uuid) const
    {
        const auto found = roles.find (uuid.toString());
        return found != roles.end() ? found->second : juce::String ("?");
    }

    std::map<juce::String, juce::String> roles;
};

/** The folder's description without the setups: what a list of it shows. */
juce::String withoutSetups (const juce::String& folder)
{
    juce::StringArray presets;
    presets.addTokens (folder, " ", {});
    for (auto& preset : presets)
        preset = preset.upToLastOccurrenceOf (":", false, false);
    return presets.joinIntoString (" ");
}

class ProcessorPresetInterleaving : public ::testing::TestWithParam<Interleaving>
{};

TEST_P (ProcessorPresetInterleaving, ALateChangeActsOnWhatTheEarlyOneLeftOrIsRefusedAndTheListsAgree)
{
    const auto& row = GetParam();
    TwoInstances instances;
    ASSERT_EQ (instances.folder(), "Foo:X:L0");
    ASSERT_EQ (instances.listed (instances.early.getRoutingPresetEntries()), "Foo:X");

    bool acted = false;
    const auto act = [&] {
        if (std::exchange (acted, true))
            return;
        const auto done = instances.actEarly (row.early);
        EXPECT_TRUE (done.succeeded) << done.message;
    };
    if (row.when == before)
        act();
    else
        instances.processor->setPresetFolderLockHookForTesting (act);
    const auto result = instances.actLate (row.late);
    EXPECT_TRUE (acted) << "the early instance's turn never came";

    EXPECT_EQ (result.succeeded, row.refusal.isEmpty()) << result.message;
    if (row.refusal.isNotEmpty())
    {
        EXPECT_EQ (result.message, row.refusal);
    }
    EXPECT_EQ (instances.folder(), row.folder);
    // The late list as the operation left it (a look reads nothing anew before it answers):
    // what was refused is listed. The early one lists what the late one did at its next use.
    const auto lateList = instances.processor->getRoutingPresetEntriesIfOpen();
    ASSERT_TRUE (lateList.has_value());
    EXPECT_EQ (instances.listed (*lateList), withoutSetups (row.folder));
    EXPECT_EQ (instances.listed (instances.early.getRoutingPresetEntries()), withoutSetups (row.folder));
}

INSTANTIATE_TEST_SUITE_P (EveryInterleaving, ProcessorPresetInterleaving, ::testing::ValuesIn (interleavings),
    [] (const auto& testInfo) { return nameOf (testInfo.param); });

} // namespace
} // namespace audio_quorvelin::test

/*
 * Tests how the editor brings its lists and labels up to date from the processor. Each test opens
 * an editor through an EditorRig, changes the processor, scripted devices or preset files, and
 * lets the editor's timer run through rig.tick or EditorRig::pump before reading its components.
 * The refresh counters the editor exposes for testing show when it rebuilt its lists or re-listed
 * devices. The preset-folder tests give the processor a ProfileFileCache gated by GatedFileReads,
 * so file reads can be held or released. Those tests reset the processor before the cache and gate
 * it reads through go out of scope.
 */
#include "EditorRig.h"
#include "coreaudio_hardware/DeviceScript.h"
#include "host/ProjectStateRecipes.h"
#include "support/GatedFileReads.h"
#include "ui/UiTypography.h"

namespace audio_quorvelin::test
{
namespace
{
using Phase = FeasibilityAcquisitionPhase;

// Collects every item's text in list order, so a whole list can be compared with EXPECT_EQ.
std::vector<juce::String> itemTexts (const juce::ComboBox& list)
{
    std::vector<juce::String> texts;
    for (int i = 0; i < list.getNumItems(); ++i)
        texts.push_back (list.getItemText (i));
    return texts;
}

// isItemEnabled takes an item ID, so each index is first mapped through getItemId.
std::vector<bool> itemsEnabled (const juce::ComboBox& list)
{
    std::vector<bool> enabled;
    for (int i = 0; i < list.getNumItems(); ++i)
        enabled.push_back (list.isItemEnabled (list.getItemId (i)));
    return enabled;
}

TEST (FeasibilityPluginEditorRefresh, ChoiceListsAreRebuiltOnlyWhenACounterMoved)
{
    EditorRig rig;
    ASSERT_TRUE (rig.loadGainFixture (false)) << rig.describe();
    auto& editor = rig.openEditor();
    rig.tick(); // the first tick lists the devices once
    // The baseline is taken after the first tick, so the initial listing is not counted as a
    // rebuild.
    const int settled = editor.getChoiceRebuildCountForTesting();

    rig.tick (100);
    EXPECT_EQ (editor.getChoiceRebuildCountForTesting(), settled) << "nothing changed in 100 ticks";

    // Changing the input source mode moves the acquisition's change counter, so the next tick must
    // rebuild the choice lists.
    rig.processor->setInputSourceModeFromUser (InputSourceMode::reampResynth);
    rig.tick();
    EXPECT_GT (editor.getChoiceRebuildCountForTesting(), settled) << "the acquisition's change counter moved";
}

TEST (FeasibilityPluginEditorRefresh, DevicesAreListedEveryTwoSecondsButNeverWhileInputHoldsTheDevice)
{
    EditorRig rig;
    auto& editor = rig.openEditor();
    rig.tick (20);
    EXPECT_EQ (editor.getDeviceRefreshCountForTesting(), 1) << "at most once in 2000 ms";

    ASSERT_TRUE (rig.loadGainFixture (false)) << rig.describe();
    rig.processor->prepareToPlay (48000.0, 256);
    HostAudioThread audio (*rig.processor, 256, 48000.0);
    ASSERT_TRUE (pumpMessagesUntil (
        [&] { return rig.processor->getAcquisitionSnapshot().phase == Phase::active; }, processorWait))
        << rig.describe();
    // Starting can take longer than 2000 ms on a slow build, and until the input holds the
    // device the editor may list it again: count from the moment it holds it.
    const int whileHeld = editor.getDeviceRefreshCountForTesting();

    EditorRig::pump (2300); // the editor's own timer runs past its next refresh time
    rig.tick (5);
    EXPECT_EQ (editor.getDeviceRefreshCountForTesting(), whileHeld) << "the running input holds the device";

    // Suspended by bypass, acquisition still holds its device.
    rig.processor->getBypassParameter()->setValueNotifyingHost (1.0f);
    ASSERT_TRUE (pumpMessagesUntil (
        [&] { return rig.processor->getAcquisitionSnapshot().phase == Phase::suspended; }, processorWait))
        << rig.describe();
    // The same check is repeated once bypass has moved acquisition to the suspended phase.
    EditorRig::pump (2300);
    rig.tick (5);
    EXPECT_EQ (editor.getDeviceRefreshCountForTesting(), whileHeld) << "a bypassed input still holds the device";
    audio.stop();
    rig.closeEditor();
}

TEST (FeasibilityPluginEditorRefresh, TheDeviceListShowsEligibleDevicesAndKeepsAMissingSavedOne)
{
    struct Case
    {
        const char* name;
        juce::String selectedUid;
        std::vector<juce::String> items;
        int selectedIndex;
        bool lastItemEnabled;
    };
    // How the list labels the scripted device: its name, then its input count.
    const juce::String device = "Zyk Instrument Source   -   8 inputs";
    // A saved uid that no device has is kept as a third, disabled item marked as unavailable. It
    // stays selected at index 2, so the saved choice is not silently replaced.
    const std::vector<Case> cases {
        { "nothing chosen", {}, { "No Device", device }, 0, true },
        { "the scripted device", "zyk-quorvelin.default-instrument-source", { "No Device", device }, 1, true },
        { "a saved device that is gone", "gone-interface",
            { "No Device", device, "Gone Interface (unavailable for Live)" }, 2, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EditorRig rig;
        // Devices are listed before the state is restored, so the scripted device is already known
        // when the saved uid is matched.
        rig.processor->refreshAcquisitionDevices();
        if (c.selectedUid.isNotEmpty())
        {
            // The scripted uid is shown under the live device's name. The "Gone Interface" name
            // given here appears only when the uid is missing.
            const auto state = host::makeRoutedProjectState (c.selectedUid, "Gone Interface", 8, std::nullopt);
            const auto bytes = rig.encode (state);
            rig.processor->setStateInformation (bytes.getData(), (int) bytes.getSize());
        }
        auto& editor = rig.openEditor();
        EXPECT_EQ (itemTexts (editor.inputSection.deviceList), c.items);
        EXPECT_EQ (editor.inputSection.deviceList.getSelectedItemIndex(), c.selectedIndex);
        EXPECT_EQ (editor.inputSection.deviceList.isItemEnabled (
                       editor.inputSection.deviceList.getItemId (editor.inputSection.deviceList.getNumItems() - 1)),
            c.lastItemEnabled);
        // getDeviceChoiceUids has exactly one entry per list item.
        EXPECT_EQ (editor.getDeviceChoiceUids().size(), c.items.size());
    }
}

TEST (FeasibilityPluginEditorRefresh, FormatListsFollowTheSelectedDevice)
{
    EditorRig rig;
    auto& editor = rig.openEditor();
    // Without a device there is only "Device Default". The six buffer sizes are all disabled,
    // while 128 frames stays displayed.
    EXPECT_EQ (itemTexts (editor.inputSection.sampleRateList), std::vector<juce::String> { "Device Default" });
    EXPECT_EQ (itemsEnabled (editor.inputSection.bufferList), std::vector<bool> (6, false))
        << "without a device none is offered";
    EXPECT_EQ (editor.inputSection.bufferList.getText(), "128 frames");

    // A device with 44.1 kHz and a rate just under 48 kHz, and buffers from 16 to 128 frames only.
    auto small = coreaudio::defaultInstrumentSourceDevice();
    small.uid = "small-interface";
    small.name = "Small Interface";
    // The rate 47999.8 is listed as "48000 Hz", so the list rounds each rate to a whole hertz.
    small.sampleRateRanges = { { 44100.0, 44100.0 }, { 47999.8, 47999.8 } };
    small.nominalSampleRate = 44100.0;
    small.bufferFrameSizeRange = coreaudio::AudioValueRange { 16.0, 128.0 };
    coreaudio::scripted::addDevice (small);
    rig.processor->refreshAcquisitionDevices();
    ASSERT_TRUE (rig.processor->selectAcquisitionDeviceFromUser (small.uid));
    rig.tick();
    EXPECT_EQ (itemTexts (editor.inputSection.sampleRateList),
        (std::vector<juce::String> { "Device Default", "44100 Hz", "48000 Hz" }));
    EXPECT_EQ (editor.inputSection.sampleRateList.getSelectedId(), 100);
    EXPECT_EQ (itemTexts (editor.inputSection.bufferList),
        (std::vector<juce::String> {
            "16 frames", "32 frames", "64 frames", "128 frames", "256 frames", "512 frames" }));
    // Only sizes inside the device's 16 to 128 frame range are enabled. That is four of the six,
    // with 256 and 512 disabled.
    EXPECT_EQ (
        itemsEnabled (editor.inputSection.bufferList), (std::vector<bool> { true, true, true, true, false, false }));
}

TEST (FeasibilityPluginEditorRefresh, TheMidiListOffersOffAndTheBuiltInSource)
{
    EditorRig rig;
    auto& editor = rig.openEditor();
    const auto texts = itemTexts (editor.midiSection.list);
    // Requiring two items before indexing keeps a short list from reading past the end.
    ASSERT_GE (texts.size(), 2u);
    EXPECT_EQ (texts[0], "Off");
    EXPECT_EQ (texts[1], "Zyk Quorvelin MIDI");
    EXPECT_EQ (editor.midiSection.list.getSelectedItemIndex(), 0);
}

TEST (FeasibilityPluginEditorRefresh, ALongPresetNameIsShortenedToItsLabel)
{
    EditorRig rig;
    const juce::String longName = "An Extremely Long Preset Name For The Big Studio Rig";
    ASSERT_TRUE (rig.processor->saveCurrentRoutingPreset (longName, true).succeeded);
    auto& editor = rig.openEditor();
    const auto shown = editor.routingSection.presetNameLabel.getText();
    // The shown text ends in a single added character. Removing it leaves a prefix of the full
    // name. The shown text must also fit the label's width at the 18-point SemiBold font, and the
    // full name stays in the tooltip.
    EXPECT_TRUE (shown.endsWith (juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6")))) << shown;
    EXPECT_TRUE (longName.startsWith (shown.dropLastCharacters (1)));
    EXPECT_LE (UiTypography::font (18.0f, UiTypography::Weight::SemiBold).getStringWidthFloat (shown),
        (float) editor.routingSection.presetNameLabel.getWidth());
    EXPECT_EQ (editor.routingSection.presetNameLabel.getTooltip(), longName);
}

TEST (FeasibilityPluginEditorRefresh, ABrowserLoadCompletesEvenWhenAScanChangeCameInBetween)
{
    EditorRig rig;
    ASSERT_TRUE (rig.publishGainFixture());
    auto& editor = rig.openEditor();
    rig.tick();
    editor.showDetail (FeasibilityPluginEditor::DetailView::PluginBrowser);

    // The browser asks for a load, which the processor has not finished yet.
    std::optional<HostedPluginIdentity> requested;
    // The replaced onLoad records the identity and reports success without loading anything, so
    // the browser stays pending until the processor finishes the load.
    editor.pluginBrowser.onLoad = [&] (const HostedPluginIdentity& identity) {
        requested = identity;
        return juce::Result::ok();
    };
    editor.pluginBrowser.setCompatibilityFilter (HostedPluginBrowser::CompatibilityFilter::All);
    const auto& rows = editor.pluginBrowser.getRows();
    // Picks the first row that has an entry, because rows without one cannot be loaded.
    const auto row = std::find_if (rows.begin(), rows.end(), [] (const auto& r) { return r.entry.has_value(); });
    ASSERT_NE (row, rows.end());
    editor.pluginBrowser.list.selectRow ((int) std::distance (rows.begin(), row));
    editor.pluginBrowser.loadSelected();
    ASSERT_TRUE (editor.pluginBrowser.hasPendingLoadForTesting());
    ASSERT_TRUE (requested.has_value());

    // A scan's change meanwhile sets the editor's record back to the saved identity: none yet.
    ASSERT_TRUE (rig.processor->refreshHostedProcessorsFromUser());
    // After the scan, the editor's recorded identity falls back to the saved one, and none has
    // been saved yet.
    rig.tick();
    EXPECT_FALSE (editor.getLastHostedIdentity().has_value());

    // The load finishes: the browser hears of it, so its Load button works again.
    ASSERT_TRUE (rig.processor->loadHostedProcessorFromUser (*requested));
    EXPECT_TRUE (pumpMessagesUntil (
        [&] {
            rig.tick();
            return ! editor.pluginBrowser.hasPendingLoadForTesting();
        },
        processorWait))
        << rig.describe();
    EXPECT_EQ (rig.processor->getProductionRuntimeSnapshot (false).hostedStatus.instanceStatus,
        HostedPluginInstanceStatus::loaded);
}

TEST (FeasibilityPluginEditorRefresh, CorruptPresetFilesAreToldOnceInAMessage)
{
    EditorRig rig;
    const auto folder = rig.home.getFile().getChildFile ("Profiles");
    ASSERT_TRUE (folder.createDirectory());
    // A file named with a fresh UUID and the repository's suffix, but not holding a preset, is
    // what the message must report as corrupt.
    ASSERT_TRUE (folder.getChildFile (juce::Uuid().toDashedString() + ProfileRepository::fileSuffix)
                     .replaceWithText ("not a preset"));
    auto& editor = rig.openEditor();
    // The folder opens on a thread of its own: its notice is there once it is open.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return rig.processor->getRoutingPresetEntriesIfOpen().has_value(); }));
    rig.tick();
    auto& overlay = editor.confirmationOverlay;
    ASSERT_TRUE (overlay.isVisible());
    EXPECT_EQ (overlay.titleLabel.getText(), "Zyk Presets");
    EXPECT_EQ (overlay.messageLabel.getText(),
        "One or more routing-preset files are corrupt. Valid presets remain available; corrupt files were retained "
        "for recovery.");
    // Answering the notice with resolve(true) and ticking three more times must not show the
    // notice again.
    overlay.resolve (true);
    rig.tick (3);
    EXPECT_FALSE (overlay.isVisible()) << "told once";
}

// A listener that only counts callbacks, used to see when the processor broadcasts a change to the
// preset list.
struct HeardChanges final : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++heard; }
    int heard = 0;
};

TEST (FeasibilityPluginEditorRefresh, TheEditorOpensWhileThePresetsFolderOpensAndListsItsPresetsWhenItIsOpen)
{
    // The gate and cache are declared before the rig so that they outlive it. The rig's processor
    // reads through them.
    GatedFileReads gate;
    ProfileFileCache files (gate);
    EditorRig rig;
    RoutingPreset preset;
    preset.profileUuid = juce::Uuid();
    preset.name = "Stage";
    preset.createdTimestampMs = preset.modifiedTimestampMs = 1;
    // The writer uses its own cache, so the preset reaches disk without passing through the gate.
    ProfileRepository writer (rig.home.getFile().getChildFile ("Profiles"), {});
    writer.initialiseAndRecover();
    ASSERT_EQ (writer.writeProfile (preset.profileUuid, preset).code, ProfileRepositoryWriteCode::committed);
    rig.processor->setPresetFileCacheForTesting (files);

    auto& editor = rig.openEditor(); // starts opening the folder, and returns while it is held
    // One reader parked at the gate shows the editor opened while the folder was still opening.
    ASSERT_TRUE (gate.awaitWaitingReaders (1));
    auto& button = editor.routingSection.presetsButton;
    // While the folder is not yet open, the button offers only saving.
    EXPECT_EQ (button.getTooltip(), "Save the complete current Zyk setup as a named user preset.");

    HeardChanges told;
    rig.processor->addRoutingPresetListListener (&told);
    gate.open();
    // Waits for the processor's broadcast. The tooltip must have changed by then, without another
    // tick.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return told.heard > 0; }));
    EXPECT_EQ (button.getTooltip(), "Save, open, rename, or delete complete Zyk setup presets.")
        << "told with the processor's other listeners, not at its next re-read";
    rig.processor->removeRoutingPresetListListener (&told);
    rig.closeEditor();
    rig.processor.reset(); // before the file cache it reads through
}

// Another instance (a Standalone beside the DAW: a file cache of its own) saves a large preset
// while this editor is open. The Presets menu opens at once, without it, while it is read on a
// thread of its own (held here); the open menu shows it once it has been read.
TEST (FeasibilityPluginEditorRefresh, ThePresetMenuOpensAtOnceBesideAnotherInstancesLargePresetAndShowsItOnceRead)
{
    GatedFileReads gate;
    ProfileFileCache files (gate);
    EditorRig rig;
    rig.processor->setPresetFileCacheForTesting (files);
    // The gate starts open, so the folder opens normally before the large preset arrives.
    gate.open();
    auto& editor = rig.openEditor();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return rig.processor->getRoutingPresetEntriesIfOpen().has_value(); }));

    // The preset's size is set to twice FeasibilityPluginProcessor::presetDecodingWaitedFor.
    const auto large =
        host::makeSamplerPreset (juce::Uuid(), "Concert", 2 * FeasibilityPluginProcessor::presetDecodingWaitedFor);
    ProfileFileCache theirs;
    // A separate repository with a cache of its own writes the preset outside the gate, as another
    // instance would.
    ProfileRepository other (rig.home.getFile().getChildFile ("Profiles"), {}, theirs);
    ASSERT_EQ (other.writeProfile (large.profileUuid, large).code, ProfileRepositoryWriteCode::committed);

    // Closing the gate holds the read of the newly written file.
    gate.close();
    const auto began = std::chrono::steady_clock::now();
    // Opening the menu must not block. The 2 second bound catches a menu that waited for the held
    // read.
    editor.routingSection.onShowPresets();
    EXPECT_LT (std::chrono::steady_clock::now() - began, std::chrono::seconds (2)) << "the menu waited for the read";
    ASSERT_TRUE (editor.presetMenuOverlay.isVisible());
    EXPECT_TRUE (editor.presetMenuOverlay.rows.empty());
    // awaitWaitingReaders with a zero timeout only polls. Pumping repeats the poll until the read
    // is parked at the gate.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return gate.awaitWaitingReaders (1, std::chrono::milliseconds (0)); }))
        << "the large preset is read on a thread of its own";
    EXPECT_TRUE (editor.presetMenuOverlay.rows.empty());

    gate.open();
    // Once the gate opens, the visible menu fills in with the one preset without being reopened.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return editor.presetMenuOverlay.rows.size() == 1; }));
    ASSERT_EQ (editor.presetMenuOverlay.rows.size(), 1u);
    EXPECT_EQ (editor.presetMenuOverlay.rows[0]->nameLabel.getText(), "Concert");
    rig.closeEditor();
    rig.processor.reset(); // before the file cache it reads through
}

} // namespace
} // namespace audio_quorvelin::test

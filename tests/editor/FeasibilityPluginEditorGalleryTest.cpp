/*
 * Each test drives a processor into one of its main states, opens its editor, lets the editor's
 * timers run, checks a few texts or bounds, and compares the editor with a stored golden image
 * through expectMatchesGolden. GalleryRig adds three helpers to EditorRig: starting input through
 * the gain fixture with a simulated host audio thread, restoring a project routed to a plug-in
 * that cannot be found, and settling the editor. Each test first reaches its state, usually
 * waiting for it with pumpMessagesUntil, and only then calls settle, so the picture shows the
 * state rather than a transition.
 */
#include "EditorRig.h"
#include "coreaudio_hardware/ScriptedCoreAudioHardware.h"

#include "ui/EditorPalette.h"
#include "ui/Gallery.h"

namespace audio_quorvelin::test
{
namespace
{
using Phase = FeasibilityAcquisitionPhase;

/** The editor of a processor in one of its main states, photographed after its timers ran. */
struct GalleryRig : EditorRig
{
    // The editor is closed first, then the host audio thread is stopped. audio stays null in tests
    // that never start input, hence the check.
    ~GalleryRig()
    {
        closeEditor();
        if (audio != nullptr)
            audio->stop();
    }

    /** The routed project into the gain fixture with input running and the host calling. */
    bool startInputThroughGainFixture (bool monoOutput)
    {
        if (! loadGainFixture (monoOutput))
            return false;
        // The 48000 Hz rate and 256-sample block match the values given to HostAudioThread on the
        // next line, so the processor is prepared for the blocks the thread delivers.
        processor->prepareToPlay (48000.0, 256);
        audio = std::make_unique<HostAudioThread> (*processor, 256, 48000.0);
        // Succeeds only when the acquisition phase is active and the thread's last peak is above
        // 0.05, so signal has actually passed through. On timeout it returns false, and callers
        // assert on it with describe() for context.
        return pumpMessagesUntil (
            [this] { return processor->getAcquisitionSnapshot().phase == Phase::active && audio->lastPeak() > 0.05f; },
            processorWait);
    }

    /** Restores a project routed into a plug-in of that name that is nowhere to be found, and
        tries to load it, as Reload does. */
    void restoreMissingPlugIn (const juce::String& name)
    {
        // Starts from the gain fixture's identity and replaces name, path and identifier so that
        // nothing scanned matches. For "Vanished Reverb" the path becomes "/nowhere/Vanished
        // Reverb.vst3" and the identifier "VST3-Vanished Reverb-1-2".
        auto identity = makeHostedPluginIdentity (gainFixtureDescription());
        identity.name = name;
        identity.fileOrIdentifier = "/nowhere/" + name + ".vst3";
        identity.identifierString = "VST3-" + name + "-1-2";
        const auto bytes = encode (host::makeRoutedProjectState (device.uid, device.name, 8, identity));
        processor->setStateInformation (bytes.getData(), (int) bytes.getSize());
        // Without this retry the restored state is only loaded; the retry makes the processor try
        // to load the plug-in, and that attempt fails.
        processor->retryHostedProcessorFromUser();
    }

    /** Lets both timers run, so that lamps, meters and lists are current. */
    void settle()
    {
        // Tests that opened the editor earlier keep that same editor; only a missing one is opened
        // here.
        if (editor == nullptr)
            openEditor();
        pump (600);
    }

    // Null until startInputThroughGainFixture runs. Stopping it is how the host-stopped-calling
    // test makes the host go quiet.
    std::unique_ptr<HostAudioThread> audio;
};

// No project is restored, so the editor starts with no device chosen.
TEST (FeasibilityPluginEditorGallery, FirstStartWithoutADevice)
{
    GalleryRig rig;
    rig.settle();
    EXPECT_EQ (rig.editor->headlineLabel.getText(), "No input device selected");
    expectMatchesGolden (*rig.editor, "editor-first-start");
}

TEST (FeasibilityPluginEditorGallery, InputRunningThroughTheHostedPlugIn)
{
    // Both output layouts are photographed: with mono DAW output the editor grows to 764 for its
    // output list, and its golden name carries "-764".
    for (const bool mono : { false, true })
    {
        SCOPED_TRACE (mono ? "mono DAW output" : "stereo DAW output");
        GalleryRig rig;
        ASSERT_TRUE (rig.startInputThroughGainFixture (mono)) << rig.describe();
        rig.settle();
        auto& editor = *rig.editor;
        // The bridge's health settles after the start's transition.
        EXPECT_TRUE (pumpMessagesUntil ([&] { return editor.headlineLabel.getText() == "Receiving"; }, processorWait))
            << editor.headlineLabel.getText();
        EXPECT_EQ (editor.startButton.getButtonText(), "Stop");
        // Only the first lamp is checked, as proof that the scripted input reaches the meters.
        EXPECT_TRUE (editor.inputSection.activityIndicators.getLit()[0]) << "the scripted strings light their lamps";
        EXPECT_EQ (editor.getHeight(), mono ? 764 : 748);
        expectMatchesGolden (editor, mono ? "editor-input-running-764" : "editor-input-running");
    }
}

TEST (FeasibilityPluginEditorGallery, HostedPlugInLoadedWithInputOff)
{
    for (const bool mono : { false, true })
    {
        SCOPED_TRACE (mono ? "mono DAW output" : "stereo DAW output");
        GalleryRig rig;
        ASSERT_TRUE (rig.loadGainFixture (mono)) << rig.describe();
        rig.settle();
        auto& editor = *rig.editor;
        EXPECT_TRUE (editor.hostedSection.nameLabel.getText().startsWith ("ZQ Gain Fixture"));
        // The output list is shown only when the DAW output is mono, because the plug-in then has
        // more outputs than the DAW.
        EXPECT_EQ (editor.hostedSection.leftOutputList.isVisible(), mono);
        expectMatchesGolden (editor, mono ? "editor-hosted-loaded-764" : "editor-hosted-loaded");
    }
}

TEST (FeasibilityPluginEditorGallery, DeviceLostWhileRunning)
{
    GalleryRig rig;
    ASSERT_TRUE (rig.startInputThroughGainFixture (false)) << rig.describe();
    // The editor is opened before the device is removed, because the processor learns the device
    // is missing only after the editor lists devices again.
    rig.openEditor();
    coreaudio::scripted::removeDevice (coreaudio::scripted::deviceIds().front());
    // Lost, then (once the editor lists the devices again) known to be missing.
    ASSERT_TRUE (pumpMessagesUntil (
        [&] { return rig.processor->getAcquisitionSnapshot().phase == Phase::selectedDeviceUnavailable; },
        processorWait))
        << rig.describe();
    rig.settle();
    auto& editor = *rig.editor;
    EXPECT_EQ (editor.startButton.getButtonText(), "Start");
    // Besides the text, the headline colour must be the palette's red for a lost device.
    EXPECT_EQ (editor.headlineLabel.findColour (juce::Label::textColourId), palette::redColour);
    expectMatchesGolden (editor, "editor-device-lost");
}

TEST (FeasibilityPluginEditorGallery, SavedPlugInThatCannotBeLoaded)
{
    GalleryRig rig;
    rig.restoreMissingPlugIn ("Vanished Reverb");
    rig.settle();
    auto& editor = *rig.editor;
    // A failed load must offer Reload, both through the editor's query and through the button's
    // own visibility.
    EXPECT_TRUE (editor.isHostedReloadVisible()) << rig.describe();
    EXPECT_TRUE (editor.hostedSection.reloadButton.isVisible());
    // In editor coordinates the status ends at 347 + 21 = 368 and Reload starts at 370. In the
    // main view without Reload, the status instead takes 37 pixels, down to 384.
    EXPECT_EQ (
        editor.getLocalArea (&editor.hostedSection.reloadButton, editor.hostedSection.reloadButton.getLocalBounds()),
        juce::Rectangle<int> (28, 370, 76, 14))
        << "without output lists the third row of the section is 14 pixels high";
    EXPECT_EQ (
        editor.getLocalArea (&editor.hostedSection.statusLabel, editor.hostedSection.statusLabel.getLocalBounds()),
        juce::Rectangle<int> (28, 347, 280, 21))
        << "Reload takes the row under the status";
    EXPECT_TRUE (editor.hostedSection.statusLabel.getText().endsWith ("Unavailable"))
        << editor.hostedSection.statusLabel.getText();
    // Its routes are unresolved only because it is missing: the headline names it, not Routing.
    EXPECT_EQ (editor.headlineLabel.getText(), "Vanished Reverb could not be loaded");
    expectMatchesGolden (editor, "editor-hosted-failure");
}

TEST (FeasibilityPluginEditorGallery, InputStoppedByBypass)
{
    GalleryRig rig;
    ASSERT_TRUE (rig.startInputThroughGainFixture (false)) << rig.describe();
    // Setting bypass to 1.0 through the host parameter must move acquisition to the suspended
    // phase.
    rig.processor->getBypassParameter()->setValueNotifyingHost (1.0f);
    ASSERT_TRUE (pumpMessagesUntil (
        [&] { return rig.processor->getAcquisitionSnapshot().phase == Phase::suspended; }, processorWait))
        << rig.describe();
    rig.settle();
    auto& editor = *rig.editor;
    EXPECT_EQ (editor.headlineLabel.getText(), "Audio Input stopped because Zyk Quorvelin is bypassed");
    expectMatchesGolden (editor, "editor-bypassed");
}

// The host stopped calling: input stops, and with automatic start armed the guidance says it
// starts again by itself rather than asking for Start Audio Input.
TEST (FeasibilityPluginEditorGallery, InputStoppedWhileTheHostStoppedCalling)
{
    GalleryRig rig;
    ASSERT_TRUE (rig.startInputThroughGainFixture (false)) << rig.describe();
    // Stopping the thread ends the processing callbacks; the wait is on the stop reason rather
    // than the phase.
    rig.audio->stop();
    ASSERT_TRUE (pumpMessagesUntil (
        [&] {
            return rig.processor->getAcquisitionSnapshot().stopReason ==
                FeasibilityAcquisitionStopReason::hostProcessingCallbacksStopped;
        },
        processorWait))
        << rig.describe();
    rig.settle();
    auto& editor = *rig.editor;
    EXPECT_EQ (editor.headlineLabel.getText(), "Host became inactive");
    EXPECT_EQ (editor.guidanceLabel.getText(), "Input starts again when the host calls the plug-in again.");
    expectMatchesGolden (editor, "editor-host-stopped-calling");
}

TEST (FeasibilityPluginEditorGallery, SavedPlugInWithALongNameThatCannotBeLoaded)
{
    const juce::String name = "Cathedral Convolution Reverb Studio Plus";
    // Guards the 40-character length this golden depends on; the layout test uses the same name
    // for its longest failure headline.
    ASSERT_EQ (name.length(), 40);
    GalleryRig rig;
    rig.restoreMissingPlugIn (name);
    rig.settle();
    auto& editor = *rig.editor;
    EXPECT_EQ (editor.headlineLabel.getText(), name + " could not be loaded");
    expectMatchesGolden (editor, "editor-long-name-failure");
}

TEST (FeasibilityPluginEditorGallery, UnreadablePlugInList)
{
    GalleryRig rig;
    // A folder stands where the plug-in list file belongs, so the saved plug-in is not listed.
    PluginScanner::Settings settings;
    // The cache file path is created as a directory, so reading the plug-in list fails.
    settings.cacheFile = rig.home.getFile().getChildFile ("hosted-plugin-inventory.xml");
    ASSERT_TRUE (settings.cacheFile.createDirectory());
    // The old processor is destroyed before the controller is replaced and a new processor is
    // built with the scanner that uses the broken cache path.
    rig.processor.reset();
    rig.controller = FeasibilityAcquisitionController::createProduction();
    rig.processor = std::make_unique<FeasibilityPluginProcessor> (rig.controller, nullptr, nullptr, nullptr,
        std::make_shared<PluginScanner> (settings, std::make_unique<GainFixtureScanDriver>()),
        rig.home.getFile().getChildFile ("Profiles"));
    auto state = host::makeRoutedProjectState (
        rig.device.uid, rig.device.name, 8, makeHostedPluginIdentity (gainFixtureDescription()));
    // Automatic start is switched off in the saved state before it is encoded.
    state.autoAcquisitionEnabled = false;
    const auto bytes = rig.encode (state);
    rig.processor->setStateInformation (bytes.getData(), (int) bytes.getSize());
    // The new processor lists devices before the editor opens in settle.
    rig.processor->refreshAcquisitionDevices();
    rig.settle();
    auto& editor = *rig.editor;
    EXPECT_EQ (editor.headlineLabel.getText(), "ZQ Gain Fixture could not be loaded");
    EXPECT_TRUE (editor.guidanceLabel.getText().startsWith ("The file hosted-plugin-inventory.xml cannot be read"))
        << editor.guidanceLabel.getText();
    expectMatchesGolden (editor, "editor-unreadable-plugin-list");
}

TEST (FeasibilityPluginEditorGallery, PresetMenuAndConfirmationOverlays)
{
    for (const bool mono : { false, true })
    {
        SCOPED_TRACE (mono ? "mono DAW output" : "stereo DAW output");
        GalleryRig rig;
        ASSERT_TRUE (rig.loadGainFixture (mono)) << rig.describe();
        ASSERT_TRUE (rig.processor->saveCurrentRoutingPreset ("Studio Strings", true).succeeded);
        ASSERT_TRUE (rig.processor->saveCurrentRoutingPreset ("Stage Rig", true).succeeded);
        rig.settle();
        auto& editor = *rig.editor;
        const auto suffix = juce::String (mono ? "-764" : "");

        // Shows the menu with the two presets saved above and a callback that ignores the choice.
        // The pump lets the overlay draw before it is photographed.
        editor.presetMenuOverlay.show (rig.processor->getRoutingPresetEntries(), [] (auto, auto) {});
        rig.pump (100);
        expectMatchesGolden (editor, "editor-preset-menu" + suffix);
        // Closing the menu before showing the confirmation keeps the second golden free of the
        // first overlay.
        editor.presetMenuOverlay.resolve (PresetMenuOverlay::Action::Close, {});

        editor.confirmationOverlay.show (
            "Rebuild Default Routing?",
            "This replaces custom Routing with the default Input Device -> Audio Link -> Plug-in Input connections. "
            "Saved unavailable connections are replaced only if you confirm.",
            "Rebuild", [] (bool) {}, false);
        rig.pump (100);
        expectMatchesGolden (editor, "editor-confirmation" + suffix);
        // Declining leaves routing unchanged before the next pass of the loop builds a fresh rig.
        editor.confirmationOverlay.resolve (false);
    }
}

} // namespace
} // namespace audio_quorvelin::test

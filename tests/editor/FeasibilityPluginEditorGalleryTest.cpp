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
        processor->prepareToPlay (48000.0, 256);
        audio = std::make_unique<HostAudioThread> (*processor, 256, 48000.0);
        return pumpMessagesUntil (
            [this] { return processor->getAcquisitionSnapshot().phase == Phase::active && audio->lastPeak() > 0.05f; },
            processorWait);
    }

    /** Lets both timers run, so that lamps, meters and lists are current. */
    void settle()
    {
        if (editor == nullptr)
            openEditor();
        pump (600);
    }

    std::unique_ptr<HostAudioThread> audio;
};

TEST (FeasibilityPluginEditorGallery, FirstStartWithoutADevice)
{
    GalleryRig rig;
    rig.settle();
    EXPECT_EQ (rig.editor->headlineLabel.getText(), "No input device selected");
    expectMatchesGolden (*rig.editor, "editor-first-start");
}

TEST (FeasibilityPluginEditorGallery, InputRunningThroughTheHostedPlugIn)
{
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
        EXPECT_EQ (editor.hostedSection.leftOutputList.isVisible(), mono);
        expectMatchesGolden (editor, mono ? "editor-hosted-loaded-764" : "editor-hosted-loaded");
    }
}

TEST (FeasibilityPluginEditorGallery, DeviceLostWhileRunning)
{
    GalleryRig rig;
    ASSERT_TRUE (rig.startInputThroughGainFixture (false)) << rig.describe();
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
    EXPECT_EQ (editor.headlineLabel.findColour (juce::Label::textColourId), palette::redColour);
    expectMatchesGolden (editor, "editor-device-lost");
}

TEST (FeasibilityPluginEditorGallery, SavedPlugInThatCannotBeLoaded)
{
    GalleryRig rig;
    auto identity = makeHostedPluginIdentity (gainFixtureDescription());
    identity.name = "Vanished Reverb";
    identity.fileOrIdentifier = "/nowhere/Vanished Reverb.vst3";
    identity.identifierString = "VST3-Vanished Reverb-1-2";
    const auto state = host::makeRoutedProjectState (rig.device.uid, rig.device.name, 8, identity);
    const auto bytes = rig.encode (state);
    rig.processor->setStateInformation (bytes.getData(), (int) bytes.getSize());
    rig.processor->retryHostedProcessorFromUser();
    rig.settle();
    auto& editor = *rig.editor;
    EXPECT_TRUE (editor.isHostedReloadVisible()) << rig.describe();
    EXPECT_TRUE (editor.hostedSection.reloadButton.isVisible());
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

        editor.presetMenuOverlay.show (rig.processor->getRoutingPresetEntries(), [] (auto, auto) {});
        rig.pump (100);
        expectMatchesGolden (editor, "editor-preset-menu" + suffix);
        editor.presetMenuOverlay.resolve (PresetMenuOverlay::Action::Close, {});

        editor.confirmationOverlay.show (
            "Rebuild Default Routing?",
            "This replaces custom Routing with the default Input Device -> Audio Link -> Plug-in Input connections. "
            "Saved unavailable connections are replaced only if you confirm.",
            "Rebuild", [] (bool) {}, false);
        rig.pump (100);
        expectMatchesGolden (editor, "editor-confirmation" + suffix);
        editor.confirmationOverlay.resolve (false);
    }
}

} // namespace
} // namespace audio_quorvelin::test

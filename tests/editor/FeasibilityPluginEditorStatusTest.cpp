/*
 * Tests what the editor's status reads after a tick: headline, guidance, indicator colour and
 * section labels. The cases are direct routing with input stopped, a save that could not capture
 * the hosted plug-in's state, transient action feedback, and channel labels taken from
 * preferences. Projects are built with host::makeRoutedProjectState, encoded by the rig and
 * restored through setStateInformation. rig.tick() then lets the editor read the processor's state
 * before the labels are checked.
 */
#include "EditorRig.h"
#include "ui/EditorPalette.h"

namespace audio_quorvelin::test
{
namespace
{
using Feedback = FeasibilityPluginEditor::TransientActionFeedbackKind;

/** A processor whose project routes `links` device channels into Audio Links, without a hosted
    plug-in, with input stopped. */
void restoreDirectRouting (EditorRig& rig, int links)
{
    // Refreshing first lists the rig's device, so the restored state names a device the processor
    // knows.
    rig.processor->refreshAcquisitionDevices();
    // The std::nullopt means no plug-in is hosted; the Audio Links are fed straight from the
    // device.
    auto state = host::makeRoutedProjectState (rig.device.uid, rig.device.name, links, std::nullopt);
    // Turning off automatic acquisition keeps input stopped, which the expected headlines rely on.
    state.autoAcquisitionEnabled = false;
    const auto bytes = rig.encode (state);
    // The state is restored through the same entry point a host calls.
    rig.processor->setStateInformation (bytes.getData(), (int) bytes.getSize());
}

TEST (FeasibilityPluginEditorStatus, DirectRoutingWithoutAPlugInCanStartButIsNoOutputPathWhileStopped)
{
    struct Case
    {
        int links;
        bool startEnabled;
        juce::String headline;
        juce::String flow;
    };
    // One or two Audio Links fed straight from the device are a complete direct route; the flow
    // still reads silent while nothing carries audio, as the pipeline's flow mode says.
    const std::vector<Case> cases {
        { 1, true, "Audio input is stopped", "Output is silent" },
        { 2, true, "Audio input is stopped", "Output is silent" },
        { 3, false, "Routing is incomplete", "Output is silent" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.links);
        // Each case gets a fresh rig, so no state carries over from the case before it.
        EditorRig rig;
        restoreDirectRouting (rig, c.links);
        auto& editor = rig.openEditor();
        rig.tick();
        // With three links Start is disabled, while one or two links leave it enabled.
        EXPECT_EQ (editor.startButton.isEnabled(), c.startEnabled);
        EXPECT_EQ (editor.headlineLabel.getText(), c.headline);
        EXPECT_EQ (editor.routingSection.signalFlow.getStateTextForTesting(), c.flow);
        EXPECT_EQ (editor.hostedSection.nameLabel.getText(), "No hosted plug-in selected");
        EXPECT_EQ (editor.hostedSection.statusLabel.getText(), "Select a plug-in to enable DAW output.");
        // The channel line joins the rig device's channel count, sample rate and buffer size.
        EXPECT_EQ (editor.inputSection.channelsLabel.getText(),
            juce::String (juce::CharPointer_UTF8 ("8 inputs \xc2\xb7 48.0 kHz \xc2\xb7 128 frames")));
    }
}

TEST (FeasibilityPluginEditorStatus, ASaveWithoutTheCurrentPlugInStateIsShownUntilAGoodSave)
{
    // Input stopped, with two Audio Links fed beside the loaded plug-in (which leaves the routing
    // incomplete) or on into its inputs (complete: routes into a plug-in that is not running are
    // merely not resolved yet, and outrank nothing).
    for (const bool throughThePlugIn : { false, true })
    {
        SCOPED_TRACE (throughThePlugIn ? "routed through the plug-in" : "routed beside the plug-in");
        EditorRig rig;
        rig.processor->refreshAcquisitionDevices();
        // The fixture plug-in can be told to refuse giving up its state, which produces a degraded
        // save.
        const auto description = refusingStateDescription();
        const auto identity = makeHostedPluginIdentity (description);
        auto state = host::makeRoutedProjectState (rig.device.uid, rig.device.name, 2,
            throughThePlugIn ? std::optional<HostedPluginIdentity> (identity) : std::nullopt);
        if (! throughThePlugIn)
        {
            // Beside the plug-in: the project holds the plug-in's identity and an extra processor
            // slot, but the Audio Links do not pass through that slot.
            state.hosted.identity = identity;
            state.routing.processorSlots.push_back (juce::Uuid());
        }
        state.autoAcquisitionEnabled = false;
        ASSERT_TRUE (rig.restoreAndLoad (state, description));
        auto& editor = rig.openEditor();
        rig.tick();
        const auto before = editor.headlineLabel.getText();
        EXPECT_EQ (before, throughThePlugIn ? "Audio input is stopped" : "Routing is incomplete");

        juce::MemoryBlock saved;
        // The static switch is on for this one save only and is reset before the next save, so the
        // second save is a good one.
        RefusingStateProcessor::refuse = true;
        rig.processor->getStateInformation (saved);
        RefusingStateProcessor::refuse = false;
        rig.tick();
        // The degraded-save headline outranks both the stopped headline and the incomplete-routing
        // headline.
        EXPECT_EQ (editor.headlineLabel.getText(), "The project was saved without the current setup");
        EXPECT_TRUE (editor.guidanceLabel.getText().startsWith (
            "The host's project holds the last good hosted setup, not the current one."));
        EXPECT_TRUE (editor.diagnosticsView.content.text.contains ("\nLast save: Degraded - "));

        rig.processor->getStateInformation (saved);
        rig.tick();
        // A good save clears the warning, and the headline returns to exactly what it read before.
        EXPECT_EQ (editor.headlineLabel.getText(), before);
        EXPECT_TRUE (
            editor.diagnosticsView.content.text.endsWith ("\nLast save: Complete - The project state was saved."));
    }
}

TEST (FeasibilityPluginEditorStatus, AFailedActionIsShownUntilThePresentationChanges)
{
    EditorRig rig;
    // A single link is a complete route, so the baseline headline is the stopped one.
    restoreDirectRouting (rig, 1);
    auto& editor = rig.openEditor();
    rig.tick();
    ASSERT_EQ (editor.headlineLabel.getText(), "Audio input is stopped");

    struct Case
    {
        Feedback kind;
        juce::String headline;
        juce::Colour colour;
    };
    const std::vector<Case> cases {
        { Feedback::ActionFailed, "Action could not be completed", palette::redColour },
        { Feedback::RoutingUpdateFailed, "Routing could not be updated", palette::redColour },
        { Feedback::StopAudioInputFirst, "Stop Audio Input first", palette::amberColour },
    };
    for (const auto& c : cases)
    {
        // Each kind replaces the previous one without being cleared in between.
        editor.setTransientActionFeedback (c.kind);
        rig.tick();
        EXPECT_EQ (editor.headlineLabel.getText(), c.headline);
        // The two failures show red, while the Stop Audio Input first precondition shows amber.
        EXPECT_EQ (editor.statusIndicator.colour, c.colour);
    }

    // Choosing No Device changes what the status says: the feedback has had its time.
    ASSERT_TRUE (rig.processor->selectNoAcquisitionDeviceFromUser());
    rig.tick();
    EXPECT_EQ (editor.getTransientFeedbackKind(), Feedback::None);
    EXPECT_EQ (editor.headlineLabel.getText(), "No input device selected");
    EXPECT_EQ (editor.inputSection.deviceNameLabel.getText(), "No Device");
}

TEST (FeasibilityPluginEditorStatus, TheChannelLabelsOfADeviceComeFromThePreferences)
{
    EditorRig rig;
    // The labels are stored under the device's uid before the editor opens.
    rig.preferences.setInputActivitySemanticLabels (
        rig.device.uid.toStdString(), { "1", "2", "3", "4", "5", "6", "L", "R" });
    auto& editor = rig.openEditor();
    rig.tick();
    // With no device chosen yet, the indicators show default labels rather than the stored ones.
    EXPECT_FALSE (editor.inputSection.activityLabelsButton.isEnabled()) << "without a device there is nothing to label";
    EXPECT_EQ (editor.inputSection.activityIndicators.getLabels()[0], "L");

    // Selecting the rig's device makes its stored labels apply from the next tick.
    ASSERT_TRUE (rig.chooseScriptedDevice());
    rig.tick();
    EXPECT_TRUE (editor.inputSection.activityLabelsButton.isEnabled());
    EXPECT_EQ (editor.inputSection.activityIndicators.getLabels()[0], "1");
    EXPECT_EQ (editor.inputSection.activityIndicators.getLabels()[7], "R");
    // The label combos show the same stored labels as the indicators.
    EXPECT_EQ (editor.inputSection.channelLabelCombos[0].getText(), "1");
    EXPECT_EQ (editor.inputSection.channelLabelCombos[7].getText(), "R");
}

} // namespace
} // namespace audio_quorvelin::test

// The editor's controls, the panels' and the browser's callbacks and the confirmations, each
// driven as a person would and checked by what the processor then holds and what the editor says.
#include "EditorActionsRig.h"
#include "ui/EditorPalette.h"
#include "ui/LabelTextFit.h"
#include "ui/LogicalChannelsPanel.h"

namespace audio_quorvelin::test
{
namespace
{
using DetailView = FeasibilityPluginEditor::DetailView;
using Feedback = FeasibilityPluginEditor::TransientActionFeedbackKind;

/** How many enabled items a person passes with the arrow keys to reach the item whose text starts
    with `number` (every enabled item for 0), that item included. */
int enabledItemsBefore (const juce::ComboBox& list, int number)
{
    // Counts the enabled items up to and including the first whose text parses to `number`;
    // disabled items are skipped because arrow keys skip them. With items "Default", "44100",
    // "48000", all enabled, `number` 48000 gives 3. With 0, or with no match, it gives every
    // enabled item.
    int n = 0;
    for (int i = 0; i < list.getNumItems(); ++i)
    {
        if (list.isItemEnabled (list.getItemId (i)))
            ++n;
        if (number != 0 && list.getItemText (i).getIntValue() == number)
            return n;
    }
    return n;
}

// A popup-menu gesture: `button` opens the menu, `item` gives how many Down presses reach the
// choice, and `holds` checks the processor afterwards.
struct MenuCase
{
    const char* what;
    std::function<juce::Component&(FeasibilityPluginEditor&)> button;
    std::function<int (FeasibilityPluginEditor&)> item; // the n-th enabled item to choose
    std::function<bool (FeasibilityPluginProcessor&)> holds;
};

TEST (FeasibilityPluginEditorActions, MenuChoicesReachTheProcessorThroughTheirLists)
{
    ZQ_REQUIRE_DESKTOP();
    ActionsRig rig;
    // Gives the Select menu the rig's device to list and leaves no hosted plug-in loaded.
    rig.routeTheDevice();
    auto& editor = rig.show();
    const auto uid = rig.device.uid;

    // The position of `rate` among the editor's sample-rate choices, plus one for the first item,
    // which the Device Default case picks as item 1. Choices {44100, 48000} give 2 for 48000. A
    // rate that is not listed gives the number of choices plus one.
    const auto rateIndex = [] (FeasibilityPluginEditor& e, double rate) {
        const auto& rates = e.getSampleRateChoices();
        return int (std::find (rates.begin(), rates.end(), rate) - rates.begin()) + 1;
    };

    // The cases run in order on one editor. No Device is chosen before the device itself, so the
    // checks after the loop see the device selected again.
    const std::vector<MenuCase> cases {
        { "Settings: the device's 48000 Hz", [] (auto& e) -> juce::Component& { return e.inputSection.settingsButton; },
            [&] (auto& e) { return rateIndex (e, 48000.0); },
            [] (auto& p) { return p.getPhysicalSampleRateRequest() == 48000.0; } },
        { "Settings: a buffer of 256 frames",
            [] (auto& e) -> juce::Component& { return e.inputSection.settingsButton; },
            [] (auto& e) {
                // The Settings menu lists the sample-rate items before the buffer items, so the
                // Down presses pass every enabled rate first and then the enabled buffer items up
                // to 256.
                return enabledItemsBefore (e.inputSection.sampleRateList, 0) +
                    enabledItemsBefore (e.inputSection.bufferList, 256);
            },
            [] (auto& p) { return p.getDevelopmentPhysicalBufferRequest() == 256; } },
        { "Settings: Device Default", [] (auto& e) -> juce::Component& { return e.inputSection.settingsButton; },
            [] (auto&) { return 1; }, [] (auto& p) { return p.getPhysicalSampleRateRequest() == 0.0; } },
        { "Send to: Zyk Quorvelin MIDI", [] (auto& e) -> juce::Component& { return e.midiSection.sendButton; },
            [] (auto&) { return 2; },
            [] (auto& p) { return p.getProjectState().midiOutput.kind == PluginMidiConfiguration::builtInVirtual; } },
        { "Send to: Off", [] (auto& e) -> juce::Component& { return e.midiSection.sendButton; },
            [] (auto&) { return 1; },
            [] (auto& p) { return p.getProjectState().midiOutput.kind == PluginMidiConfiguration::off; } },
        { "Select: No Device", [] (auto& e) -> juce::Component& { return e.inputSection.selectDeviceButton; },
            [] (auto&) { return 1; }, [] (auto& p) { return p.isNoAcquisitionDeviceSelectedByUser(); } },
        { "Select: the stand-in device", [] (auto& e) -> juce::Component& { return e.inputSection.selectDeviceButton; },
            [] (auto&) { return 2; },
            [uid] (auto& p) {
                return p.getProjectState().selectedDeviceUid == uid && ! p.isNoAcquisitionDeviceSelectedByUser();
            } },
    };
    for (const auto& c : cases)
    {
        // Starts each case from a failure so the check below can see an accepted choice clear it.
        editor.setTransientActionFeedback (Feedback::ActionFailed);
        // The count is read before the click, from the editor's lists as they are now.
        const int item = c.item (editor);
        rig.click (c.button (editor));
        // Stops the test if the menu does not open or close in time, so later cases do not type
        // into a menu that is still open.
        ASSERT_TRUE (ActionsRig::chooseMenuItem (item)) << c.what;
        // Lets the choice's callback and the editor's refresh run before the processor is read.
        rig.settle();
        EXPECT_TRUE (c.holds (*rig.processor)) << c.what << ": chose item " << item;
        EXPECT_EQ (editor.getTransientFeedbackKind(), Feedback::None) << c.what << ": an accepted choice clears";
        EXPECT_FALSE (editor.isPopupMenuOpen()) << c.what;
        // Choosing No Device also changes the label's text to No Device and its colour to a
        // translucent light grey.
        if (juce::String (c.what) == "Select: No Device")
        {
            EXPECT_EQ (editor.inputSection.deviceNameLabel.getText(), "No Device");
            EXPECT_EQ (editor.inputSection.deviceNameLabel.findColour (juce::Label::textColourId),
                juce::Colours::lightgrey.withAlpha (0.72f));
        }
    }
    // The last case selected the device again, so the label goes back to its name in the palette's
    // purple.
    EXPECT_EQ (editor.inputSection.deviceNameLabel.getText(), rig.device.name);
    EXPECT_EQ (editor.inputSection.deviceNameLabel.findColour (juce::Label::textColourId), palette::purpleColour);
}

// `act` makes the gesture and `holds` checks the processor. With no `feedback`, the feedback is
// not checked at all.
struct ClickCase
{
    const char* what;
    std::function<void (ActionsRig&)> act;
    std::function<bool (FeasibilityPluginProcessor&)> holds;
    std::optional<Feedback> feedback; // none: the handler leaves it to the status refresh
};

TEST (FeasibilityPluginEditorActions, ControlsCallTheirOperationAndTurnARefusalIntoFeedback)
{
    ZQ_REQUIRE_DESKTOP();
    ActionsRig rig;
    rig.routeTheDevice();
    auto& editor = rig.show();
    // Auto has to start on, so that the first case turns it off.
    ASSERT_TRUE (rig.processor->getProjectState().autoAcquisitionEnabled);

    // The order matters. Direct comes after Re-amp and goes back to live mode. The second Rescan
    // finds the first one still scanning, so it is refused.
    const std::vector<ClickCase> cases {
        { "Auto off", [] (auto& r) { r.click (r.editor->autoToggle); },
            [] (auto& p) { return ! p.getProjectState().autoAcquisitionEnabled; }, std::nullopt },
        { "Re-amp / Re-synth", [] (auto& r) { r.click (r.editor->inputSection.reampButton); },
            [] (auto& p) { return p.getProjectState().inputSourceMode == InputSourceMode::reampResynth; },
            std::nullopt },
        { "Direct", [] (auto& r) { r.click (r.editor->inputSection.directButton); },
            [] (auto& p) { return p.getProjectState().inputSourceMode == InputSourceMode::live; }, std::nullopt },
        // Nothing is saved or loaded: both hosted actions are refused.
        { "Reload", [] (auto& r) { r.editor->retryHostedProcessor(); },
            [] (auto& p) { return ! p.getProjectState().hosted.identity.has_value(); }, Feedback::ActionFailed },
        { "Open the hosted editor", [] (auto& r) { r.editor->toggleHostedEditor(); },
            [] (auto& p) {
                return p.getProductionRuntimeSnapshot (false).hostedStatus.editorStatus ==
                    HostedPluginEditorStatus::closed;
            },
            Feedback::ActionFailed },
        { "Rescan", [] (auto& r) { r.editor->pluginBrowser.onRescan(); },
            [] (auto& p) { return p.getHostedScanSnapshot().status.generation > 0; }, Feedback::None },
        { "Rescan again while scanning", [] (auto& r) { r.editor->pluginBrowser.onRescan(); },
            [] (auto&) { return true; }, Feedback::ActionFailed },
    };
    // The same editor and processor carry each case's effects into the next.
    for (const auto& c : cases)
    {
        // The handler under test must replace this failure, unless it leaves the feedback to the
        // status refresh.
        editor.setTransientActionFeedback (Feedback::ActionFailed);
        c.act (rig);
        EXPECT_TRUE (c.holds (*rig.processor)) << c.what;
        if (c.feedback.has_value())
        {
            EXPECT_EQ (editor.getTransientFeedbackKind(), *c.feedback) << c.what;
        }
    }
    // The scanner must not be torn down under a running scan.
    EXPECT_TRUE (rig.waitForScanToEnd());
}

TEST (FeasibilityPluginEditorActions, StartStartsCancelsAndStopsAndARefusedStartKeepsTheFeedback)
{
    ZQ_REQUIRE_DESKTOP();
    ActionsRig rig;
    rig.routeTheDevice();
    rig.processor->setAutoAcquisitionEnabledFromUser (false); // only the test starts the input
    // Prepared with the rate and block size the host thread below is built with.
    rig.processor->prepareToPlay (48000.0, 256);
    HostAudioThread host (*rig.processor, 256, 48000.0);
    auto& editor = rig.show();
    // With no device, the first start below has nothing to open and must be refused.
    ASSERT_TRUE (rig.processor->selectNoAcquisitionDeviceFromUser());
    const auto phase = [&] { return rig.processor->getAcquisitionSnapshot().phase; };

    editor.setTransientActionFeedback (Feedback::ActionFailed);
    editor.startOrStopAudioInput();
    // The ordinal comparisons depend on the order of the acquisition phases; the message with each
    // check says what its range stands for.
    EXPECT_LT (int (phase()), 3) << "no device: the start is refused";
    // A refused start leaves the feedback as it was; it neither clears it nor sets a new kind.
    EXPECT_EQ (editor.getTransientFeedbackKind(), Feedback::ActionFailed) << "and the feedback stays as it was";

    ASSERT_TRUE (rig.processor->selectAcquisitionDeviceFromUser (rig.device.uid));
    // Now that a device is selected, the same call starts the input, and the next one finds the
    // start still under way.
    editor.startOrStopAudioInput();
    ASSERT_GE (int (phase()), 3);
    ASSERT_LE (int (phase()), 5) << "the start is under way";
    editor.setTransientActionFeedback (Feedback::ActionFailed);
    editor.startOrStopAudioInput();
    // A second press while starting cancels, and an accepted cancel clears the feedback.
    EXPECT_EQ (editor.getTransientFeedbackKind(), Feedback::None) << "the same button cancelled the start";
    // Waits for the cancel to finish, so the next click starts the input rather than cancelling
    // it.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return int (phase()) < 3; }, processorWait));

    rig.click (editor.startButton);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return phase() == FeasibilityAcquisitionPhase::active; }, processorWait));
    // The button records the intent in the project as well as starting the input, and the stop
    // below clears it again.
    EXPECT_TRUE (rig.processor->getProjectState().acquisitionIntentEnabled);
    rig.click (editor.startButton);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return int (phase()) < 3; }, processorWait));
    EXPECT_FALSE (rig.processor->getProjectState().acquisitionIntentEnabled);
}

/** Restores a routed project for the device, shaped by `shape`, with the automatic start off so
    that only the test starts the input, and prepares the processor for a host's audio thread. */
void restoreProjectForStartByHand (ActionsRig& rig, const std::function<void (PluginProjectState&)>& shape)
{
    // A project routed from the rig's device; with the same arguments, the stale project in a
    // later test holds 8 routes from its device.
    auto state = host::makeRoutedProjectState (rig.device.uid, rig.device.name, 8, std::nullopt);
    state.autoAcquisitionEnabled = false;
    // The caller's edits are applied before encoding, so they reach the processor as part of the
    // restored state.
    shape (state);
    const auto bytes = rig.encode (state);
    rig.processor->setStateInformation (bytes.getData(), int (bytes.getSize()));
    // The device list is refreshed after the restore, so the restored device UID can be found
    // among the listed devices.
    rig.processor->refreshAcquisitionDevices();
    rig.processor->prepareToPlay (48000.0, 256);
}

/** Starts the input with the Start button, waits until it runs and lets the status settle. */
bool startWithTheButton (ActionsRig& rig)
{
    rig.click (rig.editor->startButton);
    const bool running = pumpMessagesUntil (
        [&] { return rig.processor->getAcquisitionSnapshot().phase == FeasibilityAcquisitionPhase::active; },
        processorWait);
    // Lets the status labels catch up with the running input before the caller reads them.
    rig.settle (300);
    return running;
}

TEST (FeasibilityPluginEditorActions, ASwitchOfModeWhileInputRunsKeepsTheStatusUntilTheTransitionEnds)
{
    ZQ_REQUIRE_DESKTOP();
    ActionsRig rig;
    // The device serves both modes, so the switch stops the input and starts it again.
    restoreProjectForStartByHand (rig, [&] (PluginProjectState& state) {
        state.reampSelectedDeviceUid = rig.device.uid;
        state.reampSelectedDeviceLastKnownDisplayName = rig.device.name;
        state.inactiveSourceRouting = state.routing;
    });
    HostAudioThread host (*rig.processor, 256, 48000.0);
    auto& editor = rig.show();
    const auto phase = [&] { return rig.processor->getAcquisitionSnapshot().phase; };
    ASSERT_TRUE (startWithTheButton (rig));
    // The status text of the running input, which must stay on screen throughout the restart.
    const auto headline = editor.headlineLabel.getText();
    const auto guidance = editor.guidanceLabel.getText();
    ASSERT_TRUE (headline.isNotEmpty());

    // The same mode is no change: nothing is kept.
    EXPECT_TRUE (editor.selectInputSourceModeFromUser (InputSourceMode::live));
    EXPECT_EQ (phase(), FeasibilityAcquisitionPhase::active);

    // The click without a pass of the message loop after it: the stand-in device restarts within
    // a timer tick, so the restart is looked at from the moment of the switch on.
    const auto restarting = [&] {
        const auto p = phase();
        return p == FeasibilityAcquisitionPhase::stopping || p == FeasibilityAcquisitionPhase::opening ||
            p == FeasibilityAcquisitionPhase::awaitingCallbacks ||
            p == FeasibilityAcquisitionPhase::requestingPermission;
    };
    const auto at = rig.window->centreOf (editor.inputSection.reampButton);
    rig.window->move (at);
    rig.window->press (at);
    rig.window->release (at);
    // The mode is already changed when the release returns, before any pass of the message loop.
    EXPECT_EQ (rig.processor->getProjectState().inputSourceMode, InputSourceMode::reampResynth);
    // Asserted, since a restart that had already finished would make the wait below check nothing.
    ASSERT_TRUE (restarting()) << "the input restarts; phase " << int (phase());
    // The predicate ends the wait once the restart is over. On each poll before that, it checks
    // that the labels still show the earlier status, so any frame that changes them is reported.
    ASSERT_TRUE (pumpMessagesUntil (
        [&] {
            if (! restarting())
                return true;
            EXPECT_EQ (editor.headlineLabel.getText(), headline) << "the status of before the switch is kept";
            EXPECT_EQ (editor.guidanceLabel.getText(), guidance);
            return false;
        },
        processorWait));
    rig.settle (300);
    // A click on Start while the input runs stops it; the wait below makes sure it has stopped
    // before the host thread is destroyed.
    rig.click (editor.startButton); // stop before the host thread goes
    pumpMessagesUntil ([&] { return int (phase()) < 3; }, processorWait);
}

TEST (FeasibilityPluginEditorActions, ARefusedSwitchOfModeKeepsTheInputRunningAndSaysItFailed)
{
    ZQ_REQUIRE_DESKTOP();
    ActionsRig rig;
    // Re-amp remembers an explicit channel choice but no device: the project cannot hold that
    // as its active mode, so the processor refuses the switch.
    restoreProjectForStartByHand (rig, [] (PluginProjectState& state) {
        state.reampSelectedDeviceUid = {};
        state.inactivePhysicalChannelIntent = { PhysicalChannelIntentKind::explicitSelection, { 1, 3 } };
    });
    HostAudioThread host (*rig.processor, 256, 48000.0);
    auto& editor = rig.show();
    const auto phase = [&] { return rig.processor->getAcquisitionSnapshot().phase; };
    ASSERT_TRUE (startWithTheButton (rig));
    // Taken while the input runs, so the refused switch can be compared against all of it.
    const auto projectBefore = rig.processor->getProjectState();
    const bool pipelineActivated = rig.processor->getHostedPipeline()->isActivated();
    const auto headline = editor.headlineLabel.getText();
    const auto guidance = editor.guidanceLabel.getText();

    rig.click (editor.inputSection.reampButton);
    // Compares the whole project state, not just the mode.
    EXPECT_EQ (rig.processor->getProjectState(), projectBefore) << "nothing of the switch is kept";
    EXPECT_EQ (phase(), FeasibilityAcquisitionPhase::active) << "the input was not stopped for a refused switch";
    EXPECT_EQ (rig.processor->getHostedPipeline()->isActivated(), pipelineActivated);
    // The buttons show the mode that stayed, not the one that was clicked.
    EXPECT_TRUE (editor.inputSection.directButton.getToggleState()) << "the mode buttons show the mode that stayed";
    EXPECT_FALSE (editor.inputSection.reampButton.getToggleState());
    EXPECT_EQ (editor.getTransientFeedbackKind(), Feedback::ActionFailed);
    // While the failure feedback is set, it takes the headline's place.
    EXPECT_EQ (editor.headlineLabel.getText(), "Action could not be completed");

    // Once the feedback is gone, the status is the running input's again, not a kept one.
    editor.clearTransientActionFeedback();
    // Called directly because no pass of the message loop runs between the clear and the checks.
    editor.refreshStatus();
    EXPECT_EQ (editor.headlineLabel.getText(), headline);
    EXPECT_EQ (editor.guidanceLabel.getText(), guidance);
    rig.click (editor.startButton); // stop before the host thread goes
    pumpMessagesUntil ([&] { return int (phase()) < 3; }, processorWait);
}

TEST (FeasibilityPluginEditorActions, AChosenChannelLabelIsShownAndSavedForTheDevice)
{
    ZQ_REQUIRE_DESKTOP();
    ActionsRig rig;
    rig.routeTheDevice();
    auto& editor = rig.show();
    // Expanding the labels panel shows one combo per input channel; index 1 is the second channel.
    rig.click (editor.inputSection.activityLabelsButton);
    ASSERT_TRUE (editor.isInputActivityLabelsExpanded());
    ASSERT_TRUE (editor.inputSection.channelLabelCombos[1].isShowing());

    // Synchronous notification, so the combo's handler has updated the indicators and the
    // preferences when the checks run.
    editor.inputSection.channelLabelCombos[1].setSelectedId (5, juce::sendNotificationSync); // "3"
    EXPECT_EQ (editor.inputSection.activityIndicators.getLabels()[1], "3");
    EXPECT_EQ (editor.inputSection.activityIndicators.getLabels()[0], "L") << "the other channels keep theirs";
    // The labels are saved per device UID, in the rig's preferences held in memory.
    const auto saved = rig.preferences.getInputActivitySemanticLabels (rig.device.uid.toStdString());
    EXPECT_EQ (saved[1], "3");
    EXPECT_EQ (saved[0], "L");

    // A second click on the same button collapses the panel.
    rig.click (editor.inputSection.activityLabelsButton);
    EXPECT_FALSE (editor.isInputActivityLabelsExpanded());
}

TEST (FeasibilityPluginEditorActions, AnOutputListChoiceMapsThatHostedOutputChannel)
{
    ZQ_REQUIRE_DESKTOP();
    ActionsRig rig;
    ASSERT_TRUE (rig.loadGainFixture (true)) << rig.describe(); // more hosted outputs than the mono DAW output
    auto& editor = rig.show();
    // Gives the hosted section time to show its output lists after the plug-in is loaded.
    rig.settle (200);
    ASSERT_TRUE (editor.hostedSection.leftOutputList.isVisible());
    // At least two hosted outputs are needed for index 1 to be a real choice.
    ASSERT_GE (editor.getHostedOutputEndpoints().size(), 2u);

    editor.setTransientActionFeedback (Feedback::ActionFailed);
    // Index 1 chooses the second hosted output endpoint; the mapping whose destination is channel
    // 0 must then name that endpoint as its source.
    editor.hostedSection.leftOutputList.setSelectedItemIndex (1, juce::sendNotificationSync);
    const auto mappings = rig.processor->getProjectState().hosted.outputMappings;
    const auto mapped = std::find_if (mappings.begin(), mappings.end(),
        [] (const HostedPluginOutputMapping& m) { return m.destinationChannelIndex == 0; });
    ASSERT_NE (mapped, mappings.end());
    EXPECT_EQ (mapped->source, editor.getHostedOutputEndpoints()[1]);
    EXPECT_EQ (editor.getTransientFeedbackKind(), Feedback::None);
}

TEST (FeasibilityPluginEditorActions, TheOpenButtonOpensAndClosesTheHostedPlugInsWindow)
{
    ZQ_REQUIRE_DESKTOP();
    ActionsRig rig;
    // The project's hosted plug-in is the in-process Audio Unit fixture.
    rig.restoreRoutedProject (true, FixtureFormat::inProcessAudioUnit);
    auto& editor = rig.show();
    rig.settle (200);
    const auto editorStatus = [&] {
        return rig.processor->getProductionRuntimeSnapshot (false).hostedStatus.editorStatus;
    };
    editor.setTransientActionFeedback (Feedback::ActionFailed);
    rig.click (editor.hostedSection.openEditorButton);
    // Read right after the click with no pumping, so the window opens within the click's handler.
    EXPECT_EQ (editorStatus(), HostedPluginEditorStatus::open);
    EXPECT_EQ (editor.hostedSection.openEditorButton.getButtonText(), "Close");
    rig.click (editor.hostedSection.openEditorButton);
    EXPECT_EQ (editorStatus(), HostedPluginEditorStatus::closed);
    EXPECT_EQ (editor.getTransientFeedbackKind(), Feedback::None);
}

// Routing ---------------------------------------------------------------------------------------------

struct ConfirmationCase
{
    // `ask` raises the confirmation; title, message and button are the exact texts the overlay
    // must show.
    const char* what;
    std::function<void (FeasibilityPluginEditor&)> ask;
    const char* title;
    const char* message;
    const char* button;
};

TEST (FeasibilityPluginEditorActions, BroadChangesAskFirstAndCancellingChangesNothing)
{
    ZQ_REQUIRE_DESKTOP();
    ActionsRig rig;
    rig.routeTheDevice();
    auto& editor = rig.show();
    const auto removeTail = "Newly orphaned Audio Links will also be removed. Unrelated custom routing is preserved.";

    const std::vector<ConfirmationCase> cases {
        { "one unavailable device",
            [] (auto& e) {
                // The empty UID is dropped, so one UID is left and the singular wording is used.
                e.removeStaleDevicesWithConfirmation ({ "", "gone" });
            },
            "Remove Unavailable Device?",
            "Remove 1 unavailable device and every associated route? "
            "Newly orphaned Audio Links will also be removed. Unrelated custom routing is preserved.",
            "Remove Device and Routes" },
        { "an empty UID, B, A and B again",
            [] (auto& e) {
                // The empty UID is dropped and the second B counts once, leaving two distinct UIDs
                // (A and B) and the plural wording.
                e.removeStaleDevicesWithConfirmation ({ "", "B", "A", "B" });
            },
            "Remove Unavailable Devices?",
            "Remove 2 unavailable devices and every associated route? "
            "Newly orphaned Audio Links will also be removed. Unrelated custom routing is preserved.",
            "Remove Devices and Routes" },
        { "Rebuild Default", [] (auto& e) { e.rebuildDefaultRoutingWithConfirmation(); }, "Rebuild Default Routing?",
            "This replaces custom Routing with the default Input Device -> Audio Link -> Plug-in Input connections. "
            "Saved unavailable connections are replaced only if you confirm.",
            "Rebuild" },
        { "Clear Unavailable Connections", [] (auto& e) { e.routingWorkspace.routing().onClearUnresolved(); },
            "Clear Unavailable Connections?",
            "Remove every currently unavailable connection and any newly unused Audio Links? Available custom "
            "Routing is preserved.",
            "Clear Unavailable Connections" },
        { "Reset Plug-in List", [] (auto& e) { e.pluginBrowser.onReset(); }, "Reset Plug-in List?",
            "This resets Zyk Quorvelin's discovered plug-in list, scan cache, scan blacklist, and saved "
            "compatibility results so you can run a clean rescan. It does not delete installed plug-ins or change "
            "projects or audio devices.",
            "Reset" },
        { "remove an Audio Link with its routes",
            [] (auto& e) { e.routingWorkspace.logicalChannels().onConfirm ("Remove Link 1?", "It goes.", {}); },
            "Remove Link 1?", "It goes.", "Remove Routes and Channel" },
    };
    juce::ignoreUnused (removeTail);
    // Every case below is cancelled, so the project must compare equal to this afterwards.
    const auto before = rig.processor->getProjectState();
    for (const auto& c : cases)
    {
        c.ask (editor);
        rig.settle();
        ASSERT_TRUE (rig.overlay().isVisible()) << c.what;
        EXPECT_EQ (rig.overlay().getMode(), ConfirmationOverlay::Mode::confirmation) << c.what;
        EXPECT_EQ (rig.shown().first, c.title) << c.what;
        EXPECT_EQ (rig.shown().second, c.message) << c.what;
        EXPECT_EQ (rig.overlay().confirmButton.getButtonText(), c.button) << c.what;
        // The check expects no part of the message to be cut off by the label.
        EXPECT_EQ (labelTextCut (editor.confirmationOverlay.messageLabel), "") << c.what << ": the whole message shows";
        // The purple accent marks these confirmations as not destructive.
        EXPECT_EQ (rig.overlay().getAccent(), palette::purpleColour) << c.what << ": not destructive";
        // The cancel button closes the overlay without running the change.
        rig.click (editor.confirmationOverlay.cancelButton);
        EXPECT_FALSE (rig.overlay().isVisible()) << c.what;
    }
    EXPECT_TRUE (rig.processor->getProjectState() == before) << "every cancel changed nothing";

    // Only empty UIDs remain once they are dropped, so no confirmation is raised.
    editor.removeStaleDevicesWithConfirmation ({ "", "" });
    EXPECT_FALSE (rig.overlay().isVisible()) << "only empty UIDs: nothing to ask";
}

TEST (FeasibilityPluginEditorActions, ConfirmedRoutingChangesReachTheProcessor)
{
    ZQ_REQUIRE_DESKTOP();
    ActionsRig rig;
    // A project routed from a device that is gone, while the stand-in device is listed.
    const auto stale = host::makeRoutedProjectState ("stale-interface", "Old Interface", 8, std::nullopt);
    const auto bytes = rig.encode (stale);
    rig.processor->setStateInformation (bytes.getData(), int (bytes.getSize()));
    rig.processor->refreshAcquisitionDevices();
    auto& editor = rig.show();
    const auto routesFrom = [&] (const juce::String& uid) {
        int n = 0;
        for (const auto& c : rig.processor->getProjectState().routing.connections)
            if (const auto* source = c.source.getIf<PhysicalInputEndpoint>();
                source != nullptr && source->deviceUid == uid)
                ++n;
        return n;
    };
    // The starting count the removal below must bring to zero.
    ASSERT_EQ (routesFrom ("stale-interface"), 8);

    // Two asked about, one of them unknown: the known one goes, and that counts as done.
    editor.setTransientActionFeedback (Feedback::ActionFailed);
    // The unknown UID is ignored; removing the known one is enough for the change to count as
    // done.
    editor.removeStaleDevicesWithConfirmation ({ "unknown-device", "stale-interface" });
    rig.click (editor.confirmationOverlay.confirmButton);
    EXPECT_EQ (routesFrom ("stale-interface"), 0);
    EXPECT_EQ (editor.getTransientFeedbackKind(), Feedback::None);

    // Nothing left to remove: no change is accepted, and the editor says routing was not updated.
    editor.removeStaleDevicesWithConfirmation ({ "stale-interface" });
    rig.click (editor.confirmationOverlay.confirmButton);
    EXPECT_EQ (editor.getTransientFeedbackKind(), Feedback::RoutingUpdateFailed);

    // Rebuild Default builds routes from the selected device, so the device is selected first.
    ASSERT_TRUE (rig.processor->selectAcquisitionDeviceFromUser (rig.device.uid));
    editor.rebuildDefaultRoutingWithConfirmation();
    rig.click (editor.confirmationOverlay.confirmButton);
    EXPECT_GT (routesFrom (rig.device.uid), 0) << "the default routing follows the selected device";
    EXPECT_EQ (editor.getTransientFeedbackKind(), Feedback::None);

    // The Audio Links panel's add goes through the routing-change handler.
    const auto links = rig.processor->getProjectState().routing.logicalChannels.size();
    editor.routingWorkspace.logicalChannels().onAdd ("Extra", true, std::nullopt);
    EXPECT_EQ (rig.processor->getProjectState().routing.logicalChannels.size(), links + 1);
    EXPECT_EQ (editor.getTransientFeedbackKind(), Feedback::None);
    // An Audio Link with an empty name is refused, so the count stays the same and the failure
    // feedback is shown.
    editor.routingWorkspace.logicalChannels().onAdd ("", true, std::nullopt);
    EXPECT_EQ (rig.processor->getProjectState().routing.logicalChannels.size(), links + 1);
    EXPECT_EQ (editor.getTransientFeedbackKind(), Feedback::RoutingUpdateFailed) << "a refused edit";
}

TEST (FeasibilityPluginEditorActions, TheSignalFlowOpensTheRoutingWorkspaceAtItsColumn)
{
    ZQ_REQUIRE_DESKTOP();
    ActionsRig rig;
    rig.routeTheDevice();
    auto& editor = rig.show();
    using Target = RoutingSignalFlow::Target;
    // Each target, paired with whether opening it expands the Audio Links panel; only Audio Links
    // does.
    const std::pair<Target, bool> cases[] = { { Target::AudioLinks, true }, { Target::InputDevice, false },
        { Target::PluginInputs, false } };
    for (const auto& [target, audioLinksExpanded] : cases)
    {
        editor.routingSection.signalFlow.onOpenTarget (target);
        EXPECT_EQ (editor.getDetailView(), DetailView::RoutingWorkspace);
        EXPECT_EQ (editor.routingWorkspace.isLogicalChannelsExpanded(), audioLinksExpanded) << int (target);
        // Back returns to the main view, so each target is opened from the same starting view.
        rig.click (editor.backButton);
        EXPECT_EQ (editor.getDetailView(), DetailView::Main);
    }
    // Opening at Input Device also selects an endpoint, of the physical-input kind.
    editor.routingSection.signalFlow.onOpenTarget (Target::InputDevice);
    ASSERT_TRUE (editor.routingWorkspace.routing().getSelectedEndpoint().has_value());
    EXPECT_EQ (editor.routingWorkspace.routing().getSelectedEndpoint()->kind(), RoutingEndpointKind::physicalInput)
        << "the first input channel is selected";
}

// The plug-in browser ---------------------------------------------------------------------------------

TEST (FeasibilityPluginEditorActions, TheBrowserLoadsClearsAndResetsThroughTheProcessor)
{
    ZQ_REQUIRE_DESKTOP();
    ActionsRig rig;
    rig.routeTheDevice();
    ASSERT_TRUE (rig.publishGainFixture());
    auto& editor = rig.show();
    // The browse button switches the detail view to the browser.
    rig.click (editor.hostedSection.browseButton);
    EXPECT_EQ (editor.getDetailView(), DetailView::PluginBrowser);
    // The scan lists only the gain fixture, so the first inventory entry is its identity.
    const auto identity = rig.processor->getHostedProcessorInventory().front().identity();

    HostedPluginIdentity missing = identity;
    missing.fileOrIdentifier = "/nowhere/Missing.vst3";
    // A copy of the fixture's identity that points at a missing file; the load is refused, with a
    // message and failure feedback.
    const auto refused = editor.pluginBrowser.onLoad (missing);
    EXPECT_EQ (refused.getErrorMessage(), "The selected plug-in could not be loaded.");
    EXPECT_EQ (editor.getTransientFeedbackKind(), Feedback::ActionFailed);

    // An accepted load records the identity as the editor's last one and clears the feedback.
    ASSERT_TRUE (editor.pluginBrowser.onLoad (identity).wasOk());
    EXPECT_EQ (editor.getLastHostedIdentity(), std::optional<HostedPluginIdentity> (identity));
    EXPECT_EQ (editor.getTransientFeedbackKind(), Feedback::None);
    // The clear is refused while the load is still under way.
    const auto clearWhileLoading = editor.pluginBrowser.onClear();
    EXPECT_EQ (clearWhileLoading.getErrorMessage(), "The hosted plug-in cannot be cleared right now.");
    // The refused load recorded the missing plug-in as the saved one; the load now replaces it.
    ASSERT_TRUE (pumpMessagesUntil (
        [&] {
            // Waits until the instance is loaded and the project holds this identity, not the
            // missing one.
            return rig.processor->getProductionRuntimeSnapshot (false).hostedStatus.instanceStatus ==
                HostedPluginInstanceStatus::loaded &&
                rig.processor->getProjectState().hosted.identity == std::optional<HostedPluginIdentity> (identity);
        },
        processorWait));

    // Once the load has settled, a clear is accepted and forgets the identity in both the editor
    // and the project.
    ASSERT_TRUE (editor.pluginBrowser.onClear().wasOk());
    EXPECT_FALSE (editor.getLastHostedIdentity().has_value());
    EXPECT_FALSE (rig.processor->getProjectState().hosted.identity.has_value());
    EXPECT_EQ (editor.getTransientFeedbackKind(), Feedback::None);

    // Compatible evidence is recorded first, so the check after the reset shows that the reset
    // forgot it.
    editor.pluginBrowser.recordCompatibilityEvidence (identity, HostedPluginBrowser::CompatibilityState::Compatible);
    editor.pluginBrowser.onReset();
    // The reset runs only once it is confirmed; it empties the inventory and sets the fixture back
    // to untested.
    rig.click (editor.confirmationOverlay.confirmButton);
    EXPECT_TRUE (rig.processor->getHostedProcessorInventory().empty());
    EXPECT_EQ (
        editor.pluginBrowser.compatibilityStateFor (identity), HostedPluginBrowser::CompatibilityState::Untested);
    EXPECT_EQ (editor.getTransientFeedbackKind(), Feedback::None);
}

} // namespace
} // namespace audio_quorvelin::test

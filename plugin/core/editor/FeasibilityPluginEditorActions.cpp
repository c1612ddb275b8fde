// What the editor does when the user acts: the handlers its constructor installs on the controls,
// the panels' and the browser's callbacks, and the confirmations that guard broad changes. Every
// handler calls one processor operation, turns a refusal into transient feedback (the processor's
// own status texts explain the cause) and refreshes what the operation can have changed.
#include "core/editor/FeasibilityPluginEditor.h"
#include "ui/LogicalChannelsPanel.h"

#include <algorithm>

namespace audio_quorvelin
{
namespace
{
using Editor = FeasibilityPluginEditor;
using Feedback = FeasibilityPluginEditor::TransientActionFeedbackKind;

// Turns an operation's outcome into transient feedback in the status panel. Success clears any
// earlier feedback; refusal shows `refusal`, which is ActionFailed unless the caller passes
// something else, as the routing handlers do with RoutingUpdateFailed.
void clearOrReport (Editor& editor, bool accepted, Feedback refusal = Feedback::ActionFailed)
{
    if (accepted)
        editor.clearTransientActionFeedback();
    else
        editor.setTransientActionFeedback (refusal);
}

/** The selected item's index when it lies within `choices`. */
template <typename Choices>
std::optional<std::size_t> selectedChoice (const juce::ComboBox& list, const Choices& choices)
{
    const int index = list.getSelectedItemIndex();
    // Rejects both the "nothing selected" index (-1) and any index past the end of the editor's
    // own choice vector. If a list and its vector ever differ in length, nothing is read out of
    // range: with 3 items shown but 2 choices stored, index 2 gives nullopt.
    if (index < 0 || static_cast<std::size_t> (index) >= choices.size())
        return std::nullopt;
    return static_cast<std::size_t> (index);
}

/** The hidden list's items as menu items: id, text, a tick on the selected one and, unless
    `allEnabled`, the item's own enabled state. */
void addListItems (juce::PopupMenu& menu, const juce::ComboBox& list, bool allEnabled)
{
    // Each menu item keeps its combo-box id, so the id the menu returns is exactly the id that
    // selectChosenItem selects back in the list.
    for (int i = 0; i < list.getNumItems(); ++i)
    {
        const int id = list.getItemId (i);
        menu.addItem (id, list.getItemText (i), allEnabled || list.isItemEnabled (id), id == list.getSelectedId());
    }
}

/** A chosen menu id selects that item of the list and runs the list's own handler at once. An
    asynchronous notification would read the list only later, after a refresh tick may have
    rebuilt it and put the saved item back, and so apply the old choice. A dismissed menu (0)
    does nothing. */
void selectChosenItem (juce::ComboBox& list, int chosenId)
{
    if (chosenId > 0)
        list.setSelectedId (chosenId, juce::sendNotificationSync);
}

// Picks the singular or plural text. A count of 1 gives `one`; any other count, 0 included, gives
// `several`.
juce::String countedNoun (int count, const char* one, const char* several) { return count == 1 ? one : several; }

// The format menu merges two lists, so the chosen id alone decides which list it belongs to. An id
// below 100 goes to the buffer list and 100 or above to the sample-rate list. This holds only
// while buffer item ids stay below 100 and sample-rate ids start at 100.
constexpr int firstSampleRateItemId = 100; // format menu ids below belong to the buffer list
} // namespace

void FeasibilityPluginEditor::showConfirmation (juce::String title, juce::String message, juce::String confirmText,
    std::function<void (bool)> completion, bool destructive)
{
    // The callers in this file capture a SafePointer in `completion` and check it before touching
    // the editor.
    confirmationOverlay.show (
        std::move (title), std::move (message), std::move (confirmText), std::move (completion), destructive);
}

// Input device ------------------------------------------------------------------------------------

bool FeasibilityPluginEditor::selectInputSourceModeFromUser (InputSourceMode mode)
{
    const auto current = processor.getProjectState().inputSourceMode;
    // Only a real change of mode made while acquisition is active saves the status panel. Choosing
    // the current mode, or changing mode while idle, leaves the panel live.
    if (mode != current && processor.getAcquisitionSnapshot().phase == FeasibilityAcquisitionPhase::active)
    {
        // Keep what the status panel says now while Audio Input passes through the change.
        pendingModeChangeHeadline = headlineLabel.getText();
        pendingModeChangeGuidance = guidanceLabel.getText();
        pendingModeChangeColour = statusIndicator.colour;
        // Set before the processor call, so the refreshStatus at the end of this method already
        // sees the saved state.
        pendingModeChangeActive = true;
    }
    const bool accepted = processor.setInputSourceModeFromUser (mode);
    // A refusal drops the saved texts again, so the following refresh shows the live status. It
    // also reports ActionFailed. Acceptance does not clear earlier feedback here.
    if (! accepted)
    {
        pendingModeChangeActive = false;
        setTransientActionFeedback (Feedback::ActionFailed);
    }
    // These run on both outcomes, so the device, rate and buffer lists and the status always match
    // the processor's mode after the call.
    rebuildDeviceChoices();
    rebuildSampleRateChoices();
    rebuildBufferChoices();
    refreshRoutingPresentation();
    refreshStatus();
    return accepted;
}

void FeasibilityPluginEditor::toggleInputActivityLabels()
{
    // Flips the section's expanded flag. setInputActivityLabelsExpanded does the showing and
    // hiding.
    setInputActivityLabelsExpanded (! inputSection.labelsExpanded);
}

void FeasibilityPluginEditor::assignInputChannelLabel (int channel)
{
    // Channels outside the section's combo boxes are ignored. An empty or whitespace-only entry is
    // also ignored, so clearing a combo never erases a label.
    if (channel < 0 || channel >= static_cast<int> (inputSection.channelLabelCombos.size()))
        return;
    const auto text = inputSection.channelLabelCombos[static_cast<std::size_t> (channel)].getText().trim();
    if (text.isEmpty())
        return;
    // Edits a copy of every channel's labels and writes the whole set back with only this channel
    // changed, then persists the set.
    auto labels = inputSection.activityIndicators.getLabels();
    labels[static_cast<std::size_t> (channel)] = text;
    inputSection.activityIndicators.setSemanticLabels (labels);
    persistInputActivitySemanticLabels();
}

void FeasibilityPluginEditor::deviceChoiceChanged()
{
    // The combo's index maps onto deviceChoiceUids. An empty uid selects no acquisition device
    // instead of a named one.
    const auto index = selectedChoice (inputSection.deviceList, deviceChoiceUids);
    if (! index)
        return;
    const auto& uid = deviceChoiceUids[*index];
    const bool accepted =
        uid.isEmpty() ? processor.selectNoAcquisitionDeviceFromUser() : processor.selectAcquisitionDeviceFromUser (uid);
    clearOrReport (*this, accepted);
    refreshStatus(); // the device row names the new choice at once
}

void FeasibilityPluginEditor::showDeviceMenu()
{
    juce::PopupMenu menu;
    addListItems (menu, inputSection.deviceList, false);
    // The SafePointer becomes null if the editor is deleted while the menu is open, so the
    // callback checks it before touching the list.
    juce::Component::SafePointer<FeasibilityPluginEditor> safe (this);
    showEditorPopupMenu (menu, inputSection.selectDeviceButton, [safe] (int chosen) {
        if (safe != nullptr)
            selectChosenItem (safe->inputSection.deviceList, chosen);
    });
}

void FeasibilityPluginEditor::startOrStopAudioInput()
{
    // The same button starts, cancels a start in progress, or stops.
    const bool running = processor.isInputOn();
    const bool accepted = processor.requestAcquisitionEnabledFromUser (! running);
    // Feedback is cleared when stopping, even if the processor refuses, and when a start is
    // accepted. A refused start sets nothing here and leaves any existing feedback in place.
    if (running || accepted)
        clearTransientActionFeedback();
    refreshStatus();
}

void FeasibilityPluginEditor::autoAcquisitionToggled()
{
    // Sends the box's new state rather than toggling the processor's, so the processor follows
    // what the box shows. No feedback is set either way.
    processor.setAutoAcquisitionEnabledFromUser (autoToggle.getToggleState());
    refreshStatus();
}

void FeasibilityPluginEditor::sampleRateChoiceChanged()
{
    // Unlike the other handlers, the rate and buffer changes call no refreshStatus; the next timer
    // tick shows their effect.
    if (const auto index = selectedChoice (inputSection.sampleRateList, sampleRateChoices))
        clearOrReport (*this, processor.setPhysicalSampleRateRequest (sampleRateChoices[*index]));
}

void FeasibilityPluginEditor::bufferChoiceChanged()
{
    if (const auto index = selectedChoice (inputSection.bufferList, bufferChoices))
        clearOrReport (*this, processor.setDevelopmentPhysicalBufferRequest (bufferChoices[*index]));
}

void FeasibilityPluginEditor::showFormatMenu()
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("Sample Rate");
    // Both lists' items keep their own ids in the one menu, with a section header above each list
    // and a separator between them.
    addListItems (menu, inputSection.sampleRateList, false);
    menu.addSeparator();
    menu.addSectionHeader ("Input Device Buffer");
    addListItems (menu, inputSection.bufferList, false);
    juce::Component::SafePointer<FeasibilityPluginEditor> safe (this);
    // Routes the chosen id to the list that owns it (see firstSampleRateItemId). A dismissed menu
    // returns 0, which is routed to the buffer list, where selectChosenItem ignores it.
    showEditorPopupMenu (menu, inputSection.settingsButton, [safe] (int chosen) {
        if (safe != nullptr)
            selectChosenItem (
                chosen < firstSampleRateItemId ? safe->inputSection.bufferList : safe->inputSection.sampleRateList,
                chosen);
    });
}

// Hosted plug-in ----------------------------------------------------------------------------------

void FeasibilityPluginEditor::retryHostedProcessor()
{
    clearOrReport (*this, processor.retryHostedProcessorFromUser());
    refreshStatus();
}

void FeasibilityPluginEditor::toggleHostedEditor()
{
    bool accepted = true;
    // Reads the hosted editor's state from a processor snapshot, so the button closes an open
    // editor and otherwise opens one attached to this editor. Only opening returns a result, so
    // only opening can report a refusal.
    if (processor.getProductionRuntimeSnapshot (false).hostedStatus.editorStatus == HostedPluginEditorStatus::open)
        processor.closeHostedProcessorEditorFromUser();
    else
        accepted = processor.openHostedProcessorEditorFromUser (*this);
    clearOrReport (*this, accepted);
    refreshStatus();
}

void FeasibilityPluginEditor::browseHostedProcessors() { showDetail (DetailView::PluginBrowser); }

void FeasibilityPluginEditor::hostedOutputChoiceChanged (int destinationChannel)
{
    // Channel 0 uses the left list and any other value the right list. Both lists index the same
    // hostedOutputEndpoints.
    const auto& list = destinationChannel == 0 ? hostedSection.leftOutputList : hostedSection.rightOutputList;
    const auto index = selectedChoice (list, hostedOutputEndpoints);
    if (! index)
        return;
    clearOrReport (*this, processor.setHostedOutputMappingFromUser (destinationChannel, hostedOutputEndpoints[*index]));
    refreshStatus();
}

juce::Result FeasibilityPluginEditor::loadHostedProcessorFromBrowser (const HostedPluginIdentity& identity)
{
    // Stored before the load is tried, so getLastHostedIdentity reports the last attempt even when
    // that attempt failed.
    lastHostedIdentity = identity;
    if (processor.loadHostedProcessorFromUser (identity))
    {
        clearTransientActionFeedback();
        return juce::Result::ok();
    }
    setTransientActionFeedback (Feedback::ActionFailed);
    // This message goes back to the browser, and the editor's own feedback is set as well.
    return juce::Result::fail ("The selected plug-in could not be loaded.");
}

juce::Result FeasibilityPluginEditor::clearHostedProcessorFromUser()
{
    // On refusal, lastHostedIdentity and the routing view are left as they were. Only a successful
    // clear forgets the identity and refreshes the routing presentation.
    if (! processor.clearHostedProcessorFromUser())
    {
        setTransientActionFeedback (Feedback::ActionFailed);
        refreshStatus();
        return juce::Result::fail ("The hosted plug-in cannot be cleared right now.");
    }
    lastHostedIdentity.reset();
    clearTransientActionFeedback();
    refreshRoutingPresentation();
    refreshStatus();
    return juce::Result::ok();
}

void FeasibilityPluginEditor::rescanHostedProcessors()
{
    clearOrReport (*this, processor.refreshHostedProcessorsFromUser());
    refreshStatus();
}

void FeasibilityPluginEditor::resetHostedProcessorListWithConfirmation()
{
    juce::Component::SafePointer<FeasibilityPluginEditor> safe (this);
    // Nothing is reset until the user confirms. The completion arrives later, so it checks the
    // SafePointer before using the editor.
    showConfirmation (
        "Reset Plug-in List?",
        "This resets Zyk Quorvelin's discovered plug-in list, scan cache, scan blacklist, and saved compatibility "
        "results so you can run a clean rescan. It does not delete installed plug-ins or change projects or audio "
        "devices.",
        "Reset",
        [safe] (bool confirmed) {
            if (! confirmed || safe == nullptr)
                return;
            if (safe->processor.resetHostedProcessorDiscoveryFromUser())
            {
                // On success, the browser's compatibility evidence is cleared and the hosted
                // choices are rebuilt to match the emptied list. On failure, both stay as they
                // were.
                safe->pluginBrowser.clearCompatibilityEvidence();
                safe->clearTransientActionFeedback();
                safe->rebuildHostedProcessorChoices();
            }
            else
                safe->setTransientActionFeedback (Feedback::ActionFailed);
            safe->refreshStatus();
        },
        false);
}

// MIDI --------------------------------------------------------------------------------------------

void FeasibilityPluginEditor::midiChoiceChanged()
{
    // The choices come from the MIDI section itself, so the list's index and the chosen
    // destination stay in step.
    const auto& choices = midiSection.getChoices();
    const auto index = selectedChoice (midiSection.list, choices);
    if (! index)
        return;
    clearOrReport (*this, processor.setMidiOutputFromUser (choices[*index]));
    refreshStatus();
}

void FeasibilityPluginEditor::showMidiMenu()
{
    // Asks the processor to refresh its destinations and rebuilds the list before the menu is
    // built, so the menu lists current outputs. Every item is offered enabled (true).
    processor.refreshMidiOutputDestinationsFromUser();
    rebuildMidiOutputChoices();
    juce::PopupMenu menu;
    addListItems (menu, midiSection.list, true);
    juce::Component::SafePointer<FeasibilityPluginEditor> safe (this);
    showEditorPopupMenu (menu, midiSection.sendButton, [safe] (int chosen) {
        if (safe != nullptr)
            selectChosenItem (safe->midiSection.list, chosen);
    });
}

// Routing -----------------------------------------------------------------------------------------

void FeasibilityPluginEditor::handleRoutingChange (const RoutingChangeNotification& notification)
{
    // Both workspace panels get every notification, accepted or not, before feedback is set and
    // the views refresh. Any errorCode other than none shows RoutingUpdateFailed.
    routingWorkspace.logicalChannels().handleRoutingChange (notification);
    routingWorkspace.routing().handleRoutingChange (notification);
    clearOrReport (*this, notification.errorCode == RoutingEditErrorCode::none, Feedback::RoutingUpdateFailed);
    refreshRoutingPresentation();
    refreshStatus();
}

// Repair takes the same path as a panel edit, so its result reaches the panels, the feedback and
// the views in the same way.
void FeasibilityPluginEditor::repairRouting() { handleRoutingChange (processor.repairRoutingFromUser()); }

void FeasibilityPluginEditor::openRoutingTarget (RoutingSignalFlow::Target target)
{
    // The logical-channels area is expanded only for the Audio Links target and collapsed for the
    // others. The view is switched first, then the part for the target gets focus.
    routingWorkspace.setLogicalChannelsExpanded (target == RoutingSignalFlow::Target::AudioLinks);
    showDetail (DetailView::RoutingWorkspace);
    auto& routing = routingWorkspace.routing();
    switch (target)
    {
        case RoutingSignalFlow::Target::InputDevice: routing.focusPhysicalInputs(); break;
        case RoutingSignalFlow::Target::AudioLinks: routing.focusLogicalChannels(); break;
        case RoutingSignalFlow::Target::PluginInputs: routing.focusHostedInputs(); break;
    }
}

void FeasibilityPluginEditor::addLogicalChannelFromPanel (
    juce::String name, bool enabled, std::optional<juce::String> semanticRole)
{
    handleRoutingChange (processor.addLogicalChannelFromUser (std::move (name), enabled, std::move (semanticRole)));
}

void FeasibilityPluginEditor::applyRoutingEditFromPanel (const RoutingEditVariant& edit)
{
    handleRoutingChange (processor.applyRoutingEditFromUser (edit));
}

void FeasibilityPluginEditor::confirmAudioLinkRemoval (
    juce::String title, juce::String message, std::function<void (bool)> completion)
{
    // The confirming button's text is fixed here, while the title, message and completion come
    // from the caller. False means the dialog is not marked destructive.
    showConfirmation (
        std::move (title), std::move (message), "Remove Routes and Channel", std::move (completion), false);
}

void FeasibilityPluginEditor::removeStaleDevicesWithConfirmation (std::vector<juce::String> deviceUids)
{
    // Drops empty uids, then sorts and removes duplicates, so the count is the number of distinct
    // devices. For example {"b","","a","b"} becomes {"a","b"}, and a count of 2 picks the plural
    // texts. An empty result shows no dialog.
    deviceUids.erase (
        std::remove_if (deviceUids.begin(), deviceUids.end(), [] (const juce::String& uid) { return uid.isEmpty(); }),
        deviceUids.end());
    std::sort (deviceUids.begin(), deviceUids.end());
    deviceUids.erase (std::unique (deviceUids.begin(), deviceUids.end()), deviceUids.end());
    if (deviceUids.empty())
        return;

    const int count = static_cast<int> (deviceUids.size());
    // With a count of 1 this reads "Remove 1 unavailable device and every associated route? ..."
    // followed by the note on orphaned Audio Links.
    const auto message = "Remove " + juce::String (count) +
        countedNoun (count, " unavailable device and every associated route? ",
            " unavailable devices and every associated route? ") +
        "Newly orphaned Audio Links will also be removed. Unrelated custom routing is preserved.";
    juce::Component::SafePointer<FeasibilityPluginEditor> safe (this);
    showConfirmation (
        countedNoun (count, "Remove Unavailable Device?", "Remove Unavailable Devices?"), message,
        countedNoun (count, "Remove Device and Routes", "Remove Devices and Routes"),
        [safe, uids = std::move (deviceUids)] (bool confirmed) {
            // The uids were moved into the completion, so it owns them after this method has
            // returned.
            if (! confirmed || safe == nullptr)
                return;
            // Each device is removed separately, and both panels get each notification. The action
            // counts as a success when the engine accepted at least one removal: 1 of 3 accepted
            // clears the feedback, 0 of 3 shows RoutingUpdateFailed.
            int accepted = 0;
            for (const auto& uid : uids)
            {
                const auto notification = safe->processor.removeStaleDeviceRoutingFromUser (uid);
                safe->routingWorkspace.logicalChannels().handleRoutingChange (notification);
                safe->routingWorkspace.routing().handleRoutingChange (notification);
                if (notification.engineAccepted)
                    ++accepted;
            }
            clearOrReport (*safe, accepted > 0, Feedback::RoutingUpdateFailed);
            safe->refreshRoutingPresentation();
            safe->refreshStatus();
        },
        false);
}

void FeasibilityPluginEditor::rebuildDefaultRoutingWithConfirmation()
{
    juce::Component::SafePointer<FeasibilityPluginEditor> safe (this);
    showConfirmation (
        "Rebuild Default Routing?",
        "This replaces custom Routing with the default Input Device -> Audio Link -> Plug-in Input connections. "
        "Saved unavailable connections are replaced only if you confirm.",
        "Rebuild",
        [safe] (bool confirmed) {
            if (! confirmed || safe == nullptr)
                return;
            const auto notification = safe->processor.rebuildDefaultRoutingFromUser();
            // Success here is judged by errorCode, not engineAccepted. The views refresh on both
            // outcomes.
            clearOrReport (*safe, notification.errorCode == RoutingEditErrorCode::none, Feedback::RoutingUpdateFailed);
            safe->refreshRoutingPresentation();
            safe->refreshStatus();
        },
        false);
}

void FeasibilityPluginEditor::clearUnresolvedRoutingWithConfirmation()
{
    juce::Component::SafePointer<FeasibilityPluginEditor> safe (this);
    showConfirmation (
        "Clear Unavailable Connections?",
        "Remove every currently unavailable connection and any newly unused Audio Links? Available custom Routing "
        "is preserved.",
        "Clear Unavailable Connections",
        [safe] (bool confirmed) {
            // Runs through handleRoutingChange, so the workspace panels, the feedback and the
            // views all see the result. A declined dialog changes nothing.
            if (confirmed && safe != nullptr)
                safe->handleRoutingChange (safe->processor.removeUnresolvedRoutingFromUser());
        },
        false);
}

// Detail views ------------------------------------------------------------------------------------

void FeasibilityPluginEditor::returnToMainView() { showDetail (DetailView::Main); }

void FeasibilityPluginEditor::copyDiagnostics()
{
    // Copies the text the diagnostics view holds at this moment.
    juce::SystemClipboard::copyTextToClipboard (diagnosticsView.content.text);
}

} // namespace audio_quorvelin

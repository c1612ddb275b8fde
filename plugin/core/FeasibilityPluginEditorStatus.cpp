// The editor's status display: one runtime snapshot turned into the headline, guidance and dot,
// the device, hosted plug-in and MIDI texts, what is enabled or shown, and the signal flow.
#include "core/FeasibilityPluginEditor.h"

#include "core/ProductionPluginStatus.h"
#include "ui/EditorPalette.h"
#include "ui/LogicalChannelsPanel.h"

#include <cmath>
#include <set>

namespace audio_quorvelin
{
namespace
{
using Phase = FeasibilityAcquisitionPhase;

// Only a count of exactly 1 takes the singular, so 0 and 2 both read as plural: "2 inputs", "0
// outputs", "1 input".
juce::String countText (int count, const char* singular, const char* plural)
{
    return juce::String (count) + (count == 1 ? singular : plural);
}

// Counts the channels on every bus in the model, whether or not the bus is enabled; refreshStatus
// uses it only when the pipeline reports no channels for that side.
int busModelChannelCount (const std::vector<HostedPluginBusDescription>& buses)
{
    int total = 0;
    for (const auto& bus : buses)
        total += bus.channelCount();
    return total;
}

// Only enabled buses of the saved topology count, so a disabled bus adds nothing however many
// channels it lists.
int enabledChannelCount (const std::vector<HostedPluginBusTopology>& buses)
{
    int total = 0;
    for (const auto& bus : buses)
        if (bus.enabled)
            total += bus.channelCount;
    return total;
}

/** The facts of the project's routing that the status rules count. */
struct RoutingFacts
{
    // Enabled connections whose source is a physical input on the selected device, whatever their
    // destination.
    int physicalRoutes = 0;
    // Enabled connections into the hosted processor's input, counted before the source check, so
    // routes from other devices or non-physical sources count too.
    int hostedRoutes = 0;
    // A set, so two routes into the same logical channel feed it only once: fed size 1 with 2
    // physical routes.
    std::set<juce::Uuid> fedLinks;
    // Starts true only when a device was found, and ends false if any route into an enabled
    // logical channel names a channel index the device does not have.
    bool channelsInRange = false;
};

// Connections into disabled logical channels still count as physical routes but feed no link, and
// their channel index is not checked against the device.
RoutingFacts countRouting (const PluginProjectState& project, const FeasibilityInputDevice* device)
{
    RoutingFacts facts;
    facts.channelsInRange = device != nullptr;
    std::set<juce::Uuid> enabledLinks;
    for (const auto& link : project.routing.logicalChannels)
        if (link.enabled)
            enabledLinks.insert (link.uuid);

    for (const auto& connection : project.routing.connections)
    {
        if (! connection.enabled)
            continue;
        if (connection.destination.kind() == RoutingEndpointKind::hostedProcessorInput)
            ++facts.hostedRoutes;
        const auto* source = connection.source.getIf<PhysicalInputEndpoint>();
        if (source == nullptr || source->deviceUid != project.selectedDeviceUid)
            continue;
        ++facts.physicalRoutes;
        const auto* link = connection.destination.getIf<LogicalChannelInputEndpoint>();
        if (link != nullptr && enabledLinks.count (link->logicalChannelUuid) > 0)
        {
            facts.fedLinks.insert (link->logicalChannelUuid);
            // An index equal to the count is already out of range: a 2-input device accepts
            // indices 0 and 1 only.
            if (device == nullptr || source->physicalChannelIndex >= device->inputChannelCount)
                facts.channelsInRange = false;
        }
    }
    return facts;
}

// One refresh's headline text, guidance line and colour; the colour paints both the headline text
// and the status dot.
struct Headline
{
    juce::String text, guidance;
    juce::Colour colour;
};
} // namespace

// Records the presentation text as it stands when the action is refused. refreshStatus drops the
// feedback once that text changes or 6000 ms pass, whichever comes first.
void FeasibilityPluginEditor::setTransientActionFeedback (TransientActionFeedbackKind kind)
{
    const auto presentation = makeProductionPluginPresentation (processor.getProductionRuntimeSnapshot (false));
    transientFeedbackKind = kind;
    transientFeedbackText = presentation.status + "\n" + presentation.guidance;
    transientFeedbackUntilMilliseconds = juce::Time::getMillisecondCounterHiRes() + 6000.0;
}

void FeasibilityPluginEditor::clearTransientActionFeedback()
{
    transientFeedbackKind = TransientActionFeedbackKind::None;
    transientFeedbackText = {};
    transientFeedbackUntilMilliseconds = 0.0;
}

// Checked in order: an explicit "no device" choice, a device in the inventory with the saved uid,
// an empty uid, and then the last known name for the current mode marked "(disconnected)". Re-amp
// mode uses the re-amp name and every other mode the live name. A mode with no stored name gets
// that mode's unavailable sentence.
juce::String FeasibilityPluginEditor::selectedDeviceDisplayName (const ProductionPluginRuntimeSnapshot& snapshot) const
{
    if (snapshot.noAcquisitionDeviceSelectedByUser)
        return "No Device";
    const auto& project = snapshot.project;
    for (const auto& device : snapshot.acquisition.inventory)
        if (device.uid == project.selectedDeviceUid)
            return device.name;
    if (project.selectedDeviceUid.isEmpty())
        return "No Device";
    if (project.inputSourceMode == InputSourceMode::reampResynth)
        return project.reampSelectedDeviceLastKnownDisplayName.isNotEmpty()
            ? project.reampSelectedDeviceLastKnownDisplayName + " (disconnected)"
            : juce::String ("Selected Re-amp / Re-synth input is unavailable");
    return project.liveSelectedDeviceLastKnownDisplayName.isNotEmpty()
        ? project.liveSelectedDeviceLastKnownDisplayName + " (disconnected)"
        : juce::String ("Saved Input Device is unavailable for Live");
}

// Everything below comes from the one snapshot read at the start, so the headline, controls,
// routing flow and browser state all describe the same moment. resized is called only when a
// visibility change here alters the layout, and completeBrowserLoadIfSettled runs once on every
// refresh.
void FeasibilityPluginEditor::refreshStatus()
{
    // A single timestamp serves the activity indicators, the green pulse and the feedback expiry,
    // so they agree within one refresh.
    const double now = juce::Time::getMillisecondCounterHiRes();
    const auto snapshot = processor.getProductionRuntimeSnapshot (false);
    const auto& project = snapshot.project;
    const auto& acquisition = snapshot.acquisition;
    refreshInputActivitySemanticLabels (project.selectedDeviceUid);
    inputActivityIndicators.update (acquisition, now);
    const auto presentation = makeProductionPluginPresentation (snapshot);
    const bool live = project.inputSourceMode == InputSourceMode::live;

    directButton.setToggleState (live, juce::dontSendNotification);
    reampButton.setToggleState (! live, juce::dontSendNotification);

    // Facts
    const FeasibilityInputDevice* device = nullptr;
    // When the user has chosen no device, the lookup is skipped, so device stays null even if the
    // saved uid is still in the inventory.
    if (! snapshot.noAcquisitionDeviceSelectedByUser)
        for (const auto& candidate : acquisition.inventory)
            if (candidate.uid == project.selectedDeviceUid)
            {
                device = &candidate;
                break;
            }
    const bool found = device != nullptr;
    const auto& saved = project.hosted.identity;
    const auto routingFacts = countRouting (project, device);
    const auto phase = acquisition.phase;
    const bool acquiring = isTransitional (phase) || phase == Phase::active;
    const bool noDeviceSelected = snapshot.noAcquisitionDeviceSelectedByUser || project.selectedDeviceUid.isEmpty();
    // deviceUnavailable also holds for a device that is still listed while the phase reports it
    // lost or unavailable; deviceMissing holds only when it is not listed. deviceProblem adds the
    // no-selection case, so it is true whenever no device was found.
    const bool deviceUnavailable =
        ! noDeviceSelected && (! found || phase == Phase::selectedDeviceUnavailable || phase == Phase::deviceLost);
    const bool deviceMissing = deviceUnavailable && ! found;
    const bool deviceProblem = noDeviceSelected || deviceUnavailable || ! found;
    const auto liveName = project.liveSelectedDeviceLastKnownDisplayName.trim();
    const juce::String deviceLabelName = liveName.isNotEmpty() ? liveName : juce::String ("Input device");
    const auto instanceStatus = snapshot.hostedStatus.instanceStatus;
    const bool hostedLoaded = instanceStatus == HostedPluginInstanceStatus::loaded;
    // Empty unless the hosted instance is loaded and an identity is saved; used only for the green
    // "Sending audio to" guidance.
    const juce::String hostedName = hostedLoaded && saved.has_value() ? saved->name.trim() : juce::String();

    // Routing checks
    auto& routingPanel = routingWorkspace.routing();
    bool routeComplete = false, directComplete = false, sixOfSix = false;
    // With a saved plug-in, routing is complete when there is at least one physical route, the
    // panel counts as many complete paths as there are physical routes, and hosted routes are at
    // least as many. 2 physical, 2 complete and 3 hosted passes; 2 physical and 1 hosted fails.
    if (saved.has_value())
        routeComplete = routingFacts.physicalRoutes > 0 &&
            routingPanel.getCompletePathCount() == routingFacts.physicalRoutes &&
            routingFacts.hostedRoutes >= routingFacts.physicalRoutes;
    else
    {
        const auto fed = (int) routingFacts.fedLinks.size();
        // Without a plug-in, one or two fed channels each need exactly one physical route: two
        // routes into one channel give fed 1 and physicalRoutes 2 and fail.
        directComplete = (fed == 1 || fed == 2) && routingFacts.channelsInRange && routingFacts.physicalRoutes == fed;
        sixOfSix = snapshot.routing.message.startsWith ("6/6 string channels connected");
    }
    const bool routeOk = routeComplete || directComplete || sixOfSix;
    const auto readiness = deviceProblem ? SetupReadiness::noDevice
        : routeOk                        ? SetupReadiness::ready
                                         : SetupReadiness::routingIncomplete;

    // The pending mode-change headline is used only during a transitional phase, so it is dropped
    // as soon as the phase settles.
    if (! isTransitional (phase))
        pendingModeChangeActive = false;

    // Start button and Auto
    if (presentation.acquisitionRunning)
    {
        const juce::String description = "Stop receiving audio from the selected input device. The device and "
                                         "routing configuration will be retained.";
        startButton.setButtonText ("Stop");
        startButton.setTitle ("Stop Audio Input");
        startButton.setDescription (description);
        startButton.setTooltip (description);
    }
    else
    {
        const juce::String description = "Start the selected input for the current Live or Re-amp / Re-synth mode.";
        startButton.setButtonText ("Start");
        startButton.setTitle ("Start Audio Input");
        startButton.setDescription (description);
        startButton.setTooltip (description);
    }
    // Only the active phase counts as on; starting and stopping phases leave the button untoggled
    // while the label already says Start or Stop.
    startButton.setToggleState (phase == Phase::active, juce::dontSendNotification);
    autoToggle.setToggleState (project.autoAcquisitionEnabled, juce::dontSendNotification);

    // Headline, guidance and colour
    const auto routingError = snapshot.routing.error;
    // A severity-2 presentation takes the attention branch unless routing is already OK and a
    // routing error is reported at the same time.
    const bool attention = presentation.severity == 2 && (! routeOk || routingError == RoutingErrorCode::none);
    const auto& hosted = snapshot.hostedStatus;
    const auto pipelinePhase = snapshot.pipeline.phase;
    // Only a saved plug-in can be unavailable; any one of the pipeline, instance, layout, error or
    // state-restore signs is enough.
    const bool hostedUnavailable = saved.has_value() &&
        (pipelinePhase == FeasibilityHostedPhase::missing || pipelinePhase == FeasibilityHostedPhase::incompatible ||
            pipelinePhase == FeasibilityHostedPhase::failed ||
            instanceStatus == HostedPluginInstanceStatus::savedPluginUnavailable ||
            instanceStatus == HostedPluginInstanceStatus::failed ||
            hosted.processingStatus == HostedPluginProcessingStatus::layoutUnsupported ||
            hosted.errorCode != HostedPluginErrorCode::none ||
            hosted.stateStatus == HostedPluginStateStatus::restoreFailed);
    const bool redCase = isInterrupted (phase) || snapshot.lastProjectRestoreRejected ||
        deviceMissing || (phase == Phase::selectedDeviceUnavailable && ! deviceProblem) ||
        snapshot.scan.status.scanStatus == HostedPluginScanStatus::failed || hostedUnavailable ||
        isRoutingUpdateError (routingError);

    const auto amber = palette::amberColour;
    const auto red = palette::redColour;
    const auto resting = [] (SetupReadiness why, juce::Colour colour) {
        const auto text = restingHeadline (why);
        return Headline { text.status, text.guidance, colour };
    };
    const auto noDeviceHeadline = resting (SetupReadiness::noDevice, amber);
    const auto partialHeadline = resting (SetupReadiness::routingIncomplete, amber);
    const Headline presented { presentation.status, presentation.guidance, red };
    Headline headline;
    // The first matching case sets the headline. Attention shows the presentation in red while
    // acquiring or in a red case, and otherwise falls back to the amber resting text for a missing
    // device or incomplete routing. An active phase is green, a transitional phase is grey or
    // amber, and an idle editor shows the resting text, with ready shown in red at 0.78 alpha.
    if (attention)
    {
        if (acquiring || redCase)
            headline = presented;
        else
            headline = readiness == SetupReadiness::noDevice ? noDeviceHeadline
                : readiness == SetupReadiness::routingIncomplete ? partialHeadline
                                                                 : presented;
    }
    else if (phase == Phase::active)
    {
        // The sine's argument advances by 0.002π per millisecond, so one cycle takes 1000 ms and
        // the alpha swings between 0.82 and 1.0 once a second.
        const auto pulse = (float) (0.91 + 0.09 * std::sin (now * 0.002 * juce::MathConstants<double>::pi));
        const auto green = palette::greenColour.withAlpha (pulse);
        if (hostedLoaded)
            headline = { "Receiving",
                hostedName.isNotEmpty() ? "Sending audio to " + hostedName : presentation.guidance, green };
        else
            headline = { presentation.status, presentation.guidance, presentation.severity == 1 ? amber : green };
    }
    else if (isTransitional (phase))
    {
        const auto grey = juce::Colours::lightgrey.withAlpha (0.82f);
        if (pendingModeChangeActive)
            headline = { pendingModeChangeHeadline, pendingModeChangeGuidance, pendingModeChangeColour };
        else if (phase == Phase::requestingPermission)
            headline = { "Waiting for macOS input permission",
                "If macOS asks, allow the host to access the selected input", amber };
        else if (phase == Phase::stopping)
            headline = { "Stopping", "The device and routing configuration will be retained", grey };
        else
            headline = { "Audio Input is starting", "Waiting for the selected Input Device.", grey };
    }
    else
        headline = readiness == SetupReadiness::noDevice ? noDeviceHeadline
            : readiness == SetupReadiness::routingIncomplete
            ? partialHeadline
            : resting (SetupReadiness::ready, red.withAlpha (0.78f));

    // Transient feedback after a refused action
    const auto current = presentation.status + "\n" + presentation.guidance;
    // Feedback is dropped once it expires or once the presentation has changed since it was
    // recorded, so it never outlives the situation it answered.
    if (transientFeedbackKind != TransientActionFeedbackKind::None &&
        (now >= transientFeedbackUntilMilliseconds || transientFeedbackText != current))
        clearTransientActionFeedback();
    // Stop-first feedback always shows. Other kinds give way to a severity-2 presentation, but
    // stay recorded until they expire or the presentation changes.
    if (transientFeedbackKind != TransientActionFeedbackKind::None &&
        (transientFeedbackKind == TransientActionFeedbackKind::StopAudioInputFirst || presentation.severity != 2))
    {
        if (transientFeedbackKind == TransientActionFeedbackKind::StopAudioInputFirst)
            headline = { "Stop Audio Input first", "Stop Audio Input before resetting Audio Health Counters.", amber };
        else if (transientFeedbackKind == TransientActionFeedbackKind::RoutingUpdateFailed)
            headline = { "Routing could not be updated", "Stop Audio Input and try again.", red };
        else
            headline = { "Action could not be completed", "Try again. If the problem continues, open Diagnostics.",
                red };
    }

    headlineLabel.setText (headline.text, juce::dontSendNotification);
    headlineLabel.setColour (juce::Label::textColourId, headline.colour);
    // The dot repaints only when its colour changes; while active, the pulse changes the alpha, so
    // it repaints on most refreshes.
    if (statusIndicator.colour != headline.colour)
    {
        statusIndicator.colour = headline.colour;
        statusIndicator.repaint();
    }
    guidanceLabel.setText (headline.guidance, juce::dontSendNotification);
    guidanceLabel.setVisible (detailView == DetailView::Main);
    startButton.repaint();

    // Device row
    const auto& format = acquisition.activeFormat;
    // The running format's rate comes first, then the listed device's current rate; 0 leaves the
    // rate out of the text below.
    const double rate = format.has_value() ? format->sampleRate : found ? device->currentSampleRate : 0.0;
    deviceNameLabel.setText (selectedDeviceDisplayName (snapshot), juce::dontSendNotification);
    deviceNameLabel.setColour (juce::Label::textColourId,
        found                   ? palette::purpleColour
            : deviceUnavailable ? red
                                : juce::Colours::lightgrey.withAlpha (0.72f));
    if (found)
    {
        // The channel count comes from the bits set in the active format, else from the size of an
        // explicit selection, else from all of the device's inputs: an explicit selection of 3 on
        // an 8-input device reads "3 inputs" before starting.
        const int channels = format.has_value() ? format->activeInputChannels.countNumberOfSetBits()
            : project.physicalChannelIntent.kind == PhysicalChannelIntentKind::explicitSelection
            ? (int) project.physicalChannelIntent.indices.size()
            : device->inputChannelCount;
        auto text = countText (channels, " input", " inputs");
        const juce::String dot = juce::CharPointer_UTF8 (" \xc2\xb7 ");
        if (rate > 0.0)
            text << dot << juce::String (rate / 1000.0, 1) << " kHz";
        // The running buffer size, if positive, wins over the processor's development request; a
        // result of 0 or less leaves frames out.
        const int buffer = format.has_value() && format->bufferSize > 0
            ? format->bufferSize
            : processor.getDevelopmentPhysicalBufferRequest();
        if (buffer > 0)
            text << dot << juce::String (buffer) << " frames";
        channelsLabel.setText (text, juce::dontSendNotification);
    }
    else if (deviceUnavailable)
        channelsLabel.setText (
            live ? "Reconnect the device to use Live input." : "Reconnect the selected input device.",
            juce::dontSendNotification);
    else
        channelsLabel.setText (
            live ? "No compatible Live input selected" : "No compatible Re-amp / Re-synth input selected",
            juce::dontSendNotification);
    settingsButton.setButtonText ("Settings");

    // Input controls
    const bool running = presentation.acquisitionRunning;
    // A running input keeps Start/Stop enabled so it can always be stopped; starting also needs a
    // device, working routes and the presentation's go-ahead.
    startButton.setEnabled ((! deviceProblem && routeOk && presentation.runningOrDeviceSelected) || running);
    deviceList.setEnabled (! deviceChoiceUids.empty());
    selectDeviceButton.setEnabled (! deviceChoiceUids.empty() && ! running);
    selectDeviceButton.setWantsKeyboardFocus (true);
    directButton.setEnabled (! isTransitional (phase));
    reampButton.setEnabled (! isTransitional (phase));
    // Entries from index 1 whose uid is still in the inventory are re-enabled as item ID index +
    // 1. Nothing here disables items, and entry 0 is left as it is.
    if (presentation.canStart)
        for (size_t index = 1; index < deviceChoiceUids.size(); ++index)
        {
            const auto& uid = deviceChoiceUids[index];
            const bool listed = std::any_of (acquisition.inventory.begin(), acquisition.inventory.end(),
                [&uid] (const FeasibilityInputDevice& candidate) { return candidate.uid == uid; });
            if (listed)
                deviceList.setItemEnabled ((int) index + 1, true);
        }
    const bool formatEditable = ! running && ! snapshot.noAcquisitionDeviceSelectedByUser && found;
    bufferList.setEnabled (formatEditable && ! bufferChoices.empty());
    sampleRateList.setEnabled (formatEditable && ! sampleRateChoices.empty());
    // Settings is enabled whenever either format list could be changed.
    settingsButton.setEnabled (bufferList.isEnabled() || sampleRateList.isEnabled());

    // Hosted plug-in
    const auto scanStatus = snapshot.scan.status.scanStatus;
    const bool scanBusy =
        scanStatus == HostedPluginScanStatus::scanning || scanStatus == HostedPluginScanStatus::cancelling;
    // Browsing is refused while audio runs or while the hosted instance is being created or
    // unloaded.
    const bool browseEnabled = ! running && instanceStatus != HostedPluginInstanceStatus::instantiating &&
        instanceStatus != HostedPluginInstanceStatus::unloading;
    browseButton.setEnabled (browseEnabled);
    const bool reloadVisible = saved.has_value() &&
        (instanceStatus == HostedPluginInstanceStatus::savedPluginUnavailable ||
            instanceStatus == HostedPluginInstanceStatus::failed);
    // The reload button changes the hosted section's layout, and layOutSection re-runs the
    // section's own resized even when its band is unchanged, so this call reaches it.
    const bool reloadChanged = reloadVisible != hostedReloadVisible;
    hostedReloadVisible = reloadVisible;
    reloadButton.setVisible (detailView == DetailView::Main && hostedReloadVisible);
    if (reloadChanged && detailView == DetailView::Main)
        resized();
    reloadButton.setEnabled (browseEnabled && ! scanBusy && hostedReloadVisible);

    const bool editorOpen = hosted.editorStatus == HostedPluginEditorStatus::open;
    openHostedEditorButton.setButtonText (editorOpen ? "Close" : "Open");
    openHostedEditorButton.setTitle (editorOpen ? "Close hosted plug-in editor" : "Open hosted plug-in editor");
    // Compares the enum's underlying value, so this depends on the order of
    // HostedPluginEditorStatus's enumerators.
    openHostedEditorButton.setEnabled (hostedLoaded && (int) hosted.editorStatus < 2);

    // Checks the editor's own copy of the inventory: the saved plug-in counts as missing unless an
    // entry with the same identity is marked available.
    bool savedMissing = false;
    if (saved.has_value())
        savedMissing = std::none_of (
            hostedInventory.begin(), hostedInventory.end(), [&saved] (const HostedPluginInventoryEntry& entry) {
                return entry.identity() == *saved && entry.available;
            });

    const juce::String dot = juce::CharPointer_UTF8 (" \xc2\xb7 ");
    int hostedInputs = 0;
    if (saved.has_value())
    {
        const auto manufacturer = saved->manufacturer.isNotEmpty() ? saved->manufacturer : "Unknown manufacturer";
        // AudioUnit is shortened to AU; every other format name is shown as it is.
        const auto formatName = saved->formatName == "AudioUnit" ? juce::String ("AU") : saved->formatName;
        hostedNameLabel.setText (saved->name + dot + manufacturer + dot + formatName, juce::dontSendNotification);
        hostedNameLabel.setColour (juce::Label::textColourId, palette::purpleColour);

        int ins = enabledChannelCount (project.hosted.topology.inputBuses);
        int outs = enabledChannelCount (project.hosted.topology.outputBuses);
        // With no saved topology, the counts come from the pipeline when loaded, and from the bus
        // model only for a side the pipeline reports as 0; unloaded, both stay 0 and no count text
        // is shown.
        if (project.hosted.topology.isEmpty())
        {
            ins = outs = 0;
            if (hostedLoaded)
            {
                const auto busModel = processor.getHostedBusModel();
                ins = snapshot.pipeline.inputChannels;
                outs = snapshot.pipeline.outputChannels;
                if (ins <= 0 && busModel != nullptr)
                    ins = busModelChannelCount (busModel->inputBuses);
                if (outs <= 0 && busModel != nullptr)
                    outs = busModelChannelCount (busModel->outputBuses);
            }
        }
        // Feeds the signal flow's target count, so an unloaded plug-in shows no hosted inputs even
        // when its saved topology has some.
        hostedInputs = hostedLoaded ? ins : 0;
        juce::String text;
        if (ins > 0 || outs > 0)
            text = countText (ins, " input", " inputs") + dot + countText (outs, " output", " outputs");
        // Unavailable wins over Saved, so a saved plug-in that cannot be found never reads as
        // merely saved.
        if (savedMissing || instanceStatus == HostedPluginInstanceStatus::savedPluginUnavailable)
            text << dot << "Unavailable";
        else if (! hostedLoaded)
            text << dot << "Saved";
        hostedStatusLabel.setText (text, juce::dontSendNotification);
    }
    else
    {
        hostedNameLabel.setText ("No hosted plug-in selected", juce::dontSendNotification);
        hostedNameLabel.setColour (juce::Label::textColourId, juce::Colours::lightgrey.withAlpha (0.72f));
        hostedStatusLabel.setText (phase == Phase::active
                ? "Audio input is active. Load a hosted plug-in for processed stereo output."
                : "Select a plug-in to enable DAW output.",
            juce::dontSendNotification);
    }
    rebuildHostedOutputChoices (snapshot);

    // MIDI
    const auto& midi = project.midiOutput;
    const auto dimmed = juce::Colours::lightgrey.withAlpha (0.72f);
    const juce::String shared = "Selected MIDI destination can be shared by multiple Zyk Quorvelin instances.";
    if (midi.kind == PluginMidiConfiguration::builtInVirtual)
    {
        midiNameLabel.setText ("Zyk Quorvelin MIDI", juce::dontSendNotification);
        const bool failed = snapshot.midiOutput.virtualSource.lifecycle == MidiVirtualSourceLifecycle::failed;
        midiStatusLabel.setText (failed ? "Unavailable. Only one Zyk Quorvelin instance can use it at a time."
                                        : juce::String (juce::CharPointer_UTF8 (
                                              "Built-in virtual MIDI source \xc2\xb7 One instance at a time")),
            juce::dontSendNotification);
        midiNameLabel.setColour (juce::Label::textColourId, failed ? amber : palette::purpleColour);
    }
    else if (midi.kind == PluginMidiConfiguration::externalDestination)
    {
        midiNameLabel.setText (midi.lastKnownDisplayName, juce::dontSendNotification);
        const MidiPhysicalDestinationStatus* destination = nullptr;
        for (const auto& candidate : snapshot.midiOutput.physicalDestinations)
            if (candidate.persistentIdentifier == midi.persistentIdentifier)
            {
                destination = &candidate;
                break;
            }
        const bool open = destination != nullptr && destination->lifecycle == MidiPhysicalDestinationLifecycle::open;
        // Unavailable is reported only while MIDI dispatch runs; with dispatch stopped, a closed
        // destination still shows the sharing note.
        if (! open && snapshot.midiOutput.dispatch == MidiDispatchLifecycle::running)
        {
            midiStatusLabel.setText ("Unavailable. " +
                    (destination != nullptr && destination->message.isNotEmpty()
                            ? destination->message
                            : juce::String ("the saved MIDI Output is not connected")),
                juce::dontSendNotification);
            midiNameLabel.setColour (juce::Label::textColourId, amber);
        }
        else
        {
            midiStatusLabel.setText (shared, juce::dontSendNotification);
            midiNameLabel.setColour (juce::Label::textColourId, palette::purpleColour);
        }
    }
    else
    {
        midiNameLabel.setText ("Off", juce::dontSendNotification);
        midiStatusLabel.setText ("Hosted MIDI output is off.", juce::dontSendNotification);
        midiNameLabel.setColour (juce::Label::textColourId, dimmed);
    }
    sendMidiButton.setEnabled (true);

    // Runs before the routing section so that a load the browser waits for is settled on the same
    // refresh that first shows its result.
    completeBrowserLoadIfSettled (snapshot);

    // Routing
    const bool hasOutputPath = snapshot.pipeline.flowMode != FeasibilityAudioFlowMode::inactive || saved.has_value();
    const int totalPaths = routingPanel.getLogicalPathCount();
    const int completePaths = routingPanel.getCompletePathCount();
    // Direct routing with no plug-in counts every logical path as complete; otherwise the panel's
    // complete count is used, and no output path means 0.
    const int flowComplete = ! hasOutputPath ? 0 : directComplete ? totalPaths : completePaths;
    const int unresolved = directComplete ? 0 : routingPanel.getUnresolvedRouteCount();
    int inputCount = 0;
    // Uses the same precedence as the channels text. With no format, no explicit selection and no
    // device found, the count is 0, and a "no device" choice also gives 0.
    if (! snapshot.noAcquisitionDeviceSelectedByUser)
        inputCount = format.has_value() ? format->activeInputChannels.countNumberOfSetBits()
            : project.physicalChannelIntent.kind == PhysicalChannelIntentKind::explicitSelection
            ? (int) project.physicalChannelIntent.indices.size()
            : found ? device->inputChannelCount
                    : 0;

    using FlowState = RoutingSignalFlow::State;
    // The first match wins: a missing device, then silent output, then unresolved routes, then the
    // plug-in checks. With a saved plug-in, 0 hosted routes gives NoHostedRouting even when paths
    // are complete.
    auto flowState = FlowState::Complete;
    if (deviceMissing)
        flowState = FlowState::InputDeviceUnavailable;
    else if (! hasOutputPath)
        flowState = FlowState::OutputSilent;
    else if (unresolved > 0)
        flowState = FlowState::RoutingIncomplete;
    else if (saved.has_value())
        flowState = routingFacts.hostedRoutes == 0                ? FlowState::NoHostedRouting
            : routingFacts.physicalRoutes == 0 || totalPaths == 0 ? FlowState::Disconnected
            : flowComplete == totalPaths                          ? FlowState::Complete
                                                                  : FlowState::Incomplete;
    else
        flowState = directComplete ? FlowState::Complete : FlowState::NoHostedRouting;
    const bool routingAttention = flowState != FlowState::Complete;

    // A saved plug-in targets its loaded input count, a direct stereo output has 2 targets, and no
    // output has 0.
    const int targetCount = saved.has_value() ? hostedInputs : hasOutputPath ? 2 : 0;
    const juce::String inputLabel = deviceMissing ? deviceLabelName : juce::String();
    const juce::String outputLabel = saved.has_value() ? saved->name
        : hasOutputPath                                ? juce::String ("Stereo Output")
                                                       : juce::String ("No hosted processing");
    signalFlow.setState (inputCount, totalPaths, targetCount, flowComplete, flowState, inputLabel, outputLabel);

    // Routing buttons
    const bool editable = found && saved.has_value() && ! running;
    const int hostedConnected = routingPanel.getHostedConnectedLogicalCount();
    completeRoutingButton.setButtonText (routingFacts.hostedRoutes == 0 ? "Complete Routing" : "Repair Routing");
    // Offered only while the flow needs attention and more logical paths exist than are
    // hosted-connected; it is visible only in the main view.
    const bool offered = routingAttention && editable && totalPaths > hostedConnected;
    completeRoutingButton.setEnabled (offered);
    const bool completeWasVisible = completeRoutingButton.isVisible();
    completeRoutingButton.setVisible (offered && detailView == DetailView::Main);
    repairRoutingButton.setEnabled (totalPaths > hostedConnected && editable);
    rebuildDefaultRoutingButton.setEnabled (editable);
    rebuildDefaultButton.setEnabled (editable);

    staleDeviceUids = routingPanel.getStaleDeviceUids();
    const bool staleWasVisible = removeStaleButton.isVisible();
    removeStaleButton.setVisible (detailView == DetailView::Main && ! staleDeviceUids.empty());
    if (! staleDeviceUids.empty())
        removeStaleButton.setButtonText (juce::CharPointer_UTF8 ("Remove Device\xe2\x80\xa6"));
    removeStaleButton.setEnabled (! running);
    // A change in either button's visibility re-runs the layout so the main view's controls do not
    // keep stale positions.
    if (detailView == DetailView::Main &&
        (staleWasVisible != removeStaleButton.isVisible() || completeWasVisible != completeRoutingButton.isVisible()))
        resized();

    // The report is set only when it differs, so an unchanged report is not re-set on every
    // refresh.
    if (diagnosticsView.content.text != presentation.diagnosticsReport)
        diagnosticsView.setText (presentation.diagnosticsReport);

    pluginBrowser.setScanSnapshot (snapshot.scan);
    pluginBrowser.setCurrentIdentity (saved);
}

// Success needs the saved identity to equal the pending one with both the instance and the
// pipeline loaded; a pipeline already prepared does not count. Failure is taken from the instance
// or pipeline state without checking the identity. Any other state, such as loading, leaves the
// load pending for a later refresh.
void FeasibilityPluginEditor::completeBrowserLoadIfSettled (const ProductionPluginRuntimeSnapshot& snapshot)
{
    // The browser's own pending identity says which load it waits for: the editor's record of the
    // saved identity is reset by every scan change and cannot tell.
    const auto& pending = pluginBrowser.getPendingLoad();
    if (! pending.has_value())
        return;
    const auto identity = *pending;
    const auto& saved = snapshot.project.hosted.identity;
    const auto instanceStatus = snapshot.hostedStatus.instanceStatus;
    const auto pipelinePhase = snapshot.pipeline.phase;

    if (saved.has_value() && *saved == identity && instanceStatus == HostedPluginInstanceStatus::loaded &&
        pipelinePhase == FeasibilityHostedPhase::loaded)
    {
        pluginBrowser.completePendingLoad (identity, true, {}, false);
        return;
    }
    if (instanceStatus == HostedPluginInstanceStatus::savedPluginUnavailable ||
        instanceStatus == HostedPluginInstanceStatus::failed || pipelinePhase == FeasibilityHostedPhase::failed)
    {
        // A strong incompatibility error, or a loaded instance whose pipeline text reports a
        // failed topology activation, is reported as a routing incompatibility rather than a load
        // failure.
        const bool incompatible = HostedPluginBrowser::isStrongIncompatibilityError (snapshot.hostedStatus.errorCode) ||
            (instanceStatus == HostedPluginInstanceStatus::loaded &&
                snapshot.pipeline.statusText.containsIgnoreCase ("topology activation failed"));
        pluginBrowser.completePendingLoad (identity, false,
            incompatible ? "The selected plug-in is not compatible with the current Routing."
                         : "The selected plug-in could not be loaded.",
            incompatible);
    }
}

} // namespace audio_quorvelin

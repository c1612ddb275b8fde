// The editor's 10 Hz refresh and the choice lists behind its menus. The lists are rebuilt only
// when the processor's change counters moved; texts and enablement are refreshed every tick.
#include "core/ProductionPluginReadiness.h"
#include "core/editor/FeasibilityPluginEditor.h"

#include "foundation/PhysicalFormat.h"

#include "ui/EditorPalette.h"
#include "ui/LogicalChannelsPanel.h"
#include "ui/LogicalChannelsPresentationModel.h"
#include "ui/RoutingPresentationModel.h"
#include "ui/UiTypography.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace audio_quorvelin
{
namespace
{
/** The device list is not refreshed while the input holds its device, nor while the host has
    paused it by bypassing the plug-in or stopping its callbacks. */
bool keepsDeviceList (const FeasibilityAcquisitionSnapshot& acquisition)
{
    // A phase that holds the device always keeps the list. A suspended phase keeps it only for
    // these two stop reasons.
    const auto phase = acquisition.phase;
    if (holdsInputDevice (phase))
        return true;
    return phase == FeasibilityAcquisitionPhase::suspended &&
        (acquisition.stopReason == FeasibilityAcquisitionStopReason::pluginBypass ||
            acquisition.stopReason == FeasibilityAcquisitionStopReason::hostProcessingCallbacksStopped);
}

// Linear search of the inventory by UID. Returns nullptr when the device is not listed.
const FeasibilityInputDevice* findDevice (const FeasibilityAcquisitionSnapshot& acquisition, const juce::String& uid)
{
    for (const auto& device : acquisition.inventory)
        if (device.uid == uid)
            return &device;
    return nullptr;
}

// The hosted plug-in identity saved in the project, if any.
std::optional<HostedPluginIdentity> savedIdentity (const PluginProjectState& project)
{
    return project.hosted.identity;
}
} // namespace

void FeasibilityPluginEditor::timerCallback()
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    auto acquisition = processor.getAcquisitionSnapshot();
    // Devices are re-enumerated at most every 2 seconds. The snapshot is read again so the
    // comparison below sees the refreshed inventory.
    if (! keepsDeviceList (acquisition) && now >= nextDeviceRefreshMilliseconds)
    {
        nextDeviceRefreshMilliseconds = now + 2000.0;
        processor.refreshAcquisitionDevices();
        ++deviceRefreshCount;
        acquisition = processor.getAcquisitionSnapshot();
    }
    // rebuildDeviceChoices stores the new counter. Sample rates and buffer sizes depend on the
    // chosen device, so they are rebuilt with it.
    if (acquisition.changeCounter != lastDeviceGeneration)
    {
        rebuildDeviceChoices();
        rebuildSampleRateChoices();
        rebuildBufferChoices();
    }
    // The preset button is refreshed every 500 ms, not on every tick.
    if (now >= nextPresetRefreshMilliseconds)
    {
        nextPresetRefreshMilliseconds = now + 500.0;
        refreshRoutingPresetButton();
    }
    // Runs every tick, after the button refresh, so a completion's name lookup uses the current
    // list.
    takePresetCompletionIfShowable();

    const auto scan = processor.getHostedScanSnapshot();
    // rebuildHostedProcessorChoices records both the generation and the status, which stops repeat
    // rebuilds until either moves.
    if (scan.status.generation != lastScanGeneration || (int) scan.status.scanStatus != lastScanStatus)
        rebuildHostedProcessorChoices();

    const auto midi = processor.getMidiOutputStatus();
    if (midi.changeCounter != lastMidiGeneration)
    {
        // Unlike the other lists, the MIDI counter is stored here, before the rebuild.
        lastMidiGeneration = midi.changeCounter;
        rebuildMidiOutputChoices();
    }
    // Routing meters and status texts are refreshed on every tick.
    refreshRoutingPresentation();
    refreshStatus();
}

void FeasibilityPluginEditor::takePresetCompletionIfShowable()
{
    // The outcome is shown in the confirmation overlay, which serves one request at a time and
    // drops a message asked for while it is busy: until it is free, the processor keeps it.
    if (confirmationOverlay.isVisible())
        return;
    // Taking a completion removes it from the processor. A repository notice is only taken on a
    // tick with no completion pending, so at most one message comes up per tick.
    const auto completion = processor.takeRoutingPresetCompletion();
    if (! completion.has_value())
    {
        if (const auto notice = processor.takeRoutingPresetRepositoryNotice())
            confirmationOverlay.showMessage ("Zyk Presets", *notice, "OK", true);
        return;
    }
    juce::String name;
    // The name comes from the current list. If the preset is not found, showRoutingPresetResult
    // tries again by UUID.
    for (const auto& entry : routingPresetEntries)
        if (entry.profileUuid == completion->profileUuid)
        {
            name = entry.name;
            break;
        }
    showRoutingPresetResult (*completion, PresetOperation::Recall, name);
}

void FeasibilityPluginEditor::rebuildDeviceChoices()
{
    ++choiceRebuildCount;
    const auto acquisition = processor.getAcquisitionSnapshot();
    const auto project = processor.getProjectState();
    const bool noDeviceChosen = processor.isNoAcquisitionDeviceSelectedByUser();
    const bool live = project.inputSourceMode == InputSourceMode::live;

    inputSection.deviceList.clear (juce::dontSendNotification);
    deviceChoiceUids.clear();
    // Item ID n maps to deviceChoiceUids[n - 1]. ID 1 is always No Device, with an empty UID.
    inputSection.deviceList.addItem ("No Device", 1);
    deviceChoiceUids.push_back ({});
    // 1 when the user chose no device or none is saved; 0 means the saved device has not been
    // found yet.
    int selectedId = (noDeviceChosen || project.selectedDeviceUid.isEmpty()) ? 1 : 0;

    for (const auto& device : acquisition.inventory)
    {
        // Only devices eligible for the current mode, live or re-amp, are offered.
        if (! (live ? isEligibleLiveInputDevice (device) : isEligibleReampInputDevice (device)))
            continue;
        deviceChoiceUids.push_back (device.uid);
        // The ID equals the vector size after the push. For example, the first eligible device
        // makes the size 2, so it gets ID 2 and index 1.
        const int id = (int) deviceChoiceUids.size();
        inputSection.deviceList.addItem (
            device.name + "   -   " + juce::String (device.inputChannelCount) + " inputs", id);
        if (! noDeviceChosen && device.uid == project.selectedDeviceUid)
            selectedId = id;
    }

    // A saved device that is missing or ineligible gets a disabled placeholder item, which is
    // selected so the saved choice stays visible.
    if (! noDeviceChosen && project.selectedDeviceUid.isNotEmpty() && selectedId == 0)
    {
        deviceChoiceUids.push_back (project.selectedDeviceUid);
        const int id = (int) deviceChoiceUids.size();
        juce::String text;
        if (live)
            text = project.liveSelectedDeviceLastKnownDisplayName.isNotEmpty()
                ? project.liveSelectedDeviceLastKnownDisplayName + " (unavailable for Live)"
                : juce::String ("Saved Input Device is unavailable for Live");
        else
            text = project.reampSelectedDeviceLastKnownDisplayName.isNotEmpty()
                ? project.reampSelectedDeviceLastKnownDisplayName + " (unavailable)"
                : juce::String ("Selected Re-amp / Re-synth input is unavailable");
        inputSection.deviceList.addItem (text, id);
        inputSection.deviceList.setItemEnabled (id, false);
        selectedId = id;
    }
    inputSection.deviceList.setSelectedId (selectedId, juce::dontSendNotification);
    // Recorded so timerCallback skips rebuilds until the acquisition snapshot changes again.
    lastDeviceGeneration = acquisition.changeCounter;
}

void FeasibilityPluginEditor::rebuildSampleRateChoices()
{
    ++choiceRebuildCount;
    const auto snapshot = processor.getProductionRuntimeSnapshot (false);
    const auto* device = chosenInputDevice (snapshot);

    inputSection.sampleRateList.clear (juce::dontSendNotification);
    // Index 0 is Device Default with rate 0.0. Item IDs are 100 plus the index into
    // sampleRateChoices.
    sampleRateChoices.assign (1, 0.0);
    inputSection.sampleRateList.addItem ("Device Default", 100);
    if (device != nullptr)
        for (const double rate : supportedPhysicalSampleRates)
        {
            // Rates match within 0.5 Hz, so a device reporting 44100.2 offers 44100. With no
            // chosen device, only Device Default is listed.
            const bool offered = std::any_of (device->sampleRates.begin(), device->sampleRates.end(),
                [rate] (double candidate) { return std::abs (candidate - rate) <= 0.5; });
            if (! offered)
                continue;
            sampleRateChoices.push_back (rate);
            inputSection.sampleRateList.addItem (
                juce::String (rate, 0) + " Hz", 100 + (int) sampleRateChoices.size() - 1);
        }

    const double requested = processor.getPhysicalSampleRateRequest();
    int index = 0;
    for (size_t i = 0; i < sampleRateChoices.size(); ++i)
        if (std::abs (sampleRateChoices[i] - requested) <= 0.5)
        {
            index = (int) i;
            break;
        }
    inputSection.sampleRateList.setSelectedItemIndex (index, juce::dontSendNotification);
}

void FeasibilityPluginEditor::rebuildBufferChoices()
{
    ++choiceRebuildCount;
    const auto snapshot = processor.getProductionRuntimeSnapshot (false);
    const auto* device = chosenInputDevice (snapshot);

    inputSection.bufferList.clear (juce::dontSendNotification);
    bufferChoices.clear();
    // Every supported size is listed, but only those the chosen device reports are enabled. With
    // no device, all are disabled.
    for (const int size : supportedPhysicalBufferSizes)
    {
        bufferChoices.push_back (size);
        const int id = (int) bufferChoices.size();
        inputSection.bufferList.addItem (juce::String (size) + " frames", id);
        const bool supported = device != nullptr &&
            std::find (device->bufferSizes.begin(), device->bufferSizes.end(), size) != device->bufferSizes.end();
        inputSection.bufferList.setItemEnabled (id, supported);
    }
    const int requested = processor.getDevelopmentPhysicalBufferRequest();
    auto found = std::find (bufferChoices.begin(), bufferChoices.end(), requested);
    // A request not in the list falls back to the 128-frame entry.
    if (found == bufferChoices.end())
        found = std::find (bufferChoices.begin(), bufferChoices.end(), 128);
    inputSection.bufferList.setSelectedItemIndex (
        (int) std::distance (bufferChoices.begin(), found), juce::dontSendNotification);
}

void FeasibilityPluginEditor::rebuildHostedProcessorChoices()
{
    ++choiceRebuildCount;
    const auto inventory = processor.getHostedProcessorInventory();
    const auto saved = savedIdentity (processor.getProjectState());

    hostedChoiceIdentities.clear();
    for (const auto& entry : inventory)
        hostedChoiceIdentities.push_back (entry.identity());
    hostedInventory = inventory;
    pluginBrowser.setInventory (inventory);
    // A saved identity absent from the scanned inventory is appended, so it still has a choice.
    if (saved.has_value() &&
        std::find (hostedChoiceIdentities.begin(), hostedChoiceIdentities.end(), *saved) ==
            hostedChoiceIdentities.end())
        hostedChoiceIdentities.push_back (*saved);
    lastHostedIdentity = saved;

    const auto scan = processor.getHostedScanSnapshot();
    lastScanGeneration = scan.status.generation;
    lastScanStatus = (int) scan.status.scanStatus;
}

void FeasibilityPluginEditor::rebuildMidiOutputChoices()
{
    ++choiceRebuildCount;
    midiSection.setChoices (processor.getProjectState().midiOutput, processor.getMidiOutputDestinationInventory());
}

void FeasibilityPluginEditor::rebuildHostedOutputChoices (const ProductionPluginRuntimeSnapshot& snapshot)
{
    auto& leftOutputList = hostedSection.leftOutputList;
    auto& rightOutputList = hostedSection.rightOutputList;
    const bool wasVisible = leftOutputList.isVisible();
    const auto& project = snapshot.project;
    // Endpoints name a processor slot only when the routing has exactly one. Otherwise they carry
    // a null UUID.
    const auto slot =
        project.routing.processorSlots.size() == 1 ? project.routing.processorSlots.front() : juce::Uuid::null();
    hostedOutputEndpoints.clear();
    // sum counts the channels of enabled buses. Each of those channels becomes one endpoint.
    int sum = 0;
    for (const auto& bus : project.hosted.topology.outputBuses)
    {
        if (! bus.enabled)
            continue;
        sum += bus.channelCount;
        for (int channel = 0; channel < bus.channelCount; ++channel)
            hostedOutputEndpoints.push_back ({ slot, bus.busIndex, channel, std::nullopt, std::nullopt });
    }

    const int outs = processor.getTotalNumOutputChannels();
    // The lists only show in the main view with a loaded plug-in that has more channels than the
    // editor's outputs. For example, 2 outputs against enabled buses of 2+2 channels gives sum 4,
    // so they show.
    const bool show = detailView == DetailView::Main &&
        snapshot.hostedStatus.instanceStatus == HostedPluginInstanceStatus::loaded && outs >= 1 && outs < sum &&
        (int) hostedOutputEndpoints.size() >= outs;

    for (int side = 0; side < 2; ++side)
    {
        auto& list = side == 0 ? leftOutputList : rightOutputList;
        list.clear (juce::dontSendNotification);
        std::optional<HostedProcessorOutputEndpoint> mapped;
        // The first mapping whose destination is this side (0 left, 1 right) decides the
        // selection.
        for (const auto& mapping : project.hosted.outputMappings)
            if (mapping.destinationChannelIndex == side)
            {
                mapped = mapping.source;
                break;
            }
        for (size_t k = 0; k < hostedOutputEndpoints.size(); ++k)
        {
            const auto& endpoint = hostedOutputEndpoints[k];
            // Item ID is the endpoint index plus 1. Bus 0 channel 1 reads "Out 1.2".
            list.addItem (juce::String (side == 0 ? "L: " : "R: ") + "Out " + juce::String (endpoint.busIndex + 1) +
                    "." + juce::String (endpoint.channelIndex + 1),
                (int) k + 1);
            if (mapped.has_value() && *mapped == endpoint)
                list.setSelectedId ((int) k + 1, juce::dontSendNotification);
        }
        // The right list needs at least two editor outputs.
        list.setVisible (show && side < outs);
    }

    // The editor height changes only when the left list's visibility flips, which is what resized
    // reads for the hosted band.
    if (leftOutputList.isVisible() != wasVisible)
        applyEditorHeight (leftOutputList.isVisible() ? editorHeightWithOutputLists : editorHeight);
}

void FeasibilityPluginEditor::refreshRoutingPresetButton()
{
    // Empty while the presets folder is opening: the presets are shown as soon as it is open.
    showRoutingPresetEntries (
        processor.getRoutingPresetEntriesIfOpen().value_or (std::vector<RoutingPresetListEntry>()));
}

void FeasibilityPluginEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refreshRoutingPresetButton();
    // The visible menu follows the list (a preset another instance changed, read on a thread of
    // its own, shows once read), but does not come up over a question or a message it raised.
    if (presetMenuOverlay.isVisible() && ! confirmationOverlay.isVisible())
        showRoutingPresetMenuRows();
}

void FeasibilityPluginEditor::showRoutingPresetEntries (std::vector<RoutingPresetListEntry> entries)
{
    routingPresetEntries = std::move (entries);
    // Only whether any preset exists is passed, not the number.
    routingSection.setPresetCount (! routingPresetEntries.empty());
    const auto current = std::find_if (routingPresetEntries.begin(), routingPresetEntries.end(),
        [] (const RoutingPresetListEntry& entry) { return entry.isCurrent; });
    // The current preset's name, or an empty string when none is flagged current.
    routingSection.setPresetName (current != routingPresetEntries.end() ? current->name : juce::String());
}

void FeasibilityPluginEditor::refreshRoutingPresentation()
{
    const auto snapshot = processor.getProductionRuntimeSnapshot (false);
    const auto busModel = processor.getHostedBusModel();
    const auto devices = makeRoutingDeviceSnapshots (snapshot);
    const auto engine = makeRoutingEngineConfiguration (snapshot);
    auto routingView =
        RoutingPresentationModel::build (snapshot.project.routing, snapshot.routing, devices, engine, busModel.get());

    // Routes from either list that need no attention count as resolved. The logical channels model
    // receives that set.
    std::set<juce::Uuid> resolved;
    for (const auto* rows : { &routingView.physicalRoutes, &routingView.hostedRoutes })
        for (const auto& row : *rows)
            if (! row.needsAttention)
                resolved.insert (row.uuid);

    auto& audioLinks = routingWorkspace.logicalChannels();
    auto& routing = routingWorkspace.routing();
    audioLinks.setSnapshot (
        LogicalChannelsPresentationModel::build (snapshot.project.routing, snapshot.routing, &resolved));
    // The routing view is moved only after the resolved set has been read from it.
    routing.setSnapshot (std::move (routingView));

    // Both panels get the same meter readings.
    const auto meters = processor.getRoutedActivityMeters();
    audioLinks.setRoutedActivityMeters (meters);
    routing.setRoutedActivityMeters (meters);
    audioLinks.refreshMeters();
    routing.refreshMeters();
}

std::vector<AudioDeviceSnapshot> FeasibilityPluginEditor::makeRoutingDeviceSnapshots (
    const ProductionPluginRuntimeSnapshot& snapshot) const
{
    std::vector<AudioDeviceSnapshot> devices;
    for (const auto& device : snapshot.acquisition.inventory)
    {
        AudioDeviceSnapshot out;
        out.uid = device.uid;
        out.name = device.name;
        out.juceDeviceName = device.name;
        // Channels are named "Input 1", "Input 2", and so on. Each carries the device's current
        // sample rate and channel count.
        for (int channel = 0; channel < device.inputChannelCount; ++channel)
        {
            InputChannelDescriptor descriptor;
            descriptor.deviceUid = device.uid;
            descriptor.deviceName = device.name;
            descriptor.channelIndex = channel;
            descriptor.channelName = "Input " + juce::String (channel + 1);
            descriptor.sampleRate = device.currentSampleRate;
            descriptor.deviceChannelCount = device.inputChannelCount;
            out.channels.push_back (std::move (descriptor));
        }
        out.sampleRates = device.sampleRates;
        out.bufferSizes = device.bufferSizes;
        out.currentSampleRate = device.currentSampleRate;
        out.currentBufferSize = device.currentBufferSize;
        devices.push_back (std::move (out));
    }
    return devices;
}

EngineConfiguration FeasibilityPluginEditor::makeRoutingEngineConfiguration (
    const ProductionPluginRuntimeSnapshot& snapshot) const
{
    EngineConfiguration engine;
    // A user choice of no device leaves the configuration at its defaults. A saved UID missing
    // from the inventory shows the UID itself as the device name.
    if (snapshot.noAcquisitionDeviceSelectedByUser)
        return engine;
    const auto& uid = snapshot.project.selectedDeviceUid;
    if (uid.isNotEmpty())
    {
        const auto* device = findDevice (snapshot.acquisition, uid);
        engine.inputDevice = EngineConfiguration::Device { uid, device != nullptr ? device->name : uid };
        engine.sampleRate = snapshot.project.requestedPhysicalSampleRate;
        engine.bufferSize = snapshot.project.requestedPhysicalBufferSize;
    }
    return engine;
}

void FeasibilityPluginEditor::refreshInputActivitySemanticLabels (const juce::String& deviceUid)
{
    // Labels are reloaded only when the device changes.
    if (deviceUid == inputActivityLabelsDeviceUid)
        return;
    inputActivityLabelsDeviceUid = deviceUid;
    const auto defaults = defaultInputActivitySemanticLabels();
    // Without preferences, every device shows the default labels.
    const auto labels =
        preferences != nullptr ? preferences->getInputActivitySemanticLabels (deviceUid.toStdString()) : defaults;

    std::array<juce::String, 8> shown;
    for (size_t channel = 0; channel < 8; ++channel)
    {
        shown[channel] = juce::String (labels[channel]);
        const auto match = std::find (defaults.begin(), defaults.end(), labels[channel]);
        // The combo ID is the label's 1-based position among the defaults; a label not among them
        // falls back to channel + 1. For example, a label equal to defaults[3] selects ID 4.
        const int id = match != defaults.end() ? (int) std::distance (defaults.begin(), match) + 1 : (int) channel + 1;
        inputSection.channelLabelCombos[channel].setSelectedId (id, juce::dontSendNotification);
    }
    inputSection.activityIndicators.setSemanticLabels (shown);
    inputSection.activityLabelsButton.setEnabled (deviceUid.isNotEmpty());
    // Losing the device collapses an open label panel and lays the editor out again.
    if (deviceUid.isEmpty() && inputSection.labelsExpanded)
    {
        inputSection.labelsExpanded = false;
        inputSection.activityLabelsButton.expanded = false;
        inputSection.activityLabelsButton.repaint();
        updateInputActivityLabelConfigurationVisibility();
        resized();
    }
}

void FeasibilityPluginEditor::persistInputActivitySemanticLabels()
{
    // Nothing is saved without preferences or a current device.
    if (preferences == nullptr || inputActivityLabelsDeviceUid.isEmpty())
        return;
    std::array<std::string, 8> labels;
    for (size_t channel = 0; channel < 8; ++channel)
        labels[channel] = inputSection.activityIndicators.getLabels()[channel].toStdString();
    preferences->setInputActivitySemanticLabels (inputActivityLabelsDeviceUid.toStdString(), labels);
}

void FeasibilityPluginEditor::setInputActivityLabelsExpanded (bool expanded)
{
    // A panel can only expand with a device, and a request for the current state does nothing.
    if ((expanded && inputActivityLabelsDeviceUid.isEmpty()) || expanded == inputSection.labelsExpanded)
        return;
    inputSection.labelsExpanded = expanded;
    if (inputSection.activityLabelsButton.expanded != expanded)
    {
        inputSection.activityLabelsButton.expanded = expanded;
        inputSection.activityLabelsButton.repaint();
    }
    inputSection.activityLabelsButton.setTooltip (expanded ? "Hide input channel display-label assignments."
                                                           : "Assign display labels to input channels 1 through 8.");
    updateInputActivityLabelConfigurationVisibility();
    resized();
}

void FeasibilityPluginEditor::updateInputActivityLabelConfigurationVisibility()
{
    const bool main = detailView == DetailView::Main;
    // In the main view the device controls and the label rows are shown in turn, never together;
    // detail views hide all of them.
    for (juce::Component* component : std::initializer_list<juce::Component*> { &inputSection.deviceNameLabel,
             &inputSection.selectDeviceButton, &inputSection.channelsLabel, &inputSection.settingsButton })
        component->setVisible (main && ! inputSection.labelsExpanded);
    for (size_t channel = 0; channel < 8; ++channel)
    {
        inputSection.channelLabelLabels[channel].setVisible (main && inputSection.labelsExpanded);
        inputSection.channelLabelCombos[channel].setVisible (main && inputSection.labelsExpanded);
    }
}

} // namespace audio_quorvelin

/*
 * Decides the status panel for a runtime snapshot, using the presentation already made for it.
 * decideStatusPanel gathers the chosen device's facts, counts the routes from the selected device
 * and judges the routing, then sets readiness and the start button. It then picks one of four
 * panels: an attention panel, the receiving panel while input is active, a transitional panel, or
 * the resting headline. Every helper reads only its arguments.
 */
#include "core/ProductionPluginReadiness.h"

#include "core/ProductionPluginStatus.h"

namespace audio_quorvelin
{
namespace
{
using Phase = FeasibilityAcquisitionPhase;

/** The routing carries the input to an output: with a hosted plug-in, every physical route
    completes a path into it; without one, one or two Audio Links are fed straight from the
    device, or the instrument's six strings are all connected. */
bool routingIsReady (
    const ProductionPluginRuntimeSnapshot& snapshot, const RoutingFacts& facts, const RoutingViewCounts& routingView)
{
    // With a hosted plug-in there must be at least one route from the selected device, each in a
    // complete path, and at least as many routes into the plug-in. Example: 2 physical, 2 complete
    // and 3 hosted routes are ready; 2 physical routes with 1 complete path are not.
    if (snapshot.project.hosted.identity.has_value())
        return facts.physicalRoutes > 0 && routingView.completePaths == facts.physicalRoutes &&
            facts.hostedRoutes >= facts.physicalRoutes;
    // Without one, one or two directly fed links suffice, as does the routing status reporting all
    // strings connected.
    return isDirectRoutingComplete (facts) || snapshot.routing.allStringsConnected;
}

bool hostedIsUnavailable (const ProductionPluginRuntimeSnapshot& snapshot)
{
    const auto& hosted = snapshot.hostedStatus;
    const auto pipelinePhase = snapshot.pipeline.phase;
    // Only a saved identity can be unavailable; then any failed pipeline phase, failed or
    // unavailable instance, unsupported layout, set error code or failed state restore makes it
    // so.
    return snapshot.project.hosted.identity.has_value() &&
        (pipelinePhase == FeasibilityHostedPhase::missing || pipelinePhase == FeasibilityHostedPhase::incompatible ||
            pipelinePhase == FeasibilityHostedPhase::failed ||
            hosted.instanceStatus == HostedPluginInstanceStatus::savedPluginUnavailable ||
            hosted.instanceStatus == HostedPluginInstanceStatus::failed ||
            hosted.processingStatus == HostedPluginProcessingStatus::layoutUnsupported ||
            hosted.errorCode != HostedPluginErrorCode::none ||
            hosted.stateStatus == HostedPluginStateStatus::restoreFailed);
}

/** Faults the presentation's own headline must name even where the resting headline would do. */
bool presentedHeadlineWins (const ProductionPluginRuntimeSnapshot& snapshot, const ChosenDeviceFacts& device)
{
    const auto phase = snapshot.acquisition.phase;
    // Input holding the device or interrupted, a refused restore, a chosen device not listed, a
    // failed scan, an unavailable plug-in or a routing update error each keep the presented
    // headline.
    return holdsInputDevice (phase) || isInterrupted (phase) || snapshot.lastProjectRestoreRejected || device.missing ||
        (phase == Phase::selectedDeviceUnavailable && ! device.problem) ||
        snapshot.scan.status.scanStatus == HostedPluginScanStatus::failed || hostedIsUnavailable (snapshot) ||
        isRoutingUpdateError (snapshot.routing.error);
}

StatusPanelPresentation resting (SetupReadiness readiness, StatusTone readyTone, StatusPanelPresentation panel)
{
    const auto text = restingHeadline (readiness);
    panel.headline = text.status;
    panel.guidance = text.guidance;
    // Only a ready setup takes the caller's tone; noDevice and routingIncomplete always show amber
    // caution.
    panel.tone = readiness == SetupReadiness::ready ? readyTone : StatusTone::caution;
    return panel;
}

StatusPanelPresentation withHeadline (
    StatusPanelPresentation panel, const juce::String& headline, const juce::String& guidance, StatusTone tone)
{
    panel.headline = headline;
    panel.guidance = guidance;
    panel.tone = tone;
    return panel;
}

StatusPanelPresentation receiving (const ProductionPluginRuntimeSnapshot& snapshot,
    const ProductionPluginPresentation& presentation, StatusPanelPresentation panel)
{
    const auto& saved = snapshot.project.hosted.identity;
    if (snapshot.hostedStatus.instanceStatus == HostedPluginInstanceStatus::loaded)
    {
        // A blank or whitespace-only name falls back to the presentation's guidance.
        const auto name = saved.has_value() ? saved->name.trim() : juce::String();
        return withHeadline (std::move (panel), "Receiving",
            name.isNotEmpty() ? "Sending audio to " + name : presentation.guidance, StatusTone::receiving);
    }
    // When the plug-in is not loaded the presented headline stays; informational severity turns it
    // amber, and any other severity keeps it green.
    return withHeadline (std::move (panel), presentation.status, presentation.guidance,
        presentation.severity == StatusSeverity::informational ? StatusTone::caution : StatusTone::receiving);
}

StatusPanelPresentation transitional (Phase phase, StatusPanelPresentation panel)
{
    panel.yieldsToModeChange = true;
    if (phase == Phase::requestingPermission)
        return withHeadline (std::move (panel), "Waiting for macOS input permission",
            "If macOS asks, allow the host to access the selected input", StatusTone::caution);
    if (phase == Phase::stopping)
        return withHeadline (std::move (panel), "Stopping", "The device and routing configuration will be retained",
            StatusTone::working);
    return withHeadline (
        std::move (panel), "Audio Input is starting", "Waiting for the selected Input Device.", StatusTone::working);
}
} // namespace

bool isDirectRoutingComplete (const RoutingFacts& facts)
{
    const auto fed = (int) facts.fedLinks.size();
    // fedLinks is a set, so two routes into one link count once there but twice in physicalRoutes.
    // Example: links A and B, each fed once, give 2 against 2 and are complete; a third route into
    // A gives 2 against 3, which is incomplete.
    return (fed == 1 || fed == 2) && facts.channelsInRange && facts.physicalRoutes == fed;
}

ChosenDeviceFacts chosenDeviceFacts (const ProductionPluginRuntimeSnapshot& snapshot)
{
    const auto phase = snapshot.acquisition.phase;
    // When the user chose none or the project holds no UID, the device is neither unavailable nor
    // missing, yet it is still a problem.
    const bool noneSelected =
        snapshot.noAcquisitionDeviceSelectedByUser || snapshot.project.selectedDeviceUid.isEmpty();
    ChosenDeviceFacts facts;
    facts.device = chosenInputDevice (snapshot);
    // A selected device is unavailable when it is not listed or the phase reports it unavailable
    // or lost; missing narrows this to not listed.
    facts.unavailable =
        ! noneSelected && (! facts.found() || phase == Phase::selectedDeviceUnavailable || phase == Phase::deviceLost);
    facts.missing = facts.unavailable && ! facts.found();
    facts.problem = noneSelected || facts.unavailable || ! facts.found();
    return facts;
}

const FeasibilityInputDevice* chosenInputDevice (const ProductionPluginRuntimeSnapshot& snapshot)
{
    // The user's choice of none wins over a UID the project still holds.
    if (snapshot.noAcquisitionDeviceSelectedByUser)
        return nullptr;
    for (const auto& device : snapshot.acquisition.inventory)
        if (device.uid == snapshot.project.selectedDeviceUid)
            return &device;
    return nullptr;
}

int activeInputChannelCount (const ProductionPluginRuntimeSnapshot& snapshot)
{
    const auto& format = snapshot.acquisition.activeFormat;
    const auto& intent = snapshot.project.physicalChannelIntent;
    // An open format counts the channels it actually opened; for example, bits 0, 1 and 4 set give
    // 3.
    if (format.has_value())
        return format->activeInputChannels.countNumberOfSetBits();
    // Without a format, an explicit selection counts its indices; otherwise the chosen device's
    // full count is used, or 0 when none is listed.
    if (intent.kind == PhysicalChannelIntentKind::explicitSelection)
        return (int) intent.indices.size();
    const auto* device = chosenInputDevice (snapshot);
    return device != nullptr ? device->inputChannelCount : 0;
}

RoutingFacts countRoutingFacts (const PluginProjectState& project, const FeasibilityInputDevice* device)
{
    RoutingFacts facts;
    // channelsInRange starts true only with a listed device. Any route that feeds an enabled link
    // from a channel at or past the device's count clears it. Example: a 6-channel device with a
    // route from index 6 gives false.
    facts.channelsInRange = device != nullptr;
    std::set<juce::Uuid> enabledLinks;
    // Only enabled links are collected, so a route into a disabled link counts as physical but
    // feeds nothing.
    for (const auto& link : project.routing.logicalChannels)
        if (link.enabled)
            enabledLinks.insert (link.uuid);

    for (const auto& connection : project.routing.connections)
    {
        if (! connection.enabled)
            continue;
        // Routes into the hosted plug-in are counted from any source, before routes from other
        // devices are skipped.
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
            if (device == nullptr || source->physicalChannelIndex >= device->inputChannelCount)
                facts.channelsInRange = false;
        }
    }
    return facts;
}

StatusPanelPresentation decideStatusPanel (const ProductionPluginRuntimeSnapshot& snapshot,
    const ProductionPluginPresentation& presentation, const RoutingViewCounts& routingView)
{
    const auto phase = snapshot.acquisition.phase;
    const auto deviceState = chosenDeviceFacts (snapshot);
    const auto routing = countRoutingFacts (snapshot.project, deviceState.device);
    const bool routeReady = routingIsReady (snapshot, routing, routingView);

    StatusPanelPresentation panel;
    // A device problem outranks routing, so ready needs both a usable device and ready routing.
    panel.readiness = deviceState.problem ? SetupReadiness::noDevice
        : routeReady                      ? SetupReadiness::ready
                                          : SetupReadiness::routingIncomplete;
    // Start is enabled with a usable device, ready routing and a selected or running device, or
    // whenever input holds the device, whatever the setup.
    panel.startEnabled = (! deviceState.problem && routeReady && presentation.runningOrDeviceSelected) ||
        presentation.acquisitionRunning;

    // Once the routing is ready, an error the routing status still carries does not hold the panel.
    const bool attention = presentation.severity == StatusSeverity::needsAttention &&
        (! routeReady || ! routingErrorNeedsRouting (snapshot));
    if (attention)
    {
        // The presented headline wins on a named fault or a ready setup. Otherwise the resting
        // headline shows in amber, since resting() gives the attention tone only to a ready setup.
        if (presentedHeadlineWins (snapshot, deviceState) || panel.readiness == SetupReadiness::ready)
            return withHeadline (std::move (panel), presentation.status, presentation.guidance, StatusTone::attention);
        return resting (panel.readiness, StatusTone::attention, std::move (panel));
    }
    // Without attention, every phase that is neither active nor transitional rests, in the dim red
    // stopped tone only when ready.
    if (phase == Phase::active)
        return receiving (snapshot, presentation, std::move (panel));
    if (isTransitional (phase))
        return transitional (phase, std::move (panel));
    return resting (panel.readiness, StatusTone::stopped, std::move (panel));
}

} // namespace audio_quorvelin

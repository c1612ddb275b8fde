/*
 * Turns one runtime snapshot into everything the editor says about the plug-in: a headline with
 * severity and guidance, one-line detail texts, a long diagnostics report, a short summary and
 * finally the status panel. makeProductionPluginPresentation drives it. makeHeadline tries a
 * refused restore, then the phase-specific rules, then the general ones, and the first match wins.
 * The report takes the uncut headline and permission text and the summary takes the uncut detail
 * lines; only then are the lines cut to their limits. The panel is decided last because it reads
 * the severity, texts and flags already set.
 */
#include "core/ProductionPluginStatus.h"

#include "core/ProductionPluginReadiness.h"
#include "formats/HostedPluginFormatNames.h"

#include <set>

namespace audio_quorvelin
{
namespace
{
using Phase = FeasibilityAcquisitionPhase;

// A headline with its severity; it is informational unless a rule raises it.
struct Headline
{
    StatusSeverity severity = StatusSeverity::informational;
    juce::String status;
    juce::String guidance;
};

// Shared by restingHeadline and routingErrorGuidance, so the resting headline and the routing
// error give the same advice.
const juce::String routingIncompleteGuidance = "Open Routing and complete or repair the missing connections.";
const juce::String reconnectGuidance =
    "Reconnect the device. Zyk Quorvelin will refresh the device list automatically.";
// Used both for an enable or open failure and as the error phase's last fallback.
const juce::String couldNotStartStatus = "Audio Input could not start";
const juce::String couldNotStartGuidance =
    "Reconnect the device, then click Start Audio Input. If it fails again, open Diagnostics.";
const juce::String reloadOrSelectGuidance = "Choose Reload or Select Plug-in. To remove it, select No Plug-in.";
/** While a save hands back the project state that could not be restored (RefusedProjectState). */
const juce::String refusedStateKeptGuidance =
    "Until you change a setting here or in the hosted plug-in, saving keeps the project as it was.";

juce::String yesNo (bool value) { return value ? "Yes" : "No"; }

// Keeps the first `limit` characters; shorter text comes back whole.
juce::String cut (const juce::String& text, int limit) { return text.substring (0, limit); }

juce::String supportSafeName (juce::String text)
{
    // Carriage returns, line feeds and tabs become spaces before trimming, so a device, plug-in or
    // manufacturer name cannot break a report line; the name is then cut to the name limit.
    text = text.replaceCharacters ("\r\n\t", "   ").trim();
    return cut (text, presentation_limits::name);
}

/** A rate in one decimal place, as 48000.0. */
juce::String rateText (double hertz) { return juce::String (hertz, 1); }

/** JUCE's plain form of a rate, which prints a whole rate without decimals, as 48000. */
juce::String plainRateText (double hertz)
{
    // A whole rate below 1e15 in magnitude prints as an integer: 48000.0 gives "48000". The bound
    // keeps the int64 cast in range. A fractional rate such as 44100.5, NaN or an infinity takes
    // JUCE's default form.
    if (hertz == std::floor (hertz) && std::abs (hertz) < 1.0e15)
        return juce::String (static_cast<juce::int64> (hertz));
    return juce::String (hertz);
}

// Peaks print with three decimal places, so 0.5 shows as 0.500.
juce::String peakText (float peak) { return juce::String (static_cast<double> (peak), 3); }

// Any mode other than live is treated as reamp throughout this file.
bool isLiveMode (const PluginProjectState& project) { return project.inputSourceMode == InputSourceMode::live; }

// Unlike chosenInputDevice, this ignores the user's explicit choice of none, so a device the
// project still names is found and described.
const FeasibilityInputDevice* findSelectedDevice (const ProductionPluginRuntimeSnapshot& snapshot)
{
    for (const auto& device : snapshot.acquisition.inventory)
        if (device.uid == snapshot.project.selectedDeviceUid)
            return &device;
    return nullptr;
}

juce::String savedDisplayNameForMode (const PluginProjectState& project)
{
    // Each mode keeps its own last known device name, so the current mode decides which name is
    // shown.
    return isLiveMode (project) ? project.liveSelectedDeviceLastKnownDisplayName
                                : project.reampSelectedDeviceLastKnownDisplayName;
}

juce::String disconnectedInputSummary (const ProductionPluginRuntimeSnapshot& snapshot)
{
    const auto name = savedDisplayNameForMode (snapshot.project);
    // Without a saved name, a generic sentence stands in.
    return name.isEmpty() ? juce::String ("Input device is disconnected") : name + " is disconnected";
}

juce::String savedHostedPluginName (const ProductionPluginRuntimeSnapshot& snapshot)
{
    // A missing identity or a blank name gives the generic label.
    if (const auto& identity = snapshot.project.hosted.identity)
        if (const auto name = identity->name.trim(); name.isNotEmpty())
            return name;
    return "Hosted Plug-in";
}

bool hostedLoadFailure (const ProductionPluginRuntimeSnapshot& snapshot)
{
    const auto phase = snapshot.pipeline.phase;
    const auto& hosted = snapshot.hostedStatus;
    // Counts pipeline-phase and controller faults alike, with no check that an identity is saved;
    // hostedPluginIsUnavailable adds that check.
    return phase == FeasibilityHostedPhase::missing || phase == FeasibilityHostedPhase::incompatible ||
        phase == FeasibilityHostedPhase::failed ||
        hosted.instanceStatus == HostedPluginInstanceStatus::savedPluginUnavailable ||
        hosted.instanceStatus == HostedPluginInstanceStatus::failed ||
        hosted.processingStatus == HostedPluginProcessingStatus::layoutUnsupported ||
        hosted.errorCode != HostedPluginErrorCode::none;
}

bool hostedRestoreFailure (const ProductionPluginRuntimeSnapshot& snapshot)
{
    const auto& hosted = snapshot.hostedStatus;
    // A restore failure shows either as the state status or as one of the two state error codes,
    // so an error code alone is enough.
    return hosted.stateStatus == HostedPluginStateStatus::restoreFailed ||
        hosted.errorCode == HostedPluginErrorCode::processorStateDecodeFailed ||
        hosted.errorCode == HostedPluginErrorCode::processorStateRestoreFailed;
}

bool hostedPluginIsUnavailable (const ProductionPluginRuntimeSnapshot& snapshot)
{
    return snapshot.project.hosted.identity.has_value() && hostedLoadFailure (snapshot);
}

/** The saved plug-in is not in the published inventory because the plug-in list file could not
    be read at start-up and no scan has listed the plug-ins since. */
bool plugInListIsUnread (const ProductionPluginRuntimeSnapshot& snapshot)
{
    const auto& scan = snapshot.scan;
    // All three must hold: an unusable file is on record, no scan has run, and the saved plug-in
    // is missing in the pipeline or unavailable in the instance. One scan of any outcome clears
    // the middle condition.
    return scan.unusableCacheFile.isNotEmpty() && scan.status.scanStatus == HostedPluginScanStatus::notScanned &&
        (snapshot.pipeline.phase == FeasibilityHostedPhase::missing ||
            snapshot.hostedStatus.instanceStatus == HostedPluginInstanceStatus::savedPluginUnavailable);
}

/** What the user can do about an unread plug-in list: a reset, which removes the file, or
    removing it by hand lets the list be kept again, and a rescan lists the plug-ins now. The
    browser that offers both cannot open while input runs. */
juce::String unreadPlugInListGuidance (const ProductionPluginRuntimeSnapshot& snapshot, bool inputRunning)
{
    // Only the file's name is shown here; the full path goes into the report line.
    const auto file = juce::File (snapshot.scan.unusableCacheFile).getFileName();
    return "The file " + file + " cannot be read and is left unchanged. " +
        (inputRunning ? "Stop Audio Input, then choose Rescan Plug-ins."
                      : "Choose Reset Plug-in List or remove the file, then Rescan Plug-ins.");
}

juce::String routingErrorGuidance (RoutingErrorCode code)
{
    // An update error asks for input to stop first, and an incomplete-routing error points to
    // Routing; any other code gives empty guidance.
    if (isRoutingUpdateError (code))
        return "Stop Audio Input and try again.";
    if (isRoutingIncompleteError (code))
        return routingIncompleteGuidance;
    return {};
}

enum class MidiFailure
{
    none,
    builtIn,
    external
};

MidiFailure midiOutputFailure (const ProductionPluginRuntimeSnapshot& snapshot)
{
    const auto& midi = snapshot.midiOutput;
    const auto kind = snapshot.project.midiOutput.kind;
    // The built-in source fails only when its lifecycle says failed.
    if (kind == PluginMidiConfiguration::builtInVirtual &&
        midi.virtualSource.lifecycle == MidiVirtualSourceLifecycle::failed)
        return MidiFailure::builtIn;
    // An external destination fails only while dispatch runs and the first destination is absent
    // or not open; while dispatch is not running, no failure is reported.
    if (kind == PluginMidiConfiguration::externalDestination && midi.dispatch == MidiDispatchLifecycle::running &&
        (midi.physicalDestinations.empty() ||
            midi.physicalDestinations.front().lifecycle != MidiPhysicalDestinationLifecycle::open))
        return MidiFailure::external;
    return MidiFailure::none;
}

/** One of the resting headlines, at the given severity. */
Headline resting (StatusSeverity severity, SetupReadiness readiness)
{
    // Keeps the resting texts but lets the caller set the severity.
    const auto headline = restingHeadline (readiness);
    return { severity, headline.status, headline.guidance };
}

Headline liveIneligible (const juce::String& deviceName)
{
    return { StatusSeverity::needsAttention, deviceName + " cannot be used for Live input",
        "Select an Input Device with at least six input channels." };
}

Headline reampIneligible (const juce::String& deviceName)
{
    return { StatusSeverity::needsAttention, deviceName + " has fewer than eight usable input channels",
        "Choose a Core Audio input device with at least eight usable input channels." };
}

/** Input was stopped because the host stopped calling, and the armed automatic start starts it
    again by itself at the host's next call. Any other stop, or one the user made since, waits for
    Start Audio Input. */
bool inputResumesWhenHostCalls (const ProductionPluginRuntimeSnapshot& snapshot)
{
    // Both are needed: an armed start alone, or a host stop without one, still waits for the user.
    return snapshot.automaticStartAwaitsHostReturn &&
        snapshot.acquisition.stopReason == FeasibilityAcquisitionStopReason::hostProcessingCallbacksStopped;
}

/** Headline rules for the phases that name a device or host condition of their own. */
std::optional<Headline> phaseSpecificHeadline (const ProductionPluginRuntimeSnapshot& snapshot, Phase phase)
{
    const auto& project = snapshot.project;
    const auto* device = findSelectedDevice (snapshot);
    const bool deviceSelected = project.selectedDeviceUid.isNotEmpty();

    // Bypass is told only while it is on, and then whatever stopped the input: a bypassed
    // plug-in's input stops at its first block.
    const bool stoppedOrIdle =
        phase == Phase::inactive || phase == Phase::devicesAvailable || phase == Phase::suspended;
    // Requires a selected device, so bypass without one falls through to the later rules, such as
    // the suspended one.
    if (snapshot.bypassed && stoppedOrIdle && deviceSelected)
        return Headline { StatusSeverity::needsAttention, "Audio Input stopped because Zyk Quorvelin is bypassed",
            "Turn off bypass, then click Start Audio Input." };
    if (phase == Phase::suspended)
    {
        // A suspended host with no device rests as having none, only informational.
        if (! deviceSelected)
            return resting (StatusSeverity::informational, SetupReadiness::noDevice);
        // A selected device reaching here means bypass is already off, or the bypass rule above
        // would have returned; a stop that bypass caused then asks for a manual start.
        if (snapshot.acquisition.stopReason == FeasibilityAcquisitionStopReason::pluginBypass)
            return Headline { StatusSeverity::needsAttention, "Audio Input stopped while Zyk Quorvelin was bypassed",
                "Click Start Audio Input to start it again." };
        // Any other suspension is blamed on the host, and the guidance depends on whether the
        // armed automatic start will resume input.
        return Headline { StatusSeverity::needsAttention, "Host became inactive",
            inputResumesWhenHostCalls (snapshot) ? "Input starts again when the host calls the plug-in again."
                                                 : "Click Start Audio Input when the host is running normally." };
    }
    if (phase == Phase::deviceLost)
        return Headline { StatusSeverity::needsAttention, disconnectedInputSummary (snapshot), reconnectGuidance };
    if (phase == Phase::busy)
        return Headline { StatusSeverity::needsAttention, "Audio Input is being used by another Zyk Quorvelin",
            "Stop Audio Input in the other instance, then click Start Audio Input here." };
    if (phase == Phase::selectedDeviceUnavailable)
    {
        // In this phase, a device absent from the inventory is told as disconnected. A listed one
        // is checked for eligibility in the current mode before the channels are blamed.
        if (device == nullptr)
            return Headline { StatusSeverity::needsAttention, disconnectedInputSummary (snapshot), reconnectGuidance };
        if (isLiveMode (project) && ! isEligibleLiveInputDevice (*device))
            return liveIneligible (device->name);
        if (! isLiveMode (project) && ! isEligibleReampInputDevice (*device))
            return reampIneligible (device->name);
        return Headline { StatusSeverity::needsAttention, "Selected input channels are unavailable",
            "Select available channels or choose another Input Device." };
    }
    // Outside that phase, an ineligible listed device still takes the headline, ahead of the error
    // and active-phase rules below.
    if (device != nullptr && isLiveMode (project) && ! isEligibleLiveInputDevice (*device))
        return liveIneligible (device->name);
    if (device != nullptr && ! isLiveMode (project) && ! isEligibleReampInputDevice (*device))
        return reampIneligible (device->name);
    if (phase == Phase::error)
    {
        using Reason = FeasibilityAcquisitionStopReason;
        const auto reason = snapshot.acquisition.stopReason;
        // Specific stop reasons are checked before the permission state. Anything left, for
        // example an error with permission granted, gets the generic could-not-start headline.
        if (reason == Reason::enableOpenOrActivationFailure)
            return Headline { StatusSeverity::needsAttention, couldNotStartStatus, couldNotStartGuidance };
        if (reason == Reason::deviceInventoryOutOfBounds)
            return Headline { StatusSeverity::needsAttention, "Input devices could not be read",
                "Open Diagnostics and contact Support." };
        if (reason == Reason::deviceRefreshFailed)
            return Headline { StatusSeverity::needsAttention, "Input devices could not be refreshed",
                "Check the device connection. If the problem continues, open Diagnostics." };
        // Restricted is checked before denied, and each has its own advice.
        if (snapshot.acquisition.permissionState == AudioInputPermissionState::restricted)
            return Headline { StatusSeverity::needsAttention, "macOS is restricting the selected input",
                "Check the Mac's system or device-management settings, then click Start Audio Input." };
        if (snapshot.acquisition.permissionState == AudioInputPermissionState::denied)
            return Headline { StatusSeverity::needsAttention, "macOS is blocking the selected input",
                "Allow microphone access for the host in System Settings > Privacy & Security > Microphone, then click "
                "Start Audio Input." };
        return Headline { StatusSeverity::needsAttention, couldNotStartStatus, couldNotStartGuidance };
    }
    // While active, an incompatible route is always told. An unresolved one is told only while the
    // plug-in is available; otherwise generalHeadline names the plug-in instead.
    if (phase == Phase::active && snapshot.pipeline.routeState == FeasibilityAudioRouteState::incompatible)
        return Headline { StatusSeverity::needsAttention, "Hosted Plug-in is incompatible with Routing",
            "Stop Audio Input, then select a compatible plug-in or update Routing." };
    if (phase == Phase::active && snapshot.pipeline.routeState == FeasibilityAudioRouteState::unresolved &&
        ! hostedPluginIsUnavailable (snapshot))
        return Headline { StatusSeverity::needsAttention, restingHeadline (SetupReadiness::routingIncomplete).status,
            "Stop Audio Input, then open Routing and complete or repair the missing connections." };
    // No phase-specific rule applied, so generalHeadline decides.
    return std::nullopt;
}

/** Headline rules for the hosted path, MIDI and the stopped or starting states. */
Headline generalHeadline (const ProductionPluginRuntimeSnapshot& snapshot, Phase phase)
{
    const auto& project = snapshot.project;
    const bool deviceSelected = project.selectedDeviceUid.isNotEmpty();
    // Passthrough counts only with a valid route; it then suppresses the routing, scan and
    // hosted-failure headlines below.
    const bool passThrough = snapshot.pipeline.flowMode == FeasibilityAudioFlowMode::passthrough &&
        snapshot.pipeline.routeState == FeasibilityAudioRouteState::valid;
    const auto routingError = snapshot.routing.error;

    // Routing errors come first unless valid passthrough is running. Example: an unresolved hosted
    // endpoint while the plug-in is only loaded is not counted by routingErrorNeedsRouting, so the
    // rules go on to the hosted checks.
    if (routingErrorNeedsRouting (snapshot) && ! passThrough)
        return { StatusSeverity::needsAttention,
            isRoutingUpdateError (routingError) ? juce::String ("Routing could not be updated")
                                                : restingHeadline (SetupReadiness::routingIncomplete).status,
            routingErrorGuidance (routingError) };
    // After the device and routing failures, which the user must mend first, and before the
    // hosted ones, which a refused state capture raises itself: the host's copy of the project is
    // behind the current setup.
    if (snapshot.lastProjectSaveDegraded)
        return { StatusSeverity::needsAttention, "The project was saved without the current setup",
            "The host's project holds the last good hosted setup, not the current one. Save the project again once "
            "the hosted plug-in is ready; if this persists, open Diagnostics." };
    // A failed scan outranks the hosted failures.
    if (snapshot.scan.status.scanStatus == HostedPluginScanStatus::failed && ! passThrough)
        return { StatusSeverity::needsAttention, "Hosted Plug-in list could not be refreshed",
            "Open Select Plug-in and choose Rescan Plug-ins. If it fails again, open Diagnostics." };
    // Restore failures come before load failures, and both only while input is not active. A
    // state-decode error code satisfies both checks, so it is told as a restore failure.
    if (hostedRestoreFailure (snapshot) && phase != Phase::active && ! passThrough)
        return { StatusSeverity::needsAttention, savedHostedPluginName (snapshot) + " settings could not be restored",
            reloadOrSelectGuidance };
    if (hostedLoadFailure (snapshot) && phase != Phase::active && ! passThrough)
        return { StatusSeverity::needsAttention, savedHostedPluginName (snapshot) + " could not be loaded",
            plugInListIsUnread (snapshot) ? unreadPlugInListGuidance (snapshot, false) : reloadOrSelectGuidance };
    // A MIDI failure is only informational, yet it outranks every rule below, including the active
    // ones.
    if (const auto midi = midiOutputFailure (snapshot); midi != MidiFailure::none)
        return { StatusSeverity::informational, "MIDI Output is unavailable",
            midi == MidiFailure::external
                ? "The saved MIDI Output is unavailable. Audio and hosted processing remain available; it will reconnect "
                  "automatically when it returns."
                : "The built-in Zyk Quorvelin MIDI source is temporarily unavailable. Audio and hosted processing remain "
                  "available; the selected output will recover automatically." };
    if (phase == Phase::active)
    {
        // While active, an interrupted bridge outranks the hosted checks.
        if (snapshot.bridgeHealth.health == BridgeHealth::warning)
            return { StatusSeverity::needsAttention, "Audio input was interrupted",
                "Stop and restart Audio Input. If it happens again, open Diagnostics and contact Support." };
        // While active, an unavailable plug-in is only informational, because input and meters
        // keep running.
        if (hostedPluginIsUnavailable (snapshot))
            return { StatusSeverity::informational, savedHostedPluginName (snapshot) + " is unavailable",
                plugInListIsUnread (snapshot)
                    ? unreadPlugInListGuidance (snapshot, true)
                    : juce::String ("Audio Input is still running, but DAW output is silent. Stop Audio Input, then "
                                    "reload or select a plug-in.") };
        // With a saved identity and no fault, running input reads as normal; without an identity
        // the guidance suggests loading a plug-in.
        if (project.hosted.identity.has_value())
            return { StatusSeverity::runningNormally, "Zyk Quorvelin is active",
                "Independent input, hosted processing, wrapper return, and MIDI Output status are shown below." };
        return { StatusSeverity::runningNormally, "Audio input is active",
            "Load a hosted plug-in for processed stereo output." };
    }
    if (phase == Phase::requestingPermission)
        return { StatusSeverity::informational, "Waiting for macOS input permission",
            "If macOS asks, allow the host to access the selected input." };
    if (phase == Phase::opening || phase == Phase::awaitingCallbacks)
        return { StatusSeverity::informational, "Audio Input is starting", "Waiting for the selected Input Device." };
    // The device is told as available again only when the user asked for input to run.
    if (phase == Phase::devicesAvailable && deviceSelected && project.acquisitionIntentEnabled)
        return { StatusSeverity::informational, "Input Device is available again", "Click Start when ready." };
    // A selected device with an empty inventory is told as disconnected, not with the resting
    // stopped headline.
    if (deviceSelected && snapshot.acquisition.inventory.empty())
        return { StatusSeverity::needsAttention, disconnectedInputSummary (snapshot), reconnectGuidance };
    // Otherwise rest: the stopped headline with a device selected, the no-device one without.
    return resting (StatusSeverity::informational, deviceSelected ? SetupReadiness::ready : SetupReadiness::noDevice);
}

Headline makeHeadline (const ProductionPluginRuntimeSnapshot& snapshot)
{
    // A refused project restore outranks every other headline.
    if (snapshot.lastProjectRestoreRejected)
    {
        juce::String guidance =
            "The previous settings are still in use. Open Diagnostics and contact Support before saving the project.";
        // What the next save writes, while that is not the setup in use.
        if (snapshot.refusedProjectState.retention == RefusedProjectStateRetention::kept)
            guidance << " " << refusedStateKeptGuidance;
        return { StatusSeverity::needsAttention, "Project settings could not be restored", guidance };
    }
    const auto phase = snapshot.acquisition.phase;
    // The first matching phase-specific rule wins; only when none matches are the general rules
    // tried.
    if (auto headline = phaseSpecificHeadline (snapshot, phase))
        return *headline;
    return generalHeadline (snapshot, phase);
}

// Detail lines ----------------------------------------------------------------------------------

juce::String physicalEndpointsLine (const ProductionPluginRuntimeSnapshot& snapshot)
{
    // Each channel index is listed once, 1-based, in the order it first appears. Example:
    // connections from indices 2, 0, 2 give "3, 1". Disabled connections and sources from any
    // device count alike.
    juce::StringArray indices;
    std::set<int> seen;
    for (const auto& connection : snapshot.project.routing.connections)
        if (const auto* physical = std::get_if<PhysicalInputEndpoint> (&connection.source.value))
            if (seen.insert (physical->physicalChannelIndex).second)
                indices.add (juce::String (physical->physicalChannelIndex + 1));
    if (! indices.isEmpty())
        return "Explicit physical source endpoints: " + indices.joinIntoString (", ");
    // With no physical source, the line says whether a legacy migration is pending.
    return snapshot.legacyRoutingMigrationPending
        ? "Legacy physical intent retained; explicit endpoint migration is pending"
        : "No physical source endpoints are assigned";
}

juce::String permissionLine (AudioInputPermissionState state)
{
    switch (state)
    {
        case AudioInputPermissionState::notDetermined: return "Not determined; only explicit Enable may request access";
        case AudioInputPermissionState::denied: return "Denied";
        case AudioInputPermissionState::restricted: return "Restricted";
        case AudioInputPermissionState::granted: return "Granted";
        // Any state not named above falls to the default text.
        default: return "Unknown or not yet queried";
    }
}

juce::String ownershipLine (const FeasibilityAcquisitionSnapshot& acquisition)
{
    if (! acquisition.hasOwner)
        return "No instance currently owns acquisition in the host process";
    return acquisition.isOwner ? "This instance owns acquisition in the host process"
                               : "Another instance owns acquisition in the host process";
}

juce::String resamplerText (std::uint8_t kind)
{
    // Kinds 0 and 1 have their own texts, and every other value shows the third.
    if (kind == 0)
        return "20-tap equal-rate";
    if (kind == 1)
        return "96-tap general-rate";
    return "production 192-tap";
}

juce::String bridgeLine (const ProductionPluginRuntimeSnapshot& snapshot)
{
    const auto& bridge = snapshot.acquisition.bridge;
    // Pairs are slash-separated: fill over margin frames, steady and transition underruns over
    // overruns, and physical over host rate with one decimal place.
    auto line = "Callbacks " + juce::String (bridge.producerCallbacks) + " | fill " + juce::String (bridge.fillFrames) +
        "/" + juce::String (bridge.marginFrames) + " | steady U/O " + juce::String (bridge.steadyUnderruns) + "/" +
        juce::String (bridge.steadyOverruns) + " | transition U/O " + juce::String (bridge.transitionUnderruns) + "/" +
        juce::String (bridge.transitionOverruns) + " | current health " +
        (snapshot.bridgeHealth.health == BridgeHealth::warning ? "warning" : "healthy") + " | recent failures " +
        juce::String (snapshot.bridgeHealth.recentFailures) + " | healthy callback polls " +
        juce::String (snapshot.bridgeHealth.healthyPolls) + " | rates physical/host " +
        rateText (bridge.deviceSampleRate) + "/" + rateText (bridge.hostSampleRate) + " Hz";
    // An open format adds its rate in plain form, its buffer size and its selected input count.
    if (const auto& format = snapshot.acquisition.activeFormat)
        line << " | " << plainRateText (format->sampleRate) << " Hz / " << format->bufferSize << " frames / "
             << format->activeInputChannels.countNumberOfSetBits() << " selected inputs";
    // A non-zero latency profile shows as ROBUST, and zero as EXTREME.
    line << " | profile " << (bridge.latencyProfile != 0 ? "ROBUST" : "EXTREME") << " | ASRC "
         << resamplerText (bridge.kernelKind);
    return line;
}

juce::String audioReturnLine (const ProductionPluginRuntimeSnapshot& snapshot)
{
    const auto& pipeline = snapshot.pipeline;
    // The latencies are listed as bridge, hosted and published total.
    return "Input peak " + peakText (snapshot.inputPeak) + " | routed peak " + peakText (snapshot.routedPeak) +
        " | output peak " + peakText (pipeline.outputPeak) + " | hosted/passthrough blocks " +
        juce::String (pipeline.hostedBlockCount) + "/" + juce::String (pipeline.passthroughBlockCount) +
        " | latency bridge/hosted/total " + juce::String (snapshot.acquisition.bridge.reportedLatencySamples) + "/" +
        juce::String (pipeline.hostedLatencySamples) + "/" + juce::String (snapshot.publishedLatencySamples) +
        " samples";
}

juce::String hostedHeadText (const ProductionPluginRuntimeSnapshot& snapshot)
{
    const auto& hosted = snapshot.hostedStatus;
    const auto& pipeline = snapshot.pipeline;
    // While input is active, each failure text adds that input and meters continue with silent
    // output. The inactive, loading, loaded and prepared texts never take this suffix.
    const juce::String suffix =
        snapshot.acquisition.phase == Phase::active ? "; input and meters remain active; output is silent" : "";
    using Error = HostedPluginErrorCode;

    // Checks run from no identity through restore, missing, load and layout faults, so the first
    // match names the state; only then does the pipeline phase choose.
    if (! snapshot.project.hosted.identity.has_value())
        return "No Plug-in; no hosted processing; output is silent" + suffix;
    if (hostedRestoreFailure (snapshot))
        return "Hosted processor state restore failed; exact identity, layout, and opaque state remain retained" +
            suffix;
    if (hosted.instanceStatus == HostedPluginInstanceStatus::savedPluginUnavailable ||
        hosted.errorCode == Error::savedPluginMissing)
        return "Saved hosted processor is missing; exact identity remains unresolved and no substitute was loaded" +
            suffix;
    if (hosted.errorCode == Error::asynchronousCreationFailed ||
        hosted.instanceStatus == HostedPluginInstanceStatus::failed)
        return "Hosted processor load failed; exact saved identity remains retained" + suffix;
    if (hosted.errorCode == Error::unsupportedInputBusCount || hosted.errorCode == Error::busLayoutNegotiationFailed ||
        hosted.errorCode == Error::busLayoutRestoreFailed ||
        hosted.processingStatus == HostedPluginProcessingStatus::layoutUnsupported)
        return "Hosted processor layout is incompatible with the exact saved routing" + suffix;
    switch (pipeline.phase)
    {
        case FeasibilityHostedPhase::inactive: return "Identity retained; hosted runtime released/inactive";
        case FeasibilityHostedPhase::loading: return "Loading exact selected hosted processor";
        case FeasibilityHostedPhase::loaded: return "Loaded; waiting for active routed acquisition";
        // Prepared shows its channel counts, for example 2 in / 2 out.
        case FeasibilityHostedPhase::prepared:
            return "Prepared and processing (" + juce::String (pipeline.inputChannels) + " in / " +
                juce::String (pipeline.outputChannels) + " out)";
        case FeasibilityHostedPhase::missing: return "Saved hosted processor is missing; no substitute loaded" + suffix;
        case FeasibilityHostedPhase::incompatible:
            return "Hosted processor layout or saved state is incompatible" + suffix;
        case FeasibilityHostedPhase::failed: return "Hosted processor load or processing failed" + suffix;
    }
    // Reached only for a phase value outside the cases above.
    return "Hosted processor state is unavailable";
}

juce::String hostedProcessorLine (const ProductionPluginRuntimeSnapshot& snapshot)
{
    const auto& hosted = snapshot.hostedStatus;
    // The head text is followed by the controller's three statuses, the error code when one is
    // set, and then the pipeline's and the controller's messages when they are not empty.
    auto line = hostedHeadText (snapshot) + " | controller instance " + toString (hosted.instanceStatus) +
        ", processing " + toString (hosted.processingStatus) + ", state " + toString (hosted.stateStatus);
    if (hosted.errorCode != HostedPluginErrorCode::none)
        line << ", error " << toString (hosted.errorCode);
    if (snapshot.pipeline.statusText.isNotEmpty())
        line << " - " << snapshot.pipeline.statusText;
    if (hosted.message.isNotEmpty())
        line << " - " << hosted.message;
    return line;
}

bool routingIsEmpty (const RoutingConfiguration& routing)
{
    return routing.logicalChannels.empty() && routing.channelGroups.empty() && routing.processorSlots.empty() &&
        routing.connections.empty();
}

juce::String routingLine (const ProductionPluginRuntimeSnapshot& snapshot)
{
    const auto& routing = snapshot.project.routing;
    auto line = "Audio route " + toString (snapshot.pipeline.routeState) + " | flow " +
        toString (snapshot.pipeline.flowMode) + " | ";
    // An empty routing says whether a legacy migration awaits. Otherwise links and connections are
    // counted, enabled or not.
    if (routingIsEmpty (routing))
        line << (snapshot.legacyRoutingMigrationPending
                ? "Legacy routing awaiting one-time explicit endpoint migration | "
                : "No explicit endpoint routes | ");
    else
        line << static_cast<int> (routing.logicalChannels.size()) << " Audio Links | "
             << static_cast<int> (routing.connections.size()) << " connections | ";
    line << toString (snapshot.routing.preparation);
    // The routing error is appended only when one is set.
    if (snapshot.routing.error != RoutingErrorCode::none)
        line << " | " << toString (snapshot.routing.error);
    if (snapshot.routing.message.isNotEmpty())
        line << " - " << snapshot.routing.message;
    return line;
}

juce::String hostMidiInputLine (const HostedPluginStatus& hosted)
{
    // Every host MIDI input counter is shown, including the limit blocks and suppressed echoes the
    // report leaves out.
    return "Offered/delivered/dropped " + juce::String (hosted.hostMidiOffered) + "/" +
        juce::String (hosted.hostMidiDelivered) + "/" + juce::String (hosted.hostMidiDropped) + " | delivered bytes " +
        juce::String (hosted.hostMidiDeliveredBytes) + " | invalid offsets " +
        juce::String (hosted.hostMidiInvalidOffsets) + " | unsupported " + juce::String (hosted.hostMidiUnsupported) +
        " | limit blocks event/byte " + juce::String (hosted.hostMidiEventLimitBlocks) + "/" +
        juce::String (hosted.hostMidiByteLimitBlocks) + " | input echoes suppressed " +
        juce::String (hosted.hostMidiEchoesSuppressed);
}

juce::String midiOutputLine (const ProductionPluginRuntimeSnapshot& snapshot)
{
    const auto& midi = snapshot.midiOutput;
    const auto& choice = snapshot.project.midiOutput;
    juce::String line;
    // The built-in source shows its lifecycle. The external destination shows its last known name
    // and the first destination's lifecycle, or "unresolved" when none is listed. Off shows as
    // healthy. The counters follow in every case.
    if (choice.kind == PluginMidiConfiguration::builtInVirtual)
        line = "Zyk Quorvelin MIDI | " + toString (midi.virtualSource.lifecycle);
    else if (choice.kind == PluginMidiConfiguration::externalDestination)
        line = "External | " + choice.lastKnownDisplayName + " | " +
            (midi.physicalDestinations.empty() ? juce::String ("unresolved")
                                               : toString (midi.physicalDestinations.front().lifecycle));
    else
        line = "Off | healthy";
    const auto& counts = midi.diagnostics;
    line << " | captured/dispatched/dropped " << juce::String (counts.eventsEnqueued) << "/"
         << juce::String (counts.eventsDispatched) << "/" << juce::String (counts.eventsDropped) << " | recoveries "
         << juce::String (counts.recoveries) << " | one shared endpoint per host process";
    return line;
}

// The report ------------------------------------------------------------------------------------

juce::String joinLines (std::initializer_list<juce::String> lines)
{
    // Joins with line feeds and no trailing one; an empty string in the list leaves a blank line.
    return juce::StringArray (lines.begin(), static_cast<int> (lines.size())).joinIntoString ("\n");
}

juce::String hostedFormatText (const juce::String& formatName)
{
    // Only the two known format names are shortened, and any other, empty included, shows as
    // unknown.
    if (formatName == audioUnitFormatName || formatName == vst3FormatName)
        return shortFormatName (formatName);
    return "Unknown format";
}

/** Host samples over the host's rate: the published latency is counted in host samples. */
juce::String publishedLatencyMilliseconds (const ProductionPluginRuntimeSnapshot& snapshot)
{
    const auto hostRate = snapshot.acquisition.bridge.hostSampleRate;
    // Example: 480 samples at a host rate of 48000.0 give 10.000 ms; a host rate of zero or less
    // gives 0.000 instead of dividing.
    const double milliseconds = hostRate > 0.0 ? snapshot.publishedLatencySamples * 1000.0 / hostRate : 0.0;
    return juce::String (milliseconds, 3);
}

juce::String hostedReportLine (const ProductionPluginRuntimeSnapshot& snapshot)
{
    const auto& identity = snapshot.project.hosted.identity;
    if (! identity.has_value())
        return "Hosted processor: None selected";
    // Name and manufacturer pass supportSafeName, so neither can break the line; the manufacturer
    // appears only when it is not blank.
    auto line = "Hosted processor: " + supportSafeName (identity->name);
    if (identity->manufacturer.trim().isNotEmpty())
        line << " | " << supportSafeName (identity->manufacturer);
    // Format, pipeline phase, flow mode and channel counts always follow, and the error code only
    // when one is set.
    line << " | " << hostedFormatText (identity->formatName) << " | state " << toString (snapshot.pipeline.phase)
         << " | processing " << toString (snapshot.pipeline.flowMode) << " | inputs/outputs "
         << snapshot.pipeline.inputChannels << "/" << snapshot.pipeline.outputChannels;
    if (snapshot.hostedStatus.errorCode != HostedPluginErrorCode::none)
        line << " | error " << toString (snapshot.hostedStatus.errorCode);
    return line;
}

/** A line on the plug-in list file that could not be read, after a line feed; empty when it
    could. It stands as long as the file does: what a scan finds is not remembered across
    sessions until the file is reset or removed. */
juce::String unusablePlugInListReportLine (const PluginScanSnapshot& scan)
{
    if (scan.unusableCacheFile.isEmpty())
        return {};
    // The full path has its tabs and line breaks turned into spaces; the reason is appended as it
    // stands.
    return "\nPlug-in list file: " + scan.unusableCacheFile.replaceCharacters ("\r\n\t", "   ") + " - " +
        scan.unusableCacheReason +
        " It is left unchanged, so the plug-ins a scan finds are not remembered for the next session; choose Reset "
        "Plug-in List or remove the file, then Rescan Plug-ins.";
}

/** The silent or partly silent output blocks of each cause, in the causes' order. */
juce::String dropoutBlocksLine (const OutputDropoutCounts& counts)
{
    juce::StringArray names, values;
    // One name and one count per cause index, from 0 up to outputDropoutCauseCount minus one, so
    // the two lists line up position by position.
    for (int i = 0; i < outputDropoutCauseCount; ++i)
    {
        names.add (toString (OutputDropoutCause (i)));
        values.add (juce::String (counts.blocks[size_t (i)]));
    }
    return "Dropout blocks (" + names.joinIntoString (" / ") + "): " + values.joinIntoString (" / ");
}

juce::String virtualMidiReportText (const PluginMidiConfiguration& choice)
{
    if (choice.kind == PluginMidiConfiguration::builtInVirtual)
        return "Built-in virtual MIDI";
    if (choice.kind == PluginMidiConfiguration::externalDestination)
        return "External - " + supportSafeName (choice.lastKnownDisplayName);
    return "Off";
}

/** Why the last restore was refused, and what project saves do with the refused state. */
juce::String refusedRestoreReportLines (const ProductionPluginRuntimeSnapshot& snapshot)
{
    using Retention = RefusedProjectStateRetention;
    const auto& refused = snapshot.refusedProjectState;
    // The byte count is made once and used by both the kept and the too-large sentences.
    const auto bytes = juce::String (static_cast<juce::uint64> (refused.bytes));
    juce::String whatSavesDo;
    switch (refused.retention)
    {
        case Retention::kept:
            whatSavesDo =
                "kept, " + bytes + " bytes; every project save hands it back unchanged until the setup is changed.";
            break;
        case Retention::released:
            whatSavesDo = "released because the setup was changed; project saves write the current setup.";
            break;
        case Retention::empty: whatSavesDo = "none was handed over; project saves write the current setup."; break;
        case Retention::tooLarge:
            whatSavesDo = "not kept, its " + bytes + " bytes exceed the " +
                juce::String (static_cast<juce::uint64> (RefusedProjectState::maximumKeptBytes)) +
                "-byte bound; project saves write the current setup.";
            break;
        // With no retention state, the refused-state line is left out and only the restore message
        // stays.
        case Retention::none: break;
    }
    auto lines = "Restore message: " + snapshot.projectRestoreMessage;
    // The refused-state sentence is added on its own line only when one was chosen above.
    if (whatSavesDo.isNotEmpty())
        lines << "\nRefused project state: " << whatSavesDo;
    return lines;
}

juce::String makeReport (
    const ProductionPluginRuntimeSnapshot& snapshot, const Headline& headline, const juce::String& permission)
{
    const auto& project = snapshot.project;
    const auto& acquisition = snapshot.acquisition;
    const auto& bridge = acquisition.bridge;
    const auto& facts = acquisition.openFacts;
    const auto& pipeline = snapshot.pipeline;
    const auto& hosted = snapshot.hostedStatus;
    const auto& counts = snapshot.midiOutput.diagnostics;
    // Running means only the active phase here, not every phase that holds the device.
    const bool running = acquisition.phase == Phase::active;
    const auto* device = findSelectedDevice (snapshot);
    // The listed device's name is preferred, else the current mode's saved name; an empty result
    // prints as None.
    const auto deviceName = supportSafeName (device != nullptr ? device->name : savedDisplayNameForMode (project));
    const auto rates = "Physical / host sample rate: " + rateText (bridge.deviceSampleRate) + " / " +
        rateText (bridge.hostSampleRate) + " Hz";
    const auto steady = "Steady underruns / overruns: " + juce::String (bridge.steadyUnderruns) + " / " +
        juce::String (bridge.steadyOverruns);
    const auto transition = "Startup / transition events (under / over): " + juce::String (bridge.transitionUnderruns) +
        " / " + juce::String (bridge.transitionOverruns);
    const auto samples = [] (auto value) { return juce::String (value) + " samples"; };
    // Counts only enabled connections, for the enabled-over-total line.
    int enabledConnections = 0;
    for (const auto& connection : project.routing.connections)
        enabledConnections += connection.enabled ? 1 : 0;

    // Empty strings separate the sections as blank lines. The rates, steady and transition lines
    // appear in both the callback and the bridge sections.
    auto report = joinLines ({
        "ZYK QUORVELIN DIAGNOSTICS",
        "Product version: 1.0.5",
        "",
        "SUMMARY",
        "Status: " + headline.status,
        "Guidance: " + headline.guidance,
        "Audio Input: " + juce::String (running ? "Running" : "Stopped"),
        "Hosted processing: " + toString (pipeline.flowMode),
        "",
        "AUDIO / CALLBACK STATE",
        "Physical callback: " + juce::String (facts.acceptedBufferSize) + " frames",
        "Requested / accepted callback: " + juce::String (facts.requestedBufferSize) + " / " +
            juce::String (facts.acceptedBufferSize) + " frames",
        rates,
        steady,
        transition,
        "Published latency: " + juce::String (snapshot.publishedLatencySamples) + " samples / " +
            publishedLatencyMilliseconds (snapshot) + " ms",
        "",
        "CALLBACK SELECTION",
        "Driver current / default callback: " + juce::String (facts.driverCurrentBufferSize) + " frames",
        "Zyk Quorvelin request: " + juce::String (facts.requestedBufferSize) + " frames",
        "JUCE request: " + juce::String (facts.juceRequestedBufferSize) + " frames",
        "Accepted callback: " + juce::String (facts.acceptedBufferSize) + " frames",
        "Request matched: " + juce::String (facts.bufferRequestMismatch ? "No" : "Yes"),
        "Device open: " + juce::String (facts.deviceOpenSucceeded ? "Successful" : "Not active"),
        "",
        "LATENCY",
        "Device latency: " + samples (facts.deviceLatency),
        "Safety offset: " + samples (facts.safetyOffset),
        "Stream latency: " + samples (facts.streamLatency),
        "JUCE input latency: " + samples (facts.juceInputLatency),
        "Hosted latency: " + samples (pipeline.hostedLatencySamples),
        "Published latency: " + samples (snapshot.publishedLatencySamples),
        "",
        "ACQUISITION",
        "Input mode: " + juce::String (isLiveMode (project) ? "Direct" : "Reamp / Resynth"),
        "Selected device: " + (deviceName.isEmpty() ? juce::String ("None") : deviceName),
        "Device configured / available: " + yesNo (project.selectedDeviceUid.isNotEmpty()) + " / " +
            yesNo (device != nullptr),
        "Permission: " + permission,
        "State: " + toString (acquisition.phase),
        "Requested / running: " + yesNo (project.acquisitionIntentEnabled) + " / " + yesNo (running),
        "Ownership: " +
            juce::String (! acquisition.hasOwner ? "None"
                    : acquisition.isOwner        ? "This instance"
                                                 : "Another instance"),
        "",
        "BRIDGE",
        "Callbacks: " + juce::String (bridge.producerCallbacks),
        "Health: " + juce::String (snapshot.bridgeHealth.health == BridgeHealth::warning ? "Warning" : "Healthy"),
        "Recent failures: " + juce::String (snapshot.bridgeHealth.recentFailures),
        steady,
        transition,
        "Shortfalls concealed (blocks / frames): " + juce::String (bridge.concealedBlocks) + " / " +
            juce::String (bridge.concealedFrames),
        rates,
        "",
        "AUDIO RETURN",
        "Input / routed / output peak: " + peakText (snapshot.inputPeak) + " / " + peakText (snapshot.routedPeak) +
            " / " + peakText (pipeline.outputPeak),
        "Hosted / passthrough blocks: " + juce::String (pipeline.hostedBlockCount) + " / " +
            juce::String (pipeline.passthroughBlockCount),
        "Output dropouts after start: " + juce::String (snapshot.outputDropouts.dropouts),
        dropoutBlocksLine (snapshot.outputDropouts),
        "Bridge / hosted / total latency: " + juce::String (bridge.reportedLatencySamples) + " / " +
            juce::String (pipeline.hostedLatencySamples) + " / " + samples (snapshot.publishedLatencySamples),
        "",
        "HOSTED PROCESSOR",
        hostedReportLine (snapshot) + unusablePlugInListReportLine (snapshot.scan),
        "",
        "ROUTING",
        "Route / flow: " + toString (pipeline.routeState) + " / " + toString (pipeline.flowMode),
        "Audio Links: " + juce::String (static_cast<int> (project.routing.logicalChannels.size())),
        "Enabled / total connections: " + juce::String (enabledConnections) + " / " +
            juce::String (static_cast<int> (project.routing.connections.size())),
        "Preparation: " + toString (snapshot.routing.preparation),
        "Unresolved connections: " + juce::String (snapshot.routing.unresolvedConnectionCount),
        "",
        "MIDI",
        "Host input offered / delivered / dropped: " + juce::String (hosted.hostMidiOffered) + " / " +
            juce::String (hosted.hostMidiDelivered) + " / " + juce::String (hosted.hostMidiDropped),
        "Host input invalid / unsupported: " + juce::String (hosted.hostMidiInvalidOffsets) + " / " +
            juce::String (hosted.hostMidiUnsupported),
        "Virtual MIDI: " + virtualMidiReportText (project.midiOutput),
        "Captured / dispatched / dropped: " + juce::String (counts.eventsEnqueued) + " / " +
            juce::String (counts.eventsDispatched) + " / " + juce::String (counts.eventsDropped),
        "Recoveries: " + juce::String (counts.recoveries),
        "",
        "PROJECT / HOST",
        "Project restores accepted / rejected: " + juce::String (snapshot.projectRestoresAccepted) + " / " +
            juce::String (snapshot.projectRestoresRejected),
        "Last restore: " +
            juce::String (snapshot.lastProjectRestoreRejected ? "Rejected"
                    : snapshot.projectRestoresAccepted != 0   ? "Accepted"
                                                              : "Not attempted"),
        "Host prepared / suspended: " + yesNo (snapshot.hostPrepared) + " / " + yesNo (snapshot.hostSuspended),
        "Host process / bypass callbacks: " + juce::String (snapshot.hostProcessCount) + " / " +
            juce::String (snapshot.hostBypassedProcessCount),
    });
    // The refused-state lines follow only after a refused restore, and the save line only once a
    // save has left a message.
    if (snapshot.lastProjectRestoreRejected)
        report << "\n" << refusedRestoreReportLines (snapshot);
    if (snapshot.projectSaveMessage.isNotEmpty())
        report << "\nLast save: " << (snapshot.lastProjectSaveDegraded ? "Degraded - " : "Complete - ")
               << snapshot.projectSaveMessage;
    return report;
}

juce::String makeSummary (const ProductionPluginRuntimeSnapshot& snapshot, const ProductionPluginPresentation& uncut)
{
    const auto& scan = snapshot.scan;
    // Built from the uncut detail lines, so the summary limit applied by the caller is its only
    // cut.
    return joinLines ({
        "Acquisition: " + toString (snapshot.acquisition.phase) + " - " + snapshot.acquisition.statusMessage,
        "Permission: " + uncut.permission,
        "Ownership: " + uncut.ownership,
        "Bridge: " + uncut.bridge,
        "Audio return: " + uncut.audioReturn,
        "Hosted inventory: " + toString (scan.status.scanStatus) + " | published " +
            juce::String (static_cast<int> (snapshot.inventory.size())) + " | completed/total " +
            juce::String (scan.completedCandidates) + "/" + juce::String (scan.totalCandidates),
        "Hosted processor: " + uncut.hostedProcessor,
        "Routing: " + uncut.routing,
        "Routing migration: " + snapshot.legacyRoutingMigrationMessage,
        "Host MIDI input: " + uncut.hostMidiInput,
        "Virtual MIDI: " + uncut.midiOutput,
        "Project restore: " + snapshot.projectRestoreMessage,
        "Host lifecycle prepare/release/process/bypass: " + juce::String (snapshot.hostPrepareCount) + "/" +
            juce::String (snapshot.hostReleaseCount) + "/" + juce::String (snapshot.hostProcessCount) + "/" +
            juce::String (snapshot.hostBypassedProcessCount),
    });
}

void cutLines (ProductionPluginPresentation& presentation)
{
    // Cuts each of these thirteen lines to the status-line limit; the report and the summary keep
    // their own limits.
    for (auto* line : { &presentation.status, &presentation.guidance, &presentation.device,
             &presentation.physicalEndpoints, &presentation.permission, &presentation.ownership, &presentation.bridge,
             &presentation.audioReturn, &presentation.hostedProcessor, &presentation.routing,
             &presentation.hostMidiInput, &presentation.midiOutput, &presentation.projectSave })
        *line = cut (*line, presentation_limits::statusLine);
}

} // namespace

bool routingErrorNeedsRouting (const ProductionPluginRuntimeSnapshot& snapshot)
{
    const auto error = snapshot.routing.error;
    // Routes into the hosted plug-in's inputs resolve only once it is prepared for the running
    // input: unresolved while it is unavailable or input is stopped, they say where the plug-in
    // is, not that Routing lacks anything.
    const bool awaitingThePlugIn = error == RoutingErrorCode::unresolvedHostedEndpoint &&
        snapshot.pipeline.phase != FeasibilityHostedPhase::prepared;
    // Any other error, or an unresolved hosted endpoint once the plug-in is prepared, needs
    // Routing. Example: an unresolved hosted endpoint with the phase loaded gives false, and with
    // the phase prepared gives true.
    return error != RoutingErrorCode::none && ! awaitingThePlugIn;
}

StatusHeadline restingHeadline (SetupReadiness readiness)
{
    // Ready breaks out to the stopped headline after the switch, as would any value not named.
    switch (readiness)
    {
        case SetupReadiness::noDevice: return { "No input device selected", "Select an input device to continue." };
        case SetupReadiness::routingIncomplete: return { "Routing is incomplete", routingIncompleteGuidance };
        case SetupReadiness::ready: break;
    }
    return { "Audio input is stopped", "Click Start when ready." };
}

ProductionPluginPresentation makeProductionPluginPresentation (
    const ProductionPluginRuntimeSnapshot& snapshot, const RoutingViewCounts& routingView)
{
    ProductionPluginPresentation presentation;
    const auto headline = makeHeadline (snapshot);
    presentation.severity = headline.severity;
    presentation.status = headline.status;
    presentation.guidance = headline.guidance;

    const auto& project = snapshot.project;
    // The device line shows the exact UID, not a name.
    presentation.device = project.selectedDeviceUid.isEmpty() ? juce::String ("No exact device selected")
                                                              : "Exact UID: " + project.selectedDeviceUid;
    presentation.physicalEndpoints = physicalEndpointsLine (snapshot);
    presentation.permission = permissionLine (snapshot.acquisition.permissionState);
    presentation.ownership = ownershipLine (snapshot.acquisition);
    presentation.bridge = bridgeLine (snapshot);
    presentation.audioReturn = audioReturnLine (snapshot);
    presentation.hostedProcessor = hostedProcessorLine (snapshot);
    presentation.routing = routingLine (snapshot);
    presentation.hostMidiInput = hostMidiInputLine (snapshot.hostedStatus);
    presentation.midiOutput = midiOutputLine (snapshot);
    // The save message is copied as it stands and cut with the other lines.
    presentation.projectSave = snapshot.projectSaveMessage;

    // The report receives the headline and permission text before cutLines runs.
    presentation.diagnosticsReport =
        cut (makeReport (snapshot, headline, presentation.permission), presentation_limits::report);
    // The summary is made before cutLines so that it reads the full detail lines.
    const auto summary = makeSummary (snapshot, presentation);
    cutLines (presentation);
    presentation.summary = cut (summary, presentation_limits::summary);

    // acquisitionRunning covers every phase that holds the input device, and canStart is its
    // inverse.
    presentation.acquisitionRunning = holdsInputDevice (snapshot.acquisition.phase);
    presentation.canStart = ! presentation.acquisitionRunning;
    presentation.runningOrDeviceSelected = presentation.acquisitionRunning || project.selectedDeviceUid.isNotEmpty();
    // Decided last, because the panel reads the severity, status, guidance and both flags set
    // above.
    presentation.panel = decideStatusPanel (snapshot, presentation, routingView);
    return presentation;
}

} // namespace audio_quorvelin

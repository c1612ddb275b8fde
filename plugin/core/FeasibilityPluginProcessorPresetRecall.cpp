/*
 * Opens a saved routing preset into the running project on the message thread. recallRoutingPreset
 * holds the preset lock and refreshes undecoded folder entries. It checks refusals, captures the
 * hosted plug-in's current state, and validates the whole resulting project state before anything
 * is stopped. It then stops Audio Input if it was active. A full preset naming a plug-in is handed
 * to presetRecall; any other candidate is applied step by step with rollback. The direct paths end
 * in finishRoutingPresetRecall, which tries to restart Audio Input and rewrites the outcome
 * message to match.
 */
#include "core/FeasibilityPluginProcessor.h"
#include "core/ValueCopy.h"

#include "core/HostedInputChannelDemand.h"
#include "core/MidiOutputSelection.h"
#include "core/PresetComparison.h"
#include "core/PresetLock.h"
#include "core/RoutingChangeNotificationRules.h"
#include "foundation/ThreadRoles.h"

#include <algorithm>

namespace audio_quorvelin
{
namespace
{
using Phase = FeasibilityAcquisitionPhase;

// Appended to successful messages; finishRoutingPresetRecall cuts it off again when it requests a
// restart.
const juce::String& audioInputRemainsStopped = RoutingPresetRecall::audioInputRemainsStopped;

RoutingPresetOperationResult refusal (const juce::String& message, const juce::Uuid& uuid)
{
    return RoutingPresetRecall::refusal (message, uuid);
}

juce::String invalidCandidateMessage (const juce::Result& validation)
{
    return "The complete Zyk preset is invalid for this project: " + validation.getErrorMessage() + " Nothing changed.";
}

/** The setup the preset describes, laid over the prior project state. */
PluginProjectState makeRecallCandidate (const PluginProjectState& prior, const RoutingPreset& preset)
{
    auto candidate = prior;
    // The mode read here is the one being left, so on a mode switch the current device, routing
    // and channel intent are parked in that mode's slots. Example: prior live with device A and
    // preset reamp with device B gives liveSelectedDeviceUid A, inactiveSourceRouting the live
    // routing, and selectedDeviceUid and reampSelectedDeviceUid B.
    const auto parkedModeIsLive = candidate.inputSourceMode == InputSourceMode::live;
    if (preset.inputSourceMode != candidate.inputSourceMode)
    {
        (parkedModeIsLive ? candidate.liveSelectedDeviceUid : candidate.reampSelectedDeviceUid) =
            candidate.selectedDeviceUid;
        candidate.inactiveSourceRouting = candidate.routing;
        candidate.inactivePhysicalChannelIntent = candidate.physicalChannelIntent;
    }
    candidate.inputSourceMode = preset.inputSourceMode;
    const bool live = preset.inputSourceMode == InputSourceMode::live;
    candidate.selectedDeviceUid = preset.selectedDeviceUid;
    (live ? candidate.liveSelectedDeviceUid : candidate.reampSelectedDeviceUid) = preset.selectedDeviceUid;
    (live ? candidate.liveSelectedDeviceLastKnownDisplayName : candidate.reampSelectedDeviceLastKnownDisplayName) =
        preset.selectedDeviceLastKnownDisplayName;
    candidate.physicalChannelIntent = preset.physicalChannelIntent;
    candidate.routing = preset.routing;
    // A legacy routing-only preset sets just the output mappings and keeps the prior plug-in. Any
    // other preset replaces the whole hosted configuration, so a preset without a plug-in leaves
    // the candidate without one.
    if (preset.contentKind == RoutingPreset::legacyRoutingOnly)
        candidate.hosted.outputMappings = preset.hosted.outputMappings;
    else
        candidate.hosted = copyOf (preset.hosted);
    // The MIDI output changes only when the preset carries a MIDI configuration.
    if (preset.pluginMidiConfiguration.has_value())
        candidate.midiOutput = *preset.pluginMidiConfiguration;
    candidate.activeRoutingPresetUuid = preset.profileUuid;
    // The candidate never asks for acquisition; any restart is requested separately by
    // finishRoutingPresetRecall.
    candidate.acquisitionIntentEnabled = false;
    return candidate;
}
} // namespace

std::optional<RoutingPresetOperationResult> FeasibilityPluginProcessor::refuseRecallNow (
    const RoutingPreset& preset, Phase phase) const
{
    const auto& uuid = preset.profileUuid;
    // Checks run in this order: pipeline missing or busy with a load or an open recall, then a
    // transitional phase, then the preset's own availability. The first check that applies
    // supplies the message.
    if (hostedPipeline == nullptr || hostedPipeline->hasPendingProcessorLoad() || presetRecall->isOpen())
        return refusal (
            "Wait for the hosted plug-in operation to finish before opening the preset. Nothing changed.", uuid);
    if (isTransitional (phase))
        return refusal (
            "Wait for the current Audio Input transition to finish before opening the preset. Nothing changed.", uuid);
    if (const auto entry = describeRoutingPreset (preset); entry.availability != RoutingPresetAvailability::ready)
        return refusal (entry.detail, uuid);
    return std::nullopt;
}

std::optional<RoutingPresetOperationResult> FeasibilityPluginProcessor::captureHostedForRecall (
    const RoutingPreset& preset, bool audioInputWasActive, PluginProjectState& prior,
    std::optional<juce::PluginDescription>& rollbackDescription)
{
    const auto& uuid = preset.profileUuid;
    // A rollback description is looked up only when the project names a plug-in. For a full
    // preset, its absence refuses the recall. A legacy preset continues without one.
    if (prior.hosted.identity.has_value())
    {
        if (pluginScanner != nullptr)
            rollbackDescription = pluginScanner->findPublishedDescription (*prior.hosted.identity);
        if (! rollbackDescription.has_value() && preset.contentKind == RoutingPreset::fullSetup)
            return refusal (
                "The currently loaded hosted plug-in is absent from the published inventory, so an exact "
                "rollback cannot be guaranteed. Rescan plug-ins before opening the preset. Nothing changed.",
                uuid);
    }
    HostedPluginConfiguration captured;
    juce::String error;
    // While Audio Input is active, the active-recall capture is used, and its failure message adds
    // that Audio Input remains active.
    if (audioInputWasActive)
    {
        if (! hostedPipeline->captureHostedProcessorStateForActivePresetRecall (captured, error))
            return refusal (error + " Nothing changed; Audio Input remains active.", uuid);
    }
    else if (! hostedPipeline->captureHostedProcessorStateForPreset (captured, error))
        return refusal (error, uuid);
    // Editor bounds are dropped, and the captured state replaces prior.hosted, so the candidate is
    // built from the processor's current state rather than the stored one.
    captured.editorBounds.reset();
    prior.hosted = std::move (captured);
    return std::nullopt;
}

RoutingPresetOperationResult FeasibilityPluginProcessor::recallRoutingPreset (const juce::Uuid& uuid)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    const PresetLockGuard lock (presetLock, presetLockOwner);
    if (auto refused = refuseWithoutPresetFolder (uuid))
        return *refused;
    // A preset another instance changed is opened as it is now, never as it was listed.
    if (presetRepository->undecodedEntries().count (uuid) > 0)
    {
        catchUpWithTheFolder();
        if (presetRepository->undecodedEntries().count (uuid) > 0)
            return refusal (presetStillBeingReadMessage, uuid);
    }
    const auto cached = std::find_if (
        presetCache.begin(), presetCache.end(), [&] (const auto& preset) { return preset->profileUuid == uuid; });
    if (cached == presetCache.end())
        return refusal (
            refusalForAnUnreadablePreset (uuid).value_or ("The requested Zyk preset does not exist."), uuid);
    // Copied out of the cache, so the recall does not depend on that cache entry after this point.
    const auto preset = **cached;
    const auto phase = getAcquisitionSnapshot().phase;
    if (auto refused = refuseRecallNow (preset, phase))
        return *refused;
    const bool audioInputWasActive = phase == Phase::active;

    auto prior = getProjectState();
    const bool hostedWasLoaded = hostedPipeline->hasLoadedProcessor();
    const bool fullPreset = preset.contentKind == RoutingPreset::fullSetup;
    std::optional<juce::PluginDescription> rollbackDescription;
    if (hostedWasLoaded)
        if (auto refused = captureHostedForRecall (preset, audioInputWasActive, prior, rollbackDescription))
            return *refused;

    // The whole final candidate is judged as a project state before anything is stopped or torn
    // down: the preset's own rules admit channel indices the project state does not.
    if (const auto validation = makeRecallCandidate (prior, preset).validate(); validation.failed())
        return refusal (invalidCandidateMessage (validation), uuid);

    if (audioInputWasActive)
    {
        // The preset-recall release reason is used only when a hosted processor is loaded. After
        // the stop, the prior state is read again because stopping changes the project.
        const auto reason =
            hostedWasLoaded ? HostedStreamReleaseReason::presetRecall : HostedStreamReleaseReason::userStop;
        if (! requestAcquisitionEnabled (false, reason))
            return refusal (
                "Audio Input could not be stopped safely before opening the preset. Nothing changed.", uuid);
        prior = getProjectState();
    }

    const auto candidate = makeRecallCandidate (prior, preset);
    // Validated again against the state the stop left behind. A refusal here still passes through
    // finishRoutingPresetRecall so Audio Input is restarted.
    if (const auto validation = candidate.validate(); validation.failed())
        return finishRoutingPresetRecall (
            refusal (invalidCandidateMessage (validation), uuid), audioInputWasActive, true);

    // Only a full preset that names a plug-in takes the exact-restore path. Legacy presets and
    // full presets without a plug-in are applied directly below.
    if (fullPreset && candidate.hosted.identity.has_value())
        return restoreExactHostedPluginForRecall (
            preset, prior, candidate, rollbackDescription, hostedWasLoaded, audioInputWasActive);

    juce::String error;
    RoutingPresetOperationResult outcome { true, uuid, {}, true };
    // The success message ends with the stopped-input sentence, which finishRoutingPresetRecall
    // strips if it requests a restart.
    if (applyRoutingPresetCandidate (preset, prior, candidate, error))
        outcome.message = (fullPreset ? "Opened Zyk preset '" : "Opened legacy routing-only preset '") + preset.name +
            "'." + audioInputRemainsStopped;
    else
        outcome = refusal (error, uuid);
    return finishRoutingPresetRecall (outcome, audioInputWasActive, true);
}

RoutingPresetOperationResult FeasibilityPluginProcessor::restoreExactHostedPluginForRecall (const RoutingPreset& preset,
    const PluginProjectState& prior, const PluginProjectState& candidate,
    std::optional<juce::PluginDescription> rollbackDescription, bool hostedWasLoaded, bool audioInputWasActive)
{
    const auto description =
        pluginScanner != nullptr ? pluginScanner->findPublishedDescription (*candidate.hosted.identity) : std::nullopt;
    // When the preset's plug-in is not in the published inventory, the refusal reuses the detail
    // describeRoutingPreset gives, and Audio Input is restarted if it was running.
    if (! description.has_value())
        return finishRoutingPresetRecall (
            refusal (describeRoutingPreset (preset).detail, preset.profileUuid), audioInputWasActive, true);

    auto outcome = presetRecall->open (
        { preset, prior, candidate, std::move (rollbackDescription), hostedWasLoaded, audioInputWasActive },
        *description);
    // The outcome can report success before the open has finished; in that case only the service
    // tick is started here.
    if (outcome.succeeded && ! outcome.finished)
        startServiceTick(); // the service tick completes the open
    return outcome;
}

bool FeasibilityPluginProcessor::applyRoutingPresetCandidate (
    const RoutingPreset& preset, const PluginProjectState& prior, PluginProjectState candidate, juce::String& error)
{
    // Judged whole before the first step, so a refusal at the end cannot follow a torn-down
    // hosted plug-in.
    if (const auto validation = candidate.validate(); validation.failed())
    {
        error = invalidCandidateMessage (validation);
        return false;
    }
    // The device is selected first, so its failure needs no rollback: nothing else has been
    // applied yet.
    if (acquisitionController == nullptr || ! acquisitionController->selectDevice (candidate.selectedDeviceUid))
    {
        error = "The exact input device became unavailable while opening the preset. Nothing changed.";
        return false;
    }
    // Each later failure restores the prior routing, mappings, MIDI output and device, then
    // returns false with the given message.
    const auto undo = [&] (const char* message) {
        rollBackAppliedPresetSteps (prior);
        error = message;
        return false;
    };
    if (! isAcceptedRoutingUpdate (hostedPipeline->replaceRoutingConfiguration (candidate.routing)))
        return undo ("The routing engine rejected the complete Zyk preset. Nothing changed.");
    // Mappings are applied only when the candidate keeps a plug-in. MIDI is applied only when the
    // preset carries it, with the output enabled unless its kind is off.
    if (candidate.hosted.identity.has_value() &&
        ! hostedPipeline->setHostedOutputMappings (candidate.hosted.outputMappings))
        return undo ("The hosted output mapping could not be applied atomically. Nothing changed.");
    if (preset.pluginMidiConfiguration.has_value() &&
        ! hostedPipeline
              ->replaceMidiOutputConfiguration (midiOutputConfigurationFor (candidate.midiOutput),
                  candidate.midiOutput.kind != PluginMidiConfiguration::off)
              .succeeded())
        return undo ("The MIDI route could not be applied atomically. Nothing changed.");
    // With no plug-in in the candidate, the processor is cleared and the cleared configuration
    // becomes the candidate's hosted state.
    if (! candidate.hosted.identity.has_value())
        candidate.hosted = hostedPipeline->clearProcessor();
    // Read before the candidate is moved into the project state.
    const bool noDevice = candidate.selectedDeviceUid.isEmpty();
    if (! setProjectStateIntent (std::move (candidate)))
        return undo ("The project rejected the complete Zyk preset. Nothing changed.");
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        // Records whether the preset leaves no device selected, under the same lock as the project
        // state.
        noAcquisitionDeviceSelectedByUser = noDevice;
    }
    setCurrentRoutingPreset (preset.profileUuid);
    publishSettledLatencyIfChanged();
    startServiceTick();
    notifyHost (ProjectChange::userSetup);
    return true;
}

void FeasibilityPluginProcessor::rollBackAppliedPresetSteps (const PluginProjectState& prior)
{
    // Results are not checked; each step is reapplied from the prior state. Output mappings are
    // restored only when the prior state named a plug-in and a processor is still loaded.
    hostedPipeline->replaceRoutingConfiguration (prior.routing);
    if (prior.hosted.identity.has_value() && hostedPipeline->hasLoadedProcessor())
        hostedPipeline->setHostedOutputMappings (prior.hosted.outputMappings);
    hostedPipeline->replaceMidiOutputConfiguration (
        midiOutputConfigurationFor (prior.midiOutput), prior.midiOutput.kind != PluginMidiConfiguration::off);
    if (acquisitionController != nullptr)
        acquisitionController->selectDevice (prior.selectedDeviceUid);
}

RoutingPresetOperationResult FeasibilityPluginProcessor::finishRoutingPresetRecall (
    RoutingPresetOperationResult outcome, bool audioInputWasActive, bool restartAudioInput)
{
    // There is nothing to restart when Audio Input was not active before the recall, so the
    // outcome is returned unchanged.
    if (! audioInputWasActive)
        return outcome;
    const bool hostReady = hostPrepared.load() && ! isSuspended();
    // A restart counts only if the host is prepared and not suspended, a restart was asked for,
    // the request succeeds, and acquisition is not left waiting for permission.
    const bool restarted = hostReady && restartAudioInput && requestAcquisitionEnabledFromUser (true) &&
        getAcquisitionSnapshot().phase != Phase::requestingPermission;
    if (restarted)
    {
        outcome.audioInputRestart = outcome.succeeded ? AudioInputRestart::appliedRestartRequested
                                                      : AudioInputRestart::rolledBackRestartRequested;
        // Everything from the last stopped-input sentence onwards is cut before the restart note
        // is appended. Example: "Opened Zyk preset 'A'." followed by that sentence becomes "Opened
        // Zyk preset 'A'. Audio Input restart was requested."
        const auto at = outcome.message.lastIndexOf (audioInputRemainsStopped);
        if (at >= 0)
            outcome.message = outcome.message.substring (0, at);
        outcome.message << " Audio Input restart was requested.";
        return outcome;
    }
    // Otherwise acquisition is explicitly disabled, which also covers a request left waiting for
    // permission, and the message says the input stayed off.
    requestAcquisitionEnabledFromUser (false);
    outcome.audioInputRestart =
        outcome.succeeded ? AudioInputRestart::appliedNotRestarted : AudioInputRestart::failedNotRestarted;
    outcome.message << (outcome.succeeded ? " The preset remains applied, but Audio Input could not be restarted."
                                          : " Audio Input could not be restarted after rollback.");
    return outcome;
}

} // namespace audio_quorvelin

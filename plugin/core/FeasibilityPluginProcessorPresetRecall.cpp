#include "core/FeasibilityPluginProcessor.h"
#include "core/ValueCopy.h"

#include "core/HostedInputChannelDemand.h"
#include "core/MidiOutputSelection.h"
#include "core/PresetComparison.h"
#include "core/PresetLock.h"
#include "core/RoutingChangeNotificationRules.h"
#include "routing/ThreadRoles.h"

#include <algorithm>

namespace audio_quorvelin
{
namespace
{
using Phase = FeasibilityAcquisitionPhase;

const juce::String audioInputRemainsStopped = " Audio Input remains stopped.";

RoutingPresetOperationResult refusal (const juce::String& message, const juce::Uuid& uuid)
{
    return { false, uuid, message, true, 0 };
}

/** An apply step's refusal as the reason of a rollback, which ends by saying what came back. */
juce::String withoutNothingChanged (juce::String message) { return message.replace (" Nothing changed.", ""); }

juce::String invalidCandidateMessage (const juce::Result& validation)
{
    return "The complete Zyk preset is invalid for this project: " + validation.getErrorMessage() + " Nothing changed.";
}

/** The setup the preset describes, laid over the prior project state. */
PluginProjectState makeRecallCandidate (const PluginProjectState& prior, const RoutingPreset& preset)
{
    auto candidate = prior;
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
    if (preset.contentKind == RoutingPreset::legacyRoutingOnly)
        candidate.hosted.outputMappings = preset.hosted.outputMappings;
    else
        candidate.hosted = copyOf (preset.hosted);
    if (preset.pluginMidiConfiguration.has_value())
        candidate.midiOutput = *preset.pluginMidiConfiguration;
    candidate.activeRoutingPresetUuid = preset.profileUuid;
    candidate.acquisitionIntentEnabled = false;
    return candidate;
}

juce::Uuid slotFor (const PluginProjectState& state)
{
    return state.routing.processorSlots.size() == 1 ? state.routing.processorSlots.front() : state.instanceUuid;
}
} // namespace

RoutingPresetOperationResult FeasibilityPluginProcessor::recallRoutingPreset (const juce::Uuid& uuid)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    const PresetLockGuard lock (presetLock, presetLockOwner);
    ensureRoutingPresetRepository();
    const auto cached = std::find_if (presetCache.begin(), presetCache.end(),
        [&] (const RoutingPreset& preset) { return preset.profileUuid == uuid; });
    if (cached == presetCache.end())
        return refusal ("The requested Zyk preset does not exist.", uuid);
    const auto preset = *cached;
    if (hostedPipeline == nullptr || hostedPipeline->hasPendingProcessorLoad() || presetRecall.has_value())
        return refusal (
            "Wait for the hosted plug-in operation to finish before opening the preset. Nothing changed.", uuid);
    const auto phase = getAcquisitionSnapshot().phase;
    if (isTransitional (phase))
        return refusal (
            "Wait for the current Audio Input transition to finish before opening the preset. Nothing changed.", uuid);
    const bool audioInputWasActive = phase == Phase::active;
    if (const auto entry = describeRoutingPreset (preset); entry.availability != 0)
        return refusal (entry.detail, uuid);

    auto prior = getProjectState();
    const bool hostedWasLoaded = hostedPipeline->hasLoadedProcessor();
    const bool fullPreset = preset.contentKind == RoutingPreset::fullSetup;
    std::optional<juce::PluginDescription> rollbackDescription;
    if (hostedWasLoaded)
    {
        if (prior.hosted.identity.has_value())
        {
            if (pluginScanner != nullptr)
                rollbackDescription = pluginScanner->findPublishedDescription (*prior.hosted.identity);
            if (! rollbackDescription.has_value() && fullPreset)
                return refusal (
                    "The currently loaded hosted plug-in is absent from the published inventory, so an exact "
                    "rollback cannot be guaranteed. Rescan plug-ins before opening the preset. Nothing changed.",
                    uuid);
        }
        HostedPluginConfiguration captured;
        juce::String error;
        if (audioInputWasActive)
        {
            if (! hostedPipeline->captureHostedProcessorStateForActivePresetRecall (captured, error))
                return refusal (error + " Nothing changed; Audio Input remains active.", uuid);
        }
        else if (! hostedPipeline->captureHostedProcessorStateForPreset (captured, error))
            return refusal (error, uuid);
        captured.editorBounds.reset();
        prior.hosted = std::move (captured);
    }

    // The whole final candidate is judged as a project state before anything is stopped or torn
    // down: the preset's own rules admit channel indices the project state does not.
    if (const auto validation = makeRecallCandidate (prior, preset).validate(); validation.failed())
        return refusal (invalidCandidateMessage (validation), uuid);

    if (audioInputWasActive)
    {
        const auto reason =
            hostedWasLoaded ? HostedStreamReleaseReason::presetRecall : HostedStreamReleaseReason::userStop;
        if (! requestAcquisitionEnabled (false, reason))
            return refusal (
                "Audio Input could not be stopped safely before opening the preset. Nothing changed.", uuid);
        prior = getProjectState();
    }

    const auto candidate = makeRecallCandidate (prior, preset);
    if (const auto validation = candidate.validate(); validation.failed())
        return finishRoutingPresetRecall (
            refusal (invalidCandidateMessage (validation), uuid), audioInputWasActive, true);

    if (fullPreset && candidate.hosted.identity.has_value())
        return restoreExactHostedPluginForRecall (
            preset, prior, candidate, rollbackDescription, hostedWasLoaded, audioInputWasActive);

    juce::String error;
    RoutingPresetOperationResult outcome { true, uuid, {}, true, 0 };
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
    const auto uuid = preset.profileUuid;
    const auto description =
        pluginScanner != nullptr ? pluginScanner->findPublishedDescription (*candidate.hosted.identity) : std::nullopt;
    if (! description.has_value())
        return finishRoutingPresetRecall (
            refusal (describeRoutingPreset (preset).detail, uuid), audioInputWasActive, true);

    presetRecall = RoutingPresetRecallTransaction { 0, preset, prior, candidate, std::move (rollbackDescription), {},
        audioInputWasActive };
    const bool started = hostedPipeline->loadProcessor (*description, candidate.hosted, hostedWasLoaded,
        hostedInputChannelDemandFor (candidate), slotFor (candidate), true,
        HostedProcessorReplacementStatePolicy (hostedWasLoaded ? 1 : 0));
    if (started)
    {
        completeRoutingPresetRecallIfPossible();
        if (! presetCompletion.has_value())
        {
            startTimerHz (serviceTickHz);
            return { true, uuid, "Opening Zyk preset '" + preset.name + "' and restoring its hosted plug-in state...",
                false, 0 };
        }
    }
    else
    {
        beginRoutingPresetRollback ("The exact hosted plug-in load could not be started.", hostedWasLoaded);
        if (! presetCompletion.has_value())
            return { false, uuid, "The exact hosted plug-in load could not be started and rollback is still pending.",
                false, 0 };
    }
    auto completion = std::move (*presetCompletion);
    presetCompletion.reset();
    return completion;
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
    if (acquisitionController == nullptr || ! acquisitionController->selectDevice (candidate.selectedDeviceUid))
    {
        error = "The exact input device became unavailable while opening the preset. Nothing changed.";
        return false;
    }
    const auto undo = [&] (const char* message) {
        rollBackAppliedPresetSteps (prior);
        error = message;
        return false;
    };
    if (! isAcceptedRoutingUpdate (hostedPipeline->replaceRoutingConfiguration (candidate.routing)))
        return undo ("The routing engine rejected the complete Zyk preset. Nothing changed.");
    if (candidate.hosted.identity.has_value() &&
        ! hostedPipeline->setHostedOutputMappings (candidate.hosted.outputMappings))
        return undo ("The hosted output mapping could not be applied atomically. Nothing changed.");
    if (preset.pluginMidiConfiguration.has_value() &&
        ! hostedPipeline
              ->replaceMidiOutputConfiguration (midiOutputConfigurationFor (candidate.midiOutput),
                  candidate.midiOutput.kind != PluginMidiConfiguration::off)
              .succeeded())
        return undo ("The MIDI route could not be applied atomically. Nothing changed.");
    if (! candidate.hosted.identity.has_value())
        candidate.hosted = hostedPipeline->clearProcessor();
    const bool noDevice = candidate.selectedDeviceUid.isEmpty();
    if (! setProjectStateIntent (std::move (candidate)))
        return undo ("The project rejected the complete Zyk preset. Nothing changed.");
    {
        const std::lock_guard<std::mutex> lock (stateLock);
        noAcquisitionDeviceSelectedByUser = noDevice;
    }
    setCurrentRoutingPreset (preset.profileUuid);
    publishSettledLatencyIfChanged();
    startTimerHz (serviceTickHz);
    notifyHost();
    return true;
}

void FeasibilityPluginProcessor::rollBackAppliedPresetSteps (const PluginProjectState& prior)
{
    hostedPipeline->replaceRoutingConfiguration (prior.routing);
    if (prior.hosted.identity.has_value() && hostedPipeline->hasLoadedProcessor())
        hostedPipeline->setHostedOutputMappings (prior.hosted.outputMappings);
    hostedPipeline->replaceMidiOutputConfiguration (
        midiOutputConfigurationFor (prior.midiOutput), prior.midiOutput.kind != PluginMidiConfiguration::off);
    if (acquisitionController != nullptr)
        acquisitionController->selectDevice (prior.selectedDeviceUid);
}

void FeasibilityPluginProcessor::completeRoutingPresetRecallIfPossible()
{
    jassert (presetLockIsHeldByThisThread());
    if (! presetRecall.has_value() || hostedPipeline == nullptr || hostedPipeline->hasPendingProcessorLoad())
        return;
    const auto loaded = hostedPipeline->getHostedConfiguration();
    const bool isLoaded = hostedPipeline->hasLoadedProcessor();
    auto& recall = *presetRecall;
    const auto uuid = recall.preset.profileUuid;

    if (recall.phase == 0)
    {
        if (isLoaded && hostedSetupRestoredExactly (loaded, recall.preset.hosted))
        {
            auto candidate = recall.candidateState;
            candidate.hosted = copyOf (loaded);
            juce::String error;
            if (applyRoutingPresetCandidate (recall.preset, recall.priorState, candidate, error))
            {
                const RoutingPresetOperationResult outcome { true, uuid,
                    "Opened Zyk preset '" + recall.preset.name +
                        "', including the exact hosted plug-in and its saved state." + audioInputRemainsStopped,
                    true, 0 };
                const bool wasActive = recall.audioInputWasActive;
                presetRecall.reset();
                presetCompletion = finishRoutingPresetRecall (outcome, wasActive, true);
                return;
            }
            // The preset's plug-in has replaced the prior one by now, so the rollback's own
            // ending says how the setup came back, not the apply step's "Nothing changed."
            beginRoutingPresetRollback (withoutNothingChanged (error));
            return;
        }
        beginRoutingPresetRollback ("Zyk preset open failed while loading or restoring '" + recall.preset.name + "'. " +
            hostedPipeline->getSnapshot().statusText);
        return;
    }

    const bool exact = isLoaded && hostedSetupRestoredExactly (loaded, recall.priorState.hosted);
    const auto message = recall.failureReason +
        (exact ? " The exact pre-open hosted setup was restored."
               : " The prior project intent was retained, but its hosted runtime could not be restored "
                 "exactly.");
    const bool wasActive = recall.audioInputWasActive;
    presetRecall.reset();
    presetCompletion = finishRoutingPresetRecall (refusal (message, uuid), wasActive, exact);
}

void FeasibilityPluginProcessor::beginRoutingPresetRollback (juce::String reason, bool priorPluginStillLoaded)
{
    jassert (presetLockIsHeldByThisThread());
    if (! presetRecall.has_value())
        return;
    auto& recall = *presetRecall;
    recall.failureReason = std::move (reason);
    recall.phase = 1;
    const auto& prior = recall.priorState;
    const auto uuid = recall.preset.profileUuid;
    hostedPipeline->replaceRoutingConfiguration (prior.routing);
    hostedPipeline->replaceMidiOutputConfiguration (
        midiOutputConfigurationFor (prior.midiOutput), prior.midiOutput.kind != PluginMidiConfiguration::off);
    if (acquisitionController != nullptr)
        acquisitionController->selectDevice (prior.selectedDeviceUid);

    RoutingPresetOperationResult outcome;
    if (prior.hosted.identity.has_value())
    {
        // A load that never started tore nothing down: the prior plug-in is still the loaded
        // one, and loading it again would be refused for the same reason. The completion
        // judges it as it would judge a reloaded one.
        if (priorPluginStillLoaded && hostedPipeline->hasLoadedProcessor())
        {
            completeRoutingPresetRecallIfPossible();
            return;
        }
        if (recall.rollbackDescription.has_value() &&
            hostedPipeline->loadProcessor (*recall.rollbackDescription, prior.hosted,
                hostedPipeline->hasLoadedProcessor(), hostedInputChannelDemandFor (prior), slotFor (prior), true,
                HostedProcessorReplacementStatePolicy (1)))
        {
            if (! hostedPipeline->hasPendingProcessorLoad())
                completeRoutingPresetRecallIfPossible();
            return;
        }
        outcome = finishRoutingPresetRecall (refusal (recall.failureReason +
                                                     " The prior project intent was retained, but its hosted plug-in "
                                                     "could not be re-instantiated automatically.",
                                                 uuid),
            recall.audioInputWasActive, false);
    }
    else
    {
        hostedPipeline->clearProcessor();
        outcome =
            finishRoutingPresetRecall (refusal (recall.failureReason + " The exact pre-open setup was restored.", uuid),
                recall.audioInputWasActive, true);
    }
    presetRecall.reset();
    presetCompletion = outcome;
}

RoutingPresetOperationResult FeasibilityPluginProcessor::finishRoutingPresetRecall (
    RoutingPresetOperationResult outcome, bool audioInputWasActive, bool restartAudioInput)
{
    if (! audioInputWasActive)
        return outcome;
    const bool hostReady = hostPrepared.load() && ! isSuspended();
    const bool restarted = hostReady && restartAudioInput && requestAcquisitionEnabledFromUser (true) &&
        getAcquisitionSnapshot().phase != Phase::requestingPermission;
    if (restarted)
    {
        outcome.audioInputRestart = outcome.succeeded ? 1 : 3;
        const auto at = outcome.message.lastIndexOf (audioInputRemainsStopped);
        if (at >= 0)
            outcome.message = outcome.message.substring (0, at);
        outcome.message << " Audio Input restart was requested.";
        return outcome;
    }
    requestAcquisitionEnabledFromUser (false);
    outcome.audioInputRestart = outcome.succeeded ? 2 : 4;
    outcome.message << (outcome.succeeded ? " The preset remains applied, but Audio Input could not be restarted."
                                          : " Audio Input could not be restarted after rollback.");
    return outcome;
}

} // namespace audio_quorvelin

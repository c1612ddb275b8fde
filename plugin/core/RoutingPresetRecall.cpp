#include "core/RoutingPresetRecall.h"

#include "core/HostedInputChannelDemand.h"
#include "core/MidiOutputSelection.h"
#include "core/PresetComparison.h"
#include "core/ValueCopy.h"
#include "foundation/ThreadRoles.h"

namespace audio_quorvelin
{
namespace
{
/** An apply step's refusal as the reason of a rollback, which ends by saying what came back. */
juce::String withoutNothingChanged (juce::String message) { return message.replace (" Nothing changed.", ""); }

juce::Uuid slotFor (const PluginProjectState& state)
{
    return state.routing.processorSlots.size() == 1 ? state.routing.processorSlots.front() : state.instanceUuid;
}
} // namespace

const juce::String RoutingPresetRecall::audioInputRemainsStopped = " Audio Input remains stopped.";

RoutingPresetOperationResult RoutingPresetRecall::refusal (const juce::String& message, const juce::Uuid& uuid)
{
    return { false, uuid, message, true };
}

RoutingPresetRecall::RoutingPresetRecall (RoutingPresetRecallOwner& recallOwner,
    FeasibilityHostedAudioPipeline& hostedPipeline, std::shared_ptr<FeasibilityAcquisitionController> controller)
    : owner (recallOwner)
    , pipeline (hostedPipeline)
    , acquisition (std::move (controller))
{}

RoutingPresetOperationResult RoutingPresetRecall::open (Opening opening, const juce::PluginDescription& description)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    const auto uuid = opening.preset.profileUuid;
    const auto name = opening.preset.name;
    const bool hostedWasLoaded = opening.hostedWasLoaded;
    const auto policy = hostedWasLoaded ? HostedProcessorReplacementStatePolicy::discardOutgoingState
                                        : HostedProcessorReplacementStatePolicy::captureOutgoingState;
    transaction = Transaction { Phase::restoringPresetPlugin, std::move (opening), {} };
    const auto& candidate = transaction->opening.candidate;
    if (pipeline.loadProcessor (description, candidate.hosted, hostedWasLoaded, hostedInputChannelDemandFor (candidate),
            slotFor (candidate), true, policy))
    {
        advance();
        if (! completion.has_value())
            return { true, uuid, "Opening Zyk preset '" + name + "' and restoring its hosted plug-in state...", false };
    }
    else
    {
        beginRollback ("The exact hosted plug-in load could not be started.", hostedWasLoaded);
        if (! completion.has_value())
            return { false, uuid, "The exact hosted plug-in load could not be started and rollback is still pending.",
                false };
    }
    return *takeCompletion();
}

void RoutingPresetRecall::advance()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    if (! transaction.has_value() || pipeline.hasPendingProcessorLoad())
        return;
    const auto loaded = pipeline.getHostedConfiguration();
    const bool isLoaded = pipeline.hasLoadedProcessor();
    if (transaction->phase == Phase::restoringPresetPlugin)
        applyRestoredPreset (loaded, isLoaded);
    else
        endRollback (loaded, isLoaded);
}

void RoutingPresetRecall::applyRestoredPreset (const HostedPluginConfiguration& loaded, bool isLoaded)
{
    const auto& opening = transaction->opening;
    if (! isLoaded || ! hostedSetupRestoredExactly (loaded, opening.preset.hosted))
    {
        beginRollback ("Zyk preset open failed while loading or restoring '" + opening.preset.name + "'. " +
            pipeline.getSnapshot().statusText);
        return;
    }
    auto candidate = opening.candidate;
    candidate.hosted = copyOf (loaded);
    juce::String error;
    if (! owner.applyRoutingPresetCandidate (opening.preset, opening.prior, candidate, error))
    {
        // The preset's plug-in has replaced the prior one by now, so the rollback's own
        // ending says how the setup came back, not the apply step's "Nothing changed."
        beginRollback (withoutNothingChanged (error));
        return;
    }
    finish ({ true, opening.preset.profileUuid,
                "Opened Zyk preset '" + opening.preset.name +
                    "', including the exact hosted plug-in and its saved state." + audioInputRemainsStopped,
                true },
        true);
}

void RoutingPresetRecall::endRollback (const HostedPluginConfiguration& loaded, bool isLoaded)
{
    const bool exact = isLoaded && hostedSetupRestoredExactly (loaded, transaction->opening.prior.hosted);
    const auto message = transaction->failureReason +
        (exact ? " The exact pre-open hosted setup was restored."
               : " The prior project intent was retained, but its hosted runtime could not be restored "
                 "exactly.");
    finish (refusal (message, transaction->opening.preset.profileUuid), exact);
}

void RoutingPresetRecall::beginRollback (juce::String reason, bool priorPluginStillLoaded)
{
    if (! transaction.has_value())
        return;
    transaction->failureReason = std::move (reason);
    transaction->phase = Phase::rollingBack;
    const auto& prior = transaction->opening.prior;
    const auto uuid = transaction->opening.preset.profileUuid;
    restorePriorRouting (prior);

    if (! prior.hosted.identity.has_value())
    {
        pipeline.clearProcessor();
        finish (refusal (transaction->failureReason + " The exact pre-open setup was restored.", uuid), true);
        return;
    }
    // A load that never started tore nothing down: the prior plug-in is still the loaded one,
    // and loading it again would be refused for the same reason. The completion judges it as
    // it would judge a reloaded one.
    if (priorPluginStillLoaded && pipeline.hasLoadedProcessor())
    {
        advance();
        return;
    }
    const auto& rollbackDescription = transaction->opening.rollbackDescription;
    if (rollbackDescription.has_value() &&
        pipeline.loadProcessor (*rollbackDescription, prior.hosted, pipeline.hasLoadedProcessor(),
            hostedInputChannelDemandFor (prior), slotFor (prior), true,
            HostedProcessorReplacementStatePolicy::discardOutgoingState))
    {
        if (! pipeline.hasPendingProcessorLoad())
            advance();
        return;
    }
    finish (refusal (transaction->failureReason +
                    " The prior project intent was retained, but its hosted plug-in could not be re-instantiated "
                    "automatically.",
                uuid),
        false);
}

void RoutingPresetRecall::restorePriorRouting (const PluginProjectState& prior)
{
    pipeline.replaceRoutingConfiguration (prior.routing);
    pipeline.replaceMidiOutputConfiguration (
        midiOutputConfigurationFor (prior.midiOutput), prior.midiOutput.kind != PluginMidiConfiguration::off);
    if (acquisition != nullptr)
        acquisition->selectDevice (prior.selectedDeviceUid);
}

void RoutingPresetRecall::finish (RoutingPresetOperationResult outcome, bool restartAudioInput)
{
    const bool audioInputWasActive = transaction->opening.audioInputWasActive;
    transaction.reset();
    completion = owner.finishRoutingPresetRecall (std::move (outcome), audioInputWasActive, restartAudioInput);
}

std::optional<RoutingPresetOperationResult> RoutingPresetRecall::takeCompletion()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    auto taken = std::move (completion);
    completion.reset();
    return taken;
}

void RoutingPresetRecall::discard()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    transaction.reset();
    completion.reset();
}

} // namespace audio_quorvelin

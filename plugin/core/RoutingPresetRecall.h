#pragma once

#include "core/FeasibilityHostedAudioPipeline.h"
#include "core/RoutingPresetOperationResult.h"
#include "input/FeasibilityAcquisition.h"
#include "state/PluginProjectState.h"
#include "state/RoutingPreset.h"

#include <memory>
#include <optional>

namespace audio_quorvelin
{

/** What a preset open needs of the plug-in that owns it: the steps that change the project. */
class RoutingPresetRecallOwner
{
public:
    /** Applies the preset's routing, output mappings, MIDI and project intent over `prior`; on a
        refusal it undoes what it applied and `error` says why. */
    virtual bool applyRoutingPresetCandidate (const RoutingPreset& preset, const PluginProjectState& prior,
        PluginProjectState candidate, juce::String& error) = 0;
    /** Restarts Audio Input (when it ran before the open and `restartAudioInput`) or leaves it
        stopped, and says which in the outcome. */
    virtual RoutingPresetOperationResult finishRoutingPresetRecall (
        RoutingPresetOperationResult outcome, bool audioInputWasActive, bool restartAudioInput) = 0;

protected:
    ~RoutingPresetRecallOwner() = default;
};

/** A preset open that must load the preset's exact hosted plug-in: it waits on the owner's
    service timer for the load, then applies the preset; when the load or the apply fails it
    rolls back to the prior setup, reloading the prior plug-in where one was loaded, and waits
    for that load in turn. Its outcome arrives once, as a completion.

    Message thread; the owner calls every operation with its preset lock held. */
class RoutingPresetRecall
{
public:
    RoutingPresetRecall (RoutingPresetRecallOwner& owner, FeasibilityHostedAudioPipeline& pipeline,
        std::shared_ptr<FeasibilityAcquisitionController> acquisition);

    /** The tail of an outcome whose open left Audio Input stopped. */
    static const juce::String audioInputRemainsStopped;
    /** A refused operation on the preset `uuid`, with its sentence. */
    static RoutingPresetOperationResult refusal (const juce::String& message, const juce::Uuid& uuid);

    struct Opening
    {
        RoutingPreset preset;
        PluginProjectState prior; // the project before the open, its hosted state captured
        PluginProjectState candidate; // the setup the preset describes, laid over `prior`
        std::optional<juce::PluginDescription> rollbackDescription; // the prior plug-in, to reload
        bool hostedWasLoaded = false;
        bool audioInputWasActive = false;
    };

    /** Starts loading the preset's plug-in (`description`). Returns the outcome when the open
        ended at once, or one that is not finished while the load (or a rollback) goes on. */
    RoutingPresetOperationResult open (Opening opening, const juce::PluginDescription& description);

    bool isOpen() const { return transaction.has_value(); }
    /** Service tick: once the pipeline has no load pending, applies the preset or ends the
        rollback. */
    void advance();
    std::optional<RoutingPresetOperationResult> takeCompletion();
    /** A restored project replaces everything: the open and any untaken outcome are dropped. */
    void discard();

private:
    enum class Phase : std::int32_t
    {
        restoringPresetPlugin = 0,
        rollingBack = 1
    };

    struct Transaction
    {
        Phase phase = Phase::restoringPresetPlugin;
        Opening opening;
        juce::String failureReason;
    };

    void applyRestoredPreset (const HostedPluginConfiguration& loaded, bool isLoaded);
    void endRollback (const HostedPluginConfiguration& loaded, bool isLoaded);
    /** `priorPluginStillLoaded`: the preset's plug-in never replaced the prior one. */
    void beginRollback (juce::String reason, bool priorPluginStillLoaded = false);
    void restorePriorRouting (const PluginProjectState& prior);
    void finish (RoutingPresetOperationResult outcome, bool restartAudioInput);

    RoutingPresetRecallOwner& owner;
    FeasibilityHostedAudioPipeline& pipeline;
    std::shared_ptr<FeasibilityAcquisitionController> acquisition;
    std::optional<Transaction> transaction;
    std::optional<RoutingPresetOperationResult> completion;
};

} // namespace audio_quorvelin

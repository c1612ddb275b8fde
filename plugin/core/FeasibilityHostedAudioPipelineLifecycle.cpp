/*
 * The message-thread lifecycle of the hosted audio path: activating and deactivating saved hosted,
 * routing and MIDI configurations, loading or replacing a hosted processor, capturing its state,
 * restoring project intent inertly and clearing it. A load runs in two halves: loadProcessor
 * records the pending fields and starts the controller's load, then poll, on each service tick,
 * reads the controller status and either falls back to the retained intent or runs
 * completePendingLoad. hostedConfiguration holds the kept intent, and published holds the phase
 * and status text shown to the user. Most entry points first release the routed stream so the
 * configuration changes while no stream is prepared around it.
 */
#include "core/FeasibilityHostedAudioPipeline.h"
#include "core/ValueCopy.h"

#include "foundation/ThreadRoles.h"

namespace audio_quorvelin
{

namespace
{

// High-resolution millisecond clock, used for the two-second MIDI device poll deadline and for
// timing topology configuration.
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

// Status-text label built from the identity's name and format name, joined by a fixed separator.
juce::String nameAndFormat (const HostedPluginIdentity& identity)
{
    return identity.name + juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 ")) + identity.formatName;
}
} // namespace

// activated is cleared before any check, so a refused activation leaves the pipeline inactive with
// phase incompatible and MIDI silenced. The MIDI configuration is applied and initialised before
// validation, so the router holds it even when activation is refused.
bool FeasibilityHostedAudioPipeline::activate (
    const HostedPluginConfiguration& hosted, const RoutingConfiguration& routing, const MidiOutputConfiguration& midi)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    releaseRoutedStream (RoutedStreamLatencyDisposition::clear, HostedStreamReleaseReason::streamReprepare, false);
    activated = false;
    midiRouter.replaceConfiguration (midi);
    midiRouter.initialise();
    nextMidiDevicePollMs = nowMs() + 2000.0;

    // Shared refusal path: silences MIDI while keeping its endpoints, publishes the incompatible
    // phase with the reason, and returns false.
    const auto refuse = [this] (const juce::String& text) {
        midiRouter.panicAndRetainEndpoints();
        setFailure (FeasibilityHostedPhase::incompatible, text);
        return false;
    };
    if (const auto valid = hosted.validate(); valid.failed())
        return refuse ("The saved hosted state is invalid: " + valid.getErrorMessage());
    if (const auto valid = routing.validate(); valid.failed())
        return refuse ("The saved production routing is invalid: " + valid.getErrorMessage());

    auto configuration = hosted;
    // With exactly one routing slot and mappings still in the generated default shape, every
    // mapping is rebound to that slot. A processor that is already loaded must accept the rebound
    // mappings, or activation is refused.
    if (routing.processorSlots.size() == 1 && hasGeneratedDefaultShape (configuration.outputMappings))
    {
        for (auto& mapping : configuration.outputMappings)
            mapping.source.processorSlotUuid = routing.processorSlots.front();
        if (hostedController.hasLoadedProcessor() &&
            ! hostedController.setOutputMappings (configuration.outputMappings))
            return refuse ("The generated default hosted output mapping could not follow the exact processor slot. " +
                hostedController.getStatus().message);
    }

    const auto status = hostedController.getStatus();
    // True only when the controller already holds the exact saved identity; that processor is then
    // left loaded and untouched.
    const bool sameLoaded = configuration.identity.has_value() && hostedController.hasLoadedProcessor() &&
        status.identity.has_value() && *status.identity == *configuration.identity;
    if (configuration.identity.has_value())
    {
        // A different processor is loaded: it is unloaded and the controller receives the saved
        // configuration without loading it. When no identity is saved, whatever is loaded is
        // unloaded.
        if (! sameLoaded && hostedController.hasLoadedProcessor())
        {
            hostedController.unloadPlugin();
            hostedController.restoreConfiguration (configuration, false, {});
        }
    }
    else
        hostedController.unloadPlugin();

    // Computed before hostedConfiguration is overwritten, so it compares against the previously
    // kept identity; a failure for the same processor keeps its failed phase and earlier text.
    const bool sameFailed = published.phase == FeasibilityHostedPhase::failed &&
        hostedConfiguration.identity.has_value() && configuration.identity.has_value() &&
        *hostedConfiguration.identity == *configuration.identity;

    // The routing engine must report inactive after the replacement; any other status refuses
    // activation, which then leaves activated false.
    if (routingEngine.replaceConfiguration (routing).status != RoutingEngineUpdateStatus::inactive)
        return refuse ("The saved production routing could not be restored as one inactive transaction.");

    // The configuration is kept and activated is set only after every check passes; flow and route
    // stay inactive until a stream is prepared.
    hostedConfiguration = copyOf (configuration);
    activated = true;
    published.flowMode = FeasibilityAudioFlowMode::inactive;
    published.routeState = FeasibilityAudioRouteState::inactive;
    if (sameLoaded)
    {
        setPhase (FeasibilityHostedPhase::loaded);
        published.statusText = "Selected hosted processor is loaded; awaiting an active acquisition stream.";
    }
    else if (! configuration.identity.has_value())
    {
        setPhase (FeasibilityHostedPhase::inactive);
        published.statusText = "Input available; no hosted processing. Zyk audio output remains silent.";
    }
    else if (sameFailed)
        published.statusText = published.statusText.substring (0, 384) +
            " Acquisition and meters may continue; Zyk audio output remains silent. Retry or Replace remains explicit.";
    else
    {
        // An identity is saved but not loaded and did not just fail: missing, with loading left as
        // an explicit user action.
        setPhase (FeasibilityHostedPhase::missing);
        published.statusText = "The exact saved hosted processor is unavailable. Acquisition and meters may continue; "
                               "Zyk audio output remains silent. Retry or Replace remains explicit.";
    }
    return true;
}

// Releases the stream with latency cleared and no position kept, refreshes the kept configuration
// from a loaded controller, silences MIDI, and publishes loaded, missing (identity saved) or
// inactive. The caller receives the kept configuration.
HostedPluginConfiguration FeasibilityHostedAudioPipeline::deactivate (HostedStreamReleaseReason reason)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    dropouts.forgetOutputStart();
    releaseRoutedStream (RoutedStreamLatencyDisposition::clear, reason, false);
    activated = false;
    const bool loaded = hostedController.hasLoadedProcessor();
    // A loaded processor's live configuration replaces the kept one, so the returned value carries
    // the controller's current state.
    if (loaded)
        hostedConfiguration = copyOf (hostedController.getConfiguration());
    midiRouter.panicAndRetainEndpoints();

    const bool saved = hostedConfiguration.identity.has_value();
    setPhase (loaded ? FeasibilityHostedPhase::loaded
            : saved  ? FeasibilityHostedPhase::missing
                     : FeasibilityHostedPhase::inactive);
    published.flowMode = FeasibilityAudioFlowMode::inactive;
    // A saved intent with no stream is unresolved; with nothing saved the route is simply
    // inactive.
    published.routeState = saved ? FeasibilityAudioRouteState::unresolved : FeasibilityAudioRouteState::inactive;
    published.statusText = loaded ? "Selected hosted processor remains loaded; acquisition is disabled."
        : saved                   ? "Saved hosted processor intent is retained but not loaded."
                                  : "No hosted processor is loaded.";
    published.inputChannels = published.outputChannels = 0;
    published.hostedLatencySamples = published.totalLatencySamples = 0;
    published.streamToken = published.hostedRuntimeGeneration = 0;
    // The getter's total latency goes to zero together with the published fields.
    totalReportedLatencySamples.store (0);
    return hostedConfiguration;
}

// Refused when an activated pipeline already has a processor loaded, the demand is negative, a
// load is pending, or the slot is null. A true result means only that a load started; its outcome
// arrives through poll.
bool FeasibilityHostedAudioPipeline::loadProcessor (const juce::PluginDescription& description,
    HostedPluginConfiguration configuration, bool replacing, int inputChannelDemand, juce::Uuid slot,
    bool restoreStateForStoppedRecall, HostedProcessorReplacementStatePolicy policy)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    if ((activated && hostedController.hasLoadedProcessor()) || inputChannelDemand < 0 || pendingLoad || slot.isNull())
        return false;
    const auto identity = makeHostedPluginIdentity (description);
    if (! identity.isValid())
        return false;
    // A configuration without this identity is replaced by a default one carrying it, so saved
    // state meant for one plug-in is never handed to another.
    if (! configuration.identity.has_value() || *configuration.identity != identity)
    {
        configuration = HostedPluginConfiguration {};
        configuration.identity = identity;
    }
    if (configuration.validate().failed())
        return false;

    // While a stream is prepared, loading is refused if a processor is loaded. Otherwise the
    // stream is released keeping its latency, and its position too when activated, so it can be
    // prepared again around the new processor.
    if (routedStreamPrepared.load())
    {
        if (hostedController.hasLoadedProcessor())
            return false;
        releaseRoutedStream (
            RoutedStreamLatencyDisposition::keep, HostedStreamReleaseReason::processorChange, activated);
    }

    if (replacing)
    {
        // The outgoing state is captured into the kept configuration here, and the policy then
        // switches to discard so the controller does not capture it a second time.
        if (hostedController.hasLoadedProcessor() &&
            policy == HostedProcessorReplacementStatePolicy::captureOutgoingState)
        {
            if (! hostedController.captureProcessorStateForReplacement())
                return false;
            hostedConfiguration = copyOf (hostedController.getConfiguration());
            policy = HostedProcessorReplacementStatePolicy::discardOutgoingState;
        }
        // The outgoing configuration is the fallback if the replacement fails; a fresh load has no
        // fallback but the requested configuration.
        pendingPreviousConfiguration = copyOf (hostedConfiguration);
    }
    else
        pendingPreviousConfiguration.reset();

    pendingConfiguration = copyOf (configuration);
    pendingInputChannelDemand = inputChannelDemand;
    pendingSlotUuid = slot;
    restoreStateOnLoad = restoreStateForStoppedRecall;
    // pendingLoad blocks further loads and every capture until clearPendingLoad runs.
    pendingLoad = true;

    // On a fresh load the requested configuration becomes the kept intent at once; when replacing,
    // the kept intent stays the outgoing one until the load completes.
    if (! replacing)
        hostedController.restoreConfiguration (pendingConfiguration, false, {});
    // Loads at the host's current rate and block size; saved state is passed only for a stopped
    // recall.
    hostedController.loadPlugin (description, hostSampleRate, hostMaxBlockSize,
        restoreStateForStoppedRecall ? std::optional<HostedPluginConfiguration> (pendingConfiguration) : std::nullopt,
        policy);
    if (! replacing)
        hostedConfiguration = copyOf (pendingConfiguration);
    setPhase (FeasibilityHostedPhase::loading);
    published.statusText = (replacing ? "Replacing with " : "Loading ") + nameAndFormat (identity) + ".";
    // Polls immediately, so a load that has already finished or failed is settled before this call
    // returns.
    poll();
    return true;
}

// pendingConfiguration is left as it is; callers that need it gone reset it themselves.
void FeasibilityHostedAudioPipeline::clearPendingLoad()
{
    pendingLoad = false;
    restoreStateOnLoad = false;
    pendingInputChannelDemand = 0;
    pendingSlotUuid = juce::Uuid::null();
    pendingPreviousConfiguration.reset();
}

// Must run before clearPendingLoad, which discards pendingPreviousConfiguration: a failed
// replacement reverts to the outgoing configuration, and a failed fresh load keeps the requested
// one.
void FeasibilityHostedAudioPipeline::fallBack()
{
    hostedConfiguration =
        copyOf (pendingPreviousConfiguration.has_value() ? *pendingPreviousConfiguration : pendingConfiguration);
}

// Service tick, in this order: MIDI device poll every 2000 ms, settling any pending load, handling
// a realtime failure, MIDI servicing, then publishing latency, counters and peak while a stream is
// prepared.
void FeasibilityHostedAudioPipeline::poll()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    if (nowMs() >= nextMidiDevicePollMs)
    {
        nextMidiDevicePollMs = nowMs() + 2000.0;
        midiRouter.pollDevices();
    }

    const auto status = hostedController.getStatus();
    // A failed load retains its intent through fallBack and publishes a processorLoad failure; a
    // loaded status completes the load.
    if (pendingLoad && status.instanceStatus == HostedPluginInstanceStatus::failed)
    {
        const juce::String prefix = pendingPreviousConfiguration.has_value()
            ? "Replacement failed; the prior exact processor intent was retained. "
            : "Hosted processor load failed; the exact requested intent was retained. ";
        fallBack();
        clearPendingLoad();
        setFailed (FeasibilityHostedFailure::processorLoad,
            prefix + (status.message.isNotEmpty() ? status.message : juce::String ("Retry, Replace, or Clear.")));
    }
    else if (pendingLoad && status.instanceStatus == HostedPluginInstanceStatus::loaded)
        completePendingLoad();

    // On a realtime failure the stream is released with latency cleared before the failure is
    // published.
    if (hostedController.serviceRealtimeFailure())
    {
        releaseRoutedStream (RoutedStreamLatencyDisposition::clear, HostedStreamReleaseReason::hostedFailure, false);
        const auto message = hostedController.getStatus().message;
        setFailed (FeasibilityHostedFailure::realtimeProcessing,
            message.isNotEmpty() ? message : juce::String ("Hosted realtime processing failed."));
    }

    hostedController.serviceMidiObservations();
    midiRouter.serviceDispatchStatus();

    if (routedStreamPrepared.load())
    {
        const auto description = hostedController.getRuntimeDescription();
        // Hosted latency counts only in hosted flow mode with a runtime description. For example,
        // a bridge latency of 256 plus a plug-in latency of 64 gives 320 in hosted mode, but only
        // 256 in passthrough.
        const int hostedLatency = realtimeFlowMode.load() == FeasibilityAudioFlowMode::hosted && description != nullptr
            ? description->latencySamples
            : 0;
        published.hostedLatencySamples = hostedLatency;
        // Every latency the bridge's audio played at is reported, one a tick, in order.
        const int total = (bridge != nullptr ? bridge->takeLatencyToReport() : 0) + hostedLatency;
        published.totalLatencySamples = total;
        totalReportedLatencySamples.store (total);
        published.hostedBlockCount = hostedBlockCount.load();
        published.passthroughBlockCount = passthroughBlockCount.load();
        published.outputPeak = outputPeak.load();
    }
}

// Configures the topology for the demanded input channels, then resolves the output mappings
// against the enabled bus widths, the wrapper output count and the pending slot, and persists
// them. Any failure falls back with a topologyActivation failure; after that, a requested
// stopped-recall state restore may still fail. The pending load is cleared on every branch.
void FeasibilityHostedAudioPipeline::completePendingLoad()
{
    const auto started = nowMs();
    juce::String error;
    if (! hostedController.configureTopologyForRoutingIntent (pendingInputChannelDemand))
        error = "The hosted processor could not activate a complete topology for the retained routing intent.";
    else if (const auto busModel = hostedController.getBusModel(); busModel == nullptr)
        error = "The activated hosted bus inventory was unavailable.";
    else
    {
        std::vector<int> counts;
        // A disabled bus counts 0: with an enabled stereo bus and a disabled mono one, the counts
        // are {2, 0}, and the second bus offers no channels.
        for (const auto& bus : busModel->outputBuses)
            counts.push_back (bus.enabled ? bus.channelCount() : 0);
        auto mappings = hostedController.getConfiguration().outputMappings;
        HostedOutputIndices indices;
        juce::String mappingError;
        if (! resolveHostedOutputMappings (
                counts, currentWrapperOutputs(), pendingSlotUuid, mappings, indices, mappingError) ||
            ! hostedController.setOutputMappings (mappings))
            error = "The default hosted output mapping could not be persisted.";
    }
    // Measured and published even when a step failed.
    published.lastTopologyConfigurationMilliseconds = nowMs() - started;

    if (error.isNotEmpty())
    {
        fallBack();
        setFailed (FeasibilityHostedFailure::topologyActivation,
            "Hosted processor topology activation failed; the exact project intent was retained. " + error);
    }
    else if (restoreStateOnLoad && ! hostedController.restoreProcessorStateForStoppedRecall())
    {
        const auto message = hostedController.getStatus().message;
        fallBack();
        setFailed (FeasibilityHostedFailure::stateRestoration,
            "Hosted processor state restoration failed; the Zyk preset was not committed. " +
                (message.isNotEmpty() ? message : juce::String ("The hosted processor rejected its saved state.")));
    }
    else
    {
        // The kept intent becomes the controller's configuration, including the resolved mappings
        // and any restored state.
        hostedConfiguration = copyOf (hostedController.getConfiguration());
        setPhase (FeasibilityHostedPhase::loaded);
        published.statusText = "The exact selected hosted processor loaded with its complete routing topology and "
                               "saved state. Start Audio Input remains explicit.";
    }
    clearPendingLoad();
}

namespace
{
// The two user-facing texts of one capture kind: one for unmet preconditions, one for a failure
// the controller reports without a message.
struct CaptureVariant
{
    const char* notReady;
    const char* fallback;
};
} // namespace

// Shared body of the three captures; the capture member is called through the pointer. On success
// the controller's configuration is copied into record, which is the kept configuration, and then
// into destination, so both match. On failure both stay unchanged and error is set.
static bool captureInto (HostedPluginConfiguration& destination, juce::String& error, bool ready,
    const CaptureVariant& variant, HostedPluginController& controller, HostedPluginConfiguration& record,
    bool (HostedPluginController::*capture)())
{
    error.clear();
    if (! ready)
    {
        error = variant.notReady;
        return false;
    }
    if (! (controller.*capture)())
    {
        const auto message = controller.getStatus().message;
        error = message.isNotEmpty() ? message : juce::String (variant.fallback);
        return false;
    }
    record = copyOf (controller.getConfiguration());
    destination = copyOf (record);
    return true;
}

bool FeasibilityHostedAudioPipeline::captureHostedProcessorStateForPreset (
    HostedPluginConfiguration& configuration, juce::String& error)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    // Preset and project-save captures need a loaded processor and no pending load; active recall
    // additionally needs the pipeline activated with a prepared stream.
    return captureInto (configuration, error, ! pendingLoad && hostedController.hasLoadedProcessor(),
        { "Wait for the hosted plug-in to finish loading before saving a Zyk preset.",
            "The hosted plug-in state could not be captured." },
        hostedController, hostedConfiguration, &HostedPluginController::captureProcessorStateForPreset);
}

bool FeasibilityHostedAudioPipeline::captureHostedProcessorStateForProjectSave (
    HostedPluginConfiguration& configuration, juce::String& error)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    return captureInto (configuration, error, ! pendingLoad && hostedController.hasLoadedProcessor(),
        { "The hosted plug-in was not ready for project-state capture.",
            "The hosted plug-in state could not be captured for the project." },
        hostedController, hostedConfiguration, &HostedPluginController::captureProcessorStateForProjectSave);
}

bool FeasibilityHostedAudioPipeline::captureHostedProcessorStateForActivePresetRecall (
    HostedPluginConfiguration& configuration, juce::String& error)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    return captureInto (configuration, error,
        ! pendingLoad && activated && routedStreamPrepared.load() && hostedController.hasLoadedProcessor(),
        { "The active hosted plug-in was not ready for transactional state capture.",
            "The active hosted plug-in state could not be captured safely." },
        hostedController, hostedConfiguration, &HostedPluginController::captureProcessorStateForActivePresetRecall);
}

// Ignored without a valid identity. Any pending load is cancelled. The controller receives the
// configuration only when nothing is loaded or the loaded processor has the same identity, so a
// different loaded processor keeps its own.
void FeasibilityHostedAudioPipeline::markProcessorUnavailable (HostedPluginConfiguration configuration)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    if (! configuration.identity.has_value() || configuration.validate().failed())
        return;
    releaseRoutedStream (RoutedStreamLatencyDisposition::clear, HostedStreamReleaseReason::processorChange, false);
    hostedConfiguration = copyOf (configuration);
    clearPendingLoad();
    const auto status = hostedController.getStatus();
    if (! hostedController.hasLoadedProcessor() ||
        (status.identity.has_value() && *status.identity == *configuration.identity))
        hostedController.restoreConfiguration (hostedConfiguration, false, {});
    hostedController.markSavedPluginUnavailable (*configuration.identity);
    setFailure (FeasibilityHostedPhase::missing,
        "The exact saved hosted processor is absent from the published inventory. Retry after Scan, Replace, or Clear.");
}

// Publishes the failure only: the kept configuration, the controller and the stream are left
// unchanged.
void FeasibilityHostedAudioPipeline::reportUnavailableReplacement (const HostedPluginIdentity& identity)
{
    setPhase (FeasibilityHostedPhase::failed, FeasibilityHostedFailure::replacementUnavailable);
    published.statusText = "Replacement failed because " + nameAndFormat (identity) +
        " is no longer present in the published inventory. The prior exact processor and project intent were retained.";
}

// Deactivates, cancels any load, unloads the processor, and hands the configuration to the
// controller without loading it; the published snapshot, block count, latency and realtime token
// are all reset.
void FeasibilityHostedAudioPipeline::restoreProjectConfigurationInertly (HostedPluginConfiguration configuration)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    releaseRoutedStream (RoutedStreamLatencyDisposition::clear, HostedStreamReleaseReason::projectRestore, false);
    activated = false;
    clearPendingLoad();
    pendingConfiguration = {};
    hostedController.unloadPlugin();
    hostedConfiguration = std::move (configuration);
    hostedController.restoreConfiguration (hostedConfiguration, false, {});
    hostedBlockCount.store (0);
    // Reset after the controller is updated, so no earlier phase, text or counter survives;
    // setPhase then publishes the new phase.
    published = {};
    const bool saved = hostedConfiguration.identity.has_value();
    setPhase (saved ? FeasibilityHostedPhase::missing : FeasibilityHostedPhase::inactive);
    published.routeState = saved ? FeasibilityAudioRouteState::unresolved : FeasibilityAudioRouteState::absent;
    published.statusText = saved ? "Saved hosted processor intent was restored inertly. Scan republishes choices only; "
                                   "Retry or Load remains explicit."
                                 : "Project state restored with no hosted processor selected. Scan, select, and Load "
                                   "remain explicit.";
    totalReportedLatencySamples.store (0);
    realtimeStreamToken.store (0);
}

// While activated, the stream is released keeping latency and position, and acquisition continues
// with the route inactive. When not activated, MIDI is silenced and the reported latency is
// zeroed. Returns the now-empty configuration.
HostedPluginConfiguration FeasibilityHostedAudioPipeline::clearProcessor()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    const bool wasActive = activated;
    releaseRoutedStream (wasActive ? RoutedStreamLatencyDisposition::keep : RoutedStreamLatencyDisposition::clear,
        HostedStreamReleaseReason::processorChange, wasActive);
    clearPendingLoad();
    pendingConfiguration = {};
    hostedController.unloadPlugin();
    hostedConfiguration = {};
    published = {};
    published.routeState = wasActive ? FeasibilityAudioRouteState::inactive : FeasibilityAudioRouteState::absent;
    if (wasActive)
        published.statusText = "No Plug-in. Input acquisition and meters remain active; Zyk audio output is silent.";
    else
    {
        midiRouter.panicAndRetainEndpoints();
        published.statusText = "Hosted processor was cleared by the owner. Scan, select, and Load remain explicit.";
        totalReportedLatencySamples.store (0);
    }
    return hostedConfiguration;
}

MidiOutputConfigurationResult FeasibilityHostedAudioPipeline::replaceMidiOutputConfiguration (
    const MidiOutputConfiguration& configuration, bool applyNow)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    auto result = midiRouter.replaceConfiguration (configuration);
    // A successful replacement applied now initialises and polls the devices at once and restarts
    // the two-second deadline.
    if (applyNow && result.succeeded())
    {
        midiRouter.initialise();
        midiRouter.pollDevices();
        nextMidiDevicePollMs = nowMs() + 2000.0;
    }
    return result;
}

void FeasibilityHostedAudioPipeline::restoreMidiOutputConfigurationInertly (
    const MidiOutputConfiguration& configuration)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    midiRouter.replaceConfiguration (configuration);
    // Not initialised here; a deadline of 0 makes the next poll check devices immediately.
    nextMidiDevicePollMs = 0.0;
}

void FeasibilityHostedAudioPipeline::refreshMidiOutputDevices()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    midiRouter.initialise();
    midiRouter.refreshDevices();
    // Restarts the deadline so the scheduled poll does not repeat this refresh.
    nextMidiDevicePollMs = nowMs() + 2000.0;
}

} // namespace audio_quorvelin

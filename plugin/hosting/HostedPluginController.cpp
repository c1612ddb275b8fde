/*
 * Runs the message-thread side of one hosted plug-in. It creates the plug-in asynchronously
 * through the instance factory, checks the created instance against the requested identity, and
 * adopts it and inspects its buses. Before a new load, an unload or shutdown, it tears the old
 * processor down in a fixed order: bump the generation, detach the realtime state, release
 * resources, destroy, then drop the published runtime. A load generation counter and a shared
 * liveness flag let late creation and editor-close callbacks be ignored after a newer load or
 * after shutdown. Each path writes its outcome into status, and getStatus copies that status
 * together with the realtime counters.
 */
#include "hosting/HostedPluginController.h"

#include "hosting/HostedPluginRealtimeState.h"

#include <cmath>

namespace audio_quorvelin
{
namespace
{
// Fixed texts stored in status.message beside the matching error code; only a failed asynchronous
// creation can use the factory's own error text instead.
const char* const configurationMismatchMessage =
    "The complete hosted configuration did not match the exact requested plug-in identity.";
const char* const invalidIdentityMessage = "The requested hosted plug-in identity is incomplete or unsupported.";
const char* const factoryThrewMessage = "The runtime plug-in factory threw while starting asynchronous creation.";
const char* const noInstanceMessage = "The hosted plug-in instance could not be created.";
const char* const identityMismatchMessage = "The created processor did not match the exact requested plug-in identity.";
const char* const inspectionThrewMessage =
    "The created processor threw while its identity or bus model was being inspected.";
const char* const noInputBusMessage = "The hosted processor exposes no routed audio input bus.";
const char* const savedPluginMissingMessage =
    "The exact saved hosted plug-in is not present in the published inventory.";
const char* const releaseThrewMessage = "The hosted processor threw while releasing stream resources.";
const char* const noEditorMessage = "The loaded hosted plug-in has no custom editor.";
const char* const foreignEditorMessage =
    "The hosted processor already has an active editor outside Zyk Quorvelin ownership.";
const char* const editorNotCreatedMessage = "The hosted plug-in did not create its editor.";
const char* const windowNotCreatedMessage = "The hosted editor window could not be created.";
const char* const editorThrewMessage = "The hosted plug-in threw while creating its editor.";

// Lets a successful editor opening clear only an error left by an earlier failed opening, so a
// load, state or release error stays visible.
bool isEditorError (HostedPluginErrorCode code)
{
    return code == HostedPluginErrorCode::editorUnsupported || code == HostedPluginErrorCode::editorCreationFailed;
}
} // namespace

// The liveness flag starts true and reaches callbacks only through weak pointers; shutdown sets it
// false so any later callback does nothing.
HostedPluginController::HostedPluginController (std::shared_ptr<HostedPluginInstanceFactory> instanceFactoryToUse,
    std::shared_ptr<HostedPluginEditorFactory> editorFactoryToUse)
    : instanceFactory (std::move (instanceFactoryToUse))
    , editorFactory (std::move (editorFactoryToUse))
    , liveness (std::make_shared<std::atomic<bool>> (true))
    , counters (std::make_unique<RealtimeCounters>())
{
    // Capacity is taken once at construction so later drains of the observation ring do not grow
    // the buffer; with observationRingSize 2048 this is 2047 entries.
    drainedObservations.reserve (observationRingSize - 1);
}

// shutdown returns at once if it already ran, so an earlier explicit shutdown makes this do
// nothing.
HostedPluginController::~HostedPluginController() { shutdown(); }

// Common steps ---------------------------------------------------------------------------

void HostedPluginController::setInstanceStatus (HostedPluginInstanceStatus instanceStatus)
{
    // Stamps the instance status with the current load generation, so a reader can tell which load
    // attempt it belongs to.
    status.instanceStatus = instanceStatus;
    status.generation = loadGeneration;
}

void HostedPluginController::setError (HostedPluginErrorCode code, const juce::String& message)
{
    status.errorCode = code;
    status.message = message;
}

void HostedPluginController::clearError() { setError (HostedPluginErrorCode::none, {}); }

void HostedPluginController::closeEditorWindow()
{
    if (editorWindow == nullptr)
        return;
    // Bounds are saved only while a plug-in is selected, because the configuration keeps them for
    // that identity.
    if (configuration.identity.has_value())
    {
        // A window always has a size; an empty rectangle would make the configuration unsavable.
        const auto bounds = editorWindow->getSavedBounds();
        if (bounds.isValid())
            configuration.editorBounds = bounds;
    }
    editorWindow.reset();
    // Marked closed even if the editor had already gone by itself, which matches what getStatus
    // reports for a dead window.
    status.editorStatus = HostedPluginEditorStatus::closed;
}

void HostedPluginController::updateConfigurationForSelection (const HostedPluginIdentity& identity)
{
    // Selecting the same identity again keeps its saved configuration and re-arms the restore if
    // processor state is saved. Any other identity starts from an empty configuration. For
    // example, with plug-in A selected and 3 KB of its state saved, selecting A again sets
    // restorePending to true, while selecting B discards A's state and editor bounds.
    if (configuration.identity.has_value() && *configuration.identity == identity)
    {
        restorePending = ! configuration.processorState.isEmpty();
        return;
    }
    configuration = HostedPluginConfiguration {};
    configuration.identity = identity;
    restorePending = false;
    status.stateStatus = HostedPluginStateStatus::clean;
}

bool HostedPluginController::releaseProcessorResources()
{
    // The audio thread must have left the processor before it is released.
    if (ownedState != nullptr || isRealtimeStatePublished())
        detachRealtimeState (false);

    // captureOnRelease is consumed here, so one request covers exactly one release; a capture
    // already taken during shutdown is not repeated.
    const bool capture = std::exchange (captureOnRelease, false);
    bool result = true;
    if (capture && ! capturedDuringShutdown)
        result = captureProcessorState (true);

    // Only a processor that is prepared or still preparing gets releaseResources. Both flags are
    // cleared on every exit, so a second call does not release again.
    if (processor != nullptr && (processorPrepared || processorPreparing))
    {
        try
        {
            processor->releaseResources();
        }
        catch (...)
        {
            // On a throw the processor is treated as unprepared anyway, and the release error
            // replaces any capture result; unloadPlugin keeps this error visible afterwards.
            processorPrepared = processorPreparing = false;
            status.processingStatus = HostedPluginProcessingStatus::inactive;
            setError (HostedPluginErrorCode::processorReleaseFailed, releaseThrewMessage);
            return false;
        }
    }
    processorPrepared = processorPreparing = false;
    // Gives the capture result when the release succeeded, and true when no capture was requested.
    return result;
}

void HostedPluginController::destroyProcessor()
{
    // The editor window holds an editor of this processor, so it is closed before the processor
    // goes. Detaching again below does nothing if releaseProcessorResources already did it.
    closeEditorWindow();
    if (ownedState != nullptr || isRealtimeStatePublished())
        detachRealtimeState (false);
    // Clearing stateEstablished makes the next processor start with no established state.
    processorPrepared = processorPreparing = stateEstablished = false;
    if (processor != nullptr)
    {
        // The listener is removed before the instance is destroyed, so its destruction cannot
        // report into this controller.
        processor->removeListener (this);
        processor.reset();
    }
}

void HostedPluginController::invalidateCurrentProcessor()
{
    // A creation still outstanding becomes stale; the audio thread lets go of the processor.
    ++loadGeneration;
    // Only the pending creation, the editor and the audio thread's hold are dropped here; the
    // processor itself stays for callers to release and destroy.
    creationInFlight = false;
    closeEditorWindow();
    detachRealtimeState (true);
}

// The getters hand out copies of these shared pointers; resetting drops only the controller's
// reference, and copies held elsewhere stay valid.
void HostedPluginController::resetPublishedRuntime()
{
    busModel.reset();
    busNegotiation.reset();
    runtimeDescription.reset();
}

// Loading ------------------------------------------------------------------------------

bool HostedPluginController::adoptLoadedProcessorForConfiguration (
    const HostedPluginIdentity& identity, const std::optional<HostedPluginConfiguration>& candidate)
{
    // Reloading the plug-in that is already loaded reuses it only when it is fully idle: no
    // creation outstanding, neither prepared nor preparing, no realtime state published, and
    // status naming the same identity. The candidate must also validate and name that identity;
    // otherwise loadPlugin takes the full path.
    const bool samePluginIdle = identity.isValid() && candidate.has_value() && processor != nullptr &&
        ! creationInFlight && ! processorPrepared && ! processorPreparing && ! isRealtimeStatePublished() &&
        status.identity.has_value() && *status.identity == identity;
    if (! samePluginIdle || candidate->validate().failed() || ! candidate->identity.has_value() ||
        *candidate->identity != identity)
        return false;

    configuration = *candidate;
    restorePending = ! configuration.processorState.isEmpty();
    // stateEstablished stays false while saved state still waits to be restored into the running
    // processor.
    stateEstablished = ! restorePending;
    status.stateStatus = restorePending ? HostedPluginStateStatus::saved : HostedPluginStateStatus::clean;
    setInstanceStatus (HostedPluginInstanceStatus::loaded);
    status.processingStatus = HostedPluginProcessingStatus::inactive;
    clearError();
    return true;
}

void HostedPluginController::loadPlugin (const juce::PluginDescription& description, double sampleRate, int blockSize,
    std::optional<HostedPluginConfiguration> candidate, HostedProcessorReplacementStatePolicy policy)
{
    // Held for the whole call; this thread counts as inside an operation, so change reports the
    // plug-in makes meanwhile are not counted.
    const MessageThreadAccess access (*this);
    if (shutDown)
        return;

    const auto identity = makeHostedPluginIdentity (description);
    if (adoptLoadedProcessorForConfiguration (identity, candidate))
        return;

    // The generation is bumped before anything else, so a creation still outstanding turns stale
    // even if this load fails later.
    invalidateCurrentProcessor();

    if (processor != nullptr)
    {
        setInstanceStatus (HostedPluginInstanceStatus::unloading);
        // Any policy value other than captureOutgoingState discards the outgoing processor's
        // state.
        captureOnRelease = policy == HostedProcessorReplacementStatePolicy::captureOutgoingState;
        releaseProcessorResources();
        destroyProcessor();
    }
    resetPublishedRuntime();

    // status.identity is set on failure too, so the status names the plug-in that failed to load.
    const auto failLoad = [this, &identity] (HostedPluginErrorCode code, const char* message) {
        status.identity = identity;
        setInstanceStatus (HostedPluginInstanceStatus::failed);
        status.processingStatus = HostedPluginProcessingStatus::inactive;
        setError (code, message);
    };

    if (candidate.has_value())
    {
        // A supplied configuration must validate and name exactly the requested plug-in; otherwise
        // nothing is created and the failure is reported as a state decode failure.
        if (candidate->validate().failed() || ! candidate->identity.has_value() || *candidate->identity != identity)
            return failLoad (HostedPluginErrorCode::processorStateDecodeFailed, configurationMismatchMessage);
        configuration = std::move (*candidate);
        restorePending = ! configuration.processorState.isEmpty();
        status.stateStatus = restorePending ? HostedPluginStateStatus::saved : HostedPluginStateStatus::clean;
    }

    if (! identity.isValid())
        return failLoad (HostedPluginErrorCode::asynchronousCreationFailed, invalidIdentityMessage);

    // With a candidate just adopted the identities match, so this only recomputes restorePending;
    // without one it keeps or discards the current configuration.
    updateConfigurationForSelection (identity);

    // Fallbacks for unusable stream values: for example, a rate of NaN or 0 becomes 48000 Hz, and
    // a block size of 0 becomes 512.
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0)
        sampleRate = 48000.0;
    if (blockSize < 1)
        blockSize = 512;

    // Status reads instantiating before the factory is called, so the callback finds it set
    // whenever it arrives.
    creationInFlight = true;
    status.identity = identity;
    setInstanceStatus (HostedPluginInstanceStatus::instantiating);
    status.processingStatus = HostedPluginProcessingStatus::inactive;
    clearError();

    // The callback may outlive the controller: it reaches it only through the liveness flag,
    // and keeps the factory alive until the creation completes.
    std::weak_ptr<std::atomic<bool>> weakLiveness = liveness;
    // The callback carries this load's generation; handleCreation drops the instance if a later
    // load, unload or shutdown bumped the generation meanwhile.
    auto callback = [this, weakLiveness, generation = loadGeneration, identity, factory = instanceFactory] (
                        std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error) {
        juce::ignoreUnused (factory);
        const auto alive = weakLiveness.lock();
        if (alive != nullptr && alive->load())
            handleCreation (generation, identity, std::move (instance), error);
    };

    try
    {
        instanceFactory->createPluginInstanceAsync (description, sampleRate, blockSize, std::move (callback));
    }
    catch (...)
    {
        // When the factory throws, the instance status becomes failed but status.identity still
        // names the requested plug-in.
        creationInFlight = false;
        status.instanceStatus = HostedPluginInstanceStatus::failed;
        setError (HostedPluginErrorCode::asynchronousCreationFailed, factoryThrewMessage);
    }
}

void HostedPluginController::handleCreation (std::uint64_t creationGeneration, const HostedPluginIdentity& identity,
    std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error)
{
    const MessageThreadAccess access (*this);
    if (shutDown || creationGeneration != loadGeneration)
        return; // stale: the instance goes with this scope

    creationInFlight = false;
    const auto fail = [this] (HostedPluginErrorCode code, const juce::String& message) {
        setInstanceStatus (HostedPluginInstanceStatus::failed);
        status.processingStatus = HostedPluginProcessingStatus::inactive;
        setError (code, message);
    };

    // A null instance reports the factory's error text when it gave one, and a fixed message
    // otherwise.
    if (instance == nullptr)
        return fail (HostedPluginErrorCode::asynchronousCreationFailed, error.isNotEmpty() ? error : noInstanceMessage);

    bool hasEditor = false;
    try
    {
        // The identity is checked again on the instance itself, so an instance whose own
        // description gives a different identity is rejected.
        if (makeHostedPluginIdentity (instance->getPluginDescription()) != identity)
            return fail (HostedPluginErrorCode::asynchronousCreationFailed, identityMismatchMessage);

        // Any processor still held is destroyed before the new instance takes its place.
        if (processor != nullptr)
            destroyProcessor();
        processor = std::move (instance);
        busModel = inspectBuses (*processor, identity);
        hasEditor = processor->hasEditor();
        // The listener is added last, so change reports start only once the instance is adopted
        // and inspected.
        processor->addListener (this);
    }
    catch (...)
    {
        // A throw during inspection discards the new instance, which may already sit in processor.
        destroyProcessor();
        busModel.reset();
        return fail (HostedPluginErrorCode::inProcessRuntimeFailureNotIsolatable, inspectionThrewMessage);
    }

    status.identity = identity;
    setInstanceStatus (HostedPluginInstanceStatus::loaded);
    status.processingStatus = HostedPluginProcessingStatus::inactive;
    clearError();
    // closed means an editor can be opened; unsupported means the plug-in has none.
    status.editorStatus = hasEditor ? HostedPluginEditorStatus::closed : HostedPluginEditorStatus::unsupported;
    status.stateStatus = restorePending ? HostedPluginStateStatus::saved : HostedPluginStateStatus::clean;

    // A plug-in without an input bus stays loaded but is never prepared for the routed stream;
    // this error is set after clearError so that it remains.
    if (busModel->inputBuses.empty())
    {
        status.processingStatus = HostedPluginProcessingStatus::layoutUnsupported;
        setError (HostedPluginErrorCode::unsupportedInputBusCount, noInputBusMessage);
        return;
    }

    // The routing engine prepared for a stream before the plug-in existed.
    if (streamFacts.has_value())
    {
        // Passed as local copies, so the arguments do not alias the stored members during
        // preparation.
        const auto facts = *streamFacts;
        const auto busChannels = requestedBusChannels;
        prepareForRoutedStream (facts, busChannels);
    }
}

void HostedPluginController::markSavedPluginUnavailable (const HostedPluginIdentity& identity)
{
    const MessageThreadAccess access (*this);
    if (shutDown)
        return;

    invalidateCurrentProcessor();
    // Unlike unloadPlugin, the identity stays selected, so its saved configuration survives and
    // the outgoing processor's state is always captured into it.
    captureOnRelease = true;
    releaseProcessorResources();
    destroyProcessor();
    resetPublishedRuntime();
    updateConfigurationForSelection (identity);

    status.identity = identity;
    setInstanceStatus (HostedPluginInstanceStatus::savedPluginUnavailable);
    status.processingStatus = HostedPluginProcessingStatus::inactive;
    setError (HostedPluginErrorCode::savedPluginMissing, savedPluginMissingMessage);
}

void HostedPluginController::unloadPlugin()
{
    const MessageThreadAccess access (*this);
    if (shutDown)
        return;

    invalidateCurrentProcessor();
    // unloading is shown only when there is a processor to tear down.
    if (processor != nullptr)
        setInstanceStatus (HostedPluginInstanceStatus::unloading);

    captureOnRelease = true;
    // Read before the release, so a release failure from an earlier call is not cleared below.
    const auto previousError = status.errorCode;
    const bool released = releaseProcessorResources();
    destroyProcessor();
    resetPublishedRuntime();

    status.identity.reset();
    setInstanceStatus (HostedPluginInstanceStatus::none);
    status.processingStatus = HostedPluginProcessingStatus::inactive;
    // A release failure, earlier or new, stays visible.
    if (released && previousError != HostedPluginErrorCode::processorReleaseFailed)
        clearError();
}

void HostedPluginController::restoreConfiguration (
    HostedPluginConfiguration candidate, bool forceFailure, const juce::String& failureMessage)
{
    const MessageThreadAccess access (*this);
    if (shutDown)
        return;

    const auto validation = candidate.validate();
    // forceFailure reports a decode failure the caller found itself; a non-empty caller message
    // wins over the validator's message.
    if (forceFailure || validation.failed())
    {
        // A failed restore empties the configuration rather than keeping a stale one. The
        // processor is not touched here.
        configuration = HostedPluginConfiguration {};
        restorePending = false;
        status.stateStatus = HostedPluginStateStatus::restoreFailed;
        setError (HostedPluginErrorCode::processorStateDecodeFailed,
            failureMessage.isNotEmpty() ? failureMessage : validation.getErrorMessage());
        return;
    }
    configuration = std::move (candidate);
    // Without an identity there is nothing to restore into, so restorePending is false and the
    // state status is none.
    restorePending = configuration.identity.has_value() && ! configuration.processorState.isEmpty();
    status.stateStatus =
        configuration.identity.has_value() ? HostedPluginStateStatus::saved : HostedPluginStateStatus::none;
}

void HostedPluginController::shutdown()
{
    const MessageThreadAccess access (*this);
    if (shutDown)
        return;

    if (! shuttingDown)
    {
        shuttingDown = true;
        // Closing the editor before anything is released saves its bounds into the configuration.
        closeEditorWindow();
        captureOnRelease = true;
    }

    shutDown = true;
    ++loadGeneration;
    creationInFlight = false;
    // Late creation or editor-close callbacks now find the flag false and do nothing, even while
    // this object still exists.
    liveness->store (false);

    detachRealtimeState (true);
    // Set again because the block above may have been skipped; the release then captures state
    // unless it was already captured during shutdown.
    captureOnRelease = true;
    releaseProcessorResources();
    destroyProcessor();
    resetPublishedRuntime();
    streamFacts.reset();

    status.identity.reset();
    setInstanceStatus (HostedPluginInstanceStatus::none);
    status.processingStatus = HostedPluginProcessingStatus::inactive;
}

// Editor window --------------------------------------------------------------------------

void HostedPluginController::openEditor (juce::Component& owner)
{
    const MessageThreadAccess access (*this);
    if (shutDown || processor == nullptr)
        return;

    // A window whose editor is still live is only raised; one whose editor is gone is closed first
    // so that a new editor can be made.
    if (editorWindow != nullptr)
    {
        if (editorWindow->hasLiveEditor())
        {
            editorWindow->bringToFront();
            return;
        }
        closeEditorWindow();
    }

    const auto failEditor = [this] (HostedPluginEditorStatus editorStatus, HostedPluginErrorCode code,
                                const char* message) {
        status.editorStatus = editorStatus;
        setError (code, message);
    };

    juce::AudioProcessorEditor* unownedEditor = nullptr;
    try
    {
        if (! processor->hasEditor())
            return failEditor (
                HostedPluginEditorStatus::unsupported, HostedPluginErrorCode::editorUnsupported, noEditorMessage);
        // An editor already active belongs to someone else, and the controller does not take it
        // over.
        if (processor->getActiveEditor() != nullptr)
            return failEditor (
                HostedPluginEditorStatus::failed, HostedPluginErrorCode::editorCreationFailed, foreignEditorMessage);

        // No editor is active (checked above), so this makes a new one and makes it active.
        unownedEditor = processor->createEditorIfNeeded();
        if (unownedEditor == nullptr)
            return failEditor (
                HostedPluginEditorStatus::failed, HostedPluginErrorCode::editorCreationFailed, editorNotCreatedMessage);

        // From here the editor belongs to the ownership object; unownedEditor is cleared at once
        // so the catch block cannot delete the editor a second time.
        auto ownership = std::make_unique<HostedPluginEditorOwnership> (
            *processor, std::unique_ptr<juce::AudioProcessorEditor> (std::exchange (unownedEditor, nullptr)));
        // Each window gets a fresh id, so a close report from an earlier window of the same
        // processor is ignored.
        const auto editorInstanceId = ++editorInstanceCounter;
        const auto title = status.identity.has_value() ? status.identity->name : processor->getName();

        std::weak_ptr<std::atomic<bool>> weakLiveness = liveness;
        auto onClose = [this, weakLiveness] (std::uint64_t processorGeneration, std::uint64_t instanceId) {
            const auto alive = weakLiveness.lock();
            if (alive != nullptr && alive->load())
                handleEditorClose (processorGeneration, instanceId);
        };

        // A missing editor factory is reported the same way as a factory that returns no window.
        auto window = editorFactory == nullptr
            ? nullptr
            : editorFactory->create (title, std::move (ownership), owner, loadGeneration, editorInstanceId,
                  configuration.editorBounds, std::move (onClose));
        if (window == nullptr)
            return failEditor (
                HostedPluginEditorStatus::failed, HostedPluginErrorCode::editorCreationFailed, windowNotCreatedMessage);

        editorWindow = std::move (window);
        status.editorStatus = HostedPluginEditorStatus::open;
        editorWindow->bringToFront();
        if (isEditorError (status.errorCode))
            clearError();
    }
    catch (...)
    {
        // Only an editor that was created but not yet handed to ownership is deleted here.
        // editorBeingDeleted runs first so the processor stops treating it as its active editor.
        if (unownedEditor != nullptr)
        {
            processor->editorBeingDeleted (unownedEditor);
            delete unownedEditor;
        }
        editorWindow.reset();
        failEditor (HostedPluginEditorStatus::failed, HostedPluginErrorCode::editorCreationFailed, editorThrewMessage);
    }
}

void HostedPluginController::handleEditorClose (std::uint64_t processorGeneration, std::uint64_t editorInstanceId)
{
    const MessageThreadAccess access (*this);
    // A close is honoured only from the current window of the current load. For example, a close
    // for generation 4 after a reload to 5 is ignored, as is a close for instance 2 after window 3
    // opened.
    if (editorWindow == nullptr || processorGeneration != loadGeneration ||
        processorGeneration != editorWindow->getProcessorGeneration() ||
        editorInstanceId != editorWindow->getEditorInstanceId())
        return;
    closeEditorWindow();
}

void HostedPluginController::closeEditor()
{
    const MessageThreadAccess access (*this);
    // There is no shutDown check: after shutdown no window exists, so this does nothing.
    closeEditorWindow();
}

// Listener -------------------------------------------------------------------------------

void HostedPluginController::countPluginChange() noexcept
{
    // A report made on the thread currently inside a controller operation (recorded by
    // MessageThreadAccess) is not counted; reports from any other thread are.
    if (operationThread.load() != std::this_thread::get_id())
        pluginChanges.fetch_add (1);
}

void HostedPluginController::audioProcessorParameterChanged (juce::AudioProcessor*, int, float)
{
    // processorChanged is set for every parameter change, including ones left out of the count.
    processorChanged.store (true);
    countPluginChange();
}

void HostedPluginController::audioProcessorChanged (
    juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails& details)
{
    processorChanged.store (true);
    // Only program and non-parameter state changes are counted. For example, a change that touches
    // latency alone sets processorChanged but leaves the count unchanged.
    if (details.programChanged || details.nonParameterStateChanged)
        countPluginChange();
}

// Status ---------------------------------------------------------------------------------

HostedPluginStatus HostedPluginController::getStatus() const
{
    const MessageThreadAccess access (*this);
    auto copy = status;
    // A window whose editor went away without a close report still shows as closed.
    if (copy.editorStatus == HostedPluginEditorStatus::open &&
        (editorWindow == nullptr || ! editorWindow->hasLiveEditor()))
        copy.editorStatus = HostedPluginEditorStatus::closed;

    // Each counter is loaded separately, so while audio runs the values can come from slightly
    // different moments.
    auto& c = *counters;
    copy.counterStreamToken = counterStreamToken;
    copy.realtimeGeneration = publishedGeneration.load();
    copy.realtimeStatePublished = isRealtimeStatePublished();
    copy.realtimeFailurePending = pendingRealtimeFailure.load() != 0;
    copy.blocksOffered = c.blocksOffered.load();
    copy.blocksProcessed = c.blocksProcessed.load();
    copy.blocksSkipped = c.blocksSkipped.load();
    copy.blocksRejected = c.blocksRejected.load();
    copy.mappingFailures = c.mappingFailures.load();
    copy.processingExceptions = c.processingExceptions.load();
    copy.generationMismatches = c.generationMismatches.load();
    copy.largestBlockSamples = c.largestBlockSamples.load();
    copy.outputMidiEvents = c.outputMidiEvents.load();
    // The loop maps index k of outputEventsByKind to the k-th field listed here, from note-on
    // through other.
    std::uint64_t* byKind[] = { &copy.outputNoteOnEvents, &copy.outputNoteOffEvents, &copy.outputControllerEvents,
        &copy.outputPitchWheelEvents, &copy.outputChannelPressureEvents, &copy.outputPolyPressureEvents,
        &copy.outputProgramChangeEvents, &copy.outputSysExEvents, &copy.outputOtherEvents };
    for (size_t kind = 0; kind < c.outputEventsByKind.size(); ++kind)
        *byKind[kind] = c.outputEventsByKind[kind].load();
    for (size_t channel = 0; channel < c.outputEventsByChannel.size(); ++channel)
        copy.outputEventsByChannel[channel] = c.outputEventsByChannel[channel].load();
    copy.outputEventsOutsideBlock = c.outputEventsOutsideBlock.load();
    copy.lastBlockOutputEvents = c.lastBlockOutputEvents.load();
    copy.blocksWithOutputMidi = c.blocksWithOutputMidi.load();
    copy.hostInputObservationOverflows = c.hostInputObservationOverflows.load();
    copy.outputObservationOverflows = c.outputObservationOverflows.load();
    // The total is derived, not counted: for example, 3 host-input overflows and 2 output
    // overflows give 5.
    copy.observationOverflows = copy.hostInputObservationOverflows + copy.outputObservationOverflows;
    copy.hostInputEventsObserved = c.hostInputEventsObserved.load();
    copy.outputEventsObserved = c.outputEventsObserved.load();
    copy.observationRingOverflows = c.observationRingOverflows.load();
    copy.blocksWithHostMidi = c.blocksWithHostMidi.load();
    copy.hostMidiOffered = c.hostMidiOffered.load();
    copy.hostMidiDelivered = c.hostMidiDelivered.load();
    copy.hostMidiDeliveredBytes = c.hostMidiDeliveredBytes.load();
    copy.hostMidiDropped = c.hostMidiDropped.load();
    copy.hostMidiInvalidOffsets = c.hostMidiInvalidOffsets.load();
    copy.hostMidiUnsupported = c.hostMidiUnsupported.load();
    copy.hostMidiEventLimitBlocks = c.hostMidiEventLimitBlocks.load();
    copy.hostMidiByteLimitBlocks = c.hostMidiByteLimitBlocks.load();
    copy.hostMidiEchoesSuppressed = c.hostMidiEchoesSuppressed.load();
    return copy;
}

} // namespace audio_quorvelin

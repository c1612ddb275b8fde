// Bus negotiation for the routing intent, preparation for the routed stream, publication of
// the realtime state and the message thread's servicing of what the audio thread recorded.
#include "hosting/HostedPluginController.h"

#include "hosting/HostedPluginRealtimeState.h"

#include <cmath>
#include <numeric>

namespace audio_quorvelin
{
namespace
{
const char* const invalidStreamMessage = "The active stream format is invalid.";
const char* const stateChangedLayoutMessage =
    "The hosted processor state changed the exact bus topology after negotiation. The saved topology and route "
    "intent were retained; processing remains silent.";
const char* const stateAllocationMessage =
    "The hosted realtime state could not be allocated after processor preparation.";
const char* const preparationThrewMessage = "The hosted processor threw while being prepared.";
const char* const partialReleaseThrewSuffix = " Its partial preparation also threw while being released.";
const char* const oversizeBlockMessage =
    "A callback block exceeded the prepared hosted scratch capacity. Hosted processing was detached.";
const char* const mappingInvalidMessage =
    "The callback input layout did not match the immutable hosted mapping. Hosted processing was detached.";
const char* const processingThrewMessage =
    "The hosted processor threw from processBlock. Hosted processing was detached.";
const char* const releaseAlsoThrewSuffix = " The processor also threw while releasing resources.";

// A disabled bus counts as 0, so indices stay aligned with bus numbers. For example, an enabled
// stereo bus followed by a disabled mono bus gives {2, 0}.
std::vector<int> channelCountsOf (const std::vector<HostedPluginBusDescription>& buses)
{
    std::vector<int> counts;
    for (const auto& bus : buses)
        counts.push_back (bus.enabled ? bus.layout.size() : 0);
    return counts;
}

int sumOf (const std::vector<int>& counts) { return std::accumulate (counts.begin(), counts.end(), 0); }
} // namespace

// The pointer is stored as given. It is later used by preparation, by forwardProcessorMidi on the
// audio thread and by detachRealtimeState.
void HostedPluginController::setMidiOutputSink (HostedMidiOutputSink* sink)
{
    const MessageThreadAccess access (*this);
    midiOutputSink = sink;
}

// Routing intent ---------------------------------------------------------------------------

bool HostedPluginController::configureTopologyForRoutingIntent (int requestedInputChannels)
{
    // Runs only while stopped, with a processor loaded and not shut down. A request of 0 means
    // keep the processor's current total input count.
    const MessageThreadAccess access (*this);
    if (shutDown || processor == nullptr || processorPrepared || processorPreparing || requestedInputChannels < 0)
        return false;

    try
    {
        // Starts from the saved topology, with disabled buses as 0, or else from the processor's
        // current input layout.
        std::vector<int> request;
        if (! configuration.topology.isEmpty())
            for (const auto& bus : configuration.topology.inputBuses)
                request.push_back (bus.enabled ? bus.channelCount : 0);
        else
            for (const auto& set : processor->getBusesLayout().inputBuses)
                request.push_back (set.size());
        const auto baseline = request;

        if (requestedInputChannels == 0)
            requestedInputChannels = processor->getTotalNumInputChannels();
        // With no input buses, no channel can be added.
        if (request.empty() && requestedInputChannels > 0)
            return false;

        // The smallest bus that carries channels grows first; the earlier bus wins ties.
        while (sumOf (request) < requestedInputChannels)
        {
            // Each pass adds one channel to the smallest bus that already has channels. For
            // example, {2, 1} asked for 5 becomes {2, 2} and then {3, 2}, with the earlier bus
            // winning the tie. If every bus is 0, nothing can grow and the request fails.
            auto smallest = request.end();
            for (auto it = request.begin(); it != request.end(); ++it)
                if (*it > 0 && (smallest == request.end() || *it < *smallest))
                    smallest = it;
            if (smallest == request.end())
                return false;
            ++*smallest;
        }

        const auto* savedTopology = configuration.topology.isEmpty() ? nullptr : &configuration.topology;
        // The saved topology is passed only when the request is unchanged. If a grown request
        // fails, the unchanged baseline is tried once with the saved topology.
        auto result = negotiateBuses (*processor, request, request == baseline ? savedTopology : nullptr);
        if (! result.succeeded() && ! baseline.empty() && baseline != request)
            result = negotiateBuses (*processor, baseline, savedTopology);

        // Stored even when negotiation fails.
        busNegotiation = result.negotiation;
        if (! result.succeeded())
        {
            status.processingStatus = HostedPluginProcessingStatus::layoutUnsupported;
            setError (result.errorCode, result.message);
            return false;
        }

        // Records what was accepted, so the next preparation negotiates from this topology.
        busModel = inspectBuses (*processor, status.identity.value_or (HostedPluginIdentity {}));
        configuration.lastNegotiatedInputCount = processor->getTotalNumInputChannels();
        configuration.lastNegotiatedLayoutKind = busNegotiation->appliedKind;
        configuration.topology = topologyForLayout (busNegotiation->acceptedLayout());
        status.processingStatus = HostedPluginProcessingStatus::inactive;
        clearError();
        return true;
    }
    catch (...)
    {
        // Any throw from the processor during negotiation is reported as a preparation failure.
        status.processingStatus = HostedPluginProcessingStatus::inactive;
        setError (HostedPluginErrorCode::processorPreparationFailed, preparationThrewMessage);
        return false;
    }
}

// Preparing for a stream ---------------------------------------------------------------------

HostedStreamPreparation HostedPluginController::prepareForRoutedStream (
    const AudioInputStreamFacts& facts, const std::vector<int>& busChannels)
{
    // The order is: reset counters, record the facts, tear down any earlier preparation, check the
    // format, negotiate, prepare the plug-in, restore pending state, confirm the layout, then
    // build and publish the realtime state. The stream facts are recorded even when no processor
    // is loaded.
    const MessageThreadAccess access (*this);
    if (shutDown)
        return HostedStreamPreparation::nothingToPrepare;

    try
    {
        // Counters reset only when the stream token changes, and the reset may itself detach a
        // published state.
        resetRealtimeCountersForStream (facts.streamToken);
        streamFacts = facts;
        requestedBusChannels = busChannels;
        if (processor == nullptr)
            return HostedStreamPreparation::nothingToPrepare;

        if (processorPrepared || processorPreparing)
        {
            // Detaching first waits out every pinned block, so no block is running while the
            // plug-in releases its resources.
            detachRealtimeState (true);
            releaseProcessorResources();
        }

        // Rejects non-finite or non-positive sample rates, non-positive buffer sizes and a zero
        // stream token.
        if (! std::isfinite (facts.sampleRate) || facts.sampleRate <= 0.0 || facts.bufferSize <= 0 ||
            facts.streamToken == 0)
        {
            busNegotiation.reset();
            runtimeDescription.reset();
            status.processingStatus = HostedPluginProcessingStatus::mappingUnconfirmed;
            setError (HostedPluginErrorCode::directMappingInvalid, invalidStreamMessage);
            return HostedStreamPreparation::failed;
        }

        status.processingStatus = HostedPluginProcessingStatus::negotiating;
        clearError();

        const auto result = negotiateBuses (
            *processor, busChannels, configuration.topology.isEmpty() ? nullptr : &configuration.topology);
        busNegotiation = result.negotiation;
        if (! result.succeeded())
        {
            runtimeDescription.reset();
            status.processingStatus = HostedPluginProcessingStatus::layoutUnsupported;
            setError (result.errorCode, result.message);
            // This is the only negotiation failure that also destroys the processor and marks the
            // instance failed.
            if (result.errorCode == HostedPluginErrorCode::busLayoutRestoreFailed)
            {
                detachRealtimeState (true);
                destroyProcessor();
                busModel.reset();
                setInstanceStatus (HostedPluginInstanceStatus::failed);
            }
            return HostedStreamPreparation::failed;
        }

        processor->setProcessingPrecision (juce::AudioProcessor::singlePrecision);
        processor->setNonRealtime (false);
        processor->setRateAndBufferSizeDetails (facts.sampleRate, facts.bufferSize);
        // processorPreparing is true only while prepareToPlay runs. If prepareToPlay throws,
        // processorPrepared is still false, so the catch reports preparationThrewMessage.
        processorPreparing = true;
        processor->prepareToPlay (facts.sampleRate, facts.bufferSize);
        processorPrepared = true;
        processorPreparing = false;

        // The pending state is given to the plug-in only after prepareToPlay. A refused or
        // throwing restore releases and destroys the processor.
        if (! restoreProcessorStateIfPending())
        {
            captureOnRelease = false;
            releaseProcessorResources();
            destroyProcessor();
            resetPublishedRuntime();
            setInstanceStatus (HostedPluginInstanceStatus::failed);
            status.processingStatus = HostedPluginProcessingStatus::inactive;
            return HostedStreamPreparation::failed;
        }
        stateEstablished = true;

        // The restored state may change the bus layout. Any difference from the negotiated layout
        // leaves processing unpublished.
        if (! layoutsEqual (processor->getBusesLayout(), busNegotiation->acceptedLayout()))
        {
            captureOnRelease = false;
            releaseProcessorResources();
            runtimeDescription.reset();
            status.processingStatus = HostedPluginProcessingStatus::layoutUnsupported;
            setError (HostedPluginErrorCode::busLayoutChangedDuringStateRestore, stateChangedLayoutMessage);
            return HostedStreamPreparation::failed;
        }

        busModel = inspectBuses (*processor, status.identity.value_or (HostedPluginIdentity {}));

        auto description = std::make_shared<HostedPluginRuntimeDescription>();
        description->busModel = *busModel;
        description->layoutKind = busNegotiation->appliedKind;
        description->layout = processor->getBusesLayout();
        description->sampleRate = facts.sampleRate;
        description->maximumBlockSize = facts.bufferSize;
        description->latencySamples = juce::jmax (0, processor->getLatencySamples());
        description->streamToken = facts.streamToken;
        description->totalInputChannels = processor->getTotalNumInputChannels();
        description->totalOutputChannels = processor->getTotalNumOutputChannels();
        // At least one scratch channel, even with no audio buses. For example, 2 inputs and 6
        // outputs give 6, and 0 and 0 give 1.
        description->scratchChannelCount =
            juce::jmax (1, description->totalInputChannels, description->totalOutputChannels);
        description->inputBusChannelCounts = channelCountsOf (busModel->inputBuses);
        description->outputBusChannelCounts = channelCountsOf (busModel->outputBuses);
        // The counter is shared with detachRealtimeState, so each published state gets a number
        // above every earlier published or detached generation.
        description->generation = ++realtimeGenerationCounter;

        configuration.lastNegotiatedInputCount = description->totalInputChannels;
        configuration.lastNegotiatedLayoutKind = description->layoutKind;
        configuration.topology = topologyForLayout (description->layout);

        // A state that fails buildRealtimeState's checks goes to failPreparation(true) and is
        // reported as a scratch preparation failure.
        auto state = buildRealtimeState (*description);
        if (state == nullptr)
            return failPreparation (true);

        runtimeDescription = description;
        // The sink is prepared before publication, so the first block can already enqueue output.
        // midiOutputKey remembers the generation for the release in detachRealtimeState.
        if (midiOutputSink != nullptr)
        {
            midiOutputSink->prepareHostedMidiOutput (facts.streamToken, description->generation, facts.sampleRate);
            midiOutputKey = description->generation;
        }
        publishRealtimeState (std::move (state));

        setInstanceStatus (HostedPluginInstanceStatus::loaded);
        status.processingStatus = HostedPluginProcessingStatus::running;
        // An earlier restore failure's error is left in place.
        if (status.stateStatus != HostedPluginStateStatus::restoreFailed)
            clearError();
        return HostedStreamPreparation::prepared;
    }
    catch (...)
    {
        // Throws after prepareToPlay returned are reported with the allocation message. Throws
        // before or from prepareToPlay get the preparation message.
        return failPreparation (processorPrepared);
    }
}

HostedStreamPreparation HostedPluginController::failPreparation (bool wasPrepared)
{
    // Tears down in the same order as elsewhere: detach, which waits for blocks, then release. The
    // release result decides whether the suffix is added to the message.
    detachRealtimeState (true);
    const bool released = releaseProcessorResources();
    runtimeDescription.reset();
    status.processingStatus = HostedPluginProcessingStatus::inactive;
    juce::String message = wasPrepared ? stateAllocationMessage : preparationThrewMessage;
    if (! released)
        message += partialReleaseThrewSuffix;
    setError (wasPrepared ? HostedPluginErrorCode::scratchPreparationFailed
                          : HostedPluginErrorCode::processorPreparationFailed,
        message);
    return HostedStreamPreparation::failed;
}

void HostedPluginController::releaseFromRoutedStream (HostedStreamReleaseReason)
{
    // The release reason is not used. The processor stays loaded but inactive, and
    // captureOnRelease is cleared before the release.
    const MessageThreadAccess access (*this);
    detachRealtimeState (true);
    streamFacts.reset();
    requestedBusChannels.clear();
    captureOnRelease = false;
    releaseProcessorResources();
    runtimeDescription.reset();
    if (processor != nullptr)
    {
        setInstanceStatus (HostedPluginInstanceStatus::loaded);
        status.processingStatus = HostedPluginProcessingStatus::inactive;
    }
}

std::optional<HostedAudioEndpointDescription> HostedPluginController::getPreparedHostedAudioDescription() const
{
    const MessageThreadAccess access (*this);
    // Returns a description only while the processor is prepared and published. Each input bus
    // entry carries its index and its channel count twice.
    if (runtimeDescription == nullptr || ! processorPrepared || ! isRealtimeStatePublished())
        return std::nullopt;

    HostedAudioEndpointDescription description;
    for (size_t bus = 0; bus < runtimeDescription->inputBusChannelCounts.size(); ++bus)
    {
        const auto count = runtimeDescription->inputBusChannelCounts[bus];
        description.inputBuses.push_back ({ static_cast<int> (bus), count, count });
    }
    description.outputBusChannelCounts.assign (
        runtimeDescription->outputBusChannelCounts.begin(), runtimeDescription->outputBusChannelCounts.end());
    description.maximumBlockSize = runtimeDescription->maximumBlockSize;
    description.streamToken = runtimeDescription->streamToken;
    description.hostedGeneration = runtimeDescription->generation;
    return description;
}

// Realtime state -----------------------------------------------------------------------------

std::unique_ptr<HostedPluginController::RealtimeState> HostedPluginController::buildRealtimeState (
    const HostedPluginRuntimeDescription& description)
{
    // Rejects negative bus counts, a bus sum that differs from the total, a non-positive block
    // size or too few scratch channels. All of these return nullptr.
    const auto& counts = description.inputBusChannelCounts;
    if (std::any_of (counts.begin(), counts.end(), [] (int c) { return c < 0; }) ||
        sumOf (counts) != description.totalInputChannels || description.maximumBlockSize <= 0 ||
        description.scratchChannelCount < juce::jmax (description.totalInputChannels, description.totalOutputChannels))
        return nullptr;

    auto state = std::make_unique<RealtimeState>();
    state->processor = processor.get();
    // One allocation sized for the largest block. Inputs and outputs both point at its first
    // channels, so input channel k and output channel k share memory and the plug-in processes in
    // place.
    state->scratch.setSize (description.scratchChannelCount, description.maximumBlockSize);
    state->scratch.clear();

    auto* const* channels = state->scratch.getArrayOfWritePointers();
    state->inputChannels.assign (channels, channels + description.totalInputChannels);
    state->outputChannels.assign (channels, channels + description.totalOutputChannels);

    // views[0] is an empty placeholder, so views[n] has length n and the vector holds
    // maximumBlockSize + 1 entries; for example, 512 gives 513. This is the size that beginBlock's
    // shape check expects.
    state->views.reserve (static_cast<size_t> (description.maximumBlockSize) + 1);
    state->views.emplace_back();
    for (int n = 1; n <= description.maximumBlockSize; ++n)
        state->views.emplace_back (channels, description.scratchChannelCount, n);

    // Capacity is reserved here, on the message thread, before the state is published.
    state->pluginMidi.ensureSize (RealtimeState::processorMidiReserve);
    state->hostMidiEcho.ensureSize (RealtimeState::hostMidiReserve);
    state->outputMidi.ensureSize (RealtimeState::processorMidiReserve);

    state->inputBusChannelCounts = counts;
    state->totalInputChannels = description.totalInputChannels;
    state->totalOutputChannels = description.totalOutputChannels;
    state->scratchChannelCount = description.scratchChannelCount;
    state->maximumBlockSize = description.maximumBlockSize;
    state->generation = description.generation;
    state->acceptsMidi = description.busModel.acceptsMidi;
    return state;
}

void HostedPluginController::publishRealtimeState (std::unique_ptr<RealtimeState> state)
{
    // The generation is stored before the pointer, so a block that sees the new pointer also finds
    // the matching published generation. Assigning ownedState destroys whatever state it held
    // before.
    publishedGeneration.store (state->generation);
    ownedState = std::move (state);
    publishedState.store (ownedState.get());
}

void HostedPluginController::waitForBlocksToLeave() const
{
    // Blocks the calling thread, yielding, until every block pinned by beginBlock has reached
    // endBlock.
    while (blocksInFlight.load() != 0)
        juce::Thread::yield();
}

void HostedPluginController::detachRealtimeState (bool clearFailure)
{
    // The generation is bumped before the pointer is cleared, so a block between beginBlock and
    // processBlock fails its generation check. The state is freed only after the wait.
    // serviceRealtimeFailure passes false because it has already taken the pending code.
    publishedGeneration.store (++realtimeGenerationCounter);
    publishedState.store (nullptr);
    waitForBlocksToLeave();
    ownedState.reset();
    if (midiOutputSink != nullptr && midiOutputKey != 0)
        midiOutputSink->releaseHostedMidiOutput (midiOutputKey);
    midiOutputKey = 0;
    if (clearFailure)
        pendingRealtimeFailure.store (0);
}

void HostedPluginController::resetRealtimeCountersForStream (std::uint64_t streamToken)
{
    if (streamToken == counterStreamToken)
        return;
    // A published state's blocks write the observation ring; zeroing its indices under them
    // would let the reader and the writer meet on one record. They are let go first.
    if (isRealtimeStatePublished())
        detachRealtimeState (true);
    // Zeroed only after any published state is detached, so no audio-thread writer is active
    // during the reset.
    counters->forEachCounter ([] (RealtimeCounters::Counter& c) { c.store (0); });
    counters->writeIndex.store (0);
    counters->readIndex.store (0);
    drainedObservations.clear();
    status.lastMidiObservation.clear();
    counterStreamToken = streamToken;
}

// Servicing ----------------------------------------------------------------------------------

bool HostedPluginController::serviceRealtimeFailure()
{
    const MessageThreadAccess access (*this);
    // The exchange takes the pending code and resets it to none in one step, so each failure is
    // serviced once.
    const auto code = static_cast<PendingFailure> (pendingRealtimeFailure.exchange (0));
    if (code == PendingFailure::none)
        return false;

    detachRealtimeState (false);
    const bool released = releaseProcessorResources();
    destroyProcessor();
    busModel.reset();
    runtimeDescription.reset();
    // Raising loadGeneration marks this as a new load after the processor is destroyed.
    ++loadGeneration;

    setInstanceStatus (HostedPluginInstanceStatus::failed);
    juce::String message;
    switch (code)
    {
        case PendingFailure::oversizeBlock:
            status.processingStatus = HostedPluginProcessingStatus::blockTooLarge;
            status.errorCode = HostedPluginErrorCode::oversizeBlock;
            message = oversizeBlockMessage;
            break;
        case PendingFailure::mappingInvalid:
            status.processingStatus = HostedPluginProcessingStatus::processingFailed;
            status.errorCode = HostedPluginErrorCode::directMappingInvalid;
            message = mappingInvalidMessage;
            break;
        // none cannot arrive here because of the return above; it is grouped with default.
        case PendingFailure::none:
        case PendingFailure::processingException:
        default:
            status.processingStatus = HostedPluginProcessingStatus::processingFailed;
            status.errorCode = HostedPluginErrorCode::hostedProcessingException;
            message = processingThrewMessage;
            break;
    }
    if (! released)
        message += releaseAlsoThrewSuffix;
    status.message = message;
    return true;
}

bool HostedPluginController::serviceMidiObservations()
{
    const MessageThreadAccess access (*this);
    auto& c = *counters;
    drainedObservations.clear();
    // The acquire pairs with the writer's release, so every record up to end is complete. Storing
    // end afterwards hands those slots back to the writer.
    const auto end = c.writeIndex.load (std::memory_order_acquire);
    for (auto index = c.readIndex.load(); index != end; index = (index + 1) % observationRingSize)
        drainedObservations.push_back (c.ring[index]);
    c.readIndex.store (end, std::memory_order_release);

    // Only the newest drained record is described in the status.
    if (! drainedObservations.empty())
        status.lastMidiObservation = describeHostedMidiObservation (drainedObservations.back());

    bool dirtied = false;
    // processorChanged is taken and cleared in one step, and marks the state dirty only while a
    // processor exists.
    if (processorChanged.exchange (false) && processor != nullptr)
    {
        status.stateStatus = HostedPluginStateStatus::dirty;
        dirtied = true;
    }
    return ! drainedObservations.empty() || dirtied;
}

} // namespace audio_quorvelin

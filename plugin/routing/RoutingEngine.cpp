/*
 * Sits between a started audio input stream and the routing graph. On the message thread it checks
 * the stream's facts and compiles the configuration twice: first against the physical facts alone,
 * then with the hosted endpoint's prepared description. It then builds a realtime state holding
 * the snapshot, router and meters, and publishes it through the atomic publishedState pointer. On
 * the audio thread each block loads that pointer and pins it with inFlightCallbackCount, routes
 * input into the hosted endpoint, and copies hosted outputs to host outputs. A replaced state goes
 * to retiredStates and is freed only while no block is pinned; getStatus merges message-thread
 * status with the audio thread's atomic counters.
 */
#include "routing/RoutingEngine.h"

#include "foundation/ThreadRoles.h"

#include <cmath>
#include <set>

namespace audio_quorvelin
{
namespace
{
// Shared by prepareForStream and replaceConfiguration whenever publishRealtimeState refuses a
// state.
const char* const backpressureMessage = "Routing state publication reached its bounded retire limit.";

/** Whether a started stream's facts describe a stream that can be routed; the
    failure names the first rule they break. */
juce::Result checkStreamFacts (const AudioInputStreamFacts& facts)
{
    using juce::Result;
    if (facts.deviceInputChannelCount <= 0)
        return Result::fail ("The stream's device reports no input channels.");
    // Written as a negation so that NaN, for which every comparison is false, is refused along
    // with zero and negative rates.
    if (! (facts.sampleRate > 0.0 && std::isfinite (facts.sampleRate)))
        return Result::fail ("The stream's sample rate is not a positive finite number.");
    if (facts.bufferSize <= 0)
        return Result::fail ("The stream's buffer size is not positive.");
    // The token becomes the compile environment's stream generation, so a zero token is refused
    // here.
    if (facts.streamToken == 0)
        return Result::fail ("The stream has no stream token.");
    // Together with the loop below this proves that the mask and the list name exactly the same
    // channels. Equal counts, plus every listed index being set in the mask and none repeated,
    // leave no room for a difference. For example, mask {0,2} with list {0,0} passes this count
    // but fails the duplicate check.
    if (facts.activeChannelMask.countNumberOfSetBits() != (int) facts.activeChannelIndices.size())
        return Result::fail ("The stream's channel mask does not match its active channel list.");

    // Indices already met, so a repeated entry is reported instead of being counted twice.
    std::set<int> seen;
    for (auto index : facts.activeChannelIndices)
    {
        if (index < 0 || index >= facts.deviceInputChannelCount)
            return Result::fail ("An active stream channel is outside the device's input channels.");
        if (! facts.activeChannelMask[index])
            return Result::fail ("An active stream channel is missing from the channel mask.");
        if (! seen.insert (index).second)
            return Result::fail ("An active stream channel is listed twice.");
    }
    return Result::ok();
}
} // namespace

// The endpoint pointer may be null. Each hosted step checks it directly or through hostedPrepared,
// which is set only when the pointer is non-null.
RoutingEngine::RoutingEngine (HostedAudioEndpoint* endpoint)
    : hostedEndpoint (endpoint)
{
    // Publication refuses at eight retired states while a block is in flight and a
    // release retires at most one more, so the list never grows on the message thread
    // while the audio thread holds a state.
    retiredStates.reserve (retiredStateLimit + 1);
}

RoutingEngine::~RoutingEngine()
{
    // Teardown happens only on the message thread, the same thread that prepares and replaces
    // state.
    ZQ_ASSERT_MESSAGE_THREAD;
    // Set first, so prepareForStream returns shutDown and getRealtimeInputConsumer returns null
    // for the rest of teardown.
    shutDown = true;
    // Detaches the published state and releases the hosted endpoint if it was prepared, in the
    // same way a stream reprepare does.
    releaseFromStreamForReason (HostedStreamReleaseReason::streamReprepare);
    publishedState.store (nullptr);
    currentState.reset();
    while (! retiredStates.empty())
        retiredStates.pop_back();
}

//==============================================================================
std::vector<int> RoutingEngine::getRequiredHostedInputBusChannelCounts (
    const RoutingConfiguration& configuration, const std::optional<juce::Uuid>& slot)
{
    // Returns, for one processor slot, the channel count each hosted input bus needs so that every
    // enabled connection from an enabled link's output can land. The result is empty with no slot.
    // For example, connections to bus 1 channel 3 and to bus 0 channel 0 give {1, 4}.
    std::vector<int> counts;
    if (! slot.has_value())
        return counts;

    // Connections whose source link is disabled must not ask for capacity, so enabled link ids are
    // gathered first.
    std::set<juce::Uuid> enabledLinks;
    for (const auto& link : configuration.logicalChannels)
        if (link.enabled)
            enabledLinks.insert (link.uuid);

    for (const auto& connection : configuration.connections)
    {
        const auto* source = connection.source.getIf<LogicalChannelOutputEndpoint>();
        const auto* destination = connection.destination.getIf<HostedProcessorInputEndpoint>();

        if (! connection.enabled || source == nullptr || destination == nullptr ||
            destination->processorSlotUuid != *slot || enabledLinks.count (source->logicalChannelUuid) == 0)
            continue;

        // Only shapes a hosted plug-in could offer are asked for; anything beyond is
        // left to compile as unresolved.
        if (destination->busIndex < 0 || destination->busIndex >= kMaximumHostedInputBusCount ||
            destination->channelIndex < 0 || destination->channelIndex >= kMaximumHostedInputBusChannelCount)
            continue;

        // Resizing fills skipped buses with zero, so a bus without connections still has an entry
        // and indices stay equal to bus numbers. In the example, bus 1 grows the vector to two
        // entries, {0, 4}, and bus 0 then raises its zero to 1.
        const auto bus = (size_t) destination->busIndex;
        if (counts.size() < bus + 1)
            counts.resize (bus + 1, 0);
        counts[bus] = std::max (counts[bus], destination->channelIndex + 1);
    }

    return counts;
}

RoutingCompileEnvironment RoutingEngine::buildCompileEnvironment (const AudioInputStreamFacts& facts,
    const std::optional<HostedAudioEndpointDescription>& description, const std::vector<int>* requiredCounts) const
{
    // The physical part maps each active device channel to its callback slot. Active indices {3,
    // 5} give channels (3, slot 0) and (5, slot 1), with a slot count of 2.
    RoutingCompileEnvironment environment;
    auto& physical = environment.physical;
    physical.deviceUid = facts.deviceUid;
    physical.callbackSlotCount = (int) facts.activeChannelIndices.size();
    physical.maximumBlockSize = facts.bufferSize;
    physical.streamGeneration = facts.streamToken;
    for (size_t slot = 0; slot < facts.activeChannelIndices.size(); ++slot)
        physical.channels.push_back ({ facts.activeChannelIndices[slot], (int) slot });

    // Hosted facts are added only if a single slot was chosen and the description was prepared for
    // this stream's block size and token with a nonzero hosted generation. Otherwise the
    // environment describes physical routing only.
    if (description.has_value() && hostedSlotUuid.has_value() && description->maximumBlockSize == facts.bufferSize &&
        description->streamToken == facts.streamToken && description->hostedGeneration != 0)
    {
        HostedProcessorRuntimeFacts hosted;
        hosted.processorSlotUuid = *hostedSlotUuid;
        hosted.hostedGeneration = description->hostedGeneration;

        for (const auto& bus : description->inputBuses)
        {
            auto channelCount = bus.channelCount;
            // Required counts can raise a bus's channel count but never lower it, and the prepared
            // count is passed through unchanged. The unsigned compare also skips negative bus
            // indices. Bus 0 offering 2 channels with 4 required compiles as 4 channels.
            if (requiredCounts != nullptr && (unsigned) bus.busIndex < (unsigned) requiredCounts->size())
                channelCount = std::max (channelCount, (*requiredCounts)[(size_t) bus.busIndex]);
            hosted.inputBuses.push_back ({ bus.busIndex, channelCount, bus.preparedChannelCount });
        }

        environment.hosted = std::move (hosted);
    }

    return environment;
}

// Copies the graph generation and unresolved list for every result. A failed compile sets only the
// error and message, so validity and preparation keep their previous values.
void RoutingEngine::applyCompileResult (const RoutingCompileResult& result)
{
    status.graphGeneration = graph.getGraphGeneration();
    status.unresolvedConnections = result.unresolvedConnections;
    status.unresolvedConnectionCount = (int) result.unresolvedConnections.size();

    if (! result.succeeded())
    {
        status.error = RoutingErrorCode::invalidConfiguration;
        status.message = result.message;
        return;
    }

    // A successful compile clears any earlier error before the outcome picks the preparation
    // state.
    status.validity = RoutingGraphValidity::valid;
    status.error = RoutingErrorCode::none;
    status.message = {};

    switch (result.outcome)
    {
        case RoutingCompileOutcome::readyForLivePublish: status.preparation = RoutingPreparationStatus::ready; break;
        case RoutingCompileOutcome::requiresStreamReprepare:
            status.preparation = RoutingPreparationStatus::requiresStreamReprepare;
            break;
        case RoutingCompileOutcome::validWithUnresolvedEndpoints:
            status.preparation = RoutingPreparationStatus::unresolvedEndpoints;
            // When both kinds are unresolved, the physical error is the one reported.
            status.error = result.snapshot->getUnresolvedSummary().unresolvedPhysicalCount > 0
                ? RoutingErrorCode::unresolvedPhysicalEndpoint
                : RoutingErrorCode::unresolvedHostedEndpoint;
            break;
        case RoutingCompileOutcome::invalid: break;
    }
}

RoutingEngine::BuiltState RoutingEngine::buildRealtimeState (std::shared_ptr<const RoutingSnapshot> snapshot,
    std::uint64_t runtimeGeneration, const std::optional<HostedAudioEndpointDescription>& description) const
{
    // Zero is not a usable runtime generation, so a zero generation is refused along with a null
    // snapshot.
    if (snapshot == nullptr || runtimeGeneration == 0)
        return { nullptr, "Routing state construction received no valid snapshot." };

    std::unique_ptr<RoutingRealtimeState> state;
    // Allocation throws are turned into a returned message, so callers see failure only as a null
    // state.
    try
    {
        state = std::make_unique<RoutingRealtimeState>();
        state->snapshot = snapshot;
        state->runtimeGeneration = runtimeGeneration;
        // The meters are built from the same snapshot and generation and are handed to the
        // router's prepare.
        state->meters = std::make_shared<RoutedActivityMeterState> (*snapshot, runtimeGeneration);

        if (auto prepared = state->router.prepare (*snapshot, state->meters.get()); prepared.failed())
            return { nullptr, prepared.getErrorMessage() };
    }
    catch (...)
    {
        return { nullptr, "Routing state allocation failed during preparation." };
    }

    // The hosted endpoint is attached only when the prepared description belongs to the hosted
    // generation the snapshot was compiled for. Otherwise the state routes without a hosted
    // destination.
    if (hostedEndpoint != nullptr && description.has_value() &&
        snapshot->getHostedGeneration() == description->hostedGeneration)
    {
        const auto& required = snapshot->getRequiredHostedInputBusChannelCounts();
        // The readback must match the compiled requirement exactly: the same bus count, bus i at
        // position i, and a prepared channel count equal to the required one. With required counts
        // {1, 4}, the description needs bus 0 prepared for 1 channel and bus 1 prepared for 4.
        if (description->inputBuses.size() != required.size())
            return { nullptr, "The compiled hosted bus count does not match the prepared endpoint readback." };

        for (size_t i = 0; i < required.size(); ++i)
            if (description->inputBuses[i].busIndex != (int) i ||
                description->inputBuses[i].preparedChannelCount != required[i])
                return { nullptr, "A compiled hosted bus capacity does not match the prepared endpoint readback." };

        state->hostedEndpoint = hostedEndpoint;
        state->hostedGeneration = description->hostedGeneration;
    }

    return { std::move (state), {} };
}

void RoutingEngine::freeRetiredStatesIfIdle()
{
    // A block pins a state by raising this count before it confirms the pointer. While the count
    // is nonzero, any retired state may still be in use and none can be freed.
    if (inFlightCallbackCount.load() != 0)
        return;
    while (! retiredStates.empty()) // newest first
        retiredStates.pop_back();
}

bool RoutingEngine::publishRealtimeState (std::unique_ptr<RoutingRealtimeState> state)
{
    if (state == nullptr)
        return false;

    // Frees what can be freed first, so a limit reached only by states that are now idle does not
    // refuse the publication.
    freeRetiredStatesIfIdle();

    // Refused while eight states still wait for a block in flight (the count read
    // again). Also refused with no current state: after a release has retired one
    // more, so a block stuck in flight can never make the list outgrow its reserve.
    if (retiredStates.size() >= retiredStateLimit)
    {
        freeRetiredStatesIfIdle();
        if (retiredStates.size() >= retiredStateLimit)
        {
            publicationBackpressureCount.fetch_add (1, std::memory_order_relaxed);
            return false;
        }
    }

    // The generation is stored before the pointer exchange, the order that processLoadedState's
    // own comparison is written around.
    const auto generation = state->runtimeGeneration;
    publishedRuntimeGeneration.store (generation);
    publishedState.exchange (state.get());

    // The old state is retired rather than destroyed, because a block on the audio thread may
    // still be reading it.
    if (currentState != nullptr)
        retiredStates.push_back (std::move (currentState));
    currentState = std::move (state);
    // Advanced only after a successful publication, so the next build uses this value plus one.
    lastRuntimeGeneration = generation;

    // If no block is in flight, the state just retired is freed at once.
    freeRetiredStatesIfIdle();
    return true;
}

// Withdraws the published state: it zeroes the published generation, clears the pointer, and
// retires the current state. Afterwards getRoutedActivityMeters returns null.
void RoutingEngine::detach()
{
    freeRetiredStatesIfIdle();
    publishedRuntimeGeneration.store (0);
    publishedState.exchange (nullptr);
    if (currentState != nullptr)
        retiredStates.push_back (std::move (currentState));
    freeRetiredStatesIfIdle();
}

//==============================================================================
void RoutingEngine::releaseFromStream() { releaseFromStreamForReason (HostedStreamReleaseReason::streamReprepare); }

void RoutingEngine::releaseFromStreamForReason (HostedStreamReleaseReason reason)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    // Returns early when nothing is attached, prepared, published or waiting to be freed, so
    // repeated releases are cheap.
    if (! streamAttached && ! hostedPrepared && publishedState.load() == nullptr && retiredStates.empty())
        return;

    detach();
    streamAttached = false;
    status.preparation = RoutingPreparationStatus::inactive;
    status.health = RoutingRealtimeHealth::inactive;
    status.publishedRuntimeGeneration = 0;

    // Dropping the stream facts makes replaceConfiguration compile against an empty environment
    // and report inactive until a stream is prepared again.
    streamEnvironment.reset();
    streamFacts.reset();
    hostedDescription.reset();
    hostedSlotUuid.reset();

    // The hosted endpoint is released only if prepareForStream reached it.
    if (hostedPrepared)
    {
        hostedEndpoint->releaseFromRoutedStream (reason);
        hostedPrepared = false;
    }

    freeRetiredStatesIfIdle();
}

AudioInputBlockConsumer* RoutingEngine::getRealtimeInputConsumer()
{
    ZQ_ASSERT_MESSAGE_THREAD;
    // Returns this only while a stream is attached and teardown has not begun.
    return streamAttached && ! shutDown ? this : nullptr;
}

void RoutingEngine::failPreparation (RoutingErrorCode error, const juce::String& message)
{
    status.preparation = RoutingPreparationStatus::failed;
    status.health = RoutingRealtimeHealth::inactive;
    status.error = error;
    status.message = message;
}

// Runs the full preparation for a newly started stream: release, reset counters, check facts, then
// compile on physical facts alone. It then prepares the hosted endpoint with the needed bus
// counts, compiles again with its description, and finally builds and publishes the state. Any
// step that fails leaves nothing published and returns rejected.
AudioInputStreamAcceptance RoutingEngine::prepareForStream (const AudioInputStreamFacts& facts)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    if (shutDown)
        return AudioInputStreamAcceptance::shutDown;

    try
    {
        // The previous stream's state is detached before anything new is built, so no old state
        // remains published if a later step fails.
        releaseFromStreamForReason (HostedStreamReleaseReason::streamReprepare);
        // Set before the checks, so after a rejection the consumer is still handed out. Its blocks
        // then find no published state and are counted as failed.
        streamAttached = true;
        for (auto* counter : { &processedBlockCount, &failedBlockCount, &zeroSampleBlockCount, &inputShapeMismatchCount,
                 &oversizedBlockCount, &missingInputChannelCount, &staleStateCount, &publicationBackpressureCount,
                 &lastProcessedRuntimeGeneration })
            counter->store (0);
        lastRealtimeResult.store (RoutingEngineRealtimeResult::noPublishedState);

        if (auto checked = checkStreamFacts (facts); checked.failed())
        {
            failPreparation (RoutingErrorCode::preparationFailed, checked.getErrorMessage());
            return AudioInputStreamAcceptance::rejected;
        }

        // The first compile needs only the physical facts. It catches an invalid configuration
        // before the hosted endpoint is touched.
        const auto factsOnly = buildCompileEnvironment (facts, std::nullopt, nullptr);
        if (auto validation = factsOnly.validate(); validation.failed())
        {
            failPreparation (RoutingErrorCode::preparationFailed, validation.getErrorMessage());
            return AudioInputStreamAcceptance::rejected;
        }

        if (auto result = graph.recompile (factsOnly); ! result.succeeded())
        {
            applyCompileResult (result);
            return AudioInputStreamAcceptance::rejected;
        }

        const auto configuration = graph.getConfiguration();
        // A hosted slot is chosen only when exactly one processor slot is configured. With none or
        // several, the hosted endpoint is prepared with an empty count list.
        if (configuration->processorSlots.size() == 1)
            hostedSlotUuid = configuration->processorSlots.front();
        const auto required = getRequiredHostedInputBusChannelCounts (*configuration, hostedSlotUuid);
        hostedDescription.reset();

        if (hostedEndpoint != nullptr)
        {
            // Set before the call, so a later release reaches the endpoint even if preparation
            // throws part way.
            hostedPrepared = true;
            hostedEndpoint->prepareForRoutedStream (facts, required);
            hostedDescription = hostedEndpoint->getPreparedHostedAudioDescription();
        }

        // The second compile includes the hosted description read back from the endpoint.
        auto environment = buildCompileEnvironment (facts, hostedDescription, nullptr);
        if (auto validation = environment.validate(); validation.failed())
        {
            failPreparation (RoutingErrorCode::preparationFailed, validation.getErrorMessage());
            return AudioInputStreamAcceptance::rejected;
        }
        streamFacts = facts;
        streamEnvironment = environment;

        const auto result = graph.recompile (environment);
        applyCompileResult (result);
        // A graph that needs a stream reprepare cannot be served by this preparation, so the
        // stream is refused.
        if (! result.succeeded() || result.outcome == RoutingCompileOutcome::requiresStreamReprepare)
            return AudioInputStreamAcceptance::rejected;

        auto built = buildRealtimeState (result.snapshot, lastRuntimeGeneration + 1, hostedDescription);
        if (built.state == nullptr)
        {
            failPreparation (RoutingErrorCode::preparationFailed, built.message);
            return AudioInputStreamAcceptance::rejected;
        }

        if (! publishRealtimeState (std::move (built.state)))
        {
            failPreparation (RoutingErrorCode::publicationBackpressure, backpressureMessage);
            return AudioInputStreamAcceptance::rejected;
        }

        status.publishedRuntimeGeneration = lastRuntimeGeneration;
        status.health = RoutingRealtimeHealth::healthy;
        return AudioInputStreamAcceptance::accepted;
    }
    catch (...)
    {
        failPreparation (
            RoutingErrorCode::preparationFailed, "Routing preparation failed while constructing realtime state.");
        return AudioInputStreamAcceptance::rejected;
    }
}

// Compiles a candidate configuration against the current stream and publishes it. The graph and
// status are restored if the state cannot be built or published.
RoutingEngineUpdateResult RoutingEngine::replaceConfiguration (RoutingConfiguration candidate)
{
    ZQ_ASSERT_MESSAGE_THREAD;
    // Copies taken for rollBack; compile failures and reprepare requests are not rolled back.
    const auto graphBefore = graph;
    const auto statusBefore = status;

    // The candidate's own requirements lift the hosted bus counts, so the compile sees the
    // channels this candidate asks for rather than only those the endpoint reported.
    const auto required = getRequiredHostedInputBusChannelCounts (candidate, hostedSlotUuid);
    const auto environment = streamFacts.has_value()
        ? buildCompileEnvironment (*streamFacts, hostedDescription, &required)
        : RoutingCompileEnvironment {};

    const auto compiled = graph.replaceConfiguration (std::move (candidate), environment);
    applyCompileResult (compiled);

    RoutingEngineUpdateResult result;
    result.compileOutcome = compiled.outcome;
    result.compileError = compiled.error;
    result.message = compiled.message;
    result.unresolvedConnections = compiled.unresolvedConnections;

    auto rollBack = [&] (RoutingErrorCode error, const juce::String& message) {
        graph = graphBefore;
        status = statusBefore;
        status.error = error;
        status.message = message;
    };

    if (! compiled.succeeded())
    {
        result.status = RoutingEngineUpdateStatus::invalid;
    }
    else if (! streamEnvironment.has_value())
    {
        status.preparation = RoutingPreparationStatus::inactive;
        status.health = RoutingRealtimeHealth::inactive;
        result.status = RoutingEngineUpdateStatus::inactive;
    }
    else if (compiled.outcome == RoutingCompileOutcome::requiresStreamReprepare)
    {
        result.status = RoutingEngineUpdateStatus::requiresStreamReprepare;
    }
    else if (auto built = buildRealtimeState (compiled.snapshot, lastRuntimeGeneration + 1, hostedDescription);
             built.state == nullptr)
    {
        rollBack (RoutingErrorCode::preparationFailed, built.message);
        result.status = RoutingEngineUpdateStatus::preparationFailed;
    }
    else if (! publishRealtimeState (std::move (built.state)))
    {
        rollBack (RoutingErrorCode::publicationBackpressure, backpressureMessage);
        result.status = RoutingEngineUpdateStatus::retirementBackpressure;
    }
    else
    {
        status.publishedRuntimeGeneration = lastRuntimeGeneration;
        status.health = RoutingRealtimeHealth::healthy;
        // The environment is recorded only after publication succeeds, so a failed update leaves
        // the previous one in place.
        streamEnvironment = environment;
        result.status = compiled.outcome == RoutingCompileOutcome::readyForLivePublish
            ? RoutingEngineUpdateStatus::published
            : RoutingEngineUpdateStatus::publishedWithUnresolvedEndpoints;
    }

    result.graphGeneration = graph.getGraphGeneration();
    // Read from the atomic, so a failed update reports the generation that is still live.
    result.publishedRuntimeGeneration = publishedRuntimeGeneration.load();
    return result;
}

std::shared_ptr<const RoutedActivityMeterState> RoutingEngine::getRoutedActivityMeters() const
{
    ZQ_ASSERT_MESSAGE_THREAD;
    // Returns null when no state is current, such as after a release or before any publication.
    if (currentState == nullptr)
        return nullptr;
    return currentState->meters;
}

RoutingStatus RoutingEngine::getStatus() const
{
    ZQ_ASSERT_MESSAGE_THREAD;
    auto copy = status;
    copy.publishedRuntimeGeneration = publishedRuntimeGeneration.load();
    copy.processedBlockCount = processedBlockCount.load();
    copy.failedBlockCount = failedBlockCount.load();
    copy.zeroSampleBlockCount = zeroSampleBlockCount.load();
    copy.inputShapeMismatchCount = inputShapeMismatchCount.load();
    copy.oversizedBlockCount = oversizedBlockCount.load();
    copy.missingInputChannelCount = missingInputChannelCount.load();
    copy.staleStateCount = staleStateCount.load();
    copy.publicationBackpressureCount = publicationBackpressureCount.load();
    copy.lastProcessedRuntimeGeneration = lastProcessedRuntimeGeneration.load();

    // A stored error or an inactive preparation takes priority, and realtime results are ignored
    // in that case.
    if (copy.error != RoutingErrorCode::none || copy.preparation == RoutingPreparationStatus::inactive)
        return copy;

    // The last block's result overrides a healthy status. The three state-related results all map
    // to generationMismatch.
    auto realtimeError = RoutingErrorCode::none;
    switch (lastRealtimeResult.load())
    {
        case RoutingEngineRealtimeResult::stalePublishedState:
        case RoutingEngineRealtimeResult::hostedOutputUnavailable:
        case RoutingEngineRealtimeResult::internalStateMismatch:
            realtimeError = RoutingErrorCode::generationMismatch;
            break;
        case RoutingEngineRealtimeResult::invalidSampleCount:
            realtimeError = RoutingErrorCode::callbackBlockTooLarge;
            break;
        case RoutingEngineRealtimeResult::inputChannelShapeMismatch:
            realtimeError = RoutingErrorCode::callbackShapeMismatch;
            break;
        case RoutingEngineRealtimeResult::missingInputChannel:
            realtimeError = RoutingErrorCode::missingInputChannel;
            break;
        case RoutingEngineRealtimeResult::success:
        case RoutingEngineRealtimeResult::zeroSamples:
        case RoutingEngineRealtimeResult::noPublishedState: break;
    }

    if (realtimeError != RoutingErrorCode::none)
    {
        copy.error = realtimeError;
        copy.health = RoutingRealtimeHealth::failed;
    }
    return copy;
}

//==============================================================================
int RoutingEngine::processInputBlock (
    const float* const* inputs, int inputChannelCount, int frameCount, const AudioInputBlockContext& context) noexcept
{
    // No host outputs are passed, so only hosted input routing happens.
    return (int) processLoadedState (publishedState.load(), inputs, inputChannelCount, {}, frameCount, context);
}

int RoutingEngine::processInputOutputBlock (const float* const* inputs, int inputChannelCount, float* const* outputs,
    int outputChannelCount, const int* outputSourceIndices, int frameCount,
    const AudioInputBlockContext& context) noexcept
{
    return processInputBlockToOutput (
        inputs, inputChannelCount, outputs, outputChannelCount, outputSourceIndices, frameCount, context);
}

int RoutingEngine::processInputBlockToOutput (const float* const* inputs, int inputChannelCount, float* const* outputs,
    int outputChannelCount, const int* outputSourceIndices, int frameCount,
    const AudioInputBlockContext& context) noexcept
{
    // Host outputs are cleared first, so any channel that gets no hosted copy, and every channel
    // on a failed block, plays silence.
    if (outputs != nullptr && outputChannelCount > 0 && frameCount > 0)
        for (int channel = 0; channel < outputChannelCount; ++channel)
            if (outputs[channel] != nullptr)
                juce::FloatVectorOperations::clear (outputs[channel], frameCount);

    return (int) processLoadedState (publishedState.load(), inputs, inputChannelCount,
        { outputs, outputChannelCount, outputSourceIndices }, frameCount, context);
}

RoutingEngineRealtimeResult RoutingEngine::finishBlock (RoutingEngineRealtimeResult result) noexcept
{
    // Each block that raised inFlightCallbackCount leaves through here, which lowers it again.
    lastRealtimeResult.store (result, std::memory_order_relaxed);
    inFlightCallbackCount.fetch_sub (1);
    return result;
}

RoutingEngineRealtimeResult RoutingEngine::processLoadedState (RoutingRealtimeState* loaded, const float* const* inputs,
    int inputChannelCount, const HostOutputs& outputs, int frameCount, const AudioInputBlockContext& context) noexcept
{
    using Result = RoutingEngineRealtimeResult;

    // This path never pinned, so it records the result directly instead of going through
    // finishBlock.
    if (loaded == nullptr)
    {
        failedBlockCount.fetch_add (1, std::memory_order_relaxed);
        lastRealtimeResult.store (Result::noPublishedState, std::memory_order_relaxed);
        return Result::noPublishedState;
    }

    // Pin, then make sure the state is still the published one: a state that left
    // publishedState before this count rose may already be on its way to being freed.
    inFlightCallbackCount.fetch_add (1);
    // If the state changed between the load and the pin, the message thread may already be freeing
    // the loaded one, so the block is abandoned as stale.
    if (publishedState.load() != loaded)
    {
        staleStateCount.fetch_add (1, std::memory_order_relaxed);
        failedBlockCount.fetch_add (1, std::memory_order_relaxed);
        return finishBlock (Result::stalePublishedState);
    }

    // The pinned state carries its own generation. publishedRuntimeGeneration is
    // written before the pointer exchange, so comparing with it here would report a
    // publication in progress as a mismatch.
    auto& state = *loaded;
    if (state.runtimeGeneration == 0 || state.snapshot == nullptr)
    {
        staleStateCount.fetch_add (1, std::memory_order_relaxed);
        failedBlockCount.fetch_add (1, std::memory_order_relaxed);
        return finishBlock (Result::internalStateMismatch);
    }

    const auto& snapshot = *state.snapshot;
    const AudioBufferRouterBlock routerBlock { inputs, inputChannelCount, frameCount, snapshot.getGraphGeneration(),
        snapshot.getStreamGeneration(), snapshot.getHostedGeneration() };

    HostedAudioEndpointBlock endpointBlock {};
    bool begun = false;
    AudioBufferRouterResult routed;

    // The hosted destination is used only when the block has samples, fits the router's maximum,
    // matches the snapshot's callback slot count, and beginBlock succeeds. Otherwise the router
    // runs without a hosted destination.
    if (frameCount > 0 && state.hostedEndpoint != nullptr && frameCount <= state.router.getMaximumBlockSize() &&
        inputChannelCount == snapshot.getRequiredPhysicalCallbackSlotCount() &&
        state.hostedEndpoint->beginBlock (state.hostedGeneration, frameCount, endpointBlock))
    {
        begun = true;
        const AudioBufferRouterHostedDestination destination { endpointBlock.inputChannels,
            endpointBlock.inputBusChannelCounts, endpointBlock.inputBusCount, endpointBlock.inputChannelCount };
        routed = state.router.execute (snapshot, routerBlock, destination);
    }
    else
    {
        routed = state.router.execute (snapshot, routerBlock);
    }

    // Router results not mapped below, the four stale cases, keep this value, which getStatus
    // reports as generationMismatch.
    auto result = Result::internalStateMismatch;
    switch (routed)
    {
        case AudioBufferRouterResult::success: result = Result::success; break;
        case AudioBufferRouterResult::zeroSamples:
            result = Result::zeroSamples;
            zeroSampleBlockCount.fetch_add (1, std::memory_order_relaxed);
            // Zero-sample blocks record the processed generation but do not count as processed
            // blocks.
            lastProcessedRuntimeGeneration.store (state.runtimeGeneration, std::memory_order_relaxed);
            break;
        case AudioBufferRouterResult::invalidSampleCount:
            result = Result::invalidSampleCount;
            oversizedBlockCount.fetch_add (1, std::memory_order_relaxed);
            failedBlockCount.fetch_add (1, std::memory_order_relaxed);
            break;
        case AudioBufferRouterResult::inputChannelShapeMismatch:
            result = Result::inputChannelShapeMismatch;
            inputShapeMismatchCount.fetch_add (1, std::memory_order_relaxed);
            failedBlockCount.fetch_add (1, std::memory_order_relaxed);
            break;
        case AudioBufferRouterResult::missingInputChannel:
            result = Result::missingInputChannel;
            missingInputChannelCount.fetch_add (1, std::memory_order_relaxed);
            failedBlockCount.fetch_add (1, std::memory_order_relaxed);
            break;
        case AudioBufferRouterResult::notPrepared:
        case AudioBufferRouterResult::snapshotMismatch:
        case AudioBufferRouterResult::generationMismatch:
        case AudioBufferRouterResult::hostedDestinationMismatch:
            staleStateCount.fetch_add (1, std::memory_order_relaxed);
            failedBlockCount.fetch_add (1, std::memory_order_relaxed);
            break;
    }

    if (result == Result::success)
    {
        lastProcessedRuntimeGeneration.store (state.runtimeGeneration, std::memory_order_relaxed);

        // The hosted plug-in runs only after input routing succeeded.
        if (begun)
            state.hostedEndpoint->processBlock (endpointBlock, frameCount, context);

        const bool hostOutputsGiven = outputs.channels != nullptr && outputs.channelCount > 0;
        const bool hostedOutputsReady = begun && endpointBlock.outputsReady && endpointBlock.outputChannels != nullptr;

        if (hostOutputsGiven && hostedOutputsReady)
        {
            for (int i = 0; i < outputs.channelCount; ++i)
            {
                if (outputs.channels[i] == nullptr)
                    continue;
                // Without source indices, host output i takes hosted output i. With {1, 0}, the
                // first two channels are swapped.
                const auto source = outputs.sourceIndices != nullptr ? outputs.sourceIndices[i] : i;
                // Unsigned, so a negative index is refused like one past the end.
                if ((unsigned) source < (unsigned) endpointBlock.outputChannelCount &&
                    endpointBlock.outputChannels[source] != nullptr)
                    juce::FloatVectorOperations::copy (
                        outputs.channels[i], endpointBlock.outputChannels[source], frameCount);
            }
        }

        // The host asked for outputs but the hosted side produced none, so the block fails and the
        // cleared outputs stay silent.
        if (hostOutputsGiven && ! hostedOutputsReady)
        {
            result = Result::hostedOutputUnavailable;
            failedBlockCount.fetch_add (1, std::memory_order_relaxed);
        }
        else
        {
            processedBlockCount.fetch_add (1, std::memory_order_relaxed);
        }
    }

    // endBlock follows every successful beginBlock, including blocks whose routing failed.
    if (begun)
        state.hostedEndpoint->endBlock (endpointBlock);

    return finishBlock (result);
}

} // namespace audio_quorvelin

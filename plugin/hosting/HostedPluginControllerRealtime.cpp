// The audio thread's half of HostedPluginController: pinning, processing and MIDI hand-off.
// Nothing here locks, allocates or waits.
#include "hosting/HostedPluginController.h"

#include "hosting/HostedPluginRealtimeState.h"

namespace audio_quorvelin
{
namespace
{
using Counter = HostedPluginController::RealtimeCounters::Counter;

void increment (Counter& counter) noexcept { counter.fetch_add (1, std::memory_order_relaxed); }

bool isInside (int samplePosition, int numSamples) noexcept
{
    return samplePosition >= 0 && samplePosition < numSamples;
}
} // namespace

// Clears the block first, so a false return always leaves endpointHandle null; processBlock and
// endBlock then do nothing with it. A true return leaves the block pinned, counted in
// blocksInFlight, and the caller must end it with endBlock. Every false return after the pin is
// raised drops the pin before returning.
bool HostedPluginController::beginBlock (
    std::uint64_t generation, int numSamples, HostedAudioEndpointBlock& block) noexcept
{
    block = HostedAudioEndpointBlock {};
    auto& c = *counters;
    increment (c.blocksOffered);
    // A load followed by a store, used as a high-water mark of offered block sizes. Zero and
    // negative sizes are never recorded.
    if (numSamples > 0 &&
        static_cast<std::uint64_t> (numSamples) > c.largestBlockSamples.load (std::memory_order_relaxed))
        c.largestBlockSamples.store (static_cast<std::uint64_t> (numSamples), std::memory_order_relaxed);

    // This quick check skips without touching blocksInFlight, so a paused or detached controller
    // is never pinned.
    if (pauseRealtime.load() || publishedState.load() == nullptr)
    {
        increment (c.blocksSkipped);
        return false;
    }

    // Pinning handshake: raise the count first, then look again, so that the message thread
    // either sees this block in flight or this block sees the detach or the pause.
    auto* state = publishedState.load();
    // Both this increment and the rechecks below use the default sequentially consistent ordering.
    // detachRealtimeState also uses it when it stores the new generation and the null pointer,
    // then spins until the count is zero. So either this recheck sees the detach, or the detach
    // sees this pin and waits for endBlock.
    blocksInFlight.fetch_add (1);
    const auto unpin = [this] { blocksInFlight.fetch_sub (1); };

    // The caller's generation must equal both the state's own generation and the published one.
    // For example, a caller still holding generation 7 is refused once a detach has raised
    // publishedGeneration to 8.
    if (pauseRealtime.load() || state == nullptr || publishedState.load() != state || generation != state->generation ||
        generation != publishedGeneration.load())
    {
        increment (c.generationMismatches);
        increment (c.blocksSkipped);
        unpin();
        return false;
    }

    // A state flagged failed stays skipped until serviceRealtimeFailure detaches it. A zero-sample
    // block is skipped without being counted as a failure.
    if (state->failed.load() || numSamples == 0)
    {
        increment (c.blocksSkipped);
        unpin();
        return false;
    }

    // Checks the invariants buildRealtimeState establishes. views holds one entry for each length
    // from 0 to maximumBlockSize, so views[numSamples] is in range later. A negative numSamples
    // fails here and is reported as a mapping failure.
    const bool shapeHolds = numSamples >= 0 && state->processor != nullptr && state->maximumBlockSize > 0 &&
        state->scratchChannelCount > 0 && state->totalInputChannels <= state->scratchChannelCount &&
        state->totalOutputChannels <= state->scratchChannelCount &&
        static_cast<int> (state->inputChannels.size()) == state->totalInputChannels &&
        static_cast<int> (state->outputChannels.size()) == state->totalOutputChannels &&
        static_cast<int> (state->views.size()) == state->maximumBlockSize + 1;
    if (! shapeHolds)
    {
        increment (c.mappingFailures);
        increment (c.blocksRejected);
        increment (c.blocksSkipped);
        flagFailure (*state, PendingFailure::mappingInvalid);
        unpin();
        return false;
    }

    // A block longer than the prepared scratch capacity marks the state failed. The message thread
    // later turns that into a detach.
    if (numSamples > state->maximumBlockSize)
    {
        increment (c.blocksRejected);
        increment (c.blocksSkipped);
        flagFailure (*state, PendingFailure::oversizeBlock);
        unpin();
        return false;
    }

    // The per-bus counts must add up to the total; for example, buses {2, 0, 1} give 3.
    int busTotal = 0;
    for (auto count : state->inputBusChannelCounts)
        busTotal += count;
    if (busTotal != state->totalInputChannels)
    {
        increment (c.mappingFailures);
        increment (c.blocksSkipped);
        flagFailure (*state, PendingFailure::mappingInvalid);
        unpin();
        return false;
    }

    // These pointers refer to the state's own vectors. They stay valid while the pin is held,
    // because detachRealtimeState frees ownedState only after blocksInFlight reaches zero.
    block.endpointHandle = state;
    block.inputChannels = state->inputChannels.data();
    block.inputBusChannelCounts = state->inputBusChannelCounts.data();
    block.inputBusCount = static_cast<int> (state->inputBusChannelCounts.size());
    block.inputChannelCount = state->totalInputChannels;
    block.outputChannels = state->outputChannels.data();
    block.outputChannelCount = state->totalOutputChannels;
    return true;
}

void HostedPluginController::flagFailure (RealtimeState& state, PendingFailure failure) noexcept
{
    // The first failure of a state is the one reported; a pending one is never overwritten.
    if (! state.failed.exchange (true))
    {
        // Only replaces none, so the code already waiting for serviceRealtimeFailure stays until
        // it is taken with exchange(0). The failed flag stays set on this state object, so later
        // blocks on it are skipped.
        auto expected = static_cast<std::uint8_t> (PendingFailure::none);
        pendingRealtimeFailure.compare_exchange_strong (expected, static_cast<std::uint8_t> (failure));
    }
}

// Takes a block filled by a true beginBlock. A null handle returns at once, and outputsReady
// becomes true only when the plug-in ran without throwing.
void HostedPluginController::processBlock (
    HostedAudioEndpointBlock& block, int numSamples, const AudioInputBlockContext& context) noexcept
{
    auto* state = static_cast<RealtimeState*> (block.endpointHandle);
    if (state == nullptr)
        return;
    block.outputsReady = false;
    auto& c = *counters;

    // The pin keeps the state alive but does not stop a detach. The generation bump made by detach
    // stops processing even while detach is still waiting for this block to leave.
    if (publishedState.load() != state || publishedGeneration.load() != state->generation)
    {
        increment (c.generationMismatches);
        increment (c.blocksSkipped);
        return;
    }
    if (state->failed.load())
    {
        increment (c.blocksSkipped);
        return;
    }

    // Every field must still be exactly what beginBlock copied from the state. Any change by the
    // caller is treated as a mapping failure and fails the state.
    const bool blockMatches = numSamples >= 1 && numSamples <= state->maximumBlockSize &&
        block.inputChannels == state->inputChannels.data() &&
        block.inputBusChannelCounts == state->inputBusChannelCounts.data() &&
        block.inputBusCount == static_cast<int> (state->inputBusChannelCounts.size()) &&
        block.inputChannelCount == state->totalInputChannels && block.outputChannels == state->outputChannels.data() &&
        block.outputChannelCount == state->totalOutputChannels;
    if (! blockMatches)
    {
        increment (c.mappingFailures);
        increment (c.blocksSkipped);
        flagFailure (*state, PendingFailure::mappingInvalid);
        return;
    }

    // views[n] is a buffer of length n over all scratch channels, built ahead of time in
    // buildRealtimeState.
    auto& buffer = state->views[static_cast<size_t> (numSamples)];
    // A plug-in may have cleared the buffer last block; its channels hold fresh input now.
    buffer.setNotClear();
    // Channels from totalInputChannels up are output-only scratch. They are zeroed so the plug-in
    // does not read the previous block's output as input. For example, with 2 inputs and 6
    // outputs, channels 2 to 5 are cleared.
    for (int channel = state->totalInputChannels; channel < state->scratchChannelCount; ++channel)
        juce::FloatVectorOperations::clear (state->scratch.getWritePointer (channel), numSamples);

    // All three buffers start empty each block, so nothing carries over between blocks.
    state->pluginMidi.clear();
    state->hostMidiEcho.clear();
    state->outputMidi.clear();
    state->echoEventCount = 0;
    if (context.collectedMidi != nullptr)
        deliverHostMidi (*state, *context.collectedMidi, numSamples);

    // Records each host event delivered this block, with a hash. forwardProcessorMidi uses these
    // records to recognise the events if the plug-in passes them through unchanged.
    for (const auto event : state->hostMidiEcho)
    {
        auto& echo = state->echoEvents[state->echoEventCount++];
        echo = { event.data, event.numBytes, event.samplePosition, hashMidiBytes (event.data, event.numBytes), false };
    }
    // Observes only what the plug-in was actually given, after the limits and filters in
    // deliverHostMidi.
    observeMidiBuffer (state->pluginMidi, HostedMidiObservationStage::hostInput, numSamples);

    // An exception from the plug-in is caught here, so it does not leave this noexcept function.
    // The block keeps outputsReady false and the state is failed.
    try
    {
        state->processor->processBlock (buffer, state->pluginMidi);
    }
    catch (...)
    {
        increment (c.processingExceptions);
        increment (c.blocksSkipped);
        flagFailure (*state, PendingFailure::processingException);
        return;
    }

    forwardProcessorMidi (*state, numSamples, context);
    block.outputsReady = true;
    increment (c.blocksProcessed);
}

// Applies per-block caps of midiEventLimit events and midiByteLimit bytes. Malformed or
// out-of-block events are dropped one by one and delivery goes on. Reaching either cap ends
// delivery for the rest of the block, and events after it are not counted at all.
void HostedPluginController::deliverHostMidi (
    RealtimeState& state, const juce::MidiBuffer& hostMidi, int numSamples) noexcept
{
    auto& c = *counters;
    increment (c.blocksWithHostMidi);
    int taken = 0;
    int deliveredBytes = 0;
    for (const auto event : hostMidi)
    {
        // Invalid events also count toward the event limit. Only the first event past the limit is
        // counted as dropped before returning.
        if (taken == midiEventLimit)
        {
            increment (c.hostMidiDropped);
            increment (c.hostMidiEventLimitBlocks);
            return;
        }
        ++taken;
        increment (c.hostMidiOffered);

        if (event.data == nullptr || event.numBytes <= 0 || ! isInside (event.samplePosition, numSamples))
        {
            increment (c.hostMidiInvalidOffsets);
            increment (c.hostMidiDropped);
            continue;
        }
        if (! state.acceptsMidi)
        {
            increment (c.hostMidiUnsupported);
            increment (c.hostMidiDropped);
            continue;
        }
        // Written as a subtraction, so deliveredBytes + numBytes is never formed. For example,
        // with a limit of 1024 and 1000 bytes delivered, a 30-byte event fails 30 > 24. A refused
        // addEvent ends delivery in the same way.
        if (event.numBytes > midiByteLimit - deliveredBytes ||
            ! state.hostMidiEcho.addEvent (event.data, event.numBytes, event.samplePosition) ||
            ! state.pluginMidi.addEvent (event.data, event.numBytes, event.samplePosition))
        {
            increment (c.hostMidiDropped);
            increment (c.hostMidiByteLimitBlocks);
            return;
        }
        deliveredBytes += event.numBytes;
        increment (c.hostMidiDelivered);
        c.hostMidiDeliveredBytes.fetch_add (static_cast<std::uint64_t> (event.numBytes), std::memory_order_relaxed);
    }
}

// Copies the plug-in's MIDI output into outputMidi, leaving out echoes of host input, then hands
// it to the sink. Once one event is refused, every later event is only counted. For example, a
// refusal followed by 3 more events gives dropped = 4, echoes included.
void HostedPluginController::forwardProcessorMidi (
    RealtimeState& state, int numSamples, const AudioInputBlockContext& context) noexcept
{
    auto& c = *counters;
    int forwarded = 0;
    int forwardedBytes = 0;
    int dropped = 0;
    for (const auto event : state.pluginMidi)
    {
        if (dropped > 0)
        {
            ++dropped;
            continue;
        }

        const auto hash = hashMidiBytes (event.data, event.numBytes);
        bool echo = false;
        // Each recorded host event can match at most one output event, through its matched flag.
        // The position, size and hash comparisons come before the byte compare, and memcmp runs
        // only when they all agree.
        for (std::uint64_t i = 0; i < state.echoEventCount && ! echo; ++i)
        {
            auto& candidate = state.echoEvents[i];
            if (! candidate.matched && candidate.samplePosition == event.samplePosition &&
                candidate.size == event.numBytes && candidate.hash == hash &&
                std::memcmp (candidate.data, event.data, static_cast<size_t> (event.numBytes)) == 0)
                candidate.matched = echo = true;
        }
        if (echo)
        {
            increment (c.hostMidiEchoesSuppressed);
            continue;
        }

        // The same limits as deliverHostMidi, but only non-echo events count toward them.
        if (forwarded == midiEventLimit || event.numBytes > midiByteLimit - forwardedBytes ||
            ! state.outputMidi.addEvent (event.data, event.numBytes, event.samplePosition))
        {
            dropped = 1;
            continue;
        }
        ++forwarded;
        forwardedBytes += event.numBytes;
    }

    observeMidiBuffer (state.outputMidi, HostedMidiObservationStage::processorOutput, numSamples);
    if (midiOutputSink != nullptr)
    {
        // The sink is told the state's generation, which is the key prepareHostedMidiOutput was
        // given for this state.
        midiOutputSink->enqueuePostProcessMidi (state.outputMidi, context, state.generation, numSamples);
        // What was cut may hold note-offs: the sink must hear of it to release held notes.
        if (dropped > 0)
            midiOutputSink->reportTruncatedMidiOutput (state.generation, dropped);
    }
}

// Counts events and pushes a record for each into a single-writer ring. The audio thread writes;
// serviceMidiObservations on the message thread reads. One slot is always left empty, so the ring
// holds at most observationRingSize - 1 records. For example, with size 8, write at 7 and read at
// 0, next is 0 and the record is dropped.
void HostedPluginController::observeMidiBuffer (
    const juce::MidiBuffer& buffer, HostedMidiObservationStage stage, int numSamples) noexcept
{
    auto& c = *counters;
    const bool output = stage == HostedMidiObservationStage::processorOutput;
    int observed = 0;
    for (const auto event : buffer)
    {
        // At the limit, the output stage records the limit as its event count and still counts the
        // block as having output MIDI before returning.
        if (observed == midiEventLimit)
        {
            increment (output ? c.outputObservationOverflows : c.hostInputObservationOverflows);
            if (output)
            {
                c.lastBlockOutputEvents.store (midiEventLimit, std::memory_order_relaxed);
                increment (c.blocksWithOutputMidi);
            }
            return;
        }
        ++observed;

        const auto eventClass = classifyHostedMidiEvent (event.data, event.numBytes);
        if (output)
        {
            increment (c.outputEventsObserved);
            increment (c.outputMidiEvents);
            increment (c.outputEventsByKind[static_cast<size_t> (eventClass.kind)]);
            // Channel 0 is not counted per channel; channel n is counted at index n - 1.
            if (eventClass.channel >= 1)
                increment (c.outputEventsByChannel[static_cast<size_t> (eventClass.channel - 1)]);
            if (! isInside (event.samplePosition, numSamples))
                increment (c.outputEventsOutsideBlock);
        }
        else
        {
            increment (c.hostInputEventsObserved);
        }

        const auto write = c.writeIndex.load (std::memory_order_relaxed);
        const auto next = (write + 1) % observationRingSize;
        // The acquire pairs with the reader's release of readIndex, so a slot is written only
        // after the reader has finished copying it. When the ring is full, the counters above
        // still advance but no record is written.
        if (next == c.readIndex.load (std::memory_order_acquire))
        {
            increment (c.observationRingOverflows);
            continue;
        }
        c.ring[write] = { stage, eventClass.kind, event.samplePosition, eventClass.channel, event.numBytes };
        // The release makes the record written just above visible to the reader's acquire load of
        // writeIndex.
        c.writeIndex.store (next, std::memory_order_release);
    }

    if (output)
    {
        c.lastBlockOutputEvents.store (static_cast<std::uint64_t> (observed), std::memory_order_relaxed);
        if (observed != 0)
            increment (c.blocksWithOutputMidi);
    }
}

// Only a block from a true beginBlock has a handle, so only pinned blocks are unpinned. Clearing
// the block first means a second endBlock on the same block finds a null handle and does not
// decrement again.
void HostedPluginController::endBlock (HostedAudioEndpointBlock& block) noexcept
{
    if (block.endpointHandle == nullptr)
        return;
    block = HostedAudioEndpointBlock {};
    blocksInFlight.fetch_sub (1);
}

} // namespace audio_quorvelin

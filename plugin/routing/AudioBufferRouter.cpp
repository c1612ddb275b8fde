/*
 * Routes each audio block from physical callback channels into logical channels, then into the
 * hosted plug-in's input channels, following the operations of a RoutingSnapshot. validateSnapshot
 * checks every capacity and index; prepare validates, checks the meter state, sizes two scratch
 * buffers and holds the snapshot by address. run then refuses any block whose snapshot,
 * generations or shapes differ before it writes anything, and meters every channel it wrote.
 * Hosted inputs go either to a caller's destination channels or to hostedScratch, laid out flat
 * through per-bus offsets. release returns everything to the unprepared state and prepare calls it
 * first.
 */
#include "routing/AudioBufferRouter.h"

#include <limits>

namespace audio_quorvelin
{

juce::Result AudioBufferRouter::validateSnapshot (const RoutingSnapshot& snapshot) const
{
    const auto logicalCount = snapshot.getRequiredLogicalChannelCount();
    const auto slotCount = snapshot.getRequiredPhysicalCallbackSlotCount();
    const auto blockSize = snapshot.getMaximumBlockSize();

    // Negative capacities are refused before any size_t cast below could turn them into huge
    // values.
    if (logicalCount < 0 || slotCount < 0 || blockSize < 0)
        return juce::Result::fail ("The routing snapshot contains a negative capacity.");

    // The clear mask and the meter identities must each have exactly one entry per logical
    // channel.
    if (snapshot.getLogicalClearMask().size() != (size_t) logicalCount)
        return juce::Result::fail ("The logical clear mask does not match its capacity.");

    if (snapshot.getLogicalChannelUuids().size() != snapshot.getLogicalClearMask().size())
        return juce::Result::fail ("The logical meter identities do not match their capacity.");

    const auto& busCounts = snapshot.getRequiredHostedInputBusChannelCounts();
    const auto& busMasks = snapshot.getHostedInputClearMasks();

    if (busMasks.size() != busCounts.size())
        return juce::Result::fail ("The hosted clear masks do not match their bus capacities.");

    // Summed in 64 bits so an overflow is caught before prepare adds the counts as int; two buses
    // of 2^30 channels give 2^31 and are refused.
    std::int64_t hostedTotal = 0;
    for (size_t bus = 0; bus < busCounts.size(); ++bus)
    {
        if (busCounts[bus] < 0 || busMasks[bus].size() != (size_t) busCounts[bus])
            return juce::Result::fail ("A hosted clear mask does not match its capacity.");

        hostedTotal += busCounts[bus];
        if (hostedTotal > std::numeric_limits<int>::max())
            return juce::Result::fail ("The hosted input capacity is too large.");
    }

    // A zero block size is allowed only when no channel storage is needed.
    if (blockSize == 0 && (logicalCount > 0 || hostedTotal > 0))
        return juce::Result::fail ("The routing snapshot has storage without a block capacity.");

    // The unsigned casts make a negative index wrap to a large value, so one comparison refuses
    // both negative and too-large indices.
    for (const auto& op : snapshot.getPhysicalToLogicalOperations())
        if ((unsigned) op.callbackSlot >= (unsigned) slotCount ||
            (unsigned) op.logicalChannelIndex >= (unsigned) logicalCount)
            return juce::Result::fail ("A physical-to-logical operation is outside capacity.");

    // The bus index is checked before it is used to index busCounts; the || order keeps that read
    // in range.
    for (const auto& op : snapshot.getLogicalToHostedOperations())
        if ((unsigned) op.logicalChannelIndex >= (unsigned) logicalCount ||
            (unsigned) op.busIndex >= (unsigned) busCounts.size() ||
            (unsigned) op.channelIndex >= (unsigned) busCounts[(size_t) op.busIndex])
            return juce::Result::fail ("A logical-to-hosted operation is outside capacity.");

    return juce::Result::ok();
}

juce::Result AudioBufferRouter::prepare (const RoutingSnapshot& snapshot, RoutedActivityMeterState* meters)
{
    auto validation = validateSnapshot (snapshot);
    if (validation.failed())
        return validation;

    // Null meters mean no metering; non-null meters must match every generation and channel shape
    // of the snapshot.
    if (meters != nullptr &&
        (meters->getGraphGeneration() != snapshot.getGraphGeneration() ||
            meters->getStreamGeneration() != snapshot.getStreamGeneration() ||
            meters->getHostedGeneration() != snapshot.getHostedGeneration() ||
            meters->getLogicalChannelCount() != snapshot.getRequiredLogicalChannelCount() ||
            meters->getHostedInputBusCount() != (int) snapshot.getRequiredHostedInputBusChannelCounts().size()))
        return juce::Result::fail ("The routed meter state does not match its snapshot.");

    // Validation and meter checks come first, so a refused snapshot leaves the previous
    // preparation intact.
    release();

    maximumBlockSize = snapshot.getMaximumBlockSize();
    callbackSlotCount = snapshot.getRequiredPhysicalCallbackSlotCount();
    graphGeneration = snapshot.getGraphGeneration();
    streamGeneration = snapshot.getStreamGeneration();
    hostedGeneration = snapshot.getHostedGeneration();
    hostedInputBusChannelCounts = snapshot.getRequiredHostedInputBusChannelCounts();

    hostedInputBusOffsets.clear();
    hostedInputBusOffsets.reserve (hostedInputBusChannelCounts.size());
    // Offsets place each bus in one flat channel list; counts [2, 1, 3] give offsets [0, 2, 3] and
    // a total of 6.
    int total = 0;
    for (auto count : hostedInputBusChannelCounts)
    {
        hostedInputBusOffsets.push_back (total);
        total += count; // bounded by validateSnapshot
    }
    hostedInputChannelTotal = total;

    // setSize reallocates only when a dimension changed; the clears then run once
    // and leave both buffers flagged clear, so the first block skips them.
    logicalScratch.setSize (snapshot.getRequiredLogicalChannelCount(), maximumBlockSize, false, true, false);
    hostedScratch.setSize (hostedInputChannelTotal, maximumBlockSize, false, true, false);
    logicalScratch.clear();
    hostedScratch.clear();

    // The snapshot is held by address, so it must stay alive until release or the next prepare,
    // and run accepts only this same object.
    preparedSnapshot = &snapshot;
    meterState = meters;
    lastResult = AudioBufferRouterResult::success;
    return juce::Result::ok();
}

void AudioBufferRouter::release()
{
    preparedSnapshot = nullptr;
    meterState = nullptr;
    graphGeneration = streamGeneration = hostedGeneration = 0;
    maximumBlockSize = 0;
    callbackSlotCount = 0;
    lastValidSampleCount = 0;
    lastResult = AudioBufferRouterResult::notPrepared;
    hostedInputBusChannelCounts.clear();
    hostedInputBusOffsets.clear();
    hostedInputChannelTotal = 0;
    // Zero-sized scratch means the channel getters below return null until the next prepare.
    logicalScratch.setSize (0, 0);
    hostedScratch.setSize (0, 0);
}

const float* AudioBufferRouter::getLogicalChannelData (int index) const noexcept
{
    // The unsigned cast returns null for a negative or too-large index instead of reading out of
    // range.
    if ((unsigned) index >= (unsigned) logicalScratch.getNumChannels())
        return nullptr;
    return logicalScratch.getReadPointer (index);
}

const float* AudioBufferRouter::getHostedScratchChannelData (int index) const noexcept
{
    if ((unsigned) index >= (unsigned) hostedScratch.getNumChannels())
        return nullptr;
    return hostedScratch.getReadPointer (index);
}

// A refused block clears the scratch and the meters, so nothing left over from an earlier block is
// read or shown afterwards.
AudioBufferRouterResult AudioBufferRouter::fail (AudioBufferRouterResult result) noexcept
{
    logicalScratch.clear(); // no-ops while already flagged clear
    hostedScratch.clear();
    if (meterState != nullptr)
        meterState->clearAll();
    lastValidSampleCount = 0;
    lastResult = result;
    return result;
}

bool AudioBufferRouter::destinationMatches (const AudioBufferRouterHostedDestination& destination) const noexcept
{
    const auto busCount = (int) hostedInputBusChannelCounts.size();

    // The destination must have exactly the prepared shape; null arrays are accepted only when
    // their count is zero.
    if (destination.busCount != busCount || destination.channelCount != hostedInputChannelTotal)
        return false;
    if (busCount > 0 && destination.busChannelCounts == nullptr)
        return false;
    if (hostedInputChannelTotal > 0 && destination.channels == nullptr)
        return false;

    for (int bus = 0; bus < busCount; ++bus)
        if (destination.busChannelCounts[bus] != hostedInputBusChannelCounts[(size_t) bus])
            return false;

    // Every channel pointer must be non-null, because run writes to any channel a mask or
    // operation names.
    for (int channel = 0; channel < hostedInputChannelTotal; ++channel)
        if (destination.channels[channel] == nullptr)
            return false;

    return true;
}

AudioBufferRouterResult AudioBufferRouter::execute (
    const RoutingSnapshot& snapshot, const AudioBufferRouterBlock& block) noexcept
{
    // Without a destination, hosted inputs are written to hostedScratch, readable through
    // getHostedScratchChannelData.
    return run (snapshot, block, nullptr);
}

AudioBufferRouterResult AudioBufferRouter::execute (const RoutingSnapshot& snapshot,
    const AudioBufferRouterBlock& block, const AudioBufferRouterHostedDestination& destination) noexcept
{
    return run (snapshot, block, &destination);
}

AudioBufferRouterResult AudioBufferRouter::run (const RoutingSnapshot& snapshot, const AudioBufferRouterBlock& block,
    const AudioBufferRouterHostedDestination* destination) noexcept
{
    using Result = AudioBufferRouterResult;

    // Every check comes before the first write, so a refused block never writes
    // into the hosted plug-in's buffers.
    if (preparedSnapshot == nullptr)
        return fail (Result::notPrepared);
    // Compared by address, so an equal copy of the prepared snapshot is still refused.
    if (&snapshot != preparedSnapshot)
        return fail (Result::snapshotMismatch);
    if (block.graphGeneration != graphGeneration || block.streamGeneration != streamGeneration ||
        block.hostedGeneration != hostedGeneration)
        return fail (Result::generationMismatch);
    // numSamples must lie in [0, maximumBlockSize] because the scratch buffers hold only that many
    // samples.
    if (block.numSamples < 0 || block.numSamples > maximumBlockSize)
        return fail (Result::invalidSampleCount);
    if (block.inputChannelCount != callbackSlotCount)
        return fail (Result::inputChannelShapeMismatch);

    const auto numSamples = block.numSamples;

    // Zero samples is no failure: meters are cleared and the scratch is left as it was.
    if (numSamples == 0)
    {
        if (meterState != nullptr)
            meterState->clearAll();
        lastValidSampleCount = 0;
        lastResult = Result::zeroSamples;
        return Result::zeroSamples;
    }

    const auto& physicalOperations = snapshot.getPhysicalToLogicalOperations();
    // Only the slots named by operations are checked, so unused slots may be null.
    if (! physicalOperations.empty())
    {
        if (block.inputChannels == nullptr)
            return fail (Result::missingInputChannel);
        for (const auto& op : physicalOperations)
            if (block.inputChannels[op.callbackSlot] == nullptr)
                return fail (Result::missingInputChannel);
    }

    if (destination != nullptr && ! destinationMatches (*destination))
        return fail (Result::hostedDestinationMismatch);

    // Audio Links.
    const auto& logicalMask = snapshot.getLogicalClearMask();
    const auto logicalCount = (int) logicalMask.size();
    for (int link = 0; link < logicalCount; ++link)
        if (logicalMask[(size_t) link] != 0)
            logicalScratch.clear (link, 0, numSamples); // skipped while the buffer is flagged clear

    // Copies overwrite rather than add, so when two operations target one logical channel the
    // later one wins.
    for (const auto& op : physicalOperations)
        juce::FloatVectorOperations::copy (
            logicalScratch.getWritePointer (op.logicalChannelIndex), block.inputChannels[op.callbackSlot], numSamples);

    // Every logical channel is metered after the copies, masked or not.
    if (meterState != nullptr)
        for (int link = 0; link < logicalCount; ++link)
            meterState->publishLogicalChannel (link, logicalScratch.getReadPointer (link), numSamples);

    // Hosted inputs.
    const auto& hostedMasks = snapshot.getHostedInputClearMasks();
    const auto busCount = (int) hostedInputBusChannelCounts.size();

    // Resolves a bus and channel to its flat index, in the caller's destination or in
    // hostedScratch.
    auto targetFor = [&] (int bus, int channel) noexcept -> float* {
        const auto index = hostedInputBusOffsets[(size_t) bus] + channel;
        return destination != nullptr ? destination->channels[index] : hostedScratch.getWritePointer (index);
    };

    for (int bus = 0; bus < busCount; ++bus)
    {
        const auto& mask = hostedMasks[(size_t) bus];
        // Only channels whose mask entry is nonzero are cleared; the others keep what they held.
        for (int channel = 0; channel < hostedInputBusChannelCounts[(size_t) bus]; ++channel)
        {
            if (mask[(size_t) channel] == 0)
                continue;
            if (destination != nullptr)
                juce::FloatVectorOperations::clear (
                    destination->channels[hostedInputBusOffsets[(size_t) bus] + channel], numSamples);
            else
                hostedScratch.clear (hostedInputBusOffsets[(size_t) bus] + channel, 0, numSamples);
        }
    }

    // As with logical channels, a later operation onto the same hosted channel overwrites the
    // earlier one.
    for (const auto& op : snapshot.getLogicalToHostedOperations())
        juce::FloatVectorOperations::copy (targetFor (op.busIndex, op.channelIndex),
            logicalScratch.getReadPointer (op.logicalChannelIndex), numSamples);

    if (meterState != nullptr)
    {
        for (int bus = 0; bus < busCount; ++bus)
            for (int channel = 0; channel < hostedInputBusChannelCounts[(size_t) bus]; ++channel)
            {
                const auto index = hostedInputBusOffsets[(size_t) bus] + channel;
                // Meters read back from wherever the samples were written, the destination or
                // hostedScratch.
                const float* target =
                    destination != nullptr ? destination->channels[index] : hostedScratch.getReadPointer (index);
                meterState->publishHostedInput (bus, channel, target, numSamples);
            }
    }

    // The sample count is recorded only on success; every refusal path sets it to zero.
    lastValidSampleCount = numSamples;
    lastResult = Result::success;
    return Result::success;
}

} // namespace audio_quorvelin

/*
 * Implements a single-producer, single-consumer ring of 32 preallocated block slots. enqueue
 * copies a whole MIDI buffer into the slot at writeIndex and publishes it with a release store of
 * the index. peek and pop, on the consumer side, read the slot at readIndex after an acquire load
 * of writeIndex. Refusals and progress are tallied in relaxed atomic counters, which
 * getDiagnostics reads one by one. resetWhenStopped rewinds both indices and may only run while
 * neither side does.
 */
#include "midi/HostedMidiEventQueue.h"

#include <cstring>

namespace audio_quorvelin
{

// The producer's promise never to lock or wait rests on these atomics never falling back to a
// lock.
static_assert (std::atomic<std::uint32_t>::is_always_lock_free);
static_assert (std::atomic<std::uint64_t>::is_always_lock_free);

std::unique_ptr<HostedMidiEventQueue> HostedMidiEventQueue::create()
{
    return std::make_unique<HostedMidiEventQueue>();
}

HostedMidiEnqueueResult HostedMidiEventQueue::refuse (
    Counter counter, HostedMidiEnqueueResult result, int events) noexcept
{
    counters[counter].fetch_add (1, std::memory_order_relaxed);
    counters[eventsDropped].fetch_add (static_cast<std::uint64_t> (events), std::memory_order_relaxed);
    return result;
}

HostedMidiEnqueueResult HostedMidiEventQueue::enqueue (const juce::MidiBuffer& buffer, std::uint64_t streamKey,
    std::uint64_t outputKey, std::uint64_t configurationEpoch, std::uint64_t firstSamplePosition, double sampleRate,
    int numSamples, std::int64_t enqueueTicks) noexcept
{
    if (buffer.isEmpty())
        return HostedMidiEnqueueResult::empty;

    const auto eventTotal = buffer.getNumEvents();
    if (eventTotal > HostedMidiEventBlock::maximumEvents)
        return refuse (tooManyEventsRefusals, HostedMidiEnqueueResult::tooManyEvents, eventTotal);

    // A relaxed load is enough here because no other thread changes writeIndex.
    const auto write = writeIndex.load (std::memory_order_relaxed); // only this thread stores it
    const auto read = readIndex.load (std::memory_order_acquire); // the consumer is done with slots before it
    // The queue is full when advancing write would meet read. For example, with write 31 and read
    // 0, (31 + 1) % 32 == 0, so the block is refused. This keeps one slot empty, so write == read
    // can only mean empty.
    if ((write + 1) % slotCount == read)
        return refuse (queueFullRefusals, HostedMidiEnqueueResult::queueFull, eventTotal);

    // The slot is unpublished, so the consumer does not look at it while it is filled; a block
    // refused half-way leaves it partly written and still unpublished.
    auto& slot = slots[write];
    slot.streamKey = streamKey;
    slot.outputKey = outputKey;
    slot.configurationEpoch = configurationEpoch;
    slot.firstSamplePosition = firstSamplePosition;
    slot.enqueueTime = enqueueTicks;
    slot.sampleRate = sampleRate;
    slot.sampleCount = numSamples;
    slot.eventCount = 0;
    slot.byteCount = 0;

    for (const auto metadata : buffer)
    {
        // With numSamples 512, only positions 0 to 511 are accepted.
        if (metadata.samplePosition < 0 || metadata.samplePosition >= numSamples)
            return refuse (invalidPositionRefusals, HostedMidiEnqueueResult::invalidPosition, eventTotal);

        // The limit is compared with the bytes still free rather than summed, so it cannot
        // overflow. With byteCount 65530, a 7-byte event exceeds the 6 free bytes and the block is
        // refused.
        if (metadata.data == nullptr || metadata.numBytes <= 0 ||
            metadata.numBytes > HostedMidiEventBlock::maximumBytes - static_cast<int> (slot.byteCount))
            return refuse (invalidDataRefusals, HostedMidiEnqueueResult::invalidData, eventTotal);

        // eventCount stays below maximumEvents because eventTotal was checked against it before
        // this loop.
        slot.events[slot.eventCount] = { metadata.samplePosition, slot.byteCount, metadata.numBytes };
        std::memcpy (slot.data.data() + slot.byteCount, metadata.data, static_cast<std::size_t> (metadata.numBytes));
        slot.byteCount += static_cast<std::uint32_t> (metadata.numBytes);
        ++slot.eventCount;
    }

    // Counters are only advanced for blocks copied in full; refused blocks go through refuse
    // instead.
    counters[blocksEnqueued].fetch_add (1, std::memory_order_relaxed);
    counters[eventsEnqueued].fetch_add (slot.eventCount, std::memory_order_relaxed);
    counters[eventsPending].fetch_add (slot.eventCount, std::memory_order_relaxed);
    counters[bytesEnqueued].fetch_add (slot.byteCount, std::memory_order_relaxed);

    // The release store makes every slot write above visible to a consumer whose acquire load sees
    // the new index.
    writeIndex.store ((write + 1) % slotCount, std::memory_order_release);

    // This relies on unsigned wrap-around, which works because 32 divides 2^32. With write 3 and
    // read 30, the result is 6: slots 30, 31, 0, 1, 2 and 3.
    const auto queued = (write - read + 1) % slotCount;
    auto highest = highWaterMark.load (std::memory_order_relaxed);
    // On failure compare_exchange_weak reloads highest, so the loop only stops once the mark is at
    // least queued; it never lowers the mark.
    while (queued > highest && ! highWaterMark.compare_exchange_weak (highest, queued, std::memory_order_relaxed)) {}

    return HostedMidiEnqueueResult::queued;
}

const HostedMidiEventBlock* HostedMidiEventQueue::peek() const noexcept
{
    const auto read = readIndex.load (std::memory_order_relaxed); // only the consumer stores it
    if (read == writeIndex.load (std::memory_order_acquire))
        return nullptr;
    // The slot stays untouched until pop advances readIndex, because the producer refuses to write
    // into it before then.
    return &slots[read];
}

void HostedMidiEventQueue::pop() noexcept
{
    const auto read = readIndex.load (std::memory_order_relaxed);
    if (read == writeIndex.load (std::memory_order_acquire))
        return;

    // The pending count is taken down before the slot is handed back, while its eventCount is
    // still this block's.
    counters[eventsPending].fetch_sub (slots[read].eventCount, std::memory_order_relaxed);
    // This release store returns the slot to the producer; its acquire load of readIndex then
    // orders any refill after this read.
    readIndex.store ((read + 1) % slotCount, std::memory_order_release);
}

HostedMidiEventQueueDiagnostics HostedMidiEventQueue::getDiagnostics() const noexcept
{
    const auto get = [this] (Counter counter) { return counters[counter].load (std::memory_order_relaxed); };
    return { get (blocksEnqueued), get (eventsEnqueued), get (bytesEnqueued), get (eventsPending), get (eventsDropped),
        get (queueFullRefusals), get (tooManyEventsRefusals), get (invalidDataRefusals), get (invalidPositionRefusals),
        highWaterMark.load (std::memory_order_relaxed) };
}

void HostedMidiEventQueue::resetWhenStopped() noexcept
{
    // Relaxed stores are enough only because neither side runs. The other counters and the
    // high-water mark are kept.
    writeIndex.store (0, std::memory_order_relaxed);
    readIndex.store (0, std::memory_order_relaxed);
    counters[eventsPending].store (0, std::memory_order_relaxed);
}

} // namespace audio_quorvelin

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace audio_quorvelin
{

/** One host audio block of the hosted plug-in's MIDI output: its timing and a flat copy of its
    events, so the consumer never touches the producer's buffer. */
struct HostedMidiEventBlock
{
    static constexpr int maximumEvents = 1024;
    static constexpr int maximumBytes = 65536;

    struct Event
    {
        std::int32_t sampleOffset = 0; // in the block
        std::uint32_t dataOffset = 0; // into `data`
        std::int32_t size = 0; // in bytes
    };

    std::uint64_t streamKey = 0; // the router's prepared stream key when queued
    std::uint64_t outputKey = 0; // the hosted output key passed with the block
    std::uint64_t configurationEpoch = 0; // the router's dispatch epoch when queued
    std::uint64_t firstSamplePosition = 0;
    std::int64_t enqueueTime = 0; // juce::Time::getHighResolutionTicks() at enqueue
    double sampleRate = 0.0;
    std::int32_t sampleCount = 0;
    std::uint32_t eventCount = 0; // 0 .. maximumEvents
    std::uint32_t byteCount = 0; // 0 .. maximumBytes
    std::array<Event, maximumEvents> events {};
    std::array<std::uint8_t, maximumBytes> data {}; // the events' raw bytes, packed in event order
};

/** Counters of the queue, read one by one (not one consistent snapshot). */
struct HostedMidiEventQueueDiagnostics
{
    std::uint64_t blocksEnqueued = 0;
    std::uint64_t eventsEnqueued = 0;
    std::uint64_t bytesEnqueued = 0;
    std::uint64_t eventsPending = 0; // in queued blocks not yet popped
    std::uint64_t eventsDropped = 0; // every event of every refused block
    std::uint64_t queueFullRefusals = 0;
    std::uint64_t tooManyEventsRefusals = 0;
    std::uint64_t invalidDataRefusals = 0;
    std::uint64_t invalidPositionRefusals = 0;
    std::uint32_t highWaterMark = 0; // most blocks queued right after an enqueue

    bool operator== (const HostedMidiEventQueueDiagnostics&) const = default;
};

enum class HostedMidiEnqueueResult : std::uint8_t
{
    empty = 0, // the buffer held no event; nothing done
    queued = 1,
    queueFull = 2, // 31 blocks already wait
    tooManyEvents = 3, // more than 1024 events
    invalidData = 4, // an event without data, of size 0 or less, or past 65536 bytes in total
    invalidPosition = 5 // an event before the block or at or after its end
};

/** Carries the hosted plug-in's MIDI output, one whole block per slot, from the host's audio
    thread (the one producer) to the MIDI router's dispatch thread (the one consumer).

    The producer never allocates, locks or waits: a block that does not fit is refused whole,
    counted, and its events are counted as dropped. The object is large (32 slots of about
    77 KiB) and is made once, zero-filled, with the router; make it with `create()`.

    One slot always stays empty, so at most 31 blocks wait. */
class alignas (64) HostedMidiEventQueue
{
public:
    static constexpr std::uint32_t slotCount = 32;
    static constexpr std::uint32_t maximumQueuedBlocks = slotCount - 1;

    HostedMidiEventQueue() = default;
    HostedMidiEventQueue (const HostedMidiEventQueue&) = delete;
    HostedMidiEventQueue& operator= (const HostedMidiEventQueue&) = delete;

    /** A zero-filled queue on the heap, aligned to 64 bytes. */
    static std::unique_ptr<HostedMidiEventQueue> create();

    /** Producer side (host audio thread): copies the buffer's events into the next slot and
        publishes it, or refuses the whole block. Lock-free, allocation-free, wait-free. */
    HostedMidiEnqueueResult enqueue (const juce::MidiBuffer& buffer, std::uint64_t streamKey, std::uint64_t outputKey,
        std::uint64_t configurationEpoch, std::uint64_t firstSamplePosition, double sampleRate, int numSamples,
        std::int64_t enqueueTicks) noexcept;

    /** Consumer side: the oldest queued block, or null when empty. It stays valid and unchanged
        until the consumer pops it. */
    const HostedMidiEventBlock* peek() const noexcept;

    /** Consumer side: drops the oldest block, if any. */
    void pop() noexcept;

    /** Any thread. */
    HostedMidiEventQueueDiagnostics getDiagnostics() const noexcept;

    /** Empties the queue in place (both indices and the pending count become 0); blocks still
        queued are lost without being counted as dropped. Only while neither side runs. */
    void resetWhenStopped() noexcept;

private:
    enum Counter
    {
        blocksEnqueued,
        eventsEnqueued,
        bytesEnqueued,
        eventsPending,
        eventsDropped,
        queueFullRefusals,
        tooManyEventsRefusals,
        invalidDataRefusals,
        invalidPositionRefusals,
        counterCount
    };

    HostedMidiEnqueueResult refuse (Counter counter, HostedMidiEnqueueResult result, int events) noexcept;

    std::array<HostedMidiEventBlock, slotCount> slots {};
    // Each index on a cache line of its own, so producer and consumer never share a line.
    alignas (64) std::atomic<std::uint32_t> writeIndex { 0 }; // advanced by the producer only
    alignas (64) std::atomic<std::uint32_t> readIndex { 0 }; // advanced by the consumer only
    std::array<std::atomic<std::uint64_t>, counterCount> counters {};
    std::atomic<std::uint32_t> highWaterMark { 0 };
};

} // namespace audio_quorvelin

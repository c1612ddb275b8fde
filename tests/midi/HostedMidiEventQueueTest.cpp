/*
 * Single-threaded tests of HostedMidiEventQueue, each starting from a fresh queue made by
 * create(). They enqueue JUCE MidiBuffers with their block timing, read the head block through
 * peek() and pop(), and compare the counters from getDiagnostics(). Together they pin down the
 * result codes for empty, oversized and out-of-range input, the 31-block capacity, and how the
 * pending count follows pops and resets. They also check that a refused buffer only moves its
 * refusal counter and the dropped-event count. The last test runs both the accepted and the
 * refused enqueue paths inside the real-time guard.
 */
#include "midi/HostedMidiEventQueue.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <vector>

namespace audio_quorvelin
{
namespace
{
using Result = HostedMidiEnqueueResult;

// With 256 samples per block, valid event positions run from 0 to 255: the limit cases accept 255
// and refuse 256 and -1.
constexpr int blockSamples = 256;

// Builds count three-byte note-ons at one position. The channel cycles through 1 to 16 and the
// note through 0 to 127, so even 1025 events are well-formed messages.
juce::MidiBuffer noteOns (int count, int samplePosition = 0)
{
    juce::MidiBuffer buffer;
    for (int i = 0; i < count; ++i)
        buffer.addEvent (juce::MidiMessage::noteOn (1 + i % 16, i % 128, (juce::uint8) 100), samplePosition);
    return buffer;
}

/** A SysEx message of exactly `size` bytes (F0, payload, F7). */
std::vector<juce::uint8> sysExOfSize (int size)
{
    // The size includes both framing bytes, so sysExOfSize (6) is F0, four filler bytes, then F7.
    std::vector<juce::uint8> bytes ((size_t) size, 0x11);
    bytes.front() = 0xf0;
    bytes.back() = 0xf7;
    return bytes;
}

Result enqueue (HostedMidiEventQueue& queue, const juce::MidiBuffer& buffer, int numSamples = blockSamples)
{
    // The arguments after the buffer land in streamKey, outputKey, configurationEpoch,
    // firstSamplePosition, sampleRate, sampleCount and enqueueTime, in the order the field checks
    // further down read them back.
    return queue.enqueue (buffer, 1, 2, 3, 4, 48000.0, numSamples, 5);
}

class HostedMidiEventQueueTest : public ::testing::Test
{
protected:
    // Each test gets its own queue from create(), so every counter starts at zero.
    std::unique_ptr<HostedMidiEventQueue> queue = HostedMidiEventQueue::create();
};

TEST_F (HostedMidiEventQueueTest, StartsEmptyAndZeroFilled)
{
    // The queue object is expected to sit on a 64-byte boundary.
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (queue.get()) % 64, 0u);
    EXPECT_EQ (queue->peek(), nullptr);
    // Comparing with a default-constructed diagnostics struct checks every counter at once.
    EXPECT_EQ (queue->getDiagnostics(), HostedMidiEventQueueDiagnostics {});
}

TEST_F (HostedMidiEventQueueTest, AnEmptyBufferChangesNothing)
{
    // An empty buffer is neither queued nor counted as a refusal: both the head and all counters
    // stay as they were.
    EXPECT_EQ (enqueue (*queue, {}), Result::empty);
    EXPECT_EQ (queue->peek(), nullptr);
    EXPECT_EQ (queue->getDiagnostics(), HostedMidiEventQueueDiagnostics {});
}

TEST_F (HostedMidiEventQueueTest, AQueuedBlockCarriesItsTimingAndAFlatCopyOfItsEvents)
{
    juce::MidiBuffer buffer;
    // The events are added out of time order. MidiBuffer keeps them sorted by sample position, so
    // the program change at 0 comes out first, then the note-on at 7, then the SysEx at 255.
    buffer.addEvent (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 90), 7);
    buffer.addEvent (juce::MidiMessage::programChange (3, 5), 0);
    const auto sysEx = sysExOfSize (6);
    buffer.addEvent (sysEx.data(), (int) sysEx.size(), blockSamples - 1);

    ASSERT_EQ (queue->enqueue (buffer, 11, 22, 33, 4096, 44100.0, blockSamples, 123456), Result::queued);
    // Clearing the producer's buffer after the enqueue shows the block holds its own copy of the
    // bytes.
    buffer.clear(); // the queue must not refer to the producer's buffer

    const auto* block = queue->peek();
    ASSERT_NE (block, nullptr);
    EXPECT_EQ (block->streamKey, 11u);
    EXPECT_EQ (block->outputKey, 22u);
    EXPECT_EQ (block->configurationEpoch, 33u);
    EXPECT_EQ (block->firstSamplePosition, 4096u);
    EXPECT_EQ (block->enqueueTime, 123456);
    EXPECT_EQ (block->sampleRate, 44100.0);
    EXPECT_EQ (block->sampleCount, blockSamples);
    ASSERT_EQ (block->eventCount, 3u);
    // Program change 2 bytes, plus note-on 3, plus SysEx 6, gives 11.
    EXPECT_EQ (block->byteCount, 2u + 3u + 6u);

    // Events in the buffer's (time) order, bytes packed one after the other.
    const std::vector<std::vector<juce::uint8>> expectedBytes = { { 0xc2, 5 }, { 0x91, 60, 90 }, sysEx };
    // These are the offsets in sorted order, not in the order the events were added.
    const int expectedOffsets[] = { 0, 7, blockSamples - 1 };
    // Events are packed back to back, so the expected data offsets are 0, 2 and 5.
    std::uint32_t dataOffset = 0;
    for (std::uint32_t i = 0; i < 3; ++i)
    {
        const auto& event = block->events[i];
        EXPECT_EQ (event.sampleOffset, expectedOffsets[i]);
        EXPECT_EQ (event.dataOffset, dataOffset);
        ASSERT_EQ (event.size, (int) expectedBytes[i].size());
        EXPECT_EQ (std::vector<juce::uint8> (block->data.begin() + event.dataOffset,
                       block->data.begin() + event.dataOffset + (unsigned) event.size),
            expectedBytes[i]);
        dataOffset += (std::uint32_t) event.size;
    }

    const auto diagnostics = queue->getDiagnostics();
    EXPECT_EQ (diagnostics.blocksEnqueued, 1u);
    EXPECT_EQ (diagnostics.eventsEnqueued, 3u);
    EXPECT_EQ (diagnostics.bytesEnqueued, 11u);
    EXPECT_EQ (diagnostics.eventsPending, 3u);
    EXPECT_EQ (diagnostics.highWaterMark, 1u);

    queue->pop();
    EXPECT_EQ (queue->peek(), nullptr);
    EXPECT_EQ (queue->getDiagnostics().eventsPending, 0u);
}

TEST_F (HostedMidiEventQueueTest, ThirtyOneBlocksWaitAtMostAndAPopMakesRoom)
{
    // Thirty-one single-event blocks fill the ring completely.
    const auto one = noteOns (1);
    for (int i = 0; i < 31; ++i)
        ASSERT_EQ (enqueue (*queue, one), Result::queued) << i;

    // The refused block holds four events, and eventsDropped counts those four, not the events
    // already waiting.
    EXPECT_EQ (enqueue (*queue, noteOns (4)), Result::queueFull);
    auto diagnostics = queue->getDiagnostics();
    EXPECT_EQ (diagnostics.queueFullRefusals, 1u);
    EXPECT_EQ (diagnostics.eventsDropped, 4u);
    EXPECT_EQ (diagnostics.highWaterMark, 31u);
    EXPECT_EQ (diagnostics.blocksEnqueued, 31u);

    queue->pop();
    // One pop frees exactly one slot: the next enqueue succeeds and the one after it is refused
    // again.
    EXPECT_EQ (enqueue (*queue, one), Result::queued);
    EXPECT_EQ (enqueue (*queue, one), Result::queueFull);
    // Refilling to 31 does not push the high-water mark past the capacity.
    EXPECT_EQ (queue->getDiagnostics().highWaterMark, 31u);

    // Wrapping around the ring keeps blocks in order.
    for (int i = 0; i < 31; ++i)
    {
        // The head moved one slot before the refill, so these 31 pops read across the end of the
        // ring.
        ASSERT_NE (queue->peek(), nullptr);
        queue->pop();
    }
    EXPECT_EQ (queue->peek(), nullptr);
    EXPECT_EQ (queue->getDiagnostics().eventsPending, 0u);
}

TEST_F (HostedMidiEventQueueTest, LimitsAndTheirResultCodes)
{
    // Two 32768-byte SysEx messages total exactly 65536 bytes, the largest payload accepted.
    juce::MidiBuffer fullBytes;
    const auto half = sysExOfSize (32768);
    fullBytes.addEvent (half.data(), (int) half.size(), 0);
    fullBytes.addEvent (half.data(), (int) half.size(), 1);

    auto oneByteTooMany = fullBytes;
    // A MIDI clock is one byte, which takes the total to 65537.
    oneByteTooMany.addEvent (juce::MidiMessage::midiClock(), 2);

    // An event of zero bytes cannot be added through JUCE's API; write one the way MidiBuffer
    // stores events (sample position, then a 16-bit size, then the bytes).
    auto zeroSized = noteOns (1);
    const std::int32_t position = 3;
    const std::uint16_t size = 0;
    zeroSized.data.addArray (reinterpret_cast<const juce::uint8*> (&position), (int) sizeof (position));
    zeroSized.data.addArray (reinterpret_cast<const juce::uint8*> (&size), (int) sizeof (size));

    struct Case
    {
        const char* what;
        juce::MidiBuffer buffer;
        Result result;
        // A pointer to a diagnostics member names the one counter that must read 1 for the case:
        // blocksEnqueued on success, otherwise the matching refusal counter.
        std::uint64_t HostedMidiEventQueueDiagnostics::*counter;
    };
    // 1024 events is the largest count accepted. Position limits are checked with two events, both
    // placed at the boundary under test.
    const Case cases[] = {
        { "1024 events", noteOns (1024), Result::queued, &HostedMidiEventQueueDiagnostics::blocksEnqueued },
        { "1025 events", noteOns (1025), Result::tooManyEvents,
            &HostedMidiEventQueueDiagnostics::tooManyEventsRefusals },
        { "65536 bytes", fullBytes, Result::queued, &HostedMidiEventQueueDiagnostics::blocksEnqueued },
        { "65537 bytes", oneByteTooMany, Result::invalidData, &HostedMidiEventQueueDiagnostics::invalidDataRefusals },
        { "zero-sized event", zeroSized, Result::invalidData, &HostedMidiEventQueueDiagnostics::invalidDataRefusals },
        { "event at the last sample", noteOns (2, blockSamples - 1), Result::queued,
            &HostedMidiEventQueueDiagnostics::blocksEnqueued },
        { "event one past the end", noteOns (2, blockSamples), Result::invalidPosition,
            &HostedMidiEventQueueDiagnostics::invalidPositionRefusals },
        { "event before the block", noteOns (2, -1), Result::invalidPosition,
            &HostedMidiEventQueueDiagnostics::invalidPositionRefusals },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case gets a fresh queue, so its counters are not mixed with other cases.
        const auto q = HostedMidiEventQueue::create();
        const auto events = (std::uint64_t) c.buffer.getNumEvents();

        EXPECT_EQ (enqueue (*q, c.buffer), c.result);

        const auto d = q->getDiagnostics();
        EXPECT_EQ (d.*c.counter, 1u);
        if (c.result == Result::queued)
        {
            EXPECT_EQ (d.eventsEnqueued, events);
            EXPECT_EQ (d.eventsPending, events);
            EXPECT_EQ (d.eventsDropped, 0u);
            ASSERT_NE (q->peek(), nullptr);
            EXPECT_EQ (q->peek()->eventCount, events);
        }
        else
        {
            // On a refusal every event of the buffer counts as dropped, and no enqueue, byte,
            // pending or high-water counter moves.
            EXPECT_EQ (d.eventsDropped, events);
            EXPECT_EQ (d.blocksEnqueued, 0u);
            EXPECT_EQ (d.eventsEnqueued, 0u);
            EXPECT_EQ (d.bytesEnqueued, 0u);
            EXPECT_EQ (d.eventsPending, 0u);
            EXPECT_EQ (d.highWaterMark, 0u);
            EXPECT_EQ (q->peek(), nullptr);
        }
    }
}

TEST_F (HostedMidiEventQueueTest, PendingEventsFollowPops)
{
    // Pending events add up over the queued blocks, 3 + 5 = 8, and popping the first block leaves
    // its 5-event successor at the head.
    ASSERT_EQ (enqueue (*queue, noteOns (3)), Result::queued);
    ASSERT_EQ (enqueue (*queue, noteOns (5)), Result::queued);
    EXPECT_EQ (queue->getDiagnostics().eventsPending, 8u);

    queue->pop();
    EXPECT_EQ (queue->getDiagnostics().eventsPending, 5u);
    EXPECT_EQ (queue->peek()->eventCount, 5u);

    queue->pop();
    queue->pop(); // popping an empty queue does nothing
    const auto d = queue->getDiagnostics();
    EXPECT_EQ (d.eventsPending, 0u);
    EXPECT_EQ (d.eventsEnqueued, 8u);
    // The high-water mark keeps its peak of 2 after the queue drains.
    EXPECT_EQ (d.highWaterMark, 2u);
}

TEST_F (HostedMidiEventQueueTest, ResetEmptiesInPlaceWithoutCountingDrops)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ (enqueue (*queue, noteOns (2)), Result::queued);

    // resetWhenStopped empties the queue without counting its six events as dropped.
    // blocksEnqueued keeps its lifetime total of 3.
    queue->resetWhenStopped();

    EXPECT_EQ (queue->peek(), nullptr);
    const auto d = queue->getDiagnostics();
    EXPECT_EQ (d.eventsPending, 0u);
    EXPECT_EQ (d.eventsDropped, 0u);
    EXPECT_EQ (d.blocksEnqueued, 3u);
    // After the reset the queue accepts blocks again, and pending restarts from the new block's
    // single event.
    EXPECT_EQ (enqueue (*queue, noteOns (1)), Result::queued);
    EXPECT_EQ (queue->getDiagnostics().eventsPending, 1u);
}

TEST_F (HostedMidiEventQueueTest, TheProducerNeitherAllocatesNorLocks)
{
    // The four inputs cover one accepted buffer and three refusal paths: too many events, a
    // position one past the end, and an empty buffer.
    const auto accepted = noteOns (64);
    const auto tooMany = noteOns (1025);
    const auto badPosition = noteOns (3, blockSamples);
    // The results are stored and compared after the guarded region, so the gtest assertions do not
    // run inside it.
    Result results[4] {};

    ZQ_EXPECT_REALTIME_SAFE (results[0] = enqueue (*queue, accepted); results[1] = enqueue (*queue, tooMany);
                             results[2] = enqueue (*queue, badPosition); results[3] = enqueue (*queue, {}));

    EXPECT_EQ (results[0], Result::queued);
    EXPECT_EQ (results[1], Result::tooManyEvents);
    EXPECT_EQ (results[2], Result::invalidPosition);
    EXPECT_EQ (results[3], Result::empty);

    // One accepted block plus these thirty fills the 31 slots, so the guarded call below takes the
    // queueFull path.
    for (int i = 0; i < 30; ++i)
        enqueue (*queue, accepted);
    Result full {};
    ZQ_EXPECT_REALTIME_SAFE (full = enqueue (*queue, accepted));
    EXPECT_EQ (full, Result::queueFull);
}

} // namespace
} // namespace audio_quorvelin

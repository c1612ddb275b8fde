#include "midi/HostedMidiEventQueue.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

namespace audio_quorvelin
{
namespace
{
constexpr std::uint64_t blockTotal = 100000;
constexpr int blockSamples = 128;
constexpr int patternCount = 7;

/** Block i carries pattern i % 7: (i % 7) + 1 events whose bytes name the pattern. */
std::array<juce::MidiBuffer, patternCount> makePatterns()
{
    std::array<juce::MidiBuffer, patternCount> patterns;
    for (int p = 0; p < patternCount; ++p)
        for (int e = 0; e <= p; ++e)
            patterns[(size_t) p].addEvent (juce::MidiMessage::controllerEvent (1 + p, e, p * 10 + e), e * 3);
    return patterns;
}

bool blockMatchesPattern (const HostedMidiEventBlock& block, const juce::MidiBuffer& pattern)
{
    if (block.eventCount != (std::uint32_t) pattern.getNumEvents())
        return false;
    std::uint32_t index = 0;
    for (const auto metadata : pattern)
    {
        const auto& event = block.events[index++];
        if (event.sampleOffset != metadata.samplePosition || event.size != metadata.numBytes ||
            std::memcmp (block.data.data() + event.dataOffset, metadata.data, (size_t) metadata.numBytes) != 0)
            return false;
    }
    return true;
}

// One producer and one consumer move 10^5 blocks through the 31-block ring. Every block must
// arrive once, in order and intact, and the counters must add up exactly, including the
// refusals the producer saw while the ring was full.
TEST (HostedMidiEventQueueConcurrency, ProducerAndConsumerMoveEveryBlockInOrder)
{
    const auto patterns = makePatterns();
    const auto queue = HostedMidiEventQueue::create();

    std::uint64_t eventsSent = 0, bytesSent = 0, fullRefusals = 0, droppedOnRefusal = 0;
    std::uint64_t blocksReceived = 0, mismatches = 0;
    // Set when the producer meets a result other than queued or queueFull and stops: the
    // consumer then stops too once the ring is drained, so the fault fails the test instead
    // of leaving the consumer waiting for blocks that never come.
    std::atomic<bool> producerStopped { false };
    auto unexpectedResult = HostedMidiEnqueueResult::queued;

    std::thread consumer ([&] {
        while (blocksReceived < blockTotal)
        {
            const auto* block = queue->peek();
            if (block == nullptr)
            {
                if (producerStopped.load())
                    break;
                std::this_thread::yield();
                continue;
            }
            const auto& pattern = patterns[(size_t) (blocksReceived % patternCount)];
            if (block->firstSamplePosition != blocksReceived * blockSamples || block->streamKey != 9 ||
                block->sampleCount != blockSamples || ! blockMatchesPattern (*block, pattern))
                ++mismatches;
            ++blocksReceived;
            queue->pop();
        }
    });

    std::thread producer ([&] {
        test::RealtimeGuard::Scope realtime ("hosted MIDI producer");
        for (std::uint64_t i = 0; i < blockTotal; ++i)
        {
            const auto& pattern = patterns[(size_t) (i % patternCount)];
            for (;;)
            {
                const auto result =
                    queue->enqueue (pattern, 9, 1, 2, i * blockSamples, 48000.0, blockSamples, (std::int64_t) i);
                if (result == HostedMidiEnqueueResult::queued)
                    break;
                if (result != HostedMidiEnqueueResult::queueFull)
                {
                    unexpectedResult = result;
                    producerStopped.store (true);
                    return;
                }
                ++fullRefusals;
                droppedOnRefusal += (std::uint64_t) pattern.getNumEvents();
                std::this_thread::yield();
            }
            eventsSent += (std::uint64_t) pattern.getNumEvents();
            bytesSent += (std::uint64_t) pattern.data.size() - (std::uint64_t) pattern.getNumEvents() * 6u;
        }
    });

    producer.join();
    consumer.join();

    EXPECT_EQ (unexpectedResult, HostedMidiEnqueueResult::queued)
        << "the producer met a refusal other than a full ring";
    EXPECT_EQ (blocksReceived, blockTotal);
    EXPECT_EQ (mismatches, 0u);
    EXPECT_EQ (queue->peek(), nullptr);

    const auto d = queue->getDiagnostics();
    EXPECT_EQ (d.blocksEnqueued, blockTotal);
    EXPECT_EQ (d.eventsEnqueued, eventsSent);
    EXPECT_EQ (d.bytesEnqueued, bytesSent);
    EXPECT_EQ (d.eventsPending, 0u);
    EXPECT_EQ (d.queueFullRefusals, fullRefusals);
    EXPECT_EQ (d.eventsDropped, droppedOnRefusal);
    EXPECT_EQ (d.tooManyEventsRefusals + d.invalidDataRefusals + d.invalidPositionRefusals, 0u);
    EXPECT_GE (d.highWaterMark, 1u);
    EXPECT_LE (d.highWaterMark, HostedMidiEventQueue::maximumQueuedBlocks);
}

} // namespace
} // namespace audio_quorvelin

/*
 * Tests the controller's audio-thread path. beginBlock checks the block's generation and frame
 * count, processBlock runs the plug-in in place over the hosted channels and filters host and
 * output MIDI within fixed limits, and endBlock closes the block. RealtimeHarness loads and
 * prepares a plug-in, remembers the generation it published, and runs whole blocks inside a
 * RealtimeGuard scope. A failure on the audio thread is only flagged there; serviceRealtimeFailure
 * on the message thread detaches the processor. Status counters are checked after blocks, and a
 * separate test covers MIDI event classification and the lines that describe it.
 */
#include "HostedControllerFixture.h"
#include "HostedPluginControllerTestAccess.h"
#include "support/RealtimeGuard.h"

namespace audio_quorvelin
{

namespace
{
using namespace test;
using Code = HostedPluginErrorCode;

struct RealtimeHarness : HostedControllerHarness
{
    /** Loads and prepares the TestPlugin for a 128-frame stereo stream. */
    void start()
    {
        load();
        ASSERT_EQ (prepare(), HostedStreamPreparation::prepared);
        // Blocks must present the generation published by this prepare; beginBlock refuses any
        // other generation.
        generation = controller->getRuntimeDescription()->generation;
    }

    /** One whole block as the routing engine runs it, under the realtime guard: routed input
        written into the hosted input channels, the plug-in run, the outputs read back. */
    bool runBlock (
        int frames, float left = 0.5f, float right = 0.25f, const juce::MidiBuffer* midi = nullptr, bool guarded = true)
    {
        HostedAudioEndpointBlock block;
        AudioInputBlockContext context;
        context.streamToken = 7;
        context.collectedMidi = midi;
        bool begun = false;
        {
            // The guard is optional so that a block which must allocate, such as one whose plug-in
            // throws, can still run.
            std::optional<RealtimeGuard::Scope> guard;
            if (guarded)
                guard.emplace ("controller block");
            begun = controller->beginBlock (generation, frames, block);
            if (begun)
            {
                // Only input channels 0 and 1 are written, so runBlock relies on the prepared
                // mapping having exactly two inputs.
                std::fill (block.inputChannels[0], block.inputChannels[0] + frames, left);
                std::fill (block.inputChannels[1], block.inputChannels[1] + frames, right);
                controller->processBlock (block, frames, context);
                ready = block.outputsReady;
                if (ready)
                    lastOutput = block.outputChannels[1][frames - 1];
                controller->endBlock (block);
            }
        }
        return begun;
    }

    // Generation of the runtime description from the last prepare; runBlock passes it to
    // beginBlock.
    std::uint64_t generation = 0;
    // Whether the last begun block produced outputs; it is left unchanged when beginBlock refuses.
    bool ready = false;
    // Last-frame sample of output channel 1 from the last ready block.
    float lastOutput = 0.0f;
};

struct RealtimeTest : ::testing::Test, RealtimeHarness
{
    void SetUp() override { start(); }
};

TEST_F (RealtimeTest, ABlockRunsThePlugInInPlaceWithoutLockingOrAllocating)
{
    plugin().setGain (0, 2.0f);
    plugin().setGain (1, 0.5f);
    ASSERT_TRUE (runBlock (128));
    EXPECT_TRUE (ready);
    // The expected value is 2.0 × 0.5 + 0.5 × 0.25 = 1.125, which pairs each gain with one input
    // level.
    EXPECT_FLOAT_EQ (lastOutput, 2.0f * 0.5f + 0.5f * 0.25f);
    ASSERT_TRUE (runBlock (17));

    const auto s = status();
    EXPECT_EQ (s.blocksOffered, 2u);
    EXPECT_EQ (s.blocksProcessed, 2u);
    EXPECT_EQ (s.blocksSkipped, 0u);
    // largestBlockSamples keeps the larger of 128 and 17, not the size of the last block.
    EXPECT_EQ (s.largestBlockSamples, 128u);
    EXPECT_EQ (sink.blocks.load(), 2) << "the sink hears every processed block, also without MIDI";
    // The sink's last output key equals the published generation.
    EXPECT_EQ (sink.lastOutputKey.load(), generation);
}

TEST_F (RealtimeTest, BlocksThatCannotRunAreSkippedAndCounted)
{
    struct Case
    {
        const char* name;
        std::function<bool (RealtimeHarness&)> run;
        std::uint64_t mismatches;
    };
    // Each case makes beginBlock refuse and counts one skipped block. Only a wrong generation also
    // counts as a mismatch, and no case reaches the plug-in or raises a realtime failure.
    const Case cases[] = {
        { "zero samples", [] (RealtimeHarness& t) { return t.runBlock (0); }, 0 },
        { "another generation",
            [] (RealtimeHarness& t) {
                HostedAudioEndpointBlock block;
                return t.controller->beginBlock (t.generation + 1, 64, block);
            },
            1 },
        { "paused for a capture",
            [] (RealtimeHarness& t) {
                // The pause is undone before returning because all cases share this one harness.
                HostedPluginControllerTestAccess::pause (*t.controller, true);
                const bool begun = t.runBlock (64);
                HostedPluginControllerTestAccess::pause (*t.controller, false);
                return begun;
            },
            0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto before = status();
        EXPECT_FALSE (c.run (*this));
        const auto after = status();
        EXPECT_EQ (after.blocksSkipped - before.blocksSkipped, 1u);
        EXPECT_EQ (after.generationMismatches - before.generationMismatches, c.mismatches);
        EXPECT_FALSE (after.realtimeFailurePending);
        EXPECT_EQ (plugin().processCalls.load(), 0);
    }
}

TEST_F (RealtimeTest, FailuresFlaggedOnTheAudioThreadAreServicedOnTheMessageThread)
{
    struct Case
    {
        const char* name;
        std::function<void (RealtimeHarness&)> fail;
        HostedPluginProcessingStatus processing;
        Code code;
        juce::String message;
    };
    // Each case fails at a different point: beginBlock refuses 129 frames against a capacity of
    // 128, the plug-in throws inside processBlock, or the block claims one input channel against
    // the prepared mapping.
    const Case cases[] = {
        { "an oversize block", [] (RealtimeHarness& t) { EXPECT_FALSE (t.runBlock (129)); },
            HostedPluginProcessingStatus::blockTooLarge, Code::oversizeBlock,
            "A callback block exceeded the prepared hosted scratch capacity. Hosted processing was detached." },
        { "processBlock throws",
            [] (RealtimeHarness& t) {
                t.plugin().throwOnProcess = true;
                // Unguarded: throwing allocates the exception, inside the plug-in.
                EXPECT_TRUE (t.runBlock (64, 0.5f, 0.25f, nullptr, false));
                EXPECT_FALSE (t.ready);
            },
            HostedPluginProcessingStatus::processingFailed, Code::hostedProcessingException,
            "The hosted processor threw from processBlock. Hosted processing was detached." },
        { "a block of other channels",
            [] (RealtimeHarness& t) {
                HostedAudioEndpointBlock block;
                ASSERT_TRUE (t.controller->beginBlock (t.generation, 64, block));
                block.inputChannelCount = 1;
                t.controller->processBlock (block, 64, {});
                t.controller->endBlock (block);
            },
            HostedPluginProcessingStatus::processingFailed, Code::directMappingInvalid,
            "The callback input layout did not match the immutable hosted mapping. Hosted processing was "
            "detached." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case uses its own harness, because servicing a failure detaches the processor.
        RealtimeHarness t;
        t.start();
        c.fail (t);
        // Until serviced, the failed state stays published and every block is skipped; a later
        // failure does not replace the first.
        EXPECT_TRUE (t.status().realtimeFailurePending);
        // A 200-frame block would fail as well, yet only the first failure's code and message may
        // be reported once serviced.
        EXPECT_FALSE (t.runBlock (200));
        EXPECT_FALSE (t.runBlock (64));
        const auto loadGeneration = t.status().generation;

        // The first call consumes the pending failure and returns true; the second finds nothing
        // to service.
        EXPECT_TRUE (t.controller->serviceRealtimeFailure());
        EXPECT_FALSE (t.controller->serviceRealtimeFailure());

        const auto s = t.status();
        EXPECT_EQ (s.instanceStatus, HostedPluginInstanceStatus::failed);
        EXPECT_EQ (s.processingStatus, c.processing);
        EXPECT_EQ (s.errorCode, c.code);
        EXPECT_EQ (s.message, c.message);
        // Servicing publishes a generation past the one the failed blocks used, so no stale block
        // can begin.
        EXPECT_GT (s.generation, loadGeneration);
        EXPECT_FALSE (s.realtimeStatePublished);
        EXPECT_FALSE (t.controller->hasLoadedProcessor());
        EXPECT_EQ (TestPlugin::liveCount.load(), 1) << "only the fixture's own plug-in is left";
        EXPECT_EQ (TestPlugin::destroyedOffTheMessageThread.load(), 0);
        EXPECT_TRUE (t.controller->getConfiguration().identity.has_value()) << "the configuration survives";
        EXPECT_EQ (t.sink.released, t.sink.prepared);
    }
}

TEST_F (RealtimeTest, HostMidiIsDeliveredWithinItsLimitsAndItsEchoesAreNotForwarded)
{
    // The plug-in passes host MIDI back out and also emits its own note-on at sample 3, identical
    // to the host event, plus a controller at sample 10 on channel 2.
    plugin().passHostMidiThrough = true;
    juce::MidiBuffer host;
    host.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 3);
    host.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 200); // outside a 128-frame block
    plugin().emitPerBlock = { juce::MidiMessage::noteOn (1, 60, 0.5f).withTimeStamp (3),
        juce::MidiMessage::controllerEvent (2, 7, 100).withTimeStamp (10) };

    // Two host events are offered. The one at 200 lies outside 128 frames and counts as an invalid
    // offset and a drop, so one 3-byte note-on is delivered. Its echo is suppressed, and the
    // plug-in's two own events reach the sink, one on channel 1 and one on channel 2.
    ASSERT_TRUE (runBlock (128, 0.0f, 0.0f, &host));

    auto s = status();
    EXPECT_EQ (s.blocksWithHostMidi, 1u);
    EXPECT_EQ (s.hostMidiOffered, 2u);
    EXPECT_EQ (s.hostMidiDelivered, 1u);
    EXPECT_EQ (s.hostMidiDeliveredBytes, 3u);
    EXPECT_EQ (s.hostMidiInvalidOffsets, 1u);
    EXPECT_EQ (s.hostMidiDropped, 1u);
    // The passed-through note-on is an echo; the plug-in's own identical note-on is forwarded.
    EXPECT_EQ (s.hostMidiEchoesSuppressed, 1u);
    EXPECT_EQ (s.outputMidiEvents, 2u);
    EXPECT_EQ (s.outputNoteOnEvents, 1u);
    EXPECT_EQ (s.outputControllerEvents, 1u);
    EXPECT_EQ (s.outputEventsByChannel[0], 1u);
    EXPECT_EQ (s.outputEventsByChannel[1], 1u);
    EXPECT_EQ (s.lastBlockOutputEvents, 2u);
    EXPECT_EQ (s.hostInputEventsObserved, 1u);
    ASSERT_EQ (sink.eventCount.load(), 2);
    EXPECT_EQ (sink.events[0].samplePosition, 3);
    EXPECT_EQ (sink.truncations.load(), 0);

    // Servicing publishes a line describing the forwarded controller event.
    EXPECT_TRUE (controller->serviceMidiObservations());
    EXPECT_EQ (status().lastMidiObservation, "Processor output: controller at sample 10, channel 2, 3 byte(s)");
}

TEST_F (RealtimeTest, HostMidiStopsAtTheEventAndByteLimits)
{
    juce::MidiBuffer many;
    // Offsets i % 128 keep every event inside the block; delivery stops at 1024, and the block
    // counts once at the event limit with a single drop.
    for (int i = 0; i < 1100; ++i)
        many.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), i % 128);
    ASSERT_TRUE (runBlock (128, 0.0f, 0.0f, &many));
    auto s = status();
    EXPECT_EQ (s.hostMidiDelivered, 1024u);
    EXPECT_EQ (s.hostMidiDropped, 1u);
    EXPECT_EQ (s.hostMidiEventLimitBlocks, 1u);

    // SysEx of 40,000 bytes: the second would take the block past 65,536 bytes.
    std::vector<juce::uint8> sysEx (40000, 0x11);
    // A SysEx message must open with 0xf0 and close with 0xf7 to be taken as one message.
    sysEx.front() = 0xf0;
    sysEx.back() = 0xf7;
    juce::MidiBuffer large;
    large.addEvent (sysEx.data(), static_cast<int> (sysEx.size()), 0);
    large.addEvent (sysEx.data(), static_cast<int> (sysEx.size()), 1);
    large.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 2);
    // Only the first SysEx is delivered, bringing the total to 1025. The second would pass the
    // byte limit, so the block counts at the byte limit.
    ASSERT_TRUE (runBlock (128, 0.0f, 0.0f, &large));
    s = status();
    EXPECT_EQ (s.hostMidiDelivered, 1025u);
    EXPECT_EQ (s.hostMidiByteLimitBlocks, 1u);
    EXPECT_EQ (s.hostMidiDropped, 2u) << "the rest of the block is not looked at";
}

TEST_F (RealtimeTest, APlugInWithoutMidiInputGetsNone)
{
    TestPlugin::Setup setup;
    setup.acceptsMidi = false;
    factory->make = [setup] { return std::make_unique<TestPlugin> (setup); };
    load();
    // The replacement plug-in publishes a new generation, which must be read again before blocks
    // can begin.
    generation = controller->getRuntimeDescription()->generation;
    juce::MidiBuffer host;
    host.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0);
    host.addEvent (juce::MidiMessage::noteOff (1, 60), 5);
    ASSERT_TRUE (runBlock (128, 0.0f, 0.0f, &host));
    const auto s = status();
    // Both host events count as unsupported and dropped, and none is delivered.
    EXPECT_EQ (s.hostMidiUnsupported, 2u);
    EXPECT_EQ (s.hostMidiDropped, 2u);
    EXPECT_EQ (s.hostMidiDelivered, 0u);
}

TEST_F (RealtimeTest, OutputCutAtTheForwardingLimitIsReportedToTheSink)
{
    // 2000 alternating note-ons and note-offs exceed the 1024 forwarding limit. The sink receives
    // exactly 1024 events, one truncation and a report of the 976 left out.
    for (int i = 0; i < 2000; ++i)
        plugin().emitPerBlock.push_back ((
            i % 2 == 0 ? juce::MidiMessage::noteOn (1, 40 + i % 40, 0.5f) : juce::MidiMessage::noteOff (1, 40 + i % 40))
                                             .withTimeStamp (i % 128));
    ASSERT_TRUE (runBlock (128));

    const auto s = status();
    EXPECT_EQ (s.outputMidiEvents, 1024u);
    EXPECT_EQ (s.lastBlockOutputEvents, 1024u);
    EXPECT_EQ (sink.eventCount.load(), 1024);
    EXPECT_EQ (sink.truncations.load(), 1) << "the cut is never silent";
    EXPECT_EQ (sink.droppedReported.load(), 2000 - 1024);
}

TEST_F (RealtimeTest, CountersBelongToOneStream)
{
    ASSERT_TRUE (runBlock (64));
    // Preparing with token 7, the stream token runBlock passes, keeps the counters. Token 8 starts
    // new counters and clears the last MIDI observation.
    ASSERT_EQ (prepare (7), HostedStreamPreparation::prepared);
    generation = controller->getRuntimeDescription()->generation;
    ASSERT_TRUE (runBlock (64));
    EXPECT_EQ (status().blocksProcessed, 2u) << "the same stream keeps counting";

    ASSERT_EQ (prepare (8), HostedStreamPreparation::prepared);
    EXPECT_EQ (status().blocksProcessed, 0u);
    EXPECT_EQ (status().counterStreamToken, 8u);
    EXPECT_TRUE (status().lastMidiObservation.isEmpty());
}

TEST (HostedMidiObservation, KindsChannelsAndTheirLines)
{
    struct Case
    {
        std::vector<juce::uint8> bytes;
        HostedMidiObservationStage stage;
        juce::String line;
    };
    using S = HostedMidiObservationStage;
    // The status byte's high nibble picks the kind and its low nibble plus one the channel, so
    // 0xb2 is a controller on channel 3. A note-on with velocity 0, or with no velocity byte as
    // for 0x9f, is reported as a note-off. SysEx and other messages carry no channel, and an empty
    // message is other with 0 bytes.
    const Case cases[] = {
        { { 0x90, 60, 100 }, S::processorOutput, "Processor output: note-on at sample 12, channel 1, 3 byte(s)" },
        { { 0x95, 60, 0 }, S::hostInput, "Host input: note-off at sample 12, channel 6, 3 byte(s)" },
        { { 0x9f, 60 }, S::hostInput, "Host input: note-off at sample 12, channel 16, 2 byte(s)" },
        { { 0x80, 60, 0 }, S::hostInput, "Host input: note-off at sample 12, channel 1, 3 byte(s)" },
        { { 0xa1, 60, 3 }, S::hostInput, "Host input: poly-pressure at sample 12, channel 2, 3 byte(s)" },
        { { 0xb2, 7, 3 }, S::hostInput, "Host input: controller at sample 12, channel 3, 3 byte(s)" },
        { { 0xc3, 7 }, S::hostInput, "Host input: program-change at sample 12, channel 4, 2 byte(s)" },
        { { 0xd4, 7 }, S::hostInput, "Host input: channel-pressure at sample 12, channel 5, 2 byte(s)" },
        { { 0xe5, 0, 64 }, S::hostInput, "Host input: pitch-wheel at sample 12, channel 6, 3 byte(s)" },
        { { 0xf0, 1, 0xf7 }, S::hostInput, "Host input: SysEx at sample 12, 3 byte(s)" },
        { { 0xf8 }, S::hostInput, "Host input: other at sample 12, 1 byte(s)" },
        { {}, S::hostInput, "Host input: other at sample 12, 0 byte(s)" },
    };
    for (const auto& c : cases)
    {
        const auto eventClass = classifyHostedMidiEvent (c.bytes.data(), static_cast<int> (c.bytes.size()));
        const HostedMidiObservation observation { c.stage, eventClass.kind, 12, eventClass.channel,
            static_cast<std::int32_t> (c.bytes.size()) };
        EXPECT_EQ (describeHostedMidiObservation (observation), c.line);
    }
    // A kind value outside the enumeration prints as other.
    EXPECT_EQ (toString (static_cast<HostedMidiEventKind> (200)), "other");
}

} // namespace
} // namespace audio_quorvelin

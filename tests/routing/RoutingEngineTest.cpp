/*
 * Exercises RoutingEngine against a fake hosted endpoint, checking configuration replacement,
 * stream preparation, realtime blocks routed into host outputs, status counters, state publication
 * with bounded retirement, and release. Each test first replaces the configuration and then
 * prepares a stream, because blocks only route once a prepared runtime state has been published.
 * The fixture feeds two constant input channels (0.5 and -0.25), so every output sample shows
 * which physical channel reached it. Every block runs under the realtime-safety guard.
 * RoutingEngineTestAccess pins or replays blocks at exact points, so publication races need no
 * threads.
 */
#include "routing/RoutingEngine.h"
#include "FakeHostedAudioEndpoint.h"
#include "RoutingEngineTestAccess.h"
#include "RoutingModelTestValues.h"
#include "support/RealtimeGuard.h"
#include "support/StreamFactsTestValues.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

namespace audio_quorvelin
{
namespace
{
using namespace test;
using R = RoutingEngineRealtimeResult;

// Used both as the stream's buffer size and as the normal block length; the fixture's outputs hold
// one frame more so the oversized-block case can write blockSize + 1 frames.
constexpr int blockSize = 64;

/** device-uid streaming its channels 0 and 1, in that callback order. */
AudioInputStreamFacts streamFacts (std::uint64_t token = 5) { return makeStreamFacts (2, 48000.0, blockSize, token); }

/** twoLinkConfiguration with link 2 routed to hosted channel `channel` instead of 1. */
RoutingConfiguration routedTo (int channel, int bus = 0)
{
    // Starts from the two-link layout and rewrites only the hosted destination of connections[3],
    // which these tests treat as link 2's route into the plug-in; std::get throws if that endpoint
    // is not a hosted input.
    auto configuration = twoLinkConfiguration();
    auto& destination = std::get<HostedProcessorInputEndpoint> (configuration.connections[3].destination.value);
    destination.busIndex = bus;
    destination.channelIndex = channel;
    return configuration;
}

/** Swaps which physical channel feeds which link, so a block shows which routing ran. */
RoutingConfiguration crossed()
{
    auto configuration = twoLinkConfiguration();
    // Connections 0 and 2 carry the physical sources of links 1 and 2, so swapping their indices
    // makes physical 1 feed link 1 and physical 0 feed link 2, which flips the two host outputs.
    std::get<PhysicalInputEndpoint> (configuration.connections[0].source.value).physicalChannelIndex = 1;
    std::get<PhysicalInputEndpoint> (configuration.connections[2].source.value).physicalChannelIndex = 0;
    return configuration;
}

struct EngineFixture : ::testing::Test
{
    // Distinct constants per input make any routing mistake visible, for example -0.25 appearing
    // on output 0 after crossed().
    EngineFixture()
    {
        first.fill (0.5f);
        second.fill (-0.25f);
    }

    // The configuration must be in place before prepareForStream, because preparation sizes the
    // hosted request from the current configuration; a rejected stream fails the test and prints
    // the engine's status message.
    void startStream (RoutingConfiguration configuration = twoLinkConfiguration())
    {
        engine.replaceConfiguration (std::move (configuration));
        ASSERT_EQ (engine.prepareForStream (streamFacts()), AudioInputStreamAcceptance::accepted)
            << engine.getStatus().message;
    }

    // Outputs are refilled with 7.0 before every call, so a sample still at 7.0 afterwards was
    // neither routed nor cleared; sourceIndices defaults to null, meaning the engine chooses the
    // hosted outputs itself.
    R block (int frames = blockSize, const int* sourceIndices = nullptr, int inputCount = 2)
    {
        for (auto& channel : outputs)
            channel.fill (7.0f);
        // The result starts as noPublishedState and is overwritten inside the guard macro; the
        // cast converts the engine's return value to the result enum.
        auto result = R::noPublishedState;
        ZQ_EXPECT_REALTIME_SAFE (result = (R) engine.processInputBlockToOutput (
                                     inputs, inputCount, outputPointers, 2, sourceIndices, frames, {}));
        return result;
    }

    // Declared before engine so it is constructed first and destroyed last; the engine's
    // destructor releases this endpoint, which TheDestructorReleasesTheEndpoint observes.
    FakeHostedAudioEndpoint endpoint { { 2 }, { 4 }, 2 };
    RoutingEngine engine { &endpoint };
    std::array<float, blockSize> first {}, second {};
    const float* inputs[2] = { first.data(), second.data() };
    std::array<std::array<float, blockSize + 1>, 2> outputs {}; // room for the oversized block
    float* outputPointers[2] = { outputs[0].data(), outputs[1].data() };
};

// Before any prepared stream there is no consumer and no published state, yet a block still zeroes
// the host outputs over the 7.0 prefill and counts one failed block.
TEST_F (EngineFixture, NothingIsRoutedBeforeAStreamIsPrepared)
{
    EXPECT_EQ (engine.getRealtimeInputConsumer(), nullptr);
    EXPECT_EQ (block(), R::noPublishedState);
    EXPECT_EQ (outputs[0][0], 0.0f); // host outputs are cleared all the same
    EXPECT_EQ (engine.getStatus().failedBlockCount, 1u);

    // Replacing the configuration while inactive compiles it (graph generation 1) but publishes no
    // runtime state, so the runtime generation stays 0 and no meters exist.
    const auto update = engine.replaceConfiguration (twoLinkConfiguration());
    EXPECT_EQ (update.status, RoutingEngineUpdateStatus::inactive);
    EXPECT_EQ (update.graphGeneration, 1u);
    EXPECT_EQ (update.publishedRuntimeGeneration, 0u);
    EXPECT_EQ (*engine.getConfiguration(), twoLinkConfiguration());
    EXPECT_EQ (engine.getRoutedActivityMeters(), nullptr);
    EXPECT_EQ (engine.getStatus().preparation, RoutingPreparationStatus::inactive);
}

// Traces the full path physical channel -> link -> hosted input -> hosted output -> host output
// after one preparation, then checks meters and explicit source indices.
TEST_F (EngineFixture, APreparedStreamRoutesThroughTheHostedPlugInToTheHostOutputs)
{
    startStream();
    EXPECT_EQ (engine.getRealtimeInputConsumer(), &engine);
    // Both links land on hosted bus 0, channels 0 and 1, so the endpoint is asked for a single bus
    // of two channels.
    EXPECT_EQ (endpoint.lastRequiredCounts, std::vector<int> { 2 });

    auto status = engine.getStatus();
    EXPECT_EQ (status.preparation, RoutingPreparationStatus::ready);
    EXPECT_EQ (status.health, RoutingRealtimeHealth::healthy);
    EXPECT_EQ (status.publishedRuntimeGeneration, 1u);
    EXPECT_EQ (status.graphGeneration, 1u);

    ASSERT_EQ (block(), R::success);
    EXPECT_EQ (outputs[0][63], 0.5f); // physical 0 -> link 1 -> hosted 0 -> output 0
    EXPECT_EQ (outputs[1][63], -0.25f); // physical 1 -> link 2 -> hosted 1 -> output 1

    const auto meters = engine.getRoutedActivityMeters();
    ASSERT_NE (meters, nullptr);
    EXPECT_EQ (meters->readLogicalChannel (uuidOf (1)).peak, 0.5f);
    // The hosted input meter for bus 0 channel 1 reflects the -0.25 signal of link 2, reported as
    // a level of 0.25.
    EXPECT_EQ (meters->readHostedInput (0, 1), (MeterReading { 0.25f, 0.25f, 1, true }));

    // Source indices pick hosted outputs; a negative or too large index leaves the
    // host output silent rather than reading outside the hosted outputs.
    struct Case
    {
        std::array<int, 2> indices;
        float expected0, expected1;
    };
    // Each case maps host output i to hosted output indices[i]; with two hosted outputs, only 0
    // and 1 are readable, and -1, 2, INT_MIN and INT_MAX all give silence.
    const Case cases[] = {
        { { 1, 0 }, -0.25f, 0.5f },
        { { 1, 1 }, -0.25f, -0.25f },
        { { -1, 0 }, 0.0f, 0.5f },
        { { 0, 2 }, 0.5f, 0.0f },
        { { -2147483647 - 1, 2147483647 }, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        // Sample 10 is checked rather than 0 so the whole block must be written, not just its
        // start.
        EXPECT_EQ (block (blockSize, c.indices.data()), R::success);
        EXPECT_EQ (outputs[0][10], c.expected0) << c.indices[0];
        EXPECT_EQ (outputs[1][10], c.expected1) << c.indices[1];
    }

    status = engine.getStatus();
    // Six blocks: the first routed block plus the five source-index cases, all on runtime
    // generation 1.
    EXPECT_EQ (status.processedBlockCount, 6u);
    EXPECT_EQ (status.lastProcessedRuntimeGeneration, 1u);
    // Equal begin and end counts mean each block that started hosted processing also closed it.
    EXPECT_EQ (endpoint.beganBlocks.load(), endpoint.endedBlocks.load());
}

// A valid replacement on a prepared stream raises both the graph and runtime generations to 2, and
// the very next block uses the crossed routing.
TEST_F (EngineFixture, AReplacementPublishesANewStateThatTheNextBlockUses)
{
    startStream();
    const auto update = engine.replaceConfiguration (crossed());
    EXPECT_EQ (update.status, RoutingEngineUpdateStatus::published);
    EXPECT_EQ (update.graphGeneration, 2u);
    EXPECT_EQ (update.publishedRuntimeGeneration, 2u);

    ASSERT_EQ (block(), R::success);
    EXPECT_EQ (outputs[0][0], -0.25f);
    EXPECT_EQ (outputs[1][0], 0.5f);
    EXPECT_EQ (engine.getStatus().lastProcessedRuntimeGeneration, 2u);

    // Unresolved endpoints still publish, and the status names the side.
    const auto unresolved = engine.replaceConfiguration (routedTo (0, 2147483647));
    EXPECT_EQ (unresolved.status, RoutingEngineUpdateStatus::publishedWithUnresolvedEndpoints);
    EXPECT_EQ (unresolved.unresolvedConnections, std::vector<juce::Uuid> { uuidOf (103) });
    EXPECT_EQ (engine.getStatus().error, RoutingErrorCode::unresolvedHostedEndpoint);
    EXPECT_EQ (engine.getStatus().preparation, RoutingPreparationStatus::unresolvedEndpoints);
    ASSERT_EQ (block(), R::success);
    EXPECT_EQ (outputs[1][0], 0.0f);
}

// Clearing the processor slots makes the connections point at a missing slot, so compilation
// refuses; generations stay at 1, the stored configuration is unchanged and the old state keeps
// routing.
TEST_F (EngineFixture, AnInvalidReplacementChangesNothing)
{
    startStream();
    auto broken = twoLinkConfiguration();
    broken.processorSlots.clear();
    const auto update = engine.replaceConfiguration (broken);
    EXPECT_EQ (update.status, RoutingEngineUpdateStatus::invalid);
    EXPECT_EQ (update.compileError, RoutingCompileErrorCode::invalidConfiguration);
    EXPECT_EQ (update.message, "A connection references a missing processor slot.");
    EXPECT_EQ (update.graphGeneration, 1u);
    EXPECT_EQ (update.publishedRuntimeGeneration, 1u);
    EXPECT_EQ (engine.getStatus().error, RoutingErrorCode::invalidConfiguration);
    EXPECT_EQ (engine.getStatus().message, "A connection references a missing processor slot.");
    EXPECT_EQ (*engine.getConfiguration(), twoLinkConfiguration());
    EXPECT_EQ (block(), R::success);
}

// Routing link 2 to hosted channel 3 exceeds the two prepared channels, so nothing is published
// until a new preparation.
TEST_F (EngineFixture, AHostedChannelBeyondThePreparedCountWaitsForTheNextPreparation)
{
    startStream();
    const auto update = engine.replaceConfiguration (routedTo (3));
    EXPECT_EQ (update.status, RoutingEngineUpdateStatus::requiresStreamReprepare);
    EXPECT_EQ (update.publishedRuntimeGeneration, 1u);
    EXPECT_EQ (engine.getStatus().preparation, RoutingPreparationStatus::requiresStreamReprepare);

    // Runtime generation 1 is still live, so output 1 keeps carrying -0.25 from link 2 on hosted
    // channel 1.
    ASSERT_EQ (block(), R::success); // the earlier routing stays live
    EXPECT_EQ (outputs[1][0], -0.25f);

    // A new stream token forces a reprepare; the request grows to four channels (indices 0 to 3)
    // and the endpoint is first released with streamReprepare.
    ASSERT_EQ (engine.prepareForStream (streamFacts (6)), AudioInputStreamAcceptance::accepted);
    EXPECT_EQ (endpoint.lastRequiredCounts, std::vector<int> { 4 });
    EXPECT_EQ (endpoint.releaseReasons.back(), HostedStreamReleaseReason::streamReprepare);
    ASSERT_EQ (block(), R::success);
    // After the reprepare, link 2 feeds hosted channel 3 instead, so hosted channel 1, and with it
    // output 1, goes silent.
    EXPECT_EQ (outputs[1][0], 0.0f); // hosted 1 has no source now
    EXPECT_EQ (endpoint.lastInputs[3][0], -0.25f);
}

// Checks that the hosted channel request is derived only from saved indices inside the supported
// range; an index past that range is dropped rather than used to size an enormous request.
TEST (RoutingEngineRequiredCounts, SavedIndicesNeverSizeTheRequest)
{
    struct Case
    {
        const char* name;
        int bus, channel;
        std::vector<int> expected;
    };
    // Bus 1 channel 3 asks {1, 4}: bus 0 needs one channel for link 1 and bus 1 needs channels 0
    // to 3; channel 63 gives 64, while channel 64 or bus 32 and above add nothing.
    const Case cases[] = {
        { "in reach", 1, 3, { 1, 4 } },
        { "last channel allowed", 0, 63, { 64 } },
        { "channel at the maximum", 0, 64, { 1 } },
        { "largest channel", 0, 2147483647, { 1 } },
        { "bus at the maximum", 32, 0, { 1 } },
        { "largest bus", 2147483647, 0, { 1 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Link 1 -> bus 0 channel 0 always; link 2 -> the case's endpoint.
        EXPECT_EQ (RoutingEngine::getRequiredHostedInputBusChannelCounts (routedTo (c.channel, c.bus), uuidOf (50)),
            c.expected);
    }

    // A disabled link contributes nothing, and a null or non-matching processor-slot UUID yields
    // an empty request because no route targets that slot.
    auto disabled = routedTo (5);
    disabled.logicalChannels[1].enabled = false;
    EXPECT_EQ (RoutingEngine::getRequiredHostedInputBusChannelCounts (disabled, uuidOf (50)), std::vector<int> { 1 });
    EXPECT_TRUE (RoutingEngine::getRequiredHostedInputBusChannelCounts (routedTo (5), std::nullopt).empty());
    EXPECT_TRUE (RoutingEngine::getRequiredHostedInputBusChannelCounts (routedTo (5), uuidOf (51)).empty());
}

// Bus INT_MAX with channel INT_MAX - 1 is skipped when sizing, so only link 1's single channel on
// bus 0 is requested; that connection is reported unresolved.
TEST_F (EngineFixture, ASavedBusBeyondThePlugInIsUnresolvedAndAsksForNothing)
{
    startStream (routedTo (2147483646, 2147483647));
    EXPECT_EQ (endpoint.lastRequiredCounts, std::vector<int> { 1 });
    const auto status = engine.getStatus();
    EXPECT_EQ (status.preparation, RoutingPreparationStatus::unresolvedEndpoints);
    EXPECT_EQ (status.unresolvedConnections, std::vector<juce::Uuid> { uuidOf (103) });
}

// Each case breaks one stream fact and expects rejection with that fact's message, a failed
// preparation, an inactive realtime health and no published state for blocks.
TEST_F (EngineFixture, PreparationFailuresLeaveAStatusAndReturnTwo)
{
    engine.replaceConfiguration (twoLinkConfiguration());

    // Each case breaks one rule of a routable stream and must be told by that rule.
    struct Case
    {
        const char* name;
        void (*breakRule) (AudioInputStreamFacts&);
        const char* message;
    };
    const Case cases[] = {
        { "device without input channels", [] (auto& f) { f.deviceInputChannelCount = 0; },
            "The stream's device reports no input channels." },
        { "zero sample rate", [] (auto& f) { f.sampleRate = 0.0; },
            "The stream's sample rate is not a positive finite number." },
        { "infinite sample rate", [] (auto& f) { f.sampleRate = std::numeric_limits<double>::infinity(); },
            "The stream's sample rate is not a positive finite number." },
        { "not-a-number sample rate", [] (auto& f) { f.sampleRate = std::numeric_limits<double>::quiet_NaN(); },
            "The stream's sample rate is not a positive finite number." },
        { "empty buffer", [] (auto& f) { f.bufferSize = 0; }, "The stream's buffer size is not positive." },
        { "no stream token", [] (auto& f) { f.streamToken = 0; }, "The stream has no stream token." },
        { "mask with an extra channel", [] (auto& f) { f.activeChannelMask.setBit (5); },
            "The stream's channel mask does not match its active channel list." },
        { "index past the device",
            [] (auto& f) {
                f.activeChannelIndices = { 0, 2 };
            },
            "An active stream channel is outside the device's input channels." },
        { "negative index",
            [] (auto& f) {
                f.activeChannelIndices = { -1, 1 };
            },
            "An active stream channel is outside the device's input channels." },
        { "active index not in the mask",
            [] (auto& f) {
                // The mask now holds bits 0 and 3 while the active list is still {0, 1}; raising
                // the device count to 4 keeps index 3 valid, so only the missing bit for channel 1
                // is at fault.
                f.activeChannelMask.clearBit (1);
                f.activeChannelMask.setBit (3);
                f.deviceInputChannelCount = 4;
            },
            "An active stream channel is missing from the channel mask." },
        { "repeated index",
            [] (auto& f) {
                f.activeChannelIndices = { 0, 0 };
            },
            "An active stream channel is listed twice." },
        { "facts of no device", [] (auto& f) { f.deviceUid = " "; },
            "Physical stream facts exist without an active device UID." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto facts = streamFacts();
        c.breakRule (facts);
        // Each case starts from fresh valid facts, so exactly one rule is broken per rejection.
        EXPECT_EQ (engine.prepareForStream (facts), AudioInputStreamAcceptance::rejected);
        const auto status = engine.getStatus();
        EXPECT_EQ (status.preparation, RoutingPreparationStatus::failed);
        EXPECT_EQ (status.health, RoutingRealtimeHealth::inactive);
        EXPECT_EQ (status.error, RoutingErrorCode::preparationFailed);
        EXPECT_EQ (status.message, juce::String (c.message));
        EXPECT_EQ (block(), R::noPublishedState);
    }

    // The fake endpoint reports a bus count different from the one compiled, and preparation must
    // catch the mismatch on readback.
    endpoint.misnumberBuses = true;
    EXPECT_EQ (engine.prepareForStream (streamFacts()), AudioInputStreamAcceptance::rejected);
    EXPECT_EQ (
        engine.getStatus().message, "The compiled hosted bus count does not match the prepared endpoint readback.");
    EXPECT_EQ (engine.getStatus().error, RoutingErrorCode::preparationFailed);
}

// Each malformed block bumps its own status counter and sets health; zero-frame blocks are counted
// but are not errors or failures.
TEST_F (EngineFixture, BadBlocksAreCountedAndShownInTheStatus)
{
    startStream();
    // Input channels long enough for blockSize + 1 frames, so only the engine's size check can
    // refuse the block.
    std::array<float, blockSize + 1> longChannel {};
    const float* longInputs[2] = { longChannel.data(), longChannel.data() };
    const float* missing[2] = { first.data(), nullptr };

    struct Case
    {
        const char* name;
        std::function<R()> run;
        R expected;
        RoutingErrorCode error;
        // A pointer to member chooses which RoutingStatus counter each case must raise by exactly
        // one.
        std::uint64_t RoutingStatus::*counter;
    };
    const Case cases[] = {
        { "too many frames",
            [&] {
                inputs[0] = longInputs[0];
                inputs[1] = longInputs[1];
                return block (blockSize + 1);
            },
            R::invalidSampleCount, RoutingErrorCode::callbackBlockTooLarge, &RoutingStatus::oversizedBlockCount },
        { "one slot fewer", [&] { return block (blockSize, nullptr, 1); }, R::inputChannelShapeMismatch,
            RoutingErrorCode::callbackShapeMismatch, &RoutingStatus::inputShapeMismatchCount },
        { "a null channel",
            [&] {
                inputs[0] = missing[0];
                inputs[1] = missing[1];
                return block();
            },
            R::missingInputChannel, RoutingErrorCode::missingInputChannel, &RoutingStatus::missingInputChannelCount },
        { "no frames", [&] { return block (0); }, R::zeroSamples, RoutingErrorCode::none,
            &RoutingStatus::zeroSampleBlockCount },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto before = engine.getStatus();
        EXPECT_EQ (c.run(), c.expected);
        // The lambdas repoint the fixture's input pointers, so they are restored after every case
        // before the next one runs.
        inputs[0] = first.data();
        inputs[1] = second.data();

        const auto after = engine.getStatus();
        EXPECT_EQ (after.*(c.counter), before.*(c.counter) + 1);
        EXPECT_EQ (after.error, c.error);
        EXPECT_EQ (after.health,
            c.error == RoutingErrorCode::none ? RoutingRealtimeHealth::healthy : RoutingRealtimeHealth::failed);
        // A zero-frame block raises its own counter but leaves failedBlockCount unchanged; every
        // other case adds one failure.
        EXPECT_EQ (after.failedBlockCount, before.failedBlockCount + (c.expected == R::zeroSamples ? 0u : 1u));
        EXPECT_EQ (engine.getStatus().error, after.error); // reading changes nothing
    }

    // A good block after the failures returns the error to none.
    ASSERT_EQ (block(), R::success);
    EXPECT_EQ (engine.getStatus().error, RoutingErrorCode::none);
}

// Releasing the endpoint directly, behind the engine, leaves the published state pointing at a
// hosted state that is no longer ready, so the engine silences the host outputs.
TEST_F (EngineFixture, HostOutputsWithoutAReadyHostedStateStaySilent)
{
    startStream();
    endpoint.releaseFromRoutedStream (HostedStreamReleaseReason::processorChange); // the plug-in went away
    EXPECT_EQ (block(), R::hostedOutputUnavailable);
    EXPECT_EQ (outputs[0][0], 0.0f);
    EXPECT_EQ (outputs[1][5], 0.0f);
    const auto status = engine.getStatus();
    EXPECT_EQ (status.error, RoutingErrorCode::generationMismatch);
    EXPECT_EQ (status.health, RoutingRealtimeHealth::failed);

    // Without host outputs the block still routes (into the router's own scratch).
    auto result = R::noPublishedState;
    // processInputBlock has no host outputs to fill, so it routes into the router's own scratch
    // and still succeeds after the hosted side went away.
    ZQ_EXPECT_REALTIME_SAFE (result = (R) engine.processInputBlock (inputs, 2, blockSize, {}));
    EXPECT_EQ (result, R::success);
}

// Release withdraws the meters and the consumer, forwards the reason to the endpoint and resets
// the runtime generation to 0, so later blocks find no published state.
TEST_F (EngineFixture, AReleasedEngineHasNoMetersNoConsumerAndReleasesTheEndpoint)
{
    startStream();
    engine.releaseFromStreamForReason (HostedStreamReleaseReason::userStop);
    EXPECT_EQ (engine.getRoutedActivityMeters(), nullptr);
    EXPECT_EQ (engine.getRealtimeInputConsumer(), nullptr);
    EXPECT_EQ (endpoint.releaseReasons.back(), HostedStreamReleaseReason::userStop);
    EXPECT_FALSE (endpoint.getPreparedHostedAudioDescription().has_value());
    EXPECT_EQ (block(), R::noPublishedState);
    const auto status = engine.getStatus();
    EXPECT_EQ (status.preparation, RoutingPreparationStatus::inactive);
    EXPECT_EQ (status.publishedRuntimeGeneration, 0u);

    const auto releases = endpoint.releaseReasons.size();
    // The second release finds nothing prepared, so the endpoint records no new release reason.
    engine.releaseFromStreamForReason (HostedStreamReleaseReason::userStop); // nothing left to release
    EXPECT_EQ (endpoint.releaseReasons.size(), releases);
}

// Pinning raises inFlightCallbackCount, so the replacement cannot free the old state and keeps it
// in the retired list.
TEST_F (EngineFixture, ABlockOnAReplacedStateIsStaleAndDoesNotTouchIt)
{
    startStream();
    auto* old = RoutingEngineTestAccess::published (engine);
    RoutingEngineTestAccess::pin (engine); // another block keeps the old state alive
    ASSERT_EQ (engine.replaceConfiguration (crossed()).status, RoutingEngineUpdateStatus::published);
    EXPECT_EQ (RoutingEngineTestAccess::retiredCount (engine), 1u);

    auto result = R::success;
    // Replaying a block with the previously loaded pointer is rejected as stale before the
    // endpoint begins any hosted block.
    ZQ_EXPECT_REALTIME_SAFE (result = RoutingEngineTestAccess::processLoaded (engine, old, inputs, 2, blockSize));
    EXPECT_EQ (result, R::stalePublishedState);
    EXPECT_EQ (engine.getStatus().staleStateCount, 1u);
    EXPECT_EQ (endpoint.beganBlocks.load(), 0u);

    RoutingEngineTestAccess::unpin (engine);
    // With no block in flight, the next replacement frees everything retired.
    engine.replaceConfiguration (twoLinkConfiguration());
    EXPECT_EQ (RoutingEngineTestAccess::retiredCount (engine), 0u);
}

// Storing generation 2 without swapping the state pointer mimics a publication halfway done; the
// pinned state is still the published one, so the block must run and count nothing stale.
TEST_F (EngineFixture, APublicationInProgressIsNotAMismatch)
{
    startStream();
    // The message thread has announced the next generation but not yet exchanged
    // the pointer: the pinned state is still the published one and must run.
    RoutingEngineTestAccess::announceGeneration (engine, 2);
    EXPECT_EQ (block(), R::success);
    EXPECT_EQ (engine.getStatus().staleStateCount, 0u);
}

// While a block is pinned, each publication retires one state into storage whose capacity is
// fixed; once eight are retired, a ninth publication is refused instead of growing it.
TEST_F (EngineFixture, RetirementIsBoundedWhileABlockIsInFlight)
{
    startStream();
    RoutingEngineTestAccess::pin (engine);

    for (int i = 0; i < 8; ++i)
    {
        const auto update = engine.replaceConfiguration (i % 2 == 0 ? crossed() : twoLinkConfiguration());
        ASSERT_EQ (update.status, RoutingEngineUpdateStatus::published) << i;
    }
    // The loop alternates crossed and twoLink; i = 7 is odd, so the last published configuration
    // is twoLinkConfiguration.
    EXPECT_EQ (RoutingEngineTestAccess::retiredCount (engine), 8u);
    const auto capacity = RoutingEngineTestAccess::retiredCapacity (engine);

    const auto generationBefore = engine.getStatus().graphGeneration;
    const auto refused = engine.replaceConfiguration (crossed());
    EXPECT_EQ (refused.status, RoutingEngineUpdateStatus::retirementBackpressure);
    // Generation 1 plus eight publications makes 9 the runtime generation still published when the
    // ninth attempt is refused.
    EXPECT_EQ (refused.publishedRuntimeGeneration, 9u);
    EXPECT_EQ (refused.graphGeneration, generationBefore); // the graph is rolled back
    EXPECT_EQ (*engine.getConfiguration(), twoLinkConfiguration());

    auto status = engine.getStatus();
    EXPECT_EQ (status.error, RoutingErrorCode::publicationBackpressure);
    EXPECT_EQ (status.message, "Routing state publication reached its bounded retire limit.");
    EXPECT_EQ (status.publicationBackpressureCount, 1u);
    EXPECT_EQ (RoutingEngineTestAccess::retiredCount (engine), 8u);
    EXPECT_EQ (RoutingEngineTestAccess::retiredCapacity (engine), capacity); // never grew

    RoutingEngineTestAccess::unpin (engine);
    // The refused crossed configuration never ran, so physical 0 still reaches output 0 as 0.5.
    ASSERT_EQ (block(), R::success); // the previous routing is still live
    EXPECT_EQ (outputs[0][0], 0.5f);

    // Unpinned, the next publication frees all eight retired states.
    EXPECT_EQ (engine.replaceConfiguration (crossed()).status, RoutingEngineUpdateStatus::published);
    EXPECT_EQ (RoutingEngineTestAccess::retiredCount (engine), 0u);
}

// Destroying a prepared engine releases its endpoint, and the reason passed is streamReprepare.
TEST_F (EngineFixture, TheDestructorReleasesTheEndpoint)
{
    {
        RoutingEngine local (&endpoint);
        local.replaceConfiguration (twoLinkConfiguration());
        ASSERT_EQ (local.prepareForStream (streamFacts()), AudioInputStreamAcceptance::accepted);
    }
    EXPECT_EQ (endpoint.releaseReasons.back(), HostedStreamReleaseReason::streamReprepare);
}
} // namespace

} // namespace audio_quorvelin

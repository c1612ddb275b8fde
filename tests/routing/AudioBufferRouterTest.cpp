/*
 * Tests the router's whole cycle: validate a routing snapshot, prepare scratch against it and an
 * optional meter state, then execute blocks that copy device slots into Audio Links and Audio
 * Links into hosted input channels. RouterSetup fills each input slot with a value that identifies
 * it (slot 0 = 0.125, slot 1 = 0.25, slot 2 = 0.375) and every hosted channel with 9.0, so each
 * expectation shows which samples the router wrote. The tests check four things: each broken
 * snapshot gets its own error sentence, a good block routes and meters, a refused block leaves
 * destination, scratch and meters zeroed or untouched, and zero-sample and released routers behave
 * as expected.
 */
#include "routing/AudioBufferRouter.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace audio_quorvelin
{
namespace
{
// Three device slots, three Audio Links (link 2 has no source), one hosted bus of
// three channels: slot 2 -> link 0 -> bus 0 ch 1; slot 0 -> link 1 -> bus 0 ch 0.
RoutingSnapshot::Contents routedContents()
{
    RoutingSnapshot::Contents c;
    // These generations (graph 2, stream 11, hosted 4) are the ones block() passes, so only the
    // cases that change a block field get generationMismatch.
    c.graphGeneration = 2;
    c.streamGeneration = 11;
    c.hostedGeneration = 4;
    // The same 16 as the fixture's sample arrays, so block (17) is the first refused size.
    c.maximumBlockSize = 16;
    c.requiredPhysicalCallbackSlotCount = 3;
    c.requiredLogicalChannelCount = 3;
    c.logicalChannelUuids = { juce::Uuid(), juce::Uuid(), juce::Uuid() };
    c.hostedProcessorSlotUuid = juce::Uuid();
    c.requiredHostedInputBusChannelCounts = { 3 };
    // Each pair is {callbackSlot, logicalChannelIndex}: slot 2 feeds link 0 and slot 0 feeds link
    // 1, while slot 1 and link 2 stay unused.
    c.physicalToLogicalOperations = { { 2, 0 }, { 0, 1 } };
    // Each triple is {logicalChannelIndex, busIndex, channelIndex}: link 1 goes to bus 0 channel 0
    // and link 0 to bus 0 channel 1, so hosted channel 2 has no route.
    c.logicalToHostedOperations = { { 1, 0, 0 }, { 0, 0, 1 } };
    // One mask entry per link and per hosted channel; the validation cases shorten these lists to
    // trigger the mask sentences.
    c.logicalClearMask = { 1, 1, 1 };
    c.hostedInputClearMasks = { { 1, 1, 1 } };
    return c;
}

// Members are built in declaration order, so snapshot must come before meters, which is
// constructed from it, and each sample array before the pointer array that points into it;
// reordering would read uninitialised members.
struct RouterSetup
{
    RouterSetup()
        : snapshot (routedContents())
        , meters (snapshot, 1)
    {
        // Slot s is filled with (s + 1) * 0.125, which gives 0.125, 0.25 and 0.375.
        for (int s = 0; s < 3; ++s)
            input[s].fill ((float) (s + 1) * 0.125f);
        // 9.0 marks hosted samples the router has not written; the refusal test asserts that every
        // one survives.
        for (auto& channel : hosted)
            channel.fill (9.0f);
        // EXPECT rather than ASSERT, because a fatal assertion cannot return from a constructor.
        EXPECT_TRUE (router.prepare (snapshot, &meters).wasOk());
    }

    // Three input channels with the snapshot's own generations; only the sample count varies
    // between calls.
    AudioBufferRouterBlock block (int samples) const { return { inputPointers, 3, samples, 2, 11, 4 }; }

    // One bus of three channels, matching requiredHostedInputBusChannelCounts.
    AudioBufferRouterHostedDestination destination() { return { hostedPointers, busCounts, 1, 3 }; }

    RoutingSnapshot snapshot;
    RoutedActivityMeterState meters;
    AudioBufferRouter router;
    std::array<std::array<float, 16>, 3> input {};
    const float* inputPointers[3] = { input[0].data(), input[1].data(), input[2].data() };
    std::array<std::array<float, 16>, 3> hosted {};
    float* hostedPointers[3] = { hosted[0].data(), hosted[1].data(), hosted[2].data() };
    int busCounts[1] = { 3 };
};

// Tests that share one setup use this fixture; the refusal test builds a fresh RouterSetup for
// each case instead.
struct RouterFixture : ::testing::Test, RouterSetup
{};

TEST (AudioBufferRouterValidation, EveryBrokenSnapshotIsRefusedWithItsSentence)
{
    struct Case
    {
        const char* name;
        // The case lambdas capture nothing, so each converts to this plain function pointer.
        void (*breakIt) (RoutingSnapshot::Contents&);
        const char* message;
    };

    const Case cases[] = {
        { "negative block size", [] (auto& c) { c.maximumBlockSize = -1; },
            "The routing snapshot contains a negative capacity." },
        { "negative slots", [] (auto& c) { c.requiredPhysicalCallbackSlotCount = -1; },
            "The routing snapshot contains a negative capacity." },
        { "short clear mask", [] (auto& c) { c.logicalClearMask.pop_back(); },
            "The logical clear mask does not match its capacity." },
        { "short UUID list", [] (auto& c) { c.logicalChannelUuids.pop_back(); },
            "The logical meter identities do not match their capacity." },
        { "missing bus mask", [] (auto& c) { c.hostedInputClearMasks.clear(); },
            "The hosted clear masks do not match their bus capacities." },
        { "short bus mask", [] (auto& c) { c.hostedInputClearMasks[0].pop_back(); },
            "A hosted clear mask does not match its capacity." },
        { "negative bus",
            [] (auto& c) {
                // The mask check fires before any negative-capacity sentence here: the expected
                // message is the bus-mask one.
                c.requiredHostedInputBusChannelCounts = { -1 };
                c.hostedInputClearMasks = { {} };
                c.logicalToHostedOperations.clear();
            },
            "A hosted clear mask does not match its capacity." },
        { "no block capacity", [] (auto& c) { c.maximumBlockSize = 0; },
            "The routing snapshot has storage without a block capacity." },
        { "slot beyond stream", [] (auto& c) { c.physicalToLogicalOperations[1].callbackSlot = 3; },
            "A physical-to-logical operation is outside capacity." },
        { "negative slot", [] (auto& c) { c.physicalToLogicalOperations[0].callbackSlot = -1; },
            "A physical-to-logical operation is outside capacity." },
        { "link beyond count", [] (auto& c) { c.physicalToLogicalOperations[0].logicalChannelIndex = 3; },
            "A physical-to-logical operation is outside capacity." },
        { "hosted from missing link", [] (auto& c) { c.logicalToHostedOperations[0].logicalChannelIndex = -1; },
            "A logical-to-hosted operation is outside capacity." },
        { "hosted bus beyond", [] (auto& c) { c.logicalToHostedOperations[0].busIndex = 1; },
            "A logical-to-hosted operation is outside capacity." },
        { "hosted channel beyond", [] (auto& c) { c.logicalToHostedOperations[1].channelIndex = 3; },
            "A logical-to-hosted operation is outside capacity." },
    };

    AudioBufferRouter router;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto contents = routedContents();
        c.breakIt (contents);
        const RoutingSnapshot snapshot (contents);
        // validateSnapshot and prepare must report the same sentence; prepare is given no meter
        // state.
        EXPECT_EQ (router.validateSnapshot (snapshot).getErrorMessage(), juce::String (c.message));
        EXPECT_EQ (router.prepare (snapshot, nullptr).getErrorMessage(), juce::String (c.message));
    }

    // Capacities whose sum passes 2^31 - 1, with masks too small to allocate: the
    // total is checked bus by bus, so the mask length of the second bus never matters.
    auto huge = routedContents();
    huge.requiredHostedInputBusChannelCounts = { 2147483647, 1 };
    huge.hostedInputClearMasks = { {}, {} };
    huge.logicalToHostedOperations.clear();
    EXPECT_EQ (router.validateSnapshot (RoutingSnapshot (huge)).getErrorMessage(),
        "A hosted clear mask does not match its capacity.");

    EXPECT_TRUE (router.validateSnapshot (RoutingSnapshot (routedContents())).wasOk());
    auto empty = RoutingSnapshot::Contents {};
    EXPECT_TRUE (router.validateSnapshot (RoutingSnapshot (empty)).wasOk()); // nothing to store, no block needed
}

TEST_F (RouterFixture, ABlockCopiesLinksIntoTheHostedInputsAndPublishesEveryMeter)
{
    auto result = AudioBufferRouterResult::notPrepared;
    const auto into = destination();
    // The whole call runs under the realtime guard macro.
    ZQ_EXPECT_REALTIME_SAFE (result = router.execute (snapshot, block (12), into));
    ASSERT_EQ (result, AudioBufferRouterResult::success);

    for (int i = 0; i < 16; ++i)
    {
        // Bus 0 channel 0 takes link 1, which takes slot 0's 0.125; only the first 12 samples
        // change, so indices 12 to 15 keep 9.0.
        EXPECT_EQ (hosted[0][(size_t) i], i < 12 ? 0.125f : 9.0f); // slot 0 via link 1
        // Bus 0 channel 1 takes link 0, which takes slot 2's 0.375.
        EXPECT_EQ (hosted[1][(size_t) i], i < 12 ? 0.375f : 9.0f); // slot 2 via link 0
        EXPECT_EQ (hosted[2][(size_t) i], i < 12 ? 0.0f : 9.0f); // no route: cleared
    }
    // Link 2 has no source operation, yet its scratch reads zero.
    EXPECT_EQ (router.getLogicalChannelData (2)[0], 0.0f); // link without a source is silent
    // Index 3 is past the three links, so no channel pointer is returned.
    EXPECT_EQ (router.getLogicalChannelData (3), nullptr);
    EXPECT_EQ (router.getLastValidSampleCount(), 12);

    // A reading is {peak, rms, updateCount, valid}; a constant 0.375 block gives peak and rms both
    // 0.375 after one publication.
    EXPECT_EQ (meters.readLogicalChannel (0), (MeterReading { 0.375f, 0.375f, 1, true }));
    EXPECT_EQ (meters.readLogicalChannel (2), (MeterReading { 0.0f, 0.0f, 1, true }));
    EXPECT_EQ (meters.readHostedInput (0, 0), (MeterReading { 0.125f, 0.125f, 1, true }));
    // The unrouted hosted channel is still metered once per block.
    EXPECT_EQ (meters.readHostedInput (0, 2).updateCount, 1u);

    // Without a destination the same routing lands in the router's own scratch.
    ZQ_EXPECT_REALTIME_SAFE (result = router.execute (snapshot, block (16)));
    ASSERT_EQ (result, AudioBufferRouterResult::success);
    // Scratch channels are indexed across the one bus, so index 1 is bus 0 channel 1; sample 15 is
    // written because this block has 16 samples.
    EXPECT_EQ (router.getHostedScratchChannelData (1)[15], 0.375f);
    EXPECT_EQ (router.getHostedScratchChannelData (2)[15], 0.0f);
}

TEST_F (RouterFixture, RefusedBlocksWriteNothingAndLeaveScratchAndMetersAtZero)
{
    struct Case
    {
        const char* name;
        AudioBufferRouterResult expected;
        std::function<AudioBufferRouterResult (RouterSetup&)> run;
    };

    // Same contents as the fixture's snapshot but a different object; the router refuses it with
    // snapshotMismatch.
    const RoutingSnapshot equalButOther (routedContents());
    const Case cases[] = {
        { "another snapshot object", AudioBufferRouterResult::snapshotMismatch,
            [&] (RouterSetup& f) { return f.router.execute (equalButOther, f.block (8), f.destination()); } },
        { "graph generation", AudioBufferRouterResult::generationMismatch,
            [] (RouterSetup& f) {
                auto b = f.block (8);
                // Graph generation 3 against the snapshot's 2.
                b.graphGeneration = 3;
                return f.router.execute (f.snapshot, b, f.destination());
            } },
        { "hosted generation", AudioBufferRouterResult::generationMismatch,
            [] (RouterSetup& f) {
                auto b = f.block (8);
                b.hostedGeneration = 0;
                return f.router.execute (f.snapshot, b, f.destination());
            } },
        { "too many samples", AudioBufferRouterResult::invalidSampleCount,
            [] (RouterSetup& f) { return f.router.execute (f.snapshot, f.block (17), f.destination()); } },
        { "negative samples", AudioBufferRouterResult::invalidSampleCount,
            [] (RouterSetup& f) { return f.router.execute (f.snapshot, f.block (-1), f.destination()); } },
        { "one slot fewer", AudioBufferRouterResult::inputChannelShapeMismatch,
            [] (RouterSetup& f) {
                auto b = f.block (8);
                // Two channels where the snapshot requires three slots.
                b.inputChannelCount = 2;
                return f.router.execute (f.snapshot, b, f.destination());
            } },
        { "null read slot", AudioBufferRouterResult::missingInputChannel,
            [] (RouterSetup& f) {
                // Mutates the fixture's pointer array, which block() hands to the router, so slot
                // 2 has no data.
                f.inputPointers[2] = nullptr;
                return f.router.execute (f.snapshot, f.block (8), f.destination());
            } },
        { "null channel array", AudioBufferRouterResult::missingInputChannel,
            [] (RouterSetup& f) {
                auto b = f.block (8);
                b.inputChannels = nullptr;
                return f.router.execute (f.snapshot, b, f.destination());
            } },
        { "one bus fewer", AudioBufferRouterResult::hostedDestinationMismatch,
            [] (RouterSetup& f) {
                auto d = f.destination();
                d.busCount = 0;
                return f.router.execute (f.snapshot, f.block (8), d);
            } },
        { "bus count differs", AudioBufferRouterResult::hostedDestinationMismatch,
            [] (RouterSetup& f) {
                // The destination claims two channels on bus 0 where the snapshot requires three.
                f.busCounts[0] = 2;
                auto d = f.destination();
                return f.router.execute (f.snapshot, f.block (8), d);
            } },
        { "null hosted channel", AudioBufferRouterResult::hostedDestinationMismatch,
            [] (RouterSetup& f) {
                f.hostedPointers[2] = nullptr;
                return f.router.execute (f.snapshot, f.block (8), f.destination());
            } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh setup per case, because several cases mutate shared pointer arrays.
        RouterSetup f;
        // A successful block first leaves nonzero scratch and live meters, so the zero checks
        // below show that the refusal reset them.
        ASSERT_EQ (
            f.router.execute (f.snapshot, f.block (8)), AudioBufferRouterResult::success); // dirty scratch, live meters

        auto result = AudioBufferRouterResult::success;
        ZQ_EXPECT_REALTIME_SAFE (result = c.run (f));
        EXPECT_EQ (result, c.expected);
        EXPECT_EQ (f.router.getLastResult(), c.expected);
        // A refused block also leaves the valid sample count at zero.
        EXPECT_EQ (f.router.getLastValidSampleCount(), 0);

        for (auto& channel : f.hosted)
            for (auto v : channel)
                ASSERT_EQ (v, 9.0f); // the destination is untouched

        // Every link and scratch channel must read zero after a refusal, not the 0.375 and 0.125
        // written before it.
        for (int link = 0; link < f.router.getLogicalChannelCount(); ++link)
            EXPECT_EQ (f.router.getLogicalChannelData (link)[0], 0.0f);
        for (int ch = 0; ch < f.router.getHostedScratchChannelCount(); ++ch)
            EXPECT_EQ (f.router.getHostedScratchChannelData (ch)[0], 0.0f);
        EXPECT_EQ (f.meters.readLogicalChannel (0).peak, 0.0f);
        EXPECT_EQ (f.meters.readHostedInput (0, 1).peak, 0.0f);
    }
}

TEST_F (RouterFixture, AZeroSampleBlockZeroesTheMetersButKeepsTheScratch)
{
    ASSERT_EQ (router.execute (snapshot, block (8)), AudioBufferRouterResult::success);
    // Zero samples is its own result, not success, and writes nothing to the destination.
    EXPECT_EQ (router.execute (snapshot, block (0), destination()), AudioBufferRouterResult::zeroSamples);
    // The scratch still holds the previous block's link 0 value.
    EXPECT_EQ (router.getLogicalChannelData (0)[0], 0.375f);
    // The meter drops to zero but counts the zero block as a second publication.
    EXPECT_EQ (meters.readLogicalChannel (0), (MeterReading { 0.0f, 0.0f, 2, true }));
    EXPECT_EQ (hosted[0][0], 9.0f);

    // After release the router owns no links and refuses blocks with notPrepared, leaving the
    // destination alone.
    router.release();
    EXPECT_EQ (router.getLogicalChannelCount(), 0);
    auto result = AudioBufferRouterResult::success;
    ZQ_EXPECT_REALTIME_SAFE (result = router.execute (snapshot, block (8), destination()));
    EXPECT_EQ (result, AudioBufferRouterResult::notPrepared);
    EXPECT_EQ (hosted[0][0], 9.0f);
}

TEST_F (RouterFixture, AMeterStateOfAnotherSnapshotIsRefusedAndThePreparationKept)
{
    auto other = routedContents();
    // Differs only in graph generation, which is enough for the meter state to belong to another
    // snapshot.
    other.graphGeneration = 99;
    const RoutingSnapshot otherSnapshot (other);
    RoutedActivityMeterState otherMeters (otherSnapshot, 1);

    // The refused prepare must keep the earlier preparation with the fixture's own meters.
    EXPECT_EQ (router.prepare (snapshot, &otherMeters).getErrorMessage(),
        "The routed meter state does not match its snapshot.");
    EXPECT_EQ (router.execute (snapshot, block (4), destination()), AudioBufferRouterResult::success);
    // Bus 0 channel 1 carries link 0, which carries slot 2's 0.375, into the original meters.
    EXPECT_EQ (meters.readHostedInput (0, 1).peak, 0.375f);
}
} // namespace

} // namespace audio_quorvelin

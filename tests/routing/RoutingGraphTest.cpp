/*
 * Tests RoutingGraph: validation of runtime facts for the physical stream and the hosted
 * processor, compilation of a configuration into a snapshot of dense copy operations and clear
 * masks, the compile outcomes (ready, unresolved, reprepare, invalid), and how graph generations
 * change across replacement and recompilation. The helpers build an environment for a running
 * device whose two channels arrive in swapped callback slots, plus a hosted slot 50 with one input
 * bus. Each case mutates one fact or one connection of the shared two-link configuration and
 * checks the resulting message, outcome or snapshot.
 */
#include "routing/RoutingGraph.h"
#include "RoutingModelTestValues.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
using namespace test;

/** device-uid running with channels 0 and 1 in callback slots 1 and 0. */
PhysicalInputRuntimeFacts runningStream()
{
    // Physical channel 0 arrives in callback slot 1 and channel 1 in slot 0, so compiled
    // operations must use slots rather than channel numbers.
    PhysicalInputRuntimeFacts physical;
    physical.deviceUid = "device-uid";
    physical.channels = { { 0, 1 }, { 1, 0 } };
    physical.callbackSlotCount = 2;
    physical.maximumBlockSize = 256;
    physical.streamGeneration = 77;
    return physical;
}

/** Slot 50 with bus 0 prepared with `prepared` of `channels` channels. */
HostedProcessorRuntimeFacts hostedFacts (int channels = 2, int prepared = 2, int slot = 50)
{
    // Bus 0 has `channels` channels, of which `prepared` are prepared; the hosted generation 9 is
    // what snapshots report as getHostedGeneration.
    return { uuidOf (slot), { { 0, channels, prepared } }, 9 };
}

RoutingCompileEnvironment environment (std::optional<HostedProcessorRuntimeFacts> hosted = hostedFacts())
{
    return { runningStream(), std::move (hosted) };
}

// A fresh graph per call compiles at graph generation 1 without touching any stored configuration.
RoutingCompileResult compile (const RoutingConfiguration& configuration, const RoutingCompileEnvironment& env)
{
    return RoutingGraph().compileConfiguration (configuration, 1, env);
}
} // namespace

// Each broken fact must fail validation with its own sentence, and compiling against it must be
// invalid with no snapshot.
TEST (RoutingRuntimeFacts, EveryBrokenFactIsRefusedWithItsSentence)
{
    struct Case
    {
        const char* name;
        RoutingCompileEnvironment env;
        const char* message;
    };

    auto withPhysical = [] (auto change) {
        auto env = environment();
        change (env.physical);
        return env;
    };
    auto withHosted = [] (auto change) {
        auto env = environment();
        change (*env.hosted);
        return env;
    };

    const Case cases[] = {
        { "no device but channels", withPhysical ([] (auto& p) { p.deviceUid = "  "; }),
            "Physical stream facts exist without an active device UID." },
        { "no device but a block size", { { "", {}, 0, 64, 0 }, {} },
            "Physical stream facts exist without an active device UID." },
        { "no slots", withPhysical ([] (auto& p) {
             p.callbackSlotCount = 0;
             p.channels.clear();
         }),
            "The active physical stream shape is invalid." },
        { "no block size", withPhysical ([] (auto& p) { p.maximumBlockSize = 0; }),
            "The active physical stream shape is invalid." },
        { "channel list short", withPhysical ([] (auto& p) { p.channels.pop_back(); }),
            "The active physical stream shape is invalid." },
        { "negative device channel", withPhysical ([] (auto& p) { p.channels[0].physicalChannelIndex = -1; }),
            "A physical callback mapping is outside the stream shape." },
        { "slot beyond count", withPhysical ([] (auto& p) { p.channels[0].callbackSlot = 2; }),
            "A physical callback mapping is outside the stream shape." },
        { "same device channel twice", withPhysical ([] (auto& p) { p.channels[1].physicalChannelIndex = 0; }),
            "The physical callback mapping is duplicated." },
        { "same slot twice", withPhysical ([] (auto& p) { p.channels[1].callbackSlot = 1; }),
            "The physical callback mapping is duplicated." },
        { "null slot UUID", withHosted ([] (auto& h) { h.processorSlotUuid = juce::Uuid::null(); }),
            "Hosted runtime facts have a null processor-slot UUID." },
        { "prepared above count", withHosted ([] (auto& h) { h.inputBuses[0].preparedChannelCount = 3; }),
            "A hosted input-bus shape is invalid." },
        { "negative bus", withHosted ([] (auto& h) { h.inputBuses[0].busIndex = -1; }),
            "A hosted input-bus shape is invalid." },
        { "bus beyond the maximum", withHosted ([] (auto& h) { h.inputBuses[0].busIndex = 2147483647; }),
            "A hosted input-bus shape is invalid." },
        { "channels beyond the maximum", withHosted ([] (auto& h) { h.inputBuses[0].channelCount = 65; }),
            "A hosted input-bus shape is invalid." },
        { "bus twice", withHosted ([] (auto& h) {
             // A second entry for bus 0 is a duplicate even though its shape is otherwise valid.
             h.inputBuses.push_back ({ 0, 1, 1 });
         }),
            "A hosted input-bus index is duplicated." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // validate() on its own must give the same sentence that compile later reports.
        EXPECT_EQ (messageOf (c.env.validate()), juce::String (c.message));
        const auto result = compile (twoLinkConfiguration(), c.env);
        EXPECT_EQ (result.outcome, RoutingCompileOutcome::invalid);
        EXPECT_EQ (result.error, RoutingCompileErrorCode::invalidRuntimeFacts);
        EXPECT_EQ (result.message, juce::String (c.message));
        EXPECT_EQ (result.snapshot, nullptr);
    }

    // An empty environment, meaning no stream and no hosted facts, is valid, as is a bus at
    // exactly 64 channels.
    EXPECT_EQ (messageOf (RoutingCompileEnvironment {}.validate()), "ok");
    EXPECT_EQ (messageOf (environment().validate()), "ok");
    EXPECT_EQ (messageOf (environment (hostedFacts (64, 64)).validate()), "ok");
}

TEST (RoutingGraphCompile, AnInvalidConfigurationCompilesNothing)
{
    auto configuration = twoLinkConfiguration();
    // Copying the first connection repeats its UUID, which configuration validation rejects before
    // any runtime fact is used.
    configuration.connections.push_back (configuration.connections.front()); // duplicate UUID
    const auto result = compile (configuration, environment());
    EXPECT_EQ (result.outcome, RoutingCompileOutcome::invalid);
    EXPECT_EQ (result.error, RoutingCompileErrorCode::invalidConfiguration);
    EXPECT_EQ (result.message, "The routing configuration contains a duplicate connection UUID.");
    EXPECT_FALSE (result.succeeded());
}

TEST (RoutingGraphCompile, TheEmptyConfigurationWithoutAStreamIsReadyAndEmpty)
{
    // With no links and no stream every size is zero and every operation list is empty, yet the
    // outcome is ready for publishing.
    const auto result = compile ({}, {});
    ASSERT_TRUE (result.succeeded());
    EXPECT_EQ (result.outcome, RoutingCompileOutcome::readyForLivePublish);
    EXPECT_EQ (result.error, RoutingCompileErrorCode::none);
    const auto& s = *result.snapshot;
    EXPECT_EQ (s.getRequiredLogicalChannelCount(), 0);
    EXPECT_EQ (s.getRequiredPhysicalCallbackSlotCount(), 0);
    EXPECT_EQ (s.getMaximumBlockSize(), 0);
    EXPECT_TRUE (s.getPhysicalToLogicalOperations().empty());
    EXPECT_TRUE (s.getRequiredHostedInputBusChannelCounts().empty());
}

TEST (RoutingGraphCompile, AFullyRoutedConfigurationBecomesDenseOperationsInLinkAndChannelOrder)
{
    // Link 2 is ordered before link 1 so the operations follow Audio Link order, not
    // connection order.
    auto configuration = twoLinkConfiguration();
    // Order 5 places link 1 after link 2, so link 2 takes logical index 0.
    configuration.logicalChannels[0].order = 5;
    const auto result = compile (configuration, environment());

    ASSERT_EQ (result.outcome, RoutingCompileOutcome::readyForLivePublish);
    const auto& s = *result.snapshot;
    EXPECT_EQ (s.getGraphGeneration(), 1u);
    EXPECT_EQ (s.getStreamGeneration(), 77u);
    EXPECT_EQ (s.getHostedGeneration(), 9u);
    EXPECT_EQ (s.getMaximumBlockSize(), 256);
    EXPECT_EQ (s.getRequiredPhysicalCallbackSlotCount(), 2);
    EXPECT_EQ (s.getLogicalChannelUuids(), (std::vector<juce::Uuid> { uuidOf (2), uuidOf (1) }));
    EXPECT_EQ (s.getHostedProcessorSlotUuid(), uuidOf (50));
    EXPECT_EQ (s.getRequiredHostedInputBusChannelCounts(), std::vector<int> { 2 });
    // physical 1 (slot 0) -> link 2 (index 0); physical 0 (slot 1) -> link 1 (index 1)
    EXPECT_EQ (
        s.getPhysicalToLogicalOperations(), (std::vector<PhysicalToLogicalCopyOperation> { { 0, 0 }, { 1, 1 } }));
    // Link 1 (now index 1) feeds hosted bus 0 channel 0 and link 2 (index 0) feeds channel 1;
    // hosted operations follow link order, not connection order.
    EXPECT_EQ (
        s.getLogicalToHostedOperations(), (std::vector<LogicalToHostedCopyOperation> { { 1, 0, 0 }, { 0, 0, 1 } }));
    // Both logical channels and both hosted channels of bus 0 are written, so each clear-mask
    // entry is 1.
    EXPECT_EQ (s.getLogicalClearMask(), (std::vector<std::uint8_t> { 1, 1 }));
    EXPECT_EQ (s.getHostedInputClearMasks(), (std::vector<std::vector<std::uint8_t>> { { 1, 1 } }));
    EXPECT_EQ (s.getUnresolvedSummary(), (UnresolvedRoutingSummary { 0, 0, 0 }));
}

TEST (RoutingGraphCompile, DormantUnresolvedAndReprepareCases)
{
    struct Case
    {
        const char* name;
        std::function<void (RoutingConfiguration&, RoutingCompileEnvironment&)> change;
        RoutingCompileOutcome outcome;
        std::vector<juce::Uuid> unresolved;
        UnresolvedRoutingSummary summary;
        std::vector<int> hostedCounts;
    };

    using O = RoutingCompileOutcome;
    // Each case changes one connection or fact and checks the outcome, the unresolved connection
    // UUIDs, the summary and the hosted channel request; a physical failure gives summary {1, 1,
    // 0} and a hosted one {1, 0, 1}.
    const Case cases[] = {
        { "no stream: physical routes lie dormant", [] (auto&, auto& env) { env.physical = {}; },
            O::readyForLivePublish, {}, { 0, 0, 0 }, { 2 } },
        { "another device's route lies dormant",
            [] (auto& c, auto&) {
                std::get<PhysicalInputEndpoint> (c.connections[0].source.value).deviceUid = "other";
            },
            O::readyForLivePublish, {}, { 0, 0, 0 }, { 2 } },
        { "device UIDs compare exactly",
            [] (auto& c, auto&) {
                // Matching of device UIDs is case-sensitive, so "Device-uid" is another device and
                // its route is dormant rather than unresolved.
                std::get<PhysicalInputEndpoint> (c.connections[0].source.value).deviceUid = "Device-uid";
            },
            O::readyForLivePublish, {}, { 0, 0, 0 }, { 2 } },
        { "an inactive channel of the running device is unresolved",
            [] (auto& c, auto&) {
                // Channel 5 belongs to the running device but is not in its stream, so the route
                // is unresolved rather than dormant.
                std::get<PhysicalInputEndpoint> (c.connections[2].source.value).physicalChannelIndex = 5;
            },
            O::validWithUnresolvedEndpoints, { uuidOf (102) }, { 1, 1, 0 }, { 2 } },
        { "a disabled link skips its routes", [] (auto& c, auto&) { c.logicalChannels[1].enabled = false; },
            O::readyForLivePublish, {}, { 0, 0, 0 }, { 2 } },
        { "a disabled connection is skipped",
            [] (auto& c, auto&) {
                // The same bad channel on a disabled connection is skipped entirely and reports
                // nothing.
                std::get<PhysicalInputEndpoint> (c.connections[2].source.value).physicalChannelIndex = 5;
                c.connections[2].enabled = false;
            },
            O::readyForLivePublish, {}, { 0, 0, 0 }, { 2 } },
        { "a channel at the bus's count is unresolved", [] (auto&, auto& env) { env.hosted = hostedFacts (1, 1); },
            O::validWithUnresolvedEndpoints, { uuidOf (103) }, { 1, 0, 1 }, { 1 } },
        { "a channel between prepared and count needs a reprepare",
            [] (auto&, auto& env) { env.hosted = hostedFacts (4, 1); }, O::requiresStreamReprepare, {}, { 0, 0, 0 },
            { 4 } },
        { "no hosted facts: hosted routes unresolved", [] (auto&, auto& env) { env.hosted.reset(); },
            O::validWithUnresolvedEndpoints, { uuidOf (101), uuidOf (103) }, { 2, 0, 2 }, {} },
        { "another slot: hosted routes unresolved", [] (auto&, auto& env) { env.hosted = hostedFacts (2, 2, 51); },
            O::validWithUnresolvedEndpoints, { uuidOf (101), uuidOf (103) }, { 2, 0, 2 }, {} },
        { "a saved bus index far beyond the plug-in is unresolved",
            [] (auto& c, auto&) {
                // Bus INT_MAX does not exist on the plug-in, so the route is unresolved, while
                // link 1 alone still asks for two channels on bus 0.
                std::get<HostedProcessorInputEndpoint> (c.connections[3].destination.value).busIndex = 2147483647;
            },
            O::validWithUnresolvedEndpoints, { uuidOf (103) }, { 1, 0, 1 }, { 2 } },
        { "a saved channel index far beyond the plug-in is unresolved",
            [] (auto& c, auto&) {
                std::get<HostedProcessorInputEndpoint> (c.connections[1].destination.value).channelIndex = 2147483647;
            },
            O::validWithUnresolvedEndpoints, { uuidOf (101) }, { 1, 0, 1 }, { 2 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto configuration = twoLinkConfiguration();
        auto env = environment();
        c.change (configuration, env);
        const auto result = compile (configuration, env);
        ASSERT_TRUE (result.succeeded()) << result.message;
        EXPECT_EQ (result.outcome, c.outcome);
        EXPECT_EQ (result.unresolvedConnections, c.unresolved);
        EXPECT_EQ (result.snapshot->getUnresolvedSummary(), c.summary);
        EXPECT_EQ (result.snapshot->getRequiredHostedInputBusChannelCounts(), c.hostedCounts);
        EXPECT_EQ (result.snapshot->getHostedInputClearMasks().size(), c.hostedCounts.size());
        // Disabled links keep their index and clear-mask entry.
        EXPECT_EQ (result.snapshot->getRequiredLogicalChannelCount(), 2);
        EXPECT_EQ (result.snapshot->getLogicalClearMask().size(), 2u);
        // Without facts for slot 50, the snapshot carries no hosted generation and a null slot
        // UUID.
        if (! env.hosted.has_value() || env.hosted->processorSlotUuid != uuidOf (50))
        {
            EXPECT_EQ (result.snapshot->getHostedGeneration(), 0u);
            EXPECT_TRUE (result.snapshot->getHostedProcessorSlotUuid().isNull());
        }
    }
}

// Graph generation rises only when an accepted configuration differs from the stored one; a new
// environment or a recompile produces a new snapshot under the same generation.
TEST (RoutingGraph, GenerationsRiseOnlyForChangedIntents)
{
    RoutingGraph graph;
    EXPECT_EQ (graph.getGraphGeneration(), 0u);
    EXPECT_EQ (graph.getSnapshot(), nullptr);
    EXPECT_EQ (*graph.getConfiguration(), RoutingConfiguration {});

    auto first = graph.replaceConfiguration (twoLinkConfiguration(), environment());
    ASSERT_TRUE (first.succeeded());
    EXPECT_EQ (graph.getGraphGeneration(), 1u);
    EXPECT_EQ (first.snapshot->getGraphGeneration(), 1u);
    EXPECT_EQ (graph.getSnapshot(), first.snapshot);

    // Same configuration with new hosted facts: the snapshot is replaced even though its outcome
    // asks for a reprepare, but the generation stays 1.
    auto same = graph.replaceConfiguration (twoLinkConfiguration(), environment (hostedFacts (4, 1)));
    EXPECT_EQ (same.outcome, RoutingCompileOutcome::requiresStreamReprepare); // adopted all the same
    EXPECT_EQ (graph.getGraphGeneration(), 1u);
    EXPECT_EQ (graph.getSnapshot(), same.snapshot);

    auto broken = twoLinkConfiguration();
    broken.processorSlots.push_back (uuidOf (51));
    // A second processor slot is refused, leaving the generation, snapshot and stored
    // configuration as they were.
    auto refused = graph.replaceConfiguration (broken, environment());
    EXPECT_EQ (refused.message, "Phase 3 supports at most one processor slot.");
    EXPECT_EQ (graph.getGraphGeneration(), 1u);
    EXPECT_EQ (graph.getSnapshot(), same.snapshot);
    EXPECT_EQ (*graph.getConfiguration(), twoLinkConfiguration());

    auto changed = twoLinkConfiguration();
    changed.connections.pop_back();
    // Dropping a connection changes the configuration, so the generation becomes 2.
    ASSERT_TRUE (graph.replaceConfiguration (changed, environment()).succeeded());
    EXPECT_EQ (graph.getGraphGeneration(), 2u);

    // Recompiling with no hosted facts leaves the hosted routes unresolved and keeps generation 2
    // and the stored configuration, while adopting the new snapshot.
    auto again = graph.recompile (environment (std::nullopt));
    EXPECT_EQ (again.outcome, RoutingCompileOutcome::validWithUnresolvedEndpoints);
    EXPECT_EQ (graph.getGraphGeneration(), 2u);
    EXPECT_EQ (again.snapshot->getGraphGeneration(), 2u);
    EXPECT_EQ (graph.getSnapshot(), again.snapshot);
    EXPECT_EQ (*graph.getConfiguration(), changed);
}
} // namespace audio_quorvelin

/*
 * Table-driven tests of the routing change-notification rules: which engine update statuses count
 * as accepted, which status fields make two statuses differ, which Audio Links a connection
 * removal leaves orphaned, and when an endpoint counts as unresolved. Each test walks a case array
 * of an input or a one-field change plus the expected answer, and streams the case's label or
 * value so a failure names its case. The removal test depends on call order: removeConnectionsIf
 * fills a set of candidate link uuids, and removeNewlyOrphanedLogicalChannels then consumes that
 * set.
 */
#include "core/RoutingChangeNotificationRules.h"
#include "routing/RoutingModelTestValues.h"

#include <gtest/gtest.h>

#include <functional>

namespace audio_quorvelin
{
namespace
{
using test::uuidOf;

// One row of the acceptance table: a status and whether isAcceptedRoutingUpdate must accept an
// update that carries it.
struct UpdateStatusCase
{
    RoutingEngineUpdateStatus status;
    bool accepted;
};

// The accepted rows end at requiresStreamReprepare. The three rows after it are refused even
// though the update reached the engine.
const UpdateStatusCase updateStatusCases[] = {
    { RoutingEngineUpdateStatus::published, true },
    { RoutingEngineUpdateStatus::publishedWithUnresolvedEndpoints, true },
    { RoutingEngineUpdateStatus::inactive, true },
    { RoutingEngineUpdateStatus::requiresStreamReprepare, true },
    { RoutingEngineUpdateStatus::invalid, false },
    { RoutingEngineUpdateStatus::preparationFailed, false },
    { RoutingEngineUpdateStatus::retirementBackpressure, false },
};

TEST (RoutingChangeNotificationRules, TheEngineAcceptedEveryUpdateUpToARequiredReprepare)
{
    for (const auto& c : updateStatusCases)
    {
        // Only the status is set and every other field keeps its default, so the expectation rests
        // on the status alone.
        RoutingEngineUpdateResult update;
        update.status = c.status;
        // The enum class has no stream operator, so the status is printed as its integer to
        // identify the failing row.
        EXPECT_EQ (isAcceptedRoutingUpdate (update), c.accepted) << static_cast<int> (c.status);
    }
}

// One field of RoutingStatus: a label for failures, a mutation applied to a copy, and whether that
// change alone must make routingStatusesDiffer true.
struct StatusFieldCase
{
    const char* field;
    std::function<void (RoutingStatus&)> change;
    bool differs;
};

// The first eight rows change what the panels display and must count as a difference; the last
// four are running counters and must not. The unresolved connection list counts but
// unresolvedConnectionCount alone does not.
const StatusFieldCase statusFieldCases[] = {
    { "validity", [] (auto& s) { s.validity = RoutingGraphValidity::invalid; }, true },
    { "preparation", [] (auto& s) { s.preparation = RoutingPreparationStatus::ready; }, true },
    { "health", [] (auto& s) { s.health = RoutingRealtimeHealth::healthy; }, true },
    { "error", [] (auto& s) { s.error = RoutingErrorCode::invalidConfiguration; }, true },
    { "message", [] (auto& s) { s.message = "Routing is ready."; }, true },
    { "graph generation", [] (auto& s) { ++s.graphGeneration; }, true },
    { "published generation", [] (auto& s) { ++s.publishedRuntimeGeneration; }, true },
    { "unavailable connections", [] (auto& s) { s.unresolvedConnections.push_back (uuidOf (7)); }, true },
    { "unresolved count", [] (auto& s) { ++s.unresolvedConnectionCount; }, false },
    { "processed blocks", [] (auto& s) { s.processedBlockCount += 512; }, false },
    { "failed blocks", [] (auto& s) { ++s.failedBlockCount; }, false },
    { "last processed generation", [] (auto& s) { ++s.lastProcessedRuntimeGeneration; }, false },
};

TEST (RoutingChangeNotificationRules, StatusesDifferInWhatThePanelsShowNotInTheBlockCounters)
{
    // Non-zero generations give the increment cases a realistic starting point; the same `before`
    // is shared by every case.
    RoutingStatus before;
    before.graphGeneration = 3;
    before.publishedRuntimeGeneration = 2;
    for (const auto& c : statusFieldCases)
    {
        // A fresh copy per case keeps exactly one field different from `before`.
        auto after = before;
        c.change (after);
        EXPECT_EQ (routingStatusesDiffer (before, after), c.differs) << c.field;
    }
}

TEST (RoutingChangeNotificationRules, RemovedConnectionsOrphanOnlyTheAudioLinksNothingElseHolds)
{
    using namespace test;
    // Links 1, 2 and 3 have orders 0, 1 and 2. Group 20 holds link 3, and slot 50 hosts the
    // plug-in that link 1 feeds through connection 11.
    RoutingConfiguration routing;
    routing.logicalChannels = { makeLink (1, 0), makeLink (2, 1), makeLink (3, 2) };
    routing.channelGroups = { makeGroup (20, { uuidOf (3) }) };
    routing.processorSlots = { uuidOf (50) };
    routing.connections = {
        makeConnection (10, physicalIn (0), linkIn (1), 0),
        makeConnection (11, linkOut (1), hostedIn (50, 0, 0), 1),
        makeConnection (12, physicalIn (1), linkIn (2), 2),
        makeConnection (13, physicalIn (2), linkIn (3), 3),
    };

    // Starts empty; removeConnectionsIf adds the uuid of each Audio Link that a removed connection
    // touched.
    std::set<juce::Uuid> candidates;
    const auto removed = removeConnectionsIf (routing, candidates, [] (const ChannelConnection& connection) {
        // Selects connections 10, 12 and 13, which are fed from physical inputs. Connection 11
        // starts at link 1's output and stays.
        return connection.source.getIf<PhysicalInputEndpoint>() != nullptr;
    });
    // Three connections removed, touching links 1, 2 and 3, which therefore all become candidates.
    EXPECT_EQ (removed, 3);
    EXPECT_EQ (candidates, (std::set<juce::Uuid> { uuidOf (1), uuidOf (2), uuidOf (3) }));

    // Link 1 still feeds the plug-in and link 3 is in a group: only link 2 goes.
    removeNewlyOrphanedLogicalChannels (routing, candidates);
    ASSERT_EQ (routing.logicalChannels.size(), 2u);
    EXPECT_EQ (routing.logicalChannels[0].uuid, uuidOf (1));
    EXPECT_EQ (routing.logicalChannels[1].uuid, uuidOf (3));
    // Link 3 had order 2; once link 2 is gone it becomes order 1, so orders stay contiguous from
    // 0.
    EXPECT_EQ (routing.logicalChannels[1].order, 1) << "renumbered without the gap";
    ASSERT_EQ (routing.connections.size(), 1u);
    EXPECT_EQ (routing.connections[0].uuid, uuidOf (11));
    // Connection 11 had order 1 and is renumbered to 0 once the three connections before it are
    // gone.
    EXPECT_EQ (routing.connections[0].order, 0);
}

// One endpoint to judge: a label, the endpoint, whether a plug-in bus model is supplied, and
// whether the endpoint must come out unresolved.
struct EndpointCase
{
    const char* what;
    RoutingEndpoint endpoint;
    bool withPlugin;
    bool unresolved;
};

TEST (RoutingChangeNotificationRules, AnEndpointResolvesAgainstTheListedDevicesAndThePluginsBuses)
{
    using namespace test;
    RoutingConfiguration routing;
    routing.logicalChannels = { makeLink (1) };
    // Slot 50 is the routing's only processor slot, so a hosted endpoint on slot 51 cannot
    // resolve.
    routing.processorSlots = { uuidOf (50) };

    // The only listed device has two inputs, so physical channel indices 0 and 1 resolve, while 2
    // and -1 are out of range.
    FeasibilityInputDevice device;
    device.uid = "device-uid";
    device.inputChannelCount = 2;
    const std::vector<FeasibilityInputDevice> devices { device };

    // One enabled stereo input bus at index 0: its channels 0 and 1 resolve, while channel 2 and
    // bus 1 do not exist.
    HostedPluginBusModel busModel;
    HostedPluginBusDescription stereoIn;
    stereoIn.busIndex = 0;
    stereoIn.enabled = true;
    stereoIn.layout = juce::AudioChannelSet::stereo();
    busModel.inputBuses = { stereoIn };

    const EndpointCase cases[] = {
        { "the device's second channel", physicalIn (1), true, false },
        { "a third channel of a two-channel device", physicalIn (2), true, true },
        { "a negative channel", physicalIn (-1), true, true },
        { "a device not listed", physicalIn (0, "gone-uid"), true, true },
        { "an Audio Link of the routing", linkIn (1), true, false },
        { "an Audio Link the routing lacks", linkOut (9), true, true },
        { "the plug-in's right input", hostedIn (50, 0, 1), true, false },
        { "a third channel of a stereo bus", hostedIn (50, 0, 2), true, true },
        { "a bus the plug-in lacks", hostedIn (50, 1, 0), true, true },
        { "a processor slot the routing lacks", hostedIn (51, 0, 0), true, true },
        { "any plug-in input while none is loaded", hostedIn (50, 0, 0), false, true },
    };
    for (const auto& c : cases)
    {
        // Built per case because the plug-in pointer varies. A null bus model stands for no loaded
        // plug-in, which leaves every hosted input unresolved, even on slot 50.
        const UnresolvedEndpointRules rules { routing, devices, c.withPlugin ? &busModel : nullptr };
        EXPECT_EQ (rules.isUnresolved (c.endpoint), c.unresolved) << c.what;
    }
}

} // namespace
} // namespace audio_quorvelin

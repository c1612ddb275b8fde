/*
 * Checks that RoutingPresentationModel::build turns a routing configuration, a preparation status,
 * a device list, an engine state and an optional plug-in bus model into choice lists, table rows,
 * stale entries and the labels and statuses shown to the user. Routes and endpoints come from the
 * routing fixtures, with connection and channel ids made by uuidNumber. Move and add edits are
 * built from a built snapshot and checked by applying them through RoutingConfigurationEditor. A
 * parameterised table pairs each change notification with the feedback kind and sentence that
 * feedbackFor must give.
 */
#include "ui/RoutingPresentationModel.h"
#include "RoutingFixtures.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
using namespace test;
using RoutingModel = RoutingPresentationModel;
// The separator the expected labels put between their parts: one character with a space on each
// side.
const juce::String dash = juce::String (" ") + juce::String::charToString ((juce::juce_wchar) 0x2014) + " ";

// A status whose preparation is ready and whose other fields keep their defaults, so only
// readiness differs from an empty status.
RoutingStatus ready()
{
    RoutingStatus s;
    s.preparation = RoutingPreparationStatus::ready;
    return s;
}

TEST (RoutingPresentationModel, TypicalRoutingGivesColumnsRowsAndLabels)
{
    TypicalRouting routing (2);
    // Hosted routes get orders 2 and 3; the second passes false and is expected to show as
    // Disabled.
    routing.configuration.connections.push_back (hostedRoute (200, 1, routing.slot, 0, 0, 2));
    routing.configuration.connections.push_back (hostedRoute (201, 2, routing.slot, 0, 1, 3, false));
    const auto plugin = stereoPlugin ("Amp");

    // The device has four channels, so four physical choices are expected; the stereo plug-in
    // gives three hosted choices, with the sidechain last.
    const auto s = RoutingModel::build (
        routing.configuration, ready(), { device ("dev", "Interface", 4) }, engineOn ("dev", "Interface"), &plugin);

    EXPECT_FALSE (s.directOutput);
    ASSERT_EQ (s.physicalChoices.size(), 4u);
    // Channel ids count from 0 and labels from 1: choice index 1 reads "2: Input 2".
    EXPECT_EQ (s.physicalChoices[1].label, "Interface" + dash + "2: Input 2");
    EXPECT_EQ (s.physicalChoices[1].detail, "Input Device channel 2");
    ASSERT_EQ (s.hostedChoices.size(), 3u);
    EXPECT_EQ (s.hostedChoices[2].label, "Amp" + dash + "Sidechain" + dash + "1: Mono");
    ASSERT_EQ (s.physicalRoutes.size(), 2u);
    ASSERT_EQ (s.hostedRoutes.size(), 2u);
    EXPECT_EQ (s.hostedRoutes[0].statusText, "Active");
    EXPECT_EQ (s.hostedRoutes[1].statusText, "Disabled");
    // A route that is only disabled is not flagged for attention, unlike the unresolved rows in
    // the next test.
    EXPECT_FALSE (s.hostedRoutes[1].needsAttention);
    EXPECT_EQ (s.hostedRoutes[0].detailText,
        "Source: String 1\nDestination: Amp" + dash + "Main" + dash + "1: Left\nStatus: Resolved");
    // One past the highest order in use, 3, rather than a count of the rows.
    EXPECT_EQ (s.nextConnectionOrder, 4);
    // The Audio Link ids, listed in the order the model keeps for them.
    EXPECT_EQ (s.logicalOrder, (std::vector<juce::Uuid> { uuidNumber (1), uuidNumber (2) }));
}

TEST (RoutingPresentationModel, DirectOutputNeedsNeitherSlotNorBusModel)
{
    RoutingConfiguration noSlot;
    const auto plugin = stereoPlugin ("Amp");
    // With no bus model the snapshot is direct output, even with no slot and an empty status.
    EXPECT_TRUE (RoutingModel::build (noSlot, {}, {}, {}, nullptr).directOutput);
    const auto withModel = RoutingModel::build (noSlot, {}, {}, {}, &plugin);
    // A bus model alone turns direct output off, but with no slot no hosted choice can be offered.
    EXPECT_FALSE (withModel.directOutput);
    EXPECT_TRUE (withModel.hostedChoices.empty());
}

TEST (RoutingPresentationModel, UnavailableEndpointsBecomeChoicesAndRowsNeedAttention)
{
    // Each route below points at an endpoint that cannot be resolved, and each kind shows up
    // differently.
    TypicalRouting routing (1);
    routing.configuration.connections.push_back (
        physicalRoute (101, "dev", 5, 1, 1)); // channel 5 of a 4-channel device
    routing.configuration.connections.push_back (physicalRoute (102, "old", 0, 1, 2)); // another device
    routing.configuration.connections.push_back (physicalRoute (103, "old", 1, 1, 3));
    routing.configuration.connections.push_back (hostedRoute (200, 1, routing.slot, 4, 0, 4)); // no bus 4, twice
    routing.configuration.connections.push_back (hostedRoute (201, 1, routing.slot, 4, 0, 5));
    routing.configuration.connections.push_back (physicalRoute (104, "dev", 0, 77, 6)); // Audio Link 77 is missing
    const auto plugin = stereoPlugin ("Amp");

    const auto s = RoutingModel::build (
        routing.configuration, ready(), { device ("dev", "Interface", 4) }, engineOn ("dev", "Interface"), &plugin);

    // Four real channels plus one unavailable entry for channel index 5, shown as "6: Input 6".
    ASSERT_EQ (s.physicalChoices.size(), 5u);
    EXPECT_FALSE (s.physicalChoices[4].available);
    EXPECT_EQ (s.physicalChoices[4].label, "[Unavailable] Interface" + dash + "6: Input 6");
    // Routes 200 and 201 both point at bus index 4, channel 0, and share a single unavailable
    // entry, labelled "Bus 5" and "1: Channel 1".
    ASSERT_EQ (s.hostedChoices.size(), 4u); // three offered, one unavailable for both routes
    EXPECT_EQ (s.hostedChoices[3].label, "[Unavailable] Saved Plug-in Input" + dash + "Bus 5" + dash + "1: Channel 1");
    // Routes 102 and 103 name a device that is not listed, so they leave the table for the stale
    // list, and that device is named once.
    EXPECT_EQ (s.staleDeviceUids, (std::vector<juce::String> { "old" }));
    EXPECT_EQ (s.staleRoutes.size(), 2u);

    const auto* channel5 = s.findRow (uuidNumber (101));
    ASSERT_NE (channel5, nullptr);
    EXPECT_EQ (channel5->resolution, RoutingRouteResolution::unavailableInputChannel);
    EXPECT_EQ (channel5->statusText, "Unavailable input channel");
    EXPECT_EQ (s.findRow (uuidNumber (200))->statusText, "Plug-in Input unavailable");
    const auto* missingLink = s.findRow (uuidNumber (104));
    EXPECT_EQ (missingLink->destinationLabel, "Missing Audio Link");
    EXPECT_EQ (missingLink->resolution, RoutingRouteResolution::missingAudioLink);
    EXPECT_TRUE (missingLink->needsAttention);
    // Stale routes have no row, so findRow gives null rather than a row with an unavailable
    // status.
    EXPECT_EQ (s.findRow (uuidNumber (102)), nullptr) << "stale rows are never found";
}

TEST (RoutingPresentationModel, WithoutAnInputDeviceEveryPhysicalRouteIsStale)
{
    TypicalRouting routing (2);
    // With no engine state, even a device that is listed counts as stale and no physical choices
    // are offered.
    const auto s =
        RoutingModel::build (routing.configuration, ready(), { device ("dev", "Interface", 4) }, {}, nullptr);
    EXPECT_TRUE (s.physicalChoices.empty());
    EXPECT_TRUE (s.physicalRoutes.empty());
    EXPECT_EQ (s.staleRoutes.size(), 2u);
    EXPECT_EQ (s.staleDeviceUids, (std::vector<juce::String> { "dev" }));
}

// A connection between two Audio Links makes neither a physical nor a hosted row, yet its order 7
// still sets the next order to 8.
TEST (RoutingPresentationModel, NextOrderCountsConnectionsOfAnyShape)
{
    RoutingConfiguration configuration;
    configuration.connections.push_back (ChannelConnection { uuidNumber (1),
        LogicalChannelOutputEndpoint { uuidNumber (5) }, LogicalChannelInputEndpoint { uuidNumber (6) }, true, 7 });
    const auto s = RoutingModel::build (configuration, {}, {}, {}, nullptr);
    EXPECT_TRUE (s.physicalRoutes.empty() && s.hostedRoutes.empty());
    EXPECT_EQ (s.nextConnectionOrder, 8);
}

// A saved or migrated routing whose order values are not 0..n-1: the move must land the route
// next to its neighbour once the routing editor renumbers and inserts.
TEST (RoutingPresentationModel, MovingARouteLandsItBesideItsNeighbourWhateverTheOrderValues)
{
    // Scaling the orders leaves gaps, and the hosted route at order 5 sorts ahead of every
    // physical one.
    TypicalRouting routing (3);
    for (auto& c : routing.configuration.connections)
        c.order = c.order * 10 + 40; // orders 40, 50, 60
    routing.configuration.connections.push_back (hostedRoute (200, 1, routing.slot, 0, 0, 5)); // order 5 sorts first
    const auto plugin = stereoPlugin ("Amp");
    const auto s = RoutingModel::build (
        routing.configuration, ready(), { device ("dev", "Interface", 6) }, engineOn ("dev", "Interface"), &plugin);

    struct Case
    {
        int moved;
        int step;
        std::vector<int> physicalOrderAfter; // connection numbers, in order
    };
    // Each case applies its edit to the same untouched configuration, so the cases do not affect
    // one another.
    for (const auto& c :
        { Case { 100, 1, { 101, 100, 102 } }, Case { 102, -1, { 100, 102, 101 } }, Case { 101, 1, { 100, 102, 101 } } })
    {
        const auto edit = RoutingModel::makeMoveEdit (s, RoutingTableStage::physical, uuidNumber (c.moved), c.step);
        ASSERT_TRUE (edit.has_value());
        const auto result = RoutingConfigurationEditor::apply (routing.configuration, *edit);
        ASSERT_TRUE (result.succeeded()) << result.message;

        auto after = result.candidate->connections;
        // Sorting uses the connections' own ordering, so the list reflects the new order values
        // and not the order of insertion.
        std::sort (after.begin(), after.end());
        std::vector<int> physical;
        for (const auto& connection : after)
            if (connection.source.kind() == RoutingEndpointKind::physicalInput)
                physical.push_back (connection.uuid.toString().getLastCharacters (6).getIntValue());
        EXPECT_EQ (physical, c.physicalOrderAfter) << "moving " << c.moved << " by " << c.step;
    }
    // Moves that would leave the table are refused: the first route up, the last route down, and
    // 101 by 2, which would land past position 3 of 3.
    EXPECT_FALSE (RoutingModel::makeMoveEdit (s, RoutingTableStage::physical, uuidNumber (100), -1).has_value());
    EXPECT_FALSE (RoutingModel::makeMoveEdit (s, RoutingTableStage::physical, uuidNumber (102), 1).has_value());
    EXPECT_FALSE (RoutingModel::makeMoveEdit (s, RoutingTableStage::physical, uuidNumber (101), 2).has_value());
}

TEST (RoutingPresentationModel, AddEditsRefuseUnusableGestures)
{
    // The final flag is false only on the Audio Link input, which the assertion message below
    // calls a disabled Audio Link.
    const RoutingEndpointChoice physical { PhysicalInputEndpoint { "dev", 0 }, "a", "", true, true };
    const RoutingEndpointChoice linkIn { LogicalChannelInputEndpoint { uuidNumber (1) }, "b", "", true, false };
    auto unavailable = linkIn;
    unavailable.available = false;
    const auto id = uuidNumber (50);

    const auto add = RoutingModel::makeAddEdit (RoutingTableStage::physical, id, physical, linkIn, 3);
    ASSERT_TRUE (add.has_value()) << "a disabled Audio Link still takes a route";
    EXPECT_EQ (std::get<AddRoutingConnectionEdit> (*add).connection,
        (ChannelConnection { id, physical.endpoint, linkIn.endpoint, true, 3 }));
    // Refused in turn: an unavailable destination, a null id, a negative order, and physical
    // endpoints offered for the hosted stage.
    EXPECT_FALSE (RoutingModel::makeAddEdit (RoutingTableStage::physical, id, physical, unavailable, 3));
    EXPECT_FALSE (RoutingModel::makeAddEdit (RoutingTableStage::physical, juce::Uuid::null(), physical, linkIn, 3));
    EXPECT_FALSE (RoutingModel::makeAddEdit (RoutingTableStage::physical, id, physical, linkIn, -1));
    EXPECT_FALSE (RoutingModel::makeAddEdit (RoutingTableStage::hosted, id, physical, linkIn, 3));
}

// One row of the feedback table: the notification's fields, then the kind and sentence expected
// from feedbackFor.
struct RoutingFeedbackCase
{
    const char* name;
    RoutingChangeOrigin origin;
    RoutingChangeOutcome outcome;
    RoutingEditErrorCode code;
    // Negative means the notification carries no engine update; any other value is cast to
    // RoutingEngineUpdateStatus.
    int engineStatus;
    const char* message;
    RoutingFeedbackKind kind;
    const char* text;

    // Lets googletest print the case by its name instead of dumping the struct's bytes.
    friend void PrintTo (const RoutingFeedbackCase& c, std::ostream* os) { *os << c.name; }
};

class PatchbayFeedback : public ::testing::TestWithParam<RoutingFeedbackCase>
{};

TEST_P (PatchbayFeedback, EveryNotificationHasItsSentence)
{
    const auto& c = GetParam();
    RoutingChangeNotification n;
    n.origin = c.origin;
    n.outcome = c.outcome;
    n.errorCode = c.code;
    n.message = c.message;
    // Leaves engineUpdate unset for -1 cases, so the model must handle a notification with no
    // engine result.
    if (c.engineStatus >= 0)
        n.engineUpdate = RoutingEngineUpdateResult { (RoutingEngineUpdateStatus) c.engineStatus };
    const auto f = RoutingModel::feedbackFor (n);
    EXPECT_EQ (f.kind, c.kind);
    EXPECT_EQ (f.text, juce::String (c.text));
}

using Or = RoutingChangeOrigin;
using O = RoutingChangeOutcome;
using C = RoutingEditErrorCode;
using FeedbackKind = RoutingFeedbackKind;
// The name generator turns each case's name into its test name, so names must stay unique and use
// only letters, digits and underscores. The two candidateInvalid cases differ only in their
// message, so the model picks between the collision and incomplete sentences by the message text.
// Engine statuses 2, 1 and 3 give the plain, the unresolved and the restart sentences.
INSTANTIATE_TEST_SUITE_P (Notifications, PatchbayFeedback,
    ::testing::Values (RoutingFeedbackCase { "restored", Or::generatedDefault, O::applied, C::none, -1, "",
                           FeedbackKind::restored, "Routing configuration restored." },
        RoutingFeedbackCase { "generatedFailed", Or::generatedDefault, O::none, C::engineRejected, -1, "",
            FeedbackKind::error, "Routing could not be updated. Stop Audio Input and try again." },
        RoutingFeedbackCase { "none", Or::userEdit, O::none, C::none, -1, "", FeedbackKind::none, "" },
        RoutingFeedbackCase { "noChange", Or::userEdit, O::noChange, C::none, -1, "", FeedbackKind::notice,
            "No routing change was required." },
        RoutingFeedbackCase {
            "applied", Or::userEdit, O::applied, C::none, 2, "", FeedbackKind::success, "Routing updated." },
        RoutingFeedbackCase { "unresolved", Or::userEdit, O::applied, C::none, 1, "", FeedbackKind::success,
            "Routing updated, but some saved connections are unavailable." },
        RoutingFeedbackCase { "reprepare", Or::userEdit, O::applied, C::none, 3, "", FeedbackKind::success,
            "Routing updated. Restart Audio Input to apply it." },
        RoutingFeedbackCase { "invalid", Or::userEdit, O::rejected, C::invalidCommand, -1, "", FeedbackKind::error,
            "Routing could not be updated." },
        RoutingFeedbackCase { "link", Or::userEdit, O::rejected, C::logicalChannelReferenced, -1, "",
            FeedbackKind::error, "The selected Audio Link could not be updated." },
        RoutingFeedbackCase { "gone", Or::userEdit, O::rejected, C::connectionNotFound, -1, "", FeedbackKind::error,
            "The selected route no longer exists." },
        RoutingFeedbackCase { "duplicate", Or::userEdit, O::rejected, C::duplicateConnectionUuid, -1, "",
            FeedbackKind::error, "That connection already exists." },
        RoutingFeedbackCase { "changed", Or::userEdit, O::rejected, C::replacementIdentityMismatch, -1, "",
            FeedbackKind::error, "The selected connection changed. Select it again." },
        RoutingFeedbackCase { "collision", Or::userEdit, O::rejected, C::candidateInvalid, -1,
            "A routing destination has MORE THAN ONE ENABLED SOURCE.", FeedbackKind::error,
            "Destination collision: disable the existing route first." },
        RoutingFeedbackCase { "incomplete", Or::userEdit, O::rejected, C::candidateInvalid, -1, "Other.",
            FeedbackKind::error, "Routing is incomplete. Review the selected connections." },
        RoutingFeedbackCase { "unavailable", Or::userEdit, O::rejected, C::engineUnavailable, -1, "",
            FeedbackKind::error, "Routing is unavailable. Stop Audio Input and try again." }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

} // namespace
} // namespace audio_quorvelin

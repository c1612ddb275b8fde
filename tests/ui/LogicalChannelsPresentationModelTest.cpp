/*
 * Exercises the three static entry points of LogicalChannelsPresentationModel. build turns a
 * RoutingConfiguration, a RoutingStatus and an optional set of patchbay-resolved connection UUIDs
 * into rows sorted by order, each with status text, an attention flag and a tooltip. makeMoveEdit
 * turns a built snapshot, a link UUID and a row offset into an optional order edit. feedbackFor
 * turns a RoutingChangeNotification into a feedback kind and a sentence. The status and feedback
 * tables run as parameterised suites, and each case's name labels its run. Links and routes are
 * made from small numbers through the shared fixtures, so expected UUIDs are written as uuidNumber
 * calls.
 */
#include "ui/LogicalChannelsPresentationModel.h"
#include "RoutingFixtures.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{
using namespace test;
using Model = LogicalChannelsPresentationModel;

// One row of the status table. The first switches shape a one-link configuration, the engine
// fields fill a RoutingStatus, and the last two fields are the expected row text and attention
// flag.
struct StatusCase
{
    const char* name;
    bool linkEnabled;
    bool routeEnabled;
    // When false, no routes are added, so the row must report zero referenced routes.
    bool referenced;
    bool unavailable; // the route is listed as unavailable by the engine
    bool resolvedByPatchbay; // ...but the routing presentation resolves it now
    RoutingGraphValidity validity;
    RoutingErrorCode error;
    RoutingPreparationStatus preparation;
    const char* statusText;
    bool needsAttention;

    // Lets gtest print the case name in failure messages and test names instead of the struct's
    // raw bytes.
    friend void PrintTo (const StatusCase& c, std::ostream* os) { *os << c.name; }
};

class StatusRule : public ::testing::TestWithParam<StatusCase>
{};

TEST_P (StatusRule, FirstMatchingRuleNamesTheRow)
{
    const auto& c = GetParam();
    RoutingConfiguration configuration;
    // The link is UUID 1 at order 0. linkEnabled switches the link itself, separately from its
    // routes.
    configuration.logicalChannels.push_back (link (1, "Low E", 0, c.linkEnabled));
    if (c.referenced)
    {
        // Both routes feed link 1, from channels 0 and 1 of "dev", and share routeEnabled so that
        // a case can have routes that are all disabled.
        configuration.connections.push_back (physicalRoute (10, "dev", 0, 1, 0, c.routeEnabled));
        configuration.connections.push_back (physicalRoute (11, "dev", 1, 1, 1, c.routeEnabled));
    }
    RoutingStatus status;
    status.validity = c.validity;
    status.error = c.error;
    status.preparation = c.preparation;
    if (c.unavailable)
        status.unresolvedConnections = { uuidNumber (10), uuidNumber (11) };
    // The set is built on every run but passed only when resolvedByPatchbay is set. It names the
    // same two routes as the unresolved list, so a resolved case cancels that listing.
    const std::set<juce::Uuid> resolved { uuidNumber (10), uuidNumber (11) };

    const auto rows = Model::build (configuration, status, c.resolvedByPatchbay ? &resolved : nullptr).rows;

    ASSERT_EQ (rows.size(), 1u);
    EXPECT_EQ (rows[0].statusText, juce::String (c.statusText));
    EXPECT_EQ (rows[0].needsAttention, c.needsAttention);
    // The expected count ignores route enablement: onlyDisabledRoutes still expects 2 and reads
    // "Configured", not "Unrouted".
    EXPECT_EQ (rows[0].referencedRouteCount, c.referenced ? 2 : 0);
}

using V = RoutingGraphValidity;
using E = RoutingErrorCode;
using P = RoutingPreparationStatus;
// The cases show precedence. A disabled link reads "Disabled" with no attention, even when both
// routes are unavailable. An unavailable pair that the patchbay now resolves falls through to
// "Active". An invalid graph, publication backpressure, a failed preparation and a required
// reprepare each need attention. Inactive preparation reads "Configured" without attention.
INSTANTIATE_TEST_SUITE_P (Rows, StatusRule,
    ::testing::Values (StatusCase { "disabledBeatsUnavailable", false, true, true, true, false, V::valid, E::none,
                           P::ready, "Disabled", false },
        StatusCase { "invalidGraph", true, true, true, false, false, V::invalid, E::none, P::ready, "Invalid", true },
        StatusCase { "backpressure", true, true, true, false, false, V::valid, E::publicationBackpressure, P::ready,
            "Update failed", true },
        StatusCase { "unrouted", true, true, false, false, false, V::valid, E::none, P::ready, "Unrouted", false },
        StatusCase {
            "twoUnavailable", true, true, true, true, false, V::valid, E::none, P::ready, "Unavailable (2)", true },
        StatusCase {
            "resolvedNowFallsThrough", true, true, true, true, true, V::valid, E::none, P::ready, "Active", false },
        StatusCase {
            "onlyDisabledRoutes", true, false, true, false, false, V::valid, E::none, P::ready, "Configured", false },
        StatusCase { "failed", true, true, true, false, false, V::valid, E::none, P::failed, "Routing failed", true },
        StatusCase { "reprepare", true, true, true, false, false, V::valid, E::none, P::requiresStreamReprepare,
            "Restart Audio Input", true },
        StatusCase { "inactive", true, true, true, false, false, V::valid, E::none, P::inactive, "Configured", false }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Links are stored in the order C, A, B with orders 9, 0 and 5, and come back as rows A, B, C.
// Each tooltip's Position is the stored order plus one: B at order 5 shows 6, and C at order 9
// shows 10.
TEST (LogicalChannelsPresentationModel, RowsFollowOrderAndTooltipsShowOrderValues)
{
    RoutingConfiguration configuration;
    configuration.logicalChannels = { link (3, "C", 9), link (1, "A", 0), link (2, "B", 5) };
    // The default RoutingStatus is used and no link has a route, so B's tooltip ends in "Unrouted"
    // with zero counts.
    const auto rows = Model::build (configuration, {}, nullptr).rows;

    ASSERT_EQ (rows.size(), 3u);
    EXPECT_EQ (rows[0].name, "A");
    EXPECT_EQ (rows[2].name, "C");
    EXPECT_EQ (rows[1].tooltip,
        "Audio Link: B\nPosition: 6\nReferenced routes: 0\nUnavailable connections: 0\nStatus: Unrouted");
    EXPECT_TRUE (rows[2].tooltip.contains ("Position: 10"));
}

// The offset counts rows, not stored orders. Moving B from row 1 by +1 yields an order edit
// carrying 2, the target row index, not C's stored order 9.
TEST (LogicalChannelsPresentationModel, MoveEditsCarryTheTargetRowIndex)
{
    RoutingConfiguration configuration;
    configuration.logicalChannels = { link (1, "A", 0), link (2, "B", 5), link (3, "C", 9) };
    const auto snapshot = Model::build (configuration, {}, nullptr);

    const auto later = Model::makeMoveEdit (snapshot, uuidNumber (2), 1);
    ASSERT_TRUE (later.has_value());
    EXPECT_EQ (std::get<SetLogicalChannelOrderEdit> (*later).order, 2);
    // Each refused move returns nullopt. The cases are A moved above row 0, C moved past the last
    // row, B moved by two past the end of three rows, and UUID 7, which is in no row.
    EXPECT_FALSE (Model::makeMoveEdit (snapshot, uuidNumber (1), -1).has_value());
    EXPECT_FALSE (Model::makeMoveEdit (snapshot, uuidNumber (3), 1).has_value());
    EXPECT_FALSE (Model::makeMoveEdit (snapshot, uuidNumber (2), 2).has_value());
    EXPECT_FALSE (Model::makeMoveEdit (snapshot, uuidNumber (7), 1).has_value());
}

// One row of the feedback table: the notification's outcome, error code, engine status and impact
// sizes, then the expected kind and sentence.
struct FeedbackCase
{
    const char* name;
    RoutingChangeOutcome outcome;
    RoutingEditErrorCode code;
    int engineStatus; // -1: no engine update
    // Only the count matters: the test fills the impact lists with default UUIDs of this length.
    size_t routes;
    size_t groups;
    LogicalChannelFeedbackKind kind;
    const char* text;

    friend void PrintTo (const FeedbackCase& c, std::ostream* os) { *os << c.name; }
};

class LinkFeedback : public ::testing::TestWithParam<FeedbackCase>
{};

TEST_P (LinkFeedback, EveryOutcomeHasItsSentence)
{
    const auto& c = GetParam();
    RoutingChangeNotification n;
    n.outcome = c.outcome;
    n.errorCode = c.code;
    // Names a link in every case. The last test shows that without this UUID even an applied
    // change says nothing.
    n.impact.logicalChannelUuid = uuidNumber (1);
    n.impact.affectedConnectionUuids.resize (c.routes);
    // resize fills the lists with default-constructed UUIDs. Only the counts drive the pluralised
    // sentences.
    n.impact.affectedGroupUuids.resize (c.groups);
    if (c.engineStatus >= 0)
        n.engineUpdate = RoutingEngineUpdateResult { (RoutingEngineUpdateStatus) c.engineStatus };

    const auto feedback = Model::feedbackFor (n);
    EXPECT_EQ (feedback.kind, c.kind);
    EXPECT_EQ (feedback.text, juce::String (c.text));
}

using O = RoutingChangeOutcome;
using C = RoutingEditErrorCode;
using K = LogicalChannelFeedbackKind;
// Route counts pluralise: "1 route references" against "3 routes reference". The group sentence is
// appended only when the group count is above zero, again with a plural. An error code with no
// sentence of its own, such as connectionNotFound, falls back to the generic "could not be
// updated".
INSTANTIATE_TEST_SUITE_P (Notifications, LinkFeedback,
    ::testing::Values (FeedbackCase { "none", O::none, C::none, -1, 0, 0, K::none, "" },
        FeedbackCase { "noChange", O::noChange, C::none, -1, 0, 0, K::unchanged, "No Audio Link change was required." },
        FeedbackCase { "applied", O::applied, C::none, 0, 0, 0, K::success, "Audio Link updated." },
        FeedbackCase { "appliedUnresolved", O::applied, C::none, 1, 0, 0, K::success,
            "Audio Link updated, but some saved connections are unavailable." },
        FeedbackCase { "appliedReprepare", O::applied, C::none, 3, 0, 0, K::success,
            "Audio Link updated. Restart Audio Input to apply it." },
        FeedbackCase { "gone", O::rejected, C::logicalChannelNotFound, -1, 0, 0, K::error,
            "The selected Audio Link no longer exists." },
        FeedbackCase { "duplicate", O::rejected, C::duplicateLogicalChannelUuid, -1, 0, 0, K::error,
            "That Audio Link already exists." },
        FeedbackCase { "oneRoute", O::rejected, C::logicalChannelReferenced, -1, 1, 0, K::confirmationRequired,
            "1 route references this Audio Link." },
        FeedbackCase { "routesAndGroup", O::rejected, C::logicalChannelReferenced, -1, 3, 1, K::confirmationRequired,
            "3 routes reference this Audio Link. It also belongs to 1 channel group." },
        FeedbackCase { "routesAndGroups", O::rejected, C::logicalChannelReferenced, -1, 2, 2, K::confirmationRequired,
            "2 routes reference this Audio Link. It also belongs to 2 channel groups." },
        FeedbackCase { "badName", O::rejected, C::candidateInvalid, -1, 0, 0, K::error,
            "Check the Audio Link name and try again." },
        FeedbackCase { "engineRejected", O::rejected, C::engineRejected, -1, 0, 0, K::error,
            "Routing could not be updated. Stop Audio Input and try again." },
        FeedbackCase { "engineUnavailable", O::rejected, C::engineUnavailable, -1, 0, 0, K::error,
            "Routing is unavailable. Stop Audio Input and try again." },
        FeedbackCase {
            "other", O::rejected, C::connectionNotFound, -1, 0, 0, K::error, "The Audio Link could not be updated." }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// The notification carries no logical channel UUID, so even an applied outcome yields kind none.
TEST (LogicalChannelsPresentationModel, ANotificationWithoutAnAudioLinkSaysNothing)
{
    RoutingChangeNotification n;
    n.outcome = RoutingChangeOutcome::applied;
    EXPECT_EQ (Model::feedbackFor (n).kind, LogicalChannelFeedbackKind::none);
}

} // namespace
} // namespace audio_quorvelin

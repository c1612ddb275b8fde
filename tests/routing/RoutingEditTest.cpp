/*
 * Tests RoutingConfigurationEditor::apply, which takes a configuration and one edit and returns a
 * candidate result. A refused edit leaves the candidate empty and reports an error code, a
 * message, the targeted link or connection UUID and, for link removal, the referencing connections
 * and groups. A successful edit returns a new configuration whose Audio Links and connections are
 * sorted and renumbered 0..n-1. The helpers below project a candidate into UUID or order vectors
 * so each test can compare the stored sequence in one expectation.
 */
#include "routing/RoutingEdit.h"
#include "RoutingModelTestValues.h"

#include <gtest/gtest.h>

#include <limits>

namespace audio_quorvelin
{
namespace
{
using namespace test;
using Code = RoutingEditErrorCode;
using Policy = LogicalChannelRemovalPolicy;

// The largest 32-bit order, so the range checks are exercised at the type's upper limit as well as
// just one past the count.
constexpr auto largestInt32 = std::numeric_limits<std::int32_t>::max();
// Expected target UUID wherever a refusal names no link or connection, and for the unused side of
// a link-only or connection-only result.
const auto null = juce::Uuid::null();

// Every test goes through this wrapper; the editor takes the configuration by const reference, so
// the same input can be reused across cases.
RoutingEditCandidateResult apply (const RoutingConfiguration& configuration, const RoutingEditVariant& edit)
{
    return RoutingConfigurationEditor::apply (configuration, edit);
}

// Projects link UUIDs in stored sequence, so an expectation checks the order the editor left the
// links in, not just membership.
std::vector<juce::Uuid> linkUuids (const RoutingConfiguration& configuration)
{
    std::vector<juce::Uuid> uuids;
    for (const auto& link : configuration.logicalChannels)
        uuids.push_back (link.uuid);
    return uuids;
}

// Stored order numbers in sequence; after any successful edit these must read 0, 1, 2, … with no
// gaps.
std::vector<std::int32_t> linkOrders (const RoutingConfiguration& configuration)
{
    std::vector<std::int32_t> orders;
    for (const auto& link : configuration.logicalChannels)
        orders.push_back (link.order);
    return orders;
}

// Connection UUIDs in stored sequence, used to check sorting and renumbering of connections.
std::vector<juce::Uuid> connectionUuids (const RoutingConfiguration& configuration)
{
    std::vector<juce::Uuid> uuids;
    for (const auto& connection : configuration.connections)
        uuids.push_back (connection.uuid);
    return uuids;
}

/** Links 1..4 numbered 0..3, nothing else. */
RoutingConfiguration fourLinks()
{
    // Orders are n - 1, so links 1..4 start already normalised with no connections or groups to
    // reference them.
    RoutingConfiguration configuration;
    for (int n = 1; n <= 4; ++n)
        configuration.logicalChannels.push_back (makeLink (n, n - 1));
    return configuration;
}

// The default name is non-empty, so only the "add unnamed" case, which passes "", is refused for
// its name.
LogicalChannel newLink (int n, std::int32_t order, juce::String name = "New")
{
    return makeLink (n, order, std::move (name));
}

// Each row pairs one edit with the exact refusal it must produce, and all rows run against one
// unchanged two-link configuration.
TEST (RoutingEdit, EveryRefusalInTableCarriesItsCodeMessageAndTarget)
{
    // link and connection are the UUIDs the refusal must report; a null UUID means the result must
    // name no target of that kind.
    struct Case
    {
        const char* what;
        RoutingEditVariant edit;
        Code code;
        juce::String message;
        juce::Uuid link;
        juce::Uuid connection;
    };

    const juce::String linkTargetNull = "An Audio Link edit target UUID is null.";
    const juce::String linkMissing = "The Audio Link edit target does not exist.";
    const juce::String connectionTargetNull = "A routing edit target UUID is null.";
    const juce::String connectionMissing = "The routing edit target connection does not exist.";
    // nine stands for a UUID no link or connection in the configuration uses; c100 names an
    // existing connection.
    const auto nine = uuidOf (9);
    const auto c100 = uuidOf (100);

    // Both connections feed link 1's input. The enabled one collides with the source the table
    // expects link 1 already has, while the disabled one never triggers the one-enabled-source
    // rule, so replace cases fail only for the reason their row names.
    auto enabledDuplicateSource = makeConnection (104, physicalIn (5), linkIn (1), 9);
    auto disabledIntoLinkOne = makeConnection (104, physicalIn (5), linkIn (1), 9, false);

    // Order cases use the counts of the configuration: two links give positions 0..1 and four
    // connections give 0..3, so "order = count" is one past the last position. The policy casts 2
    // and -1 are values outside the enumeration.
    const Case cases[] = {
        // Audio Link edits
        { "add null", AddLogicalChannelEdit { newLink (0, 0) }, Code::invalidCommand,
            "An added Audio Link UUID is null.", null, null },
        { "add existing", AddLogicalChannelEdit { newLink (1, 0) }, Code::duplicateLogicalChannelUuid,
            "The added Audio Link UUID already exists.", uuidOf (1), null },
        { "add unnamed", AddLogicalChannelEdit { newLink (9, 0, "") }, Code::candidateInvalid,
            "An Audio Link name is invalid.", nine, null },
        { "rename null", RenameLogicalChannelEdit { null, "x" }, Code::invalidCommand, linkTargetNull, null, null },
        { "rename missing", RenameLogicalChannelEdit { nine, "x" }, Code::logicalChannelNotFound, linkMissing, nine,
            null },
        { "rename to empty", RenameLogicalChannelEdit { uuidOf (1), "" }, Code::candidateInvalid,
            "An Audio Link name is invalid.", uuidOf (1), null },
        { "rename to padded", RenameLogicalChannelEdit { uuidOf (1), "x " }, Code::candidateInvalid,
            "An Audio Link name is invalid.", uuidOf (1), null },
        { "enable null", SetLogicalChannelEnabledEdit { null, false }, Code::invalidCommand, linkTargetNull, null,
            null },
        { "enable missing", SetLogicalChannelEnabledEdit { nine, false }, Code::logicalChannelNotFound, linkMissing,
            nine, null },
        { "order null", SetLogicalChannelOrderEdit { null, 0 }, Code::invalidCommand, linkTargetNull, null, null },
        { "order missing", SetLogicalChannelOrderEdit { nine, 0 }, Code::logicalChannelNotFound, linkMissing, nine,
            null },
        { "order = count", SetLogicalChannelOrderEdit { uuidOf (1), 2 }, Code::invalidCommand,
            "An Audio Link order is outside the normalized range.", uuidOf (1), null },
        { "order -1", SetLogicalChannelOrderEdit { uuidOf (1), -1 }, Code::invalidCommand,
            "An Audio Link order is outside the normalized range.", uuidOf (1), null },
        { "order at the 32-bit top", SetLogicalChannelOrderEdit { uuidOf (1), largestInt32 }, Code::invalidCommand,
            "An Audio Link order is outside the normalized range.", uuidOf (1), null },
        { "role missing", SetLogicalChannelSemanticRoleEdit { nine, juce::String ("x") }, Code::logicalChannelNotFound,
            linkMissing, nine, null },
        { "role empty", SetLogicalChannelSemanticRoleEdit { uuidOf (1), juce::String() }, Code::candidateInvalid,
            "An Audio Link semantic role is invalid.", uuidOf (1), null },
        { "role with tab", SetLogicalChannelSemanticRoleEdit { uuidOf (1), juce::String ("a\tb") },
            Code::candidateInvalid, "An Audio Link semantic role is invalid.", uuidOf (1), null },
        { "remove null", RemoveLogicalChannelEdit { null, Policy::cascade }, Code::invalidCommand, linkTargetNull, null,
            null },
        { "remove missing", RemoveLogicalChannelEdit { nine, Policy::cascade }, Code::logicalChannelNotFound,
            linkMissing, nine, null },
        { "remove with policy 2", RemoveLogicalChannelEdit { uuidOf (1), static_cast<Policy> (2) },
            Code::invalidCommand, "The Audio Link removal policy is invalid.", uuidOf (1), null },
        { "remove with policy -1", RemoveLogicalChannelEdit { uuidOf (1), static_cast<Policy> (-1) },
            Code::invalidCommand, "The Audio Link removal policy is invalid.", uuidOf (1), null },
        { "remove referenced", RemoveLogicalChannelEdit { uuidOf (1), Policy::rejectIfReferenced },
            Code::logicalChannelReferenced, "The Audio Link is still referenced.", uuidOf (1), null },
        // connection edits
        { "add connection null", AddRoutingConnectionEdit { makeConnection (0, physicalIn (5), linkIn (1)) },
            Code::invalidCommand, "An added routing connection UUID is null.", null, null },
        { "add connection existing", AddRoutingConnectionEdit { makeConnection (100, physicalIn (5), linkIn (1)) },
            Code::duplicateConnectionUuid, "The added routing connection UUID already exists.", null, c100 },
        { "add link to link", AddRoutingConnectionEdit { makeConnection (104, linkOut (1), linkIn (2)) },
            Code::candidateInvalid, "A routing connection uses an unsupported endpoint pairing.", null, uuidOf (104) },
        { "add second enabled source", AddRoutingConnectionEdit { enabledDuplicateSource }, Code::candidateInvalid,
            "A routing destination has more than one enabled source.", null, uuidOf (104) },
        { "add to a missing link", AddRoutingConnectionEdit { makeConnection (104, physicalIn (5), linkIn (7)) },
            Code::candidateInvalid, "A connection references a missing Audio Link.", null, uuidOf (104) },
        { "remove connection null", RemoveRoutingConnectionEdit { null }, Code::invalidCommand, connectionTargetNull,
            null, null },
        { "remove connection missing", RemoveRoutingConnectionEdit { nine }, Code::connectionNotFound,
            connectionMissing, null, nine },
        { "replace null", ReplaceRoutingConnectionEdit { null, disabledIntoLinkOne }, Code::invalidCommand,
            connectionTargetNull, null, null },
        { "replace missing", ReplaceRoutingConnectionEdit { nine, disabledIntoLinkOne }, Code::connectionNotFound,
            connectionMissing, null, nine },
        { "replace with another uuid", ReplaceRoutingConnectionEdit { c100, disabledIntoLinkOne },
            Code::replacementIdentityMismatch, "A replacement routing connection must retain the target UUID.", null,
            c100 },
        { "set enabled null", SetRoutingConnectionEnabledEdit { null, true }, Code::invalidCommand,
            connectionTargetNull, null, null },
        { "set enabled missing", SetRoutingConnectionEnabledEdit { nine, true }, Code::connectionNotFound,
            connectionMissing, null, nine },
        { "set endpoints null", SetRoutingConnectionEndpointsEdit { null, physicalIn (0), linkIn (1) },
            Code::invalidCommand, connectionTargetNull, null, null },
        { "set endpoints missing", SetRoutingConnectionEndpointsEdit { nine, physicalIn (0), linkIn (1) },
            Code::connectionNotFound, connectionMissing, null, nine },
        { "set endpoints into a missing slot",
            SetRoutingConnectionEndpointsEdit { uuidOf (101), linkOut (1), hostedIn (51, 0, 0) },
            Code::candidateInvalid, "A connection references a missing processor slot.", null, uuidOf (101) },
        { "set endpoints reversed", SetRoutingConnectionEndpointsEdit { c100, linkIn (1), physicalIn (0) },
            Code::candidateInvalid, "A routing connection uses an unsupported endpoint pairing.", null, c100 },
        { "connection order null", SetRoutingConnectionOrderEdit { null, 0 }, Code::invalidCommand,
            connectionTargetNull, null, null },
        { "connection order missing", SetRoutingConnectionOrderEdit { nine, 0 }, Code::connectionNotFound,
            connectionMissing, null, nine },
        { "connection order = count", SetRoutingConnectionOrderEdit { c100, 4 }, Code::invalidCommand,
            "A routing-connection order is outside the normalized range.", null, c100 },
        { "connection order -1", SetRoutingConnectionOrderEdit { c100, -1 }, Code::invalidCommand,
            "A routing-connection order is outside the normalized range.", null, c100 },
        { "connection order at the 32-bit top", SetRoutingConnectionOrderEdit { c100, largestInt32 },
            Code::invalidCommand, "A routing-connection order is outside the normalized range.", null, c100 },
    };

    // The two-link configuration used by all rows; its links 1 and 2 and connections 100..103 are
    // what the rows treat as existing.
    const auto current = twoLinkConfiguration();

    for (const auto& c : cases)
    {
        const auto result = apply (current, c.edit);
        // A refusal must report failure and must also carry no candidate, so callers cannot apply
        // a half-built configuration.
        EXPECT_FALSE (result.succeeded()) << c.what;
        EXPECT_FALSE (result.candidate.has_value()) << c.what;
        EXPECT_EQ (result.code, c.code) << c.what;
        EXPECT_EQ (result.message, c.message) << c.what;
        EXPECT_EQ (result.logicalChannelUuid, c.link) << c.what;
        EXPECT_EQ (result.connectionUuid, c.connection) << c.what;
        // The references block repeats the connection target, so it must match the same expected
        // UUID as connectionUuid on every row.
        EXPECT_EQ (result.references.targetConnectionUuid, c.connection) << c.what;
    }

    // Comparing with a fresh copy shows that no refusal changed the input passed by const
    // reference.
    EXPECT_EQ (current, twoLinkConfiguration());
}

TEST (RoutingEdit, EnablingASecondSourceIntoOneDestinationIsRefused)
{
    auto current = twoLinkConfiguration();
    // Connection 104 gets order 4, after the four existing connections, and starts disabled, so it
    // alone is valid.
    current.connections.push_back (makeConnection (104, physicalIn (5), linkIn (1), 4, false));

    // Enabling it gives link 1's input two enabled sources; the edit is refused even though adding
    // it disabled was accepted.
    const auto result = apply (current, SetRoutingConnectionEnabledEdit { uuidOf (104), true });
    EXPECT_EQ (result.code, Code::candidateInvalid);
    EXPECT_EQ (result.message, "A routing destination has more than one enabled source.");
    EXPECT_FALSE (result.candidate.has_value());
}

TEST (RoutingEdit, AnAddedAudioLinkLandsByItsOrderThenByUuid)
{
    // Dropping link 4 leaves three links with orders 0..2, so an added link can tie with each
    // existing order.
    auto three = fourLinks();
    three.logicalChannels.pop_back(); // links 1, 2, 3 numbered 0..2

    struct Case
    {
        const char* what;
        LogicalChannel added;
        std::vector<juce::Uuid> expected;
    };

    // The added link is placed by its order, and a tie is broken by UUID. With order 1 it ties
    // with link 2, and uuidOf(9) sorts after uuidOf(2), so it lands between links 2 and 3. An
    // order of 7 just puts it last. In every case the results are renumbered 0..3.
    const Case cases[] = {
        { "order beyond the last", newLink (9, 7), { uuidOf (1), uuidOf (2), uuidOf (3), uuidOf (9) } },
        { "order 1, UUID above link 2", newLink (9, 1), { uuidOf (1), uuidOf (2), uuidOf (9), uuidOf (3) } },
        { "order 0, UUID above link 1", newLink (9, 0), { uuidOf (1), uuidOf (9), uuidOf (2), uuidOf (3) } },
    };

    for (const auto& c : cases)
    {
        const auto result = apply (three, AddLogicalChannelEdit { c.added });
        ASSERT_TRUE (result.succeeded()) << c.what << ": " << result.message;
        EXPECT_EQ (linkUuids (*result.candidate), c.expected) << c.what;
        // The requested order is not kept: order 7 becomes 3 after renumbering.
        EXPECT_EQ (linkOrders (*result.candidate), (std::vector<std::int32_t> { 0, 1, 2, 3 })) << c.what;
        EXPECT_EQ (result.logicalChannelUuid, c.added.uuid) << c.what;
        EXPECT_EQ (result.code, Code::none);
        EXPECT_TRUE (result.message.isEmpty());
    }

    // A UUID that sorts before link 2's lands before it among the order-1 links.
    auto below = three;
    // Link 2 gets a larger UUID, so the added link with order 1 and UUID 0x21 wins the tie and
    // sits at index 1 instead of 2.
    below.logicalChannels[1].uuid = uuidOf (0x22);
    const auto result = apply (below, AddLogicalChannelEdit { newLink (0x21, 1) });
    ASSERT_TRUE (result.succeeded());
    EXPECT_EQ (linkUuids (*result.candidate), (std::vector { uuidOf (1), uuidOf (0x21), uuidOf (0x22), uuidOf (3) }));
}

TEST (RoutingEdit, MovingAnAudioLinkShiftsTheOthersAndKeepsTheirOrder)
{
    struct Case
    {
        int link;
        std::int32_t position;
        std::vector<juce::Uuid> expected;
    };

    // Unlike an add, the position is an index among the other links, with no UUID tie-break.
    // Moving link 2 to 2 removes it from 1,2,3,4 and inserts it at index 2 of 1,3,4, giving
    // 1,3,2,4. Moving link 3 to 2, where it already is, changes nothing.
    const Case cases[] = {
        { 4, 0, { uuidOf (4), uuidOf (1), uuidOf (2), uuidOf (3) } },
        { 1, 3, { uuidOf (2), uuidOf (3), uuidOf (4), uuidOf (1) } },
        { 2, 2, { uuidOf (1), uuidOf (3), uuidOf (2), uuidOf (4) } },
        { 3, 2, { uuidOf (1), uuidOf (2), uuidOf (3), uuidOf (4) } },
    };

    for (const auto& c : cases)
    {
        // Each case starts from a fresh fourLinks(), so one move cannot affect the next.
        const auto result = apply (fourLinks(), SetLogicalChannelOrderEdit { uuidOf (c.link), c.position });
        ASSERT_TRUE (result.succeeded()) << result.message;
        EXPECT_EQ (linkUuids (*result.candidate), c.expected) << c.link << " -> " << c.position;
        EXPECT_EQ (linkOrders (*result.candidate), (std::vector<std::int32_t> { 0, 1, 2, 3 }));
    }

    // The position is among the normalised links, whatever order numbers were stored.
    auto gapped = fourLinks();
    // Orders map 0→50, 1→40, 2→30, 3→20, so the normalised sequence is 4,3,2,1 even though no
    // stored order is below 20.
    for (auto& link : gapped.logicalChannels)
        link.order = 10 * (5 - link.order); // stored in reverse: 4 is first
    // Position 3 is valid because it counts among four normalised links, not stored order values.
    // Link 4 moves from first to last, giving 3,2,1,4.
    const auto result = apply (gapped, SetLogicalChannelOrderEdit { uuidOf (4), 3 });
    ASSERT_TRUE (result.succeeded());
    EXPECT_EQ (linkUuids (*result.candidate), (std::vector { uuidOf (3), uuidOf (2), uuidOf (1), uuidOf (4) }));
}

TEST (RoutingEdit, RemovingAReferencedAudioLinkIsRefusedOrCascades)
{
    // Link 1 is named by connections 100 and 101 and by groups 10 and 12; stored out of UUID order.
    auto current = twoLinkConfiguration();
    // The swap stores connection 101 before 100, so the sorted reference lists below show the
    // editor sorts them rather than copying stored order.
    std::swap (current.connections[0], current.connections[1]);
    // Group 12 goes first in storage and group 11, which holds only link 2, goes last. Only groups
    // containing link 1 may be reported.
    current.channelGroups.insert (current.channelGroups.begin(), makeGroup (12, { uuidOf (1) }));
    current.channelGroups.push_back (makeGroup (11, { uuidOf (2) }));
    // The setup must validate on its own, so the refusal below can come only from the reference
    // policy.
    ASSERT_TRUE (current.validate().wasOk());

    const std::vector expectedConnections { uuidOf (100), uuidOf (101) };
    const std::vector expectedGroups { uuidOf (10), uuidOf (12) };

    const auto refused = apply (current, RemoveLogicalChannelEdit { uuidOf (1), Policy::rejectIfReferenced });
    EXPECT_EQ (refused.code, Code::logicalChannelReferenced);
    EXPECT_EQ (refused.message, "The Audio Link is still referenced.");
    EXPECT_FALSE (refused.candidate.has_value());
    // The counts report the references found: two connections and two group memberships.
    EXPECT_EQ (refused.references.connectionCount(), 2u);
    EXPECT_EQ (refused.references.groupMembershipCount(), 2u);
    EXPECT_EQ (refused.references.connectionUuids, expectedConnections);
    EXPECT_EQ (refused.references.groupUuids, expectedGroups);

    // The cascade reports the same references it removed, in the same sorted order as the refusal.
    const auto cascaded = apply (current, RemoveLogicalChannelEdit { uuidOf (1), Policy::cascade });
    ASSERT_TRUE (cascaded.succeeded()) << cascaded.message;
    EXPECT_EQ (cascaded.references.connectionUuids, expectedConnections);
    EXPECT_EQ (cascaded.references.groupUuids, expectedGroups);

    const auto& candidate = *cascaded.candidate;
    EXPECT_EQ (linkUuids (candidate), (std::vector { uuidOf (2) }));
    EXPECT_EQ (linkOrders (candidate), (std::vector<std::int32_t> { 0 }));
    // Dropping 100 and 101 leaves 102 and 103, renumbered 0 and 1.
    EXPECT_EQ (connectionUuids (candidate), (std::vector { uuidOf (102), uuidOf (103) }));
    EXPECT_EQ (candidate.connections[0].order, 0);
    EXPECT_EQ (candidate.connections[1].order, 1);
    // Group 12 loses its only member but is kept. Index 1 is group 10, which still holds link 2,
    // and index 2 is group 11.
    ASSERT_EQ (candidate.channelGroups.size(), 3u); // groups stay, even emptied, in their stored order
    EXPECT_EQ (candidate.channelGroups[0].uuid, uuidOf (12));
    EXPECT_TRUE (candidate.channelGroups[0].members.empty());
    EXPECT_EQ (candidate.channelGroups[1].members, (std::vector { uuidOf (2) }));
    EXPECT_EQ (candidate.channelGroups[2].members, (std::vector { uuidOf (2) }));
}

TEST (RoutingEdit, RemovingAnUnreferencedAudioLinkSucceedsWithEitherPolicy)
{
    // fourLinks has no connections or groups, so both policies take the same path and report zero
    // references.
    for (auto policy : { Policy::rejectIfReferenced, Policy::cascade })
    {
        // Removing link 2 closes the gap: links 1, 3 and 4 are renumbered 0, 1 and 2.
        const auto result = apply (fourLinks(), RemoveLogicalChannelEdit { uuidOf (2), policy });
        ASSERT_TRUE (result.succeeded()) << result.message;
        EXPECT_EQ (linkUuids (*result.candidate), (std::vector { uuidOf (1), uuidOf (3), uuidOf (4) }));
        EXPECT_EQ (linkOrders (*result.candidate), (std::vector<std::int32_t> { 0, 1, 2 }));
        EXPECT_EQ (result.references.connectionCount(), 0u);
        EXPECT_EQ (result.references.groupMembershipCount(), 0u);
    }
}

TEST (RoutingEdit, ConnectionEditsChangeTheTargetAndRenumber)
{
    const auto current = twoLinkConfiguration();

    // The replacement keeps UUID 103 but asks for order 0, so it ties with connection 100, the
    // first in order. 100 sorts before 103, so 103 lands at index 1.
    auto replacement = makeConnection (103, linkOut (2), hostedIn (50, 1, 0), 0, false);
    const auto replaced = apply (current, ReplaceRoutingConnectionEdit { uuidOf (103), replacement });
    ASSERT_TRUE (replaced.succeeded()) << replaced.message;
    EXPECT_EQ (connectionUuids (*replaced.candidate),
        (std::vector { uuidOf (100), uuidOf (103), uuidOf (101), uuidOf (102) })); // order 0 ties, UUID decides
    // After renumbering the stored replacement has order 1; apart from that it must equal the
    // supplied connection field for field.
    replacement.order = 1;
    EXPECT_EQ (replaced.candidate->connections[1], replacement);
    EXPECT_EQ (replaced.connectionUuid, uuidOf (103));
    EXPECT_TRUE (replaced.logicalChannelUuid.isNull());

    // A connection order is a position: 103 goes first even though its UUID sorts after 100.
    const auto moved = apply (current, SetRoutingConnectionOrderEdit { uuidOf (103), 0 });
    ASSERT_TRUE (moved.succeeded());
    EXPECT_EQ (
        connectionUuids (*moved.candidate), (std::vector { uuidOf (103), uuidOf (100), uuidOf (101), uuidOf (102) }));

    // Removing 101 shifts 102 and 103 down, so 103 now holds order 2.
    const auto removed = apply (current, RemoveRoutingConnectionEdit { uuidOf (101) });
    ASSERT_TRUE (removed.succeeded());
    EXPECT_EQ (connectionUuids (*removed.candidate), (std::vector { uuidOf (100), uuidOf (102), uuidOf (103) }));
    EXPECT_EQ (removed.candidate->connections[2].order, 2);

    // Only the source changes; the destination stays link 1's input, so link 1 still has one
    // enabled source.
    const auto rerouted =
        apply (current, SetRoutingConnectionEndpointsEdit { uuidOf (100), physicalIn (6), linkIn (1) });
    ASSERT_TRUE (rerouted.succeeded());
    EXPECT_EQ (rerouted.candidate->connections[0].source, RoutingEndpoint (physicalIn (6)));

    const auto disabled = apply (current, SetRoutingConnectionEnabledEdit { uuidOf (100), false });
    ASSERT_TRUE (disabled.succeeded());
    EXPECT_FALSE (disabled.candidate->connections[0].enabled);

    // Order 2 ties with 102, which sorts first, so 104 sits between 102 and 103. Being disabled,
    // it adds no second enabled source into link 1.
    auto added = makeConnection (104, physicalIn (6), linkIn (1), 2, false);
    const auto withAdded = apply (current, AddRoutingConnectionEdit { added });
    ASSERT_TRUE (withAdded.succeeded());
    EXPECT_EQ (connectionUuids (*withAdded.candidate),
        (std::vector { uuidOf (100), uuidOf (101), uuidOf (102), uuidOf (104), uuidOf (103) }));
}

TEST (RoutingEdit, AudioLinkFieldEditsSetOnlyTheirField)
{
    const auto current = twoLinkConfiguration();

    const auto renamed = apply (current, RenameLogicalChannelEdit { uuidOf (2), "D" });
    ASSERT_TRUE (renamed.succeeded());
    EXPECT_EQ (renamed.candidate->logicalChannels[1].name, "D");
    EXPECT_EQ (renamed.logicalChannelUuid, uuidOf (2));
    EXPECT_TRUE (renamed.connectionUuid.isNull());

    const auto withRole = apply (current, SetLogicalChannelSemanticRoleEdit { uuidOf (2), juce::String ("bass") });
    ASSERT_TRUE (withRole.succeeded());
    EXPECT_EQ (withRole.candidate->logicalChannels[1].semanticRole, juce::String ("bass"));

    // Clearing the role on the edited candidate restores a configuration equal to the original, so
    // nullopt removes the role rather than storing an empty one.
    const auto cleared = apply (*withRole.candidate, SetLogicalChannelSemanticRoleEdit { uuidOf (2), std::nullopt });
    ASSERT_TRUE (cleared.succeeded());
    EXPECT_EQ (*cleared.candidate, current);

    // Only link 1's enabled flag changes; link 2 is checked to stay enabled.
    const auto disabled = apply (current, SetLogicalChannelEnabledEdit { uuidOf (1), false });
    ASSERT_TRUE (disabled.succeeded());
    EXPECT_FALSE (disabled.candidate->logicalChannels[0].enabled);
    EXPECT_TRUE (disabled.candidate->logicalChannels[1].enabled);
}

TEST (RoutingEdit, EverySuccessfulEditNormalisesStoredOrders)
{
    // Link orders 5 and 9 are gapped, and connection 100's order of 40 moves it behind the other
    // three connections.
    auto gapped = twoLinkConfiguration();
    gapped.logicalChannels[0].order = 5;
    gapped.logicalChannels[1].order = 9;
    gapped.connections[0].order = 40;

    // Enabling an already-enabled link changes no field, so any difference in the candidate comes
    // from normalisation alone.
    const auto normalised = apply (gapped, SetLogicalChannelEnabledEdit { uuidOf (1), true });
    ASSERT_TRUE (normalised.succeeded());
    EXPECT_EQ (linkOrders (*normalised.candidate), (std::vector<std::int32_t> { 0, 1 }));
    EXPECT_NE (*normalised.candidate, gapped);
    // The links match the original: orders 5 and 9 become 0 and 1 and keep their relative
    // sequence.
    EXPECT_EQ (normalised.candidate->logicalChannels, twoLinkConfiguration().logicalChannels);
    EXPECT_EQ (connectionUuids (*normalised.candidate),
        (std::vector { uuidOf (101), uuidOf (102), uuidOf (103), uuidOf (100) }));

    // On an already-normalised configuration the same no-op edit returns a candidate equal to its
    // input.
    const auto unchanged = apply (twoLinkConfiguration(), SetLogicalChannelEnabledEdit { uuidOf (1), true });
    ASSERT_TRUE (unchanged.succeeded());
    EXPECT_EQ (*unchanged.candidate, twoLinkConfiguration());
}

} // namespace
} // namespace audio_quorvelin

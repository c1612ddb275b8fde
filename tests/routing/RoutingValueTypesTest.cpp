/*
 * Table-driven tests fix the validation and comparison rules of the routing value types: names,
 * device identities, Audio Links, channel groups, endpoints and connections. Each validation table
 * changes a valid value built by the shared helpers, then compares messageOf(validate()) with an
 * exact message. When a row breaks several rules at once, it therefore fixes which rule is
 * reported first. Other tests fix which fields equality ignores (hosted labels) and which it
 * counts, and that just two endpoint pairings are accepted. A further test checks that sorting
 * goes by order, then by UUID bytes.
 */
#include "RoutingModelTestValues.h"
#include "routing/DeviceIdentity.h"
#include "routing/RoutingName.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace audio_quorvelin
{
namespace
{
using namespace test;

// Reads the bytes as UTF-8, so a multi-byte sequence becomes one character instead of several raw
// bytes.
juce::String fromUtf8 (const char* text) { return juce::String::fromUTF8 (text); }

TEST (IsSafeRoutingName, AnswersEachRuleInTable)
{
    struct Case
    {
        juce::String text;
        bool safe;
    };

    // A name fails when it is empty, has leading or trailing whitespace, or holds control
    // characters anywhere (tab, line feed, 0x1f, 0x7f). Non-ASCII letters, code point 0x80 and a
    // 10,000-character name all pass. The literals are split after \x1f and \x7f because a hex
    // escape would otherwise swallow the following hex digit E.
    const Case cases[] = {
        { "", false },
        { " Low E", false },
        { "Low E ", false },
        { "\tLow E", false },
        { "Low E", true },
        { "Low\tE", false },
        { "Low\nE", false },
        { fromUtf8 ("Low\x7f"
                    "E"),
            false },
        { fromUtf8 ("Low\x1f"
                    "E"),
            false },
        { fromUtf8 ("B\xc3\xa9"
                    "b\xc3\xa9 \xc3\xa0 cordes"),
            true }, // accented letters
        { juce::String::charToString ((juce::juce_wchar) 0x80), true },
        { juce::String::repeatedString ("x", 10000), true },
        { " ", false },
    };

    // The text is streamed so the failing row can be seen.
    for (const auto& c : cases)
        EXPECT_EQ (isSafeRoutingName (c.text), c.safe) << c.text.toStdString();
}

TEST (DeviceIdentity, OnlyTheTrimmedUidDecidesValidity)
{
    // The double parentheses keep the comma of the braced initializer from splitting the macro
    // argument. Only the UID counts: the display name may be empty, and a whitespace-only UID
    // fails.
    EXPECT_FALSE ((DeviceIdentity { "", "Named" }.isValid()));
    EXPECT_FALSE ((DeviceIdentity { "   \t ", "Named" }.isValid()));
    EXPECT_TRUE ((DeviceIdentity { "  a  ", "" }.isValid()));
    EXPECT_TRUE ((DeviceIdentity { "BuiltInMic:0", "Built-in" }.isValid()));
}

TEST (LogicalChannel, ValidationReportsTheFirstFailingRule)
{
    struct Case
    {
        const char* what;
        LogicalChannel link;
        juce::String message;
    };

    // Each row starts again from a valid link, so it differs only by its own change; the generic
    // lambda receives the link by reference.
    auto with = [] (auto change) {
        auto link = makeLink (1, 0, "Low E");
        change (link);
        return link;
    };

    // Rows that break two rules fix the order of the checks: UUID before name, then name before
    // order. Both -1 and the minimum int32 fail the order check. A missing role is fine, but a
    // role that is set must be valid, so an empty role or one with a line feed fails. Disabling a
    // link does not affect validity.
    const Case cases[] = {
        { "valid", with ([] (auto&) {}), "ok" },
        { "valid with role", with ([] (auto& l) { l.semanticRole = "string 6"; }), "ok" },
        { "null uuid and empty name", with ([] (auto& l) {
             l.uuid = juce::Uuid::null();
             l.name = "";
         }),
            "An Audio Link has a null UUID." },
        { "unsafe name and bad order", with ([] (auto& l) {
             l.name = " x";
             l.order = -1;
         }),
            "An Audio Link name is invalid." },
        { "order -1", with ([] (auto& l) { l.order = -1; }), "An Audio Link order is invalid." },
        { "order min", with ([] (auto& l) { l.order = std::numeric_limits<std::int32_t>::min(); }),
            "An Audio Link order is invalid." },
        { "empty role", with ([] (auto& l) { l.semanticRole = juce::String(); }),
            "An Audio Link semantic role is invalid." },
        { "role with line feed", with ([] (auto& l) { l.semanticRole = "a\nb"; }),
            "An Audio Link semantic role is invalid." },
        { "disabled", with ([] (auto& l) { l.enabled = false; }), "ok" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (messageOf (c.link.validate()), c.message) << c.what;
}

TEST (ChannelGroup, ValidationReportsTheFirstFailingRule)
{
    struct Case
    {
        const char* what;
        ChannelGroup group;
        juce::String message;
    };

    auto with = [] (auto change) {
        auto group = makeGroup (1, { uuidOf (10), uuidOf (11) });
        change (group);
        return group;
    };
    // a and null are captured by reference in the two member-list rows below.
    const auto a = uuidOf (10);
    const auto null = juce::Uuid::null();

    // An empty member list is valid. The two three-member rows put the duplicate and the null in
    // opposite order, and the message follows whichever problem comes first when members are
    // scanned left to right.
    const Case cases[] = {
        { "valid", with ([] (auto&) {}), "ok" },
        { "no members", with ([] (auto& g) { g.members.clear(); }), "ok" },
        { "null uuid", with ([] (auto& g) {
             g.uuid = juce::Uuid::null();
             g.name = "";
         }),
            "A channel group has a null UUID." },
        { "bad name", with ([] (auto& g) {
             g.name = "x ";
             g.order = -3;
         }),
            "A channel group name is invalid." },
        { "bad order", with ([] (auto& g) { g.order = -3; }), "A channel group order is invalid." },
        { "A, A, null", with ([&] (auto& g) {
             g.members = { a, a, null };
         }),
            "A channel group contains a duplicate Audio Link." },
        { "A, null, A", with ([&] (auto& g) {
             g.members = { a, null, a };
         }),
            "A channel group contains a null Audio Link UUID." },
    };

    for (const auto& c : cases)
        EXPECT_EQ (messageOf (c.group.validate()), c.message) << c.what;
}

TEST (RoutingEndpoint, ValidationAndKindPerAlternative)
{
    struct Case
    {
        const char* what;
        RoutingEndpoint endpoint;
        RoutingEndpointKind kind;
        juce::String message;
    };

    auto hostedWithLabels = hostedIn (5, 0, 1);
    hostedWithLabels.lastKnownBusLabel = ""; // labels are display data; even unsafe ones pass
    hostedWithLabels.lastKnownChannelLabel = " L\n";

    // Indices are bounded only from below: INT32_MAX passes for the physical channel and for the
    // hosted bus and channel. A default RoutingEndpoint holds the physical alternative with values
    // that fail validation.
    const Case cases[] = {
        { "physical", physicalIn (0), RoutingEndpointKind::physicalInput, "ok" },
        { "physical top index", physicalIn (std::numeric_limits<std::int32_t>::max()),
            RoutingEndpointKind::physicalInput, "ok" },
        { "physical blank uid", physicalIn (0, "   "), RoutingEndpointKind::physicalInput,
            "A physical routing endpoint is invalid." },
        { "physical index -1", physicalIn (-1), RoutingEndpointKind::physicalInput,
            "A physical routing endpoint is invalid." },
        { "default endpoint", RoutingEndpoint {}, RoutingEndpointKind::physicalInput,
            "A physical routing endpoint is invalid." },
        { "link input", linkIn (1), RoutingEndpointKind::logicalChannelInput, "ok" },
        { "link input null", LogicalChannelInputEndpoint {}, RoutingEndpointKind::logicalChannelInput,
            "A logical-input routing endpoint has a null UUID." },
        { "link output", linkOut (1), RoutingEndpointKind::logicalChannelOutput, "ok" },
        { "link output null", LogicalChannelOutputEndpoint {}, RoutingEndpointKind::logicalChannelOutput,
            "A logical-output routing endpoint has a null UUID." },
        { "hosted", hostedWithLabels, RoutingEndpointKind::hostedProcessorInput, "ok" },
        { "hosted top indices",
            hostedIn (5, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max()),
            RoutingEndpointKind::hostedProcessorInput, "ok" },
        { "hosted null slot", HostedProcessorInputEndpoint {}, RoutingEndpointKind::hostedProcessorInput,
            "A hosted-input routing endpoint is invalid." },
        { "hosted bus -1", hostedIn (5, -1, 0), RoutingEndpointKind::hostedProcessorInput,
            "A hosted-input routing endpoint is invalid." },
        { "hosted channel -1", hostedIn (5, 0, -1), RoutingEndpointKind::hostedProcessorInput,
            "A hosted-input routing endpoint is invalid." },
    };

    for (const auto& c : cases)
    {
        // The kind is checked apart from validation, so even an invalid endpoint must report its
        // own alternative.
        EXPECT_EQ (c.endpoint.kind(), c.kind) << c.what;
        EXPECT_EQ (messageOf (c.endpoint.validate()), c.message) << c.what;
    }
}

TEST (RoutingEndpoint, AnEndpointLeftEmptyByAFailedAssignmentReportsThePhysicalKind)
{
    struct Throws
    {
        operator HostedProcessorInputEndpoint() const { throw std::runtime_error ("no"); }
    };

    RoutingEndpoint endpoint = linkIn (1);
    // With std::variant, emplace destroys the held link input before it constructs the new value.
    // The conversion throws, so the variant is left valueless. The endpoint must then report the
    // physical kind, fail as a physical endpoint, and differ from its former value.
    EXPECT_THROW (endpoint.value.emplace<HostedProcessorInputEndpoint> (Throws {}), std::runtime_error);
    ASSERT_TRUE (endpoint.value.valueless_by_exception());

    EXPECT_EQ (endpoint.kind(), RoutingEndpointKind::physicalInput);
    EXPECT_EQ (messageOf (endpoint.validate()), "A physical routing endpoint is invalid.");
    EXPECT_NE (endpoint, RoutingEndpoint (linkIn (1)));
}

TEST (RoutingEndpoint, EqualityNeedsTheSameAlternativeAndIgnoresHostedLabels)
{
    auto labelled = hostedIn (5, 1, 2);
    labelled.lastKnownBusLabel = "Main";
    labelled.lastKnownChannelLabel = "Left";

    // Hosted endpoints compare by slot, bus and channel only. Physical endpoints compare by device
    // and index, and link endpoints also by direction.
    EXPECT_EQ (RoutingEndpoint (labelled), RoutingEndpoint (hostedIn (5, 1, 2)));
    EXPECT_NE (RoutingEndpoint (hostedIn (5, 1, 2)), RoutingEndpoint (hostedIn (5, 1, 3)));
    EXPECT_NE (RoutingEndpoint (hostedIn (5, 1, 2)), RoutingEndpoint (hostedIn (6, 1, 2)));
    EXPECT_NE (RoutingEndpoint (linkIn (1)), RoutingEndpoint (linkOut (1)));
    EXPECT_EQ (RoutingEndpoint (linkOut (1)), RoutingEndpoint (linkOut (1)));
    EXPECT_NE (RoutingEndpoint (physicalIn (1, "a")), RoutingEndpoint (physicalIn (1, "b")));
    EXPECT_NE (RoutingEndpoint (physicalIn (1)), RoutingEndpoint (physicalIn (2)));

    // The output endpoint keeps the same rule: its labels differ both in which are set and in
    // value, yet the two compare equal.
    HostedProcessorOutputEndpoint out1 { uuidOf (5), 0, 1, juce::String ("Main"), std::nullopt };
    HostedProcessorOutputEndpoint out2 { uuidOf (5), 0, 1, std::nullopt, juce::String ("R") };
    EXPECT_TRUE (out1 == out2);
}

TEST (ChannelConnection, ValidationReportsTheFirstFailingRule)
{
    struct Case
    {
        const char* what;
        ChannelConnection connection;
        juce::String message;
    };

    const juce::String pairing = "A routing connection uses an unsupported endpoint pairing.";
    // This value breaks the UUID, the order and the source at once, so its row shows that the UUID
    // check runs first.
    auto nullUuid = makeConnection (1, LogicalChannelOutputEndpoint {}, linkIn (2), -1);
    nullUuid.uuid = juce::Uuid::null();

    // The check order is UUID, order, source, destination, then pairing. The order -1 row also has
    // a physical index of -1, which shows that order is checked before the source.
    const Case cases[] = {
        { "physical to link", makeConnection (1, physicalIn (0), linkIn (2)), "ok" },
        { "link to hosted", makeConnection (1, linkOut (2), hostedIn (5, 0, 0)), "ok" },
        { "default", ChannelConnection {}, "A routing connection has a null UUID." },
        { "null uuid first", nullUuid, "A routing connection has a null UUID." },
        { "order -1", makeConnection (1, physicalIn (-1), linkIn (2), -1), "A routing connection order is invalid." },
        { "bad source beats bad pairing", makeConnection (1, LogicalChannelInputEndpoint {}, linkIn (2)),
            "A logical-input routing endpoint has a null UUID." },
        { "bad source beats bad destination", makeConnection (1, physicalIn (-1), LogicalChannelInputEndpoint {}),
            "A physical routing endpoint is invalid." },
        { "bad destination", makeConnection (1, linkOut (2), hostedIn (5, -1, 0)),
            "A hosted-input routing endpoint is invalid." },
        { "link out to link in", makeConnection (1, linkOut (2), linkIn (2)), pairing },
        { "physical to hosted", makeConnection (1, physicalIn (0), hostedIn (5, 0, 0)), pairing },
        { "link in to link in", makeConnection (1, linkIn (2), linkIn (3)), pairing },
        { "link in to hosted", makeConnection (1, linkIn (2), hostedIn (5, 0, 0)), pairing },
        { "hosted to link", makeConnection (1, hostedIn (5, 0, 0), linkIn (2)), pairing },
        { "physical to physical", makeConnection (1, physicalIn (0), physicalIn (1)), pairing },
    };

    for (const auto& c : cases)
        EXPECT_EQ (messageOf (c.connection.validate()), c.message) << c.what;
}

TEST (ChannelConnection, OnlyTwoOfTheSixteenPairingsAreSupported)
{
    // Each of the four endpoints is valid on its own, so in the 16 source-destination pairs only
    // the pairing rule decides. Just physical to link input and link output to hosted pass.
    const RoutingEndpoint endpoints[] = { physicalIn (0), linkIn (1), linkOut (1), hostedIn (5, 0, 0) };
    int supported = 0;

    for (const auto& source : endpoints)
        for (const auto& destination : endpoints)
            if (makeConnection (9, source, destination).validate().wasOk())
                ++supported;

    EXPECT_EQ (supported, 2);
}

TEST (ChannelConnection, DefaultsAndEqualityIgnoringHostedLabels)
{
    // A default connection has a null UUID, is enabled, has order 0, and both endpoints are the
    // default physical one with an empty UID and index -1. For that reason its validation reports
    // the null UUID first.
    const ChannelConnection defaults;
    EXPECT_TRUE (defaults.uuid.isNull());
    EXPECT_TRUE (defaults.enabled);
    EXPECT_EQ (defaults.order, 0);
    ASSERT_NE (defaults.source.getIf<PhysicalInputEndpoint>(), nullptr);
    EXPECT_TRUE (defaults.source.getIf<PhysicalInputEndpoint>()->deviceUid.isEmpty());
    EXPECT_EQ (defaults.source.getIf<PhysicalInputEndpoint>()->physicalChannelIndex, -1);
    EXPECT_EQ (defaults.destination, defaults.source);

    auto labelled = hostedIn (5, 0, 1);
    labelled.lastKnownChannelLabel = "Right";
    const auto a = makeConnection (1, linkOut (2), labelled);
    const auto b = makeConnection (1, linkOut (2), hostedIn (5, 0, 1));
    // A hosted label on the destination does not affect equality, but the enabled flag and the
    // order do.
    EXPECT_EQ (a, b);

    auto disabled = b;
    disabled.enabled = false;
    EXPECT_NE (a, disabled);
    auto reordered = b;
    reordered.order = 1;
    EXPECT_NE (a, reordered);
}

TEST (LogicalChannel, EqualityComparesEveryFieldAndTheRolePresence)
{
    const auto base = makeLink (1, 2, "Low E");
    auto withRole = base;
    withRole.semanticRole = "bass";
    auto otherRole = base;
    otherRole.semanticRole = "treble";
    auto disabled = base;
    disabled.enabled = false;

    EXPECT_EQ (base, makeLink (1, 2, "Low E"));
    // A link without a role differs from one with a role, so equality compares whether a role is
    // present as well as its text.
    EXPECT_NE (base, withRole);
    EXPECT_NE (withRole, otherRole);
    EXPECT_NE (base, disabled);
    EXPECT_NE (base, makeLink (1, 3, "Low E"));
    EXPECT_NE (base, makeLink (1, 2, "A"));
    EXPECT_NE (base, makeLink (2, 2, "Low E"));
}

TEST (RoutingOrdering, SortsByOrderThenByUuid)
{
    // The orders are 2, 0 and 2. The order-0 link sorts first, and the two order-2 links tie-break
    // by UUID, 0x10 before 0x30, because uuidOf pads n so that the text follows n.
    std::vector<LogicalChannel> links { makeLink (0x30, 2), makeLink (0x20, 0), makeLink (0x10, 2) };
    std::sort (links.begin(), links.end());

    EXPECT_EQ (links[0].uuid, uuidOf (0x20));
    EXPECT_EQ (links[1].uuid, uuidOf (0x10));
    EXPECT_EQ (links[2].uuid, uuidOf (0x30));

    // UUIDs order by their bytes from the first one on, which is the order of their texts.
    const juce::Uuid high ("f0000000000000000000000000000000");
    const juce::Uuid low ("0fffffffffffffffffffffffffffffff");
    EXPECT_TRUE (makeLink (0, 1).uuid < high);
    // The aggregate fields are uuid, source, destination, enabled and order. With equal orders the
    // UUID decides, and the next row shows that a lower order wins over a higher UUID.
    EXPECT_TRUE ((ChannelConnection { low, {}, {}, true, 4 } < ChannelConnection { high, {}, {}, true, 4 }));
    EXPECT_FALSE ((ChannelConnection { high, {}, {}, true, 4 } < ChannelConnection { low, {}, {}, true, 4 }));
    EXPECT_TRUE ((ChannelConnection { high, {}, {}, true, 3 } < ChannelConnection { low, {}, {}, true, 4 }));
    // Neither of these sorts before the other, so enabled takes no part in ordering, even though
    // equality counts it.
    EXPECT_FALSE ((ChannelConnection { high, {}, {}, true, 4 } < ChannelConnection { high, {}, {}, false, 4 }));
    EXPECT_FALSE ((ChannelConnection { high, {}, {}, false, 4 } < ChannelConnection { high, {}, {}, true, 4 }));
}

} // namespace
} // namespace audio_quorvelin

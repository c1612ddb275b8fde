/*
 * Checks RoutingConfiguration's in-memory rules. A default-built configuration must be empty and
 * pass validate(). A table of single edits, each applied to a fresh twoLinkConfiguration(), must
 * make validate() return the listed sentence. operator== must compare the four vectors element by
 * element in order. messageOf turns each result into its error text or "ok". Several rows hold two
 * faults at once, so the expected sentence shows which rule validate() checks first.
 */
#include "RoutingModelTestValues.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace audio_quorvelin
{
namespace
{
using namespace test;

// Largest 32-bit value; used below to show that channel indices and orders at the very top of
// their range still validate.
constexpr auto int32Max = std::numeric_limits<std::int32_t>::max();

TEST (RoutingConfiguration, ADefaultConfigurationIsEmptyAndValid)
{
    const RoutingConfiguration configuration;
    EXPECT_TRUE (configuration.logicalChannels.empty());
    EXPECT_TRUE (configuration.channelGroups.empty());
    EXPECT_TRUE (configuration.processorSlots.empty());
    EXPECT_TRUE (configuration.connections.empty());
    EXPECT_TRUE (configuration.validate().wasOk());
    // The shared starting configuration must itself validate, because every table row below starts
    // from it and the unchanged row expects "ok".
    EXPECT_TRUE (twoLinkConfiguration().validate().wasOk());
}

TEST (RoutingConfiguration, ValidationReportsTheFirstFailingRuleInTable)
{
    using Change = std::function<void (RoutingConfiguration&)>;

    // One table row: a label printed when the row fails, an edit applied to a fresh configuration,
    // and the exact sentence validate() must return.
    struct Case
    {
        const char* what;
        Change change;
        juce::String message;
    };

    // Rows use what the edits show of the starting configuration: links 1 and 2, group 10, slot
    // 50, and a connection with UUID 100 whose first entry feeds physical input 0 into link 1. New
    // connections use 104 and up. The second row shows that equal link orders are accepted, so
    // order is not a uniqueness key.
    const Case cases[] = {
        { "unchanged", [] (auto&) {}, "ok" },
        { "link orders 5 and 5", [] (auto& c) { c.logicalChannels[0].order = c.logicalChannels[1].order = 5; }, "ok" },
        { "a link's own rule", [] (auto& c) { c.logicalChannels[1].name = ""; }, "An Audio Link name is invalid." },
        { "duplicate link beats a later group fault",
            [] (auto& c) {
                // Adds link 1 a second time and also breaks a group. The duplicate-UUID sentence
                // wins, so link uniqueness is checked before any group rule.
                c.logicalChannels.push_back (makeLink (1, 2, "Again"));
                c.channelGroups[0].name = "";
            },
            "The routing configuration contains a duplicate Audio Link UUID." },
        { "a group's own rule", [] (auto& c) { c.channelGroups[0].members.push_back (uuidOf (1)); },
            "A channel group contains a duplicate Audio Link." },
        { "duplicate group", [] (auto& c) { c.channelGroups.push_back (makeGroup (10)); },
            "The routing configuration contains a duplicate group UUID." },
        { "group names a missing link", [] (auto& c) { c.channelGroups.push_back (makeGroup (11, { uuidOf (3) })); },
            "A channel group references a missing Audio Link." },
        { "two processor slots", [] (auto& c) { c.processorSlots.push_back (uuidOf (51)); },
            "Phase 3 supports at most one processor slot." },
        { "two null slots",
            [] (auto& c) {
                // Two null slots report the slot-count sentence, not the null-slot one, so the
                // count is checked before slot UUIDs are examined.
                c.processorSlots = { juce::Uuid::null(), juce::Uuid::null() };
            },
            "Phase 3 supports at most one processor slot." },
        { "null slot", [] (auto& c) { c.processorSlots = { juce::Uuid::null() }; },
            "A processor slot UUID is null or duplicated." },
        { "a connection's own rule", [] (auto& c) { c.connections[2].order = -1; },
            "A routing connection order is invalid." },
        { "duplicate connection UUID",
            [] (auto& c) { c.connections.push_back (makeConnection (100, physicalIn (5), linkIn (2), 9, false)); },
            "The routing configuration contains a duplicate connection UUID." },
        { "source names a missing link",
            [] (auto& c) { c.connections.push_back (makeConnection (104, linkOut (3), hostedIn (50, 1, 0))); },
            "A connection references a missing Audio Link." },
        { "destination names a missing link",
            [] (auto& c) { c.connections.push_back (makeConnection (104, physicalIn (4), linkIn (3))); },
            "A connection references a missing Audio Link." },
        { "missing processor slot",
            [] (auto& c) { c.connections.push_back (makeConnection (104, linkOut (1), hostedIn (51, 0, 2))); },
            "A connection references a missing processor slot." },
        { "no slot at all",
            [] (auto& c) {
                // With no slot, only the first connection (physical input into link 1) is kept. It
                // needs no processor slot, so the result is "ok".
                c.processorSlots.clear();
                c.connections.resize (1);
            },
            "ok" },
        { "same pair again, disabled",
            [] (auto& c) { c.connections.push_back (makeConnection (104, physicalIn (0), linkIn (1), 4, false)); },
            "The routing configuration contains a duplicate connection." },
        { "same pair again, hosted labels differ",
            [] (auto& c) {
                // A pair counts as a duplicate by source and destination alone. UUID, order,
                // enabled flag and a hosted display label all differ here, and it is still
                // refused.
                auto labelled = hostedIn (50, 0, 0);
                labelled.lastKnownBusLabel = "Main";
                c.connections.push_back (makeConnection (104, linkOut (1), labelled, 4, false));
            },
            "The routing configuration contains a duplicate connection." },
        { "second enabled source",
            [] (auto& c) { c.connections.push_back (makeConnection (104, physicalIn (7), linkIn (1), 4)); },
            "A routing destination has more than one enabled source." },
        { "second source, disabled",
            [] (auto& c) { c.connections.push_back (makeConnection (104, physicalIn (7), linkIn (1), 4, false)); },
            "ok" },
        { "the first earlier connection decides: second source",
            [] (auto& c) {
                // Two faults end at connection 106: a second enabled source with 104 and a
                // duplicate pair with 105. Here 104 comes before 105 in the vector, so the
                // enabled-source fault is reported. The next row swaps them and gets the
                // duplicate. Erasing the first connection leaves 104 as link 1's first enabled
                // source.
                c.connections.erase (c.connections.begin());
                c.connections.push_back (makeConnection (104, physicalIn (7), linkIn (1), 4, true));
                c.connections.push_back (makeConnection (105, physicalIn (0), linkIn (1), 5, false));
                c.connections.push_back (makeConnection (106, physicalIn (0), linkIn (1), 6, true));
            },
            "A routing destination has more than one enabled source." },
        { "the first earlier connection decides: duplicate",
            [] (auto& c) {
                c.connections.erase (c.connections.begin());
                c.connections.push_back (makeConnection (105, physicalIn (0), linkIn (1), 5, false));
                c.connections.push_back (makeConnection (104, physicalIn (7), linkIn (1), 4, true));
                c.connections.push_back (makeConnection (106, physicalIn (0), linkIn (1), 6, true));
            },
            "The routing configuration contains a duplicate connection." },
        { "another device is another source",
            [] (auto& c) {
                // The same channel index on another device is a different source. This disabled
                // extra source is therefore neither a duplicate nor a second enabled one.
                c.connections.push_back (makeConnection (104, physicalIn (0, "other"), linkIn (1), 4, false));
            },
            "ok" },
        { "highest indices",
            [] (auto& c) {
                // int32Max is accepted as a physical channel index, a connection order, and a
                // hosted bus and channel index.
                c.connections.push_back (makeConnection (104, physicalIn (int32Max), linkIn (2), int32Max, false));
                c.connections.push_back (makeConnection (105, linkOut (1), hostedIn (50, int32Max, int32Max), 0));
            },
            "ok" },
    };

    for (const auto& c : cases)
    {
        // Each row edits its own copy, so no edit leaks into later rows.
        auto configuration = twoLinkConfiguration();
        c.change (configuration);
        EXPECT_EQ (messageOf (configuration.validate()), c.message) << c.what;
    }
}

// Equality compares each vector in order, so the same records in another order are unequal. Hosted
// display labels are ignored, as the last check shows.
TEST (RoutingConfiguration, EqualityIsElementWiseInVectorOrder)
{
    const auto base = twoLinkConfiguration();
    EXPECT_EQ (base, twoLinkConfiguration());

    auto swapped = base;
    std::swap (swapped.logicalChannels[0], swapped.logicalChannels[1]);
    EXPECT_NE (base, swapped);

    auto shorter = base;
    shorter.connections.pop_back();
    EXPECT_NE (base, shorter);

    auto noSlot = base;
    noSlot.processorSlots.clear();
    EXPECT_NE (base, noSlot);

    auto otherGroup = base;
    otherGroup.channelGroups[0].members.pop_back();
    EXPECT_NE (base, otherGroup);

    // Only the channel label differs from the base, yet the two compare equal: labels take no part
    // in equality.
    auto relabelled = base;
    auto labelled = hostedIn (50, 0, 0);
    labelled.lastKnownChannelLabel = "Left";
    relabelled.connections[1].destination = labelled;
    EXPECT_EQ (base, relabelled);
}

} // namespace
} // namespace audio_quorvelin

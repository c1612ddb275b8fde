/*
 * Tests how RoutingConfiguration is written to a juce::ValueTree and read back. Round trips go
 * through the binary stream and XML forms. Other tests check the exact record and property order
 * that toValueTree() writes, and the strict checks fromValueTree() makes on each record, property
 * and value. Read tests take the tree of twoLinkConfiguration() or richConfiguration(), apply one
 * mutation, then read it both directly and after a binary round trip, comparing the error
 * sentence. fromValueTree() returns an optional and fills an error string that is empty on
 * success, and it runs validate() on what it read.
 */
#include "RoutingModelTestValues.h"
#include "support/OutsideInput.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace audio_quorvelin
{
namespace
{
using namespace test;

// Writes the tree with writeToStream and parses the bytes back, so readers see values as the
// binary form restores them rather than the original in-memory vars.
juce::ValueTree throughBinary (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return juce::ValueTree::readFromData (out.getData(), out.getDataSize());
}

// Goes through XML text, where attributes come back as text. This is why readers must also handle
// numbers and flags written as text such as "1".
juce::ValueTree throughXml (const juce::ValueTree& tree)
{
    const auto text = tree.createXml()->toString();
    return juce::ValueTree::fromXml (*juce::parseXML (text));
}

/** A configuration that uses every field: roles present, absent and flagged, labels, disabled
    records, an empty group, repeated and gapped order numbers, the highest indices. */
RoutingConfiguration richConfiguration()
{
    // Builds on the shared configuration. Link 2 is disabled with order 5, and a third link also
    // gets order 5, so orders repeat. Group 11 has order 9 and link 1 has a non-ASCII semantic
    // role.
    auto configuration = twoLinkConfiguration();
    configuration.logicalChannels[0].semanticRole = juce::String::fromUTF8 ("Corde grave \xc3\xa9");
    configuration.logicalChannels[1].enabled = false;
    configuration.logicalChannels[1].order = 5;
    configuration.logicalChannels.push_back (makeLink (3, 5, "DI"));
    configuration.channelGroups.push_back (makeGroup (11));
    configuration.channelGroups[1].order = 9;

    // Bus label set and channel label set to empty text. Both flags are then present, which shows
    // that an empty label is kept apart from an absent one.
    auto labelled = hostedIn (50, 0, 0);
    labelled.lastKnownBusLabel = "Main In";
    labelled.lastKnownChannelLabel = "";
    configuration.connections[1].destination = labelled;
    configuration.connections[2].enabled = false;

    // Only a channel label, with the bus index at the 32-bit top. This is connection index 4 once
    // pushed.
    auto channelOnly = hostedIn (50, std::numeric_limits<std::int32_t>::max(), 7);
    channelOnly.lastKnownChannelLabel = "Right";
    configuration.connections.push_back (makeConnection (104, linkOut (3), channelOnly, 40));
    // Connection index 5 uses another device and the top physical channel index.
    configuration.connections.push_back (
        makeConnection (105, physicalIn (std::numeric_limits<std::int32_t>::max(), "Other:UID"), linkIn (3), 40));
    return configuration;
}

// Returns the hosted destination of the connection at index. getIf's result is dereferenced
// directly, so callers pass only indices whose destination is hosted (1, 3 and 4 in
// richConfiguration()).
const HostedProcessorInputEndpoint& hostedDestination (const RoutingConfiguration& c, size_t index)
{
    return *c.connections[index].destination.getIf<HostedProcessorInputEndpoint>();
}

TEST (RoutingConfigurationTree, RoundTripsThroughBinaryAndXmlForms)
{
    const auto original = richConfiguration();
    // The rich configuration must be valid first, since toValueTree() writes nothing for an
    // invalid one.
    ASSERT_TRUE (original.validate().wasOk()) << original.validate().getErrorMessage();
    const auto tree = original.toValueTree();
    ASSERT_TRUE (tree.isValid());

    // The same reads and checks run on both the binary and the XML copy of one written tree.
    for (const auto& [form, copy] : { std::pair { "binary", throughBinary (tree) }, { "xml", throughXml (tree) } })
    {
        // Pre-filled so the test proves that a successful read clears the error string.
        juce::String error = "stale";
        const auto read = RoutingConfiguration::fromValueTree (copy, error);
        ASSERT_TRUE (read.has_value()) << form << ": " << error;
        EXPECT_TRUE (error.isEmpty()) << form;
        EXPECT_EQ (*read, original) << form;

        // Display labels take no part in equality, so check that they travel too.
        EXPECT_EQ (hostedDestination (*read, 1).lastKnownBusLabel, juce::String ("Main In")) << form;
        // The empty channel label comes back present and empty, not absent. Index 3 never had a
        // bus label, so it comes back without one.
        EXPECT_EQ (hostedDestination (*read, 1).lastKnownChannelLabel, juce::String()) << form;
        EXPECT_FALSE (hostedDestination (*read, 3).lastKnownBusLabel.has_value()) << form;
        EXPECT_EQ (hostedDestination (*read, 4).lastKnownChannelLabel, juce::String ("Right")) << form;
    }
}

TEST (RoutingConfigurationTree, WritesTheSchemaRecordsAndPropertiesInTheirOrderWithIntegerValues)
{
    const auto tree = richConfiguration().toValueTree();
    EXPECT_TRUE (tree.hasType ("routingConfiguration"));
    // The root carries exactly one property, schemaVersion, stored as an int. Every record is a
    // child.
    ASSERT_EQ (tree.getNumProperties(), 1);
    EXPECT_TRUE (tree["schemaVersion"].isInt());
    EXPECT_EQ ((int) tree["schemaVersion"], 1);

    juce::StringArray types;
    // Children are written grouped by kind (links, groups, slot, connections), each group in
    // vector order. Three links, two groups, one slot and six connections give the twelve types
    // below.
    for (const auto& child : tree)
        types.add (child.getType().toString());
    EXPECT_EQ (types.joinIntoString (","),
        "logicalChannel,logicalChannel,logicalChannel,channelGroup,channelGroup,processorSlot,"
        "channelConnection,channelConnection,channelConnection,channelConnection,channelConnection,channelConnection");

    // Joins a record's property names in stored order, so each comparison checks both which
    // properties are written and their order.
    auto propertiesOf = [] (const juce::ValueTree& t) {
        juce::StringArray names;
        for (int i = 0; i < t.getNumProperties(); ++i)
            names.add (t.getPropertyName (i).toString());
        return names.joinIntoString (",");
    };

    const auto link = tree.getChild (0);
    EXPECT_EQ (propertiesOf (link), "uuid,name,enabled,order,hasSemanticRole,semanticRole");
    // Link 0 has a role and link 1 has none. hasSemanticRole is written for both, semanticRole
    // only when a role exists.
    EXPECT_EQ (propertiesOf (tree.getChild (1)), "uuid,name,enabled,order,hasSemanticRole");
    // UUIDs are written as 32 hexadecimal digits without dashes.
    EXPECT_EQ (link["uuid"].toString(), "00000000000000000000000000000001");
    EXPECT_TRUE (link["enabled"].isInt());
    EXPECT_TRUE (link["order"].isInt());
    EXPECT_TRUE (link["hasSemanticRole"].isInt());

    // Child 3 is the first group, with its two members as groupMember children.
    const auto group = tree.getChild (3);
    EXPECT_EQ (propertiesOf (group), "uuid,name,order");
    ASSERT_EQ (group.getNumChildren(), 2);
    EXPECT_TRUE (group.getChild (0).hasType ("groupMember"));
    EXPECT_EQ (propertiesOf (group.getChild (0)), "logicalChannelUuid");
    EXPECT_EQ (propertiesOf (tree.getChild (5)), "uuid");

    // Child 7 is connection index 1, whose hosted destination has both labels. Flags are written
    // before labels.
    const auto connection = tree.getChild (7);
    EXPECT_EQ (propertiesOf (connection), "uuid,enabled,order");
    ASSERT_EQ (connection.getNumChildren(), 2);
    EXPECT_TRUE (connection.getChild (0).hasType ("sourceEndpoint"));
    EXPECT_TRUE (connection.getChild (1).hasType ("destinationEndpoint"));
    EXPECT_EQ (propertiesOf (connection.getChild (0)), "kind,logicalChannelUuid");
    EXPECT_EQ (connection.getChild (0)["kind"].toString(), "logicalChannelOutput");
    EXPECT_EQ (propertiesOf (connection.getChild (1)),
        "kind,processorSlotUuid,busIndex,channelIndex,hasLastKnownBusLabel,hasLastKnownChannelLabel,"
        "lastKnownBusLabel,lastKnownChannelLabel");
    // Child 10 is connection 104, which has only a channel label. lastKnownBusLabel is left out
    // while both flags remain.
    EXPECT_EQ (propertiesOf (tree.getChild (10).getChild (1)),
        "kind,processorSlotUuid,busIndex,channelIndex,hasLastKnownBusLabel,hasLastKnownChannelLabel,"
        "lastKnownChannelLabel");
    // Child 6 is the first connection; its physical source writes the device and an int channel
    // index.
    EXPECT_EQ (propertiesOf (tree.getChild (6).getChild (0)), "kind,deviceUid,physicalChannelIndex");
    EXPECT_TRUE (tree.getChild (6).getChild (0)["physicalChannelIndex"].isInt());
}

TEST (RoutingConfigurationTree, AnInvalidConfigurationWritesNothing)
{
    // Removing the slot leaves connections pointing to it, so validation fails and toValueTree()
    // returns an invalid tree. The empty configuration is valid and still writes one.
    auto configuration = twoLinkConfiguration();
    configuration.processorSlots.clear();
    EXPECT_FALSE (configuration.toValueTree().isValid());
    EXPECT_TRUE (RoutingConfiguration().toValueTree().isValid());
}

TEST (RoutingConfigurationTree, AnAbsentTreeReadsAsTheEmptyConfiguration)
{
    juce::String error = "left over";
    // A default, invalid tree reads as the empty configuration with no error, so a missing saved
    // state loads as nothing configured.
    const auto read = RoutingConfiguration::fromValueTree (juce::ValueTree(), error);
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (*read, RoutingConfiguration());
    EXPECT_TRUE (error.isEmpty());
}

TEST (RoutingConfigurationTree, ReadsRecordsInDocumentOrderWithoutSortingThem)
{
    // Starting layout: 0 link 1, 1 link 2, 2 group, 3 slot, 4 to 7 connections.
    auto tree = twoLinkConfiguration().toValueTree();

    // Interleave: move the processor slot and the group to the end, swap the two links.
    tree.moveChild (3, tree.getNumChildren() - 1, nullptr);
    // After the two moves the layout is 0 link 1, 1 link 2, 2 to 5 connections, 6 slot, 7 group.
    // The next move puts link 2 first.
    tree.moveChild (2, tree.getNumChildren() - 1, nullptr);
    tree.moveChild (1, 0, nullptr);
    // Both links now have order 5, and child 0 (link 2) gets a new UUID in upper case. Every
    // reference to link 2 must be rewritten below or validation would find a missing link.
    tree.getChild (0).setProperty ("order", 5, nullptr);
    tree.getChild (1).setProperty ("order", 5, nullptr);
    tree.getChild (0).setProperty ("uuid", "0000000000000000000000000000000A", nullptr);

    // Upper-case UUID digits read and come back in lower case.
    for (auto member : tree.getChildWithName ("channelGroup"))
        if (member["logicalChannelUuid"].toString().endsWith ("2"))
            member.setProperty ("logicalChannelUuid", "0000000000000000000000000000000A", nullptr);

    // Endpoints refer to the same UUID in lower case. Both spellings must resolve to one link for
    // validation to pass.
    for (const auto& connection : tree)
        for (auto endpoint : connection)
            if (endpoint["logicalChannelUuid"].toString().endsWith ("2"))
                endpoint.setProperty ("logicalChannelUuid", "0000000000000000000000000000000a", nullptr);

    juce::String error;
    const auto read = RoutingConfiguration::fromValueTree (tree, error);
    ASSERT_TRUE (read.has_value()) << error;
    ASSERT_EQ (read->logicalChannels.size(), 2u);
    // The first link read is the first in the document. The reader neither sorts by order nor by
    // UUID, and it writes the UUID in lower case.
    EXPECT_EQ (read->logicalChannels[0].uuid.toString(), "0000000000000000000000000000000a");
    EXPECT_EQ (read->logicalChannels[0].order, 5);
    EXPECT_EQ (read->logicalChannels[1].uuid, uuidOf (1));
    EXPECT_EQ (read->logicalChannels[1].order, 5);
    EXPECT_EQ (read->connections.size(), 4u);
    EXPECT_EQ (read->processorSlots.size(), 1u);
    EXPECT_EQ (read->channelGroups.size(), 1u);
}

//==============================================================================
// The written tree of twoLinkConfiguration(): children 0, 1 links; 2 group; 3 slot;
// 4 physical -> link 1; 5 link 1 -> hosted 0/0; 6, 7 the same for link 2.
using Mutation = std::function<void (juce::ValueTree&)>;

// One read case: a label, a change to the written tree, and the expected error.
struct ReadCase
{
    const char* what;
    Mutation mutate;
    juce::String message; // empty: the read must succeed
};

// Returns a mutation that sets one property on the subtree chosen by pick. ValueTree handles share
// their data, so the change lands in root.
Mutation setOn (std::function<juce::ValueTree (juce::ValueTree&)> pick, const char* property, juce::var value)
{
    return [=] (juce::ValueTree& root) { pick (root).setProperty (property, value, nullptr); };
}

// Like setOn, but removes the property instead.
Mutation removeFrom (std::function<juce::ValueTree (juce::ValueTree&)> pick, const char* property)
{
    return [=] (juce::ValueTree& root) { pick (root).removeProperty (property, nullptr); };
}

// Pickers index the layout described above. They hold only while a mutation has not moved or
// removed children.
juce::ValueTree rootOf (juce::ValueTree& root) { return root; }
juce::ValueTree firstLink (juce::ValueTree& root) { return root.getChild (0); }
juce::ValueTree group (juce::ValueTree& root) { return root.getChild (2); }
juce::ValueTree firstMember (juce::ValueTree& root) { return root.getChild (2).getChild (0); }
juce::ValueTree slot (juce::ValueTree& root) { return root.getChild (3); }
juce::ValueTree physicalConnection (juce::ValueTree& root) { return root.getChild (4); }
juce::ValueTree physicalSource (juce::ValueTree& root) { return root.getChild (4).getChild (0); }
juce::ValueTree linkDestination (juce::ValueTree& root) { return root.getChild (4).getChild (1); }
// Child 5 is link 1 into hosted slot 50, bus 0, channel 0.
juce::ValueTree hostedDestinationTree (juce::ValueTree& root) { return root.getChild (5).getChild (1); }

// Each case mutates a fresh tree and reads it both as is and after a binary round trip. An empty
// message means the read must succeed and clear the error; otherwise it must fail with exactly
// that sentence.
void expectReadCases (const std::vector<ReadCase>& cases)
{
    for (const auto& c : cases)
    {
        auto tree = twoLinkConfiguration().toValueTree();
        c.mutate (tree);

        for (const auto& [form, copy] : { std::pair { "tree", tree }, { "binary", throughBinary (tree) } })
        {
            // Pre-filled so that success must clear the error and failure must overwrite it.
            juce::String error = "stale";
            const auto read = RoutingConfiguration::fromValueTree (copy, error);

            if (c.message.isEmpty())
            {
                EXPECT_TRUE (read.has_value()) << c.what << " (" << form << "): " << error;
                EXPECT_TRUE (error.isEmpty()) << c.what;
            }
            else
            {
                EXPECT_FALSE (read.has_value()) << c.what << " (" << form << ")";
                EXPECT_EQ (error, c.message) << c.what << " (" << form << ")";
            }
        }
    }
}

// Sentences shared by many cases below. Each must equal fromValueTree()'s text exactly.
const juce::String badRoot = "The saved routing settings have an invalid root.";
const juce::String unknownProperty = "The saved routing settings contain an unknown property.";
const juce::String badSchema = "The saved routing settings use an unsupported schema.";
const juce::String unknownRecord = "The saved routing settings contain an unknown record.";
const juce::String badString = "A required saved routing string is missing or malformed.";
const juce::String badUuid = "A saved routing UUID is missing or malformed.";
const juce::String nullUuid = "A saved routing UUID is null or malformed.";
const juce::String badInteger = "A saved routing integer is missing or malformed.";
const juce::String missingFlag = "A required saved routing flag is missing.";
const juce::String badFlag = "A saved routing flag is malformed.";

TEST (RoutingConfigurationTree, TheRootAndSchemaAreStrict)
{
    // schemaVersion must be exactly 1, given as an int or as the text "1". A double 1.0, a word,
    // 0, 2 and a 64-bit value are refused. 4294967297 is 2^32 + 1, so a reader that cut it to 32
    // bits would wrongly see 1. Record types must match exactly, with case mattering, and a root
    // with no children is the empty configuration.
    expectReadCases ({
        { "other root type",
            [] (auto& root) { root = juce::ValueTree ("routingConfig").getOrCreateChildWithName ("x", nullptr); },
            badRoot },
        { "other root type, children kept",
            [] (auto& root) {
                // Same properties and children under another root type still fail the root check.
                juce::ValueTree other ("hostedPluginConfiguration");
                other.copyPropertiesAndChildrenFrom (root, nullptr);
                root = other;
            },
            badRoot },
        { "extra root property before the schema",
            [] (auto& root) {
                // Both a wrong schema and an unknown property are present. The unknown-property
                // sentence is reported, so property names are checked before the schema value.
                root.setProperty ("schemaVersion", 2, nullptr);
                root.setProperty ("comment", "x", nullptr);
            },
            unknownProperty },
        { "no schema", removeFrom (rootOf, "schemaVersion"), badSchema },
        { "schema 2", setOn (rootOf, "schemaVersion", 2), badSchema },
        { "schema 0", setOn (rootOf, "schemaVersion", 0), badSchema },
        { "schema one point zero", setOn (rootOf, "schemaVersion", 1.0), badSchema },
        { "schema as a word", setOn (rootOf, "schemaVersion", "one"), badSchema },
        { "schema as text 1", setOn (rootOf, "schemaVersion", "1"), "" },
        { "schema beyond 32 bits", setOn (rootOf, "schemaVersion", (juce::int64) 4294967297LL), badSchema },
        { "unknown record", [] (auto& root) { root.appendChild (juce::ValueTree ("midiOutput"), nullptr); },
            unknownRecord },
        { "misspelt record", [] (auto& root) { root.appendChild (juce::ValueTree ("logicalchannel"), nullptr); },
            unknownRecord },
        { "empty configuration", [] (auto& root) { root.removeAllChildren (nullptr); }, "" },
    });
}

TEST (RoutingConfigurationTree, PropertyReadersRefuseMalformedValues)
{
    // UUIDs must be text of exactly 32 hex digits without dashes, in either case. Required strings
    // must be text. Flags may be ints 0 or 1, booleans, or the text "0"/"1", but not "true" or 2.
    // Integers must be non-negative and fit in 32 bits, as an int or plain decimal digits. Leading
    // zeros and "-0" pass, while a sign, blanks, hex, fractions, even 1.0, and 64-bit vars fail.
    // "2147483647" passes; "2147483648", one more, fails.
    expectReadCases ({
        // UUIDs
        { "uuid missing", removeFrom (firstLink, "uuid"), badUuid },
        { "uuid with dashes", setOn (firstLink, "uuid", "00000000-0000-0000-0000-000000000001"), badUuid },
        { "uuid of 31 digits", setOn (firstLink, "uuid", "0000000000000000000000000000001"), badUuid },
        { "uuid of 33 digits", setOn (firstLink, "uuid", "000000000000000000000000000000001"), badUuid },
        { "uuid with a foreign digit", setOn (firstLink, "uuid", "0000000000000000000000000000000g"), badUuid },
        { "uuid as a number", setOn (firstLink, "uuid", 1), badUuid },
        { "null uuid", setOn (firstLink, "uuid", juce::String::repeatedString ("0", 32)), nullUuid },
        { "upper-case uuid", setOn (slot, "uuid", "00000000000000000000000000000032"), "" },
        { "member uuid null", setOn (firstMember, "logicalChannelUuid", juce::String::repeatedString ("0", 32)),
            nullUuid },
        { "endpoint uuid malformed", setOn (linkDestination, "logicalChannelUuid", "x"), badUuid },
        { "slot uuid of hosted endpoint", setOn (hostedDestinationTree, "processorSlotUuid", ""), badUuid },
        // strings
        { "name as a number", setOn (firstLink, "name", 42), badString },
        { "name missing", removeFrom (firstLink, "name"), badString },
        { "device uid as a number", setOn (physicalSource, "deviceUid", 7), badString },
        { "kind missing", removeFrom (physicalSource, "kind"), badString },
        { "kind as a number", setOn (physicalSource, "kind", 0), badString },
        // flags
        { "flag missing", removeFrom (firstLink, "enabled"), missingFlag },
        { "flag as the word true", setOn (firstLink, "enabled", "true"), badFlag },
        { "flag 2", setOn (physicalConnection, "enabled", 2), badFlag },
        { "flag as a boolean", setOn (physicalConnection, "enabled", false), "" },
        { "flag as text 0", setOn (firstLink, "enabled", "0"), "" },
        { "label flag missing", removeFrom (hostedDestinationTree, "hasLastKnownChannelLabel"), missingFlag },
        // non-negative integers
        { "order 007", setOn (firstLink, "order", "007"), "" },
        { "order -0", setOn (firstLink, "order", "-0"), "" },
        { "order at the 32-bit top", setOn (firstLink, "order", "2147483647"), "" },
        { "order beyond 32 bits", setOn (firstLink, "order", "2147483648"), badInteger },
        { "order of many digits", setOn (firstLink, "order", juce::String::repeatedString ("9", 400)), badInteger },
        { "order 64-bit value", setOn (firstLink, "order", (juce::int64) 1 << 40), badInteger },
        { "order with plus", setOn (firstLink, "order", "+7"), badInteger },
        { "order with blank", setOn (firstLink, "order", " 7"), badInteger },
        { "order with trailing blank", setOn (firstLink, "order", "7 "), badInteger },
        { "order fraction", setOn (firstLink, "order", 1.5), badInteger },
        { "order one point zero", setOn (firstLink, "order", 1.0), badInteger },
        { "order -1", setOn (firstLink, "order", -1), badInteger },
        { "order minimum", setOn (firstLink, "order", "-2147483648"), badInteger },
        { "order empty", setOn (firstLink, "order", ""), badInteger },
        { "order minus alone", setOn (firstLink, "order", "-"), badInteger },
        { "order hex", setOn (firstLink, "order", "0x7"), badInteger },
        { "order missing", removeFrom (group, "order"), badInteger },
        { "physical channel -1", setOn (physicalSource, "physicalChannelIndex", -1), badInteger },
        { "physical channel at the top", setOn (physicalSource, "physicalChannelIndex", "2147483647"), "" },
        { "bus at the top", setOn (hostedDestinationTree, "busIndex", 2147483647), "" },
        { "channel at the top", setOn (hostedDestinationTree, "channelIndex", "2147483647"), "" },
        { "bus beyond 32 bits", setOn (hostedDestinationTree, "busIndex", "2147483648"), badInteger },
        { "channel negative", setOn (hostedDestinationTree, "channelIndex", -3), badInteger },
    });
}

TEST (RoutingConfigurationTree, RecordShapesAndPropertySetsAreStrict)
{
    // Returns a mutation that appends an empty child of the given type to the picked subtree.
    auto addChild = [] (std::function<juce::ValueTree (juce::ValueTree&)> pick, const char* type) -> Mutation {
        return [=] (juce::ValueTree& root) { pick (root).appendChild (juce::ValueTree (type), nullptr); };
    };

    // Each record kind has fixed children: links and slots none, groups only groupMember,
    // connections exactly a source then a destination. Each property set is closed. An optional
    // value and its has-flag must appear together. The last cases read cleanly and then fail
    // validate(), so whole-configuration rules also apply on load.
    expectReadCases ({
        // Audio Links
        { "link with a child", addChild (firstLink, "groupMember"), "A saved Audio Link has an invalid shape." },
        { "link with an extra property", setOn (firstLink, "colour", "red"), unknownProperty },
        { "role without its flag", setOn (firstLink, "semanticRole", "bass"),
            "A saved Audio Link semantic role is incomplete." },
        { "flag without its role", setOn (firstLink, "hasSemanticRole", 1),
            "A saved Audio Link semantic role is incomplete." },
        { "role as a number",
            [] (auto& root) {
                // With the flag present, the role is read as a string, and a number there gives
                // the string sentence.
                firstLink (root).setProperty ("hasSemanticRole", 1, nullptr);
                firstLink (root).setProperty ("semanticRole", 3, nullptr);
            },
            badString },
        { "empty role is read, then refused by validation",
            [] (auto& root) {
                // An empty role is valid as saved text but fails validate() after the read.
                firstLink (root).setProperty ("hasSemanticRole", 1, nullptr);
                firstLink (root).setProperty ("semanticRole", "", nullptr);
            },
            "An Audio Link semantic role is invalid." },
        // groups and members
        { "group with an extra property", setOn (group, "members", 2), unknownProperty },
        { "group child of another type", addChild (group, "logicalChannel"),
            "A saved channel-group member is malformed." },
        { "member with a child", addChild (firstMember, "x"), "A saved channel-group member is malformed." },
        { "member with an extra property", setOn (firstMember, "order", 0), unknownProperty },
        { "member without properties",
            [] (auto& root) { group (root).appendChild (juce::ValueTree ("groupMember"), nullptr); }, badUuid },
        // processor slots
        { "slot with a child", addChild (slot, "processorSlot"), "A saved processor slot has an invalid shape." },
        { "slot with an extra property", setOn (slot, "name", "FX"), unknownProperty },
        { "two slots",
            [] (auto& root) {
                // A second well-formed slot reads cleanly and then fails the slot-count rule of
                // validation.
                juce::ValueTree second ("processorSlot");
                second.setProperty ("uuid", uuidOf (51).toString(), nullptr);
                root.appendChild (second, nullptr);
            },
            "Phase 3 supports at most one processor slot." },
        // connections and endpoints
        { "connection with three children", addChild (physicalConnection, "sourceEndpoint"),
            "A saved routing connection has an invalid shape." },
        { "connection with one child", [] (auto& root) { physicalConnection (root).removeChild (1, nullptr); },
            "A saved routing connection has an invalid shape." },
        { "connection with an extra property", setOn (physicalConnection, "gain", 1), unknownProperty },
        { "destination first", [] (auto& root) { physicalConnection (root).moveChild (1, 0, nullptr); },
            "A saved routing endpoint has an invalid record shape." },
        { "endpoint with a child", addChild (physicalSource, "x"),
            "A saved routing endpoint has an invalid record shape." },
        { "unsupported kind", setOn (physicalSource, "kind", "virtualInput"),
            "A saved routing endpoint kind is unsupported." },
        { "physical endpoint with a link property", setOn (physicalSource, "logicalChannelUuid", uuidOf (1).toString()),
            unknownProperty },
        { "link endpoint with a device", setOn (linkDestination, "deviceUid", "x"), unknownProperty },
        { "hosted endpoint with an extra property", setOn (hostedDestinationTree, "label", "x"), unknownProperty },
        { "bus label without its flag", setOn (hostedDestinationTree, "lastKnownBusLabel", "Main"),
            "A saved hosted endpoint label is incomplete." },
        { "channel flag without its label", setOn (hostedDestinationTree, "hasLastKnownChannelLabel", 1),
            "A saved hosted endpoint label is incomplete." },
        { "bus label as a number",
            [] (auto& root) {
                hostedDestinationTree (root).setProperty ("hasLastKnownBusLabel", 1, nullptr);
                hostedDestinationTree (root).setProperty ("lastKnownBusLabel", 1, nullptr);
            },
            badString },
        // whole-configuration validation runs on what was read
        { "blank device uid", setOn (physicalSource, "deviceUid", "  "), "A physical routing endpoint is invalid." },
        { "missing slot", [] (auto& root) { root.removeChild (3, nullptr); },
            "A connection references a missing processor slot." },
        { "unsupported pairing",
            [] (auto& root) {
                // The destination becomes a source kind. Each endpoint is well formed, so the
                // pairing rule in validation reports it.
                physicalConnection (root).getChild (1).setProperty ("kind", "logicalChannelOutput", nullptr);
            },
            "A routing connection uses an unsupported endpoint pairing." },
        { "duplicate connection",
            [] (auto& root) {
                // A disabled copy with a new UUID still repeats the physical-to-link pair.
                auto copy = physicalConnection (root).createCopy();
                copy.setProperty ("uuid", uuidOf (200).toString(), nullptr);
                copy.setProperty ("enabled", 0, nullptr);
                root.appendChild (copy, nullptr);
            },
            "The routing configuration contains a duplicate connection." },
    });
}

TEST (RoutingConfigurationTree, TheXmlFormIsReadJustAsStrictly)
{
    // The text of the written tree; each case edits it by plain string replacement before reading.
    const auto xml = twoLinkConfiguration().toValueTree().createXml()->toString();

    struct Case
    {
        const char* what;
        // from is the text to find and to its replacement; an empty from leaves the XML untouched.
        juce::String from, to;
        juce::String message;
    };

    const Case cases[] = {
        { "unchanged", "", "", "" },
        { "schema 2", "schemaVersion=\"1\"", "schemaVersion=\"2\"", badSchema },
        { "unknown attribute", "schemaVersion=\"1\"", "schemaVersion=\"1\" extra=\"1\"", unknownProperty },
        { "plus sign", "order=\"1\"", "order=\"+1\"", badInteger },
        { "flag as word", "enabled=\"1\"", "enabled=\"yes\"", badFlag },
        { "upper-case uuid", "00000000000000000000000000000032", "00000000000000000000000000000032", "" },
        { "dashed uuid", "uuid=\"00000000000000000000000000000032\"", "uuid=\"00000000-0000-0000-0000-000000000032\"",
            badUuid },
    };

    for (const auto& c : cases)
    {
        const auto text = c.from.isEmpty() ? xml : xml.replace (c.from, c.to);
        // Stops a case whose replacement found nothing, which would otherwise pass for the wrong
        // reason. A from equal to its to is allowed to leave the text unchanged.
        ASSERT_TRUE (c.from.isEmpty() || text != xml || c.from == c.to) << c.what;
        juce::String error;
        // fromXml yields text attributes, so these rows exercise the readers' text paths.
        const auto read = RoutingConfiguration::fromValueTree (juce::ValueTree::fromXml (text), error);
        EXPECT_EQ (read.has_value(), c.message.isEmpty()) << c.what;
        EXPECT_EQ (error, c.message) << c.what;
    }
}

} // namespace
} // namespace audio_quorvelin

namespace audio_quorvelin
{
namespace
{
using test::uncheckedText;

// Depth-first search, parent before children, for the first subtree holding the property. Returns
// an invalid tree when none does.
juce::ValueTree firstWithProperty (const juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree.hasProperty (property))
        return tree;
    for (const auto& child : tree)
        if (auto found = firstWithProperty (child, property); found.isValid())
            return found;
    return {};
}

using test::binaryBytes;

TEST (RoutingConfigurationTree, OutsideTextIsRefusedUnlessWellFormedAndOtherwiseSurvivesASaveByteForByte)
{
    const struct
    {
        const char* what;
        std::string bytes;
        bool accepted;
    } texts[] = {
        { "a one-byte name 0xE9", "\xe9", false },
        { "\"Low E\" cut off after a lead byte", "Low E\xc3", false },
        { "a stray continuation byte", "Lo\x80w E", false },
        { "an overlong NUL", "Low\xc0\x80", false },
        { "an encoded surrogate", "Low \xed\xa0\x80", false },
        { "two-byte text", "Corde grave \xc3\xa9", true },
        { "four-byte text", "\xf0\x9f\x8e\xb8 Low E", true },
    };

    // Each of these four string properties appears in richConfiguration()'s tree, so the search
    // below always finds a record to edit.
    for (const auto* property : { "name", "semanticRole", "deviceUid", "lastKnownBusLabel" })
    {
        for (const auto& text : texts)
        {
            auto tree = richConfiguration().toValueTree();
            // Replaces the first occurrence of the property with text built from the raw bytes.
            firstWithProperty (tree, property).setProperty (property, uncheckedText (text.bytes), nullptr);

            juce::String error;
            const auto read = RoutingConfiguration::fromValueTree (tree, error);
            // ASSERT, not EXPECT, so the checks below never run on an outcome that went the wrong
            // way.
            ASSERT_EQ (read.has_value(), text.accepted) << property << ", " << text.what << ": " << error;

            if (! read.has_value())
            {
                // Every refused byte string, whatever the property, gives the single string
                // sentence.
                EXPECT_EQ (error, "A required saved routing string is missing or malformed.") << property;
                continue;
            }

            // Accepted text must be written back with the same bytes as the edited tree, and a
            // second read and write must reproduce those bytes again.
            const auto saved = binaryBytes (read->toValueTree());
            EXPECT_EQ (saved, binaryBytes (tree)) << property << ", " << text.what;
            const auto again = RoutingConfiguration::fromValueTree (read->toValueTree(), error);
            ASSERT_TRUE (again.has_value()) << error;
            EXPECT_EQ (binaryBytes (again->toValueTree()), saved) << property << ", " << text.what;
        }
    }
}

TEST (RoutingConfigurationTree, MalformedUuidAndFlagTextsAreRefusedWithTheirOwnSentences)
{
    auto tree = richConfiguration().toValueTree();
    // Malformed bytes in a UUID give the UUID sentence, not the string one.
    tree.getChild (0).setProperty ("uuid", uncheckedText ("\xe9"), nullptr);
    juce::String error;
    EXPECT_FALSE (RoutingConfiguration::fromValueTree (tree, error).has_value());
    EXPECT_EQ (error, "A saved routing UUID is missing or malformed.");

    // The tree is rebuilt fresh. The same error string is reused, and the failing read below must
    // overwrite it with the flag sentence.
    tree = richConfiguration().toValueTree();
    tree.getChild (0).setProperty ("enabled", uncheckedText ("1\xc3"), nullptr);
    EXPECT_FALSE (RoutingConfiguration::fromValueTree (tree, error).has_value());
    EXPECT_EQ (error, "A saved routing flag is malformed.");
}

} // namespace
} // namespace audio_quorvelin

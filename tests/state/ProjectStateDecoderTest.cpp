/*
 * Tests the project-state decoder by loading XML fixtures of each saved schema into value trees,
 * changing them in small ways, encoding them with binaryOf and decoding them again. Most tests
 * check two things together: that a bad state is refused, and that the refusal carries its exact
 * error sentence. The shared helpers fixtureTree and routingWith, and the decoderCases table, feed
 * the table-driven test. The remaining tests cover the strict reading of channel-index text, edge
 * cases between schemas, refusal of a payload by its size alone, the schema property table's
 * counts, the bypass flag, and the mapping from source codes to schemas.
 */
#include "StateTestValues.h"
#include "state/ProjectStateKeys.h"

#include <gtest/gtest.h>

#include <functional>

namespace audio_quorvelin
{
namespace
{
using namespace test;

// Gives an invalid ValueTree when the fixture text does not parse as XML, so a broken fixture
// fails the caller's isValid assertion instead of being changed and decoded as an empty tree.
juce::ValueTree fixtureTree (const char* name)
{
    const auto xml = juce::parseXML (stateFixture (name));
    return xml == nullptr ? juce::ValueTree() : typedTree (*xml);
}

// Builds a schema-1 routing configuration holding count records of recordType, each with
// membersEach empty groupMember children; for example, routingWith ("channelGroup", 1, 257) gives
// one group of 257 members.
juce::ValueTree routingWith (const char* recordType, int count, int membersEach = 0)
{
    juce::ValueTree routing ("routingConfiguration", { { "schemaVersion", 1 } });
    for (int i = 0; i < count; ++i)
    {
        juce::ValueTree record (recordType);
        for (int m = 0; m < membersEach; ++m)
            record.appendChild (juce::ValueTree ("groupMember"), nullptr);
        routing.appendChild (record, nullptr);
    }
    return routing;
}

// One refusal case: a label for failure output, the fixture to start from, a change made in place
// on the parsed tree, and the exact error sentence expected.
struct DecoderCase
{
    const char* what;
    const char* fixture;
    std::function<void (juce::ValueTree&)> change;
    const char* message;
};

// Sentences shared by several rows, so each row compares against one spelling of the text.
const char* const shape = "The project state has an invalid record shape.";
const char* const schemaText = "The project state uses an unsupported schema.";

// Each row starts from a fixture that decodes and makes one small change, sometimes a removal
// paired with an addition. The row order has no effect, because every row reparses its own
// fixture.
const DecoderCase decoderCases[] = {
    { "unknown property", "project-state-schema-10.xml", [] (auto& t) { t.setProperty ("volume", 1, nullptr); },
        "The project state contains an unknown property." },
    { "schema 11", "project-state-schema-10.xml", [] (auto& t) { t.setProperty ("schemaVersion", 11, nullptr); },
        schemaText },
    { "schema as 64-bit", "project-state-schema-10.xml",
        [] (auto& t) { t.setProperty ("schemaVersion", juce::int64 { 10 }, nullptr); }, schemaText },
    { "schema as text", "project-state-schema-10.xml", [] (auto& t) { t.setProperty ("schemaVersion", "10", nullptr); },
        schemaText },
    { "schema 0", "project-state-schema-01.xml", [] (auto& t) { t.setProperty ("schemaVersion", 0, nullptr); },
        schemaText },
    { "a key missing", "project-state-schema-10.xml",
        [] (auto& t) { t.removeProperty ("autoAcquisitionEnabled", nullptr); }, shape },
    { "a known key of another schema in place of one of its own", "project-state-schema-10.xml",
        [] (auto& t) {
            // Removing one key before adding another keeps the property count unchanged, so this
            // row is refused only if the shape check looks at which keys are present, not just at
            // how many there are.
            t.removeProperty ("midiOutputKind", nullptr);
            t.setProperty ("virtualMidiOutputEnabled", true, nullptr);
        },
        shape },
    { "schema 9 with a schema 10 key in place of one of its own", "project-state-schema-09.xml",
        [] (auto& t) {
            // The same pairing at schema 9: the number of keys stays right, but the added key
            // belongs only to schema 10.
            t.removeProperty ("autoAcquisitionEnabled", nullptr);
            t.setProperty ("reampSelectedDeviceUid", "x", nullptr);
        },
        shape },
    { "schema 1 with the migration flag", "project-state-schema-01.xml",
        [] (auto& t) { t.setProperty ("legacyIdentityRoutingMigrationPending", false, nullptr); }, shape },
    { "schema 2 with a mode", "project-state-schema-02.xml",
        [] (auto& t) {
            // The schema-2 fixture holds the optional migration flag, so it has 8 properties, the
            // most schema 2 allows. Removing the flag and adding the mode leaves 8, so the count
            // is within bounds and the refusal must come from the mode not being a schema-2 key.
            t.removeProperty ("legacyIdentityRoutingMigrationPending", nullptr);
            t.setProperty ("inputSourceMode", "live", nullptr);
        },
        shape },
    { "schema 2 with a live device", "project-state-schema-02.xml",
        [] (auto& t) { t.setProperty ("liveSelectedDeviceUid", "x", nullptr); }, shape },
    { "two children at schema 10", "project-state-schema-10.xml", [] (auto& t) { t.removeChild (1, nullptr); }, shape },
    { "upper-case instance", "project-state-schema-10.xml",
        [] (auto& t) { t.setProperty ("instanceUuid", "0F1E2D3C4B5A69788796A5B4C3D2E1F0", nullptr); },
        "The project-state instance UUID is malformed." },
    { "null instance", "project-state-schema-10.xml",
        [] (auto& t) { t.setProperty ("instanceUuid", juce::String::repeatedString ("0", 32), nullptr); },
        "The project-state instance UUID is null or malformed." },
    { "device as a number", "project-state-schema-10.xml",
        [] (auto& t) { t.setProperty ("selectedDeviceUid", 7, nullptr); },
        "A required project-state string is missing or malformed." },
    { "flag as an int", "project-state-schema-10.xml",
        [] (auto& t) { t.setProperty ("acquisitionIntentEnabled", 1, nullptr); },
        "A required project-state flag is missing or malformed." },
    { "buffer as text", "project-state-schema-10.xml",
        [] (auto& t) { t.setProperty ("requestedPhysicalBufferSize", "128", nullptr); },
        "A required project-state integer is missing or malformed." },
    { "buffer as 64-bit", "project-state-schema-10.xml",
        [] (auto& t) { t.setProperty ("requestedPhysicalBufferSize", juce::int64 { 128 }, nullptr); },
        "A required project-state integer is missing or malformed." },
    { "rate as text", "project-state-schema-10.xml",
        [] (auto& t) { t.setProperty ("requestedPhysicalSampleRate", "48000", nullptr); },
        "A required project-state number is missing or malformed." },
    // A double that is not finite never passes the guard, before any reader sees it.
    { "rate infinite", "project-state-schema-10.xml",
        [] (auto& t) { t.setProperty ("requestedPhysicalSampleRate", HUGE_VAL, nullptr); },
        "The project-state payload is truncated, corrupt, or has trailing data." },
    { "MIDI kind", "project-state-schema-10.xml", [] (auto& t) { t.setProperty ("midiOutputKind", "Off", nullptr); },
        "The MIDI Output selection kind is unsupported." },
    { "mode", "project-state-schema-10.xml", [] (auto& t) { t.setProperty ("inputSourceMode", "direct", nullptr); },
        "The project input-source mode is unsupported." },
    { "upper-case preset", "project-state-schema-08.xml",
        [] (auto& t) { t.setProperty ("activeRoutingPresetUuid", "00112233445566778899AABBCCDDEEFF", nullptr); },
        "The project-state active routing preset UUID is malformed." },
    { "null preset", "project-state-schema-08.xml",
        [] (auto& t) { t.setProperty ("activeRoutingPresetUuid", juce::String::repeatedString ("0", 32), nullptr); },
        "The project-state active routing preset UUID is null or malformed." },
    { "intent kind", "project-state-schema-10.xml",
        [] (auto& t) { t.setProperty ("physicalChannelIntentKind", "explicitSelection", nullptr); },
        "The physical-channel intent kind is unsupported." },
    { "inactive intent kind", "project-state-schema-10.xml",
        [] (auto& t) { t.setProperty ("inactivePhysicalChannelIntentKind", "all", nullptr); },
        "The inactive physical-channel intent kind is unsupported." },
    { "children out of order", "project-state-schema-10.xml", [] (auto& t) { t.moveChild (2, 0, nullptr); },
        "The project-state child records are missing or out of order." },
    { "routing child invalid", "project-state-schema-10.xml",
        [] (auto& t) { t.getChild (0).appendChild (juce::ValueTree ("logicalChanel"), nullptr); },
        "The project routing child is invalid: The saved routing settings contain an unknown record." },
    { "inactive routing child invalid", "project-state-schema-10.xml",
        [] (auto& t) { t.getChild (1).setProperty ("schemaVersion", 2, nullptr); },
        "The inactive-source routing child is invalid: The saved routing settings use an unsupported schema." },
    { "hosted child invalid", "project-state-schema-10.xml",
        [] (auto& t) { t.getChild (2).setProperty ("lastNegotiatedLayoutKind", "Canonical", nullptr); },
        "The project hosted child is invalid: The saved hosted plug-in layout kind is malformed." },
    { "257 Audio Links", "project-state-schema-10.xml",
        [] (auto& t) {
            // Child 1 is the inactive-source routing. It is swapped for one holding 257
            // logicalChannel records, and the expected sentence is the same as for the oversized
            // child 0, so the bound is checked on this child as well.
            t.removeChild (1, nullptr);
            // Inserting at index 1 keeps the children in their order. Appending the child instead
            // would trip the out-of-order check and give a different sentence.
            t.addChild (routingWith ("logicalChannel", 257), 1, nullptr);
        },
        "The project routing intent exceeds the bounded state limits." },
    { "4097 connections", "project-state-schema-03.xml",
        [] (auto& t) {
            // At schema 3, child 0 is the routing; it is replaced by one with 4097 connection
            // records, placed back at index 0 to keep the order.
            t.removeChild (0, nullptr);
            t.addChild (routingWith ("channelConnection", 4097), 0, nullptr);
        },
        "The project routing intent exceeds the bounded state limits." },
    { "a group of 257", "project-state-schema-10.xml",
        [] (auto& t) {
            // A single group that is too large gets its own sentence, apart from the
            // routing-intent limit used for too many records.
            t.removeChild (0, nullptr);
            t.addChild (routingWith ("channelGroup", 1, 257), 0, nullptr);
        },
        "A project channel group exceeds the bounded state limit." },
    { "migration flag as an int", "project-state-schema-03.xml",
        [] (auto& t) { t.setProperty ("legacyIdentityRoutingMigrationPending", 0, nullptr); },
        "A required project-state flag is missing or malformed." },
    // The bypass is written only when it is on, so only as true, and only at schema 10.
    { "bypass written as off", "project-state-schema-10.xml",
        [] (auto& t) { t.setProperty ("bypassed", false, nullptr); },
        "A required project-state flag is missing or malformed." },
    { "bypass as an int", "project-state-schema-10.xml", [] (auto& t) { t.setProperty ("bypassed", 1, nullptr); },
        "A required project-state flag is missing or malformed." },
    { "bypass at schema 9", "project-state-schema-09.xml", [] (auto& t) { t.setProperty ("bypassed", true, nullptr); },
        shape },
    { "decoded state invalid", "project-state-schema-10.xml",
        [] (auto& t) { t.setProperty ("requestedPhysicalBufferSize", 100, nullptr); },
        "The physical-buffer request is outside the supported product set." },
    { "another container", "project-state-schema-10.xml",
        [] (auto& t) {
            // A ValueTree's type cannot be changed, so the tree is copied, t is rebound to a new
            // tree of another type, and the properties and children are copied back. This
            // rebinding is why change takes the tree by reference.
            auto renamed = t.createCopy();
            t = juce::ValueTree ("audioQuorvelinState");
            t.copyPropertiesAndChildrenFrom (renamed, nullptr);
        },
        "The project-state container type is unsupported." },
    { "legacy schema 4", "project-state-legacy-01.xml", [] (auto& t) { t.setProperty ("schemaVersion", 4, nullptr); },
        "The feasibility project state uses an unsupported schema." },
    { "legacy 1 with a child", "project-state-legacy-01.xml",
        [] (auto& t) { t.appendChild (HostedPluginConfiguration {}.toValueTree(), nullptr); },
        "The feasibility project state has an invalid record shape." },
    { "legacy 3 without its UUID", "project-state-legacy-03.xml",
        [] (auto& t) {
            // Removing the UUID and adding an unknown key keeps the count the same, so the legacy
            // schema-3 check must require the UUID key itself.
            t.removeProperty ("instanceUuid", nullptr);
            t.setProperty ("extra", "x", nullptr);
        },
        "The feasibility project state has an invalid record shape." },
    { "legacy 2 with a UUID", "project-state-legacy-02.xml",
        [] (auto& t) { t.setProperty ("instanceUuid", "0f1e2d3c4b5a69788796a5b4c3d2e1f0", nullptr); },
        "The feasibility project state has an invalid record shape." },
    { "legacy hosted child type", "project-state-legacy-02.xml",
        [] (auto& t) {
            // The hosted child is replaced by a well-formed child of another type. The refusal
            // therefore comes from the child's type check, not from the contents of the hosted
            // record.
            t.removeChild (0, nullptr);
            t.appendChild (juce::ValueTree ("routingConfiguration", { { "schemaVersion", 1 } }), nullptr);
        },
        "The feasibility hosted child is missing or malformed." },
    { "legacy hosted child invalid", "project-state-legacy-02.xml",
        [] (auto& t) { t.getChild (0).setProperty ("hasSavedProcessor", 2, nullptr); },
        "The feasibility hosted child is invalid: A saved hosted plug-in flag is malformed." },
    { "legacy device as a number", "project-state-legacy-01.xml",
        [] (auto& t) { t.setProperty ("selectedDeviceUid", 3, nullptr); },
        "A required project-state string is missing or malformed." },
    { "legacy instance malformed", "project-state-legacy-03.xml",
        [] (auto& t) { t.setProperty ("instanceUuid", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", nullptr); },
        "The project-state instance UUID is malformed." },
};

// Runs each row of decoderCases. A failing row reports its label, and the loop carries on with the
// remaining rows.
TEST (ProjectStateDecoder, EachFaultIsRefusedWithItsOwnSentence)
{
    for (const auto& row : decoderCases)
    {
        // Reparsed for each row, so one row's change never reaches the next.
        auto tree = fixtureTree (row.fixture);
        ASSERT_TRUE (tree.isValid()) << row.fixture;
        row.change (tree);

        // Preset to a value no decoder sentence uses, so the equality check also proves the
        // decoder overwrites the error when it refuses.
        juce::String error = "stale";
        const auto decoded = decode (binaryOf (tree), error);
        EXPECT_FALSE (decoded.has_value()) << row.what;
        EXPECT_EQ (error, row.message) << row.what;
    }
}

TEST (ProjectStateDecoder, ChannelIndexTextsAreReadStrictly)
{
    // A case pairs an intent kind with the index text; an empty message means the state must
    // decode and leave the error empty.
    struct IndexCase
    {
        const char* kind;
        const char* text;
        const char* message; // empty when it decodes
    };
    const char* const malformed =
        "The physical-channel intent is malformed, duplicated, unordered, or outside the supported range.";
    // Accepted: ascending, distinct decimal indices; leading zeros are read as decimal, so "007"
    // gives 7. Refused: "2,2" is duplicated, "5,2" is unordered, and 256 is out of range. Also
    // refused are spaces, a trailing comma, a plus sign, a double minus, a negative value, a
    // fraction, and a value too large for any integer type.
    const IndexCase cases[] = {
        { "explicit", "0,2,5", "" },
        { "explicit", "-0,7", "" }, // at most one leading minus; -0 reads as 0
        { "explicit", "007", "" },
        { "explicit", "2,2", malformed },
        { "explicit", "5,2", malformed },
        { "explicit", "256", malformed },
        { "explicit", " 1", malformed },
        { "explicit", "1,", malformed },
        { "explicit", "+1", malformed },
        { "explicit", "--1", malformed },
        { "explicit", "-1", malformed },
        { "explicit", "1.0", malformed },
        { "explicit", "99999999999999999999999", malformed },
        { "explicit", "", "Explicit physical-channel intent has no channel indices." },
        { "allAvailable", "0", "All-channel intent contains explicit channel indices." },
        { "allAvailable", "", "" },
    };

    for (const auto& row : cases)
    {
        // The kind and the text are set together on a fresh fixture, so each pairing is judged on
        // its own; "0" passes under explicit but is refused under allAvailable.
        auto tree = fixtureTree ("project-state-schema-10.xml");
        tree.setProperty ("physicalChannelIntentKind", row.kind, nullptr);
        tree.setProperty ("physicalChannelIndices", row.text, nullptr);

        juce::String error;
        const auto decoded = decode (binaryOf (tree), error);
        EXPECT_EQ (error, row.message) << row.kind << " \"" << row.text << "\"";
        // Decoding must succeed exactly when no message is expected, which ties the error text and
        // the result together.
        EXPECT_EQ (decoded.has_value(), juce::String (row.message).isEmpty()) << row.text;
    }
}

TEST (ProjectStateDecoder, SchemaEdgesFromTheFormatsHistory)
{
    juce::String error;

    // Schema 2 with and without the migration flag.
    auto withoutFlag = fixtureTree ("project-state-schema-02.xml");
    // Schema 2 requires 7 properties and allows 8. Without the optional flag the state still
    // decodes, and the decoded flag then reads as false.
    withoutFlag.removeProperty ("legacyIdentityRoutingMigrationPending", nullptr);
    // Decoded twice on purpose: once to assert success and print the error, and once to read the
    // decoded flag.
    ASSERT_TRUE (decode (binaryOf (withoutFlag), error).has_value()) << error;
    EXPECT_FALSE (decode (binaryOf (withoutFlag), error)->state.legacyIdentityRoutingMigrationPending);

    // Schema 1: a routing with an Audio Link needs no migration.
    auto withLink = fixtureTree ("project-state-schema-01.xml");
    // Copies the first record of the schema-2 fixture's routing into the schema-1 routing. With
    // that record present, decoding must not mark the legacy migration as pending.
    withLink.getChild (0).appendChild (
        fixtureTree ("project-state-schema-02.xml").getChild (0).getChild (0).createCopy(), nullptr);
    const auto migrated = decode (binaryOf (withLink), error);
    ASSERT_TRUE (migrated.has_value()) << error;
    EXPECT_FALSE (migrated->state.legacyIdentityRoutingMigrationPending);

    // A rate saved as an int is a number; one 44100.4 Hz away from a supported rate passes.
    for (const auto& rate : { juce::var (48000), juce::var (juce::int64 { 88200 }), juce::var (44100.4) })
    {
        auto tree = fixtureTree ("project-state-schema-10.xml");
        tree.setProperty ("requestedPhysicalSampleRate", rate, nullptr);
        const auto decoded = decode (binaryOf (tree), error);
        ASSERT_TRUE (decoded.has_value()) << error;
        EXPECT_DOUBLE_EQ (decoded->state.requestedPhysicalSampleRate, static_cast<double> (rate));
    }

    // A legacy state without its own UUID needs the destination's.
    const auto legacy = fixtureBytes ("project-state-legacy-02.xml");
    // The legacy schema-2 fixture carries no instance UUID (the table refuses one that has it), so
    // with a null destination UUID there is no identity to take, and the state is refused.
    EXPECT_FALSE (decode (legacy, error, juce::Uuid::null()).has_value());
    EXPECT_EQ (error, "The legacy state has no UUID and the destination instance identity is invalid.");
}

TEST (ProjectStateDecoder, PayloadsOfNoOrTooManyBytesAreRefusedBeforeReading)
{
    juce::String error;
    const char byte = 0;
    // A null pointer with a nonzero size and a valid pointer with size zero are both refused with
    // the same sentence.
    EXPECT_FALSE (decodePluginProjectState (nullptr, 10, juce::Uuid(), error).has_value());
    EXPECT_EQ (error, "The project-state payload size is invalid.");
    EXPECT_FALSE (decodePluginProjectState (&byte, 0, juce::Uuid(), error).has_value());
    EXPECT_EQ (error, "The project-state payload size is invalid.");
    // The size alone decides: the bytes beyond the bound are never looked at.
    EXPECT_FALSE (decodePluginProjectState (&byte, PluginProjectState::maximumEncodedSize + 1, juce::Uuid(), error));
    EXPECT_EQ (error, "The project-state payload size is invalid.");
}

// For one schema: how many table properties it requires, and how many it allows, optional ones
// included.
struct SchemaCountCase
{
    int schema;
    int required;
    int allowed;
};

// The property counts of the format's history: schema 2 may add the migration flag, schema 5
// swaps one MIDI flag for three MIDI texts, schema 10 adds the two reamp texts and may add the
// bypass.
const SchemaCountCase schemaCountCases[] = {
    { 1, 7, 7 },
    { 2, 7, 8 },
    { 3, 12, 12 },
    { 4, 13, 13 },
    { 5, 15, 15 },
    { 6, 16, 16 },
    { 7, 17, 17 },
    { 8, 18, 18 },
    { 9, 19, 19 },
    { 10, 21, 22 },
};

// Counts isRequiredAt and isAllowedAt over every entry in the key table. For example, schema 10
// requires 21 properties and allows 22, the optional bypass being the extra one.
TEST (ProjectStateDecoder, TheSchemaTableGivesEachSchemasPropertyCount)
{
    namespace keys = project_state_keys;
    for (const auto& c : schemaCountCases)
    {
        int required = 0, allowed = 0;
        for (const auto& property : keys::schemaProperties)
        {
            required += property.isRequiredAt (c.schema) ? 1 : 0;
            allowed += property.isAllowedAt (c.schema) ? 1 : 0;
        }
        EXPECT_EQ (required, c.required) << "schema " << c.schema;
        EXPECT_EQ (allowed, c.allowed) << "schema " << c.schema;
    }
}

TEST (ProjectStateDecoder, ASchemaTenStateIsBypassedExactlyWhenItSaysSo)
{
    // The schema-10 fixture has no bypass property, so decoding it must leave bypassed false.
    auto tree = fixtureTree ("project-state-schema-10.xml");
    juce::String error;
    const auto written = decode (binaryOf (tree), error);
    ASSERT_TRUE (written.has_value()) << error;
    EXPECT_FALSE (written->state.bypassed) << "a state without the bypass, as every earlier version wrote it";

    tree.setProperty ("bypassed", true, nullptr);
    const auto bypassed = decode (binaryOf (tree), error);
    ASSERT_TRUE (bypassed.has_value()) << error;
    EXPECT_TRUE (bypassed->state.bypassed);
    // Source code 9 is schema 10 minus one, as sourceCodeOfSchema checks below.
    EXPECT_EQ (bypassed->sourceCode, 9);
}

TEST (ProjectStateDecoder, OnlySchemasOneAndEightAndTheLegacyOnesSavedRoutingImplicitly)
{
    // source code: schema minus 1 for the current container, 10 to 12 for legacy schemas 1 to 3
    const bool implicit[] = { true, false, false, false, false, false, false, true, false, false, true, true, true };
    // The loop covers the 13 entries of implicit: codes 0 to 9 for schemas 1 to 10, and codes 10
    // to 12 for legacy schemas 1 to 3. Index 0 is schema 1 and index 7 is schema 8.
    for (int code = 0; code < 13; ++code)
    {
        // Only sourceCode is set, so the result depends only on the code.
        PluginProjectStateDecoding decoding;
        decoding.sourceCode = code;
        EXPECT_EQ (decoding.sourceSavedImplicitRouting(), implicit[code]) << "source code " << code;
    }
    // Checks the mapping in the other direction, from schema to code, at the last current schema
    // and the first legacy one.
    EXPECT_EQ (PluginProjectStateDecoding::sourceCodeOfSchema (10), 9);
    EXPECT_EQ (PluginProjectStateDecoding::sourceCodeOfLegacySchema (1), 10);
}

} // namespace
} // namespace audio_quorvelin

/*
 * Tests routing presets: field validation, the one-line XML writer and reader, equality, and the
 * size bounds on hosted state and preset text. Most tests start from fullPreset(), change one
 * thing through a table row, and compare the sentence reported by validate(),
 * serialiseRoutingPresetToXml or deserialiseRoutingPresetFromXml with the row's expected message.
 * Reader faults are made by string replacement in the schema-2 fixture text, so each row edits one
 * attribute or element of an otherwise valid document. fromValueTree is called directly where a
 * test must get past the text writer.
 */
#include "StateTestValues.h"
#include "foundation/StandardBase64.h"

#include <gtest/gtest.h>

#include <functional>

namespace audio_quorvelin
{
namespace
{
using namespace test;

// A validation row: a label, an edit applied to fullPreset(), and the sentence that validate() and
// the writer must both report. The sentinel "ok" means both must succeed.
struct PresetValidationCase
{
    const char* what;
    std::function<void (RoutingPreset&)> change;
    const char* message; // "ok" when valid
};

// Shared by every name row. The name rules report one sentence whatever the fault, so these rows
// show only that some name check fired, not which one.
const char* const badName = "The routing preset name is invalid.";

// Rows pair boundaries with their neighbours: a 128-character name passes and 129 fails, and equal
// timestamps pass while one millisecond earlier fails. Channel indices need only be ascending and
// non-negative, so {0, 300} and an empty explicit list pass, while {3, 1} and {-1} fail. Each row
// keeps the rest of fullPreset(), so "all with index" fails on fullPreset()'s existing indices and
// "legacy with state" on its processor state.
const PresetValidationCase presetValidationCases[] = {
    { "null UUID", [] (auto& p) { p.profileUuid = juce::Uuid::null(); }, "The routing preset UUID is missing." },
    { "name of 128", [] (auto& p) { p.name = juce::String::repeatedString ("n", 128); }, "ok" },
    { "name of 129", [] (auto& p) { p.name = juce::String::repeatedString ("n", 129); }, badName },
    { "empty name", [] (auto& p) { p.name = ""; }, badName },
    { "..", [] (auto& p) { p.name = ".."; }, badName },
    { ".", [] (auto& p) { p.name = "."; }, badName },
    { "leading blank", [] (auto& p) { p.name = " a"; }, badName },
    { "colon", [] (auto& p) { p.name = "a:b"; }, badName },
    { "slash", [] (auto& p) { p.name = "a/b"; }, badName },
    { "backslash", [] (auto& p) { p.name = "a\\b"; }, badName },
    { "tab", [] (auto& p) { p.name = "a\tb"; }, badName },
    { "delete", [] (auto& p) { p.name = juce::String ("a") + juce::String::charToString (0x7f) + "b"; }, badName },
    { "same timestamps", [] (auto& p) { p.modifiedTimestampMs = p.createdTimestampMs; }, "ok" },
    { "modified before created", [] (auto& p) { p.modifiedTimestampMs = p.createdTimestampMs - 1; },
        "The routing preset timestamps are invalid." },
    { "negative created",
        [] (auto& p) {
            // modified is moved to 0 as well, so the row fails only on the negative created time
            // and not on modified preceding created.
            p.createdTimestampMs = -1;
            p.modifiedTimestampMs = 0;
        },
        "The routing preset timestamps are invalid." },
    { "long device", [] (auto& p) { p.selectedDeviceUid = juce::String::repeatedString ("d", 4097); },
        "The routing preset device identity is invalid." },
    { "device name with a line feed", [] (auto& p) { p.selectedDeviceLastKnownDisplayName = "a\nb"; },
        "The routing preset device identity is invalid." },
    { "257 channels",
        [] (auto& p) {
            // Cleared first so the list is exactly 0 to 256, ascending and non-negative, which
            // leaves the count as the only fault.
            p.physicalChannelIntent.indices.clear();
            for (int i = 0; i < 257; ++i)
                p.physicalChannelIntent.indices.push_back (i);
        },
        "The routing preset selects too many channels." },
    { "0 and 300",
        [] (auto& p) {
            p.physicalChannelIntent.indices = { 0, 300 };
        },
        "ok" },
    { "explicit without index", [] (auto& p) { p.physicalChannelIntent.indices.clear(); }, "ok" },
    { "descending",
        [] (auto& p) {
            p.physicalChannelIntent.indices = { 3, 1 };
        },
        "The routing preset physical-channel intent is invalid." },
    { "negative", [] (auto& p) { p.physicalChannelIntent.indices = { -1 }; },
        "The routing preset physical-channel intent is invalid." },
    { "all with index", [] (auto& p) { p.physicalChannelIntent.kind = PhysicalChannelIntentKind::allAvailable; },
        "An all-available routing preset cannot contain explicit channels." },
    { "routing", [] (auto& p) { p.routing.processorSlots.push_back (uuidOf (51)); },
        "The routing preset graph is invalid: Phase 3 supports at most one processor slot." },
    { "hosted", [] (auto& p) { p.hosted.lastNegotiatedInputCount = 0; },
        "The Zyk preset hosted setup is invalid: The saved hosted plug-in layout hint is incomplete." },
    { "editor bounds",
        [] (auto& p) {
            // Presence is what is refused: even small bounds at the origin fail, whatever their
            // values.
            p.hosted.editorBounds = HostedPluginEditorBounds { 0, 0, 10, 10 };
        },
        "Zyk presets cannot contain hosted editor-window state." },
    { "legacy with state", [] (auto& p) { p.contentKind = RoutingPreset::legacyRoutingOnly; },
        "A legacy routing-only preset cannot contain hosted processor state." },
    { "external MIDI without name",
        [] (auto& p) {
            p.pluginMidiConfiguration = PluginMidiConfiguration { 2, "id", "" };
        },
        "The routing preset MIDI intent is invalid." },
    { "MIDI off with identity",
        [] (auto& p) {
            p.pluginMidiConfiguration = PluginMidiConfiguration { 0, "id", "" };
        },
        "The routing preset MIDI intent is invalid." },
    { "no MIDI", [] (auto& p) { p.pluginMidiConfiguration.reset(); }, "ok" },
};

// Each row is checked twice. validate() must give the row's sentence, and the writer must either
// refuse with that same sentence and no text, or return text with an empty error when the row is
// "ok". A preset the writer stores is therefore never one that validate() refuses.
TEST (RoutingPreset, EachValidationRuleRefusesWithItsOwnSentenceWhenWrittenToo)
{
    for (const auto& row : presetValidationCases)
    {
        auto preset = fullPreset();
        row.change (preset);
        EXPECT_EQ (messageOf (preset.validate()), row.message) << row.what;

        juce::String error;
        const auto text = serialiseRoutingPresetToXml (preset, error);
        EXPECT_EQ (text.has_value(), juce::String (row.message) == "ok") << row.what;
        EXPECT_EQ (error, juce::String (row.message) == "ok" ? juce::String() : juce::String (row.message)) << row.what;
    }
}

TEST (RoutingPreset, TheStoredTextIsOneLineThatReadsBackEqual)
{
    // Two presets: fullPreset() and a legacy routing-only copy. The copy drops its processor
    // state, because the validation table shows that a legacy preset holding processor state is
    // refused; MIDI and the channel intent are cleared too.
    for (auto preset : { fullPreset(), [] {
                            auto legacy = fullPreset();
                            legacy.contentKind = RoutingPreset::legacyRoutingOnly;
                            legacy.hosted.processorState = {};
                            legacy.pluginMidiConfiguration.reset();
                            legacy.physicalChannelIntent = {};
                            return legacy;
                        }() })
    {
        juce::String error;
        const auto text = serialiseRoutingPresetToXml (preset, error);
        ASSERT_TRUE (text.has_value()) << error;
        // The text must begin with the root element at schema 2 with the profile UUID right after
        // it, and must hold neither CR nor LF, so the whole preset is one line.
        EXPECT_TRUE (text->startsWith ("<zykQuorvelinRoutingPreset schemaVersion=\"2\" profileUuid=\"")) << *text;
        EXPECT_FALSE (text->containsAnyOf ("\r\n"));

        const auto read = deserialiseRoutingPresetFromXml (*text, error);
        ASSERT_TRUE (read.has_value()) << error;
        EXPECT_EQ (error, "");
        // Both operators are checked because == and != are separate functions, and either could
        // disagree with the other.
        EXPECT_TRUE (*read == preset);
        EXPECT_FALSE (*read != preset);
    }
}

TEST (RoutingPreset, EqualityLooksAtEveryFieldButTheEditorRectangle)
{
    const auto base = fullPreset();
    // Each row changes one field of fullPreset() and must make the presets unequal. The last row
    // shows that gaining editor bounds counts as a difference, even with default values.
    const std::vector<std::pair<const char*, std::function<void (RoutingPreset&)>>> differences = {
        { "name", [] (auto& p) { p.name = "Other"; } },
        { "modified", [] (auto& p) { p.modifiedTimestampMs += 1; } },
        { "content", [] (auto& p) { p.contentKind = RoutingPreset::legacyRoutingOnly; } },
        { "mode", [] (auto& p) { p.inputSourceMode = InputSourceMode::live; } },
        { "display name", [] (auto& p) { p.selectedDeviceLastKnownDisplayName = "x"; } },
        { "channels", [] (auto& p) { p.physicalChannelIntent.indices.pop_back(); } },
        { "routing", [] (auto& p) { p.routing.connections.pop_back(); } },
        { "MIDI", [] (auto& p) { p.pluginMidiConfiguration.reset(); } },
        { "hosted category", [] (auto& p) { p.hosted.identity->category = "x"; } },
        { "hosted state",
            [] (auto& p) {
                // Appends one byte to a copy of the processor state, so a change of length alone
                // must break equality.
                auto bytes = p.hosted.processorState.toMemoryBlock();
                bytes.append ("x", 1);
                p.hosted.processorState = std::move (bytes);
            } },
        { "editor bounds present", [] (auto& p) { p.hosted.editorBounds = HostedPluginEditorBounds {}; } },
    };
    for (const auto& [what, change] : differences)
    {
        auto other = base;
        change (other);
        EXPECT_TRUE (base != other) << what;
    }

    // Bounds that are present on both sides but differ still compare equal, so equality ignores
    // only the rectangle's values, not whether it is there.
    auto a = base, b = base;
    a.hosted.editorBounds = HostedPluginEditorBounds { 1, 2, 3, 4 };
    b.hosted.editorBounds = HostedPluginEditorBounds { 5, 6, 7, 8 };
    EXPECT_TRUE (a == b);
}

// Reads a state fixture and trims trailing white space such as a final newline, so the reader sees
// only the document.
juce::String fixtureText (const char* name) { return stateFixture (name).loadFileAsString().trimEnd(); }

// preset-schema-1 must read as a legacy routing-only preset with one connection and no hosted
// identity or MIDI. preset-schema-2 must read as a full setup whose escaped name, timestamps,
// channel 300, negative deprecated UID and three-byte state all survive.
TEST (RoutingPreset, HandWrittenSchemasReadToThePresetsTheyMean)
{
    juce::String error;
    const auto legacy = deserialiseRoutingPresetFromXml (fixtureText ("preset-schema-1.xml"), error);
    ASSERT_TRUE (legacy.has_value()) << error;
    EXPECT_EQ (legacy->contentKind, RoutingPreset::legacyRoutingOnly);
    EXPECT_EQ (legacy->name, "Old routing");
    EXPECT_EQ (legacy->routing.connections.size(), 1u);
    EXPECT_FALSE (legacy->hosted.identity.has_value());
    EXPECT_FALSE (legacy->pluginMidiConfiguration.has_value());

    // Written back, it becomes schema "2" and says what it holds.
    const auto rewritten = serialiseRoutingPresetToXml (*legacy, error);
    ASSERT_TRUE (rewritten.has_value()) << error;
    EXPECT_TRUE (
        rewritten->contains ("schemaVersion=\"2\"") && rewritten->contains ("contentKind=\"legacyRoutingOnly\""));

    const auto full = deserialiseRoutingPresetFromXml (fixtureText ("preset-schema-2.xml"), error);
    ASSERT_TRUE (full.has_value()) << error;
    EXPECT_EQ (full->profileUuid, juce::Uuid ("11112222333344445555666677778888"));
    EXPECT_EQ (full->name, "Crunch & \"air\"");
    EXPECT_EQ (full->createdTimestampMs, 1700000000000);
    EXPECT_EQ (full->modifiedTimestampMs, 1700000005000);
    EXPECT_EQ (full->contentKind, RoutingPreset::fullSetup);
    EXPECT_EQ (full->inputSourceMode, InputSourceMode::reampResynth);
    EXPECT_EQ (full->selectedDeviceUid, "Reamp-Box");
    EXPECT_EQ (full->physicalChannelIntent,
        (PhysicalChannelIntent { PhysicalChannelIntentKind::explicitSelection, { 0, 3, 300 } }));
    ASSERT_TRUE (full->hosted.identity.has_value());
    EXPECT_EQ (full->hosted.identity->deprecatedUid, -5);
    EXPECT_EQ (full->hosted.processorState.getSize(), 3u);
    EXPECT_EQ (full->pluginMidiConfiguration,
        (PluginMidiConfiguration { PluginMidiConfiguration::externalDestination, "midi-dest-7", "Desk MIDI" }));
}

// A reader row: every occurrence of from in the fixture text is replaced by to, and the reader
// must report exactly message. An empty message means the edited text must still read.
struct ReaderCase
{
    const char* what;
    const char* from; // replaced in the schema-2 fixture ...
    const char* to; // ... by this
    const char* message;
};

// Expected when a required attribute, here the name, is removed entirely.
const char* const missing = "A required routing-preset value is missing or malformed.";

// The order of checks shows through. A schema-3 root with an unknown property still reports the
// later-version message, so the version is read before properties are vetted, and schema 1 fails
// on the contentKind attribute it keeps. Integers are strict: no sign and no leading blank, and a
// channel index must fit a signed 32-bit int, so 2147483647 reads and 2147483648 fails. The
// routing and hosted rows expect their nested readers' sentences passed through without the prefix
// the validation rows carry.
const ReaderCase readerCases[] = {
    { "root", "zykQuorvelinRoutingPreset", "zykQuorvelinPreset", "The routing preset has an invalid root." },
    { "unknown property", "hasMidi=\"1\"", "hasMidi=\"1\" colour=\"red\"",
        "The routing preset contains an unknown property." },
    { "schema 3", "schemaVersion=\"2\" profileUuid", "schemaVersion=\"3\" profileUuid",
        RoutingPreset::laterVersionMessage },
    { "schema 3 with a property of its own", "schemaVersion=\"2\" profileUuid",
        "schemaVersion=\"3\" colour=\"red\" profileUuid", RoutingPreset::laterVersionMessage },
    { "schema 2.0", "schemaVersion=\"2\" profileUuid", "schemaVersion=\"2.0\" profileUuid",
        "The routing preset uses an unsupported schema." },
    { "schema 1 with content kind", "schemaVersion=\"2\" profileUuid", "schemaVersion=\"1\" profileUuid",
        "A legacy routing-only preset contains an unexpected schema-2 marker." },
    { "upper-case UUID", "11112222333344445555666677778888", "1111222233334444555566667777888A",
        "The routing preset UUID is malformed." },
    { "zero UUID", "11112222333344445555666677778888", "00000000000000000000000000000000",
        "The routing preset UUID is malformed." },
    { "no name", "name=\"Crunch &amp; &quot;air&quot;\"", "", missing },
    { "timestamp with plus", "createdTimestampMs=\"1700000000000\"", "createdTimestampMs=\"+1700000000000\"",
        "A required routing-preset integer is malformed." },
    { "timestamp with a blank", "modifiedTimestampMs=\"1700000005000\"", "modifiedTimestampMs=\" 1700000005000\"",
        "A required routing-preset integer is malformed." },
    { "content kind", "contentKind=\"fullSetup\"", "contentKind=\"full\"", "The Zyk preset content kind is unknown." },
    { "mode", "inputSourceMode=\"reampResynth\"", "inputSourceMode=\"reamp\"",
        "The routing preset contains an invalid mode or presence marker." },
    { "has MIDI 2", "hasMidi=\"1\"", "hasMidi=\"2\"",
        "The routing preset contains an invalid mode or presence marker." },
    { "has MIDI without its record",
        "<pluginMidiConfiguration output=\"externalDestination\" externalPersistentIdentifier=\"midi-dest-7\" "
        "externalLastKnownDisplayName=\"Desk MIDI\"/>",
        "", "The routing preset child records are incomplete." },
    { "intent with another property", "kind=\"explicitSelection\"", "kind=\"explicitSelection\" all=\"0\"",
        "The routing preset physical-channel intent is malformed." },
    { "intent kind", "kind=\"explicitSelection\"", "kind=\"explicit\"",
        "The routing preset physical-channel kind is unknown." },
    { "index -1", "<channel index=\"0\"/>", "<channel index=\"-1\"/>",
        "A routing preset physical channel is malformed." },
    { "index 1.5", "<channel index=\"0\"/>", "<channel index=\"1.5\"/>",
        "A routing preset physical channel is malformed." },
    { "index beyond 32 bits", "<channel index=\"300\"/>", "<channel index=\"2147483648\"/>",
        "A routing preset physical channel is malformed." },
    { "index 2147483647", "<channel index=\"300\"/>", "<channel index=\"2147483647\"/>", "" },
    { "channel record type", "<channel index=\"0\"/>", "<chan index=\"0\"/>",
        "A routing preset physical channel is malformed." },
    { "routing message unchanged", "<routingConfiguration schemaVersion=\"1\"/>",
        "<routingConfiguration schemaVersion=\"2\"/>", "The saved routing settings use an unsupported schema." },
    { "hosted message unchanged", "lastNegotiatedLayoutKind=\"none\"", "lastNegotiatedLayoutKind=\"None\"",
        "The saved hosted plug-in layout kind is malformed." },
    { "MIDI record shape", "externalLastKnownDisplayName=\"Desk MIDI\"", "",
        "The routing preset MIDI intent is malformed." },
    { "MIDI kind", "output=\"externalDestination\"", "output=\"on\"",
        "The routing preset MIDI output kind is unknown." },
    { "editor bounds", "hasEditorBounds=\"0\"",
        "hasEditorBounds=\"1\" editorX=\"0\" editorY=\"0\" editorWidth=\"10\" editorHeight=\"10\"",
        "Zyk presets cannot contain hosted editor-window state." },
    { "not XML", "<zykQuorvelinRoutingPreset ", "zykQuorvelinRoutingPreset ", "The routing preset XML is malformed." },
    { "unclosed", "</zykQuorvelinRoutingPreset>", "", "The routing preset XML is malformed." },
};

TEST (RoutingPreset, EachReaderFaultIsRefusedWithItsOwnSentence)
{
    // Every row edits this same fixture text, so faults never accumulate from one row to the next.
    const auto original = fixtureText ("preset-schema-2.xml");

    for (const auto& row : readerCases)
    {
        // Stops the test if a row's search text is absent, since the fixture would then stay
        // unedited and a success row would pass without testing anything.
        ASSERT_TRUE (original.contains (row.from)) << row.what;
        const auto text = original.replace (row.from, row.to);
        // Pre-filled so the test proves that the reader overwrites error on every path and clears
        // it on success.
        juce::String error = "stale";
        const auto preset = deserialiseRoutingPresetFromXml (text, error);
        EXPECT_EQ (error, row.message) << row.what;
        EXPECT_EQ (preset.has_value(), juce::String (row.message).isEmpty()) << row.what;
    }
}

// fromValueTree must accept the tree that toValueTree builds, whose property values have the
// writer's own types rather than parsed text, and read it back equal.
TEST (RoutingPreset, TheTreeReaderTakesTheWritersOwnTypesToo)
{
    juce::String error;
    const auto preset = fullPreset();
    const auto read = RoutingPreset::fromValueTree (preset.toValueTree(), error);
    ASSERT_TRUE (read.has_value()) << error;
    EXPECT_TRUE (*read == preset);

    // A schema version that is a number rather than text is refused.
    auto tree = preset.toValueTree();
    // An int property is refused even with the right value, because the version must be stored as
    // text.
    tree.setProperty ("schemaVersion", 2, nullptr);
    EXPECT_FALSE (RoutingPreset::fromValueTree (tree, error).has_value());
    EXPECT_EQ (error, "The routing preset uses an unsupported schema.");
    // An empty tree is reported as an invalid root, not as a missing value.
    EXPECT_FALSE (RoutingPreset::fromValueTree ({}, error).has_value());
    EXPECT_EQ (error, "The routing preset has an invalid root.");
}

// Stores a processor state of exactly maximumProcessorStateSize and checks that it is written and
// read back. One byte more is then refused both by the tree reader, fed directly, and by the
// writer through validation.
TEST (RoutingPreset, TheLargestHostedStateReadsBackAndOneByteMoreIsRefusedWhenWrittenAndWhenRead)
{
    if (sanitizerBuild())
        GTEST_SKIP() << "a 90 MB preset takes half a minute under the sanitizers";

    auto preset = fullPreset();
    juce::MemoryBlock largest (HostedPluginConfiguration::maximumProcessorStateSize, true);
    static_cast<char*> (largest.getData())[largest.getSize() - 1] = 'z';
    preset.hosted.processorState = largest;
    juce::String error;
    const auto text = serialiseRoutingPresetToXml (preset, error);
    ASSERT_TRUE (text.has_value()) << error;
    // Inside the bound that a preset file is read with, too (the same number); reading that
    // much text is the XML readers' own benchmark.
    EXPECT_LT (text->getNumBytesAsUTF8(), RoutingPreset::maximumTextBytes);
    // The round trip goes through toValueTree and fromValueTree, and this same tree is edited
    // below, so the oversized case differs only in the hosted child.
    auto tree = preset.toValueTree();
    const auto read = RoutingPreset::fromValueTree (tree, error);
    ASSERT_TRUE (read.has_value()) << error;
    EXPECT_TRUE (*read == preset);

    // What a writer without the bound would store (its text would still be inside the text
    // bound): refused by the hosted reader's bound alone, with its own sentence.
    largest.append ("", 1);
    auto hosted = tree.getChildWithName ("hostedPluginConfiguration");
    // Size and Base64 payload are set together so they agree, which leaves the size limit as the
    // only fault the hosted reader can find.
    hosted.setProperty ("processorStateSize", juce::String (largest.getSize()), nullptr);
    hosted.setProperty ("processorStateBase64", StandardBase64::encode (largest.getData(), largest.getSize()), nullptr);
    EXPECT_FALSE (RoutingPreset::fromValueTree (tree, error).has_value());
    EXPECT_EQ (error, "The saved processor state exceeds the 64 MiB limit.");

    // The writer refuses the same state through validation, so its sentence wraps the hosted
    // message in the preset prefix.
    preset.hosted.processorState = largest;
    EXPECT_FALSE (serialiseRoutingPresetToXml (preset, error).has_value());
    EXPECT_EQ (error, "The Zyk preset hosted setup is invalid: The hosted processor state exceeds the 64 MiB limit.");
}

// Pads the serialised fullPreset() with spaces up to exactly maximumTextBytes, which must read,
// while one more space must be refused with the size sentence. Trailing spaces keep the document
// well-formed, so only the byte count can cause that refusal.
TEST (RoutingPreset, TheTextBoundHoldsToTheByteBeforeParsing)
{
    juce::String error;
    const auto text = *serialiseRoutingPresetToXml (fullPreset(), error);
    // Counted in UTF-8 bytes, since the bound is in bytes; the serialised text must already be
    // under the bound for the padding to be non-negative.
    const auto padding = static_cast<int> (RoutingPreset::maximumTextBytes - text.getNumBytesAsUTF8());

    // White space after the element is part of a well-formed document.
    const auto atLimit = text + juce::String::repeatedString (" ", padding);
    ASSERT_EQ (atLimit.getNumBytesAsUTF8(), RoutingPreset::maximumTextBytes);
    EXPECT_TRUE (deserialiseRoutingPresetFromXml (atLimit, error).has_value()) << error;

    EXPECT_FALSE (deserialiseRoutingPresetFromXml (atLimit + " ", error).has_value());
    EXPECT_EQ (error, "The encoded routing preset exceeds the size limit.");
}

} // namespace
} // namespace audio_quorvelin

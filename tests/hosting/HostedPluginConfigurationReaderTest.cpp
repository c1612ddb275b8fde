/*
 * Drives HostedPluginConfiguration::fromValueTree with trees that each carry one targeted edit,
 * then checks the exact error text or, on success, selected fields of the result. Most trees start
 * from the full test configuration as toValueTree writes it. The TreeEdit builders below compose
 * these edits as std::function values, and runCases applies each one to a fresh copy before
 * reading it. Each Case pairs an edit with the expected message, where an empty message means the
 * read must succeed, plus an optional Check that runs only on success. The last test stores text
 * that is not well-formed UTF-8 in each kind of property and requires either that field's own
 * error or a byte-for-byte round trip.
 */
#include "HostedPluginTestValues.h"
#include "hosting/HostedPluginConfiguration.h"
#include "support/OutsideInput.h"

#include <gtest/gtest.h>

#include <functional>

namespace audio_quorvelin
{
namespace
{
using test::fullConfiguration;

using TreeEdit = std::function<void (juce::ValueTree&)>;
using Check = std::function<void (const HostedPluginConfiguration&)>;

namespace text
{
// The reader's messages, compared for exact equality, so any rewording in the reader has to be
// repeated here or every matching case fails.
const juce::String invalidRoot = "The saved hosted plug-in settings have an invalid root.";
const juce::String schema = "The saved hosted plug-in settings use an unsupported schema.";
const juce::String unknownRecord = "The saved hosted plug-in settings contain an unknown record.";
const juce::String unknownProperty = "The saved hosted plug-in settings contain an unknown property.";
const juce::String withoutProcessor = "Hosted plug-in data exists without a saved processor.";
const juce::String string = "A required saved hosted plug-in setting is missing or malformed.";
const juce::String integer = "A saved hosted plug-in integer is missing or malformed.";
const juce::String count = "A saved hosted plug-in count is missing or malformed.";
const juce::String flagMissing = "A required saved hosted plug-in flag is missing.";
const juce::String flag = "A saved hosted plug-in flag is malformed.";
const juce::String size = "The saved processor-state size is missing or malformed.";
const juce::String tooLarge = "The saved processor state exceeds the 64 MiB limit.";
const juce::String mismatch = "The saved processor-state size does not match its encoding.";
const juce::String base64 = "The saved processor state is not valid base64.";
const juce::String kind = "The saved hosted plug-in layout kind is malformed.";
const juce::String boundsFlag = "Editor bounds exist without the saved-bounds flag.";
const juce::String badBounds = "The saved hosted plug-in editor bounds are invalid.";
const juce::String topologyMalformed = "The saved hosted plug-in topology is malformed.";
const juce::String topologyRecord = "The saved hosted plug-in topology contains an unknown record.";
const juce::String bus = "A saved hosted plug-in bus topology is malformed.";
const juce::String topologyInvalid = "The saved hosted plug-in topology is invalid.";
const juce::String uuid = "A saved hosted output processor UUID is malformed.";
const juce::String mappingInvalid = "The saved hosted output mapping is invalid.";
const juce::String identity = "The saved hosted plug-in identity is incomplete or unsupported.";
} // namespace text

// The lambda keeps the raw name pointer and a copy of the var, so name must outlive the edit;
// string literals do.
TreeEdit set (const char* name, juce::var value)
{
    return [name, value] (juce::ValueTree& t) { t.setProperty (name, value, nullptr); };
}

TreeEdit remove (const char* name)
{
    return [name] (juce::ValueTree& t) { t.removeProperty (name, nullptr); };
}

// Lets an edit reach a nested record while the outer edit still takes the root.
TreeEdit inChild (int index, TreeEdit edit)
{
    return [index, edit] (juce::ValueTree& t) {
        // A juce::ValueTree returned by getChild refers to the same shared node as the parent's
        // child, so editing this local handle changes the tree being read; an out-of-range index
        // yields an invalid tree instead.
        auto child = t.getChild (index);
        edit (child);
    };
}

// In the written full configuration the root's child 0 is the topology, and its children are, in
// order, the input bus, the enabled output bus 0 and the disabled output bus 1, so inBus (2, …)
// edits the disabled bus.
TreeEdit inBus (int index, TreeEdit edit) { return inChild (0, inChild (index, edit)); }

// Runs a before b, which matters when a replaces the whole tree, as fromDefault does: b then edits
// the replacement, not the full configuration.
TreeEdit both (TreeEdit a, TreeEdit b)
{
    return [a, b] (juce::ValueTree& t) {
        a (t);
        b (t);
    };
}

// The default index of -1 appends the new empty record after every existing child.
TreeEdit addChild (const char* type, int index = -1)
{
    return [type, index] (juce::ValueTree& t) { t.addChild (juce::ValueTree (type), index, nullptr); };
}

// Removes topology and mapping records alike, leaving only the root's properties.
TreeEdit dropChildren = [] (juce::ValueTree& t) { t.removeAllChildren (nullptr); };

/** The default configuration's tree: schema 2, no saved processor. */
TreeEdit fromDefault = [] (juce::ValueTree& t) { t = HostedPluginConfiguration {}.toValueTree(); };

// One table row: a label for SCOPED_TRACE, the edit, the expected error and an optional check of
// the read result.
struct Case
{
    const char* what;
    TreeEdit edit;
    juce::String error; // empty: the tree reads
    // Left null when only the error text and the presence of a result matter.
    Check check = nullptr;
};

// For each row, edits a copy of the full configuration's tree, reads it, and requires the error to
// equal the row's message and a result to exist exactly when that message is empty.
void runCases (const std::vector<Case>& cases)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // createCopy gives each row its own deep copy, so one row's edits never leak into the next
        // row's tree.
        auto tree = fullConfiguration().toValueTree().createCopy();
        c.edit (tree);

        // Seeding a non-empty error shows the reader writes the error on every path, clearing it
        // on success rather than leaving old text behind.
        juce::String error = "stale";
        const auto result = HostedPluginConfiguration::fromValueTree (tree, error);
        EXPECT_EQ (error, c.error);
        EXPECT_EQ (result.has_value(), c.error.isEmpty());
        // The check runs only when a result exists; a wrong failure is already reported by the two
        // expectations above.
        if (result && c.check)
            c.check (*result);
    }
}

// Schema 2 is accepted as an int or as the exact text "2", while "2.0", 2.0, "+2", 0, -1 and 3 are
// refused. Schema 1 reads only when the tree has no children. Unknown properties are reported
// before a malformed hasSavedProcessor, and a flag of 0 beside identity keys or child records is
// refused as data without a processor.
TEST (HostedPluginConfigurationReader, RootSchemaAndPropertySet)
{
    runCases ({
        { "unchanged", [] (auto&) {}, {} },
        { "invalid tree", [] (auto& t) { t = juce::ValueTree(); }, text::invalidRoot },
        { "other root type", [] (auto& t) { t = juce::ValueTree ("routingConfiguration"); }, text::invalidRoot },
        { "schema missing", remove ("schemaVersion"), text::schema },
        { "schema 2.0 text", set ("schemaVersion", "2.0"), text::schema },
        { "schema 2.0 double", set ("schemaVersion", 2.0), text::schema },
        { "schema 3", set ("schemaVersion", 3), text::schema },
        { "schema 0", set ("schemaVersion", 0), text::schema },
        { "schema -1", set ("schemaVersion", -1), text::schema },
        { "schema +2", set ("schemaVersion", "+2"), text::schema },
        { "schema 2 as text", set ("schemaVersion", "2"), {} },
        { "schema 1 with a topology child", set ("schemaVersion", 1), text::unknownRecord },
        { "schema 1 without children", both (set ("schemaVersion", 1), dropChildren), {},
            [] (const auto& c) {
                // With schema 1 and no children, the topology and mappings come back empty while
                // the identity keys still left on the root are read.
                EXPECT_TRUE (c.topology.isEmpty());
                EXPECT_TRUE (c.outputMappings.empty());
                EXPECT_TRUE (c.identity.has_value());
            } },
        { "unknown child in schema 2", addChild ("plugin"), text::unknownRecord },
        { "unknown property", set ("colour", "red"), text::unknownProperty },
        { "unknown property beside hasSavedProcessor 0", both (fromDefault, set ("colour", "red")),
            text::unknownProperty },
        { "unknown property checked before a bad flag", both (set ("hasSavedProcessor", "yes"), set ("x", 1)),
            text::unknownProperty },
        { "flag missing", remove ("hasSavedProcessor"), text::flagMissing },
        { "flag true", set ("hasSavedProcessor", "true"), text::flag },
        { "flag 2", set ("hasSavedProcessor", 2), text::flag },
        { "flag as bool", set ("hasSavedProcessor", true), {} },
        { "no processor but identity keys", set ("hasSavedProcessor", 0), text::withoutProcessor },
        { "no processor but a child", both (fromDefault, addChild ("topology")), text::withoutProcessor },
        { "no processor, schema 1", both (fromDefault, set ("schemaVersion", 1)), {},
            [] (const auto& c) { EXPECT_FALSE (c.identity.has_value()); } },
    });
}

// Identity strings must be stored as strings, though an empty one counts. Integers accept an int
// or decimal text with no plus sign, blanks or empty value, inside the int32 range: 2147483648 is
// one past the maximum and is refused, while -2147483648 is the minimum and reads. Format and file
// are checked last as a whole identity, so a lower-case format or a blank file gives the identity
// message.
TEST (HostedPluginConfigurationReader, IdentityAndValueForms)
{
    runCases ({
        { "string missing", remove ("manufacturer"), text::string },
        { "version stored as an int", set ("version", 3), text::string },
        { "empty strings are strings", set ("category", ""), {} },
        { "uniqueId as text", set ("uniqueId", "42"), {},
            [] (const auto& c) { EXPECT_EQ (c.identity->uniqueId, 42); } },
        { "uniqueId with plus", set ("uniqueId", "+42"), text::integer },
        { "uniqueId with blank", set ("uniqueId", " 42"), text::integer },
        { "uniqueId empty", set ("uniqueId", ""), text::integer },
        { "uniqueId minus only", set ("uniqueId", "-"), text::integer },
        { "uniqueId above int32", set ("uniqueId", "2147483648"), text::integer },
        { "uniqueId int32 minimum", set ("uniqueId", "-2147483648"), {},
            [] (const auto& c) { EXPECT_EQ (c.identity->uniqueId, std::numeric_limits<std::int32_t>::min()); } },
        { "deprecatedUid missing", remove ("deprecatedUid"), text::integer },
        { "deprecatedUid as double", set ("deprecatedUid", 7.0), text::integer },
        { "unsupported format", set ("formatName", "vst3"), text::identity },
        { "blank file", set ("fileOrIdentifier", "  "), text::identity },
    });
}

// The full configuration stores a size of "5" with 8 base64 characters. Sizes 4 to 6 also need 8
// characters, since ceil (n / 3) * 4 = 8, so they pass the length check and fail only when the
// decoded bytes differ, while 7 needs 12 and gives the mismatch error. The size text must be
// canonical unsigned decimal apart from leading zeros: 2^64 - 1 parses and then exceeds the limit,
// and 2^64 does not parse. In the two non-ASCII rows, the row with 8 characters but 9 UTF-8 bytes
// reaches decoding, while the row with 7 characters but 8 bytes is a mismatch, so the length is
// counted in characters.
TEST (HostedPluginConfigurationReader, ProcessorStateSizeAndEncoding)
{
    runCases ({
        { "size missing", remove ("processorStateSize"), text::size },
        { "size negative", set ("processorStateSize", "-5"), text::size },
        { "size with blank", set ("processorStateSize", "5 "), text::size },
        { "size beyond 64 bits", set ("processorStateSize", "18446744073709551616"), text::size },
        { "size of 64 bits is too large", set ("processorStateSize", "18446744073709551615"), text::tooLarge },
        { "size with leading zeros", set ("processorStateSize", "0005"), {} },
        { "size as int", set ("processorStateSize", 5), {} },
        { "encoding missing", remove ("processorStateBase64"), text::string },
        { "size disagrees with length", set ("processorStateSize", "7"), text::mismatch },
        { "size 6 fits the length but not the bytes", set ("processorStateSize", "6"), text::base64 },
        { "size 4 fits the length but not the bytes", set ("processorStateSize", "4"), text::base64 },
        { "padding bits set", set ("processorStateBase64", "AAECAwR="), text::base64 },
        { "character outside the alphabet", set ("processorStateBase64", "AAEC!wQ="), text::base64 },
        { "url-safe alphabet", both (set ("processorStateSize", "3"), set ("processorStateBase64", "-_-_")),
            text::base64 },
        { "padding inside", set ("processorStateBase64", "AA==AwQ="), text::base64 },
        { "line break", both (set ("processorStateSize", "3"), set ("processorStateBase64", "AA\nA")), text::base64 },
        { "character outside ASCII, as many characters as the size needs",
            set ("processorStateBase64", juce::String::fromUTF8 ("AAEC\xc3\xa9wQ=")), text::base64 },
        { "character outside ASCII, as many bytes as the size needs",
            set ("processorStateBase64", juce::String::fromUTF8 ("AAEC\xc3\xa9Q=")), text::mismatch },
        { "other canonical bytes", set ("processorStateBase64", "/+8AAQI="), {},
            [] (const auto& c) {
                // The bytes this encoding must decode to, compared against the whole memory block.
                const unsigned char expected[] = { 0xff, 0xef, 0x00, 0x01, 0x02 };
                EXPECT_TRUE (c.processorState == juce::MemoryBlock (expected, sizeof (expected)));
            } },
        { "empty state", both (set ("processorStateSize", "0"), set ("processorStateBase64", "")), {},
            [] (const auto& c) { EXPECT_TRUE (c.processorState.isEmpty()); } },
    });
}

// Covers the input-layout hint, whose count and kind only mean something together, and the editor
// bounds, whose four values are tied to hasEditorBounds.
TEST (HostedPluginConfigurationReader, LayoutHintAndEditorBounds)
{
    // Unlike validate, which refuses a count of 2 with kind none, the reader accepts a
    // half-present hint and drops both halves to 0 and none.
    const auto hintDropped = [] (const HostedPluginConfiguration& c) {
        EXPECT_EQ (c.lastNegotiatedInputCount, 0);
        EXPECT_EQ (c.lastNegotiatedLayoutKind, HostedPluginInputLayoutKind::none);
    };

    // The kind must be one of the exact lower-case words; a number stored there fails as a
    // malformed string before the word is checked.
    runCases ({
        { "count negative", set ("lastNegotiatedInputCount", -1), text::count },
        { "count malformed", set ("lastNegotiatedInputCount", "two"), text::count },
        { "kind in other case", set ("lastNegotiatedLayoutKind", "Canonical"), text::kind },
        { "kind unknown", set ("lastNegotiatedLayoutKind", "stereo"), text::kind },
        { "kind as number", set ("lastNegotiatedLayoutKind", 2), text::string },
        { "count 2 with kind none", set ("lastNegotiatedLayoutKind", "none"), {}, hintDropped },
        { "count 0 with kind current",
            both (set ("lastNegotiatedInputCount", 0), set ("lastNegotiatedLayoutKind", "current")), {}, hintDropped },
        { "bounds flag missing", remove ("hasEditorBounds"), text::flagMissing },
        { "bounds without flag", set ("hasEditorBounds", 0), text::boundsFlag },
        { "flag 0 and only editorHeight",
            both (set ("hasEditorBounds", 0),
                [] (auto& t) {
                    // A flag of 0 with even one bound left, here editorHeight, is refused.
                    for (auto* key : { "editorX", "editorY", "editorWidth" })
                        t.removeProperty (key, nullptr);
                }),
            text::boundsFlag },
        { "flag 0 and no bounds",
            both (set ("hasEditorBounds", 0),
                [] (auto& t) {
                    // Only a flag of 0 with all four bounds absent reads, and then it gives no
                    // editor bounds.
                    for (auto* key : { "editorX", "editorY", "editorWidth", "editorHeight" })
                        t.removeProperty (key, nullptr);
                }),
            {}, [] (const auto& c) { EXPECT_FALSE (c.editorBounds.has_value()); } },
        { "bound missing", remove ("editorY"), text::integer },
        { "zero width reads, then fails validation", set ("editorWidth", 0), text::badBounds },
        { "negative position", both (set ("editorX", -3000), set ("editorY", "-1")), {},
            [] (const auto& c) {
                // A bound written as the text "-1" reads as an integer, and negative positions are
                // allowed; the width and height keep the full configuration's 640 by 480.
                EXPECT_EQ (c.editorBounds, (HostedPluginEditorBounds { -3000, -1, 640, 480 }));
            } },
    });
}

// Topology and mapping records must have exactly their own properties and no stray children. Their
// values then go through the same integer, flag and string rules as the root, and finally through
// validate's topology and mapping rules.
TEST (HostedPluginConfigurationReader, TopologyAndMappingRecords)
{
    // Builds a Check that compares the number of input and output buses read with the given
    // counts.
    const auto busCount = [] (int inputs, int outputs) {
        return [inputs, outputs] (const HostedPluginConfiguration& c) {
            EXPECT_EQ ((int) c.topology.inputBuses.size(), inputs);
            EXPECT_EQ ((int) c.topology.outputBuses.size(), outputs);
        };
    };

    // The root's children are the topology at index 0 and the mappings at 1 and 2, which map
    // source channels 0 and 1 of output bus 0 to destinations 0 and 1 with a lower-case 32-digit
    // slot UUID.
    runCases ({
        { "second topology", addChild ("topology"), text::topologyMalformed },
        { "topology with a property", inChild (0, set ("busCount", 3)), text::topologyMalformed },
        { "unknown record in topology", inChild (0, addChild ("sideChain")), text::topologyRecord },
        { "topology after the mappings", [] (auto& t) { t.moveChild (0, 2, nullptr); }, {}, busCount (1, 2) },
        { "bus with a fifth property", inBus (0, set ("name", "Main")), text::bus },
        { "bus with three properties", inBus (0, remove ("channelSet")), text::bus },
        { "bus with a child", inBus (0, addChild ("x")), text::bus },
        { "negative bus index", inBus (0, set ("busIndex", -1)), text::count },
        { "enabled yes", inBus (0, set ("enabled", "yes")), text::flag },
        { "channel set as int", inBus (0, set ("channelSet", 2)), text::string },
        { "negative channel count", inBus (0, set ("channelCount", -2)), text::count },
        { "channel count off its set", inBus (0, set ("channelCount", 3)), text::bus },
        { "discrete channel beyond JUCE's range", inBus (0, set ("channelSet", "2147480000 L")), text::bus },
        { "disabled bus with a set", inBus (2, set ("channelSet", "L")), text::bus },
        { "input buses without output buses",
            inChild (0,
                [] (auto& t) {
                    // The higher index is removed first, because removing child 1 first would
                    // shift the second output bus down to index 1 and leave it in place.
                    t.removeChild (2, nullptr);
                    t.removeChild (1, nullptr);
                }),
            text::topologyInvalid },
        { "bus indices 0 and 2", inBus (2, set ("busIndex", 2)), text::topologyInvalid },
        { "upper-case UUID", inChild (1, set ("sourceProcessorSlotUuid", "0123456789ABCDEF0123456789ABCDEF")), {},
            [] (const auto& c) { EXPECT_EQ (c.outputMappings[0].source.processorSlotUuid, test::slotUuid()); } },
        { "31-digit UUID", inChild (1, set ("sourceProcessorSlotUuid", "0123456789abcdef0123456789abcde")),
            text::uuid },
        { "hyphenated UUID", inChild (1, set ("sourceProcessorSlotUuid", "01234567-89ab-cdef-0123-456789abcdef")),
            text::uuid },
        { "UUID with g", inChild (1, set ("sourceProcessorSlotUuid", "g123456789abcdef0123456789abcdef")), text::uuid },
        { "UUID as int", inChild (1, set ("sourceProcessorSlotUuid", 5)), text::string },
        { "count checked before the UUID",
            inChild (1, both (set ("sourceProcessorSlotUuid", "x"), set ("sourceBusIndex", -1))), text::count },
        { "null UUID", inChild (1, set ("sourceProcessorSlotUuid", "00000000000000000000000000000000")),
            text::mappingInvalid },
        { "mapping with a fifth property", inChild (1, set ("gain", 1)),
            "A saved hosted output mapping record is malformed." },
        { "mapping with a child", inChild (1, addChild ("x")), "A saved hosted output mapping record is malformed." },
        { "two mappings to one destination", inChild (2, set ("destinationChannelIndex", 0)), text::mappingInvalid },
        { "mapping from the disabled bus", inChild (2, set ("sourceBusIndex", 1)), text::mappingInvalid },
        { "mapping channel equal to the channel count", inChild (2, set ("sourceChannelIndex", 2)),
            text::mappingInvalid },
    });
}

} // namespace
} // namespace audio_quorvelin

namespace audio_quorvelin
{
namespace
{
using test::binaryBytes;

// Each row stores bytes for one root property: the refused rows hold sequences that are not
// well-formed UTF-8, and the accepted rows hold valid multi-byte text. A refusal must use the
// error of that property's kind (string, integer, count, flag or size), and an accepted value must
// come back unchanged when written again. A bus's channelSet with a bad byte is checked last.
TEST (HostedPluginConfigurationReader, OutsideTextIsRefusedWithTheFieldsTextUnlessWellFormed)
{
    // error holds the exact message expected for a refused row; an empty message marks a row that
    // must read and survive a save unchanged.
    const struct
    {
        const char* property;
        std::string bytes;
        juce::String error; // empty: accepted, and it must survive a save byte for byte
    } cases[] = {
        { "fileOrIdentifier",
            "/Library/E\x80"
            "cho.vst3",
            text::string },
        { "fileOrIdentifier",
            "/Library/\xc3\x89"
            "cho.vst3",
            {} },
        { "identifierString", "VST3-Echo\xe9", text::string },
        { "name", "\xc0\x80", text::string },
        { "manufacturer", "Zyk \xf0\x9f\x8e\xb8", {} },
        { "category", "Fx\xed\xa0\x80", text::string },
        { "lastNegotiatedLayoutKind", "current\xc3", text::string },
        { "uniqueId", "12\xe9", text::integer },
        { "lastNegotiatedInputCount", "2\xc3", text::count },
        { "hasEditorBounds", "1\xc3", text::flag },
        { "processorStateSize", "3\xe9", text::size },
    };

    for (const auto& c : cases)
    {
        // toValueTree builds a new tree on each pass, so every row starts from an unedited full
        // configuration.
        auto tree = fullConfiguration().toValueTree();
        tree.setProperty (c.property, test::uncheckedText (c.bytes), nullptr);

        juce::String error;
        const auto read = HostedPluginConfiguration::fromValueTree (tree, error);
        EXPECT_EQ (error, c.error) << c.property;

        if (read.has_value())
        {
            // Comparing the binary encodings rather than juce::Strings catches any byte that was
            // altered or re-encoded on the way through the reader and writer.
            EXPECT_EQ (binaryBytes (read->toValueTree()), binaryBytes (tree)) << c.property;
        }
    }

    auto tree = fullConfiguration().toValueTree();
    // The topology is found by name rather than by position, and its child 0 is the input bus.
    auto bus = tree.getChildWithName ("topology").getChild (0);
    bus.setProperty ("channelSet", test::uncheckedText ("L R\xc3"), nullptr);
    juce::String error;
    EXPECT_FALSE (HostedPluginConfiguration::fromValueTree (tree, error).has_value());
    EXPECT_EQ (error, text::string);
}

} // namespace
} // namespace audio_quorvelin

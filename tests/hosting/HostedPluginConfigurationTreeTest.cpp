/*
 * Pins the exact tree that HostedPluginConfiguration::toValueTree writes and checks that
 * fromValueTree reads it back. The tree tests cover the root type, each property's name, order and
 * stored var type, and the children's layout for default, full and identity-only configurations.
 * They also round-trip a tree through JUCE's binary and XML encodings, and they test the 64 MiB
 * state limit at its exact edge. propertiesOf flattens a node's properties for comparison, and
 * read seeds a stale error so that a successful read must clear it.
 */
#include "HostedPluginTestValues.h"
#include "hosting/HostedPluginConfiguration.h"

#include <gtest/gtest.h>

#include <functional>

namespace audio_quorvelin
{
namespace
{
using test::expectSameConfiguration;
using test::fullConfiguration;

using TreeEdit = std::function<void (juce::ValueTree&)>;

// Records whether the writer stored a value as an int or as a string, so that "2" stored as text
// and 2 stored as an int compare as different.
enum class Type
{
    integer,
    text
};

using Properties = std::vector<std::tuple<juce::String, Type, juce::String>>;

/** The root's properties as (name, type, text) in stored order. */
Properties propertiesOf (const juce::ValueTree& tree)
{
    Properties result;
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        const auto& value = tree.getProperty (name);
        // Any other var type, such as a double or bool, fails here and is then recorded as text.
        EXPECT_TRUE (value.isInt() || value.isString()) << name.toString();
        result.emplace_back (name.toString(), value.isInt() ? Type::integer : Type::text, value.toString());
    }
    return result;
}

std::optional<HostedPluginConfiguration> read (const juce::ValueTree& tree, juce::String& error)
{
    // The reader must overwrite this text: with an empty string on success, or with its own
    // message on failure.
    error = "stale text that the reader must clear";
    return HostedPluginConfiguration::fromValueTree (tree, error);
}

TEST (HostedPluginConfigurationTree, DefaultConfigurationWritesOnlySchemaAndFlag)
{
    const auto tree = HostedPluginConfiguration {}.toValueTree();
    ASSERT_TRUE (tree.hasType ("hostedPluginConfiguration"));
    // A configuration with no saved processor writes only the schema and a flag of 0, both as
    // ints, with no identity keys and no children.
    const Properties expected { { "schemaVersion", Type::integer, "2" }, { "hasSavedProcessor", Type::integer, "0" } };
    EXPECT_EQ (propertiesOf (tree), expected);
    EXPECT_EQ (tree.getNumChildren(), 0);

    juce::String error;
    const auto back = read (tree, error);
    ASSERT_TRUE (back.has_value()) << error;
    EXPECT_TRUE (error.isEmpty());
    expectSameConfiguration (*back, {});
}

// The writer stores the state size and the base64 state as text, but the identity ids, hint count,
// flags and bounds as ints. The order of this list must match the writer's order.
TEST (HostedPluginConfigurationTree, FullConfigurationWritesEveryKeyInOrderWithItsType)
{
    const auto tree = fullConfiguration().toValueTree();
    const Properties expected = {
        { "schemaVersion", Type::integer, "2" },
        { "hasSavedProcessor", Type::integer, "1" },
        { "identifierString", Type::text, "VST3-Echo-1a2b3c4d-5e6f7a8b" },
        { "formatName", Type::text, "VST3" },
        { "fileOrIdentifier", Type::text, "/plugins/Echo.vst3" },
        { "name", Type::text, "Echo" },
        { "manufacturer", Type::text, "Maker" },
        { "version", Type::text, "1.2.0" },
        { "category", Type::text, "Fx|Delay" },
        { "uniqueId", Type::integer, "42" },
        { "deprecatedUid", Type::integer, "-7" },
        { "processorStateSize", Type::text, "5" },
        { "processorStateBase64", Type::text, "AAECAwQ=" },
        { "lastNegotiatedInputCount", Type::integer, "2" },
        { "lastNegotiatedLayoutKind", Type::text, "discrete" },
        { "hasEditorBounds", Type::integer, "1" },
        { "editorX", Type::integer, "10" },
        { "editorY", Type::integer, "-20" },
        { "editorWidth", Type::integer, "640" },
        { "editorHeight", Type::integer, "480" },
    };
    EXPECT_EQ (propertiesOf (tree), expected);

    // Child 0 is the topology and children 1 and 2 are the output mappings.
    ASSERT_EQ (tree.getNumChildren(), 3);
    const auto topology = tree.getChild (0);
    EXPECT_TRUE (topology.hasType ("topology"));
    // The topology record carries no properties of its own, only bus children.
    EXPECT_EQ (topology.getNumProperties(), 0);
    ASSERT_EQ (topology.getNumChildren(), 3);
    const std::tuple<const char*, Properties> buses[] = {
        { "inputBus",
            { { "busIndex", Type::integer, "0" }, { "enabled", Type::integer, "1" },
                { "channelSet", Type::text, "L R" }, { "channelCount", Type::integer, "2" } } },
        { "outputBus",
            { { "busIndex", Type::integer, "0" }, { "enabled", Type::integer, "1" },
                { "channelSet", Type::text, "L R" }, { "channelCount", Type::integer, "2" } } },
        { "outputBus",
            { { "busIndex", Type::integer, "1" }, { "enabled", Type::integer, "0" }, { "channelSet", Type::text, "" },
                { "channelCount", Type::integer, "0" } } },
    };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE (topology.getChild (i).hasType (std::get<0> (buses[i])));
        EXPECT_EQ (propertiesOf (topology.getChild (i)), std::get<1> (buses[i]));
    }

    // Mapping i sends source channel i of bus 0 in the fixed test slot to destination channel i.
    for (int i = 0; i < 2; ++i)
    {
        const auto mapping = tree.getChild (1 + i);
        EXPECT_TRUE (mapping.hasType ("outputMapping"));
        const Properties expectedMapping { { "sourceProcessorSlotUuid", Type::text,
                                               "0123456789abcdef0123456789abcdef" },
            { "sourceBusIndex", Type::integer, "0" }, { "sourceChannelIndex", Type::integer, juce::String (i) },
            { "destinationChannelIndex", Type::integer, juce::String (i) } };
        EXPECT_EQ (propertiesOf (mapping), expectedMapping);
    }
}

TEST (HostedPluginConfigurationTree, SavedProcessorWithoutBoundsOrTopology)
{
    HostedPluginConfiguration configuration;
    configuration.identity = test::echoIdentity();

    const auto tree = configuration.toValueTree();
    // The 16 properties are 2 for schema and flag, 9 for the identity, 2 for the state, 2 for the
    // hint and hasEditorBounds; with the flag at 0, no editor bounds are written and no children
    // are added.
    EXPECT_EQ (tree.getNumProperties(), 16);
    EXPECT_EQ (tree["processorStateSize"].toString(), "0");
    // An empty state is still written, as the size text "0" and an empty base64 string, because
    // the reader requires both keys once a processor is saved.
    EXPECT_TRUE (tree["processorStateBase64"].isString());
    EXPECT_EQ (tree["processorStateBase64"].toString(), "");
    EXPECT_EQ (tree["lastNegotiatedLayoutKind"].toString(), "none");
    EXPECT_EQ (tree["hasEditorBounds"].toString(), "0");
    EXPECT_FALSE (tree.hasProperty ("editorX"));
    EXPECT_EQ (tree.getNumChildren(), 0);

    juce::String error;
    const auto back = read (tree, error);
    ASSERT_TRUE (back.has_value()) << error;
    expectSameConfiguration (*back, configuration);
}

TEST (HostedPluginConfigurationTree, EveryLayoutKindHasItsWord)
{
    const std::pair<HostedPluginInputLayoutKind, const char*> words[] = {
        { HostedPluginInputLayoutKind::current, "current" },
        { HostedPluginInputLayoutKind::discrete, "discrete" },
        { HostedPluginInputLayoutKind::canonical, "canonical" },
    };
    // Each kind must be written as its word and read back as the same kind.
    for (const auto& [kind, word] : words)
    {
        auto configuration = fullConfiguration();
        configuration.lastNegotiatedLayoutKind = kind;
        const auto tree = configuration.toValueTree();
        EXPECT_EQ (tree["lastNegotiatedLayoutKind"].toString(), word);
        juce::String error;
        const auto back = read (tree, error);
        ASSERT_TRUE (back.has_value()) << error;
        EXPECT_EQ (back->lastNegotiatedLayoutKind, kind);
    }
}

TEST (HostedPluginConfigurationTree, BinaryAndXmlRoundTrips)
{
    auto configuration = fullConfiguration();
    juce::MemoryBlock state;
    // Builds a 1000-byte state by appending one byte taken from each loop counter.
    for (int i = 0; i < 1000; ++i)
        state.append (&i, 1);
    configuration.processorState = state;
    // The name holds a non-ASCII character plus quotes and markup characters that the XML form
    // must escape and restore.
    configuration.identity->name = juce::String (juce::CharPointer_UTF8 ("\xc3\x89"
                                                                         "cho \"quoted\" <&>"));

    const auto tree = configuration.toValueTree();

    juce::MemoryOutputStream binary;
    tree.writeToStream (binary);
    const auto fromBinary = juce::ValueTree::readFromData (binary.getData(), binary.getDataSize());

    const auto xml = tree.toXmlString();
    const auto fromXml = juce::ValueTree::fromXml (xml);

    // Both decoded trees must read without error, match the original configuration and write back
    // a tree equivalent to the original.
    for (const auto& copy : { fromBinary, fromXml })
    {
        juce::String error;
        const auto back = read (copy, error);
        ASSERT_TRUE (back.has_value()) << error;
        EXPECT_TRUE (error.isEmpty());
        expectSameConfiguration (*back, configuration);
        EXPECT_TRUE (back->toValueTree().isEquivalentTo (tree));
    }
}

TEST (HostedPluginConfigurationTree, StateOfExactlySixtyFourMebibytesPassesAndOneMoreByteFails)
{
    auto configuration = fullConfiguration();
    // A zero-filled block of exactly 64 MiB with its last byte changed, so a read that lost or
    // altered the end of the state would not compare equal.
    juce::MemoryBlock largest (67108864, true);
    largest[67108863] = 'z';
    configuration.processorState = largest;

    const auto tree = configuration.toValueTree();
    ASSERT_TRUE (tree.isValid());
    EXPECT_EQ (tree["processorStateSize"].toString(), "67108864");
    juce::String error;
    const auto back = read (tree, error);
    ASSERT_TRUE (back.has_value()) << error;
    EXPECT_TRUE (back->processorState == configuration.processorState);

    // Appending one byte from the empty literal, its terminating NUL, makes the state one byte
    // over the limit.
    largest.append ("", 1);
    configuration.processorState = std::move (largest);
    // Once over the limit, validation reports the size and no tree is written.
    EXPECT_EQ (configuration.validate().getErrorMessage(), "The hosted processor state exceeds the 64 MiB limit.");
    EXPECT_FALSE (configuration.toValueTree().isValid());

    // A tree that claims one byte more is refused before its text is looked at.
    auto tooLarge = tree.createCopy();
    tooLarge.setProperty ("processorStateSize", "67108865", nullptr);
    EXPECT_FALSE (read (tooLarge, error).has_value());
    EXPECT_EQ (error, "The saved processor state exceeds the 64 MiB limit.");
}

} // namespace
} // namespace audio_quorvelin

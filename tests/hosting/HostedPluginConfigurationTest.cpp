/*
 * Checks the hosted-plug-in types directly, without reading a tree. It covers which
 * HostedPluginIdentity values are valid and which are equal, how makeHostedPluginInventoryEntry
 * copies a juce::PluginDescription and which entry fields count for equality, and the inclusive 64
 * MiB state limit. It also pins the order in which HostedPluginConfiguration::validate reports the
 * first broken rule and which channel-set texts HostedPluginBusTopology accepts. Most tests take
 * the shared test values, apply one edit per table row and compare the outcome with the row's
 * expectation.
 */
#include "hosting/HostedPluginConfiguration.h"
#include "HostedPluginTestValues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace audio_quorvelin
{
namespace
{
using test::echoIdentity;
using test::fullConfiguration;
using test::mapping;

using Change = std::function<void (HostedPluginConfiguration&)>;

// The format must be exactly "VST3" or "AudioUnit", and the identifier string and file must not be
// empty or whitespace; name, manufacturer, version and category play no part.
TEST (HostedPluginIdentity, ValidityLooksAtFormatIdentifierAndFileOnly)
{
    using Edit = std::function<void (HostedPluginIdentity&)>;
    const std::tuple<const char*, Edit, bool> cases[] = {
        { "complete VST3", [] (auto&) {}, true },
        { "Audio Unit", [] (auto& i) { i.formatName = "AudioUnit"; }, true },
        { "format in other case", [] (auto& i) { i.formatName = "vst3"; }, false },
        { "unknown format", [] (auto& i) { i.formatName = "LV2"; }, false },
        { "blank identifier string", [] (auto& i) { i.identifierString = " \t "; }, false },
        { "empty file", [] (auto& i) { i.fileOrIdentifier = ""; }, false },
        { "descriptive fields empty", [] (auto& i) { i.name = i.manufacturer = i.version = i.category = ""; }, true },
    };
    for (const auto& [what, edit, valid] : cases)
    {
        auto identity = echoIdentity();
        edit (identity);
        // Each row edits a fresh copy of the test identity, so at most one field differs from a
        // valid identity.
        EXPECT_EQ (identity.isValid(), valid) << what;
    }
}

// Only formatName, identifierString and fileOrIdentifier decide equality, and they are compared
// case-sensitively; differences in name, version, manufacturer, category, uniqueId or
// deprecatedUid still leave two identities equal.
TEST (HostedPluginIdentity, EqualityComparesTheThreeKeyFieldsExactly)
{
    using Edit = std::function<void (HostedPluginIdentity&)>;
    const std::tuple<const char*, Edit, bool> cases[] = {
        { "name", [] (auto& i) { i.name = "Other"; }, true },
        { "version", [] (auto& i) { i.version = "9"; }, true },
        { "manufacturer, category, ids",
            [] (auto& i) {
                i.manufacturer = "M";
                i.category = "C";
                i.uniqueId = 1;
                i.deprecatedUid = 2;
            },
            true },
        { "format case", [] (auto& i) { i.formatName = "vst3"; }, false },
        { "identifier string", [] (auto& i) { i.identifierString += "x"; }, false },
        { "file case", [] (auto& i) { i.fileOrIdentifier = "/plugins/echo.vst3"; }, false },
    };
    for (const auto& [what, edit, equal] : cases)
    {
        auto other = echoIdentity();
        edit (other);
        EXPECT_EQ (other == echoIdentity(), equal) << what;
        // Both operators are checked so that != cannot drift from being the negation of ==.
        EXPECT_EQ (other != echoIdentity(), ! equal) << what;
    }
}

// The entry copies the description field by field, takes displayCategory from category and starts
// out available. Its equality ignores name and version, as identity equality does, but it does
// compare availability, descriptiveName, displayCategory, channel counts, the instrument flag and
// the file.
TEST (HostedPluginInventoryEntry, IsMadeFromADescriptionAndComparesItsOwnFields)
{
    juce::PluginDescription description;
    description.name = "Echo";
    description.descriptiveName = "Echo Delay";
    description.pluginFormatName = "VST3";
    description.category = "Fx";
    description.manufacturerName = "Maker";
    description.version = "1.0";
    description.fileOrIdentifier = "/plugins/Echo.vst3";
    description.uniqueId = 0x1234;
    description.deprecatedUid = 0x99;
    description.numInputChannels = 2;
    description.numOutputChannels = 4;
    description.isInstrument = true;
    description.hasSharedContainer = true;

    const auto entry = makeHostedPluginInventoryEntry (description);
    EXPECT_EQ (entry.identifierString, description.createIdentifierString());
    EXPECT_EQ (entry.formatName, "VST3");
    EXPECT_EQ (entry.fileOrIdentifier, "/plugins/Echo.vst3");
    EXPECT_EQ (entry.name, "Echo");
    EXPECT_EQ (entry.manufacturer, "Maker");
    EXPECT_EQ (entry.version, "1.0");
    EXPECT_EQ (entry.category, "Fx");
    EXPECT_EQ (entry.uniqueId, 0x1234);
    EXPECT_EQ (entry.deprecatedUid, 0x99);
    EXPECT_EQ (entry.descriptiveName, "Echo Delay");
    EXPECT_EQ (entry.displayCategory, "Fx");
    EXPECT_EQ (entry.numInputChannels, 2);
    EXPECT_EQ (entry.numOutputChannels, 4);
    EXPECT_TRUE (entry.isInstrument);
    EXPECT_TRUE (entry.hasSharedContainer);
    EXPECT_TRUE (entry.available);
    // The entry's identity is valid because the description supplies the identifier string, a
    // supported format name and a non-empty file.
    EXPECT_TRUE (entry.identity().isValid());

    auto renamed = entry;
    renamed.name = "Other";
    renamed.version = "2";
    // Renaming and changing the version do not break equality.
    EXPECT_EQ (renamed, entry);

    // Each of these edits changes one field that equality does look at, so the changed copy must
    // differ from the original.
    for (const auto& edit : std::vector<std::function<void (HostedPluginInventoryEntry&)>> {
             [] (auto& e) { e.available = false; }, [] (auto& e) { e.descriptiveName = "x"; },
             [] (auto& e) { e.displayCategory = "x"; }, [] (auto& e) { e.numOutputChannels = 1; },
             [] (auto& e) { e.isInstrument = false; }, [] (auto& e) { e.fileOrIdentifier = "/other.vst3"; } })
    {
        auto changed = entry;
        edit (changed);
        EXPECT_NE (changed, entry);
    }
}

TEST (HostedPluginConfiguration, DefaultAndFullConfigurationsValidate)
{
    // An empty default configuration and the fully populated test configuration both pass
    // validation.
    EXPECT_TRUE (HostedPluginConfiguration {}.validate().wasOk());
    EXPECT_TRUE (fullConfiguration().validate().wasOk());
}

TEST (HostedPluginConfiguration, StateSizeLimitIsSixtyFourMebibytes)
{
    // The limit is inclusive: 67108864 = 64 * 1024 * 1024 bytes is allowed and one byte more is
    // not.
    EXPECT_TRUE (HostedPluginConfiguration::isProcessorStateSizeAllowed (0));
    EXPECT_TRUE (HostedPluginConfiguration::isProcessorStateSizeAllowed (67108864));
    EXPECT_FALSE (HostedPluginConfiguration::isProcessorStateSizeAllowed (67108865));
}

// Each row breaks one rule of a valid configuration; rules are checked in order, so a row that
// breaks two shows which one comes first.
TEST (HostedPluginConfiguration, ValidationRulesInOrder)
{
    const juce::String tooLarge = "The hosted processor state exceeds the 64 MiB limit.";
    const juce::String withoutProcessor = "Hosted plug-in data exists without a saved processor.";
    const juce::String badIdentity = "The saved hosted plug-in identity is incomplete or unsupported.";
    const juce::String badCount = "The saved hosted plug-in input count is invalid.";
    const juce::String badHint = "The saved hosted plug-in layout hint is incomplete.";
    const juce::String badBounds = "The saved hosted plug-in editor bounds are invalid.";
    const juce::String badTopology = "The saved hosted plug-in topology is invalid.";
    const juce::String badMapping = "The saved hosted output mapping is invalid.";

    // Wraps an edit so that it starts from a default configuration, which has no identity, instead
    // of from the full one.
    const auto withoutIdentity = [] (Change then) -> Change {
        return [then] (auto& c) {
            c = HostedPluginConfiguration {};
            then (c);
        };
    };

    // The state-size limit is checked before anything else, even without an identity. Any data
    // without an identity comes next, then the identity, the input count, the layout hint, the
    // editor bounds, the topology and, last, the mappings.
    const std::tuple<const char*, Change, juce::String> cases[] = {
        { "state one byte over the limit without identity",
            withoutIdentity ([] (auto& c) { c.processorState = juce::MemoryBlock (67108865); }), tooLarge },
        { "state without identity", withoutIdentity ([] (auto& c) { c.processorState = juce::MemoryBlock (1); }),
            withoutProcessor },
        { "count without identity", withoutIdentity ([] (auto& c) { c.lastNegotiatedInputCount = 1; }),
            withoutProcessor },
        { "kind without identity",
            withoutIdentity ([] (auto& c) { c.lastNegotiatedLayoutKind = HostedPluginInputLayoutKind::current; }),
            withoutProcessor },
        { "bus without identity", withoutIdentity ([] (auto& c) {
             // Even a disabled output bus with no channels counts as data that needs an identity.
             c.topology.outputBuses = { { 0, false, "", 0 } };
         }),
            withoutProcessor },
        { "mapping without identity", withoutIdentity ([] (auto& c) { c.outputMappings = { mapping (0, 0, 0) }; }),
            withoutProcessor },
        { "bounds without identity", withoutIdentity ([] (auto& c) {
             c.editorBounds = HostedPluginEditorBounds { 0, 0, 10, 10 };
         }),
            withoutProcessor },
        { "invalid identity", [] (auto& c) { c.identity->formatName = "AU"; }, badIdentity },
        { "invalid identity before a bad count",
            [] (auto& c) {
                c.identity->fileOrIdentifier = " ";
                c.lastNegotiatedInputCount = -1;
            },
            badIdentity },
        { "negative count", [] (auto& c) { c.lastNegotiatedInputCount = -1; }, badCount },
        { "count 2 with kind none", [] (auto& c) { c.lastNegotiatedLayoutKind = HostedPluginInputLayoutKind::none; },
            badHint },
        { "count 0 with kind canonical", [] (auto& c) { c.lastNegotiatedInputCount = 0; }, badHint },
        { "unknown kind", [] (auto& c) { c.lastNegotiatedLayoutKind = static_cast<HostedPluginInputLayoutKind> (7); },
            badHint },
        { "zero editor width", [] (auto& c) { c.editorBounds->width = 0; }, badBounds },
        { "negative editor height", [] (auto& c) { c.editorBounds->height = -1; }, badBounds },
        { "input buses without output buses",
            [] (auto& c) {
                c.topology.outputBuses.clear();
                c.outputMappings.clear();
            },
            badTopology },
        { "output bus index skips one", [] (auto& c) { c.topology.outputBuses[1].busIndex = 2; }, badTopology },
        { "input bus channel count off its set", [] (auto& c) { c.topology.inputBuses[0].channelCount = 3; },
            badTopology },
        { "disabled bus with channels", [] (auto& c) { c.topology.outputBuses[1].channelCount = 1; }, badTopology },
        { "disabled bus with a channel set", [] (auto& c) { c.topology.outputBuses[1].channelSet = "L"; },
            badTopology },
        { "mapping from a negative bus", [] (auto& c) { c.outputMappings[0].source.busIndex = -1; }, badMapping },
        { "mapping from a negative channel", [] (auto& c) { c.outputMappings[0].source.channelIndex = -1; },
            badMapping },
        { "mapping from a null slot",
            [] (auto& c) { c.outputMappings[1].source.processorSlotUuid = juce::Uuid::null(); }, badMapping },
        { "mapping to a negative channel", [] (auto& c) { c.outputMappings[0].destinationChannelIndex = -1; },
            badMapping },
        { "mapping without output buses", [] (auto& c) { c.topology = {}; }, badMapping },
        { "mapping from a bus that does not exist", [] (auto& c) { c.outputMappings[0].source.busIndex = 2; },
            badMapping },
        { "mapping from a disabled bus", [] (auto& c) { c.outputMappings[0].source = mapping (1, 0, 0).source; },
            badMapping },
        { "mapping channel equal to the channel count", [] (auto& c) { c.outputMappings[1].source.channelIndex = 2; },
            badMapping },
        { "two mappings to one destination", [] (auto& c) { c.outputMappings[1].destinationChannelIndex = 0; },
            badMapping },
    };

    for (const auto& [what, change, message] : cases)
    {
        auto configuration = fullConfiguration();
        change (configuration);
        const auto result = configuration.validate();
        EXPECT_EQ (result.getErrorMessage(), message) << what;
        EXPECT_TRUE (result.failed()) << what;
        // toValueTree also refuses to produce a tree for any configuration that fails validation,
        // so a bad configuration cannot be saved.
        EXPECT_FALSE (configuration.toValueTree().isValid()) << what << ": an invalid configuration is never written";
    }
}

// Mappings need not list destinations in ascending order, and their sources may name a different
// processor slot; juce::Uuid () creates a fresh random, non-null UUID here.
TEST (HostedPluginConfiguration, MappingsMayUseAnySlotAndDestinationOrder)
{
    auto configuration = fullConfiguration();
    configuration.outputMappings = { mapping (0, 1, 5, juce::Uuid()), mapping (0, 1, 0) };
    EXPECT_TRUE (configuration.validate().wasOk());
}

// Channel-set text is split on whitespace as JUCE splits it. Numbers are discrete channels from 1
// to 128 written in canonical decimal, so 0, 129, leading zeros, trailing letters and values past
// the int range are refused, while unknown names are ignored and add no channel.
TEST (HostedPluginBusTopology, ReadsOnlyChannelSetsWithinJucesChannelRange)
{
    const struct
    {
        const char* text;
        int channels; // -1: refused
    } cases[] = {
        { "L R", 2 },
        { "L R C Lfe Ls Rs", 6 },
        { "1 2 3", 3 },
        { "128", 1 }, // the highest discrete channel, ChannelType 255
        { "L  R\tC", 3 }, // split as JUCE splits
        { "Xyz", 0 }, // a name JUCE does not know, which it ignores
        { "129", -1 },
        { "2147480000 L", -1 },
        { "2147483647", -1 },
        { "99999999999999999999", -1 },
        { "0", -1 }, // no writer names channel 0
        { "007", -1 },
        { "1x", -1 },
    };

    for (const auto& c : cases)
    {
        // Refused rows get a channel count of 0, so isConsistent fails there because of the set
        // alone and not because of a count mismatch.
        const HostedPluginBusTopology bus { 0, true, c.text, std::max (c.channels, 0) };
        const auto set = bus.audioChannelSet();
        // A refused set reports -1 so that a single comparison covers both refusal and the channel
        // count.
        EXPECT_EQ (set.has_value() ? set->size() : -1, c.channels) << c.text;
        EXPECT_EQ (bus.isConsistent(), c.channels >= 0) << c.text;
    }
}

} // namespace
} // namespace audio_quorvelin

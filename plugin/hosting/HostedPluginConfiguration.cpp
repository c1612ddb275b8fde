/*
 * Checks a hosted plug-in configuration against its rules and writes it into the saved tree.
 * validate() applies the rules in a fixed order and returns the sentence of the first broken one.
 * toValueTree() calls validate() first and writes nothing when it fails, so every tree it writes
 * passes the same validate() that fromValueTree applies after reading. Bus records are checked
 * through isConsistent(), which gets a juce::AudioChannelSet only through audioChannelSet(), and
 * that method first checks the discrete channel numbers in the text.
 */
#include "hosting/HostedPluginConfiguration.h"

#include "foundation/StandardBase64.h"
#include "hosting/HostedPluginConfigurationKeys.h"

#include "untrusted/UntrustedText.h"

#include <set>

namespace audio_quorvelin
{
namespace
{
// Each bus must sit at the position its busIndex names and be consistent: indexes 0, 1, 2 pass,
// while 0, 2 fails at the second bus. An empty list passes.
bool busListIsValid (const std::vector<HostedPluginBusTopology>& buses)
{
    for (std::size_t i = 0; i < buses.size(); ++i)
        if (buses[i].busIndex != static_cast<std::int32_t> (i) || ! buses[i].isConsistent())
            return false;
    return true;
}

// The source must name an existing, enabled output bus of the saved topology and a channel below
// that bus's count. For example, on a 2-channel bus channelIndex 1 passes and 2 fails. A null slot
// UUID or any negative index fails. The destination index has no upper bound here.
bool mappingIsValid (const HostedPluginOutputMapping& mapping, const HostedPluginTopology& topology)
{
    const auto& source = mapping.source;
    if (source.busIndex < 0 || source.channelIndex < 0 || source.processorSlotUuid.isNull() ||
        mapping.destinationChannelIndex < 0 || topology.outputBuses.empty() ||
        static_cast<std::size_t> (source.busIndex) >= topology.outputBuses.size())
        return false;

    const auto& bus = topology.outputBuses[static_cast<std::size_t> (source.busIndex)];
    return bus.enabled && source.channelIndex < bus.channelCount;
}

// Rejects values cast into the enum from outside its four declared members (0 to 3).
bool isKnownLayoutKind (HostedPluginInputLayoutKind kind)
{
    const auto value = static_cast<std::int32_t> (kind);
    return value >= 0 && value <= 3;
}
} // namespace

bool HostedPluginBusTopology::isConsistent() const
{
    // The well-formedness check comes first, so no later string operation ever runs on malformed
    // text.
    if (channelCount < 0 || ! isWellFormedString (channelSet))
        return false;
    // A disabled bus must be fully empty: a count of 0 with a non-empty set text fails.
    if (! enabled)
        return channelCount == 0 && channelSet.isEmpty();
    const auto set = audioChannelSet();
    // An enabled bus passes only if its text parses and names exactly channelCount channels, so a
    // set of two channels saved with a count of 3 fails.
    return set.has_value() && set->size() == channelCount;
}

std::optional<juce::AudioChannelSet> HostedPluginBusTopology::audioChannelSet() const
{
    if (! isWellFormedString (channelSet))
        return std::nullopt;

    // JUCE reads every token that starts with a digit as a discrete channel number; split as
    // JUCE splits, so that the tokens checked are the tokens it reads.
    for (const auto& token : juce::StringArray::fromTokens (channelSet, true))
    {
        // Tokens that do not start with a digit are left for JUCE to interpret.
        if (token[0] < '0' || token[0] > '9')
            continue; // a named channel, or a token JUCE ignores
        // A discrete token must be 1 to 3 plain digits, must have no leading zero and must not
        // exceed highestDiscreteChannelNumber. So "0", "07", "1000" and "12a" are all refused
        // before JUCE turns the number into a channel type.
        if (token.length() > 3 || ! token.containsOnly ("0123456789") || token[0] == '0' ||
            token.getIntValue() > highestDiscreteChannelNumber)
            return std::nullopt;
    }
    return juce::AudioChannelSet::fromAbbreviatedString (channelSet);
}

bool HostedPluginConfiguration::isProcessorStateSizeAllowed (std::size_t sizeInBytes) noexcept
{
    // The limit is inclusive: exactly 67,108,864 bytes is allowed.
    return sizeInBytes <= maximumProcessorStateSize;
}

juce::Result HostedPluginConfiguration::validate() const
{
    using juce::Result;

    // The rules run in this order, and the first one that fails supplies the returned sentence.
    if (! isProcessorStateSizeAllowed (processorState.getSize()))
        return Result::fail ("The hosted processor state exceeds the 64 MiB limit.");

    if (! identity.has_value())
    {
        // With no saved plug-in, every other field must still hold its default value. This matches
        // the writer, which then writes only the schema and the flag.
        const auto allDefault = processorState.isEmpty() && lastNegotiatedInputCount == 0 &&
            lastNegotiatedLayoutKind == HostedPluginInputLayoutKind::none && topology.isEmpty() &&
            outputMappings.empty() && ! editorBounds.has_value();
        return allDefault ? Result::ok() : Result::fail ("Hosted plug-in data exists without a saved processor.");
    }

    if (! identity->isValid())
        return Result::fail ("The saved hosted plug-in identity is incomplete or unsupported.");

    if (lastNegotiatedInputCount < 0)
        return Result::fail ("The saved hosted plug-in input count is invalid.");

    // A kind outside the four known ones could not be written as a word, so it is as
    // incomplete as a missing one.
    const auto kindIsNone = lastNegotiatedLayoutKind == HostedPluginInputLayoutKind::none;
    // The count and the kind must agree: a count of 0 goes with none, and a count above 0 goes
    // with a known, non-none kind. For example, count 2 with kind none fails.
    if ((lastNegotiatedInputCount == 0) != kindIsNone || ! isKnownLayoutKind (lastNegotiatedLayoutKind))
        return Result::fail ("The saved hosted plug-in layout hint is incomplete.");

    if (editorBounds.has_value() && ! editorBounds->isValid())
        return Result::fail ("The saved hosted plug-in editor bounds are invalid.");

    // Input and output bus lists must be both empty or both non-empty.
    if (! busListIsValid (topology.inputBuses) || ! busListIsValid (topology.outputBuses) ||
        topology.inputBuses.empty() != topology.outputBuses.empty())
        return Result::fail ("The saved hosted plug-in topology is invalid.");

    // One set of the destinations taken so far, so that 160,000 mappings are checked in
    // n log n rather than each against all earlier ones.
    std::set<std::int32_t> destinationsTaken;
    for (const auto& mapping : outputMappings)
        if (! mappingIsValid (mapping, topology) || ! destinationsTaken.insert (mapping.destinationChannelIndex).second)
            return Result::fail ("The saved hosted output mapping is invalid.");

    return Result::ok();
}

juce::String toSavedWord (HostedPluginInputLayoutKind kind)
{
    switch (kind)
    {
        case HostedPluginInputLayoutKind::current: return "current";
        case HostedPluginInputLayoutKind::discrete: return "discrete";
        case HostedPluginInputLayoutKind::canonical: return "canonical";
        case HostedPluginInputLayoutKind::none: break;
    }
    // Values outside the switch also fall through to "none", but validate() has rejected them
    // before any write.
    return "none";
}

juce::ValueTree HostedPluginConfiguration::toValueTree() const
{
    namespace key = hosted_configuration_keys;

    // An invalid configuration yields a default, invalid ValueTree rather than a partial one.
    if (validate().failed())
        return {};

    juce::ValueTree tree (key::root);
    tree.setProperty (key::schemaVersion, key::currentSchema, nullptr);
    tree.setProperty (key::hasSavedProcessor, identity.has_value() ? 1 : 0, nullptr);
    // Stops after two properties, which is exactly the shape the reader requires when no processor
    // is saved.
    if (! identity.has_value())
        return tree;

    tree.setProperty (key::identifierString, identity->identifierString, nullptr);
    tree.setProperty (key::formatName, identity->formatName, nullptr);
    tree.setProperty (key::fileOrIdentifier, identity->fileOrIdentifier, nullptr);
    tree.setProperty (key::name, identity->name, nullptr);
    tree.setProperty (key::manufacturer, identity->manufacturer, nullptr);
    tree.setProperty (key::version, identity->version, nullptr);
    tree.setProperty (key::category, identity->category, nullptr);
    tree.setProperty (key::uniqueId, identity->uniqueId, nullptr);
    tree.setProperty (key::deprecatedUid, identity->deprecatedUid, nullptr);
    tree.setProperty (
        key::processorStateSize, juce::String (static_cast<juce::uint64> (processorState.getSize())), nullptr);
    tree.setProperty (key::processorStateBase64,
        StandardBase64::encode (processorState.getData(), processorState.getSize()), nullptr);
    tree.setProperty (key::lastNegotiatedInputCount, lastNegotiatedInputCount, nullptr);
    tree.setProperty (key::lastNegotiatedLayoutKind, toSavedWord (lastNegotiatedLayoutKind), nullptr);
    tree.setProperty (key::hasEditorBounds, editorBounds.has_value() ? 1 : 0, nullptr);
    if (editorBounds.has_value())
    {
        tree.setProperty (key::editorX, editorBounds->x, nullptr);
        tree.setProperty (key::editorY, editorBounds->y, nullptr);
        tree.setProperty (key::editorWidth, editorBounds->width, nullptr);
        tree.setProperty (key::editorHeight, editorBounds->height, nullptr);
    }

    // The topology child is written only when some bus exists. The reader accepts at most one such
    // child.
    if (! topology.isEmpty())
    {
        juce::ValueTree topologyTree (key::topology);
        const auto addBuses = [&] (const std::vector<HostedPluginBusTopology>& buses, const juce::Identifier& type) {
            for (const auto& bus : buses)
            {
                juce::ValueTree busTree (type);
                busTree.setProperty (key::busIndex, bus.busIndex, nullptr);
                busTree.setProperty (key::enabled, bus.enabled ? 1 : 0, nullptr);
                busTree.setProperty (key::channelSet, bus.channelSet, nullptr);
                busTree.setProperty (key::channelCount, bus.channelCount, nullptr);
                topologyTree.appendChild (busTree, nullptr);
            }
        };
        addBuses (topology.inputBuses, key::inputBus);
        addBuses (topology.outputBuses, key::outputBus);
        tree.appendChild (topologyTree, nullptr);
    }

    for (const auto& mapping : outputMappings)
    {
        juce::ValueTree mappingTree (key::outputMapping);
        // Uuid::toString gives the 32-hex-digit form that the reader's UUID check requires.
        mappingTree.setProperty (key::sourceProcessorSlotUuid, mapping.source.processorSlotUuid.toString(), nullptr);
        mappingTree.setProperty (key::sourceBusIndex, mapping.source.busIndex, nullptr);
        mappingTree.setProperty (key::sourceChannelIndex, mapping.source.channelIndex, nullptr);
        mappingTree.setProperty (key::destinationChannelIndex, mapping.destinationChannelIndex, nullptr);
        tree.appendChild (mappingTree, nullptr);
    }

    return tree;
}

} // namespace audio_quorvelin

#pragma once

#include "foundation/SharedBytes.h"
#include "hosting/HostedPluginIdentity.h"
#include "routing/RoutingEndpoint.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace audio_quorvelin
{

/** The saved rectangle of the hosted plug-in's editor window. */
struct HostedPluginEditorBounds
{
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool isValid() const noexcept { return width > 0 && height > 0; }
    bool operator== (const HostedPluginEditorBounds&) const = default;
};

/** One bus of the hosted processor's exact bus layout. */
struct HostedPluginBusTopology
{
    std::int32_t busIndex = 0; // position in the processor's input or output bus list
    bool enabled = false; // the bus carries channels
    juce::String channelSet; // juce::AudioChannelSet::getSpeakerArrangementAsString(); empty when disabled
    std::int32_t channelCount = 0; // 0 when disabled

    /** A disabled bus has no channel set and no channels; an enabled one has as many channels
        as its channel set names. */
    bool isConsistent() const;

    /** The channel set `channelSet` names; none when its text names a discrete channel outside
        JUCE's channel range. Only this conversion may turn a saved text into a channel set:
        juce::AudioChannelSet::fromAbbreviatedString makes a channel type of any number it
        finds, and one beyond the range of that type is undefined behaviour. */
    std::optional<juce::AudioChannelSet> audioChannelSet() const;

    /** The highest discrete channel number (1 for the first) the text may name: the
        juce::AudioChannelSet::ChannelType of the channel must stay within the range of that
        type (0 to 255). */
    static constexpr int highestDiscreteChannelNumber = 256 - juce::AudioChannelSet::discreteChannel0;

    bool operator== (const HostedPluginBusTopology&) const = default;
};

struct HostedPluginTopology
{
    std::vector<HostedPluginBusTopology> inputBuses; // in bus order
    std::vector<HostedPluginBusTopology> outputBuses; // in bus order

    bool isEmpty() const noexcept { return inputBuses.empty() && outputBuses.empty(); }
    bool operator== (const HostedPluginTopology&) const = default;
};

/** One hosted output channel sent to one channel of the plug-in's own output bus. */
struct HostedPluginOutputMapping
{
    HostedProcessorOutputEndpoint source; // its display labels are not saved
    std::int32_t destinationChannelIndex = 0;

    bool operator== (const HostedPluginOutputMapping&) const = default;
};

/** The input layout that the last bus negotiation applied. */
enum class HostedPluginInputLayoutKind : std::int32_t
{
    none = 0,
    current = 1,
    discrete = 2,
    canonical = 3
};

/** What a project or a preset remembers of the hosted plug-in: which plug-in, its opaque
    state, the settled input layout, its exact bus topology, where its outputs go and where its
    editor window stood. Its saved form is the tree "hostedPluginConfiguration" (schema 2;
    schema 1 is still read), which the project state and the preset file embed.

    A plain value, copied freely: the opaque state (up to 64 MiB) is shared by every copy and
    never changes, so a copy costs the same whatever the state's size. */
struct HostedPluginConfiguration
{
    static constexpr std::size_t maximumProcessorStateSize = 67108864; // 64 MiB

    std::optional<HostedPluginIdentity> identity; // present exactly when a plug-in is saved
    SharedBytes processorState; // the hosted processor's own form; shared, never copied
    std::int32_t lastNegotiatedInputCount = 0;
    HostedPluginInputLayoutKind lastNegotiatedLayoutKind = HostedPluginInputLayoutKind::none;
    HostedPluginTopology topology;
    std::vector<HostedPluginOutputMapping> outputMappings;
    std::optional<HostedPluginEditorBounds> editorBounds;

    /** At most 64 MiB (67,108,864 bytes). */
    static bool isProcessorStateSizeAllowed (std::size_t sizeInBytes) noexcept;

    /** Ok, or the sentence of the first broken rule. */
    juce::Result validate() const;

    /** The saved tree (schema 2), or an invalid tree when the configuration does not validate:
        nothing invalid is ever written. */
    juce::ValueTree toValueTree() const;

    /** Reads a saved tree of schema 1 or 2 strictly; a text that is not well-formed UTF-8 is
        refused with its field's sentence before any string operation. On failure: no value, and
        `error` holds the sentence of the first failure (it is cleared first). */
    static std::optional<HostedPluginConfiguration> fromValueTree (const juce::ValueTree& tree, juce::String& error);
};

/** "none", "current", "discrete" or "canonical". */
juce::String toSavedWord (HostedPluginInputLayoutKind kind);

} // namespace audio_quorvelin

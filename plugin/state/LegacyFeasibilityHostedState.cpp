/*
 * Builds the fixed description, identity and default hosted setup of the synthetic effect that
 * legacy projects hosted. The identity is derived from the description through
 * makeHostedPluginIdentity. The configuration adds that identity and a processor state, so the
 * three results stay consistent with one another.
 */
#include "state/LegacyFeasibilityHostedState.h"

#include "formats/HostedPluginFormatNames.h"

namespace audio_quorvelin
{
namespace
{
// Packs the four characters into one int with the first character in the top byte (shifted by 24)
// and the last in the bottom byte. The fifth array element is the string's terminator and is not
// read.
constexpr int fourCharacterCode (const char (&code)[5])
{
    return static_cast<int> ((static_cast<unsigned> (code[0]) << 24) | (static_cast<unsigned> (code[1]) << 16) |
        (static_cast<unsigned> (code[2]) << 8) | static_cast<unsigned> (code[3]));
}
} // namespace

juce::PluginDescription makeLegacyFeasibilityHostedDescription()
{
    juce::PluginDescription description;
    description.name = "Zyk Quorvelin Synthetic Eight";
    description.descriptiveName = description.name;
    description.pluginFormatName = vst3FormatName;
    description.fileOrIdentifier = "zyk-quorvelin://feasibility/synthetic-eight-v1";
    description.manufacturerName = "Drennwiltome Feasibility";
    description.version = "1.0.0";
    description.category = "Internal Synthetic Effect";
    description.deprecatedUid = fourCharacterCode ("AQS7");
    description.uniqueId = fourCharacterCode ("AQS8");
    description.numInputChannels = 8;
    description.numOutputChannels = 2;
    description.isInstrument = false;
    description.hasSharedContainer = false;
    description.hasARAExtension = false;
    // Both timestamps are left at their default value rather than the current time, so every call
    // yields the same description.
    description.lastFileModTime = juce::Time();
    description.lastInfoUpdateTime = juce::Time();
    return description;
}

HostedPluginIdentity makeLegacyFeasibilityHostedIdentity()
{
    return makeHostedPluginIdentity (makeLegacyFeasibilityHostedDescription());
}

HostedPluginConfiguration makeLegacyFeasibilityHostedConfiguration()
{
    HostedPluginConfiguration configuration;
    configuration.identity = makeLegacyFeasibilityHostedIdentity();

    // The state is written into the stream and its whole block is taken as the processor state;
    // nothing else is added.
    juce::MemoryOutputStream state;
    state.writeInt (fourCharacterCode ("AQS3"));
    state.writeFloat (1.0f);
    configuration.processorState = state.getMemoryBlock();
    return configuration;
}

} // namespace audio_quorvelin

#pragma once

#include "hosting/HostedPluginConfiguration.h"

#include <array>
#include <vector>

namespace audio_quorvelin
{

/** Which flat hosted output channel feeds each of the plug-in's outputs (-1: none). */
using HostedOutputIndices = std::array<int, 2>;

/** Resolves hosted output mappings onto the plug-in's 1 or 2 outputs. An empty list is
    first filled with the generated default (bus 0, channel d -> output d). A list of the
    generated default shape made for another output count is generated again for this
    one, so a mono layout after a stereo one (or the reverse) keeps working. On success
    `indices` holds, per output, the source channel's index over all hosted output
    channels; on failure `error` holds one sentence and the mappings may be partly
    filled. */
bool resolveHostedOutputMappings (const std::vector<int>& busChannelCounts, int wrapperOutputs, const juce::Uuid& slot,
    std::vector<HostedPluginOutputMapping>& mappings, HostedOutputIndices& indices, juce::String& error);

/** True when every mapping takes bus 0, channel d to output d (and there is one at least). */
bool hasGeneratedDefaultShape (const std::vector<HostedPluginOutputMapping>& mappings);

} // namespace audio_quorvelin

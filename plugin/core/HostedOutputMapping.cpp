/*
 * Validates or builds the routing of hosted output channels onto the wrapper's one or two outputs,
 * and turns each accepted mapping into a flat channel index. hasGeneratedDefaultShape lets the
 * resolver discard a default made for the other output count; a saved list of any other shape is
 * checked as it stands.
 */
#include "core/HostedOutputMapping.h"

namespace audio_quorvelin
{

bool hasGeneratedDefaultShape (const std::vector<HostedPluginOutputMapping>& mappings)
{
    if (mappings.empty())
        return false;
    for (const auto& mapping : mappings)
        if (mapping.source.busIndex != 0 || mapping.source.channelIndex != mapping.destinationChannelIndex)
            return false;
    return true;
}

bool resolveHostedOutputMappings (const std::vector<int>& busChannelCounts, int wrapperOutputs, const juce::Uuid& slot,
    std::vector<HostedPluginOutputMapping>& mappings, HostedOutputIndices& indices, juce::String& error)
{
    // Both slots start at -1 so that destinations assigned twice, or not at all, can be detected
    // below.
    indices = { -1, -1 };
    if ((wrapperOutputs != 1 && wrapperOutputs != 2) || busChannelCounts.empty())
    {
        error = "The hosted output topology cannot feed the wrapper.";
        return false;
    }

    // A generated default made for the other output count follows the current one.
    if (hasGeneratedDefaultShape (mappings) && mappings.size() != size_t (wrapperOutputs))
        mappings.clear();

    if (mappings.empty())
    {
        // The default takes channels 0 to wrapperOutputs-1 of bus 0, so stereo needs at least two
        // channels there.
        if (busChannelCounts[0] < wrapperOutputs)
        {
            error = "The default hosted output mapping requires enough channels on output bus 0.";
            return false;
        }
        for (int destination = 0; destination < wrapperOutputs; ++destination)
        {
            HostedPluginOutputMapping mapping;
            mapping.source.processorSlotUuid = slot;
            mapping.source.busIndex = 0;
            mapping.source.channelIndex = destination;
            mapping.destinationChannelIndex = destination;
            mappings.push_back (mapping);
        }
    }

    // A saved list of the wrong length is refused, because only lists of the generated default
    // shape are rebuilt above.
    if (mappings.size() != size_t (wrapperOutputs))
    {
        error = "The saved hosted output mapping does not cover every wrapper destination exactly once.";
        return false;
    }

    for (const auto& mapping : mappings)
    {
        // Converting to unsigned turns negative indices into huge values, so each single
        // upper-bound comparison also rejects them.
        const auto bus = std::uint32_t (mapping.source.busIndex);
        const auto channel = std::uint32_t (mapping.source.channelIndex);
        const auto destination = std::uint32_t (mapping.destinationChannelIndex);
        if (bus >= busChannelCounts.size() || busChannelCounts[bus] < 0 ||
            channel >= std::uint32_t (busChannelCounts[bus]) || destination >= std::uint32_t (wrapperOutputs) ||
            mapping.source.processorSlotUuid != slot || indices[destination] != -1)
        {
            error =
                "A saved hosted output endpoint is unavailable or a wrapper destination is assigned more than once.";
            return false;
        }
        // The flat index adds all channels of the earlier buses: with counts {2, 4}, bus 1 channel
        // 3 gives 3 + 2 = 5.
        int flat = int (channel);
        for (std::uint32_t b = 0; b < bus; ++b)
            flat += busChannelCounts[b];
        indices[destination] = flat;
    }

    for (int destination = 0; destination < wrapperOutputs; ++destination)
        if (indices[size_t (destination)] < 0)
        {
            error =
                "A saved hosted output endpoint is unavailable or a wrapper destination is assigned more than once.";
            return false;
        }
    return true;
}

} // namespace audio_quorvelin

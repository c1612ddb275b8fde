/*
 * Checks resolveHostedOutputMappings against a table of cases, each giving the hosted plug-in's
 * output bus widths, the wrapper's output count, any saved mappings, and the expected flat indices
 * or refusal sentence. The resolver fills a copy of the mappings, an index pair and an error
 * string. On success the test also checks that the mapping list was rewritten to hold exactly one
 * entry per wrapper output. On failure it checks only the exact sentence.
 */
#include "core/HostedOutputMapping.h"

#include <gtest/gtest.h>

namespace audio_quorvelin
{
namespace
{

// The slot the resolver is told belongs to the loaded processor; a mapping whose source names any
// other UUID is refused.
const juce::Uuid slot ("0123456789abcdef0123456789abcdef");

// Builds one saved mapping from bus, channel and wrapper destination, naming the current slot
// unless a source is given.
HostedPluginOutputMapping map (int bus, int channel, int destination, juce::Uuid source = slot)
{
    HostedPluginOutputMapping m;
    m.source.processorSlotUuid = source;
    m.source.busIndex = bus;
    m.source.channelIndex = channel;
    m.destinationChannelIndex = destination;
    return m;
}

TEST (HostedOutputMapping, ResolvesToFlatIndicesOrRefusesWithItsSentence)
{
    const juce::String cover = "The saved hosted output mapping does not cover every wrapper destination exactly once.";
    const juce::String unavailable =
        "A saved hosted output endpoint is unavailable or a wrapper destination is assigned more than once.";
    // Indices are flat across buses: in "second bus, flat index" the buses hold 2 and 2 channels,
    // so bus 1 channel 1 is 2 + 1 = 3 for output 0, and bus 0 channel 0 is 0 for output 1. An
    // unfed output reads -1.
    const struct
    {
        const char* name;
        std::vector<int> buses;
        int outputs;
        std::vector<HostedPluginOutputMapping> mappings;
        HostedOutputIndices indices;
        juce::String error;
    } cases[] = {
        { "default stereo", { 2 }, 2, {}, { 0, 1 }, {} },
        { "default mono", { 2 }, 1, {}, { 0, -1 }, {} },
        { "default mono from a mono bus", { 1 }, 1, {}, { 0, -1 }, {} },
        { "default stereo from a mono bus", { 1 }, 2, {}, { -1, -1 },
            "The default hosted output mapping requires enough channels on output bus 0." },
        { "no buses", {}, 2, {}, { -1, -1 }, "The hosted output topology cannot feed the wrapper." },
        { "three outputs", { 4 }, 3, {}, { -1, -1 }, "The hosted output topology cannot feed the wrapper." },
        { "second bus, flat index", { 2, 2 }, 2, { map (1, 1, 0), map (0, 0, 1) }, { 3, 0 }, {} },
        { "swapped", { 2 }, 2, { map (0, 1, 0), map (0, 0, 1) }, { 1, 0 }, {} },
        { "two sources to output 0", { 2 }, 2, { map (0, 0, 0), map (0, 1, 0) }, { -1, -1 }, unavailable },
        { "channel beyond the bus", { 2 }, 2, { map (0, 2, 0), map (0, 1, 1) }, { -1, -1 }, unavailable },
        { "negative bus", { 2 }, 2, { map (-1, 0, 0), map (0, 1, 1) }, { -1, -1 }, unavailable },
        { "other slot", { 2 }, 2, { map (0, 0, 0, juce::Uuid()), map (0, 1, 1) }, { -1, -1 }, unavailable },
        { "one mapping for stereo", { 2 }, 2, { map (1, 0, 0) }, { -1, -1 }, cover },
        // A generated default saved for stereo follows a mono layout, and the reverse.
        { "stereo default, now mono", { 2 }, 1, { map (0, 0, 0), map (0, 1, 1) }, { 0, -1 }, {} },
        { "mono default, now stereo", { 2 }, 2, { map (0, 0, 0) }, { 0, 1 }, {} },
    };
    for (const auto& c : cases)
    {
        // A copy, because the resolver rewrites the list it is given; on success its size must
        // equal the output count.
        auto mappings = c.mappings;
        HostedOutputIndices indices;
        juce::String error;
        const bool resolved = resolveHostedOutputMappings (c.buses, c.outputs, slot, mappings, indices, error);
        EXPECT_EQ (resolved, c.error.isEmpty()) << c.name;
        EXPECT_EQ (error, c.error) << c.name;
        if (resolved)
        {
            EXPECT_EQ (indices, c.indices) << c.name;
            EXPECT_EQ (int (mappings.size()), c.outputs) << c.name;
        }
    }
}

} // namespace
} // namespace audio_quorvelin

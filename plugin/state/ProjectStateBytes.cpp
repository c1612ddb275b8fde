#include "state/ProjectStateBytes.h"

namespace audio_quorvelin
{

juce::ValueTree readProjectStateTree (const void* data, std::size_t size)
{
    juce::MemoryInputStream stream (data, size, false);
    auto tree = juce::ValueTree::readFromStream (stream);

    if (! stream.isExhausted())
        return {};
    return tree;
}

} // namespace audio_quorvelin

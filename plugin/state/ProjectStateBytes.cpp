#include "state/ProjectStateBytes.h"

#include "state/PluginProjectState.h"
#include "untrusted/UntrustedValueTree.h"

namespace audio_quorvelin
{

UntrustedInputBounds projectStateInputBounds()
{
    UntrustedInputBounds bounds;
    bounds.maximumBytes = PluginProjectState::maximumEncodedSize;
    // The deepest record: state > routing > connection > endpoint, or state > hosted setup >
    // topology > bus.
    bounds.maximumDepth = 4;
    return bounds;
}

juce::ValueTree readProjectStateTree (const void* data, std::size_t size)
{
    // The check refuses trailing bytes itself, so the tree JUCE reads used every byte.
    const auto tree = readUntrustedValueTree (data, size, projectStateInputBounds());
    return tree.has_value() ? *tree : juce::ValueTree();
}

} // namespace audio_quorvelin

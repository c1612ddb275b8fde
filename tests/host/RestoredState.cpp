#include "host/RestoredState.h"

#include "hosting/HostedProcessorStateCheck.h"
#include "state/PluginProjectState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <cstring>
#include <string_view>

namespace audio_quorvelin::host
{
namespace
{
/** What JUCE's VST3 wrapper puts after the plug-in's own bytes (JuceVST3Component):
    a 64-bit zero, its private data, the private data's size as a 64-bit count, then this. */
constexpr std::string_view privateDataIdentifier = "JUCEPrivateData";

/** `component` without the wrapper's private data, as the wrapper takes it off before it hands
    the rest to the plug-in; nothing when the private data's size runs past the bytes before it,
    where the wrapper's own count wraps and it reads outside the text. */
std::optional<juce::MemoryBlock> withoutPrivateData (const juce::MemoryBlock& component)
{
    const auto* bytes = static_cast<const char*> (component.getData());
    const auto size = component.getSize();
    const auto tail = privateDataIdentifier.size() + sizeof (std::uint64_t);
    if (size < tail ||
        std::string_view (bytes + size - privateDataIdentifier.size(), privateDataIdentifier.size()) !=
            privateDataIdentifier)
        return component;
    std::uint64_t privateSize = 0;
    std::memcpy (&privateSize, bytes + size - tail, sizeof (privateSize));
    privateSize = juce::ByteOrder::swapIfBigEndian (privateSize);
    // Before the private data stands its 64-bit zero.
    const auto before = size - tail;
    if (before < sizeof (std::uint64_t) || privateSize > before - sizeof (std::uint64_t))
        return std::nullopt;
    return juce::MemoryBlock { bytes, size_t (before - privateSize - sizeof (std::uint64_t)) };
}
} // namespace

std::optional<juce::MemoryBlock> pluginBytesOfVst3State (const juce::MemoryBlock& state, juce::String& why)
{
    const auto check = checkHostedProcessorState (
        "VST3", std::string_view (static_cast<const char*> (state.getData()), state.getSize()));
    if (! check.passed())
    {
        why = check.describe();
        return std::nullopt;
    }
    const auto document = juce::AudioProcessor::getXmlFromBinary (state.getData(), int (state.getSize()));
    // JUCE's host finds the text by its name in any case, and applies the first it finds.
    for (const auto* child = document != nullptr ? document->getFirstChildElement() : nullptr; child != nullptr;
         child = child->getNextElement())
        if (child->getTagName().equalsIgnoreCase ("IComponent"))
        {
            juce::MemoryBlock component;
            component.fromBase64Encoding (child->getAllSubText());
            auto own = withoutPrivateData (component);
            if (! own.has_value())
            {
                why = "The state's IComponent text ends in JUCE's private data with a size past the text.";
                return std::nullopt;
            }
            if (own->isEmpty())
            {
                why = "The state's IComponent text holds nothing of the plug-in's own.";
                return std::nullopt;
            }
            return own;
        }
    why = "The state holds no IComponent text.";
    return std::nullopt;
}

juce::String whyRefused (const juce::MemoryBlock& handedOver, const juce::MemoryBlock& handedBack)
{
    if (handedBack != handedOver)
        return {};
    juce::String error;
    if (decodePluginProjectState (handedBack.getData(), handedBack.getSize(), juce::Uuid(), error).has_value())
        return {};
    return error;
}

} // namespace audio_quorvelin::host

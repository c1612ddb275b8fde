#include "state/RoutingPreset.h"

#include "state/PresetText.h"
#include "untrusted/UntrustedXml.h"

namespace audio_quorvelin
{
namespace
{
constexpr const char* oversized = "The encoded routing preset exceeds the size limit.";
} // namespace

std::optional<juce::String> serialiseRoutingPresetToXml (const RoutingPreset& preset, juce::String& error)
{
    error.clear();

    if (auto result = preset.validate(); result.failed())
    {
        error = result.getErrorMessage();
        return std::nullopt;
    }

    const auto xml = preset.toValueTree().createXml();
    if (xml == nullptr)
    {
        error = "The routing preset could not be encoded.";
        return std::nullopt;
    }

    // juce::XmlElement::toString writes into a stream that grows by at most 1 MiB at a time,
    // copying what it holds each time: room for the hosted state's base64 text up front keeps
    // writing a preset with a large state linear.
    juce::MemoryOutputStream stream;
    stream.preallocate (preset.hosted.processorState.getSize() / 3 * 4 + (std::size_t { 1 } << 20));
    xml->writeTo (stream, juce::XmlElement::TextFormat().singleLine().withoutHeader());
    auto text = stream.toUTF8();
    if (text.getNumBytesAsUTF8() > RoutingPreset::maximumTextBytes)
    {
        error = oversized;
        return std::nullopt;
    }

    return text;
}

std::optional<RoutingPreset> deserialiseRoutingPresetFromXml (const juce::String& text, juce::String& error)
{
    error.clear();

    if (text.getNumBytesAsUTF8() > RoutingPreset::maximumTextBytes)
    {
        error = oversized;
        return std::nullopt;
    }

    const auto xml = parsePresetXml (text);
    const auto tree = xml != nullptr ? valueTreeFromElements (*xml) : std::nullopt;
    if (! tree.has_value())
    {
        error = "The routing preset XML is malformed.";
        return std::nullopt;
    }

    return RoutingPreset::fromValueTree (*tree, error);
}

} // namespace audio_quorvelin

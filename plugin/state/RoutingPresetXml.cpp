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

    auto text = xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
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

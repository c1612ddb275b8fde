#include "state/RoutingPreset.h"

#include "state/PresetText.h"
#include "untrusted/UntrustedXml.h"

#include <cstring>
#include <type_traits>

namespace audio_quorvelin
{
namespace
{
constexpr const char* oversized = "The encoded routing preset exceeds the size limit.";

static_assert (std::is_same_v<juce::String::CharPointerType, juce::CharPointer_UTF8>,
    "the byte count below relies on JUCE keeping its strings as UTF-8");

/** The text's size in UTF-8 bytes. JUCE keeps a String as null-terminated UTF-8 (which holds
    no zero byte before its end), so this counts at memory speed what
    juce::String::getNumBytesAsUTF8 counts character by character: a pass that took a tenth of
    the time of reading a preset with the largest hosted state. */
std::size_t utf8ByteCount (const juce::String& text) { return std::strlen (text.toRawUTF8()); }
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
    if (utf8ByteCount (text) > RoutingPreset::maximumTextBytes)
    {
        error = oversized;
        return std::nullopt;
    }

    return text;
}

std::optional<RoutingPreset> deserialiseRoutingPresetFromXml (const juce::String& text, juce::String& error)
{
    error.clear();

    if (utf8ByteCount (text) > RoutingPreset::maximumTextBytes)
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

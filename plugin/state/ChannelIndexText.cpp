/*
 * Converts channel-index lists to and from the comma-separated decimal text kept in saved state.
 * Writing joins each index in decimal with commas. Reading splits the text at each comma and
 * parses every part as a whole decimal. It accepts only indices from 0 to highestIndex in strictly
 * ascending order, so a duplicate or an out-of-order index fails. An allAvailable intent must
 * carry empty text.
 */
#include "state/ChannelIndexText.h"

#include <charconv>

namespace audio_quorvelin
{

// The output reads back unchanged through channelIndicesFromText only when the indices are
// ascending and within range; this function checks neither.
juce::String toChannelIndexText (const std::vector<int>& indices)
{
    juce::StringArray parts;
    for (const auto index : indices)
        parts.add (juce::String (index));
    return parts.joinIntoString (",");
}

std::optional<std::int64_t> parseWholeDecimal (const juce::String& text)
{
    const auto* begin = text.toRawUTF8();
    const auto* end = begin + text.getNumBytesAsUTF8();
    std::int64_t value = 0;

    // from_chars takes an optional "-" and digits only; it must read to the very end.
    const auto [stop, status] = std::from_chars (begin, end, value, 10);
    if (status != std::errc() || stop != end || begin == end)
        return std::nullopt;
    return value;
}

std::optional<std::vector<int>> channelIndicesFromText (
    const juce::String& text, PhysicalChannelIntentKind kind, juce::String& error)
{
    if (kind == PhysicalChannelIntentKind::allAvailable)
    {
        if (text.isNotEmpty())
        {
            error = "All-channel intent contains explicit channel indices.";
            return std::nullopt;
        }
        // An empty vector here means "every channel", not "no channel".
        return std::vector<int> {};
    }

    if (text.isEmpty())
    {
        error = "Explicit physical-channel intent has no channel indices.";
        return std::nullopt;
    }

    const auto* malformed =
        "The physical-channel intent is malformed, duplicated, unordered, or outside the supported range.";
    std::vector<int> indices;
    int start = 0;

    // At most 256 ascending indices of 0 to 255 can be valid, so a longer list fails early.
    for (;;)
    {
        // Each pass reads from start up to the next comma, or to the end. For "0,3,5" the parts
        // are "0", "3" and "5", and the result is {0,3,5}. In "1,,2" or "1," the empty part fails
        // to parse.
        const auto comma = text.indexOfChar (start, ',');
        const auto part = comma < 0 ? text.substring (start) : text.substring (start, comma);
        const auto value = parseWholeDecimal (part);

        if (! value.has_value() || *value < 0 || *value > PhysicalChannelIntent::highestIndex ||
            (! indices.empty() && *value <= indices.back()))
        {
            error = malformed;
            return std::nullopt;
        }

        // The range check above keeps the value within int.
        indices.push_back (static_cast<int> (*value));

        if (comma < 0)
            return indices;
        start = comma + 1;
    }
}

} // namespace audio_quorvelin

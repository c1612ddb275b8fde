#include "hosting/DeadMansPedal.h"

#include "state/files/AtomicFileReplacement.h"

#include <string>

namespace audio_quorvelin
{
namespace
{
juce::StringArray cleaned (const juce::StringArray& lines)
{
    juce::StringArray result;
    for (const auto& line : lines)
    {
        const auto trimmed = line.trim();
        if (trimmed.isNotEmpty() && ! result.contains (trimmed, false))
            result.add (trimmed);
    }
    return result;
}

void appendUnit (std::string& bytes, juce::uint32 unit)
{
    bytes.push_back (static_cast<char> (unit & 0xff));
    bytes.push_back (static_cast<char> ((unit >> 8) & 0xff));
}

std::string encodeDeadMansPedal (const juce::StringArray& lines)
{
    // The form juce::File::replaceWithText (text, true, true, "\r\n") gives: a byte-order mark,
    // then UTF-16LE with every line feed not already after a carriage return preceded by one.
    // Unlike that writer, a character beyond U+FFFF becomes a surrogate pair instead of being
    // cut to 16 bits, so every path reads back as it was written.
    std::string bytes { '\xff', '\xfe' };
    const auto text = lines.joinIntoString ("\n");
    bool lastWasReturn = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = static_cast<juce::uint32> (p.getAndAdvance());
        if (c == '\n' && ! lastWasReturn)
            appendUnit (bytes, '\r');
        lastWasReturn = c == '\r';

        if (c >= 0x10000)
        {
            appendUnit (bytes, 0xd800 + ((c - 0x10000) >> 10));
            appendUnit (bytes, 0xdc00 + ((c - 0x10000) & 0x3ff));
        }
        else
        {
            appendUnit (bytes, c);
        }
    }
    return bytes;
}
/** The pedal's text: UTF-16 after a byte-order mark (either byte order), else UTF-8 with or
    without its mark. Unlike juce::File::readLines this joins surrogate pairs, so characters
    beyond U+FFFF read back as they were written; a lone surrogate reads as U+FFFD. */
juce::String decodePedalText (const juce::uint8* data, std::size_t size)
{
    const auto littleEndian = size >= 2 && data[0] == 0xff && data[1] == 0xfe;
    const auto bigEndian = size >= 2 && data[0] == 0xfe && data[1] == 0xff;
    if (! littleEndian && ! bigEndian)
    {
        const auto hasMark = size >= 3 && data[0] == 0xef && data[1] == 0xbb && data[2] == 0xbf;
        const auto skip = hasMark ? 3u : 0u;
        return juce::String::fromUTF8 (reinterpret_cast<const char*> (data + skip), static_cast<int> (size - skip));
    }

    const auto unitAt = [&] (std::size_t i) -> juce::uint32 {
        const juce::uint32 first = data[2 + 2 * i], second = data[3 + 2 * i];
        return littleEndian ? (first | (second << 8)) : ((first << 8) | second);
    };

    const auto unitCount = (size - 2) / 2;
    juce::String text;
    text.preallocateBytes (size);
    for (std::size_t i = 0; i < unitCount; ++i)
    {
        auto c = unitAt (i);
        if (c >= 0xd800 && c <= 0xdbff && i + 1 < unitCount && unitAt (i + 1) >= 0xdc00 && unitAt (i + 1) <= 0xdfff)
            c = 0x10000 + ((c - 0xd800) << 10) + (unitAt (++i) - 0xdc00);
        else if (c >= 0xd800 && c <= 0xdfff)
            c = 0xfffd;
        text += juce::String::charToString (static_cast<juce::juce_wchar> (c));
    }
    return text;
}
} // namespace

void writeDeadMansPedal (const juce::File& file, const juce::StringArray& lines)
{
    if (file.getFullPathName().isEmpty())
        return;

    replaceFileAtomically (file.getFullPathName().toStdString(), encodeDeadMansPedal (cleaned (lines)));
}

juce::StringArray readDeadMansPedal (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! file.existsAsFile() || ! file.loadFileAsData (bytes))
        return {};

    juce::StringArray lines;
    lines.addLines (decodePedalText (static_cast<const juce::uint8*> (bytes.getData()), bytes.getSize()));
    return cleaned (lines);
}

void addDeadMansPedalEntry (const juce::File& file, const juce::String& fileOrIdentifier)
{
    auto lines = readDeadMansPedal (file);
    lines.add (fileOrIdentifier);
    writeDeadMansPedal (file, lines);
}

void removeDeadMansPedalEntry (const juce::File& file, const juce::String& fileOrIdentifier)
{
    auto lines = readDeadMansPedal (file);
    lines.removeString (fileOrIdentifier, false);
    writeDeadMansPedal (file, lines);
}

} // namespace audio_quorvelin
